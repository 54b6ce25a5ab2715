#pragma once

#include "comm/KOVCommunication.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <functional>

// Registers in memory behind the real base-class operations. Records what reaches the hardware
// hooks and which register calls were made, and fails hook calls on request.
class FakeCommunication : public KOVCommunication
{
public:
    uchar regs[256] = {};

    // Hook calls in order: "R05" read, "W05=2f" write (also when it fails), "C text" command,
    // "connect", "disconnect".
    QStringList log;
    // Register calls with every argument, e.g. "Read 0x34 emit 1 level 1"; safe for several
    // threads. Recorded: Read, Write, Modify, ModifySub and Control.
    QStringList calls;

    // Each hook call takes the front of its script; once a script is empty, its standing status
    // applies. A failed call leaves the registers alone.
    QList<int> readScript;
    QList<int> writeScript;
    int readStatus = 0;
    int writeStatus = 0;
    int failingRegister = -1; // reads of it fail with Read Error (-2)
    int corruptRegister = -1; // writes to it store the inverted value
    int connectResult = 0;
    QString commandAnswer = QStringLiteral("answer");
    // Runs inside every hardware write, while the operation is still in progress.
    std::function<void()> duringWrite;

    // The "W" entries of the log.
    QStringList hardwareWrites() const;
    static QString hex(uint value);

    void setConnectedFlag(bool value) { connected = value; }
    void setLastError(int value) { lastError = value; }
    int lastErrorValue() const { return lastError; }
    quint16 controlRegisterValue() const { return controlRegister; }
    uchar controlMaskValue() const { return controlMask; }

    int readRegister(uchar reg, uchar *value, bool doEmit, uchar trcLevel) override;
    int writeRegister(uchar reg, uchar value, bool verify, bool doEmit, uchar trcLevel) override;
    int modifyRegister(uchar reg, uchar mask, uchar value, bool verify, bool doEmit, uchar trcLevel) override;
    int modifySubRegister(uchar reg, uchar mask, uchar value, uchar subreg, bool verify, bool doEmit,
                          uchar trcLevel) override;
    void setControlRegister(quint16 reg, uchar mask) override;
    void setConnectionProperties(USBHIDConnection *) override {}

protected:
    int hwReadRegister(uchar reg, uchar *value) override;
    int hwWriteRegister(uchar reg, uchar value) override;
    int hwSendCommand(QString command, QString *answer) override;
    int hwConnect() override;
    void hwDisconnect() override;

private:
    void record(const QString &call);
    QMutex callsMutex;
};
