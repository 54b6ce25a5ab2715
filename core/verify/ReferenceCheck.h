#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

#include <array>
#include <iterator>
#include <optional>

// The chip's journal held against the strokes of a reference lightning network: which events
// were lightning (hits), which were not (false alarms), how far the chip was off, how much of the
// lightning it saw by distance, how well "any event within D km in the hour" works as an alert,
// and how early or late it told each storm. Matching is sort and sweep: linear in events plus
// strokes once sorted.
//
// Times are milliseconds since 1970 (UTC), distances km on a sphere of 6,371 km.
class ReferenceCheck
{
public:
    static constexpr double earthRadiusKm = 6371.0;
    // Strokes within this time of a flash's first stroke and this distance of its place are the
    // same flash.
    static constexpr qint64 flashMs = 1000;
    static constexpr double flashKm = 10.0;
    // A flash farther than this from the station can make no hit.
    static constexpr double matchKm = 60.0;
    // The chip's own range: the detection bands end here and storms are the flashes within it.
    static constexpr double rangeKm = 40.0;
    static constexpr int bandCount = 4;
    static constexpr double bandKm = 10.0;
    static constexpr int alertDistancesKm[] = {10, 20, 30, 40};
    static constexpr qint64 hourMs = 3600 * 1000;
    static constexpr qint64 stormGapMs = 30 * 60 * 1000;
    static constexpr double leadKm = 20.0;
    static constexpr int outOfRangeKm = 63;

    enum class Kind { Lightning, Disturber, Noise };

    struct ChipEvent
    {
        qint64 timeMs = 0;
        int distanceKm = 0;
        Kind kind = Kind::Lightning;
        int settings = -1; // index into Inputs::settings; -1 when the record had none
    };

    struct Stroke
    {
        qint64 timeMs = 0;
        double lat = 0;
        double lon = 0;
        std::optional<double> peakCurrentKa;
    };

    struct Flash
    {
        qint64 timeMs = 0;
        double lat = 0;
        double lon = 0;
        std::optional<double> peakCurrentKa;
        double distanceKm = 0; // from the station
        int strokes = 1;
    };

    struct Settings
    {
        double stationLat = 0;
        double stationLon = 0;
        double windowSeconds = 10;
        // The compared period, [from, to); unset: the hours that hold the data.
        std::optional<qint64> fromMs;
        std::optional<qint64> toMs;
    };

    struct Pair
    {
        qint64 eventMs = 0;
        int chipKm = 0;
        Flash flash;
    };

    struct Band
    {
        int flashes = 0;
        int detected = 0;
    };

    struct AlertCells
    {
        int hits = 0;
        int misses = 0;
        int falseAlarms = 0;
        int correctNegatives = 0;
    };

    struct Storm
    {
        qint64 startMs = 0;
        qint64 endMs = 0;
        int flashes = 0;
        std::optional<qint64> firstNearFlashMs; // the first within 20 km
        std::optional<qint64> firstChipMs;
    };

    // One hour of the timeline that held something: lightning events and flashes within 40 km.
    struct Hour
    {
        qint64 startMs = 0;
        int chipEvents = 0;
        int flashes = 0;
    };

    // A set of chip settings in force, with the events told under it and the first and last.
    struct SettingsUse
    {
        QJsonObject settings; // empty when the journal did not carry them
        int events = 0;
        qint64 firstMs = 0;
        qint64 lastMs = 0;
    };

    struct Result
    {
        qint64 fromMs = 0;
        qint64 toMs = 0;
        int hours = 0;
        int strokes = 0;    // in the period
        int flashCount = 0; // in the period, at any distance
        int lightning = 0;  // chip lightning events in the period, out of range too
        int disturbers = 0;
        int noise = 0;
        int hits = 0;
        int falseAlarms = 0;
        int outOfRange = 0;
        QVector<Pair> pairs;                 // each hit with its nearest flash, in time order
        std::optional<double> medianErrorKm; // chip minus reference
        std::optional<double> meanAbsErrorKm;
        std::array<Band, bandCount> bands{};
        std::array<AlertCells, std::size(alertDistancesKm)> alerts{};
        QVector<Storm> storms;
        QVector<Hour> timeline;
        QVector<SettingsUse> settingsUsed;
    };

    static double distanceKm(double lat1, double lon1, double lat2, double lon2);
    // Strokes in time order grouped into flashes, each at its first stroke.
    static QVector<Flash> flashes(QVector<Stroke> strokes, double stationLat, double stationLon);
    static Result check(const Settings &settings, QVector<ChipEvent> events, QVector<Stroke> strokes,
                        const QVector<QJsonObject> &settingsTable);

    // "0-10" for band 0.
    static QString bandName(int band);
    // A fraction, or nothing when its whole is 0.
    static std::optional<double> fraction(int part, int whole);

    // The report under its documented keys; inputs describes the files and the settings in force.
    static QJsonObject toJson(const Result &result, const Settings &settings, const QJsonObject &inputs);
    // The matched pairs: a header line and a line a hit.
    static QString pairsCsv(const Result &result);
    // The figures for people, a line each.
    static QStringList summary(const Result &result);
    // ISO 8601 in UTC, with milliseconds when there are any.
    static QString timeText(qint64 ms);
};
