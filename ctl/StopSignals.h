#pragma once

#include <QObject>

#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QMutex>

#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
// Ctrl+C and Ctrl+Break, which Windows hands to a thread of its own, as a call queued to the event
// loop, so that a long command (watch, survey) ends between two of its steps, with its work whole.
// One that comes before onSignal is kept for it, as a blocked signal is on Linux.
class StopSignals
{
public:
    StopSignals() { SetConsoleCtrlHandler(handler, TRUE); }
    ~StopSignals()
    {
        SetConsoleCtrlHandler(handler, FALSE);
        const QMutexLocker lock(&mutex);
        stop = nullptr;
        pending = false;
    }
    void onSignal(const std::function<void()> &onStop)
    {
        const QMutexLocker lock(&mutex);
        stop = onStop;
        if (pending)
            QMetaObject::invokeMethod(QCoreApplication::instance(), stop, Qt::QueuedConnection);
        pending = false;
    }

private:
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
#else
// SIGINT and SIGTERM as reads on a descriptor, so that a long command (watch, survey) ends
// between two of its steps, with its work whole.
class StopSignals
{
public:
    StopSignals()
    {
        sigemptyset(&handled);
        sigaddset(&handled, SIGINT);
        sigaddset(&handled, SIGTERM);
        if (pthread_sigmask(SIG_BLOCK, &handled, nullptr) == 0)
            fd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
        pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    }
    void onSignal(const std::function<void()> &stop)
    {
        if (fd < 0)
            return;
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, stop] {
            signalfd_siginfo received{};
            if (::read(fd, &received, sizeof received) == ssize_t(sizeof received))
                stop();
        });
    }

private:
    sigset_t handled{};
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};
#endif
