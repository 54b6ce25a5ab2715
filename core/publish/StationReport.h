#pragma once

#include "watch/StormTracker.h"

#include <QJsonObject>

#include <optional>

// What a station tells the systems it feeds, at one moment: the storm tracker's figures, the
// board's presence and the sensor settings in force. The MQTT state message (toJson), Home
// Assistant's templates over it and the Prometheus metrics all read it.
struct StationReport
{
    StormTracker::State tracker;
    bool boardUp = false;
    qint64 strikesTotal = 0;              // lightning strikes journaled since the watch started
    int alertKm = 0;                      // 0: no distance alert
    std::optional<int> noiseFloorLevel;   // 0 to 7
    std::optional<int> tuningCapacitorPf; // steps of 8 pF

    // The storm came within the alert distance and has not ended yet.
    bool withinAlert() const;
    // The tracker's JSON with every key always present (null when it has no value now), so a
    // template or a script can rely on it, and the station's own: board_up, strikes_total,
    // all_clear, alert_distance_km, storm_within_alert, noise_floor_level, tuning_capacitor_pf.
    QJsonObject toJson() const;

    // The tuning capacitor's register and field (the noise floor comes with SensorSettings).
    static constexpr quint8 tuningRegister = 0x08;
    static constexpr quint8 tuningMask = 0x0F;
    static constexpr int tuningStepPf = 8;
};
