#pragma once

#include "ctl/StandardStreams.h"

#include <cstdio>
#include <unistd.h>

// Sends the standard output to the null device (/dev/null, on Windows NUL) while it lives: for
// --quiet, and for the upgrader's diagnostics and dots, which would break a JSON document or the
// progress bar's line.
class SilencedStandardOutput
{
public:
    explicit SilencedStandardOutput(bool silence)
    {
        if (!silence)
            return;
        std::fflush(stdout);
        const int null = StandardStreams::openNullDevice();
        if (null < 0)
            return;
        saved = ::dup(STDOUT_FILENO);
        if (saved >= 0 && ::dup2(null, STDOUT_FILENO) < 0) {
            ::close(saved);
            saved = -1;
        }
        ::close(null);
    }
    ~SilencedStandardOutput()
    {
        if (saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    SilencedStandardOutput(const SilencedStandardOutput &) = delete;
    SilencedStandardOutput &operator=(const SilencedStandardOutput &) = delete;

private:
    int saved = -1;
};
