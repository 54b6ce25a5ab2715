#include "comm/hid/USBHIDCommunication.h"

#include "comm/hid/CHIDDevice.h"

#include <cstring>

namespace {

constexpr unsigned int transferTimeoutMs = 1000;

// The text between the first "(" at or after from and the next ")" (or the end); empty
// without "(". end receives the position after the ")".
QString argumentAt(const QString &command, int from, int *end = nullptr)
{
    const int open = command.indexOf(QLatin1Char('('), from);
    if (open < 0) {
        if (end)
            *end = command.size();
        return QString();
    }
    int close = command.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        close = command.size();
    if (end)
        *end = close + 1;
    return command.mid(open + 1, close - open - 1);
}

int hexDigit(QChar c)
{
    const char l = c.toLatin1();
    if (l >= '0' && l <= '9')
        return l - '0';
    if (l >= 'a' && l <= 'f')
        return l - 'a' + 10;
    if (l >= 'A' && l <= 'F')
        return l - 'A' + 10;
    return -1;
}

// One or two hexadecimal digits; anything else is 0.
quint8 hexByte(const QString &digits)
{
    int value = 0;
    for (const QChar c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return 0;
        value = value * 16 + digit;
    }
    return quint8(value);
}

} // namespace

USBHIDCommunication::USBHIDCommunication()
{
    USBHIDConnection defaults;
    USBHIDCommunication::setConnectionProperties(&defaults);
    std::memset(buffer, 0, sizeof buffer);
}

USBHIDCommunication::~USBHIDCommunication() = default;

void USBHIDCommunication::setConnectionProperties(USBHIDConnection *properties)
{
    if (!properties)
        return;
    productId = properties->productId;
    vendorId = properties->vendorId;
    inReportId = properties->inReportId;
    outReportId = properties->outReportId;
    readCommand = properties->readCommand;
    writeCommand = properties->writeCommand;
    transferMode = properties->transferMode;
}

void USBHIDCommunication::getConnectionProperties(USBHIDConnection *properties)
{
    if (!properties)
        return;
    properties->productId = productId;
    properties->vendorId = vendorId;
    properties->inReportId = inReportId;
    properties->outReportId = outReportId;
    properties->readCommand = readCommand;
    properties->writeCommand = writeCommand;
    properties->transferMode = transferMode;
}

int USBHIDCommunication::hwConnect()
{
    // A device we hold open already does not count as present (it is opened exclusively), so an
    // existing device object keeps the connection; its transfers fail once the device is gone.
    if (CountHIDDevices(quint16(vendorId), quint16(productId)) == 0)
        return device ? 0 : ConnectionError;
    if (device)
        return 0;
    auto candidate = std::make_unique<CHIDDevice>();
    if (candidate->Open(quint16(vendorId), quint16(productId)) != CHIDDevice::Success)
        return ConnectionError;
    device = std::move(candidate);
    connected = true;
    device->readTimeout = transferTimeoutMs;
    device->writeTimeout = transferTimeoutMs;
    return 0;
}

void USBHIDCommunication::hwDisconnect()
{
    // Released even when no longer open, so that the next connect opens the device afresh.
    device.reset();
    connected = false;
}

bool USBHIDCommunication::sendReport(bool interrupt)
{
    if (!interrupt)
        return device->SetOutputReport(buffer) == CHIDDevice::Success;
    const int length = device->outputReportLength;
    if (length > BufferSize)
        return false;
    return device->WriteReport(length, buffer) == CHIDDevice::Success;
}

bool USBHIDCommunication::fetchReport(bool interrupt, quint8 reportId)
{
    buffer[0] = reportId;
    if (!interrupt)
        return device->GetInputReport(buffer) == CHIDDevice::Success;
    const int length = device->inputReportLength;
    if (length > BufferSize)
        return false;
    int bytesRead = 0;
    return device->ReadReport(length, buffer, bytesRead) == CHIDDevice::Success;
}

int USBHIDCommunication::hwReadRegister(uchar reg, uchar *value)
{
    if (!connected || !device)
        return ConnectionError;
    std::memset(buffer, 0, sizeof buffer);
    buffer[0] = outReportId;
    buffer[1] = readCommand;
    buffer[2] = reg;
    if (!sendReport(interruptMode()) || !fetchReport(interruptMode(), inReportId))
        return ReadError;
    if (value)
        *value = buffer[productId == valueInByte2ProductId ? 2 : 0];
    return 0;
}

int USBHIDCommunication::hwWriteRegister(uchar reg, uchar value)
{
    if (!connected || !device)
        return ConnectionError;
    std::memset(buffer, 0, sizeof buffer);
    buffer[0] = outReportId;
    buffer[1] = writeCommand;
    buffer[2] = reg;
    buffer[3] = value;
    return sendReport(interruptMode()) ? 0 : WriteError;
}

int USBHIDCommunication::setOutputCommand(const QString &bytes, bool interrupt)
{
    std::memset(buffer, 0, sizeof buffer);
    if (!connected || !device)
        return ConnectionError;
    for (int i = 0, n = 0; i < bytes.size() && n < BufferSize; i += 2, ++n)
        buffer[n] = hexByte(bytes.mid(i, 2));
    return sendReport(interrupt) ? 0 : WriteError;
}

int USBHIDCommunication::getInputCommand(const QString &reportId, bool interrupt, QString *answer)
{
    std::memset(buffer, 0, sizeof buffer);
    int status = ConnectionError;
    if (connected && device)
        status = fetchReport(interrupt, hexByte(reportId.left(2))) ? 0 : WriteError;
    *answer = QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char *>(buffer), BufferSize).toHex());
    return status;
}

int USBHIDCommunication::hwSendCommand(QString command, QString *answer)
{
    if (command.contains(QLatin1String("GetInputReport_Control")))
        return getInputCommand(argumentAt(command, 0), false, answer);
    if (command.contains(QLatin1String("SetOutputReport_Control")))
        return setOutputCommand(argumentAt(command, 0), false);
    if (command.contains(QLatin1String("GetInputReport_Interrupt")))
        return getInputCommand(argumentAt(command, 0), true, answer);
    if (command.contains(QLatin1String("SetOutputReport_Interrupt")))
        return setOutputCommand(argumentAt(command, 0), true);
    if (command.contains(QLatin1String("SetOutputGetInputCombinationReport_Interrupt"))) {
        int end = 0;
        const QString bytes = argumentAt(command, 0, &end);
        const QString reportId = argumentAt(command, end);
        int status = setOutputCommand(bytes, true);
        if (status)
            return status;
        QString input;
        status = getInputCommand(reportId, true, &input);
        if (!status)
            *answer = input;
        return status;
    }
    return 0;
}
