// The virtual demo board's bridge and its fault options without the kernel: the bridge drives a
// stand-in for the uhid device (defined here, in place of the one that talks to /dev/uhid), which
// records what the kernel would be told. The kernel suite runs the same board on /dev/uhid.

#include "comm/DemoBoardVendor.h"
#include "virtualboard/UhidBoardBridge.h"
#include "virtualboard/UhidDevice.h"

#include <QtTest>

namespace {

// What the stand-in was asked to do, in order.
struct UhidRecord
{
    QList<UhidDevice::Identity> created;
    int destroyed = 0;
    // Input reports handed to the host, without report ID.
    QList<QByteArray> inputs;
};

UhidRecord &record()
{
    static UhidRecord kept;
    return kept;
}

// Register 0x34 read request in a 65-byte output report with sequence number sequence.
QByteArray readRequest(int sequence)
{
    QByteArray report(65, '\0');
    const char request[] = {0x00, char(sequence), 0x04, 0x44, 0x01, 0x01, 0x34};
    report.replace(0, sizeof request, QByteArray(request, sizeof request));
    return report;
}

// The bootloader's erase of one byte at address 0x1E00; its reports begin with 0x55 where a
// report ID would stand.
QByteArray eraseRequest()
{
    QByteArray report(65, '\0');
    const char request[] = {0x55, 0x03, 0x00, 0x1E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    report.replace(0, sizeof request, QByteArray(request, sizeof request));
    return report;
}

// The payload count byte of an application input report, and its answer's register value.
int payloadCount(const QByteArray &input)
{
    return quint8(input.at(1));
}
quint8 answeredValue(const QByteArray &input)
{
    return quint8(input.at(5));
}

} // namespace

UhidDevice::UhidDevice() = default;
UhidDevice::~UhidDevice() = default;

bool UhidDevice::open(QString &)
{
    return true;
}

bool UhidDevice::create(const Identity &identity)
{
    record().created << identity;
    m_created = true;
    ++m_generation;
    return true;
}

void UhidDevice::destroy()
{
    if (!m_created)
        return;
    m_created = false;
    ++record().destroyed;
}

bool UhidDevice::sendInput(const QByteArray &data)
{
    record().inputs << data;
    return true;
}

bool UhidDevice::handleEvent(const OutputHandler &)
{
    return true;
}

QString UhidDevice::hidrawNode() const
{
    return QString();
}

class tst_UhidBoardBridge : public QObject
{
    Q_OBJECT

private slots:
    void init() { record() = UhidRecord(); }

    // The fault options count the output reports from the start: the board answers that many
    // (less the last one, when it leaves), then nothing more.
    void countedFaults_data()
    {
        QTest::addColumn<int>("muteAfter");
        QTest::addColumn<int>("leaveAfter");
        QTest::addColumn<int>("answered");
        QTest::newRow("no fault") << -1 << -1 << 4;
        QTest::newRow("--mute-after 2") << 2 << -1 << 2;
        QTest::newRow("--mute-after 0") << 0 << -1 << 0;
        QTest::newRow("--leave-after 3") << -1 << 3 << 2;
    }
    void countedFaults()
    {
        QFETCH(int, muteAfter);
        QFETCH(int, leaveAfter);
        QFETCH(int, answered);
        UhidDevice uhid;
        UhidBoardBridge::Faults faults;
        faults.muteAfter = muteAfter;
        faults.leaveAfter = leaveAfter;
        UhidBoardBridge bridge(uhid, faults);
        QVERIFY(bridge.start(false));
        QCOMPARE(record().created.size(), 1);
        QCOMPARE(record().created.first().productId, demoBoardApplicationProductId);

        for (int sequence = 1; sequence <= 4; ++sequence) {
            bridge.outputReport(readRequest(sequence));
            QCOMPARE(record().inputs.size(), std::min(sequence, answered));
        }
        for (const QByteArray &input : record().inputs)
            QCOMPARE(answeredValue(input), quint8(0x42));
        QCOMPARE(bridge.hasLeft(), leaveAfter > 0);
        QCOMPARE(uhid.isCreated(), leaveAfter < 0);
        QCOMPARE(record().destroyed, leaveAfter > 0 ? 1 : 0);
    }

    // --late-once: the answer to that report is held back past the host's time-out, and the
    // answers after it wait behind it.
    void lateOnceHoldsThatAnswerAndTheOnesAfter()
    {
        UhidDevice uhid;
        UhidBoardBridge::Faults faults;
        faults.lateOnce = 2;
        UhidBoardBridge bridge(uhid, faults);
        QVERIFY(bridge.start(false));
        QCOMPARE(bridge.msUntilLateAnswers(), -1);
        bridge.outputReport(readRequest(1));
        QCOMPARE(record().inputs.size(), 1);
        bridge.outputReport(readRequest(2));
        bridge.outputReport(readRequest(3));
        QCOMPARE(record().inputs.size(), 1);
        const int due = bridge.msUntilLateAnswers();
        QVERIFY2(due > 1000 && due <= UhidBoardBridge::LateAnswerMs, qPrintable(QString::number(due)));
        // Not before they are due.
        bridge.sendLateAnswers();
        QCOMPARE(record().inputs.size(), 1);
    }

    // --stray-answers: every answer's input report is filled up with register answers that no
    // request asked for.
    void strayAnswersFillTheReport_data()
    {
        QTest::addColumn<bool>("stray");
        QTest::newRow("well-behaved") << false;
        QTest::newRow("--stray-answers") << true;
    }
    void strayAnswersFillTheReport()
    {
        QFETCH(bool, stray);
        UhidDevice uhid;
        UhidBoardBridge::Faults faults;
        faults.strayAnswers = stray;
        UhidBoardBridge bridge(uhid, faults);
        QVERIFY(bridge.start(false));
        bridge.outputReport(readRequest(1));
        QCOMPARE(record().inputs.size(), 1);
        const QByteArray input = record().inputs.first();
        QCOMPARE(answeredValue(input), quint8(0x42));
        QCOMPARE(payloadCount(input), stray ? 4 + 4 * 14 : 4);
        if (stray)
            QCOMPARE(quint8(input.at(9)), DemoBoard::StrayValue);
    }

    // --bootloader-refuses: the bootloader answers an erase with a failure status; --bootloader
    // starts the board in it.
    void bootloaderRefuses_data()
    {
        QTest::addColumn<bool>("refuses");
        QTest::newRow("bootloader") << false;
        QTest::newRow("--bootloader-refuses") << true;
    }
    void bootloaderRefuses()
    {
        QFETCH(bool, refuses);
        UhidDevice uhid;
        UhidBoardBridge::Faults faults;
        faults.bootloaderRefuses = refuses;
        UhidBoardBridge bridge(uhid, faults);
        QVERIFY(bridge.start(true));
        QCOMPARE(record().created.first().productId, demoBoardBootloaderProductId);
        bridge.outputReport(eraseRequest());
        QCOMPARE(record().inputs.size(), 1);
        // [0x55, code, status]: the kernel takes it without its first byte.
        const QByteArray reply = record().inputs.first();
        QCOMPARE(quint8(reply.at(0)), quint8(0x03));
        QCOMPARE(quint8(reply.at(1)), refuses ? quint8(0x00) : quint8(0xFF));
    }
};

QTEST_GUILESS_MAIN(tst_UhidBoardBridge)
#include "tst_uhidboardbridge.moc"
