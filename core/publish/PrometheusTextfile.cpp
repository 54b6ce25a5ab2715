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

template <typename T>
double orNaN(const std::optional<T> &value)
{
    return value ? double(*value) : std::numeric_limits<double>::quiet_NaN();
}
} // namespace

QByteArray PrometheusTextfile::render(const StationReport &report, const QString &board,
                                      const std::optional<Publishing> &publishing)
{
    Exposition out(board);
    out.metric("yw3108_board_up", "gauge", "Whether the demo board answers (1) or not (0).", report.boardUp ? 1 : 0);
    out.metric("yw3108_strikes_total", "counter", "Lightning strikes seen since the watch started.",
               double(report.strikesTotal));
    out.family("yw3108_recent_strikes", "gauge", "Lightning strikes in the last minutes.");
    out.sample("yw3108_recent_strikes", report.strikes5Min, "minutes=\"5\"");
    out.sample("yw3108_recent_strikes", report.strikes15Min, "minutes=\"15\"");
    out.sample("yw3108_recent_strikes", report.strikes60Min, "minutes=\"60\"");
    out.metric("yw3108_nearest_distance_km", "gauge", "Distance of the nearest strike of the storm, in km (NaN: none).",
               orNaN(report.nearestKm));
    out.metric("yw3108_last_strike_distance_km", "gauge", "Distance of the last strike, in km (NaN: none).",
               orNaN(report.lastStrikeKm));
    out.metric("yw3108_last_strike_timestamp_seconds", "gauge", "Time of the last strike, in seconds since 1970 (NaN: none).",
               report.lastStrikeTime.isValid() ? double(report.lastStrikeTime.toSecsSinceEpoch())
                                               : std::numeric_limits<double>::quiet_NaN());
    out.metric("yw3108_trend_km_per_minute", "gauge",
               "Change of the strikes' distance, in km per minute: negative approaching (NaN: too few strikes).",
               orNaN(report.trendKmPerMin));
    out.metric("yw3108_all_clear", "gauge", "Whether no strike came within range for the all-clear time (1) or not (0).",
               report.allClear ? 1 : 0);
    out.metric("yw3108_storm_within_alert", "gauge", "Whether a strike came within the alert distance (1) or not (0).",
               report.withinAlert ? 1 : 0);
    if (report.alertKm)
        out.metric("yw3108_alert_distance_km", "gauge", "The alert distance, in km.", *report.alertKm);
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
