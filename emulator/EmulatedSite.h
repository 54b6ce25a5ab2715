#pragma once

#include <QCoreApplication>
#include <QString>
#include <QVector>

#include <optional>

class EmulatedChip;
class EmulatedClock;
class EmulatedLogMemory;

// The place an emulated board stands in: a CSV file with the header
// from_s,to_s,kind,per_minute,distance_km,watchdog,spike_rejection,noise_floor and one source of
// signals a row, active from from_s to to_s seconds of board time after the site starts, its
// events evenly spaced at per_minute. What the board logs of each event depends on the chip's
// settings at that moment:
// - noise: logged as noise while the noise floor setting is below noise_floor (8: always);
// - disturber: logged as a disturber unless watchdog or spike rejection is at least its
//   watchdog or spike_rejection, and not while disturbers are masked;
// - false-strike: logged as lightning at distance_km unless either setting rejects it as above;
// - strike: real lightning at distance_km, logged unless either setting rejects it.
// An empty cell does not apply: no end, no rejection by that setting. Blank lines and lines
// starting with # are skipped.
class EmulatedSite
{
    Q_DECLARE_TR_FUNCTIONS(EmulatedSite)

public:
    enum class Kind { Noise, Disturber, FalseStrike, Strike };

    struct Source
    {
        double fromSeconds = 0;
        std::optional<double> toSeconds;
        Kind kind = Kind::Noise;
        double perMinute = 0;
        int distanceKm = 0;
        std::optional<int> watchdog;
        std::optional<int> spikeRejection;
        std::optional<int> noiseFloor;
    };

    static QString header();

    bool load(const QString &fileName, QString &error);
    bool parse(const QString &text, QString &error);
    const QVector<Source> &sources() const { return sourceList; }

    void start(const EmulatedClock &clock);
    // Logs what the sources sent since the last call, as the chip's settings let through.
    void logDue(const EmulatedClock &clock, const EmulatedChip &chip, EmulatedLogMemory &log);

    // Whether the chip at these settings logs an event of the source.
    static bool logs(const Source &source, int noiseFloor, int watchdog, int spikeRejection, bool masked);

private:
    QVector<Source> sourceList;
    QVector<qint64> sent; // events each source has sent so far
    qint64 startMs = 0;
    bool playing = false;
};
