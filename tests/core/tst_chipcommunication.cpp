/*
 * Drives the chip communication class against an emulated board and checks each operation from the
 * bytes on the wire up to its status, signals and trace rows. A tap between the program and the
 * emulated bus records what is sent and can swap or insert answers, while the board itself can be
 * told to fail, answer late or vanish. init() gives each test a new rig with an open connection,
 * and cleanup() takes it down, connection first. The operation tables let one test body run many
 * operations under the same fault. Much of the later half deals with state that outlives a call:
 * giving up after a time-out, dropping stale answers and learning whether the board echoes command
 * codes.
 */
#include "base/OperationScope.h"
#include "sensor/YW3108CommandObject.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108RegisterObject.h"
#include "support/BoardOnBus.h"
#include "support/TestSeams.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Sits between the program and the emulated bus: keeps every output report the board receives
// and can replace the board's next answer with scripted bytes (values the chip model never
// produces, such as a frequency of 0xFFFFFFFF).
class TapBackend : public HidBackend
{
public:
    explicit TapBackend(EmulatedHidBus &bus)
        : bus(bus)
    {
    }

    QVector<HidDeviceInfo> enumerate() override { return bus.enumerate(); }
    std::unique_ptr<HidHandle> open(const QString &path) override;

    // Request telegrams (header and payload, in hexadecimal) carried by the output reports.
    QStringList telegrams() const
    {
        // Byte 2 of a report holds the count of telegram bytes, which start at byte 3; the count
        // is capped at 62. Joining the parts first rebuilds telegrams that were spread over
        // several reports.
        QByteArray stream;
        for (const QByteArray &report : outputReports)
            stream.append(report.mid(3, qMin(int(quint8(report.at(2))), 62)));
        QStringList result;
        // A request telegram has a three-byte header whose second byte is the payload length. For
        // 44 01 01 34 that byte is 1, so 4 bytes are taken. An unfinished telegram at the end of
        // the stream is left out of the result.
        while (stream.size() >= 3 && stream.size() >= 3 + quint8(stream.at(1))) {
            const int length = 3 + quint8(stream.at(1));
            result << QString::fromLatin1(stream.left(length).toHex());
            stream.remove(0, length);
        }
        return result;
    }

    // Not owned: the bus belongs to the test's rig, and enumerate() and open() go through this
    // reference, so neither may be called once the rig is gone.
    EmulatedHidBus &bus;
    // Whole reports in the order of writing, from the creation of the tap on. Tests that check for
    // silence after a disconnect clear the list first.
    QList<QByteArray> outputReports;
    // Answer payloads that replace those of the next answers, in order.
    QList<QByteArray> scriptedAnswers;
    // Answer telegrams that nobody asked for, each an input report of its own that comes while
    // the program waits for an answer, ahead of the board's.
    QList<QByteArray> answersAhead;
};

// An open connection as the program sees it. The scripts and the record live in the backend and
// not here, so they carry on when the program closes this handle and opens another.
class TapHandle : public HidHandle
{
public:
    TapHandle(TapBackend &tap, std::unique_ptr<HidHandle> inner)
        : tap(tap)
        , inner(std::move(inner))
    {
    }

    HidDeviceInfo info() const override { return inner->info(); }
    quint16 inputReportLength() const override { return inner->inputReportLength(); }
    quint16 outputReportLength() const override { return inner->outputReportLength(); }
    quint16 featureReportLength() const override { return inner->featureReportLength(); }
    quint32 inputBufferCount() const override { return inner->inputBufferCount(); }

    Result read(unsigned char *buffer, int length, int timeoutMs, int &bytesRead) override
    {
        // A read that waits, not the drop of what came before the request.
        if (timeoutMs != 0 && !tap.answersAhead.isEmpty()) {
            // The inner handle is not touched in this branch, so the board's own answer stays
            // waiting for the next read. That is how an inserted telegram comes first without
            // replacing anything.
            const QByteArray telegram = tap.answersAhead.takeFirst();
            std::fill(buffer, buffer + length, 0);
            // Same layout as a real report: count in byte 2, telegram from byte 3. There is no
            // check of the size, so an inserted telegram must fit in length - 3 bytes.
            buffer[2] = uchar(telegram.size());
            std::copy(telegram.begin(), telegram.end(), buffer + 3);
            bytesRead = length;
            return Result::Ok;
        }
        const Result result = inner->read(buffer, length, timeoutMs, bytesRead);
        // Only a report that begins an answer telegram (and holds all of it) is replaced.
        if (result == Result::Ok && !tap.scriptedAnswers.isEmpty() && bytesRead >= 6 && (buffer[3] & 0x40)) {
            // Each scripted answer serves once. Further reads deliver the board's own bytes again.
            const QByteArray answer = tap.scriptedAnswers.takeFirst();
            // Byte 3 is left as the board sent it, so the scripted payload still carries the
            // identifier the request expects. Clearing from byte 4 on keeps remains of the real
            // answer out of a shorter scripted one.
            std::fill(buffer + 4, buffer + length, 0);
            // The count covers the three header bytes too: a five-byte answer gives 8 here and 5
            // in byte 5. An empty answer gives 3 and 0, a complete telegram without a payload.
            buffer[2] = uchar(3 + answer.size());
            buffer[4] = 0;
            buffer[5] = uchar(answer.size());
            std::copy(answer.begin(), answer.end(), buffer + 6);
        }
        return result;
    }
    Result write(const unsigned char *report, int length, int timeoutMs) override
    {
        // Recorded before the write is passed on, so a report that the board fails to take is in
        // the list as well. An empty list therefore means that no write was even tried.
        tap.outputReports << QByteArray(reinterpret_cast<const char *>(report), length);
        return inner->write(report, length, timeoutMs);
    }
    // Passed on without being recorded: telegrams() shows just what goes through write().
    bool setOutputReport(const unsigned char *report, int length) override
    {
        return inner->setOutputReport(report, length);
    }
    bool getInputReport(unsigned char *report, int length) override { return inner->getInputReport(report, length); }

    // The handle refers back to the tap, so it has to be closed before the tap is destroyed;
    // cleanup() sees to this.
    TapBackend &tap;
    std::unique_ptr<HidHandle> inner;
};

std::unique_ptr<HidHandle> TapBackend::open(const QString &path)
{
    std::unique_ptr<HidHandle> inner = bus.open(path);
    // A board that is not there must look so through the tap too, hence no wrapper around a null
    // handle.
    if (!inner)
        return nullptr;
    return std::make_unique<TapHandle>(*this, std::move(inner));
}

// One step of a board's answers for the echo table: a chip command, or "connect" (a new
// connection), with the byte the board leads its answers with from then on (-1: the command code),
// whether an answer nobody asked for comes ahead of the board's, and the status the step gives.
struct EchoStep
{
    // "multi", "buzzer", "frequency" or "connect". The test takes any name but the other three as
    // a frequency read.
    const char *command;
    int leadingByte;
    bool strayAhead;
    int status;
};
using EchoSteps = QVector<EchoStep>;

using Simple = void (KOVCommunication::*)(unsigned char, unsigned char, bool, unsigned char);
// The typed pointer settles which dataChanged is meant, the one with these four parameters, so
// QSignalSpy can be given a plain signal pointer.
const Simple simpleChanged = &KOVCommunication::dataChanged;

