#include "support/FakeCommunication.h"

#include <QMutexLocker>

QStringList FakeCommunication::hardwareWrites() const
{
    QStringList writes;
    for (const QString &entry : log)
        if (entry.startsWith(QLatin1Char('W')))
            writes << entry;
    return writes;
}

QString FakeCommunication::hex(uint value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

void FakeCommunication::record(const QString &call)
{
    QMutexLocker lock(&callsMutex);
    calls << call;
}

int FakeCommunication::readRegister(uchar reg, uchar *value, bool doEmit, uchar trcLevel)
{
    record(QStringLiteral("Read %1 emit %2 level %3").arg(hex(reg)).arg(doEmit).arg(trcLevel));
    return KOVCommunication::readRegister(reg, value, doEmit, trcLevel);
}

int FakeCommunication::writeRegister(uchar reg, uchar value, bool verify, bool doEmit, uchar trcLevel)
{
    record(QStringLiteral("Write %1 %2 verify %3 emit %4 level %5")
               .arg(hex(reg), hex(value))
               .arg(verify)
               .arg(doEmit)
               .arg(trcLevel));
    return KOVCommunication::writeRegister(reg, value, verify, doEmit, trcLevel);
}

int FakeCommunication::modifyRegister(uchar reg, uchar mask, uchar value, bool verify, bool doEmit, uchar trcLevel)
{
    record(QStringLiteral("Modify %1 mask %2 %3 verify %4 emit %5 level %6")
               .arg(hex(reg), hex(mask), hex(value))
               .arg(verify)
               .arg(doEmit)
               .arg(trcLevel));
    return KOVCommunication::modifyRegister(reg, mask, value, verify, doEmit, trcLevel);
}

int FakeCommunication::modifySubRegister(uchar reg, uchar mask, uchar value, uchar subreg, bool verify, bool doEmit,
                                         uchar trcLevel)
{
    record(QStringLiteral("ModifySub %1 mask %2 %3 sub %4 verify %5 emit %6 level %7")
               .arg(hex(reg), hex(mask), hex(value), hex(subreg))
               .arg(verify)
               .arg(doEmit)
               .arg(trcLevel));
    return KOVCommunication::modifySubRegister(reg, mask, value, subreg, verify, doEmit, trcLevel);
}

void FakeCommunication::setControlRegister(quint16 reg, uchar mask)
{
    record(QStringLiteral("Control %1 mask %2").arg(hex(reg), hex(mask)));
    KOVCommunication::setControlRegister(reg, mask);
}

int FakeCommunication::hwReadRegister(uchar reg, uchar *value)
{
    log << QStringLiteral("R%1").arg(reg, 2, 16, QLatin1Char('0'));
    int status = readScript.isEmpty() ? readStatus : readScript.takeFirst();
    if (!status && reg == failingRegister)
        status = -2;
    if (!status)
        *value = regs[reg];
    return status;
}

int FakeCommunication::hwWriteRegister(uchar reg, uchar value)
{
    log << QStringLiteral("W%1=%2").arg(reg, 2, 16, QLatin1Char('0')).arg(value, 2, 16, QLatin1Char('0'));
    const int status = writeScript.isEmpty() ? writeStatus : writeScript.takeFirst();
    if (!status)
        regs[reg] = reg == corruptRegister ? uchar(~value) : value;
    if (duringWrite)
        duringWrite();
    return status;
}

int FakeCommunication::hwSendCommand(QString command, QString *answer)
{
    log << QStringLiteral("C ") + command;
    *answer = commandAnswer;
    return 0;
}

int FakeCommunication::hwConnect()
{
    log << QStringLiteral("connect");
    return connectResult;
}

void FakeCommunication::hwDisconnect()
{
    log << QStringLiteral("disconnect");
}
