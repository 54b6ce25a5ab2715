#include "base/StopSignals.h"

#include <QCoreApplication>
#include <QMutex>

#include <windows.h>

// Windows hands Ctrl+C and Ctrl+Break to a thread of its own: they are queued to the event loop
// from there.
struct StopSignals::State
{
    static BOOL WINAPI handler(DWORD event)
    {
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            return FALSE;
        const QMutexLocker lock(&mutex);
        if (stop)
            QMetaObject::invokeMethod(QCoreApplication::instance(), stop, Qt::QueuedConnection);
        else
            pending = true;
        return TRUE;
    }

    static inline QMutex mutex;
    static inline std::function<void()> stop;
    static inline bool pending = false;
};

StopSignals::StopSignals()
    : state(std::make_unique<State>())
{
    SetConsoleCtrlHandler(State::handler, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(State::handler, FALSE);
    const QMutexLocker lock(&State::mutex);
    State::stop = nullptr;
    State::pending = false;
}

void StopSignals::onSignal(const std::function<void()> &onStop)
{
    const QMutexLocker lock(&State::mutex);
    State::stop = onStop;
    if (State::pending)
        QMetaObject::invokeMethod(QCoreApplication::instance(), State::stop, Qt::QueuedConnection);
    State::pending = false;
}
