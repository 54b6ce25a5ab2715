#include "ctl/StopSignals.h"

#include <QCoreApplication>
#include <QMutex>

#include <windows.h>

// Windows hands Ctrl+C and Ctrl+Break to a thread of its own: they become a call queued to the
// event loop. The handler is the process's, so its state is too.
struct StopSignals::Native {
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
{
    SetConsoleCtrlHandler(Native::handler, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(Native::handler, FALSE);
    const QMutexLocker lock(&Native::mutex);
    Native::stop = nullptr;
    Native::pending = false;
}

void StopSignals::onSignal(const std::function<void()> &stop)
{
    const QMutexLocker lock(&Native::mutex);
    Native::stop = stop;
    if (Native::pending)
        QMetaObject::invokeMethod(QCoreApplication::instance(), stop, Qt::QueuedConnection);
    Native::pending = false;
}
