#include "base/OperationScope.h"

#include <atomic>

namespace {
std::atomic<quint64> lastOperation{0};
thread_local const OperationScope *innermost = nullptr;
} // namespace

OperationScope::OperationScope()
    : id(++lastOperation)
    , enclosing(innermost)
{
    innermost = this;
}

OperationScope::~OperationScope()
{
    innermost = enclosing;
}

quint64 OperationScope::current()
{
    return innermost ? innermost->id : 0;
}

bool OperationScope::isUnderWay(quint64 operation)
{
    for (const OperationScope *scope = innermost; scope; scope = scope->enclosing)
        if (scope->id == operation)
            return true;
    return operation == 0;
}
