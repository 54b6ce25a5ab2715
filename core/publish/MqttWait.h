#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>

class QFile;

// What the MQTT publisher's connection thread waits on and reports with, one file per platform:
// Linux polls eventfds and the broker's socket; Windows has WSAPoll for sockets alone, so its
// wake-ups are connected socket pairs on the loopback.
namespace MqttWait {

// A wake-up one thread raises and another waits on, with the broker's socket in poll() or with a
// QSocketNotifier.
class Wakeup
{
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    // What poll() or a QSocketNotifier watches; -1 when none could be made (error() says why).
    qintptr descriptor() const { return readEnd; }
    QString error() const { return failure; }
    // From any thread; raising a raised wake-up changes nothing.
    void raise();
    // The waiting side takes the wake-up.
    void clear();

private:
    qintptr readEnd = -1;
    qintptr writeEnd = -1;
    QString failure;
};

struct Readiness
{
    bool woken = false;
    // Readable, closed by the peer or failed: what libmosquitto's read finds out.
    bool readable = false;
    bool writable = false;
};

// Waits at most timeoutMs for the wake-up and for the socket (none when -1) to be readable, or
// writable when asked. False, with the system's error code, when the wait itself failed; an
// interrupted wait is an empty one.
bool poll(const Wakeup &wakeup, int socket, bool wantWrite, int timeoutMs, Readiness &ready, int &error);

// First thing on the connection's thread: a write to a socket the broker closed must fail there,
// not end the process.
void prepareThread();

// The text of an error code that the system or libmosquitto (MOSQ_ERR_ERRNO) left in errno.
QString errorText(int code);

// The file's identity, to know the journal the owner writes from a file put at its path; {0, 0}
// when there is none.
std::pair<quint64, quint64> fileIdentity(const QString &path);
std::pair<quint64, quint64> fileIdentity(const QFile &open);

} // namespace MqttWait
