#include "firmware/KOVBootloader.h"

bool KOVBootloader::checkImage(const QString &, int *, bool *incompatible)
{
    if (incompatible)
        *incompatible = false;
    return false;
}
