/*
 * Drives an emulated board over an emulated HID bus and checks its answers byte by byte, along
 * with its clock, log, stored settings, antenna, injected faults and unplugging. Before each test
 * a new bus, board and driver are built, with the host time held in a variable that moves only
 * when a test changes it. Most requests go through the driver as hexadecimal telegrams. Some tests
 * write raw reports to see how telegrams are packed, and others use the protocol objects on a
 * stream. The bus has to be the HID backend before anything is opened and has to outlive the
 * driver and the board.
 */
#include "comm/hid/CHIDDevice.h"
#include "comm/protocol/EnterBootloaderObject.h"
#include "comm/protocol/FirmwareNumberObject.h"
#include "comm/protocol/GetFirmwareInfoObject.h"
#include "comm/hid/HidComDriver.h"
#include "comm/protocol/KovComStream.h"
#include "comm/protocol/ResetObject.h"
#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"
#include "emulator/EmulatedApplicationFirmware.h"
#include "emulator/EmulatedClock.h"
#include "emulator/InstalledDemoBoard.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Identification.h"
#include "sensor/YW3108RegisterObject.h"
#include "support/LocalZone.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

// Lets a fault be stored in a test data column and fetched again.
Q_DECLARE_METATYPE(DemoBoard::Fault)

namespace {

// The board is built with this vendor id alone, while the driver looks for both ids. The product
// id is that of the running application. In the bootloader the board shows product id 0, so the
// driver no longer matches it.
constexpr quint16 vid = 0x04D8;
constexpr quint16 pid = 0xD001;

// The pointer borrows the array's bytes and holds only while the array lives unchanged, so use it
// within a call and do not store it.
const unsigned char *raw(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

} // namespace

class TestEmulator : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<EmulatedHidBus> bus;
    std::unique_ptr<DemoBoard> board;
    std::unique_ptr<HidComDriver> driver;
    qint64 hostMs = 0;

    // Sends the telegrams; when the first is a read request its answer comes back whole (header
    // and payload), or empty when the driver failed.
    QByteArray send(const QByteArray &telegrams)
    {
        // The flush is needed because the last bytes may not fill a report and could otherwise
        // stay with the driver.
        if (driver->write(raw(telegrams), telegrams.size()) != 0 || driver->flush() != 0)
            return QByteArray();
        // Bit 0x40 of the first byte marks a request that gets an answer: 0x44 reads a register
        // where 0x05 writes one. Only the first telegram is looked at, so a batch that begins with
        // a write and ends with a read needs its own readAnswer call.
        return quint8(telegrams.at(0)) & 0x40 ? readAnswer() : QByteArray();
    }

    // An answer has a header of identifier, status and payload size, then the payload. In 44 00 01
    // 42 the size is 1 and the payload 42. A good answer has at least the 3 header bytes even
    // without payload, so an empty array can only mean failure.
    QByteArray readAnswer()
    {
        unsigned char header[3];
        if (driver->read(header, 3) != 0)
            return QByteArray();
        QByteArray answer(reinterpret_cast<char *>(header), 3);
        QByteArray payload(header[2], '\0');
        if (driver->read(reinterpret_cast<unsigned char *>(payload.data()), payload.size()) != 0)
            return QByteArray();
        return answer + payload;
    }

    QByteArray sendHex(const char *hex) { return send(QByteArray::fromHex(hex)); }

    // Raw output report with a chosen sequence number and count.
    void sendReport(CHIDDevice &device, int sequence, const QByteArray &payload, int count = -1)
    {
        QByteArray report(3, '\0');
        report[1] = char(sequence);
        report[2] = char(count < 0 ? payload.size() : count);
        report += payload;
        report = report.leftJustified(65, char(0xCB));
        QCOMPARE(device.WriteReport(65, raw(report)), quint8(CHIDDevice::Success));
    }

private slots:
    void init()
    {
        bus = std::make_unique<EmulatedHidBus>();
        bus->setTimeoutScale(0);
        // Has to come before the driver opens, since the driver finds its device through this
        // backend.
        setHidBackend(bus.get());
        board = std::make_unique<DemoBoard>(vid);
        // The PC's moment whose local wall clock, which the board takes, shows 14:07:09.
        hostMs = QDateTime(QDate(2012, 3, 5), QTime(14, 7, 9)).toMSecsSinceEpoch();
        board->clock().setHostClock([this] { return hostMs; });
        board->clock().setOffsetSeconds(0);
        // Comes after the clock is set, because the storm's entries are dated from it: the
        // reference at 10:07:09 lies four hours before 14:07:09.
        board->recordRecentStorm();
        // plugIn gives the device path, and an empty one means the board did not get onto the bus.
        // The driver below can open only a board that is plugged in.
        QVERIFY(!board->plugIn(*bus).isEmpty());
        driver = std::make_unique<HidComDriver>(vid, pid);
        QVERIFY(driver->open());
    }

