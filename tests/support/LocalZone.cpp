#include "support/LocalZone.h"

#include <QtGlobal>

#include <ctime>

LocalZone::LocalZone(const QByteArray &zone)
    : saved(qgetenv("TZ"))
    , wasSet(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", zone);
    tzset();
}

LocalZone::~LocalZone()
{
    if (wasSet)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
}
