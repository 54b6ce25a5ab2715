#pragma once

#include <functional>
#include <memory>

// The signals that end a long command (watch, survey), as a call on the event loop's thread
// between two of its steps, so that its work stays whole: SIGINT and SIGTERM on Linux, Ctrl+C
// and Ctrl+Break on Windows (StopSignalsLinux.cpp, StopSignalsWindows.cpp). They are caught from
// construction on; one that comes before onSignal is kept for it.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    void onSignal(const std::function<void()> &stop);

private:
    struct Native;
    std::unique_ptr<Native> native;
};