    // Takes things down in the reverse order of use. A board being destroyed takes its device off
    // the bus, so the bus goes last, and the backend pointer is cleared before the bus it points
    // to.
    void cleanup()
    {
        driver.reset();
        board.reset();
        setHidBackend(nullptr);
        bus.reset();
    }

    void requestsAreAnswered_data()
    {
        // Telegrams sent ahead of the request to bring the board into the state the row needs.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        // In a request the second byte counts the bytes after the three-byte header. fromHex skips
        // characters that are not hexadecimal, so the blanks in some rows only help the reader.
        const auto hex = [](const char *text) { return QByteArray::fromHex(text); };

        QTest::newRow("register read, identity") << QStringList() << hex("44010134") << hex("44000142");
        QTest::newRow("register write, read back") << QStringList{"0502000155"} << hex("44010101") << hex("44000155");
        // Address and value take two bytes each here: the write sends 0001 and 0077, and the read
        // gives back 0077.
        QTest::newRow("register, 2-byte widths")
            << QStringList{"05040000010077"} << hex("4402020001") << hex("4400020077");
        QTest::newRow("register write, read-only kept")
            << QStringList{"0502003400"} << hex("44010134") << hex("44000142");
        // Three address bytes are refused with status 2 and no payload. Status 1 in the rows below
        // stands for an unknown control code, object or chip command.
        QTest::newRow("register, malformed address") << QStringList() << hex("440301000034") << hex("440200");
        QTest::newRow("firmware number") << QStringList() << hex("43010404") << hex("43000404010200");
        QTest::newRow("unknown control code") << QStringList() << hex("43010009") << hex("43010109");
        QTest::newRow("unknown object") << QStringList() << hex("470000") << hex("470100");

        // The numbers in the row names are the chip command codes. A good answer repeats the code
        // as the first byte of its payload. Frequencies follow in Hz, high byte first: 000083ff is
        // 33791 Hz.
        QTest::newRow("1 frequency TRCO, uncalibrated")
            << QStringList() << hex("430305030101") << hex("4300050100 0083ff");
        QTest::newRow("1 frequency SRCO, uncalibrated")
            << QStringList() << hex("430305030102") << hex("4300050100106104");
        QTest::newRow("1 frequency LCO, step 0") << QStringList() << hex("430305030103") << hex("430005010009663c");
        QTest::newRow("1 frequency, unknown oscillator")
            << QStringList() << hex("430305030109") << hex("4300050100000000");
        QTest::newRow("1 frequency TRCO, calibrated")
            << QStringList{"4302020302"} << hex("430305030101") << hex("4300050100008003");
        // The write ahead sets bit 0 of register 0 through mask 01, which powers the chip down.
        // Frequencies then read 0, and the calibration below reports 0 instead of 1.
        QTest::newRow("1 frequency, powered down")
            << QStringList{"030500030700 0101"} << hex("430305030101") << hex("4300050100000000");
        QTest::newRow("2 calibrate RCOs") << QStringList() << hex("4302020302") << hex("4300020201");
        QTest::newRow("2 calibrate RCOs, powered down")
            << QStringList{"0305000307000101"} << hex("4302020302") << hex("4300020200");
        QTest::newRow("2 calibration result register")
            << QStringList{"4302020302"} << hex("4401013a") << hex("44000180");
        // The answer carries tuning step 5 and then the frequency, 0007a88d or 501901 Hz. That is
        // what 845 uH gives with 79 pF and five steps of 8 pF, 119 pF in all. Step 0 gives 615996
        // Hz.
        QTest::newRow("3 calibrate LCO") << QStringList() << hex("4302060303") << hex("43000603050007a88d");
        QTest::newRow("3 LCO after calibration")
            << QStringList{"4302060303"} << hex("430305030103") << hex("430005010007a88d");
        // Register 0 is changed to 1c first, so reading 24 afterwards shows that the restore did
        // something.
        QTest::newRow("4 restore default settings")
            << QStringList{"0305000307003e1c", "0302000304"} << hex("43040503060004") << hex("430005062422c200");
        QTest::newRow("6 multi-register read") << QStringList() << hex("43040503060004") << hex("430005062422c200");
        QTest::newRow("6 multi-register read, identity") << QStringList() << hex("43040503063401") << hex("4300020642");
        // Starts at 0xfe and asks for three registers, so the last one lies beyond the register
        // range and is answered with 0.
        QTest::newRow("6 multi-register read, past 0xFF")
            << QStringList() << hex("4304040306fe03") << hex("4300040600 0000");
        // The arguments are register, mask and value. Register 0 holds 24, mask 3e clears 24 to
        // 00, and value 1c is put in, so the answer reports 1c.
        QTest::newRow("7 modify") << QStringList() << hex("4305020307003e1c") << hex("430002071c");
        QTest::newRow("7 modify, read-only") << QStringList() << hex("4305020307 34ff00") << hex("4300020742");
        QTest::newRow("8 and 9 buzzer") << QStringList{"030300030802"} << hex("4302020309") << hex("4300020902");
        // Mode 7 is ignored without an error, so the buzzer still reports mode 0.
        QTest::newRow("8 buzzer, invalid mode")
            << QStringList{"030300030807"} << hex("4302020309") << hex("4300020900");
        QTest::newRow("11 clock") << QStringList() << hex("430207030b") << hex("4300070b05030c0e0709");
        // Day, month, year since 2000, hour, minute and second, a byte each: 1f 0c 63 17 3b 3b is
        // 31 December 2099, 23:59:59.
        QTest::newRow("10 and 11 clock set")
            << QStringList{"030800030a1f0c63173b3b"} << hex("430207030b") << hex("4300070b1f0c63173b3b");
        // 31 February leaves the clock as it was, at 5 March 2012, 14:07:09. The next row does the
        // same with year 100.
        QTest::newRow("10 invalid date ignored")
            << QStringList{"030800030a1f0263173b3b"} << hex("430207030b") << hex("4300070b05030c0e0709");
        QTest::newRow("10 year beyond the century ignored")
            << QStringList{"030800030a1f0c64173b3b"} << hex("430207030b") << hex("4300070b05030c0e0709");
        QTest::newRow("unknown chip command") << QStringList() << hex("430202030d") << hex("4301010d");
        QTest::newRow("missing arguments") << QStringList() << hex("4303050307 00") << hex("43020107");
    }

