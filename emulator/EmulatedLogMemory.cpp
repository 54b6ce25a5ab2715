#include "emulator/EmulatedLogMemory.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr char erased = char(0xFF);
}

EmulatedLogMemory::EmulatedLogMemory()
    : m_memory(Size, erased)
{
}

void EmulatedLogMemory::clear(const QDateTime &reference)
{
    m_memory.fill(erased);
    m_events = 0;
    writeRecord(0, 0, reference);
}

bool EmulatedLogMemory::appendEvent(quint8 distanceKm, const QDateTime &time, quint8 source)
{
    if (m_events >= MaxEvents)
        return false;
    ++m_events;
    writeRecord(m_events, distanceKm, time, source);
    return true;
}

bool EmulatedLogMemory::skipSlot()
{
    if (m_events >= MaxEvents)
        return false;
    ++m_events;
    return true;
}

void EmulatedLogMemory::writeRecord(int index, quint8 distanceKm, const QDateTime &time, quint8 source)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    const char record[RecordSize] = {
        char(distanceKm),         char(source),       char(date.day()),     char(date.month()),
        char(date.year() - 2000), char(clock.hour()), char(clock.minute()), char(clock.second()),
    };
    std::copy_n(record, RecordSize, m_memory.data() + index * RecordSize);
}

QByteArray EmulatedLogMemory::read(int block, int count) const
{
    QByteArray data(std::max(count, 0), erased);
    const qint64 start = qint64(block) * BlockSize;
    for (int i = 0; i < data.size() && start + i < Size; ++i)
        data[i] = m_memory.at(int(start + i));
    return data;
}

void EmulatedLogMemory::recordStorm(const QDateTime &start, int events, int intervalSeconds)
{
    // Distance falls from out of range to overhead over the first half and rises again after.
    const double half = std::max(events - 1, 1) / 2.0;
    for (int i = 0; i < events; ++i) {
        const double approach = std::abs(i - half) / half;
        int km = std::max(int(OverheadKm), int(std::lround(approach * 45)));
        if (km > 40)
            km = OutOfRangeKm;
        if (!appendEvent(quint8(km), start.addSecs(qint64(i) * intervalSeconds)))
            break;
    }
}
