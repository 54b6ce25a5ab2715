#include "ctl/StandardStreams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// The console behind the stream, or null when it goes to a file or pipe.
HANDLE consoleOf(std::FILE *stream)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

// The C runtime's text mode would write CR LF, also in the CSV and JSON Lines output.
void StandardStreams::setUp()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void StandardStreams::write(std::FILE *stream, const QString &text)
{
    const HANDLE console = consoleOf(stream);
    if (!console) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        return;
    }
    // What the C runtime holds goes first, so that the order stays; a console takes LF as a line end.
    std::fflush(stream);
    const auto *characters = reinterpret_cast<const wchar_t *>(text.utf16());
    for (int done = 0; done < text.size();) {
        DWORD written = 0;
        if (!WriteConsoleW(console, characters + done, DWORD(text.size() - done), &written, nullptr) || written == 0)
            return;
        done += int(written);
    }
}

void StandardStreams::writeUtf8(std::FILE *stream, const QByteArray &text)
{
    if (consoleOf(stream))
        write(stream, QString::fromUtf8(text));
    else
        std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

int StandardStreams::openNullDevice()
{
    return ::open("NUL", O_WRONLY | O_NOINHERIT);
}
