#include "ctl/StandardStreams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// The C runtime's text mode would write CR LF, also in the CSV and JSON Lines output.
void StandardStreams::setUp()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

QByteArray StandardStreams::encode(const QString &text)
{
    return text.toUtf8();
}

bool StandardStreams::writeToConsole(std::FILE *stream, const QByteArray &bytes)
{
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
        return false;
    // What the C runtime holds goes first, so that the order stays; a console takes LF as a line end.
    std::fflush(stream);
    const QString text = QString::fromUtf8(bytes);
    const auto *characters = reinterpret_cast<const wchar_t *>(text.utf16());
    for (int done = 0; done < text.size();) {
        DWORD written = 0;
        if (!WriteConsoleW(console, characters + done, DWORD(text.size() - done), &written, nullptr) || written == 0)
            break;
        done += int(written);
    }
    return true;
}

int StandardStreams::openNullDevice()
{
    return ::open("NUL", O_WRONLY | O_NOINHERIT);
}
