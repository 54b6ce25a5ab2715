#pragma once

#include "comm/hid/HidComDriver.h"
#include "comm/KOVCommunication.h"
#include "comm/protocol/KovComStream.h"

#include <QByteArray>
#include <QDateTime>
#include <QVector>

#include <bitset>

class YW3108CommandObject;

// Register access and board commands of the YW3108 demo board over its HID link. Registers go
// as register objects (pid 4/5), everything else as board commands (pid 3, control code 3).
// Read commands judge success by a non-empty answer and report an empty one through
// communicationErrorMessage. Return codes: 0 on success, ConnectionError when not connected,
// ReadError for a failed read or an answer too short, WriteError for a failed write.
//
// A failed transfer leaves the driver failing (its status is sticky) and the board may still owe
// its answer, so the next transfer first closes and reopens the driver and waits, with one
// firmware-number exchange, for the board to be in step again. When the board does not open
// again, that transfer fails with ConnectionError; when it does not answer, with its own failure
// code, unsent; either way the next one tries again.
//
// A chip command's answer is taken whatever its first byte, which the firmware defines. The demo
// board's firmware repeats the command code there; once a board has done so on every answer since
// it was connected, for two commands or more, an answer that leads otherwise is taken for one
// nobody asked for and passed over. A board that puts anything else there never comes to that:
// one constant byte matches one command code at most. Should a board that echoed stop, the first
// read it fails drops the check again.
//
// A time-out holds the calling thread for the driver's time-out; after one, every further
// transfer of the same operation (see OperationScope) fails at once, unsent, with its own failure
// code, until the operation's scope closes or the event loop turns: a board that stops answering
// costs one time-out per operation, not one per transfer.
class YW3108Communication : public KOVCommunication
{
    Q_OBJECT

public:
    YW3108Communication();
    ~YW3108Communication() override;

    // One board command 7 (read-modify-write on the board); verify is not needed, the answer
    // is the register's resulting value.
    int modifyRegister(uchar reg, uchar mask, uchar value, bool verify = true, bool doEmit = true,
                       uchar trcLevel = 1) override;
    void setConnectionProperties(USBHIDConnection *properties) override;

    // Oscillator 1 TRCO, 2 SRCO, 3 LCO; the frequency in Hz.
    virtual int getFrequencyResult(quint8 oscillator, quint32 &frequency);
    virtual int calibrateRCOs();
    // step counts the tuning capacitor in units of 8 pF; frequency is the antenna's in Hz.
    virtual int calibrateLCO(quint8 &step, quint32 &frequency);
    virtual int restoreDefaultSettings();
    virtual int saveSettings();
    // On success values holds the count register values from address on.
    virtual int hwReadMultiRegister(quint8 address, quint8 count, QByteArray &values);
    // 0 off, 1 lightning only, 2 lightning and disturber.
    virtual int getBuzzerState(int &mode);
    // Sets the board clock to the PC's local time; the board clears its log.
    virtual int setRTCTime();
    // The board's fields in a Qt::UTC date-time, since the board keeps no zone; the year is the
    // board's year within the century (0 to 99): callers add 2000.
    virtual int getRTCTime(QDateTime &time);
    // On success the count bytes of the block are appended to log.
    virtual int readLogMemory(QByteArray &log, quint8 block, quint8 count);

    // The firmware's information text (control code 2) and its number: major in bits 16 to 23,
    // minor in bits 8 to 15, marker in bits 0 to 7 (control code 4). 0, or ReadError without an
    // answer.
    virtual int getFirmwareInformation(QString &text);
    virtual int getFirmwareNumber(quint32 &number);
    // Sets the board clock to the given local time.
    virtual int setRTCTime(const QDateTime &localTime);
    // The board restarts into its USB HID bootloader; nothing is read back.
    void enterBootloader();

    // The board to connect to by its device path; empty (the default): the first that opens.
    // Takes effect at the next connection.
    void setDevicePath(const QString &path) { driver.devicePath = path; }
    QString devicePath() const { return driver.devicePath; }
    // The device of the current or last connection.
    QString connectedPath() const { return driver.openedPath; }
    // Why the last connection attempt failed.
    const HidComDriver::OpenProblem &openProblem() const { return driver.openProblem; }
    // How long one report may take before the transfer fails (HidComDriver::TransferTimeoutMs
    // unless changed); also the wait of the reopen's exchange after a failed transfer.
    void setTransferTimeout(unsigned int ms) { driver.setTransferTimeout(ms); }
    unsigned int transferTimeout() const { return driver.transferTimeout(); }
    // Every report to and from the board, as the driver sees it (see HidComDriver).
    void observeReports(decltype(HidComDriver::reportObserver) observer)
    {
        driver.reportObserver = std::move(observer);
    }

signals:
    void communicationErrorMessage(QString message);
    // A transfer failed. Delivered from the event loop, once for the failures of one call chain,
    // so that a receiver may talk to the board.
    void transferFailed();
    // A transfer is about to hold the calling thread until the board answers or the time-out
    // ends.
    void transferStarted();

public slots:
    virtual void setBuzzer(int mode);

protected:
    int hwReadRegister(uchar reg, uchar *value) override;
    int hwWriteRegister(uchar reg, uchar value) override;
    int hwSendCommand(QString command, QString *answer) override;
    int hwConnect() override;
    void hwDisconnect() override;

private:
    // Runs a read command; an empty answer is reported with the operation's name and gives false.
    bool readCommand(const char *operation, quint8 commandCode, const QByteArray &arguments, int answerLength,
                     QByteArray &answer);
    // Runs the flush that closes a transfer; true when both succeeded. Clears the stream status.
    bool flushAfterTransfer();
    // Runs a chip command's read transaction and learns from its answer whether the board echoes.
    void readChipCommand(YW3108CommandObject &command);
    bool echoLearned() const;
    // 0, or WriteError when the transfer failed.
    int writeCommand(quint8 commandCode, const QByteArray &arguments);
    void reportShortAnswer(const char *operation);
    // Before a transfer, after a failed one: 0 when it may go, ConnectionError when the board
    // does not open again, unanswered when the board is not back in step.
    int readyForTransfer(int unanswered);
    // After a transfer: a failure makes the next transfer reopen the driver, a time-out makes
    // the rest of the operation give up.
    void noteTransfer(bool succeeded);

    HidComDriver driver;
    KovComStream stream;
    bool recoveryPending = false;
    // Until the event loop turns: a failure to report, and the operations that gave up after a
    // time-out (each also until its scope closes).
    bool turnAwaited = false;
    bool failureToReport = false;
    QVector<quint64> givenUp;
    // Since the connection was opened: the command codes the board's answers have led with, and
    // whether every answer led with its own.
    std::bitset<256> echoedCommands;
    bool everyAnswerEchoed = true;
};
