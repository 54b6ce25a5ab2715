#pragma once

#include "comm/DeviceChangeName.h"

#include <QVector>

struct DeviceChanges
{
    QVector<DeviceId> removed;
    QVector<DeviceId> arrived;
};

// What changed between two enumerations of present devices. A path that now names a device with
// other IDs (a node reused between two looks) is a removal of the old device and an arrival of
// the new one. Both lists keep the order of the enumeration they come from.
DeviceChanges diffDevices(const QVector<DeviceId> &before, const QVector<DeviceId> &after);
