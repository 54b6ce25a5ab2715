#include "comm/KOVCommunication.h"

#include "trace/KOVTrace.h"

#include <QMutexLocker>
#include <QStringList>

KOVCommunication::KOVCommunication() = default;

QString KOVCommunication::statusText(int status)
{
    switch (status) {
    case 0:
        return QStringLiteral("OK");
    case ConnectionError:
        return QStringLiteral("Connection Error");
    case ReadError:
        return QStringLiteral("Read Error");
    case WriteError:
        return QStringLiteral("Write Error");
    case VerifyError:
        return QStringLiteral("Verify Error");
    default:
        return QStringLiteral("Unknown Error");
    }
}

int KOVCommunication::ensureConnected()
{
    return connected ? 0 : connectDevice();
}

// Callers hold accessMutex. Without a control register there is nothing to select.
int KOVCommunication::selectSubRegister(uchar subreg, uchar *selection)
{
    if (!controlRegisterSet)
        return 0;
    uchar current = 0;
    const int status = hwReadRegister(uchar(controlRegister), &current);
    if (status)
        return status;
    *selection = uchar((current & ~controlMask) | (subreg & controlMask));
    return hwWriteRegister(uchar(controlRegister), *selection);
}

int KOVCommunication::reselectSubRegister(uchar selection)
{
    return controlRegisterSet ? hwWriteRegister(uchar(controlRegister), selection) : 0;
}

// Callers hold accessMutex. A failed read keeps its own status.
int KOVCommunication::verifyValue(uchar reg, uchar expected)
{
    uchar readBack = 0;
    const int status = hwReadRegister(reg, &readBack);
    return status ? status : readBack != expected ? VerifyError : 0;
}

// The status text is this call's own, never lastError, which another thread may have replaced.
void KOVCommunication::traceAccess(uchar trcLevel, const QString &operation, const QString &reg, uchar mask,
                                   uchar value, int status)
{
    kovTrace.traceOperation(trcLevel,
                            {operation, reg, QString::number(mask), QString::number(value), statusText(status)});
}

int KOVCommunication::writeRegister(uchar reg, uchar value, bool verify, bool doEmit, uchar trcLevel)
{
    int status = ensureConnected();
    {
        QMutexLocker lock(&accessMutex);
        if (!status)
            status = hwWriteRegister(reg, value);
        if (!status && verify)
            status = verifyValue(reg, value);
        lastError = status;
    }
    if (doEmit && !status)
        emit dataChanged(reg, 0, false, value);
    traceAccess(trcLevel, QStringLiteral("Write"), QString::number(reg), 0xFF, value, status);
    return status;
}

int KOVCommunication::writeSubRegister(uchar reg, uchar value, uchar subreg, bool verify, bool doEmit, uchar trcLevel)
{
    int status = ensureConnected();
    {
        QMutexLocker lock(&accessMutex);
        uchar selection = 0;
        if (!status)
            status = selectSubRegister(subreg, &selection);
        if (!status)
            status = hwWriteRegister(reg, value);
        if (!status && verify) {
            status = reselectSubRegister(selection);
            if (!status && verifyValue(reg, value))
                status = VerifyError;
        }
    }
    if (doEmit && !status)
        emit dataChanged(reg, subreg, true, value);
    emit dataChanged(reg, subreg, true, 0, value, 1, status, QString());
    traceAccess(trcLevel, QStringLiteral("Write"), QStringLiteral("%1-%2").arg(reg).arg(subreg), 0xFF, value, status);
    return status;
}

int KOVCommunication::modifySubRegister(uchar reg, uchar mask, uchar value, uchar subreg, bool verify, bool doEmit,
                                        uchar trcLevel)
{
    int status = ensureConnected();
    uchar merged = 0;
    {
        QMutexLocker lock(&accessMutex);
        uchar selection = 0;
        uchar current = 0;
        if (!status)
            status = selectSubRegister(subreg, &selection);
        if (!status)
            status = hwReadRegister(reg, &current);
        if (!status)
            status = reselectSubRegister(selection);
        if (!status) {
            merged = uchar((current & ~mask) | (value & mask));
            status = hwWriteRegister(reg, merged);
        }
        if (!status)
            status = reselectSubRegister(selection);
        if (!status && verify && verifyValue(reg, merged))
            status = VerifyError;
    }
    if (doEmit && !status)
        emit dataChanged(reg, subreg, true, merged);
    emit dataChanged(reg, subreg, true, mask, value, 2, status, QString());
    traceAccess(trcLevel, QStringLiteral("Modify"), QStringLiteral("%1-%2").arg(reg).arg(subreg), mask, merged, status);
    return status;
}

