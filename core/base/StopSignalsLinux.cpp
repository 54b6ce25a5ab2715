#include "base/StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

// Blocked signals read from a descriptor: a blocked one that came early waits there.
struct StopSignals::State
{
    sigset_t handled{};
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

StopSignals::StopSignals()
    : state(std::make_unique<State>())
{
    sigemptyset(&state->handled);
    sigaddset(&state->handled, SIGINT);
    sigaddset(&state->handled, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &state->handled, nullptr) == 0)
        state->fd = signalfd(-1, &state->handled, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals()
{
    state->notifier.reset();
    if (state->fd >= 0)
        ::close(state->fd);
    pthread_sigmask(SIG_UNBLOCK, &state->handled, nullptr);
}

void StopSignals::onSignal(const std::function<void()> &stop)
{
    if (state->fd < 0)
        return;
    state->notifier = std::make_unique<QSocketNotifier>(state->fd, QSocketNotifier::Read);
    State *s = state.get();
    QObject::connect(s->notifier.get(), &QSocketNotifier::activated, [s, stop] {
        signalfd_siginfo received{};
        if (::read(s->fd, &received, sizeof received) == ssize_t(sizeof received))
            stop();
    });
}
