#pragma once

#include <QVector>

// How far the chip still hears lightning at a watchdog and spike rejection setting: a stroke's
// signal weakens with distance, and the farther it is, the lower the setting that takes it for a
// disturbance. Both settings reject a stroke on their own. This is the rule the emulated chip
// follows for real strikes (the shipped sites give their strikes these thresholds); on a real
// board it is an estimate of what a setting costs.
namespace StrikeReach {

// The distances the sensor reports for lightning within range, in km.
QVector<int> reportedDistances();
// The least watchdog setting (0 to 15) that rejects a stroke at distanceKm, 16 when none does.
int rejectingWatchdog(int distanceKm);
// The least spike rejection setting that rejects a stroke at distanceKm, 16 when none does.
int rejectingSpikeRejection(int distanceKm);
bool rejects(int watchdog, int spikeRejection, int distanceKm);
// The reported distances the settings would lose strikes at, nearest first.
QVector<int> rejectedDistances(int watchdog, int spikeRejection);

} // namespace StrikeReach
