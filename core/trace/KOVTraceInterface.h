#pragma once

#include <QString>
#include <QStringList>

class KovComObject;

// Turns traced inputs into the six cells of a trace row: "Command", "Register", "Mask", "Value",
// "Status", "Comment". The trace core owns one installed implementation.
class KOVTraceInterface
{
public:
    virtual ~KOVTraceInterface() = default;

    // operation: command, register, mask, value (decimal text), status text. Returns whether
    // the row is to be appended.
    virtual bool processOperation(int trcLevel, const QStringList &operation, QStringList &row) = 0;

    // Describes one rebuilt protocol object; leaves the row alone when the telegram gives no row.
    // Defined with the telegram rendering (comm/protocol/KOVTelegramTrace.cpp).
    virtual void processTelegram(const QString &direction, int status, KovComObject *object, QStringList &row);
};
