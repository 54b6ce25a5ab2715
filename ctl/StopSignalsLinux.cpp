/*
 * Turns SIGINT and SIGTERM into a callback on the event loop. The constructor blocks them and
 * opens a signalfd; onSignal attaches a notifier that reads one signal per activation and calls
 * stop. A signal that comes earlier stays pending and wakes the notifier once the loop runs.
 */
#include "ctl/StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

// Blocked, the signals wait as reads on a descriptor.
struct StopSignals::Native {
    sigset_t handled {};
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

StopSignals::StopSignals()
    : native(std::make_unique<Native>())
{
    sigemptyset(&native->handled);
    sigaddset(&native->handled, SIGINT);
    sigaddset(&native->handled, SIGTERM);
    // The mask covers the calling thread and threads it starts later, so the object has to exist
    // before other threads do.
    if (pthread_sigmask(SIG_BLOCK, &native->handled, nullptr) == 0)
        native->fd = signalfd(-1, &native->handled, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals()
{
    // The notifier goes first, so that it never watches a closed descriptor.
    native->notifier.reset();
    if (native->fd >= 0)
        ::close(native->fd);
    // A signal still unread is delivered at this point.
    pthread_sigmask(SIG_UNBLOCK, &native->handled, nullptr);
}

void StopSignals::onSignal(const std::function<void()> &stop)
{
    if (native->fd < 0)
        return;
    native->notifier = std::make_unique<QSocketNotifier>(native->fd, QSocketNotifier::Read);
    QObject::connect(native->notifier.get(), &QSocketNotifier::activated, [fd = native->fd, stop] {
        signalfd_siginfo received {};
        if (::read(fd, &received, sizeof received) == ssize_t(sizeof received))
            stop();
    });
}