// A chip operation for the tables: returns its status (0 for operations without one). kept is
// cleared when a failed operation changed its output arguments.
using Operation = std::function<int(YW3108Communication &, bool &kept)>;

struct NamedOperation
{
    // Only pointed to, not copied, so it must outlive the table; the entries use string literals.
    const char *name;
    Operation run;
};

// The read commands, each with the qualified name its "too short" report carries.
QList<NamedOperation> readCommands()
{
    // Operations with output arguments preset them with a marker (7, "old" or a fixed date) and
    // set kept when the marker is still there. calibrateRCOs and modifyRegister have no outputs
    // and leave kept alone, so the caller must set it to true beforehand. After a successful call
    // kept tells nothing.
    return {
        {"YW3108Communication::getFrequencyResult",
         [](YW3108Communication &c, bool &kept) {
             quint32 f = 7;
             const int s = c.getFrequencyResult(1, f);
             kept = f == 7;
             return s;
         }},
        {"YW3108Communication::calibrateRCOs", [](YW3108Communication &c, bool &) { return c.calibrateRCOs(); }},
        {"YW3108Communication::calibrateLCO",
         [](YW3108Communication &c, bool &kept) {
             // Both outputs carry the marker, so a failure that fills in one of the two is noticed
             // as well.
             quint8 step = 7;
             quint32 f = 7;
             const int s = c.calibrateLCO(step, f);
             kept = step == 7 && f == 7;
             return s;
         }},
        {"YW3108Communication::hwReadMultiRegister",
         [](YW3108Communication &c, bool &kept) {
             QByteArray values("old");
             const int s = c.hwReadMultiRegister(0, 9, values);
             kept = values == "old";
             return s;
         }},
        {"YW3108Communication::modifyRegister",
         [](YW3108Communication &c, bool &) { return c.modifyRegister(1, 0x0F, 0x05, true, true, 1); }},
        {"YW3108Communication::getBuzzerState",
         [](YW3108Communication &c, bool &kept) {
             int mode = 7;
             const int s = c.getBuzzerState(mode);
             kept = mode == 7;
             return s;
         }},
        {"YW3108Communication::getRTCTime",
         [](YW3108Communication &c, bool &kept) {
             // A valid date as marker: a time that the failed call had reset to null would differ
             // from it.
             const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6));
             QDateTime time = old;
             const int s = c.getRTCTime(time);
             kept = time == old;
             return s;
         }},
        {"YW3108Communication::readLogMemory",
         [](YW3108Communication &c, bool &kept) {
             // A good read appends to this array, so the comparison also catches a block that was
             // appended in part before the failure.
             QByteArray log("old");
             const int s = c.readLogMemory(log, 0, 250);
             kept = log == "old";
             return s;
         }},
    };
}

// Each case becomes two rows of unpluggedMidTransfer(), one for each moment at which the board can
// leave.
struct UnplugCase
{
    NamedOperation operation;
    int statusBefore; // the board is gone before the request
    int statusAfter;  // the board leaves right after taking the request
    int statusLater;  // a later call, which finds that the board does not open again
};

// Every operation with the statuses it gives when the board is unplugged.
QList<UnplugCase> allOperations()
{
    QList<UnplugCase> all;
    // Register operations tell the board's absence (-1); the read commands know only -2.
    for (const NamedOperation &op : readCommands())
        all.append({op, -2, -2, qstrcmp(op.name, "YW3108Communication::modifyRegister") == 0 ? -1 : -2});
    // Wraps operations whose result the table does not look at. They give a fixed 0, so their rows
    // check that the call returns and that the board works after a re-plug, not that the failure
    // is told.
    const auto plain = [](const char *name, std::function<void(YW3108Communication &)> run) {
        return NamedOperation{name, [run](YW3108Communication &c, bool &) {
                                  run(c);
                                  return 0;
                              }};
    };
    all.append({plain("restoreDefaultSettings", [](YW3108Communication &c) { c.restoreDefaultSettings(); }), 0, 0, 0});
    all.append({plain("saveSettings", [](YW3108Communication &c) { c.saveSettings(); }), 0, 0, 0});
    all.append({plain("setBuzzer", [](YW3108Communication &c) { c.setBuzzer(1); }), 0, 0, 0});
    all.append({plain("enterBootloader", [](YW3108Communication &c) { c.enterBootloader(); }), 0, 0, 0});
    // The request asks for no answer, so a board that leaves right after taking it still gives 0.
    // If the board is gone beforehand the sending fails with -3, and once the link is known to be
    // lost the failed reopening gives -1.
    all.append({{"setRTCTime", [](YW3108Communication &c, bool &) { return c.setRTCTime(); }}, -3, 0, -1});
    all.append({{"readRegister",
                 [](YW3108Communication &c, bool &kept) {
                     // The output is passed by pointer here; the marker 7 must survive a failed
                     // read just as with the read commands.
                     uchar value = 7;
                     const int s = c.readRegister(0x34, &value, true, 1);
                     kept = value == 7;
                     return s;
                 }},
                -2,
                -2,
                -1});
    // Once the write went out, its verifying read is what fails.
    all.append(
        {{"writeRegister", [](YW3108Communication &c, bool &) { return c.writeRegister(1, 0x22, true, true, 1); }},
         -3,
         -2,
         -1});
    return all;
}

} // namespace

// The test tables can carry these types in their columns only once they are declared as metatypes.
// The macro has to stand outside any namespace, hence its place after the unnamed one.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(DemoBoard::Fault)
Q_DECLARE_METATYPE(EchoSteps)

class tst_ChipCommunication : public QObject
{
    Q_OBJECT

    std::unique_ptr<TraceCapture> capture;
    std::unique_ptr<BoardOnBus> rig;
    // Outlives com, whose connection goes through it, and is built after rig, whose bus it refers
    // to.
    std::unique_ptr<TapBackend> tap;
    std::unique_ptr<YW3108Communication> com;

    // The board clock stands still at the given time.
    void freezeBoardClock(const QDateTime &boardTime)
    {
        // The same value at each call, so the board's clock does not run on and a test can compare
        // to the second however long it takes.
        rig->board.clock().setHostClock([] { return qint64(1330956429000); });
        rig->board.setClock(boardTime);
    }

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void init()
    {
        // The order matters: the tap needs the rig's bus, the backend must be set and the board
        // plugged in before connectDevice() looks for it. Connecting writes no telegram, so tests
        // can compare tap->telegrams() with their own requests without clearing it first.
        capture = std::make_unique<TraceCapture>();
        rig = std::make_unique<BoardOnBus>(BoardForm::current());
        tap = std::make_unique<TapBackend>(rig->bus);
        setHidBackend(tap.get());
        rig->plugIn();
        com = std::make_unique<YW3108Communication>();
        QCOMPARE(com->connectDevice(), 0);
    }
    void cleanup()
    {
        // The connection goes first, because what it opened through the tap still refers to the
        // tap and to the board behind it.
        com.reset();
        rig.reset();
        tap.reset();
        capture.reset();
    }

