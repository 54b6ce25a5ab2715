#pragma once

// When the stream hands its telegrams to the driver's output.
class KovComPolicy
{
public:
    virtual ~KovComPolicy() = default;
    virtual bool flushImmediately() const = 0;
};

// Every telegram leaves the program in the call that sent it.
class ImmediateFlushPolicy : public KovComPolicy
{
public:
    static ImmediateFlushPolicy &instance();
    bool flushImmediately() const override;
};

// Telegrams wait in the driver until the caller flushes.
class LateFlushPolicy : public KovComPolicy
{
public:
    static LateFlushPolicy &instance();
    bool flushImmediately() const override;
};
