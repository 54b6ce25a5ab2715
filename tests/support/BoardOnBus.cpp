#include "support/BoardOnBus.h"

BoardOnBus::BoardOnBus(quint16 vendorId)
    : board(vendorId)
{
}