    void requestsAreAnswered()
    {
        QFETCH(QStringList, before);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        // Answers to preparing telegrams have to be read, or they would be taken for the answer to
        // the request. For a plain write send returns nothing in either case, so only the driver's
        // status shows whether it went through.
        for (const QString &telegram : before) {
            const QByteArray bytes = QByteArray::fromHex(telegram.toLatin1());
            if (quint8(bytes.at(0)) & 0x40)
                QVERIFY(!send(bytes).isEmpty());
            else
                send(bytes);
            QCOMPARE(driver->status, 0);
        }
        QCOMPARE(send(request).toHex(), answer.toHex());
    }

    // The leading byte of every chip command answer, and of nothing else.
    void leadingByteLeadsChipAnswers_data()
    {
        QTest::addColumn<int>("leadingByte");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
        // The set byte takes the place of the command code, 06 in this case, and the data after it
        // stays the same.
        QTest::newRow("multi-register read, 0") << 0 << hex("43040503060004")
                                                << hex("43000500"
                                                       "2422c200");
        QTest::newRow("buzzer state, 0xa5") << 0xA5 << hex("4302020309") << hex("430002a500");
        QTest::newRow("frequency, another command's code") << 0x0C << hex("430305030101") << hex("4300050c000083ff");
        // An answer with an error status is still a chip command answer, so its first payload byte
        // is replaced too.
        QTest::newRow("missing arguments, 0") << 0 << hex("4303050307 00") << hex("43020100");
        QTest::newRow("firmware number keeps its code") << 0 << hex("43010404") << hex("43000404010200");
        QTest::newRow("register read") << 0 << hex("44010134") << hex("44000142");
    }
    void leadingByteLeadsChipAnswers()
    {
        QFETCH(int, leadingByte);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        board->leadingByte = leadingByte;
        QCOMPARE(send(request).toHex(), answer.toHex());
    }

    void leadingByteSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("byte"); // -1: refused
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("255") << "255" << 255;
        QTest::newRow("hexadecimal") << "0x5a" << 0x5A;
        QTest::newRow("hexadecimal, upper case") << "0XFF" << 0xFF;
        QTest::newRow("256") << "256" << -1;
        QTest::newRow("0x100") << "0x100" << -1;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("no digits after 0x") << "0x" << -1;
        QTest::newRow("not a number") << "echo" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void leadingByteSetting()
    {
        QFETCH(QString, text);
        QFETCH(int, byte);
        // A value that parseLeadingByte never gives, so a refused text can be seen to leave the
        // caller's variable untouched.
        int parsed = -7;
        QString error;
        QCOMPARE(DemoBoard::parseLeadingByte(text, parsed, error), byte >= 0);
        QCOMPARE(parsed, byte >= 0 ? byte : -7);
        QCOMPARE(error.isEmpty(), byte >= 0);
        // The error has to quote the refused text, even when it is empty.
        if (byte < 0)
            QVERIFY2(error.contains('"' + text + '"'), qPrintable(error));
    }

