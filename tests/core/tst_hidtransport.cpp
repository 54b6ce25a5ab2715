/*
 * Exercises the HID link to a board in software: HidComDriver, CHIDDevice and the enumeration
 * helpers run against an emulated bus instead of the system's HID backend. Before each test init
 * installs a fresh bus with one scripted board attached, and cleanup puts the system backend back
 * and deletes the bus. A test queues input reports on the board, drives the code under test, then
 * compares return codes and the output reports the board recorded. The tests share no state beyond
 * what init builds anew, except for the vendor environment variable, which its test unsets again.
 */
#include "comm/hid/CHIDDevice.h"
#include "comm/DemoBoardVendor.h"
#include "comm/hid/HidComDriver.h"
#include "emulator/EmulatedHidBus.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <thread>
#include <QtTest>

namespace {

// Also the value the vendor ID tests at the end expect when the environment gives no usable ID.
constexpr quint16 vid = 0x04D8;
constexpr quint16 pid = 0xD001;

// A device that records every output report and answers with the input reports a test queues.
class ScriptedHidDevice : public EmulatedHidDevice
{
public:
    // The default of 65 bytes is one report ID, one sequence byte, one count byte and 62 payload
    // bytes. The other lengths serve the tests in which the driver must refuse a device.
    ScriptedHidDevice(quint16 inputLength = 65, quint16 outputLength = 65, quint16 productId = pid)
        : EmulatedHidDevice(vid, productId, inputLength, outputLength)
    {
    }
    // Arrives at the full input report length even when fewer bytes are given: a two-byte payload
    // is read back as 65 bytes in hidDeviceResultCodes. queueShortInput keeps the length as given.
    void queueInput(const QByteArray &report) { sendInputReport(report); }
    void queueShortInput(const QByteArray &report) { sendShortInputReport(report); }
    // An input report of the board link: ID 0, sequence, count, then the payload.
    void queuePayload(const QByteArray &payload, int count = -1)
    {
        // The sequence byte stays 0 in each report queued here, and tests read several in a row,
        // so the driver is not expected to check the sequence of its input.
        QByteArray report(3, '\0');
        // A negative count stands for the payload's own size, so a 13-byte payload gets count 13.
        report[2] = char(count < 0 ? payload.size() : count);
        queueInput(report + payload);
    }

    // Whole reports in the order they were sent: index 0 is the report ID, 1 the sequence, 2 the
    // count, and the payload starts at 3.
    QList<QByteArray> outputs;

protected:
    bool outputReport(const QByteArray &report) override
    {
        outputs.append(report);
        return true;
    }
};

// Consecutive values starting at first, so a lost, repeated or shifted byte shows in a comparison.
// Only the low byte is kept: a start of 0x100 gives 0 again.
QByteArray bytes(int count, int first = 0)
{
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data.append(char(first + i));
    return data;
}

} // namespace

class TestHidTransport : public QObject
{
    Q_OBJECT

private:
    // Owned by the fixture; setHidBackend only borrows it, which is why cleanup deletes it.
    EmulatedHidBus *bus = nullptr;
    // Owned by the bus, not by the fixture. A test that removes the board must attach another and
    // reassign this before using it again.
    ScriptedHidDevice *board = nullptr;

    // Hands ownership to the bus and keeps a plain pointer for the test. The pointer has to be
    // taken before the move, which leaves the unique_ptr empty.
    ScriptedHidDevice *attach(std::unique_ptr<ScriptedHidDevice> device)
    {
        ScriptedHidDevice *raw = device.get();
        bus->attach(std::move(device));
        return raw;
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, so queued input,
    // recorded outputs and held flags never carry over.
    void init()
    {
        bus = new EmulatedHidBus;
        // Time-outs are immediate: the tests check what a time-out does, not how long it takes.
        bus->setTimeoutScale(0);
        setHidBackend(bus);
        board = attach(std::make_unique<ScriptedHidDevice>());
    }

    // The backend is reset before the bus is deleted, or the global backend would point at a
    // destroyed object. Drivers and devices are locals of the test functions, so they are gone by
    // now and the bus outlives their handles.
    void cleanup()
    {
        setHidBackend(nullptr);
        delete bus;
        bus = nullptr;
    }

    void shortRequestIsSentOnFlushAsOnePaddedReport()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        const QByteArray request = bytes(10, 0x10);
        QCOMPARE(driver.write(reinterpret_cast<const unsigned char *>(request.constData()), 10), 0);
        QVERIFY(board->outputs.isEmpty());
        QCOMPARE(driver.flush(), 0);
        QCOMPARE(board->outputs.size(), 1);
        // Header 00 01 0a is ID 0, first sequence number 1 and count 10. The 52 filler bytes bring
        // 3 + 10 up to 65; the count tells the receiver where the payload ends.
        const QByteArray expected = QByteArray::fromHex("00010a") + request + QByteArray(52, char(0xCB));
        QCOMPARE(board->outputs.first(), expected);
    }

