/*
 * Supplies the two flush policies as shared, stateless instances, each built on the first call of
 * its instance function.
 */
#include "comm/protocol/KovComPolicy.h"

ImmediateFlushPolicy &ImmediateFlushPolicy::instance()
{
    static ImmediateFlushPolicy policy;
    return policy;
}

bool ImmediateFlushPolicy::flushImmediately() const
{
    return true;
}

LateFlushPolicy &LateFlushPolicy::instance()
{
    static LateFlushPolicy policy;
    return policy;
}

bool LateFlushPolicy::flushImmediately() const
{
    return false;
}
