#include "comm/hid/DemoBoardList.h"

#include "comm/DemoBoardVendor.h"

#include <QStringList>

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

QJsonObject demoBoardJson(const HidDeviceInfo &board, int index)
{
    return {{QStringLiteral("index"), index},
            {QStringLiteral("mode"),
             runsBootloader(board) ? QStringLiteral("bootloader") : QStringLiteral("application")},
            {QStringLiteral("vendor_id"), QStringLiteral("%1").arg(board.vendorId, 4, 16, QLatin1Char('0'))},
            {QStringLiteral("product_id"), QStringLiteral("%1").arg(board.productId, 4, 16, QLatin1Char('0'))},
            {QStringLiteral("path"), board.path},
            {QStringLiteral("serial"), board.serial.isEmpty() ? QJsonValue() : board.serial}};
}

QString bootloaderConflict(bool fromApplication)
{
    QStringList waiting;
    for (const HidDeviceInfo &board : presentDemoBoards()) {
        if (runsBootloader(board))
            waiting << board.path;
    }
    if (fromApplication && !waiting.isEmpty())
        return QStringLiteral("another demo board waits in its bootloader (%1), and the update could reach it "
                              "instead: unplug it, or update it first with no other board attached")
            .arg(waiting.join(QStringLiteral(", ")));
    if (!fromApplication && waiting.size() > 1)
        return QStringLiteral("%1 demo boards wait in their bootloaders (%2), and the update cannot choose "
                              "between them: leave one attached")
            .arg(waiting.size())
            .arg(waiting.join(QStringLiteral(", ")));
    return QString();
}

QString demoBoardSerial(const QString &path)
{
    for (const HidDeviceInfo &board : presentDemoBoards()) {
        if (board.path == path)
            return board.serial.trimmed();
    }
    return {};
}
