#include "support/BoardOnBus.h"

#include <QCoreApplication>

BoardOnBus::BoardOnBus(const BoardForm &form, quint16 vendorId)
    : board(vendorId)
{
    form.applyTo(board);
}

void BoardOnBus::settle()
{
    for (int round = 0; round < 4; ++round)
        QCoreApplication::processEvents();
}