    // The entry point's knobs give both emulated boards the leading byte and the bootloader's
    // plain replies, or say what they cannot take.
    void answerKnobsAtTheEntryPoint_data()
    {
        QTest::addColumn<QByteArray>("leadingByte");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<QString>("error");
        // An empty value counts as no setting. The next row expects the leading byte -1 for it,
        // which means that answers keep their command code.
        QTest::newRow("leading byte and the older bootloader") << QByteArray("7") << QByteArray("plain-older") << "";
        QTest::newRow("the newer bootloader") << QByteArray() << QByteArray("plain-newer") << "";
        QTest::newRow("leading byte beyond a byte")
            << QByteArray("300") << QByteArray() << "YW3108_EMULATED_LEADING_BYTE";
        QTest::newRow("replies of no bootloader")
            << QByteArray() << QByteArray("plain") << "YW3108_EMULATED_BOOTLOADER_REPLIES";
    }
    void answerKnobsAtTheEntryPoint()
    {
        QFETCH(QByteArray, leadingByte);
        QFETCH(QByteArray, replies);
        QFETCH(QString, error);
        qputenv("YW3108_EMULATED_LEADING_BYTE", leadingByte);
        qputenv("YW3108_EMULATED_BOOTLOADER_REPLIES", replies);
        qputenv("YW3108_EMULATED_BOARDS", "2");
        // Clears the variables on each way out, including the return of a failed check. It is
        // declared before the board, so it runs after the board is gone.
        const auto unset = qScopeGuard([] {
            qunsetenv("YW3108_EMULATED_LEADING_BYTE");
            qunsetenv("YW3108_EMULATED_BOOTLOADER_REPLIES");
            qunsetenv("YW3108_EMULATED_BOARDS");
        });
        InstalledDemoBoard installed(false);
        // A refused value stops the setup, so no board is looked at in these rows.
        if (!error.isEmpty()) {
            QVERIFY2(installed.setupError.startsWith(error), qPrintable(installed.setupError));
            return;
        }
        QVERIFY2(installed.setupError.isEmpty(), qPrintable(installed.setupError));
        QVERIFY(installed.second);
        for (const DemoBoard *emulated : {&installed.board, installed.second.get()}) {
            QCOMPARE(emulated->leadingByte, leadingByte.isEmpty() ? -1 : leadingByte.toInt());
            QVERIFY(emulated->bootloader->plainReplies);
            QCOMPARE(emulated->bootloader->version, replies == "plain-newer" ? DemoBoardBootloader::Version::Newer
                                                                             : DemoBoardBootloader::Version::Older);
        }
    }

    void telegramsSpanReports()
    {
        // 40 register writes of 5 bytes: 200 bytes in four reports, telegrams cut anywhere.
        QByteArray request;
        for (int i = 0; i < 40; ++i)
            request += QByteArray::fromHex("05020010") + char(i);
        request += QByteArray::fromHex("44010010");
        // The batch begins with a write, so send does not read. The 204 bytes fill three reports
        // of 62 and 18 bytes of a fourth, and since 62 is no multiple of 5, writes are cut at
        // report ends.
        send(request);
        // Each write goes to register 0x10, so it holds the last value, 39 or 0x27, only if they
        // were carried out in order.
        QCOMPARE(readAnswer().toHex(), QByteArray("44000127"));
        // The 40 writes and the closing read, each counted once although some came in two pieces.
        QCOMPARE(board->firmware()->telegramsReceived(), 41);
    }

