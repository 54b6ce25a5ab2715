#pragma once

#include <QtTest>

// A test step that only Linux has by nature (a named pipe, a file size limit, a mount, a pseudo-
// terminal, a POSIX signal, a hidraw node): on Linux the statements run; on Windows the running
// case (or data row) is skipped instead, with the reason.
#ifdef Q_OS_WIN
#define LINUX_ONLY(reason, ...) QSKIP("Linux only: " reason)
#else
#define LINUX_ONLY(reason, ...) __VA_ARGS__
#endif
