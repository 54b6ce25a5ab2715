#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

// The board's lightning log: 2000 bytes in blocks of 250, a sequence of 8-byte records. Record 0
// is the reference record (the time the log was started), records 1 to 198 are lightning events
// in board time: distance in km, the interrupt source that made the board log it (0x08
// lightning, 0x04 disturber, 0x01 noise; 0 in logs of lightning only), day, month, year - 2000,
// hour, minute, second. Erased bytes read 0xFF.
class EmulatedLogMemory
{
public:
    static constexpr int Size = 2000;
    static constexpr int BlockSize = 250;
    static constexpr int RecordSize = 8;
    static constexpr int MaxEvents = 198;
    static constexpr quint8 OutOfRangeKm = 63;
    static constexpr quint8 OverheadKm = 1;

    EmulatedLogMemory();

    // Erases the log and writes the reference record.
    void clear(const QDateTime &reference);
    // Appends one event; false when the log is full.
    bool appendEvent(quint8 distanceKm, const QDateTime &time, quint8 source = 0);
    // Leaves the next slot erased, as an entry the board failed to store; false when full.
    bool skipSlot();
    int eventCount() const { return m_events; }
    // count bytes from the start of the block; bytes past the memory read as erased.
    QByteArray read(int block, int count) const;
    const QByteArray &bytes() const { return m_memory; }

    // A storm that comes in from out of range, passes overhead and moves away: events spaced
    // intervalSeconds apart from start on.
    void recordStorm(const QDateTime &start, int events, int intervalSeconds);

private:
    void writeRecord(int index, quint8 distanceKm, const QDateTime &time, quint8 source = 0);

    QByteArray m_memory;
    int m_events = 0;
};
