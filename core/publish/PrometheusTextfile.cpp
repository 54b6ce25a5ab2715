#include "publish/PrometheusTextfile.h"

#include "base/KOVSaveFile.h"
#include "publish/StationReport.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace {
class Exposition
{
public:
    explicit Exposition(const QString &board)
    {
        if (!board.isEmpty()) {
            QString value = board;
            value.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                .replace(QLatin1Char('"'), QLatin1String("\\\""))
                .replace(QLatin1Char('\n'), QLatin1String("\\n"));
            boardLabel = "board=\"" + value.toUtf8() + '"';
        }
    }

    void family(const char *name, const char *type, const char *help)
    {
        text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    void sample(const char *name, double value, const QByteArray &label = {})
    {
        QByteArray labels = boardLabel;
        if (!label.isEmpty())
            labels += (labels.isEmpty() ? "" : ",") + label;
        text += name;
        if (!labels.isEmpty())
            text += '{' + labels + '}';
        text += ' ';
        if (std::isnan(value))
            text += "NaN";
        else
            text += QByteArray::number(value, 'g', 15);
        text += '\n';
    }
    void metric(const char *name, const char *type, const char *help, double value)
    {
        family(name, type, help);
        sample(name, value);
    }

    QByteArray text;

private:
    QByteArray boardLabel;
};

double orNaN(const std::optional<int> &value)
{
    return value ? double(*value) : std::numeric_limits<double>::quiet_NaN();
}
} // namespace

QByteArray PrometheusTextfile::render(const StationReport &report, const QString &board,
                                      const std::optional<Publishing> &publishing)
{
    Exposition out(board);
    const StormTracker::State &storm = report.tracker;
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    out.metric("yw3108_board_up", "gauge", "Whether the demo board answers (1) or not (0).", report.boardUp ? 1 : 0);
    out.metric("yw3108_strikes_total", "counter", "Lightning strikes journaled since the watch started.",
               double(report.strikesTotal));
    out.family("yw3108_recent_strikes", "gauge", "Lightning strikes in the last minutes.");
    out.sample("yw3108_recent_strikes", storm.strikes5, "minutes=\"5\"");
    out.sample("yw3108_recent_strikes", storm.strikes15, "minutes=\"15\"");
    out.sample("yw3108_recent_strikes", storm.strikes60, "minutes=\"60\"");
    out.metric("yw3108_storm", "gauge", "Whether a storm is going on (1) or all is clear (0).", storm.storm ? 1 : 0);
    out.metric("yw3108_nearest_distance_km", "gauge", "Distance of the storm's nearest strike, in km (NaN: no storm).",
               storm.storm && storm.nearestKm > 0 ? storm.nearestKm : none);
    out.metric("yw3108_distance_km", "gauge", "Distance of the storm's latest strike, in km (NaN: no storm).",
               storm.storm ? storm.distanceKm : none);
    out.metric("yw3108_trend_km_per_minute", "gauge",
               "Change of the storm's distance, in km per minute, negative while it approaches (NaN: unknown).",
               storm.storm && storm.trend != StormTracker::Trend::Unknown ? storm.kmPerMinute : none);
    out.metric("yw3108_last_strike_timestamp_seconds", "gauge",
               "Time of the latest strike within range, in seconds since 1970 (NaN: none yet).",
               storm.lastStrikeTime ? double(storm.lastStrikeTime) : none);
    out.metric("yw3108_storm_within_alert", "gauge",
               "Whether the storm alert is active (1): from the storm's first strike within the alert distance "
               "until its all-clear.",
               report.withinAlert() ? 1 : 0);
    if (report.alertKm > 0)
        out.metric("yw3108_alert_distance_km", "gauge", "The alert distance, in km.", report.alertKm);
    out.metric("yw3108_noise_floor_level", "gauge", "The sensor's noise floor level setting, 0 to 7 (NaN: unknown).",
               orNaN(report.noiseFloorLevel));
    out.metric("yw3108_tuning_capacitor_pf", "gauge", "The antenna's tuning capacitance, in pF (NaN: unknown).",
               orNaN(report.tuningCapacitorPf));
    if (publishing) {
        out.metric("yw3108_mqtt_connected", "gauge", "Whether the MQTT broker is connected (1) or not (0).",
                   publishing->connected ? 1 : 0);
        out.metric("yw3108_mqtt_acknowledged_strikes_total", "counter",
                   "Strikes the MQTT broker acknowledged since the watch started.",
                   double(publishing->acknowledgedStrikes));
    }
    return out.text;
}

bool PrometheusTextfile::write(const QString &path, const QByteArray &text, QString &error)
{
    // QSaveFile writes beside the file under another name (which the collector, reading *.prom
    // only, passes over) and renames it into place.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !commitSaveFile(file)) {
        error = QStringLiteral("the metrics file %1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
