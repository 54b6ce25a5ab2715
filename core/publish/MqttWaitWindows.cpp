#include "publish/MqttWait.h"

#include <QDir>
#include <QFile>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace MqttWait {

namespace {

SOCKET socketOf(qintptr descriptor)
{
    return SOCKET(descriptor);
}

bool sameAddress(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A connected pair of loopback sockets. The accepted end must be the one connected here: any
// local program may connect to the listener in between.
bool socketPair(SOCKET &readEnd, SOCKET &writeEnd)
{
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool made = ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                && ::listen(listener, 1) == 0
                && ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    writeEnd = made ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    made = writeEnd != INVALID_SOCKET
           && ::connect(writeEnd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    readEnd = made ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    const int failed = WSAGetLastError();
    ::closesocket(listener);
    sockaddr_in connected{};
    sockaddr_in accepted{};
    int connectedLength = sizeof connected;
    int acceptedLength = sizeof accepted;
    made = readEnd != INVALID_SOCKET
           && ::getsockname(writeEnd, reinterpret_cast<sockaddr *>(&connected), &connectedLength) == 0
           && ::getpeername(readEnd, reinterpret_cast<sockaddr *>(&accepted), &acceptedLength) == 0
           && sameAddress(connected, accepted);
    u_long nonBlocking = 1;
    const BOOL noDelay = TRUE;
    made = made && ::ioctlsocket(readEnd, FIONBIO, &nonBlocking) == 0
           && ::ioctlsocket(writeEnd, FIONBIO, &nonBlocking) == 0
           && ::setsockopt(writeEnd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay)
                  == 0;
    if (made)
        return true;
    if (readEnd != INVALID_SOCKET)
        ::closesocket(readEnd);
    if (writeEnd != INVALID_SOCKET)
        ::closesocket(writeEnd);
    readEnd = writeEnd = INVALID_SOCKET;
    WSASetLastError(failed != 0 ? failed : WSAEACCES);
    return false;
}

} // namespace

Wakeup::Wakeup()
{
    WSADATA data;
    if (const int rc = WSAStartup(MAKEWORD(2, 2), &data); rc != 0) {
        failure = errorText(rc);
        return;
    }
    SOCKET read = INVALID_SOCKET;
    SOCKET write = INVALID_SOCKET;
    if (!socketPair(read, write)) {
        failure = errorText(WSAGetLastError());
        WSACleanup();
        return;
    }
    readEnd = qintptr(read);
    writeEnd = qintptr(write);
}

Wakeup::~Wakeup()
{
    if (readEnd == -1)
        return;
    ::closesocket(socketOf(readEnd));
    ::closesocket(socketOf(writeEnd));
    WSACleanup();
}

void Wakeup::raise()
{
    // A full buffer is a raised wake-up already.
    const char one = 1;
    ::send(socketOf(writeEnd), &one, 1, 0);
}

void Wakeup::clear()
{
    char taken[64];
    while (::recv(socketOf(readEnd), taken, sizeof taken, 0) > 0) {
    }
}

bool poll(const Wakeup &wakeup, int socket, bool wantWrite, int timeoutMs, Readiness &ready, int &error)
{
    WSAPOLLFD fds[2] = {{socketOf(wakeup.descriptor()), POLLRDNORM, 0},
                        {SOCKET(socket), short(POLLRDNORM | (wantWrite ? POLLWRNORM : 0)), 0}};
    ready = {};
    if (WSAPoll(fds, socket < 0 ? 1 : 2, timeoutMs) == SOCKET_ERROR) {
        error = WSAGetLastError();
        return error == WSAEINTR;
    }
    ready.woken = fds[0].revents & POLLRDNORM;
    ready.readable = fds[1].revents & (POLLRDNORM | POLLHUP | POLLERR);
    ready.writable = fds[1].revents & POLLWRNORM;
    return true;
}

// send() on Windows fails with WSAECONNRESET on a closed socket; there is no signal to block.
void prepareThread() {}

// Winsock's codes (from 10000 on) have no C library text; the small ones are the C library's.
QString errorText(int code)
{
    if (code < WSABASEERR)
        return QString::fromLocal8Bit(std::strerror(code));
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                        reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed()
                                 : QStringLiteral("system error %1").arg(code);
    LocalFree(text);
    return message;
}

std::pair<quint64, quint64> fileIdentity(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {0, 0};
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    if (!known)
        return {0, 0};
    return {quint64(information.dwVolumeSerialNumber),
            (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// Qt opens files without FILE_SHARE_DELETE: while the file is open nothing can be put at its
// path, so the path names the file that is open.
std::pair<quint64, quint64> fileIdentity(const QFile &open)
{
    return fileIdentity(open.fileName());
}

} // namespace MqttWait
