#pragma once

#include <functional>

// Every fixed wait of the program goes through here, so that tests can make waits instant
// (and record what was asked for) while the program itself waits for real.
class KOVPause
{
public:
    using Handler = std::function<void(int ms)>;

    // Blocks the calling thread for ms milliseconds (nothing for ms <= 0).
    static void wait(int ms);

    // Replaces the real wait; an empty handler restores it.
    static void setHandler(Handler handler);
};
