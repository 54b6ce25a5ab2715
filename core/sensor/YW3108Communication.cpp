#include "sensor/YW3108Communication.h"

#include "base/OperationScope.h"
#include "comm/DemoBoardVendor.h"
#include "comm/protocol/EnterBootloaderObject.h"
#include "comm/protocol/FirmwareNumberObject.h"
#include "comm/protocol/GetFirmwareInfoObject.h"
#include "sensor/YW3108CommandObject.h"
#include "sensor/YW3108RegisterObject.h"
#include "trace/KOVTrace.h"

#include <QMutexLocker>

#include <algorithm>

namespace {
enum BoardCommand : quint8 {
    GetFrequencyResult = 1,
    CalibrateRCOs = 2,
    CalibrateLCO = 3,
    RestoreDefaultSettings = 4,
    SaveSettings = 5,
    ReadMultiRegister = 6,
    ModifyRegister = 7,
    SetBuzzer = 8,
    GetBuzzerState = 9,
    SetRTCTime = 10,
    GetRTCTime = 11,
    ReadLogMemory = 12,
};

QByteArray bytes(std::initializer_list<quint8> values)
{
    QByteArray array;
    array.reserve(int(values.size()));
    for (quint8 value : values)
        array.append(char(value));
    return array;
}

// A byte the answer does not hold reads as 0.
quint8 byteAt(const QByteArray &answer, int index)
{
    return index < answer.size() ? quint8(answer.at(index)) : 0;
}

// A control object that remembers whether an answer of its own layout arrived.
template <typename Object>
class Answered : public Object
{
public:
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override
    {
        received = Object::deserializeAnswer(buffer, length, writer);
        return received;
    }
    bool received = false;
};

quint32 bigEndian32(const QByteArray &answer, int offset)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | byteAt(answer, offset + i);
    return value;
}
} // namespace

YW3108Communication::YW3108Communication()
    : driver(demoBoardVendorId(), demoBoardApplicationProductId)
    , stream(&driver)
{
}

YW3108Communication::~YW3108Communication() = default;

void YW3108Communication::reportShortAnswer(const char *operation)
{
    emit communicationErrorMessage(QStringLiteral("%1 : received packet too short").arg(QLatin1String(operation)));
}

int YW3108Communication::readyForTransfer(int unanswered)
{
    if (givenUp.contains(OperationScope::current()))
        return unanswered;
    emit transferStarted();
    // Only an open connection is recovered: a closed one was closed on purpose (board removed).
    if (!recoveryPending || !connected)
        return 0;
    // The same board again: another one on the bus is not this connection.
    if (!driver.reopen())
        return ConnectionError;
    // The answer to the failed request may still be on its way, after the request that comes
    // next: a register answer names no register, so it would pass for that one's. The board
    // answers in order, so once a request of its own kind has its answer, nothing older is due.
    Answered<FirmwareNumberObject> inStep;
    stream.readObject(&inStep);
    const bool answered = flushAfterTransfer() && inStep.received;
    recoveryPending = false;
    noteTransfer(answered);
    return answered ? 0 : unanswered;
}

void YW3108Communication::noteTransfer(bool succeeded)
{
    if (succeeded)
        return;
    recoveryPending = true;
    if (driver.timedOut) {
        // Operations whose scopes have closed since are over.
        givenUp.erase(std::remove_if(givenUp.begin(), givenUp.end(),
                                     [](quint64 operation) { return !OperationScope::isUnderWay(operation); }),
                      givenUp.end());
        if (!givenUp.contains(OperationScope::current()))
            givenUp.append(OperationScope::current());
    }
    // A caller that blocks the signals hears of no failure, as of no other change.
    failureToReport = failureToReport || !signalsBlocked();
    if (turnAwaited)
        return;
    turnAwaited = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            turnAwaited = false;
            givenUp.clear();
            if (failureToReport) {
                failureToReport = false;
                emit transferFailed();
            }
        },
        Qt::QueuedConnection);
}

bool YW3108Communication::readCommand(const char *operation, quint8 commandCode, const QByteArray &arguments,
                                      int answerLength, QByteArray &answer)
{
    if (readyForTransfer(ReadError) != 0)
        return false;
    // An answer too long for the header sends nothing and leaves the answer empty.
    YW3108CommandObject command(commandCode, arguments, answerLength);
    readChipCommand(command);
    answer = command.getAnswer();
    noteTransfer(!answer.isEmpty());
    if (answer.isEmpty()) {
        reportShortAnswer(operation);
        return false;
    }
    return true;
}