    void registerObjectWire_data()
    {
        QTest::addColumn<int>("addressWidth");
        QTest::addColumn<int>("dataWidth");
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("readRequest");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<uint>("value");
        // Address 0x34 and value 0x55 in one byte each give 34 55. A read request is the address
        // alone, and the answer is the data alone.
        QTest::newRow("bytes") << 1 << 1 << "3455"
                               << "34"
                               << "a7" << 0xA7u;
        // Both fields go with the high byte first: 0x1234 and 0x0055 become 12 34 00 55, and the
        // answer be ef is read as 0xBEEF.
        QTest::newRow("words") << 2 << 2 << "12340055"
                               << "1234"
                               << "beef" << 0xBEEFu;
        // The value 0x55 is padded to 00 00 00 55. The answer of all ones checks that four bytes
        // come back as an unsigned number.
        QTest::newRow("long value") << 1 << 4 << "3400000055"
                                    << "34"
                                    << "ffffffff" << 0xFFFFFFFFu;
        // The widths are independent of each other: four address bytes with a single data byte.
        QTest::newRow("long address") << 4 << 1 << "0000123455"
                                      << "00001234"
                                      << "01" << 1u;
    }
    void registerObjectWire()
    {
        QFETCH(int, addressWidth);
        QFETCH(int, dataWidth);
        QFETCH(QString, write);
        QFETCH(QString, readRequest);
        QFETCH(QString, answer);
        QFETCH(uint, value);
        // 0x1234 does not fit in one byte, so the one-byte rows use 0x34. The expected strings in
        // the table are written for these two addresses.
        const quint32 address = addressWidth == 1 ? 0x34 : 0x1234;
        YW3108RegisterObject object(address, 0x55, addressWidth, dataWidth);
        QCOMPARE(object.getWriteLength(), addressWidth + dataWidth);
        QCOMPARE(object.getReadRequestLength(), addressWidth);
        QCOMPARE(object.getAnswerLength(), dataWidth);
        QCOMPARE(object.trace, 0u);
        unsigned char buffer[8] = {};
        // Serialising also sets pid and writeLength on the object, so both are looked at after the
        // call and not before.
        QVERIFY(object.serializeWrite(buffer, 8, nullptr));
        QCOMPARE(object.pid, quint8(5));
        QCOMPARE(QString::fromLatin1(QByteArray(reinterpret_cast<char *>(buffer), object.writeLength).toHex()), write);
        QVERIFY(object.serializeReadRequest(buffer, 8, nullptr));
        // The same object now has pid 4 in place of 5. On the wire the write telegram starts with
        // 05, and the read request with 44, which is 4 with the bit 0x40 that marks an answer
        // telegram in TapHandle::read() too.
        QCOMPARE(object.pid, quint8(4));
        QCOMPARE(QString::fromLatin1(QByteArray(reinterpret_cast<char *>(buffer), object.readRequestLength).toHex()),
                 readRequest);
        const QByteArray in = QByteArray::fromHex(answer.toLatin1());
        // One byte less than the data width is refused and must leave received false. In the rows
        // with one data byte this is an empty answer.
        QVERIFY(!object.deserializeAnswer(reinterpret_cast<const uchar *>(in.constData()), in.size() - 1, nullptr));
        QVERIFY(!object.received);
        QVERIFY(object.deserializeAnswer(reinterpret_cast<const uchar *>(in.constData()), in.size(), nullptr));
        QCOMPARE(object.value, quint32(value));
        QVERIFY(object.received);
    }

    void registerObjectRefuses()
    {
        unsigned char buffer[8] = {};
        // An address width of 3 is refused although the buffer has room for it, so it is the width
        // and not the space that fails here.
        YW3108RegisterObject odd(1, 2, 3, 1);
        QVERIFY(!odd.serializeWrite(buffer, 8, nullptr));
        QVERIFY(!odd.serializeReadRequest(buffer, 8, nullptr));
        // Here the widths are fine and the space is not: a write needs the address and the data, a
        // read request at least the address.
        YW3108RegisterObject plain(1, 2);
        QVERIFY(!plain.serializeWrite(buffer, 1, nullptr));
        QVERIFY(!plain.serializeReadRequest(buffer, 0, nullptr));
    }

