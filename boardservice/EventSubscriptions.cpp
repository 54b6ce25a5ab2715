#include "boardservice/EventSubscriptions.h"

#include <QJsonArray>

using ServiceProtocol::Error;
using ServiceProtocol::Request;

const QStringList &EventSubscriptions::names()
{
    static const QStringList all{
        QStringLiteral("register-changed"), QStringLiteral("journaled"),    QStringLiteral("tracker"),
        QStringLiteral("alert"),            QStringLiteral("notice"),       QStringLiteral("board-arrived"),
        QStringLiteral("board-left"),       QStringLiteral("lease-taken"),  QStringLiteral("lease-released"),
        QStringLiteral("flash-progress"),
    };
    return all;
}

QJsonValue EventSubscriptions::change(const Request &request, bool add, Error &error)
{
    const QJsonValue board = request.arguments.value(QLatin1String("board"));
    if (!board.isUndefined() && (!board.isString() || board.toString().isEmpty())) {
        error = {ServiceProtocol::Usage, QStringLiteral("\"board\" is a board's path as list gives it")};
        return {};
    }
    QSet<QString> named;
    const QJsonValue events = request.arguments.value(QLatin1String("events"));
    if (events.isUndefined()) {
        named = QSet<QString>(names().cbegin(), names().cend());
    } else {
        if (!events.isArray()) {
            error = {ServiceProtocol::Usage, QStringLiteral("\"events\" is a list of event names")};
            return {};
        }
        for (const QJsonValue &event : events.toArray()) {
            if (!names().contains(event.toString())) {
                error = {ServiceProtocol::Usage, QStringLiteral("\"events\" names events of %1, not %2")
                                                     .arg(names().join(QStringLiteral(", ")),
                                                          event.isString() ? event.toString()
                                                                           : QStringLiteral("a non-text"))};
                return {};
            }
            named.insert(event.toString());
        }
    }
    const QString key = board.toString();
    QSet<QString> &subscribed = byBoard[key];
    if (add)
        subscribed.unite(named);
    else
        subscribed.subtract(named);
    QJsonArray result;
    for (const QString &name : names())
        if (subscribed.contains(name))
            result.append(name);
    if (subscribed.isEmpty())
        byBoard.remove(key);
    return QJsonObject{{QStringLiteral("events"), result}};
}

bool EventSubscriptions::wants(const QString &name, const QString &board) const
{
    const auto all = byBoard.constFind(QString());
    if (all != byBoard.cend() && all->contains(name))
        return true;
    const auto one = byBoard.constFind(board);
    return !board.isEmpty() && one != byBoard.cend() && one->contains(name);
}
