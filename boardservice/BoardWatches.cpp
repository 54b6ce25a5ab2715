/*
 * Keeps the running watches by board path and the settings clients asked for by board key, so that
 * a board plugged in again at another path is watched as before. Both request() and
 * startFollowed() go through start(), which picks a journal no other watch writes, connects the
 * signals and records the watch only once it runs. Events are passed on with the board's path
 * added, and notices and alerts are logged too.
 */
#include "boardservice/BoardWatches.h"

#include "boardservice/BoardWatch.h"
#include "service/ServiceProtocol.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

BoardWatches::BoardWatches() = default;

BoardWatches::~BoardWatches() = default;

bool BoardWatches::startFollowed(const Board &board, QString &error, int &code)
{
    // Settings a client asked for come before those for every board, and the defaults serve when
    // there are neither.
    const auto asked = followed.constFind(board.key);
    return start(board, asked != followed.cend() ? *asked : everyBoard.value_or(WatchSettings()), error, code);
}

QJsonValue BoardWatches::request(const Board &board, const QJsonObject &asked, QString &error, int &code)
{
    bool started = false;
    if (!find(board.path)) {
        WatchSettings settings = everyBoard.value_or(WatchSettings());
        if (!settings.fromJson(asked, error)) {
            code = ServiceProtocol::Usage;
            return {};
        }
        if (!start(board, settings, error, code))
            return {};
        // Remembered only after a successful start, so settings that failed aren't tried again
        // when the board comes back.
        followed.insert(board.key, settings);
        started = true;
    }
    const BoardWatch &watch = *find(board.path);
    QJsonObject result = watch.settingsJson();
    result.insert(QStringLiteral("watching"), true);
    result.insert(QStringLiteral("started"), started);
    if (!started) {
        // A running watch keeps its settings; the answer only names what differs. If the settings
        // say /j/storm.jsonl but the watch writes /j/storm-A1.jsonl, asking for the first still
        // lists journal.
        QStringList differing = watch.settings().differences(asked);
        // The journal is compared by the path it has, which may carry the board's name.
        if (asked.contains(QLatin1String("journal")) && !differing.contains(QLatin1String("journal"))
            && QDir::cleanPath(asked.value(QLatin1String("journal")).toString()) != watch.journalPath())
            differing.append(QStringLiteral("journal"));
        result.insert(QStringLiteral("differs"), QJsonArray::fromStringList(differing));
    }
    return result;
}

void BoardWatches::left(const QString &path)
{
    // The entry in followed stays, which lets startFollowed() find the settings on return.
    running.erase(path);
}

BoardWatch *BoardWatches::find(const QString &path) const
{
    const auto watch = running.find(path);
    return watch == running.end() ? nullptr : watch->second.get();
}

bool BoardWatches::start(const Board &board, const WatchSettings &settings, QString &error, int &code)
{
    auto watch = std::make_unique<BoardWatch>(board.communication, settings, journalFor(board, settings), board.key);
    // Connected before start(), which already emits notices. The path is captured by value because
    // the board reference may not outlive this call.
    connect(watch.get(), &BoardWatch::event, this, [this, path = board.path](const QString &name, const QJsonObject &details) {
        if (name == QLatin1String("notice"))
            emit logged(QStringLiteral("watch of %1: %2").arg(path, details.value(QLatin1String("text")).toString()));
        else if (name == QLatin1String("alert"))
            emit logged(
                QStringLiteral("watch of %1: alert: %2")
                    .arg(path, details.value(QLatin1String("alert")).toObject().value(QLatin1String("text")).toString()));
        emit event(name, path, details);
    });
    connect(watch.get(), &BoardWatch::pollDue, this, [this, path = board.path] { emit pollDue(path); });
    connect(watch.get(), &BoardWatch::ended, this, [this, path = board.path](const QString &) {
        // Not inside the watcher's own signal: the watch goes once that has returned.
        const auto ended = running.find(path);
        if (ended == running.end())
            return;
        // Released before the erase, which would otherwise delete the watch while its signal is
        // still being delivered. find() gives null for the path from here on.
        ended->second.release()->deleteLater();
        running.erase(ended);
    });
    if (!watch->start(error, code))
        return false;
    emit logged(QStringLiteral("watching the demo board at %1 every %2 s; events go to %3")
                    .arg(board.path)
                    .arg(settings.intervalMs / 1000.0)
                    .arg(watch->journalPath()));
    running[board.path] = std::move(watch);
    return true;
}

QString BoardWatches::journalFor(const Board &board, const WatchSettings &settings) const
{
    const QString wanted = QDir::cleanPath(settings.journalPath());
    // Compared with the paths in use, not those asked for, so the first watch started keeps the
    // plain name.
    const bool kept = std::any_of(running.cbegin(), running.cend(), [&](const auto &other) {
        return other.first != board.path && QDir::cleanPath(other.second->journalPath()) == wanted;
    });
    if (!kept)
        return wanted;
    const QFileInfo file(wanted);
    QString name = board.key;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    // Split at the first dot: storm.log.jsonl for the key "AB 12" becomes storm-AB_12.log.jsonl.
    // Slashes in a key that is a path were replaced above, so the file stays in the same folder.
    const QString suffix = file.completeSuffix().isEmpty() ? QString() : QLatin1Char('.') + file.completeSuffix();
    return file.dir().filePath(file.baseName() + QLatin1Char('-') + name + suffix);
}
