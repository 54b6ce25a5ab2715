#pragma once

#include "comm/hid/HidBackend.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// The demo boards present now: the application and bootloader devices under the demo board's
// vendor ID, in the backend's order. The tool's list and --index and the window's Board menu
// count boards in this order.
QVector<HidDeviceInfo> presentDemoBoards();

bool runsBootloader(const HidDeviceInfo &board);

// The serial number of the board at path; empty when it reports none or is not present.
QString demoBoardSerial(const QString &path);

// The board as the user is shown it: its device path, and its serial number where it reports one.
QString demoBoardLabel(const HidDeviceInfo &board);

// The board as list --json and the board service show it; index counts from 1 in list's order.
QJsonObject demoBoardJson(const HidDeviceInfo &board, int index);

// The bootloader client takes the first bootloader device present, so a firmware update is sure
// to reach the intended board only when no other board waits in its bootloader. Says why not,
// naming those boards; empty when it is sure. fromApplication: the board runs its application
// and is about to restart into its bootloader (else it waits there already).
QString bootloaderConflict(bool fromApplication);
