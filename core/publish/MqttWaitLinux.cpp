#include "publish/MqttWait.h"

#include <QFile>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace MqttWait {

Wakeup::Wakeup()
    : readEnd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , writeEnd(readEnd)
{
    if (readEnd < 0)
        failure = errorText(errno);
}

Wakeup::~Wakeup()
{
    if (readEnd >= 0)
        ::close(int(readEnd));
}

void Wakeup::raise()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(int(writeEnd), &one, sizeof one);
}

void Wakeup::clear()
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t got = ::read(int(readEnd), &count, sizeof count);
}

bool poll(const Wakeup &wakeup, int socket, bool wantWrite, int timeoutMs, Readiness &ready, int &error)
{
    pollfd fds[2] = {{int(wakeup.descriptor()), POLLIN, 0}, {socket, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
    ready = {};
    if (::poll(fds, socket < 0 ? 1 : 2, timeoutMs) < 0) {
        error = errno;
        return error == EINTR;
    }
    ready.woken = fds[0].revents & POLLIN;
    ready.readable = fds[1].revents & (POLLIN | POLLHUP | POLLERR);
    ready.writable = fds[1].revents & POLLOUT;
    return true;
}

void prepareThread()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

std::pair<quint64, quint64> fileIdentity(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {0, 0};
    return {quint64(status.st_dev), quint64(status.st_ino)};
}

std::pair<quint64, quint64> fileIdentity(const QFile &open)
{
    struct stat status
    {
    };
    if (::fstat(open.handle(), &status) != 0)
        return {0, 0};
    return {quint64(status.st_dev), quint64(status.st_ino)};
}

} // namespace MqttWait
