#pragma once

#include <functional>
#include <memory>

// The signals that ask a program to end (SIGINT and SIGTERM; on Windows Ctrl+C and Ctrl+Break)
// as a call on the event loop, so that a long-running command ends between two steps of its own,
// with what it holds written. From construction on, such a signal no longer ends the process; one
// that comes before onSignal is kept for it.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    void onSignal(const std::function<void()> &stop);

private:
    struct State;
    std::unique_ptr<State> state;
};
