#pragma once

#include "service/ServiceProtocol.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The events one client of the service asked for: by board path (empty: every board), the
// names of the events it wants of it.
class EventSubscriptions
{
public:
    // Every event the service sends, in the order answers list them.
    static const QStringList &names();

    // subscribe (add) or unsubscribe a request's "board" and "events"; the names now subscribed
    // for that board as the answer's result, or null with error set.
    QJsonValue change(const ServiceProtocol::Request &request, bool add, ServiceProtocol::Error &error);
    bool wants(const QString &name, const QString &board) const;

private:
    QHash<QString, QSet<QString>> byBoard;
};