bool YW3108Communication::echoLearned() const
{
    return everyAnswerEchoed && echoedCommands.count() >= 2;
}

void YW3108Communication::readChipCommand(YW3108CommandObject &command)
{
    command.echoRequired = echoLearned();
    stream.readObject(&command);
    if (command.leadingByte == command.commandCode) {
        echoedCommands.set(command.commandCode);
    } else if (command.leadingByte >= 0 || (command.echoRequired && command.result == KovComObject::WrongIdentifier)) {
        // An answer of its own led otherwise, or answers came and none led with the code: the
        // board does not echo (or no longer does), and its answers are not held to it again.
        if (command.echoRequired)
            kovTrace.trace(2, QStringLiteral("the board's answers no longer lead with their command code: "
                                             "answers are taken whatever they lead with"));
        everyAnswerEchoed = false;
    }
}

bool YW3108Communication::flushAfterTransfer()
{
    // The closing flush may succeed after a failed transfer, so both results count.
    const int transferStatus = stream.status;
    stream.flush();
    const bool succeeded = transferStatus == 0 && stream.status == 0;
    stream.status = 0;
    return succeeded;
}

int YW3108Communication::writeCommand(quint8 commandCode, const QByteArray &arguments)
{
    if (const int ready = readyForTransfer(WriteError))
        return ready;
    YW3108CommandObject command(commandCode, arguments, 0);
    stream.writeObject(&command);
    const bool succeeded = flushAfterTransfer();
    noteTransfer(succeeded);
    return succeeded ? 0 : WriteError;
}

int YW3108Communication::modifyRegister(uchar reg, uchar mask, uchar value, bool, bool doEmit, uchar trcLevel)
{
    if (!connected)
        return ConnectionError;
    QByteArray answer;
    bool answered = false;
    {
        QMutexLocker lock(&accessMutex);
        if (const int ready = readyForTransfer(ReadError)) {
            lastError = ready;
            return ready;
        }
        YW3108CommandObject command(ModifyRegister, bytes({reg, mask, value}), 2);
        readChipCommand(command);
        answer = command.getAnswer();
        answered = !answer.isEmpty();
        noteTransfer(answered);
        lastError = answered ? 0 : ReadError;
    }
    if (!answered) {
        reportShortAnswer("YW3108Communication::modifyRegister");
        return ReadError;
    }
    const uchar result = byteAt(answer, 0);
    if (doEmit)
        emit dataChanged(reg, 0, false, result);
    kovTrace.traceOperation(trcLevel, {QStringLiteral("Modify"), QString::number(reg), QString::number(mask),
                                       QString::number(result), errorString()});
    return 0;
}

void YW3108Communication::setConnectionProperties(USBHIDConnection *) {}

int YW3108Communication::hwReadRegister(uchar reg, uchar *value)
{
    if (const int ready = readyForTransfer(ReadError))
        return ready;
    YW3108RegisterObject object(reg);
    stream.readObject(&object);
    // A transfer without error may still bring no value (wrong identifier, empty answer).
    const bool succeeded = flushAfterTransfer() && object.received;
    noteTransfer(succeeded);
    if (!succeeded)
        return ReadError;
    *value = uchar(object.value);
    return 0;
}

int YW3108Communication::hwWriteRegister(uchar reg, uchar value)
{
    if (const int ready = readyForTransfer(WriteError))
        return ready;
    YW3108RegisterObject object(reg, value);
    stream.writeObject(&object);
    const bool succeeded = flushAfterTransfer();
    noteTransfer(succeeded);
    return succeeded ? 0 : WriteError;
}

int YW3108Communication::hwSendCommand(QString, QString *)
{
    return 0;
}

int YW3108Communication::hwConnect()
{
    if (driver.isOpen)
        return 0;
    if (!driver.open())
        return ConnectionError;
    // A fresh connection holds nothing stale, nor anything to give up after, and its board has
    // yet to show how it answers.
    recoveryPending = false;
    givenUp.clear();
    echoedCommands.reset();
    everyAnswerEchoed = true;
    return 0;
}

void YW3108Communication::hwDisconnect()
{
    if (driver.isOpen)
        driver.close();
    recoveryPending = false;
    givenUp.clear();
}

