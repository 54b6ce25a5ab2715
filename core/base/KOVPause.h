#pragma once

#include <functional>

class QObject;

// Every fixed wait of the program goes through here, so that tests can make waits instant
// (and record what was asked for) while the program itself waits for real.
class KOVPause
{
public:
    using Handler = std::function<void(int ms)>;
    using LaterHandler = std::function<void(int ms, std::function<void()> step)>;

    // Blocks the calling thread for ms milliseconds (nothing for ms <= 0).
    static void wait(int ms);
    // Runs step in context's thread once ms milliseconds have passed, without blocking: a retry
    // that leaves the event loop running meanwhile. Nothing runs once context is gone.
    static void later(int ms, QObject *context, std::function<void()> step);

    // Replaces the real wait; an empty handler restores it.
    static void setHandler(Handler handler);
    // Replaces the timer of later(): the handler gets each delay with its step and decides when
    // the step runs. An empty handler restores the timer.
    static void setLaterHandler(LaterHandler handler);
};
