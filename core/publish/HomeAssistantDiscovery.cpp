#include "publish/HomeAssistantDiscovery.h"

#include "base/KOVVersionInfo.h"
#include "publish/MqttSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
struct Entity
{
    const char *component;
    const char *object;
    const char *name;
    QJsonObject fields;
};
} // namespace

QVector<MqttMessage> homeAssistantDiscovery(const MqttSettings &settings)
{
    const QString node = MqttSettings::topicId(settings.stationTopic());
    const KOVVersionInfo *const version = KOVVersionInfo::instance();
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("YW3108 %1").arg(settings.boardId)},
        {QStringLiteral("manufacturer"), version->getCompanyName()},
        {QStringLiteral("model"), QStringLiteral("YW3108 lightning sensor demo board")},
        {QStringLiteral("sw_version"), version->getProductVersion()},
    };
    const QJsonObject origin{
        {QStringLiteral("name"), version->getProductName()},
        {QStringLiteral("sw_version"), version->getProductVersion()},
    };
    const QString state = settings.stateTopic();
    const auto reading = [&state](const char *key, QJsonObject fields) {
        fields.insert(QStringLiteral("state_topic"), state);
        fields.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(key)));
        return fields;
    };
    const auto distance = [&reading](const char *key) {
        return reading(key, {{QStringLiteral("unit_of_measurement"), QStringLiteral("km")},
                             {QStringLiteral("device_class"), QStringLiteral("distance")},
                             {QStringLiteral("state_class"), QStringLiteral("measurement")},
                             {QStringLiteral("icon"), QStringLiteral("mdi:map-marker-distance")}});
    };
    const auto count = [&reading](const char *key) {
        return reading(key, {{QStringLiteral("unit_of_measurement"), QStringLiteral("strikes")},
                             {QStringLiteral("state_class"), QStringLiteral("measurement")},
                             {QStringLiteral("icon"), QStringLiteral("mdi:flash")}});
    };
    const auto diagnostic = [&reading](const char *key, QJsonObject fields) {
        fields.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
        return reading(key, fields);
    };

    const QVector<Entity> entities{
        {"sensor", "nearest_distance", "Nearest strike", distance("nearest_km")},
        {"sensor", "storm_distance", "Storm distance", distance("distance_km")},
        {"sensor", "last_strike", "Last strike",
         reading("last_strike_time", {{QStringLiteral("device_class"), QStringLiteral("timestamp")}})},
        {"sensor", "strikes_5min", "Strikes in 5 min", count("strikes_5_min")},
        {"sensor", "strikes_15min", "Strikes in 15 min", count("strikes_15_min")},
        {"sensor", "strikes_60min", "Strikes in 60 min", count("strikes_60_min")},
        {"sensor", "trend", "Distance trend",
         reading("km_per_min", {{QStringLiteral("unit_of_measurement"), QStringLiteral("km/min")},
                                {QStringLiteral("state_class"), QStringLiteral("measurement")},
                                {QStringLiteral("icon"), QStringLiteral("mdi:trending-down")}})},
        {"sensor", "noise_floor", "Noise floor level", diagnostic("noise_floor_level", {})},
        {"sensor", "tuning_capacitor", "Tuning capacitor",
         diagnostic("tuning_capacitor_pf", {{QStringLiteral("unit_of_measurement"), QStringLiteral("pF")}})},
        {"binary_sensor",
         "storm_within_alert",
         "Storm alert active",
         {{QStringLiteral("state_topic"), state},
          {QStringLiteral("value_template"), QStringLiteral("{{ 'ON' if value_json.storm_within_alert else 'OFF' }}")},
          {QStringLiteral("device_class"), QStringLiteral("safety")}}},
        // An event needs a JSON payload with its event type; the strike message is the journal's
        // object as it is, so the template adds the type.
        {"event",
         "strike",
         "Strike",
         {{QStringLiteral("state_topic"), settings.strikeTopic()},
          {QStringLiteral("event_types"), QJsonArray{QStringLiteral("strike")}},
          {QStringLiteral("value_template"),
           QStringLiteral("{\"event_type\": \"strike\", \"distance_km\": {{ value_json.distance_km | to_json }}, "
                          "\"time\": {{ value_json.time | to_json }}}")},
          {QStringLiteral("qos"), 1},
          {QStringLiteral("icon"), QStringLiteral("mdi:lightning-bolt")}}},
    };

    QVector<MqttMessage> messages;
    for (const Entity &entity : entities) {
        QJsonObject config = entity.fields;
        const QString object = QLatin1String(entity.object);
        config.insert(QStringLiteral("name"), QLatin1String(entity.name));
        config.insert(QStringLiteral("unique_id"), node + QLatin1Char('_') + object);
        config.insert(QStringLiteral("availability_topic"), settings.availabilityTopic());
        config.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
        config.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
        config.insert(QStringLiteral("device"), device);
        config.insert(QStringLiteral("origin"), origin);
        messages.append({QStringLiteral("%1/%2/%3/%4/config")
                             .arg(settings.discoveryPrefix, QLatin1String(entity.component), node, object),
                         QJsonDocument(config).toJson(QJsonDocument::Compact), true});
    }
    return messages;
}
