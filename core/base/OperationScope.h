#pragma once

#include <QtGlobal>

// One operation of a caller: a window's action on the board, a tool command, a program line, a
// service request. After a time-out the board communication gives up the rest of the operation
// at once, so that a board that stops answering holds its caller for one time-out per operation,
// not one per transfer; the scope says where that operation ends.
//
// Opening a scope starts an operation of its own on the calling thread, also inside another
// one (a program line of a command): when it closes, the operation around it goes on as it
// stood. Code run from an event loop outside every scope shares one operation, which the
// communication ends when the loop runs again; a caller without an event loop has no end but
// the scope it opens.
class OperationScope
{
public:
    OperationScope();
    ~OperationScope();
    OperationScope(const OperationScope &) = delete;
    OperationScope &operator=(const OperationScope &) = delete;

    // The operation under way on the calling thread: a number no other operation had, 0 outside
    // every scope.
    static quint64 current();
    // Whether the operation is still under way on the calling thread (0 always is).
    static bool isUnderWay(quint64 operation);

private:
    const quint64 id;
    const OperationScope *const enclosing;
};
