#include "ctl/StandardOutput.h"

#include "ctl/StandardStreams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef _WIN32
constexpr char nullDevice[] = "NUL";
#else
constexpr char nullDevice[] = "/dev/null";
#endif

bool lost = false;
// Why the first write was lost; 0 when stdio only tells that one was (a write of the upgrader's).
int lostError = 0;

bool noteLoss(int error)
{
    if (!lost)
        lostError = error;
    lost = true;
    return false;
}

} // namespace

void StandardOutput::reserve()
{
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat status
        {
        };
        if (::fstat(descriptor, &status) == 0 || errno != EBADF)
            continue;
        const int opened = ::open(nullDevice, descriptor == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != descriptor) {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

bool StandardOutput::write(const QByteArray &bytes)
{
    if (StandardStreams::writeToConsole(stdout, bytes))
        return !lost;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
        return noteLoss(errno);
    return !lost;
}

bool StandardOutput::flush()
{
    if (std::fflush(stdout) != 0)
        return noteLoss(errno);
    if (std::ferror(stdout))
        return noteLoss(0);
    return !lost;
}

bool StandardOutput::close()
{
    flush();
    // Closing a duplicate reports a write error the file system deferred to the close, while
    // stdout itself stays open for anything that still writes to it on the way out.
    const int duplicate = ::dup(STDOUT_FILENO);
    if (duplicate >= 0 && ::close(duplicate) != 0)
        noteLoss(errno);
    if (!lost)
        return true;
    if (lostError != 0)
        std::fprintf(stderr, "yw3108ctl: write error on the standard output: %s\n", std::strerror(lostError));
    else
        std::fputs("yw3108ctl: write error on the standard output\n", stderr);
    return false;
}