void KOVCommunication::setControlRegister(quint16 controlRegister, uchar controlMask)
{
    {
        QMutexLocker lock(&accessMutex);
        this->controlRegister = controlRegister;
        this->controlMask = controlMask;
        controlRegisterSet = true;
    }
    emit dataChanged(uchar(controlRegister), 0, false, controlMask, 0, 4, 0, QString());
}

int KOVCommunication::readRegister(uchar reg, uchar *value, bool doEmit, uchar trcLevel)
{
    int status = ensureConnected();
    uchar read = 0;
    {
        QMutexLocker lock(&accessMutex);
        if (!status)
            status = hwReadRegister(reg, &read);
        lastError = status;
    }
    if (!status && value)
        *value = read;
    if (doEmit && !status)
        emit dataChanged(reg, 0, false, read);
    traceAccess(trcLevel, QStringLiteral("Read"), QString::number(reg), 0xFF, read, status);
    return status;
}

int KOVCommunication::readSubRegister(uchar reg, uchar *value, uchar subreg, bool doEmit, uchar trcLevel)
{
    int status = ensureConnected();
    uchar read = 0;
    {
        QMutexLocker lock(&accessMutex);
        uchar selection = 0;
        if (!status)
            status = selectSubRegister(subreg, &selection);
        if (!status)
            status = hwReadRegister(reg, &read);
    }
    if (!status && value)
        *value = read;
    if (doEmit && !status)
        emit dataChanged(reg, subreg, true, read);
    emit dataChanged(reg, subreg, true, 0, read, 0, status, QString());
    traceAccess(trcLevel, QStringLiteral("Read"), QStringLiteral("%1-%2").arg(reg).arg(subreg), 0xFF, read, status);
    return status;
}

int KOVCommunication::modifyRegister(uchar reg, uchar mask, uchar value, bool verify, bool doEmit, uchar trcLevel)
{
    int status = ensureConnected();
    uchar merged = 0;
    {
        QMutexLocker lock(&accessMutex);
        uchar current = 0;
        if (!status)
            status = hwReadRegister(reg, &current);
        if (!status) {
            merged = uchar((current & ~mask) | (value & mask));
            status = hwWriteRegister(reg, merged);
        }
        if (!status && verify && verifyValue(reg, merged))
            status = VerifyError;
        lastError = status;
    }
    if (doEmit && !status)
        emit dataChanged(reg, 0, false, merged);
    traceAccess(trcLevel, QStringLiteral("Modify"), QString::number(reg), mask, merged, status);
    return status;
}

int KOVCommunication::connectDevice()
{
    const int status = hwConnect();
    connected = (status == 0);
    emit connectionChanged(connected);
    return status;
}

// Receivers of connectionChanged(false) that run at once still see isConnected() true.
void KOVCommunication::disconnectDevice()
{
    emit beforeDisconnect();
    hwDisconnect();
    emit connectionChanged(false);
    connected = false;
}

bool KOVCommunication::isConnected()
{
    return connected;
}

int KOVCommunication::sendCommand(QString command, QString *answer)
{
    int status = ensureConnected();
    QString unused;
    {
        QMutexLocker lock(&accessMutex);
        if (!status)
            status = hwSendCommand(command, answer ? answer : &unused);
    }
    emit dataChanged(0, 0, false, 0, 0, 3, status, command);
    return status;
}

void KOVCommunication::getConnectionProperties(USBHIDConnection *) {}

void KOVCommunication::notifySubRegisterChanged(uchar reg, uchar subreg, uchar value)
{
    emit dataChanged(reg, subreg, true, value);
}

void KOVCommunication::notifyRegisterChanged(uchar reg, uchar value)
{
    emit dataChanged(reg, 0, false, value);
}

QString KOVCommunication::errorString()
{
    return statusText(lastError);
}

void KOVCommunication::deviceNodeChanged()
{
    if (connected)
        connectDevice();
    else
        disconnectDevice();
}