int YW3108Communication::getFrequencyResult(quint8 oscillator, quint32 &frequency)
{
    QByteArray answer;
    if (!readCommand("YW3108Communication::getFrequencyResult", GetFrequencyResult, bytes({oscillator}), 5, answer))
        return ReadError;
    frequency = bigEndian32(answer, 0);
    return 0;
}

int YW3108Communication::calibrateRCOs()
{
    QByteArray answer;
    return readCommand("YW3108Communication::calibrateRCOs", CalibrateRCOs, QByteArray(), 2, answer) ? 0 : ReadError;
}

int YW3108Communication::calibrateLCO(quint8 &step, quint32 &frequency)
{
    QByteArray answer;
    if (!readCommand("YW3108Communication::calibrateLCO", CalibrateLCO, QByteArray(), 6, answer))
        return ReadError;
    step = byteAt(answer, 0);
    frequency = bigEndian32(answer, 1);
    return 0;
}

int YW3108Communication::restoreDefaultSettings()
{
    return writeCommand(RestoreDefaultSettings, QByteArray());
}

int YW3108Communication::saveSettings()
{
    return writeCommand(SaveSettings, QByteArray());
}

int YW3108Communication::hwReadMultiRegister(quint8 address, quint8 count, QByteArray &values)
{
    const char *operation = "YW3108Communication::hwReadMultiRegister";
    QByteArray answer;
    if (!readCommand(operation, ReadMultiRegister, bytes({address, count}), count + 1, answer))
        return ReadError;
    // Missing values would be shown as register contents that were never read.
    if (answer.size() < count) {
        reportShortAnswer(operation);
        return ReadError;
    }
    values = answer.left(count);
    return 0;
}

int YW3108Communication::getBuzzerState(int &mode)
{
    QByteArray answer;
    if (!readCommand("YW3108Communication::getBuzzerState", GetBuzzerState, QByteArray(), 2, answer))
        return ReadError;
    mode = byteAt(answer, 0);
    return 0;
}

int YW3108Communication::setRTCTime()
{
    return setRTCTime(QDateTime::currentDateTime());
}

int YW3108Communication::setRTCTime(const QDateTime &localTime)
{
    // The board keeps no century and no time zone: plain bytes of the local wall-clock time.
    if (!localTime.isValid())
        return WriteError;
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    return writeCommand(SetRTCTime, bytes({quint8(date.day()), quint8(date.month()), quint8(date.year() % 100),
                                           quint8(time.hour()), quint8(time.minute()), quint8(time.second())}));
}

int YW3108Communication::getRTCTime(QDateTime &time)
{
    QByteArray answer;
    if (!readCommand("YW3108Communication::getRTCTime", GetRTCTime, QByteArray(), 7, answer))
        return ReadError;
    // Fields without a zone, as the board keeps them: no local rule may find them invalid.
    time = QDateTime(QDate(byteAt(answer, 2), byteAt(answer, 1), byteAt(answer, 0)),
                     QTime(byteAt(answer, 3), byteAt(answer, 4), byteAt(answer, 5)), Qt::UTC);
    return 0;
}

int YW3108Communication::readLogMemory(QByteArray &log, quint8 block, quint8 count)
{
    const char *operation = "YW3108Communication::readLogMemory";
    QByteArray answer;
    if (!readCommand(operation, ReadLogMemory, bytes({block, count}), count + 1, answer))
        return ReadError;
    // A partial block would shift every later record of the concatenated image.
    if (answer.size() < count) {
        reportShortAnswer(operation);
        return ReadError;
    }
    log.append(answer.left(count));
    return 0;
}

int YW3108Communication::getFirmwareInformation(QString &text)
{
    Answered<GetFirmwareInfoObject> object;
    stream.readObject(&object);
    if (!flushAfterTransfer() || !object.received)
        return ReadError;
    text = QString::fromLocal8Bit(object.info);
    return 0;
}

int YW3108Communication::getFirmwareNumber(quint32 &number)
{
    Answered<FirmwareNumberObject> object;
    stream.readObject(&object);
    if (!flushAfterTransfer() || !object.received)
        return ReadError;
    number = object.number;
    return 0;
}

void YW3108Communication::setBuzzer(int mode)
{
    writeCommand(SetBuzzer, bytes({quint8(mode)}));
}

void YW3108Communication::enterBootloader()
{
    QMutexLocker lock(&accessMutex);
    if (readyForTransfer(WriteError) != 0 || !driver.isOpen)
        return;
    EnterBootloaderObject object;
    stream.writeObject(&object);
    stream.flush();
}
