#include "service/ServiceClientSocket.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int writeTimeoutMs = 30000;

} // namespace

struct ServiceClientSocket::Native
{
    int fd = -1;
    std::function<void()> readable;
    // Goes before its descriptor is closed: a number the system gives out again must not wake it.
    std::unique_ptr<QSocketNotifier> notifier;

    void watch()
    {
        if (!readable || fd < 0)
            return;
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), readable);
    }
};

ServiceClientSocket::ServiceClientSocket()
    : native(std::make_unique<Native>())
{
}

ServiceClientSocket::~ServiceClientSocket()
{
    close();
}

bool ServiceClientSocket::connectTo(const QString &path, int timeoutMs, QString &error)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || size_t(name.size()) >= sizeof(address.sun_path)) {
        error = QStringLiteral("the socket's name is empty or too long");
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    native->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (native->fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A listener whose queue is full makes a non-blocking connect fail with EAGAIN at once:
    // it is tried again until the time is up.
    for (int waited = 0;; waited += 10) {
        if (::connect(native->fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
            native->watch();
            return true;
        }
        if (errno != EAGAIN || waited >= timeoutMs)
            break;
        ::usleep(10000);
    }
    error = QString::fromLocal8Bit(std::strerror(errno));
    close();
    return false;
}

bool ServiceClientSocket::isConnected() const
{
    return native->fd >= 0;
}

bool ServiceClientSocket::write(const QByteArray &bytes)
{
    qint64 sent = 0;
    while (isConnected() && sent < bytes.size()) {
        const ssize_t n = ::send(native->fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // A service that stops reading for that long is taken as gone, not waited for.
            pollfd ready{native->fd, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, writeTimeoutMs);
            if (polled > 0 || (polled < 0 && errno == EINTR))
                continue;
        }
        close();
    }
    return isConnected();
}

bool ServiceClientSocket::readSome(QByteArray &buffer, int timeoutMs)
{
    if (!isConnected())
        return false;
    pollfd ready{native->fd, POLLIN, 0};
    int polled;
    do
        polled = ::poll(&ready, 1, timeoutMs);
    while (polled < 0 && errno == EINTR);
    if (polled <= 0)
        return false;
    char chunk[65536];
    ssize_t n;
    do
        n = ::recv(native->fd, chunk, sizeof(chunk), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n == 0 || errno != EAGAIN)
            close();
        return false;
    }
    buffer.append(chunk, int(n));
    return true;
}

void ServiceClientSocket::whenReadable(std::function<void()> readable)
{
    native->readable = std::move(readable);
    native->notifier.reset();
    native->watch();
}

void ServiceClientSocket::close()
{
    native->notifier.reset();
    if (native->fd >= 0)
        ::close(native->fd);
    native->fd = -1;
}
