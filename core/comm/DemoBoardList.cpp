#include "comm/DemoBoardList.h"

#include "comm/DemoBoardVendor.h"

QVector<HidDeviceInfo> presentDemoBoards()
{
    QVector<HidDeviceInfo> boards;
    const quint16 vendorId = demoBoardVendorId();
    for (const HidDeviceInfo &device : hidBackend().enumerate()) {
        if (device.vendorId == vendorId
            && (device.productId == demoBoardApplicationProductId || device.productId == demoBoardBootloaderProductId))
            boards.append(device);
    }
    return boards;
}

bool runsBootloader(const HidDeviceInfo &board)
{
    return board.productId == demoBoardBootloaderProductId;
}

QString demoBoardLabel(const HidDeviceInfo &board)
{
    return board.serial.isEmpty() ? board.path : QStringLiteral("%1 (serial %2)").arg(board.path, board.serial);
}
