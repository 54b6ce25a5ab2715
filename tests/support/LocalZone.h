#pragma once

#include <QByteArray>

// The process's local time zone set to an IANA name (TZ) for the fixture's lifetime, then put
// back. Only Unix takes the local zone from TZ: elsewhere it has no effect (see `applies`).
class LocalZone
{
public:
    explicit LocalZone(const QByteArray &zone);
    ~LocalZone();
    static constexpr bool applies =
#ifdef Q_OS_WIN
        false;
#else
        true;
#endif

private:
    QByteArray saved;
    bool wasSet;
};
