#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVector>

class YW3108Communication;

// The board's lightning log as events on the PC clock: the 2000-byte log image of blocks 0 to 7,
// its reference record and the board clock give each event's time corrected for the drift of the
// board clock. The history window, its export, the command-line tool and the storm watcher all
// take their times from here.
//
// The board's clock knows no time zone: it counts on from the wall-clock time it was set to. A
// board time therefore names a moment through the UTC offset in force when the clock was set
// (the log's start), never through the local rules of a later day, which would skip the hour a
// clock goes forward and shift everything after a change by an hour.
class LightningHistory
{
    Q_DECLARE_TR_FUNCTIONS(LightningHistory)

public:
    static constexpr int logBlocks = 8;
    static constexpr int logBlockSize = 250;
    static constexpr int farAwayKm = 63;
    static constexpr int overheadKm = 1;
    static constexpr int eventSlots = 198;

    // What made the board log an event: byte 1 of its record holds the chip's interrupt source
    // bits (register 0x03 bits 3..0). Boards that leave the byte 0 log lightning only; a value
    // that names no single source counts as lightning, the kind a watcher must not miss.
    enum class Kind { Lightning, Disturber, Noise };

    struct Event
    {
        qint64 recordedTime = 0;  // the record's fields as the board wrote them, counted as seconds since 1970 UTC
        qint64 correctedTime = 0; // the moment on the PC clock, seconds since 1970 UTC
        int distance = 0;         // km as recorded: 1 overhead, 63 out of range
        int slot = 0;             // record number in the log, 1 to 198
        Kind kind = Kind::Lightning;
    };

    // The board clock and the log image read in steps, for a caller that lets others use the
    // board between them: the first step reads the clock and block 0, each further one the next
    // block. A clock that cannot be read gives no correction.
    class LogRead
    {
    public:
        // False when the block cannot be read, which ends the read.
        bool step(YW3108Communication &communication);
        bool done() const { return blocksRead == logBlocks; }
        const QByteArray &image() const { return log; }
        // With its century, taken by its fields; invalid when unknown.
        const QDateTime &boardNow() const { return clock; }

    private:
        QByteArray log;
        QDateTime clock;
        int blocksRead = 0;
    };

    // Reads the board clock and the log image and evaluates them against pcNow. False when a log
    // block cannot be read; the events are then those of the previous read.
    bool read(YW3108Communication &communication, const QDateTime &pcNow);
    // boardNow is the board clock with its century, taken by its fields (invalid: unknown, no
    // correction).
    void evaluate(const QByteArray &image, const QDateTime &boardNow, const QDateTime &pcNow);

    // The valid event records in log order.
    const QVector<Event> &events() const { return eventList; }
    // The reference record's time (invalid when its slot is erased) and the board clock, both as
    // the board keeps them: their fields in a Qt::UTC date-time, which no zone's rules touch.
    const QDateTime &referenceTime() const { return reference; }
    const QDateTime &boardTime() const { return board; }
    // The stretch applied to every event's distance from the reference.
    double driftFactor() const { return factor; }
    // The UTC offset in force when the board clock was set, in seconds.
    int logOffsetSeconds() const { return logOffset; }
    // A board time (fields counted as seconds since 1970 UTC) as the moment on the PC clock,
    // stretched as the events are.
    qint64 corrected(qint64 boardSeconds) const;
    // A board time as the moment it names before the drift correction: its fields at the log's
    // UTC offset.
    QDateTime boardMoment(qint64 boardSeconds) const;

    // "Storm Far Away", "Storm Overhead" or the distance followed by "km".
    static QString distanceText(int distance);
    // "lightning", "disturber" or "noise".
    static QString kindText(Kind kind);
    // Far-away events are drawn inside the axis range, just below the "Storm Far Away" label.
    static int plotDistance(int distance);
    // The local date-time as the table and the export show it: "dd.MM.yyyy hh:mm:ss".
    static QString timeText(qint64 secondsSince1970);
    // ISO 8601 with the UTC offset of the local zone: "2024-06-01T03:10:22+02:00".
    static QString isoTimeText(qint64 secondsSince1970);
    // A board time's fields without an offset, as the board wrote them.
    static QString boardTimeText(qint64 boardSeconds);
    // What history --json prints and the board service answers: the clocks, the drift factor and
    // the events.
    QJsonObject json(const QDateTime &pcNow) const;
    // The export file: a title line, a column line and one "time;distance" line per event.
    static QString exportText(const QVector<Event> &events);

private:
    QVector<Event> eventList;
    QDateTime reference;
    QDateTime board;
    double factor = 0;
    int logOffset = 0;
};
