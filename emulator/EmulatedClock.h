#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <functional>

// The board's real-time clock. It keeps wall-clock time without a zone (held in a QDateTime in
// Qt::UTC, so no daylight-saving rule touches it) and runs at the PC's rate times (1 + drift),
// times a time scale that lets tests run an hour of board time in a minute. Like a real one it
// runs on through the PC's clock changes: only taking the PC's time reads its local wall clock.
class EmulatedClock
{
public:
    // The PC's clock as milliseconds since 1970 UTC.
    using HostClock = std::function<qint64()>;

    EmulatedClock();

    // Replaces the PC clock (tests); the board time runs on from where it stood.
    void setHostClock(HostClock clock);
    qint64 hostNowMs() const;

    QDateTime now() const;
    void setTime(const QDateTime &time);
    // Board time := the PC's local wall-clock time + offset, from now on.
    void setOffsetSeconds(qint64 seconds);
    // Parts per million the board clock runs fast (negative: slow).
    void setDriftPpm(double ppm);
    double driftPpm() const { return m_driftPpm; }
    // Board seconds per PC second, beside the drift (default 1).
    void setTimeScale(double scale);
    // Milliseconds the board's oscillator has run since the clock was made; setting the time
    // does not move it.
    qint64 runningMs() const;

private:
    // The local wall-clock time at a moment of the PC's clock, its fields counted as UTC.
    static qint64 localWallClockMs(qint64 hostMs);

    qint64 boardMs() const;
    qint64 elapsedBoardMs() const;
    void rebase();

    HostClock m_host;
    qint64 m_baseBoardMs = 0;
    qint64 m_baseHostMs = 0;
    qint64 m_baseRunningMs = 0;
    double m_driftPpm = 0;
    double m_timeScale = 1;
};