    // 62 bytes (0x3e) fill a report exactly, so write sends it without waiting. The flush that
    // follows must not add an empty report.
    void fullPayloadLeavesAtOnceAndFlushSendsNothing()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        const QByteArray request = bytes(62);
        QCOMPARE(driver.write(reinterpret_cast<const unsigned char *>(request.constData()), 62), 0);
        QCOMPARE(board->outputs.size(), 1);
        QCOMPARE(board->outputs.first(), QByteArray::fromHex("00013e") + request);
        QCOMPARE(driver.flush(), 0);
        QCOMPARE(board->outputs.size(), 1);
    }

    // Of 100 bytes the first 62 leave at once and 38 stay buffered. With the 4 bytes of the next
    // write the second report has count 42 (0x2a) and 65 - 3 - 42 = 20 filler bytes.
    void longRequestKeepsItsTailUntilFlush()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        const QByteArray request = bytes(100);
        QCOMPARE(driver.write(reinterpret_cast<const unsigned char *>(request.constData()), 100), 0);
        QCOMPARE(board->outputs.size(), 1);
        QCOMPARE(board->outputs.at(0), QByteArray::fromHex("00013e") + request.left(62));
        // The tail joins the next write in the same report.
        const QByteArray more = bytes(4, 0xA0);
        QCOMPARE(driver.write(reinterpret_cast<const unsigned char *>(more.constData()), 4), 0);
        QCOMPARE(driver.flush(), 0);
        QCOMPARE(board->outputs.size(), 2);
        QCOMPARE(board->outputs.at(1),
                 QByteArray::fromHex("00022a") + request.mid(62) + more + QByteArray(20, char(0xCB)));
    }

    // Read sizes need not match report sizes: 13 payload bytes are taken as 3 and then 10, with
    // the driver keeping the rest of the report between the calls.
    void readsTakeOneReportPiecewise()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        board->queuePayload(bytes(13, 1));
        board->queuePayload(bytes(5, 0x60));
        unsigned char first[3];
        unsigned char second[10];
        QCOMPARE(driver.read(first, 3), 0);
        QCOMPARE(driver.read(second, 10), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(first), 3), bytes(3, 1));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(second), 10), bytes(10, 4));
        // The second report was not touched by those reads.
        unsigned char next[5];
        QCOMPARE(driver.read(next, 5), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(next), 5), bytes(5, 0x60));
    }

    // One read may need several reports: 62 bytes come from the first and 38 from the second,
    // joined without the headers.
    void readSpansReports()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        const QByteArray answer = bytes(100);
        board->queuePayload(answer.left(62));
        board->queuePayload(answer.mid(62));
        unsigned char data[100];
        QCOMPARE(driver.read(data, 100), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(data), 100), answer);
    }

    void readTimeoutIsStickyUntilReopen()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        // The driver replaces the infinite read timeout a bare CHIDDevice starts with, so a silent
        // board ends in an error instead of a hang.
        QCOMPARE(driver.device->readTimeout, 1000u);
        QCOMPARE(driver.device->writeTimeout, 1000u);
        unsigned char data[3];
        QCOMPARE(driver.read(data, 3), -3);
        const unsigned char request[] = {0x44, 0x01, 0x01, 0x34};
        // The failed read latches -3, and later writes, flushes and reads return it without
        // touching the device: no output is recorded, and the report queued next stays unread.
        QCOMPARE(driver.write(request, 4), -3);
        QCOMPARE(driver.flush(), -3);
        board->queuePayload(bytes(3));
        QCOMPARE(driver.read(data, 3), -3);
        QVERIFY(board->outputs.isEmpty());
        // open on an existing device keeps the failure.
        QVERIFY(driver.open());
        QCOMPARE(driver.flush(), -3);

        // Only close clears the latched status; the open that follows then starts a working
        // connection.
        QVERIFY(driver.close());
        QCOMPARE(driver.status, 0);
        QVERIFY(driver.open());
        QCOMPARE(driver.write(request, 4), 0);
        QCOMPARE(driver.flush(), 0);
        QCOMPARE(board->outputs.size(), 1);
        // Satisfied by the report queued while the driver was in its failed state, the only one
        // this test queues. Input still waiting at the device therefore outlives the reopen.
        QCOMPARE(driver.read(data, 3), 0);
    }

    void readWaitsForAReportFromAnotherThread()
    {
        // With init's scale of 0 the read would time out before the producer thread had queued
        // anything.
        bus->setTimeoutScale(1);
        CHIDDevice device;
        QCOMPARE(device.Open(vid, pid), quint8(CHIDDevice::Success));
        device.readTimeout = 1000;
        std::thread producer([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            board->queuePayload(bytes(1, 5));
        });
        unsigned char report[65];
        int got = 0;
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::Success));
        producer.join();
        // Index 3 is the first payload byte, after ID, sequence and count.
        QCOMPARE(report[3], 5);
        // A short scaled time-out really waits and then times out.
        bus->setTimeoutScale(0.001);
        // 1000 scaled by 0.001 leaves a wait of 1, and the only queued report has already been
        // taken.
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::TimedOut));
    }

    // The sequence counts over the driver's lifetime, not per connection. Output i carries (i + 1)
    // modulo 256: index 3, the first after the reopen, has 4, index 254 has 255, index 255 has 0
    // and index 256 has 1.
    void sequenceSurvivesReopenAndWraps()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        const unsigned char byte = 0x55;
        for (int i = 0; i < 3; ++i) {
            driver.write(&byte, 1);
            driver.flush();
        }
        driver.close();
        QVERIFY(driver.open());
        for (int i = 3; i < 257; ++i) {
            driver.write(&byte, 1);
            QCOMPARE(driver.flush(), 0);
        }
        QCOMPARE(board->outputs.size(), 257);
        QCOMPARE(quint8(board->outputs.at(0).at(1)), quint8(1));
        QCOMPARE(quint8(board->outputs.at(3).at(1)), quint8(4));
        QCOMPARE(quint8(board->outputs.at(254).at(1)), quint8(255));
        QCOMPARE(quint8(board->outputs.at(255).at(1)), quint8(0));
        QCOMPARE(quint8(board->outputs.at(256).at(1)), quint8(1));
    }

    void malformedInputReportFailsTheRead_data()
    {
        QTest::addColumn<QByteArray>("report");
        // The payload area holds 62 bytes, so a count of 63 would reach one byte past the end of
        // the 65-byte report.
        QTest::newRow("count 63") << QByteArray::fromHex("00003f") + bytes(62);
        QTest::newRow("count 255") << QByteArray::fromHex("0000ff") + bytes(62);
        // A count of 0 is an error too: a report without payload would not bring the read any
        // further.
        QTest::newRow("no payload") << QByteArray::fromHex("000000");
        QTest::newRow("zero bytes") << QByteArray();
    }

    void malformedInputReportFailsTheRead()
    {
        QFETCH(QByteArray, report);
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        board->queueInput(report);
        unsigned char data[70];
        QCOMPARE(driver.read(data, 3), -3);
        // Nothing else is queued, and the failure must persist rather than turn into a success on
        // the next call.
        QCOMPARE(driver.read(data, 3), -3);
    }

    // hidraw delivers a report the device sent short as it came; its count byte is judged against
    // the bytes that arrived, not against the report length.
    void shortInputReport_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<int>("status");
        // Eight bytes arrive, and 3 + 5 = 8 just fits. In the next row a count of 10 needs 13
        // bytes, and in the one after a count of 1 needs 4 where 3 arrived.
        QTest::newRow("count within the bytes received") << QByteArray::fromHex("000005") + bytes(5, 1) << 0;
        QTest::newRow("count beyond the bytes received") << QByteArray::fromHex("00000a") + bytes(5, 1) << -3;
        QTest::newRow("count byte one past the end") << QByteArray::fromHex("000001") << -3;
        // With two bytes the count position itself was not received, so its value must not be
        // taken from what the buffer held before.
        QTest::newRow("no count byte") << QByteArray::fromHex("0000") << -3;
    }

    void shortInputReport()
    {
        QFETCH(QByteArray, report);
        QFETCH(int, status);
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        board->queueShortInput(report);
        unsigned char data[8] = {};
        QCOMPARE(driver.read(data, 5), status);
        if (status == 0)
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), 5), bytes(5, 1));
    }

    // Both directions need the full 65 bytes; one byte less in either, or no output report at all,
    // makes the board unusable.
    void devicesWithShortReportsAreRefused_data()
    {
        QTest::addColumn<int>("inputLength");
        QTest::addColumn<int>("outputLength");
        QTest::newRow("input 64") << 64 << 65;
        QTest::newRow("output 64") << 65 << 64;
        QTest::newRow("no output") << 65 << 0;
    }

    void devicesWithShortReportsAreRefused()
    {
        QFETCH(int, inputLength);
        QFETCH(int, outputLength);
        // The regular board has to go first, or open would find it and succeed.
        bus->remove(board);
        board = attach(std::make_unique<ScriptedHidDevice>(inputLength, outputLength));
        HidComDriver driver(vid, pid);
        QVERIFY(!driver.open());
        QVERIFY(!driver.isOpen);
        QVERIFY(!driver.device);
        const unsigned char byte = 0;
        QCOMPARE(driver.write(&byte, 1), -1);
        // The refused device is not left held, and the refusal says why.
        QCOMPARE(CountHIDDevices(vid, pid), 1);
        QCOMPARE(driver.openProblem.kind, HidComDriver::OpenProblem::NoUsableReports);
        QCOMPARE(driver.openProblem.path, board->path());
        QCOMPARE(int(driver.openProblem.inputReportLength), inputLength);
        QCOMPARE(int(driver.openProblem.outputReportLength), outputLength);
    }

    // A board another program holds is told apart from one that is not there, with its holder;
    // a chosen path opens that board only, and the reopen after a failure takes it again, never
    // another one.
    void heldIsNotAbsent()
    {
        HidComDriver driver(vid, pid);
        // The board stays attached but cannot be opened, so the driver has to report Held and pass
        // on the holder text.
        bus->setHeldElsewhere(board, true, "PID 42 (other)");
        QVERIFY(!driver.open());
        QCOMPARE(driver.openProblem.kind, HidComDriver::OpenProblem::Held);
        QCOMPARE(driver.openProblem.path, board->path());
        QCOMPARE(driver.openProblem.holder, QString("PID 42 (other)"));
        bus->setHeldElsewhere(board, false);

        ScriptedHidDevice *second = attach(std::make_unique<ScriptedHidDevice>());
        // Both boards are free here, so opening the second one shows that the path decides and not
        // the order of enumeration.
        driver.devicePath = second->path();
        QVERIFY(driver.open());
        QCOMPARE(driver.openedPath, second->path());
        QVERIFY(driver.reopen());
        QCOMPARE(driver.openedPath, second->path());
        bus->remove(second);
        // The first board is still attached and free, yet reopen must fail instead of switching to
        // it.
        QVERIFY(!driver.reopen());
        QVERIFY(!driver.isOpen);

        driver.devicePath = "emulated-hid-none";
        QVERIFY(!driver.open());
        QCOMPARE(driver.openProblem.kind, HidComDriver::OpenProblem::NoDevice);
    }

    // Without an open device the calls return -1, which keeps this case apart from -2 for a failed
    // write and -3 for a failed read.
    void absentBoardReportsNotOpen()
    {
        bus->remove(board);
        HidComDriver driver(vid, pid);
        QVERIFY(!driver.open());
        const unsigned char byte = 0;
        unsigned char data[3];
        QCOMPARE(driver.write(&byte, 1), -1);
        QCOMPARE(driver.flush(), -1);
        QCOMPARE(driver.read(data, 3), -1);
    }

    void unpluggedBoardFailsWritesAndReads()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        bus->remove(board);
        const unsigned char byte = 0;
        // A single byte is only buffered, so write still succeeds; the loss appears when flush
        // tries to send.
        QCOMPARE(driver.write(&byte, 1), 0);
        QCOMPARE(driver.flush(), -2);
        unsigned char data[3];
        // This is the status latched by the failed flush. The second driver below has no earlier
        // failure, so its read reports its own code, -3.
        QCOMPARE(driver.read(data, 3), -2);

        HidComDriver reader(vid, pid);
        board = attach(std::make_unique<ScriptedHidDevice>());
        QVERIFY(reader.open());
        bus->remove(board);
        QCOMPARE(reader.read(data, 3), -3);
    }

    void closeDropsBytesOfTheOldConnection()
    {
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        // Leaves something in both directions at close: six received bytes not yet read, and below
        // three written bytes not yet flushed.
        board->queuePayload(bytes(10));
        unsigned char data[4];
        QCOMPARE(driver.read(data, 4), 0);
        const unsigned char stale[] = {1, 2, 3};
        driver.write(stale, 3);
        driver.close();
        QVERIFY(driver.open());
        const unsigned char fresh = 0x77;
        driver.write(&fresh, 1);
        driver.flush();
        QCOMPARE(board->outputs.size(), 1);
        // Bytes 2 and 3 are count 1 and the fresh byte. Had the stale bytes survived, the count
        // would be 4.
        QCOMPARE(board->outputs.first().mid(2, 2), QByteArray::fromHex("0177"));
        board->queuePayload(bytes(2, 0x40));
        QCOMPARE(driver.read(data, 2), 0);
        // A leftover of the old report would have given 4 here, its fifth byte.
        QCOMPARE(data[0], 0x40);
    }

    // What came before a request: the rest of the report last read and every queued report,
    // each counted once; nothing is waited for, and the link goes on with what comes next.
    void discardInputDropsWhatIsQueued_data()
    {
        QTest::addColumn<int>("taken");  // bytes read from the first queued report
        QTest::addColumn<int>("queued"); // reports queued
        QTest::addColumn<int>("dropped");
        QTest::newRow("nothing") << 0 << 0 << 0;
        // Four of ten bytes are read, and the six left in the driver count as one dropped report.
        // In the next row all ten are read, so only the two queued reports count.
        QTest::newRow("rest of a report") << 4 << 1 << 1;
        QTest::newRow("report read to its end, two more") << 10 << 3 << 2;
        QTest::newRow("three queued") << 0 << 3 << 3;
        // 64 is the inputBufferCount that hidDeviceResultCodes expects of an open device.
        QTest::newRow("more than the queue holds") << 0 << 100 << 64;
    }
    void discardInputDropsWhatIsQueued()
    {
        QFETCH(int, taken);
        QFETCH(int, queued);
        QFETCH(int, dropped);
        // Real time-outs: a wait would show.
        bus->setTimeoutScale(1);
        HidComDriver driver(vid, pid);
        QVERIFY(driver.open());
        for (int i = 0; i < queued; ++i)
            board->queuePayload(bytes(10, 0x10 * (i + 1)));
        unsigned char data[10];
        if (taken > 0)
            QCOMPARE(driver.read(data, taken), 0);
        QElapsedTimer took;
        took.start();
        QCOMPARE(driver.discardInput(), dropped);
        // The driver's read timeout is 1000 at full scale, so even one wait for input would break
        // this limit.
        QVERIFY(took.elapsed() < 500);
        QCOMPARE(driver.status, 0);
        board->queuePayload(bytes(3, 0x70));
        QCOMPARE(driver.read(data, 3), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(data), 3), bytes(3, 0x70));
    }

    // Checks CHIDDevice without the driver's buffering and latched status: each call here reports
    // its own result, so a timed-out read can be followed by a successful one.
    void hidDeviceResultCodes()
    {
        CHIDDevice device;
        QCOMPARE(device.inputBufferCount, 0u);
        QCOMPARE(device.readTimeout, CHIDDevice::InfiniteTimeout);
        unsigned char report[CHIDDevice::ControlBufferSize] = {};
        int got = -1;
        QCOMPARE(device.Open(vid, 0x1234), quint8(CHIDDevice::NoMatchingDevice));
        QCOMPARE(device.WriteReport(0, report), quint8(CHIDDevice::NotOpen));
        QCOMPARE(device.SetOutputReport(report), quint8(CHIDDevice::NotOpen));

        QCOMPARE(device.Open(vid, pid), quint8(CHIDDevice::Success));
        QCOMPARE(device.inputReportLength, quint16(65));
        QCOMPARE(device.outputReportLength, quint16(65));
        QCOMPARE(device.featureReportLength, quint16(0));
        QCOMPARE(device.inputBufferCount, 64u);
        QCOMPARE(device.Open(vid, pid), quint8(CHIDDevice::AlreadyOpen));
        // The length passed must fit the opened device: 66 is refused for its 65-byte output
        // report, as is 64 for its input report.
        QCOMPARE(device.WriteReport(66, report), quint8(CHIDDevice::LengthNotAcceptable));
        QCOMPARE(device.ReadReport(64, report, got), quint8(CHIDDevice::LengthNotAcceptable));

        // The timeout starts out infinite, so it is made finite before reading from an empty
        // queue.
        device.readTimeout = 1000;
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::TimedOut));
        board->queuePayload(bytes(2, 9));
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::Success));
        QCOMPARE(got, 65);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(report), 5), QByteArray::fromHex("000002") + bytes(2, 9));

        report[0] = 0;
        report[1] = 0x42;
        QCOMPARE(device.SetOutputReport(report), quint8(CHIDDevice::Success));
        // The buffer is larger than a report, but only the device's output report length is sent.
        QCOMPARE(board->outputs.last().size(), 65);
        QCOMPARE(board->outputs.last().at(1), char(0x42));
        board->queuePayload(bytes(1, 7));
        // The fill makes stale bytes visible: after GetInputReport index 100, beyond the 65-byte
        // report, must read 0, so the rest of the buffer is cleared as well.
        std::fill(std::begin(report), std::end(report), 0xEE);
        report[0] = 0;
        QCOMPARE(device.GetInputReport(report), quint8(CHIDDevice::Success));
        QCOMPARE(report[3], 7);
        QCOMPARE(report[100], 0);
        // The call before took the only queued report. An empty queue is a failed transfer here,
        // not a timeout.
        QCOMPARE(device.GetInputReport(report), quint8(CHIDDevice::TransferFailed));

        bus->remove(board);
        QCOMPARE(device.WriteReport(65, report), quint8(CHIDDevice::TransferFailed));
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::TransferFailed));
        device.Close();
        QVERIFY(!device.isOpen);
        QCOMPARE(device.inputReportLength, quint16(0));
        // Close sets the report lengths back to 0, so a request for 65 bytes fails on its length
        // instead of with NotOpen.
        QCOMPARE(device.ReadReport(65, report, got), quint8(CHIDDevice::LengthNotAcceptable));
    }

    void enumerationSkipsHeldDevices()
    {
        ScriptedHidDevice *second = attach(std::make_unique<ScriptedHidDevice>());
        // A product ID of 0 is matched like any other and is no wildcard: it finds this one
        // device, and this device does not add to the count for pid.
        attach(std::make_unique<ScriptedHidDevice>(65, 65, 0x0000));
        QCOMPARE(CountHIDDevices(vid, pid), 2);
        QCOMPARE(CountHIDDevices(vid, 0x0000), 1);
        bus->setHeldElsewhere(board, true);
        QCOMPARE(CountHIDDevices(vid, pid), 1);

        // Open takes the first device it can have; then that one counts as held too.
        CHIDDevice device;
        QCOMPARE(device.Open(vid, pid), quint8(CHIDDevice::Success));
        QCOMPARE(device.handle->info().path, second->path());
        QCOMPARE(CountHIDDevices(vid, pid), 0);
        device.Close();
        QCOMPARE(CountHIDDevices(vid, pid), 1);
    }

    // The system's own backend (hidraw; on Windows hidapi's, which cannot start under Wine): a
    // path that names no device is not listed, opens nothing and is told absent.
    void systemBackendFindsNoSuchDevice()
    {
        setHidBackend(nullptr);
        HidBackend &system = hidBackend();
        QVERIFY(&system != bus);
#ifdef Q_OS_WIN
        const QString path = "\\\\?\\hid#vid_ffff&pid_fffe#0&0&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
#else
        const QString path = "/dev/hidraw-none";
#endif
        for (const HidDeviceInfo &device : system.enumerate())
            QVERIFY(device.path != path);
        QVERIFY(!system.open(path));
        // Preset so that the check below proves openFailure clears the holder when there is none.
        QString holder = "stale";
        QCOMPARE(system.openFailure(path, holder), HidOpenFailure::Absent);
        QVERIFY(holder.isEmpty());
    }

    void devicePathsByIndex()
    {
        attach(std::make_unique<ScriptedHidDevice>());
        QString path;
        QVERIFY(GetHIDDevicePath(0, path));
        QCOMPARE(path, board->path());
        QVERIFY(GetHIDDevicePath(1, path));
        // Two boards are attached, so 0 and 1 are the valid indexes; 2 and -1 must fail.
        QVERIFY(!GetHIDDevicePath(2, path));
        QVERIFY(!GetHIDDevicePath(-1, path));
        for (int i = 0; i < 70; ++i)
            attach(std::make_unique<ScriptedHidDevice>());
        // 72 devices are attached by now, but the lookup ends at 64 of them, which makes 63 the
        // last index that works.
        QVERIFY(GetHIDDevicePath(63, path));
        QVERIFY(!GetHIDDevicePath(64, path));
    }

    void busReportsArrivalAndRemoval()
    {
        // The spies are created after init attached the regular board, so they count only the
        // device added below.
        QSignalSpy arrived(bus, &EmulatedHidBus::deviceArrived);
        QSignalSpy removed(bus, &EmulatedHidBus::deviceRemoved);
        ScriptedHidDevice *device = attach(std::make_unique<ScriptedHidDevice>(65, 65, 0x0000));
        // Copied while the device is attached, so the check after the removal does not need the
        // device pointer.
        const QString path = device->path();
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived.first(), QVariantList({path, QVariant::fromValue(vid), QVariant::fromValue(quint16(0))}));
        bus->remove(device);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(0).toString(), path);
        QCOMPARE(removed.first().at(2).value<quint16>(), quint16(0));
    }

    // The value is read as hexadecimal, with or without 0x and with blanks around it. Text that is
    // not hex, or a number over 16 bits such as 12345, falls back to the default.
    void vendorIdComesFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("unset") << QByteArray() << 0x04D8;
        QTest::newRow("plain hex") << QByteArray("1a2B") << 0x1A2B;
        QTest::newRow("prefixed") << QByteArray(" 0x0483 ") << 0x0483;
        QTest::newRow("not hex") << QByteArray("zz") << 0x04D8;
        QTest::newRow("too large") << QByteArray("12345") << 0x04D8;
    }

    void vendorIdComesFromTheEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        // A null QByteArray marks the row in which the variable must not exist at all, which
        // differs from setting it to an empty value.
        if (value.isNull())
            qunsetenv("YW3108_VENDOR_ID");
        else
            qputenv("YW3108_VENDOR_ID", value);
        // The variable changes from row to row within one process, so the function has to read it
        // on each call and must not cache the first result.
        QCOMPARE(int(demoBoardVendorId()), expected);
        qunsetenv("YW3108_VENDOR_ID");
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestHidTransport)
#include "tst_hidtransport.moc"
