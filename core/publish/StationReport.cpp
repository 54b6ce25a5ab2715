#include "publish/StationReport.h"

#include <QJsonValue>

namespace {
QJsonValue timeValue(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(time.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

template <typename T>
QJsonValue optionalValue(const std::optional<T> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}
} // namespace

QJsonObject StationReport::toJson() const
{
    return QJsonObject{
        {QStringLiteral("time"), timeValue(time)},
        {QStringLiteral("board_up"), boardUp},
        {QStringLiteral("strikes_total"), strikesTotal},
        {QStringLiteral("strikes_5min"), strikes5Min},
        {QStringLiteral("strikes_15min"), strikes15Min},
        {QStringLiteral("strikes_60min"), strikes60Min},
        {QStringLiteral("nearest_distance_km"), optionalValue(nearestKm)},
        {QStringLiteral("nearest_time"), timeValue(nearestTime)},
        {QStringLiteral("trend"), trend.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trend)},
        {QStringLiteral("trend_km_per_min"), optionalValue(trendKmPerMin)},
        {QStringLiteral("all_clear"), allClear},
        {QStringLiteral("all_clear_since"), timeValue(allClearSince)},
        {QStringLiteral("last_strike_time"), timeValue(lastStrikeTime)},
        {QStringLiteral("last_strike_distance_km"), optionalValue(lastStrikeKm)},
        {QStringLiteral("alert_distance_km"), optionalValue(alertKm)},
        {QStringLiteral("storm_within_alert"), withinAlert},
        {QStringLiteral("noise_floor_level"), optionalValue(noiseFloorLevel)},
        {QStringLiteral("tuning_capacitor_pf"), optionalValue(tuningCapacitorPf)},
    };
}