    void answersArePackedIntoFewReports()
    {
        CHIDDevice device;
        driver->close();
        QCOMPARE(device.Open(vid, pid), quint8(CHIDDevice::Success));
        device.readTimeout = 1000;
        // Two register reads in one report: both answers share one input report.
        sendReport(device, 1, QByteArray::fromHex("4401013444010100"));
        unsigned char report[65];
        int got = 0;
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::Success));
        // The compared bytes begin at the count: 8 bytes in use, then two answers of 4 bytes.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(report) + 2, 9).toHex(), QByteArray("084400014244000124"));
        // A 254-byte answer fills four reports and 6 bytes of a fifth.
        sendReport(device, 2, QByteArray::fromHex("4304ff030c00fd"));
        QList<int> counts;
        // The loop ends when no further report comes in time. The header adds 3 bytes to the 254
        // of payload, so 257 bytes go out as 4 times 62 and 9.
        while (device.ReadReport(65, report, got) == CHIDDevice::Success)
            counts.append(report[2]);
        QCOMPARE(counts, QList<int>({62, 62, 62, 62, 9}));
    }

    void brokenOutputReportsAreDropped()
    {
        CHIDDevice device;
        driver->close();
        QCOMPARE(device.Open(vid, pid), quint8(CHIDDevice::Success));
        device.readTimeout = 1000;
        // A telegram begun before a sequence gap is dropped; the one after it is whole.
        sendReport(device, 10, QByteArray::fromHex("0502"));
        // Sequence number 11 is missing. If the two bytes sent before were kept, the start of this
        // read would be taken for the rest of that write and never answered.
        sendReport(device, 12, QByteArray::fromHex("44010134"));
        // A count beyond the payload area drops the report.
        sendReport(device, 13, QByteArray::fromHex("44010100"), 63);
        unsigned char report[65];
        int got = 0;
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::Success));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(report) + 2, 5).toHex(), QByteArray("0444000142"));
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::TimedOut));
        // Only the read in the second report counts. Neither the telegram cut off by the gap nor
        // the one in the report with the bad count does.
        QCOMPARE(board->firmware()->telegramsReceived(), 1);
    }

    void clockRunsWithDriftAndOffset()
    {
        const QDateTime start(QDate(2012, 3, 5), QTime(14, 7, 9), Qt::UTC);
        QCOMPARE(board->clock().now(), start);
        // 1000 ppm over the 1000 s below make the clock gain one second.
        board->clock().setDriftPpm(1000);
        hostMs += 1000 * 1000;
        QCOMPARE(board->clock().now(), start.addSecs(1001));
        board->clock().setOffsetSeconds(-30);
        // Setting the offset takes the host's time anew, so the second gained by drift is gone:
        // 1000 - 30, not 1001 - 30. The answer below shows the result, 970 s after 14:07:09, as
        // 14:23:19.
        QCOMPARE(board->clock().now(), start.addSecs(1000 - 30));
        QCOMPARE(sendHex("430207030b").toHex(), QByteArray("4300070b05030c0e1713"));
    }

    // The board takes the PC's local wall-clock time and then runs on as a real clock does:
    // it does not jump with the PC's change of offset.
    void clockRunsOnThroughTheChange_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("pc");
        QTest::addColumn<QDateTime>("taken");
        // The board takes 01:30 and two hours later shows 03:30, while the PC, now on summer time,
        // shows 04:30. In autumn the board goes from 02:30 to 04:30 and the PC is at 03:30.
        QTest::newRow("spring, Berlin") << QByteArray("Europe/Berlin")
                                        << QDateTime(QDate(2024, 3, 31), QTime(0, 30), Qt::UTC)
                                        << QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::UTC);
        QTest::newRow("autumn, Berlin") << QByteArray("Europe/Berlin")
                                        << QDateTime(QDate(2024, 10, 27), QTime(0, 30), Qt::UTC)
                                        << QDateTime(QDate(2024, 10, 27), QTime(2, 30), Qt::UTC);
        QTest::newRow("no daylight saving, Tokyo")
            << QByteArray("Asia/Tokyo") << QDateTime(QDate(2024, 3, 31), QTime(0, 30), Qt::UTC)
            << QDateTime(QDate(2024, 3, 31), QTime(9, 30), Qt::UTC);
    }
    void clockRunsOnThroughTheChange()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, pc);
        QFETCH(QDateTime, taken);
        if (!LocalZone::applies)
            QSKIP("the local zone follows TZ on Unix only");
        // Sets the local zone for as long as the object lives, so it has to be in place before the
        // clock takes the PC's time.
        const LocalZone local(zone);
        qint64 pcMs = pc.toMSecsSinceEpoch();
        EmulatedClock clock;
        clock.setHostClock([&pcMs] { return pcMs; });
        clock.setDriftPpm(0);
        clock.setOffsetSeconds(0);
        QCOMPARE(clock.now(), taken);
        pcMs += 2 * 3600 * 1000;
        QCOMPARE(clock.now(), taken.addSecs(2 * 3600));
    }

    // A new board's clock was set two days ago to the PC's local time of then: across a change
    // of the PC's offset since, the history finds only the clock's drift of a minute to correct.
    void demoLogStartedBeforeAClockChange_data()
    {
        // In spring the PC shows 14:00 in Berlin, but the same moment two days before was 13:00.
        // An error of an hour in the history would come from this difference.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("pc");
        QTest::newRow("spring, Berlin") << QByteArray("Europe/Berlin")
                                        << QDateTime(QDate(2024, 3, 31), QTime(12, 0), Qt::UTC);
        QTest::newRow("autumn, Berlin") << QByteArray("Europe/Berlin")
                                        << QDateTime(QDate(2024, 10, 27), QTime(12, 0), Qt::UTC);
        QTest::newRow("no daylight saving, Tokyo")
            << QByteArray("Asia/Tokyo") << QDateTime(QDate(2024, 3, 31), QTime(12, 0), Qt::UTC);
    }
    void demoLogStartedBeforeAClockChange()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, pc);
        if (!LocalZone::applies)
            QSKIP("the local zone follows TZ on Unix only");
        const LocalZone local(zone);
        // Has to be moved before startDemoLog, which dates the log from the host clock.
        hostMs = pc.toMSecsSinceEpoch();
        board->startDemoLog();
        LightningHistory history;
        history.evaluate(board->log().bytes(), board->clock().now(), pc.toLocalTime());
        // The days are taken off in UTC and only then turned into local time, so the result has
        // the offset that was in force on that day.
        const QDateTime then = pc.addDays(-2).toLocalTime();
        QCOMPARE(history.referenceTime(), QDateTime(then.date(), then.time(), Qt::UTC).addSecs(-60));
        // The factor times the seconds of two days, 172800, gives the correction in seconds. It
        // may differ from a minute by less than 2 s.
        QVERIFY2(qAbs(history.driftFactor() * 2 * 24 * 3600 - 60) < 2,
                 qPrintable(QString::number(history.driftFactor())));
    }

    void logHoldsAStormAndSettingTheClockClearsIt()
    {
        QByteArray log;
        for (int block = 0; block < 8; ++block) {
            // The last two bytes are the block and the number of bytes wanted. The answer is the
            // command code 0c and 250 bytes, which makes the size 251 or 0xfb. Eight blocks give
            // the log's 2000 bytes.
            const QByteArray answer = send(QByteArray::fromHex("430403030c") + char(block) + char(250));
            QCOMPARE(answer.size(), 3 + 251);
            QCOMPARE(answer.left(4).toHex(), QByteArray("4300fb0c"));
            log += answer.mid(4);
        }
        QCOMPARE(log, board->log().bytes());
        // Reference four hours back, then events from out of range to overhead and away again.
        QCOMPARE(log.mid(2, 6).toHex(), QByteArray("05030c0a0709"));
        QCOMPARE(board->log().eventCount(), 40);
        QCOMPARE(quint8(log.at(8)), quint8(63));
        // The first event is dated 11:07:09, one hour after the reference.
        QCOMPARE(log.mid(10, 6).toHex(), QByteArray("05030c0b0709"));
        int nearest = 63;
        // Starts at 1 because entry 0 is the reference and its first byte is no distance.
        for (int k = 1; k <= 40; ++k)
            nearest = std::min(nearest, int(quint8(log.at(8 * k))));
        QCOMPARE(nearest, 1);
        // The entry after the last event is still free and reads ff.
        QCOMPARE(quint8(log.at(8 * 41 + 2)), quint8(0xFF));
        // Block 8 lies beyond the eight read above and is answered with ff for each byte asked
        // for, not with an error.
        QCOMPARE(sendHex("430403030c08 04").toHex(), QByteArray("4300050cffffffff"));

        send(QByteArray::fromHex("030800030a0102030405 06"));
        const QByteArray cleared = sendHex("430403030c0010");
        // Two zero bytes and the new time, 1 February 2003, 04:05:06, make the new reference
        // entry. The first event entry after it is free again.
        QCOMPARE(cleared.mid(4).toHex(), QByteArray("0000010203040506ffffffffffffffff"));
        QCOMPARE(board->log().eventCount(), 0);
    }

    void settingsSurviveReplugOnlyWhenSaved()
    {
        sendHex("4305020307003e1c");
        // Pulling the board takes its power, so the unsaved change to register 0 is lost and it
        // reads 24 again below.
        board->unplug();
        board->plugIn(*bus);
        // The driver still holds the device that has left the bus, so it has to be closed before
        // it can open the new one.
        driver->close();
        QVERIFY(driver->open());
        QCOMPARE(sendHex("44010100").toHex(), QByteArray("44000124"));
        sendHex("4305020307003e1c");
        // Command 5 stores the settings. The stored copy is checked before the board is pulled,
        // and then register 0 is seen to come back as 1c.
        sendHex("0302000305");
        QCOMPARE(board->chip().storedSettings().toHex(), QByteArray("1c22c200"));
        board->unplug();
        board->plugIn(*bus);
        driver->close();
        QVERIFY(driver->open());
        QCOMPARE(sendHex("44010100").toHex(), QByteArray("4400011c"));
    }

    // The antenna setting of the entry points: L in uH, C in pF, optional noise in per cent.
    void antennaSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("inductanceUh");
        QTest::addColumn<double>("capacitancePf");
        QTest::addColumn<double>("noisePercent");
        QTest::newRow("L and C") << "845,79" << true << 845.0 << 79.0 << 0.0;
        QTest::newRow("with noise, blanks") << " 400.5 , 50 , 2.5 " << true << 400.5 << 50.0 << 2.5;
        QTest::newRow("one field") << "845" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("four fields") << "845,79,1,2" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("empty") << "" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("not a number") << "845,many" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("zero inductance") << "0,79" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("negative capacitance") << "845,-1" << false << 0.0 << 0.0 << 0.0;
        // Infinity and "nan" can be read as numbers by a text conversion, so both need a check of
        // their own. Comparisons with nan are false, so a test for values of zero or less would
        // let it pass.
        QTest::newRow("infinite") << "inf,79" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("not a number at all") << "nan,79" << false << 0.0 << 0.0 << 0.0;
        // The share has to stay below 100 per cent.
        QTest::newRow("noise of 100 %") << "845,79,100" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("negative noise") << "845,79,-1" << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("beyond 1 H") << "1000001,79" << false << 0.0 << 0.0 << 0.0;
    }

    void antennaSetting()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        EmulatedChip::Antenna antenna;
        QString error;
        QCOMPARE(EmulatedChip::Antenna::parse(text, antenna, error), valid);
        QCOMPARE(error.isEmpty(), valid);
        if (!valid) {
            // The error names the refused text, and the antenna given by the caller keeps its
            // default inductance.
            QVERIFY(error.contains(text));
            QCOMPARE(antenna.inductanceUh, EmulatedChip::Antenna().inductanceUh);
            return;
        }
        QFETCH(double, inductanceUh);
        QFETCH(double, capacitancePf);
        QFETCH(double, noisePercent);
        QCOMPARE(antenna.inductanceUh, inductanceUh);
        QCOMPARE(antenna.capacitancePf, capacitancePf);
        QCOMPARE(antenna.noisePercent, noisePercent);
    }

    // The antenna oscillates at 1 / (2 pi sqrt(L C)), C its own capacitance and 8 pF a tuning
    // step; its noise stays within the share given; the tuning step is stored with the settings.
    void antennaFollowsItsCircuit()
    {
        EmulatedChip chip;
        chip.setAntenna({1000, 92, 0});
        // The low four bits are the tuning step, here 1, which adds 8 pF to the antenna's 92 pF.
        chip.setRegister(EmulatedChip::TuningRegister, 0x81);
        // 100 pF with 1 mH.
        QCOMPARE(chip.frequency(EmulatedChip::AntennaLC), 503292u);
        quint32 calibrated = 0;
        QCOMPARE(chip.calibrateLCO(calibrated), quint8(1));
        chip.setAntenna({1000, 92, 2});
        // Noise differs from reading to reading, so one value within the limits would show little.
        // The limits are 2 per cent either side of 503292 Hz.
        for (int i = 0; i < 50; ++i) {
            const quint32 noisy = chip.frequency(EmulatedChip::AntennaLC);
            QVERIFY(noisy >= 493226 && noisy <= 513358);
        }
        chip.saveSettings();
        // Puts step 12 in place of the saved step 1, so that the reset has something to undo.
        // Without the restore the check below would not find 1.
        chip.setRegister(EmulatedChip::TuningRegister, 0x0C);
        chip.powerOnReset();
        QCOMPARE(chip.tuningCapacitor(), quint8(1));
    }

    void faultsBreakOneAnswer_data()
    {
        QTest::addColumn<DemoBoard::Fault>("fault");
        // What the driver's read returns: 0 when a header arrives, although its content may be
        // wrong, and -3 when the driver gets no usable bytes.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("no answer") << DemoBoard::Fault::NoAnswer << -3 << QByteArray();
        QTest::newRow("wrong identifier") << DemoBoard::Fault::WrongIdentifier << 0 << QByteArray::fromHex("450001");
        QTest::newRow("short answer") << DemoBoard::Fault::ShortAnswer << 0 << QByteArray::fromHex("440001");
        QTest::newRow("count above 62") << DemoBoard::Fault::CountAbove62 << -3 << QByteArray();
        QTest::newRow("empty read") << DemoBoard::Fault::EmptyRead << -3 << QByteArray();
    }

    void faultsBreakOneAnswer()
    {
        QFETCH(DemoBoard::Fault, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        board->injectFault(fault);
        // The short answer needs a request whose answer has two payload bytes, so that one can be
        // left out. A modify is answered with its code and the new value, while a register read
        // has only one byte.
        const QByteArray request = QByteArray::fromHex(fault == DemoBoard::Fault::ShortAnswer ? "4305020307003e1c"
                                                                                              : "44010134");
        QCOMPARE(driver->write(raw(request), request.size()), 0);
        QCOMPARE(driver->flush(), 0);
        unsigned char answer[3] = {};
        QCOMPARE(driver->read(answer, 3), status);
        if (status == 0) {
            QCOMPARE(QByteArray(reinterpret_cast<char *>(answer), 3).toHex(),
                     (fault == DemoBoard::Fault::ShortAnswer ? QByteArray::fromHex("430001") : header).toHex());
            unsigned char rest[1];
            // One payload byte is still there to be read, as the header of either faulty answer
            // says.
            QCOMPARE(driver->read(rest, 1), 0);
        }
        // The next answer is sound again.
        driver->close();
        QVERIFY(driver->open());
        QCOMPARE(sendHex("44010134").toHex(), QByteArray("44000142"));
    }

    void unplugInTheMiddleOfARequest()
    {
        QSignalSpy removed(bus.get(), &EmulatedHidBus::deviceRemoved);
        const QString path = board->devicePath();
        // 100 bytes need two reports, 62 and 38. The board goes after the first one, so write
        // still succeeds, and the flush that sends the rest is the call that fails with -2.
        board->unplugAfterOutputReports(1);
        const QByteArray request(100, char(0));
        QCOMPARE(driver->write(raw(request), request.size()), 0);
        QVERIFY(!board->isPlugged());
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(0).toString(), path);
        QCOMPARE(driver->flush(), -2);
        driver->close();
        QVERIFY(!driver->open());
    }

    // A board pulled out during an upgrade takes its bootloader off the bus; plugged in again,
    // it starts its application.
    void unplugDuringBootloader_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("unplugged") << false;
        QTest::newRow("board destroyed") << true;
    }
    void unplugDuringBootloader()
    {
        QFETCH(bool, destroyed);
        KovComStream stream(driver.get());
        stream.telegramHandler = [](const QString &, int) {};
        EnterBootloaderObject enter;
        stream.writeObject(&enter);
        stream.flush();
        driver->close();
        const std::vector<EmulatedHidDevice *> devices = bus->devices();
        // Entering the bootloader swaps devices: the application has left the bus and the
        // bootloader, with product id 0, is the only one on it.
        QCOMPARE(int(devices.size()), 1);
        QCOMPARE(devices.front()->productId(), quint16(0));
        // Kept as a copy, since the device is gone by the time the signal is compared.
        const QString bootloaderPath = devices.front()->path();

        // Created after the swap, so it counts only the removal of the bootloader and not that of
        // the application.
        QSignalSpy removed(bus.get(), &EmulatedHidBus::deviceRemoved);
        if (destroyed)
            board.reset();
        else
            board->unplug();
        QVERIFY(bus->devices().empty());
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(0).toString(), bootloaderPath);
        if (destroyed)
            return;
        // Unplugging a board that is already off the bus does nothing and sends no second signal.
        board->unplug();
        QCOMPARE(removed.size(), 1);
        QVERIFY(!board->plugIn(*bus).isEmpty());
        QVERIFY(driver->open());
        QCOMPARE(sendHex("44010134").toHex(), QByteArray("44000142"));
    }

    void controlObjectsThroughTheStream()
    {
        KovComStream stream(driver.get());
        QStringList telegrams;
        stream.telegramHandler = [&](const QString &xml, int) { telegrams.append(xml); };

        FirmwareNumberObject number;
        stream.readObject(&number);
        QCOMPARE(stream.status, 0);
        QCOMPARE(number.result, quint8(0));
        // The three number bytes 01 02 00 are put together with the first as the highest.
        QCOMPARE(number.number, 0x010200u);

        GetFirmwareInfoObject info;
        stream.readObject(&info);
        QCOMPARE(stream.status, 0);
        QCOMPARE(QString::fromLatin1(info.info), board->firmwareInformation);

        YW3108RegisterObject write(0x02, 0x3B);
        stream.writeObject(&write);
        // The write has to be sent out before the chip's register can be looked at directly below.
        stream.flush();
        QCOMPARE(stream.status, 0);
        QCOMPARE(board->chip().readRegister(0x02), quint8(0x3B));
        YW3108RegisterObject read(YW3108Identification::Register);
        stream.readObject(&read);
        QCOMPARE(stream.status, 0);
        QCOMPARE(read.value, unsigned(YW3108Identification::Value));

        ResetObject reset;
        // Register 2 was set to 3b above and is back at its default c2 after the reset. No flush
        // follows, so the reset has to reach the board within writeObject.
        reset.objects = 0x02;
        stream.writeObject(&reset);
        QCOMPARE(stream.status, 0);
        QCOMPARE(board->chip().readRegister(0x02), quint8(0xC2));

        QSignalSpy removed(bus.get(), &EmulatedHidBus::deviceRemoved);
        // Has to come last, because the application leaves the bus with it. The read after it
        // fails with -2, the same status as when the board is pulled out.
        EnterBootloaderObject enter;
        stream.writeObject(&enter);
        stream.flush();
        QCOMPARE(stream.status, 0);
        QVERIFY(board->bootloaderRequested());
        QVERIFY(!board->isPlugged());
        QCOMPARE(removed.size(), 1);
        QVERIFY(!telegrams.isEmpty());
        stream.readObject(&read);
        QCOMPARE(stream.status, -2);
    }
};

// The test needs an event loop application but no window system. The moc include follows because
// the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestEmulator)
#include "tst_emulator.moc"
