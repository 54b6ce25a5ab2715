#include "ctl/StandardStreams.h"

#include <fcntl.h>

void StandardStreams::setUp()
{
}

void StandardStreams::write(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

void StandardStreams::writeUtf8(std::FILE *stream, const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

int StandardStreams::openNullDevice()
{
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}
