#pragma once

#include <QString>

// A named pipe that nobody writes to, for the fixture's lifetime: on Linux a FIFO made at the path
// given, on Windows an instance of a pipe server of this process in \\.\pipe\ (under a name of its
// own: path() tells it).
class NamedPipe
{
public:
    explicit NamedPipe(const QString &fifoPath);
    ~NamedPipe();
    NamedPipe(const NamedPipe &) = delete;
    NamedPipe &operator=(const NamedPipe &) = delete;

    bool isValid() const { return valid; }
    QString path() const { return pipePath; }

private:
    QString pipePath;
    bool valid = false;
    void *server = nullptr;
};