    void commandObject()
    {
        // Command 12 (0x0C) with two argument bytes and an expected answer of 251 bytes, which is
        // one leading byte and the 250 (0xFA) named in the arguments.
        YW3108CommandObject command(12, QByteArray::fromHex("03fa"), 251);
        QCOMPARE(command.pid, quint8(3));
        QCOMPARE(command.trace, 1u);
        QCOMPARE(command.split, 0);
        QCOMPARE(command.getWriteLength(), 4);
        QCOMPARE(command.getReadRequestLength(), 4);
        unsigned char buffer[8] = {};
        // Four bytes are needed: the leading 03, the command code 0c and the two arguments. Three
        // are refused, exactly four are enough.
        QVERIFY(!command.serializeReadRequest(buffer, 3, nullptr));
        QVERIFY(command.serializeWrite(buffer, 4, nullptr));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 4).toHex(), QByteArray("030c03fa"));
        // New arguments replace the old ones and the lengths follow: 2 + 5 = 7.
        command.setArguments(QByteArray::fromHex("0102030405"));
        QCOMPARE(command.getWriteLength(), 7);
        QCOMPARE(command.getReadRequestLength(), 7);
        // The first byte is the board's leading byte and is not part of what getAnswer() returns,
        // so 0C 11 22 leaves 11 22.
        const uchar answer[] = {0x0C, 0x11, 0x22};
        QVERIFY(command.deserializeAnswer(answer, 3, nullptr));
        QCOMPARE(command.getAnswer(), QByteArray::fromHex("1122"));
        // A leading byte alone is a valid answer without data. It also clears the 11 22 of the
        // previous call, so no old data is left in a reused object.
        QVERIFY(command.deserializeAnswer(answer, 1, nullptr));
        QVERIFY(command.getAnswer().isEmpty());
    }

    void registerAccess()
    {
        uchar value = 0;
        QCOMPARE(com->readRegister(0x34, &value, false, 99), 0);
        QCOMPARE(value, uchar(0x42));
        QCOMPARE(com->writeRegister(0x02, 0x5A, true, true, 1), 0);
        QCOMPARE(rig->board.chip().readRegister(0x02), quint8(0x5A));
        // The third byte of each header is the expected answer length: 1 for a register read, 0
        // for the write. The last telegram is the read of register 2 by which writeRegister()
        // verifies what it wrote.
        QCOMPARE(tap->telegrams(), QStringList({"44010134", "050200025a", "44010102"}));
        // Register telegrams travel outside the telegram trace; one operation row each.
        QCOMPARE(capture->entries,
                 QList<QStringList>({{"Read", "52", "255", "66", "OK"}, {"Write", "2", "255", "90", "OK"}}));
    }

    // A transfer without error can still bring no value; that is no successful read.
    void registerReadWithoutValue_data()
    {
        QTest::addColumn<bool>("emptyAnswer");
        QTest::addColumn<DemoBoard::Fault>("fault");
        // The fault in this row is a filler: with emptyAnswer set the test scripts the answer and
        // injects nothing.
        QTest::newRow("empty answer") << true << DemoBoard::Fault::NoAnswer;
        QTest::newRow("other identifier") << false << DemoBoard::Fault::WrongIdentifier;
        QTest::newRow("no answer") << false << DemoBoard::Fault::NoAnswer;
    }
    void registerReadWithoutValue()
    {
        QFETCH(bool, emptyAnswer);
        QFETCH(DemoBoard::Fault, fault);
        if (emptyAnswer)
            tap->scriptedAnswers << QByteArray();
        else
            rig->board.injectFault(fault);
        // A marker that must survive, so a caller cannot take a failed read for a register value.
        uchar value = 0x77;
        QCOMPARE(com->readRegister(0x34, &value, true, 1), -2);
        QCOMPARE(value, uchar(0x77));
        QCOMPARE(com->errorString(), QStringLiteral("Read Error"));
    }

    void frequency_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<uint>("frequency");
        // One leading byte, then the frequency with the high byte first: 00 00 80 00 is 32768.
        QTest::newRow("32768") << QByteArray::fromHex("0100008000") << 32768u;
        // The first byte is the firmware's: whatever it is, the answer is taken.
        QTest::newRow("first byte 0") << QByteArray::fromHex("0000008000") << 32768u;
        // The leading byte is 0c, the code readLogMemory() sends. On a new connection this is
        // still accepted; echoCheckIsLearned() shows when it stops being so.
        QTest::newRow("first byte another command's") << QByteArray::fromHex("0c00008000") << 32768u;
        QTest::newRow("first byte 0xff") << QByteArray::fromHex("ff00008000") << 32768u;
        // All ones must come out as 4294967295 and not as -1.
        QTest::newRow("unsigned") << QByteArray::fromHex("01ffffffff") << 4294967295u;
        // Two of the four bytes came. They count as the high ones and the rest is filled with
        // zeros, so 12 34 gives 0x12340000 and status 0. The block reads, by contrast, refuse a
        // partial answer.
        QTest::newRow("partial answer") << QByteArray::fromHex("011234") << 0x12340000u;
    }
    void frequency()
    {
        QFETCH(QByteArray, answer);
        QFETCH(uint, frequency);
        tap->scriptedAnswers << answer;
        quint32 result = 0;
        QCOMPARE(com->getFrequencyResult(2, result), 0);
        QCOMPARE(result, quint32(frequency));
        // The request asks for 5 bytes, the leading byte and four of the frequency. Its payload
        // ends with the argument given, 2.
        QCOMPARE(tap->telegrams(), QStringList({"430305030102"}));
    }

    void boardCommands()
    {
        EmulatedChip &chip = rig->board.chip();
        quint32 frequency = 0;
        // Argument 1 is the timer oscillator and argument 2, further down, the system oscillator.
        QCOMPARE(com->getFrequencyResult(1, frequency), 0);
        QCOMPARE(frequency, chip.frequency(EmulatedChip::TimerRC));
        QCOMPARE(com->calibrateRCOs(), 0);
        QVERIFY(chip.rcosCalibrated());
        QCOMPARE(com->getFrequencyResult(2, frequency), 0);
        QCOMPARE(frequency, chip.frequency(EmulatedChip::SystemRC));

        quint8 step = 0;
        QCOMPARE(com->calibrateLCO(step, frequency), 0);
        QCOMPARE(step, chip.tuningCapacitor());
        QCOMPARE(frequency, chip.frequency(EmulatedChip::AntennaLC));

        QByteArray values;
        // Nine registers from 0 on. The leading byte is already taken off, so the index in values
        // is the register number.
        QCOMPARE(com->hwReadMultiRegister(0, 9, values), 0);
        QCOMPARE(values.size(), 9);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(quint8(values.at(i)), chip.readRegister(quint8(i)));

        // Only the low byte of the mode travels.
        com->setBuzzer(0x102);
        QCOMPARE(rig->board.buzzerMode(), quint8(2));
        int mode = 0;
        QCOMPARE(com->getBuzzerState(mode), 0);
        QCOMPARE(mode, 2);

        // Set in the chip directly, without a telegram, so that the value saved next is known.
        // Saving comes before restoring, since the restore overwrites register 1 again.
        chip.setRegister(0x01, 0x33);
        com->saveSettings();
        QCOMPARE(quint8(chip.storedSettings().at(1)), quint8(0x33));
        com->restoreDefaultSettings();
        QCOMPARE(chip.readRegister(0x01), quint8(EmulatedChip::defaultSettings().at(1)));

        const QStringList sent = tap->telegrams();
        // The last four requests in the order of the calls: setBuzzer, getBuzzerState,
        // saveSettings, restoreDefaultSettings. The 02 at the end of the first is what is left of
        // the mode 0x102.
        QCOMPARE(sent.mid(sent.size() - 4), QStringList({"030300030802", "4302020309", "0302000305", "0302000304"}));
    }

    void calibrateLCOAnswer()
    {
        // Leading byte 03, step 05, then the frequency in four bytes: 0x0007A120 is 500000.
        tap->scriptedAnswers << QByteArray::fromHex("03050007a120");
        quint8 step = 0;
        quint32 frequency = 0;
        QCOMPARE(com->calibrateLCO(step, frequency), 0);
        QCOMPARE(step, quint8(5));
        QCOMPARE(frequency, 500000u);
        QCOMPARE(tap->telegrams(), QStringList({"4302060303"}));
    }

    void setRTCTime()
    {
        // The board starts at another date, so the comparison below can succeed only if the
        // request really moved its clock.
        freezeBoardClock(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(com->setRTCTime(QDateTime(QDate(2012, 3, 5), QTime(14, 7, 9))), 0);
        // After 03 0a come day, month, year less 2000, hour, minute and second: 05 03 0c 0e 07 09
        // for 5 March 2012, 14:07:09.
        QCOMPARE(tap->telegrams(), QStringList({"030800030a05030c0e0709"}));
        // A local time goes in and the same digits stand in the board's clock, which the emulation
        // holds as UTC: no time zone is applied on the way.
        QCOMPARE(rig->board.clock().now(), QDateTime(QDate(2012, 3, 5), QTime(14, 7, 9), Qt::UTC));
        QCOMPARE(rig->board.log().eventCount(), 0);
    }

    void setRTCTimeFromLocalClock()
    {
        const QDateTime before = QDateTime::currentDateTime();
        QCOMPARE(com->setRTCTime(), 0);
        const QStringList sent = tap->telegrams();
        QCOMPARE(sent.size(), 1);
        // Skips the three header bytes and the two that lead the payload, which leaves the six
        // bytes of the time.
        const QByteArray bytes = QByteArray::fromHex(sent.first().toLatin1()).mid(5);
        QCOMPARE(bytes.size(), 6);
        const QDateTime sentTime(QDate(2000 + bytes.at(2), bytes.at(1), bytes.at(0)),
                                 QTime(bytes.at(3), bytes.at(4), bytes.at(5)));
        // The time is taken before the call, so a small difference is normal; two seconds allow
        // for a change of the second and a slow machine.
        QVERIFY(qAbs(sentTime.secsTo(before)) <= 2);
    }

    void getRTCTime()
    {
        freezeBoardClock(QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59), Qt::UTC));
        QDateTime time;
        QCOMPARE(com->getRTCTime(time), 0);
        // The answer has a two-digit year and getRTCTime() returns it as it is, so the date lies
        // in the year 99. A caller that wants the century adds 2000 years, as the next check but
        // one does.
        QCOMPARE(time.date(), QDate(99, 12, 31));
        QCOMPARE(time.time(), QTime(23, 59, 59));
        QCOMPARE(time.addYears(2000).date(), QDate(2099, 12, 31));
        QCOMPARE(tap->telegrams(), QStringList({"430207030b"}));
    }

    void modifyRegister_data()
    {
        QTest::addColumn<uchar>("reg");
        QTest::addColumn<uchar>("before");
        QTest::addColumn<uchar>("mask");
        QTest::addColumn<uchar>("value");
        QTest::addColumn<QString>("request");
        QTest::addColumn<uchar>("result");
        QTest::addColumn<QStringList>("trace");
        // Bits outside the mask stay: 0x01 without 0x3E is 0x01, and with 0x24 it becomes 0x25.
        // The trace row has the mask (62) and the resulting register (37), not the value passed in
        // (36).
        QTest::newRow("register 0") << uchar(0) << uchar(0x01) << uchar(0x3E) << uchar(0x24) << "4305020307003e24"
                                    << uchar(0x25) << QStringList({"Modify", "0", "62", "37", "OK"});
        // 0xC3 keeps its high half, 0xC0, and gets 0x08, which makes 0xC8. As a signed byte that
        // would show as -56, so the row expects 200.
        QTest::newRow("unsigned result") << uchar(1) << uchar(0xC3) << uchar(0x0F) << uchar(0x08) << "4305020307010f08"
                                         << uchar(0xC8) << QStringList({"Modify", "1", "15", "200", "OK"});
    }
    void modifyRegister()
    {
        QFETCH(uchar, reg);
        QFETCH(uchar, before);
        QFETCH(uchar, mask);
        QFETCH(uchar, value);
        QFETCH(QString, request);
        QFETCH(uchar, result);
        QFETCH(QStringList, trace);
        // Put into the chip directly, so that the request under test is the one telegram on the
        // wire.
        rig->board.chip().setRegister(reg, before);
        QSignalSpy changed(com.get(), simpleChanged);
        QCOMPARE(com->modifyRegister(reg, mask, value, true, true, 1), 0);
        QCOMPARE(tap->telegrams(), QStringList({request}));
        QCOMPARE(changed.size(), 1);
        // The last argument is the whole register after the change, as the board answered it, and
        // not the value the caller passed.
        QCOMPARE(changed.first(), QVariantList({QVariant::fromValue(reg), QVariant::fromValue(uchar(0)), false,
                                                QVariant::fromValue(result)}));
        QCOMPARE(capture->entries, QList<QStringList>({trace}));
        QCOMPARE(capture->levels, QList<int>({1}));
        QCOMPARE(com->errorString(), QStringLiteral("OK"));
        QCOMPARE(rig->board.chip().readRegister(reg), quint8(result));
    }

    void modifyRegisterSilent()
    {
        QSignalSpy changed(com.get(), simpleChanged);
        // With both flags off no signal is sent, but the trace still gets its row, with the level
        // given as the last argument.
        QCOMPARE(com->modifyRegister(1, 0x0F, 0x05, false, false, 99), 0);
        QVERIFY(changed.isEmpty());
        QCOMPARE(capture->levels, QList<int>({99}));
    }

    void modifyRegisterDisconnected()
    {
        com->disconnectDevice();
        tap->outputReports.clear();
        QSignalSpy connection(com.get(), &KOVCommunication::connectionChanged);
        QSignalSpy changed(com.get(), simpleChanged);
        QSignalSpy message(com.get(), &YW3108Communication::communicationErrorMessage);
        // The board is still plugged in, yet the operation does not open it again: a disconnect
        // that the program asked for stays in force. It also stays quiet, with no message and no
        // signal, and just returns -1. After a connectDevice() that failed it is different, see
        // connection().
        QCOMPARE(com->modifyRegister(0, 0x3E, 0x24, true, true, 1), -1);
        QVERIFY(tap->outputReports.isEmpty());
        QVERIFY(connection.isEmpty());
        QVERIFY(changed.isEmpty());
        QVERIFY(message.isEmpty());
        QVERIFY(!com->isConnected());
    }

    void readLogMemory()
    {
        // The block is added behind what the array already holds: 4 + 250 = 254 bytes.
        // readWholeLog() relies on this.
        QByteArray log("head");
        QCOMPARE(com->readLogMemory(log, 3, 250), 0);
        // The answer length fb is 251, the 250 bytes asked for and the leading byte. The payload
        // ends with the block number 03 and the count fa. With its header the answer has 254
        // bytes, so it needs several reports of at most 62.
        QCOMPARE(tap->telegrams(), QStringList({"4304fb030c03fa"}));
        QCOMPARE(log.size(), 254);
        QCOMPARE(log.left(4), QByteArray("head"));
        QCOMPARE(log.mid(4), rig->board.log().read(3, 250));
    }

    void readWholeLog()
    {
        QByteArray log;
        // Since each call appends, the blocks must be read in ascending order to give the log
        // image; eight blocks of 250 are 2000 bytes.
        for (int block = 0; block < 8; ++block)
            QCOMPARE(com->readLogMemory(log, quint8(block), 250), 0);
        QCOMPARE(log, rig->board.log().bytes());
    }

    void readCommandFaults_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<DemoBoard::Fault>("fault");
        const QList<QPair<const char *, DemoBoard::Fault>> faults = {
            {"short answer", DemoBoard::Fault::ShortAnswer},
            {"no answer", DemoBoard::Fault::NoAnswer},
            {"other identifier", DemoBoard::Fault::WrongIdentifier},
            {"count above 62", DemoBoard::Fault::CountAbove62},
            {"empty read", DemoBoard::Fault::EmptyRead},
        };
        // The full cross of read commands and faults, so a command added to readCommands() is
        // covered here without further work.
        for (const NamedOperation &op : readCommands())
            for (const auto &fault : faults)
                QTest::addRow("%s, %s", op.name, fault.first) << op.run << QString::fromLatin1(op.name) << fault.second;
    }
    void readCommandFaults()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, name);
        QFETCH(DemoBoard::Fault, fault);
        rig->board.injectFault(fault);
        QSignalSpy message(com.get(), &YW3108Communication::communicationErrorMessage);
        QSignalSpy changed(com.get(), simpleChanged);
        // Must start as true, because operations without outputs do not set it.
        bool kept = true;
        QCOMPARE(operation(*com, kept), -2);
        QVERIFY(kept);
        QCOMPARE(message.size(), 1);
        QCOMPARE(message.first().first().toString(), name + QStringLiteral(" : received packet too short"));
        // A failed command leaves no other mark than its one message. This includes
        // modifyRegister, which on success would send dataChanged and write a trace row.
        QVERIFY(changed.isEmpty());
        QVERIFY(capture->entries.isEmpty());
    }

    // A failed transfer leaves the driver failing and maybe an answer half-read: the next
    // operation reopens the link and works, with no re-plug.
    void oneFailureDoesNotStick_data()
    {
        QTest::addColumn<DemoBoard::Fault>("fault");
        QTest::newRow("no answer") << DemoBoard::Fault::NoAnswer;
        QTest::newRow("answer with another identifier") << DemoBoard::Fault::WrongIdentifier;
        QTest::newRow("count above 62") << DemoBoard::Fault::CountAbove62;
        QTest::newRow("empty read") << DemoBoard::Fault::EmptyRead;
    }
    void oneFailureDoesNotStick()
    {
        QFETCH(DemoBoard::Fault, fault);
        QSignalSpy failed(com.get(), &YW3108Communication::transferFailed);
        rig->board.injectFault(fault);
        uchar value = 7;
        QCOMPARE(com->readRegister(0x34, &value, false, 1), -2);
        QCOMPARE(value, uchar(7));
        // Reported from the event loop, so that a receiver may talk to the board.
        QVERIFY(failed.isEmpty());
        // Delivers the queued transferFailed. The turn of the event loop also ends the giving up
        // after a time-out, without which the read below would fail unsent.
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 1);

        QCOMPARE(com->readRegister(0x34, &value, false, 1), 0);
        QCOMPARE(value, uchar(0x42));
        QCOMPARE(com->errorString(), QStringLiteral("OK"));
        int mode = 7;
        QCOMPARE(com->getBuzzerState(mode), 0);
        QCOMPARE(mode, 0);
        QCoreApplication::processEvents();
        // Still the one report from the first failure: the operations that worked added none.
        QCOMPARE(failed.size(), 1);
    }

    // After a time-out the rest of the call chain fails at once and sends nothing, whatever the
    // operation, so that a board that stopped answering holds the caller for one time-out; the
    // event loop's next turn ends that, as does a new connection. A failure that took no time
    // does not: the next transfer goes over the recovered link at once.
    void timeOutGivesUpTheRestOfTheChain_data()
    {
        QTest::addColumn<DemoBoard::Fault>("fault");
        QTest::addColumn<bool>("givesUp");
        QTest::addColumn<QString>("endedBy");
        QTest::newRow("no answer, event loop") << DemoBoard::Fault::NoAnswer << true << "event loop";
        QTest::newRow("late answer, event loop") << DemoBoard::Fault::LateAnswer << true << "event loop";
        QTest::newRow("no answer, new connection") << DemoBoard::Fault::NoAnswer << true << "connection";
        // An answer to another request is passed over while the read waits for its own.
        QTest::newRow("other identifier, event loop") << DemoBoard::Fault::WrongIdentifier << true << "event loop";
        QTest::newRow("empty read") << DemoBoard::Fault::EmptyRead << false << "";
        QTest::newRow("count above 62") << DemoBoard::Fault::CountAbove62 << false << "";
    }
    void timeOutGivesUpTheRestOfTheChain()
    {
        QFETCH(DemoBoard::Fault, fault);
        QFETCH(bool, givesUp);
        QFETCH(QString, endedBy);
        QSignalSpy failed(com.get(), &YW3108Communication::transferFailed);
        QSignalSpy started(com.get(), &YW3108Communication::transferStarted);
        const uchar register1 = rig->board.chip().readRegister(1);
        // 0x4B is what the write in the chain would leave, and 0x45 what the modify would then
        // make of it. If register 1 held either at the start, an unchanged register would not
        // prove that nothing reached the board.
        QVERIFY(register1 != 0x4B && register1 != 0x45);
        rig->board.injectFault(fault);
        uchar value = 0;
        QCOMPARE(com->readRegister(0x34, &value, false, 1), -2);
        QCOMPARE(started.size(), 1);
        // Taken after the failed read, which did go out, so that the comparison below counts just
        // the rest of the chain.
        const int sent = tap->outputReports.size();

        uchar reg = 0;
        QByteArray values;
        quint32 frequency = 0;
        // The entries of a braced list are evaluated from left to right, so this is a fixed
        // sequence of calls with no turn of the event loop between them.
        const int status[] = {com->readRegister(0x34, &reg, false, 1),
                              com->writeRegister(1, 0x4B, false, false, 1),
                              com->modifyRegister(1, 0x0F, 0x05, true, false, 1),
                              com->hwReadMultiRegister(0, 9, values),
                              com->getFrequencyResult(1, frequency),
                              com->saveSettings()};
        if (givesUp) {
            QCOMPARE(tap->outputReports.size(), sent);
            QCOMPARE(started.size(), 1);
            // Giving up looks to the caller like an ordinary failure: -2 from the operations that
            // read, -3 from the two that just send.
            QCOMPARE(QList<int>(std::begin(status), std::end(status)), (QList<int>{-2, -3, -2, -2, -2, -3}));
            QCOMPARE(rig->board.chip().readRegister(1), register1);
        } else {
            QVERIFY(tap->outputReports.size() > sent);
            QCOMPARE(QList<int>(std::begin(status), std::end(status)), (QList<int>{0, 0, 0, 0, 0, 0}));
        }
        // One report for the chain, from the event loop.
        QVERIFY(failed.isEmpty());
        // A new connection ends the giving up by itself, so this branch leaves the event loop
        // alone; with a turn of it the row would prove nothing.
        if (endedBy == "connection") {
            com->disconnectDevice();
            QCOMPARE(com->connectDevice(), 0);
        } else {
            QCoreApplication::processEvents();
            QCOMPARE(failed.size(), 1);
        }
        QCOMPARE(com->readRegister(0x34, &value, false, 1), 0);
        QCOMPARE(value, uchar(0x42));
    }

    // Without an event loop, as a script or a service runs, an operation ends where its scope
    // closes. Steps: "(" opens a scope, ")" closes the innermost, "T" is a read the board does
    // not answer in time, "G" one that gives up unsent, "S" one sent and answered.
    void operationScopeEndsTheGivingUp_data()
    {
        QTest::addColumn<DemoBoard::Fault>("fault");
        QTest::addColumn<QString>("steps");
        QTest::newRow("the rest of the scope gives up, the next scope sends")
            << DemoBoard::Fault::NoAnswer << "( T G G ) ( S S )";
        QTest::newRow("late answer: the next scope takes its own") << DemoBoard::Fault::LateAnswer << "( T G ) ( S S )";
        QTest::newRow("other identifier") << DemoBoard::Fault::WrongIdentifier << "( T G ) ( S )";
        // A time-out in the inner scope leaves the outer one untouched: the read after the first
        // ")" is sent and answered.
        QTest::newRow("a scope inside is an operation of its own")
            << DemoBoard::Fault::NoAnswer << "( ( T G ) S ( S ) )";
        // The other way round: the inner scope may send although the outer one has given up, and
        // its success does not revive the outer one.
        QTest::newRow("the operation around goes on as it stood")
            << DemoBoard::Fault::NoAnswer << "( T ( S ) G ) ( S )";
        // Without a scope the time-out lasts across a scope that opens and closes in between. The
        // test does not turn the event loop, so the last read still gives up.
        QTest::newRow("outside every scope it lasts until the event loop turns")
            << DemoBoard::Fault::NoAnswer << "T G ( S ) G";
    }
    void operationScopeEndsTheGivingUp()
    {
        QFETCH(DemoBoard::Fault, fault);
        QFETCH(QString, steps);
        // Used as a stack, with the innermost scope at the back. Destroying a scope is what ends
        // its operation, so pop_back() is the closing step.
        std::vector<std::unique_ptr<OperationScope>> scopes;
        for (const QString &step : steps.split(' ')) {
            if (step == "(") {
                scopes.push_back(std::make_unique<OperationScope>());
                continue;
            }
            if (step == ")") {
                scopes.pop_back();
                continue;
            }
            // The fault applies to the read that follows; the "S" steps after it are answered
            // again without any reset.
            if (step == "T")
                rig->board.injectFault(fault);
            const int sent = tap->outputReports.size();
            uchar value = 0;
            const int status = com->readRegister(0x34, &value, false, 1);
            QCOMPARE(status, step == "S" ? 0 : -2);
            QCOMPARE(value, uchar(step == "S" ? 0x42 : 0));
            // "T" and "G" both return -2. What tells them apart is the wire: a read that gives up
            // adds no report.
            QCOMPARE(tap->outputReports.size() == sent, step == "G");
        }
    }

    // A board busy once: the answer to one request comes after the read gave up, ahead of the
    // next request's. No later request takes it: every later value is its register's own.
    void lateAnswerIsTakenByNone_data()
    {
        QTest::addColumn<QString>("late");
        QTest::newRow("register read") << "read";
        QTest::newRow("multi-register read") << "multi";
        QTest::newRow("buzzer state") << "buzzer";
    }
    void lateAnswerIsTakenByNone()
    {
        QFETCH(QString, late);
        // Five different values, so an answer that slipped by one request would show up as a wrong
        // register.
        const QByteArray held = QByteArray::fromHex("2422c20042");
        for (int i = 0; i < held.size(); ++i)
            rig->board.chip().setRegister(quint8(i), quint8(held.at(i)));
        rig->board.injectFault(DemoBoard::Fault::LateAnswer);
        uchar value = 0;
        QByteArray values;
        int mode = 0;
        // Each kind of request leaves a late answer of another length or identifier, and none of
        // them may be taken by what follows.
        QCOMPARE(late == "read"    ? com->readRegister(0x34, &value, false, 1)
                 : late == "multi" ? com->hwReadMultiRegister(0, 5, values)
                                   : com->getBuzzerState(mode),
                 -2);
        // The requests after it come as the next operations do, once the event loop has turned:
        // within the one that timed out they would give up unsent.
        QCoreApplication::processEvents();
        for (int i = 0; i < held.size(); ++i) {
            // Reset for each register, so a read that reports success without storing a value
            // would be noticed.
            value = 0x77;
            QCOMPARE(com->readRegister(quint8(i), &value, false, 1), 0);
            QCOMPARE(value, quint8(held.at(i)));
            QCOMPARE(com->errorString(), QStringLiteral("OK"));
        }
        QCOMPARE(com->hwReadMultiRegister(0, 5, values), 0);
        QCOMPARE(values, held);
        // A chip command after the register reads: 0x22 keeps its high half and gets 5, which
        // makes 0x25.
        QCOMPARE(com->modifyRegister(1, 0x0F, 0x05, true, true, 1), 0);
        QCOMPARE(rig->board.chip().readRegister(1), quint8(0x25));
    }

    // A board that follows every answer with answers nobody asked for (register answers of
    // 0x5A): every value is still the register's own, and the trace says what was dropped.
    void strayAnswersAreDropped()
    {
        // Made before the first read, so that it collects the messages of the whole test.
        TraceMessages trace;
        rig->board.strayAnswers = true;
        const QByteArray held = QByteArray::fromHex("2422c20042");
        for (int i = 0; i < held.size(); ++i)
            rig->board.chip().setRegister(quint8(i), quint8(held.at(i)));
        // The second round also covers the answer left over from the last read of the first.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < held.size(); ++i) {
                uchar value = 0;
                QCOMPARE(com->readRegister(quint8(i), &value, false, 1), 0);
                QCOMPARE(value, quint8(held.at(i)));
            }
        }
        QByteArray values;
        QCOMPARE(com->hwReadMultiRegister(0, 5, values), 0);
        QCOMPARE(values, held);
        int mode = 7;
        QCOMPARE(com->getBuzzerState(mode), 0);
        QCOMPARE(mode, 0);
        // Without this check the loop below would pass with no messages at all.
        QVERIFY(!trace.messages.isEmpty());
        for (const QString &message : trace.messages)
            QCOMPARE(message, QString("1 unread input report(s) dropped before the request"));
    }

    // A chip command's answer is taken whatever it leads with; only a board that has led every
    // answer with its command code since it was connected, for two commands or more, has an
    // answer that leads otherwise passed over, and only until a read fails for it.
    void echoCheckIsLearned_data()
    {
        QTest::addColumn<EchoSteps>("steps");
        // Two different commands were echoed, so the frequency read passes over the stray
        // telegram, which has the right length but leads with 0b, and takes the board's answer
        // behind it.
        QTest::newRow("an echoing board's stray answer is passed over") << EchoSteps{{"multi", -1, false, 0},
                                                                                     {"buzzer", -1, false, 0},
                                                                                     {"frequency", -1, true, 0},
                                                                                     {"multi", -1, true, 0}};
        // The same command twice counts as one. The buzzer answer that leads with 0 is therefore
        // still taken.
        QTest::newRow("one echoed command teaches nothing")
            << EchoSteps{{"multi", -1, false, 0}, {"multi", -1, false, 0}, {"buzzer", 0, false, 0}};
        // 6 is the code of the multi-register read, so the first two answers look like echoes. The
        // buzzer answer with the same byte shows that they are not, and the check does not set in.
        QTest::newRow("a board that leads with one command's code is not held to it") << EchoSteps{
            {"multi", 6, false, 0}, {"multi", 6, false, 0}, {"buzzer", 6, false, 0}, {"frequency", 6, false, 0}};
        // The frequency answer that leads with 0 is passed over, so that read fails with -2. The
        // failure ends the check, and the same answer is taken the next time.
        QTest::newRow("an echoing board that stops fails one read") << EchoSteps{{"multi", -1, false, 0},
                                                                                 {"buzzer", -1, false, 0},
                                                                                 {"frequency", 0, false, -2},
                                                                                 {"frequency", 0, false, 0},
                                                                                 {"buzzer", 0, false, 0}};
        // The leading byte changes together with the connection. What was learned before must not
        // be held against the board, or the frequency read would fail.
        QTest::newRow("a new connection learns anew") << EchoSteps{{"multi", -1, false, 0},
                                                                   {"buzzer", -1, false, 0},
                                                                   {"connect", 0, false, 0},
                                                                   {"frequency", 0, false, 0}};
    }
    void echoCheckIsLearned()
    {
        QFETCH(EchoSteps, steps);
        EmulatedChip &chip = rig->board.chip();
        // Differs from the mode 0 the board starts with and from the marker 7 below, so a match
        // means that the mode was really read.
        rig->board.setBuzzerMode(2);
        // A frequency answer, leading with another command's code, of a frequency no oscillator has.
        const QByteArray stray = QByteArray::fromHex("430005"
                                                     "0b"
                                                     "01020304");
        for (const EchoStep &step : steps) {
            // Set before the command is looked at, so a "connect" step also decides how the board
            // answers on the new connection.
            rig->board.leadingByte = step.leadingByte;
            if (step.strayAhead)
                tap->answersAhead << stray;
            const QByteArray command(step.command);
            if (command == "connect") {
                com->disconnectDevice();
                QCOMPARE(com->connectDevice(), 0);
                continue;
            }
            int status = 0;
            if (command == "multi") {
                QByteArray values;
                status = com->hwReadMultiRegister(0, 4, values);
                // Outputs are compared after success only; for the step that is meant to fail, the
                // status is all that counts.
                if (status == 0)
                    for (int i = 0; i < 4; ++i)
                        QCOMPARE(quint8(values.at(i)), chip.readRegister(quint8(i)));
            } else if (command == "buzzer") {
                int mode = 7;
                status = com->getBuzzerState(mode);
                if (status == 0)
                    QCOMPARE(mode, 2);
            } else {
                quint32 frequency = 0;
                status = com->getFrequencyResult(1, frequency);
                if (status == 0)
                    QCOMPARE(frequency, chip.frequency(EmulatedChip::TimerRC));
            }
            QVERIFY2(status == step.status, qPrintable(QStringLiteral("%1 gave %2").arg(step.command).arg(status)));
            // The next step is another operation.
            QCoreApplication::processEvents();
        }
        // Each stray telegram was really handed to a waiting read. One still in the list would
        // mean that its step had tested nothing.
        QVERIFY(tap->answersAhead.isEmpty());
    }

    void modifyFailureSetsLastError()
    {
        uchar value = 0;
        // A good read first, so that the "Read Error" below must come from modifyRegister() and
        // not from an earlier failure.
        QCOMPARE(com->readRegister(0x34, &value, false, 1), 0);
        rig->board.injectFault(DemoBoard::Fault::ShortAnswer);
        QCOMPARE(com->modifyRegister(1, 0x0F, 0x05, true, true, 1), -2);
        QCOMPARE(com->errorString(), QStringLiteral("Read Error"));
    }

    // A block answer that stops part-way would shift every later record of the log image.
    void partialBlockIsRefused_data()
    {
        QTest::addColumn<bool>("log");
        QTest::newRow("log block") << true;
        QTest::newRow("register block") << false;
    }
    void partialBlockIsRefused()
    {
        QFETCH(bool, log);
        // The command's echo, then five of the bytes asked for.
        tap->scriptedAnswers << QByteArray::fromHex(log ? "0c0102030405" : "060102030405");
        QSignalSpy message(com.get(), &YW3108Communication::communicationErrorMessage);
        // Must come back unchanged: the five bytes that did arrive may not be added.
        QByteArray data("old");
        // Five bytes instead of 250 or 9. A block read fails unless the full count came, whereas
        // getFrequencyResult() fills up what is missing.
        QCOMPARE(log ? com->readLogMemory(data, 0, 250) : com->hwReadMultiRegister(0, 9, data), -2);
        QCOMPARE(data, QByteArray("old"));
        QCOMPARE(message.size(), 1);
    }

    void oversizedBlockIsNotSent()
    {
        QSignalSpy message(com.get(), &YW3108Communication::communicationErrorMessage);
        QByteArray log;
        // 255 bytes and the leading byte make 256, more than the single length byte in the header
        // can name. The call is refused before anything is written, with one message.
        QCOMPARE(com->readLogMemory(log, 0, 255), -2);
        QVERIFY(tap->outputReports.isEmpty());
        QCOMPARE(message.size(), 1);
        // The link is still usable.
        QCOMPARE(com->readLogMemory(log, 0, 250), 0);
    }

    void enterBootloader()
    {
        com->enterBootloader();
        // The payload is the single byte eb, without the leading 03 of the other commands, and no
        // answer is asked for.
        QCOMPARE(tap->telegrams(), QStringList({"030100eb"}));
        QVERIFY(rig->board.bootloaderRequested());
    }

    void closedTransportSendsNothing()
    {
        com->disconnectDevice();
        tap->outputReports.clear();
        // Operations without a result drop the request silently on a closed link; the checks below
        // look at the wire and the board instead.
        com->enterBootloader();
        com->setBuzzer(1);
        quint32 frequency = 0;
        QCOMPARE(com->getFrequencyResult(1, frequency), -2);
        QVERIFY(tap->outputReports.isEmpty());
        QVERIFY(!rig->board.bootloaderRequested());
    }

    void connection()
    {
        // Connecting while already connected is allowed and gives 0.
        QCOMPARE(com->connectDevice(), 0);
        com->disconnectDevice();
        rig->board.unplug();
        QSignalSpy connection(com.get(), &KOVCommunication::connectionChanged);
        // The failed attempt is told by the status and by one connectionChanged(false).
        QCOMPARE(com->connectDevice(), -1);
        QCOMPARE(connection.size(), 1);
        QCOMPARE(connection.first().first().toBool(), false);
        uchar value = 0;
        QCOMPARE(com->readRegister(0x34, &value, true, 1), -1);
        rig->plugIn();
        // No connectDevice() here: after the failed attempt above, the read itself opens the board
        // as soon as it is back.
        QCOMPARE(com->readRegister(0x34, &value, true, 1), 0);
        QCOMPARE(value, uchar(0x42));
    }

    void unpluggedMidTransfer_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("reportsBeforeUnplug");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("laterStatus");
        // Two rows per operation. For setRTCTime they expect -3 and then -1 if the board leaves
        // before the request, but 0 and then -3 if it leaves after it, since the second call is
        // then the first to fail.
        for (const UnplugCase &entry : allOperations()) {
            const NamedOperation &op = entry.operation;
            QTest::addRow("%s, before the request", op.name) << op.run << 0 << entry.statusBefore << entry.statusLater;
            // A call that went through leaves nothing to recover: the next one finds the board gone.
            QTest::addRow("%s, after the request", op.name)
                << op.run << 1 << entry.statusAfter
                << (entry.statusAfter == 0 ? entry.statusBefore : entry.statusLater);
        }
    }
    void unpluggedMidTransfer()
    {
        QFETCH(Operation, operation);
        QFETCH(int, reportsBeforeUnplug);
        QFETCH(int, status);
        QFETCH(int, laterStatus);
        // With 0 the board is gone before the first report, with 1 it takes one report and then
        // leaves.
        rig->board.unplugAfterOutputReports(reportsBeforeUnplug);
        bool kept = true;
        QCOMPARE(operation(*com, kept), status);
        QVERIFY(kept);
        // Later calls see the board gone, without waiting, until it comes back: each tries to
        // reopen it and tells its absence.
        QCOMPARE(operation(*com, kept), laterStatus);
        // A clean start after the loss: whichever operation failed, a re-plugged board must
        // connect and answer as in init().
        com->disconnectDevice();
        rig->plugIn();
        QCOMPARE(com->connectDevice(), 0);
        uchar value = 0;
        QCOMPARE(com->readRegister(0x34, &value, true, 1), 0);
        QCOMPARE(value, uchar(0x42));
    }
};

// A main function with a core application and no GUI, which is enough for the processEvents()
// calls. The class with Q_OBJECT is defined in a source file, so the generated moc code has to be
// included below.
QTEST_GUILESS_MAIN(tst_ChipCommunication)
#include "tst_chipcommunication.moc"
