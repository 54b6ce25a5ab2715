/*
 * Encodes text once, then tries the console and falls back to stdio.
 */
#include "ctl/StandardStreams.h"

void StandardStreams::write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = encode(text);
    if (!writeToConsole(stream, bytes))
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}
