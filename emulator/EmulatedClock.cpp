#include "emulator/EmulatedClock.h"

#include <cmath>

EmulatedClock::EmulatedClock()
    : m_host(&QDateTime::currentMSecsSinceEpoch)
{
    m_baseHostMs = hostNowMs();
    m_baseBoardMs = localWallClockMs(m_baseHostMs);
}

qint64 EmulatedClock::localWallClockMs(qint64 hostMs)
{
    return hostMs + qint64(QDateTime::fromMSecsSinceEpoch(hostMs).offsetFromUtc()) * 1000;
}

void EmulatedClock::setHostClock(HostClock clock)
{
    rebase();
    m_host = clock ? std::move(clock) : HostClock(&QDateTime::currentMSecsSinceEpoch);
    m_baseHostMs = hostNowMs();
}

qint64 EmulatedClock::hostNowMs() const
{
    return m_host();
}

qint64 EmulatedClock::elapsedBoardMs() const
{
    const double elapsed = double(hostNowMs() - m_baseHostMs);
    return qint64(std::llround(elapsed * (1.0 + m_driftPpm * 1e-6) * m_timeScale));
}

qint64 EmulatedClock::boardMs() const
{
    return m_baseBoardMs + elapsedBoardMs();
}

qint64 EmulatedClock::runningMs() const
{
    return m_baseRunningMs + elapsedBoardMs();
}

void EmulatedClock::rebase()
{
    m_baseBoardMs = boardMs();
    m_baseRunningMs = runningMs();
    m_baseHostMs = hostNowMs();
}

QDateTime EmulatedClock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(boardMs(), Qt::UTC);
}

void EmulatedClock::setTime(const QDateTime &time)
{
    rebase();
    m_baseBoardMs = QDateTime(time.date(), time.time(), Qt::UTC).toMSecsSinceEpoch();
}

void EmulatedClock::setOffsetSeconds(qint64 seconds)
{
    rebase();
    m_baseBoardMs = localWallClockMs(m_baseHostMs) + seconds * 1000;
}

void EmulatedClock::setDriftPpm(double ppm)
{
    rebase();
    m_driftPpm = ppm;
}

void EmulatedClock::setTimeScale(double scale)
{
    rebase();
    m_timeScale = scale;
}
