/*
 * Returns the help unchanged, as it already speaks of Linux.
 */
#include "ctl/PlatformHelp.h"

QString platformHelp(const QString &text)
{
    return text;
}
