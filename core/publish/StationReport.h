#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// What a station tells the systems it feeds, at one moment: the board's presence, the storm
// tracker's figures and the sensor settings in force. The MQTT state message (toJson, every key
// with its unit), Home Assistant's templates over it and the Prometheus metrics all read it.
struct StationReport
{
    QDateTime time;
    bool boardUp = false;
    qint64 strikesTotal = 0;  // since the watch started
    int strikes5Min = 0;
    int strikes15Min = 0;
    int strikes60Min = 0;
    std::optional<int> nearestKm;
    QDateTime nearestTime;
    QString trend;  // "approaching", "leaving", "steady"; empty without enough strikes
    std::optional<double> trendKmPerMin;
    bool allClear = true;
    QDateTime allClearSince;
    QDateTime lastStrikeTime;
    std::optional<int> lastStrikeKm;
    std::optional<double> alertKm;
    bool withinAlert = false;
    std::optional<int> noiseFloorLevel;     // 0 to 7
    std::optional<int> tuningCapacitorPf;   // steps of 8 pF

    QJsonObject toJson() const;
};
