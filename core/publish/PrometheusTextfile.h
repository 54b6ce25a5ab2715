#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct StationReport;

// A station's figures in Prometheus' text exposition format, for node_exporter's textfile
// collector: the file is replaced whole (a temporary file renamed over it), so the collector never
// reads half of it.
class PrometheusTextfile
{
public:
    struct Publishing
    {
        bool connected = false;
        qint64 acknowledgedStrikes = 0;
    };

    // board labels every sample when it is given; publishing adds the MQTT link's figures.
    static QByteArray render(const StationReport &report, const QString &board,
                             const std::optional<Publishing> &publishing);
    static bool write(const QString &path, const QByteArray &text, QString &error);
};
