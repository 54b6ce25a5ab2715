/*
 * Encodes text for the locale and opens the null device; terminals have no path of their own here.
 */
#include "ctl/StandardStreams.h"

#include <fcntl.h>

void StandardStreams::setUp() {}

QByteArray StandardStreams::encode(const QString &text)
{
    return text.toLocal8Bit();
}

bool StandardStreams::writeToConsole(std::FILE *, const QByteArray &)
{
    // Sends callers on to their stdio path.
    return false;
}

int StandardStreams::openNullDevice()
{
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}
