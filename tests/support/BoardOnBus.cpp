#include "support/BoardOnBus.h"

#include <QCoreApplication>

BoardOnBus::BoardOnBus(quint16 vendorId)
    : board(vendorId)
{
}

void BoardOnBus::settle()
{
    for (int round = 0; round < 4; ++round)
        QCoreApplication::processEvents();
}
