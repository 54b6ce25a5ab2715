#include "comm/DeviceChangeDiff.h"

DeviceChanges diffDevices(const QVector<DeviceId> &before, const QVector<DeviceId> &after)
{
    DeviceChanges changes;
    for (const DeviceId &device : before) {
        if (!after.contains(device))
            changes.removed.append(device);
    }
    for (const DeviceId &device : after) {
        if (!before.contains(device))
            changes.arrived.append(device);
    }
    return changes;
}
