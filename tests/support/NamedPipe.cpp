#include "support/NamedPipe.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
NamedPipe::NamedPipe(const QString &)
    : pipePath(QStringLiteral("\\\\.\\pipe\\yw3108-test-%1").arg(QCoreApplication::applicationPid()))
{
    server = CreateNamedPipeW(reinterpret_cast<LPCWSTR>(pipePath.utf16()), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0,
                              0, nullptr);
    valid = server != INVALID_HANDLE_VALUE;
}

NamedPipe::~NamedPipe()
{
    if (valid)
        CloseHandle(server);
}
#else
NamedPipe::NamedPipe(const QString &fifoPath)
    : pipePath(fifoPath)
{
    valid = mkfifo(QFile::encodeName(pipePath).constData(), 0600) == 0;
}

NamedPipe::~NamedPipe()
{
    if (valid)
        ::unlink(QFile::encodeName(pipePath).constData());
}
#endif
