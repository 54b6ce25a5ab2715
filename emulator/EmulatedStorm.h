#pragma once

#include <QCoreApplication>
#include <QString>
#include <QVector>

class EmulatedClock;
class EmulatedLogMemory;

// A scripted storm for the emulated board: a CSV file of "seconds,distance_km" lines, one strike
// each, seconds counted on the board's own clock from the start of the storm. A third field may
// name the kind: lightning (the default), disturber or noise. Blank lines, lines starting with #
// and a first line of column names are skipped.
//
// Played on a board, each strike is logged when the board's clock has run its seconds, stamped
// with the board time of that moment; a full log loses it, as the board would.
class EmulatedStorm
{
    Q_DECLARE_TR_FUNCTIONS(EmulatedStorm)

public:
    struct Strike
    {
        qint64 ms = 0;
        quint8 distanceKm = 0;
        quint8 source = 0; // byte 1 of the log record: the chip's interrupt source bits
    };

    // Reads the file; false with the reason (and the line) in error.
    bool load(const QString &fileName, QString &error);
    // The same from text, for tests.
    bool parse(const QString &text, QString &error);
    const QVector<Strike> &strikes() const { return m_strikes; }

    // From now on clock's running time, the strikes fall due.
    void start(const EmulatedClock &clock);
    // Logs the strikes that have fallen due since the last call.
    void logDue(const EmulatedClock &clock, EmulatedLogMemory &log);
    // A site placed beside a playing storm leaves its clock and log alone.
    bool isPlaying() const { return m_playing; }

private:
    QVector<Strike> m_strikes;
    qint64 m_startMs = 0;
    int m_next = 0;
    bool m_playing = false;
};
