#include "publish/StationReport.h"

#include <QJsonValue>

namespace {
template <typename T>
QJsonValue optionalValue(const std::optional<T> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}
} // namespace

bool StationReport::withinAlert() const
{
    return tracker.storm && alertKm > 0 && tracker.nearestKm > 0 && tracker.nearestKm <= alertKm;
}

QJsonObject StationReport::toJson() const
{
    QJsonObject json = tracker.toJson();
    for (const char *key :
         {"distance_km", "nearest_km", "nearest_time", "trend", "km_per_min", "last_strike_time", "all_clear_since"}) {
        if (!json.contains(QLatin1String(key)))
            json.insert(QLatin1String(key), QJsonValue::Null);
    }
    json.insert(QStringLiteral("board_up"), boardUp);
    json.insert(QStringLiteral("strikes_total"), strikesTotal);
    json.insert(QStringLiteral("all_clear"), !tracker.storm);
    json.insert(QStringLiteral("alert_distance_km"), alertKm > 0 ? QJsonValue(alertKm) : QJsonValue(QJsonValue::Null));
    json.insert(QStringLiteral("storm_within_alert"), withinAlert());
    json.insert(QStringLiteral("noise_floor_level"), optionalValue(noiseFloorLevel));
    json.insert(QStringLiteral("tuning_capacitor_pf"), optionalValue(tuningCapacitorPf));
    return json;
}
