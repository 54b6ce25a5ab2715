// The hidraw backend and the register path over the kernel's HID stack, against the virtual
// demo board: what a real board on USB goes through.

#include "comm/DemoBoardVendor.h"
#include "comm/hid/HidBackend.h"
#include "comm/hid/HidrawBackend.h"
#include "sensor/YW3108Communication.h"
#include "support/VirtualBoardProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A hung transfer shows as a failure that takes longer than the driver's 1 s time-out and
// some slack for an emulated CPU.
constexpr qint64 failureBoundMs = 3000;

bool listed(HidrawBackend &backend, const QString &path, quint16 vendorId, quint16 productId)
{
    const QVector<HidDeviceInfo> devices = backend.enumerate();
    return std::any_of(devices.cbegin(), devices.cend(), [&](const HidDeviceInfo &d) {
        return d.path == path && d.vendorId == vendorId && d.productId == productId;
    });
}

} // namespace

class tst_KernelHidraw : public QObject
{
    Q_OBJECT

    HidrawBackend hidraw;

private slots:
    void initTestCase()
    {
        const QString reason = VirtualBoardProcess::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        setHidBackend(&hidraw);
    }

    void cleanupTestCase() { setHidBackend(nullptr); }

    // The backend finds the board by its hidraw node, takes its report lengths from the report
    // descriptor in sysfs and holds it exclusively.
    void enumeratesAndOpens_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("productId");
        QTest::newRow("application firmware") << QStringList() << int(demoBoardApplicationProductId);
        QTest::newRow("bootloader") << QStringList{"--bootloader"} << int(demoBoardBootloaderProductId);
    }
    void enumeratesAndOpens()
    {
        QFETCH(QStringList, options);
        QFETCH(int, productId);
        VirtualBoardProcess board;
        QVERIFY2(board.start(options), board.errors().constData());
        QVERIFY(board.node().startsWith("/dev/hidraw"));
        QVERIFY(listed(hidraw, board.node(), demoBoardVendorId(), quint16(productId)));
        // A USB device by its bus, and by its name a virtual one.
        QFile uevent(QStringLiteral("/sys/class/hidraw/%1/device/uevent").arg(QFileInfo(board.node()).fileName()));
        QVERIFY(uevent.open(QIODevice::ReadOnly));
        const QList<QByteArray> properties = uevent.readAll().split('\n');
        const QString id = QStringLiteral("0003:%1:%2")
                               .arg(demoBoardVendorId(), 8, 16, QLatin1Char('0'))
                               .arg(productId, 8, 16, QLatin1Char('0'))
                               .toUpper();
        QVERIFY(properties.contains("HID_ID=" + id.toLatin1()));
        QVERIFY(std::any_of(properties.cbegin(), properties.cend(), [](const QByteArray &p) {
            return p.startsWith("HID_NAME=YW3108 Demo Board") && p.endsWith("(virtual)");
        }));

        std::unique_ptr<HidHandle> handle = hidraw.open(board.node());
        QVERIFY(handle);
        QCOMPARE(handle->info().path, board.node());
        QCOMPARE(handle->info().vendorId, demoBoardVendorId());
        QCOMPARE(handle->info().productId, quint16(productId));
        QCOMPARE(handle->inputReportLength(), quint16(65));
        QCOMPARE(handle->outputReportLength(), quint16(65));
        QCOMPARE(handle->featureReportLength(), quint16(0));
        QCOMPARE(handle->inputBufferCount(), quint32(64));
        QVERIFY(!hidraw.open(board.node()));

        handle.reset();
        QVERIFY(hidraw.open(board.node()));
    }

    // The board's input reports carry no report ID; the backend puts byte 0 back as 0.
    void inputReportsStartWithReportId()
    {
        VirtualBoardProcess board;
        QVERIFY2(board.start(), board.errors().constData());
        std::unique_ptr<HidHandle> handle = hidraw.open(board.node());
        QVERIFY(handle);
        // Report ID 0, sequence 1, 4 payload bytes: read register 0x34, one byte back.
        unsigned char request[65] = {0x00, 0x01, 0x04, 0x44, 0x01, 0x01, 0x34};
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(handle->write(request, sizeof request, 1000), HidHandle::Result::Ok);
            unsigned char answer[65];
            std::fill(std::begin(answer), std::end(answer), 0xAA);
            int length = 0;
            QCOMPARE(handle->read(answer, sizeof answer, 1000, length), HidHandle::Result::Ok);
            QCOMPARE(length, 65);
            QCOMPARE(answer[0], uchar(0x00));
            QCOMPARE(answer[2], uchar(4));
            QCOMPARE(answer[3], uchar(0x44));
            QCOMPARE(answer[4], uchar(0x00));
            QCOMPARE(answer[6], uchar(0x42));
            ++request[1];
        }
    }

    // The kernel sends an output report given on the control pipe as an output report, which the
    // board answers; report requests (input, feature) it refuses at once instead of letting them
    // wait for the kernel's time-out.
    void controlPipe()
    {
        VirtualBoardProcess board;
        QVERIFY2(board.start(), board.errors().constData());
        std::unique_ptr<HidHandle> handle = hidraw.open(board.node());
        QVERIFY(handle);
        unsigned char report[65] = {0x00, 0x01, 0x04, 0x44, 0x01, 0x01, 0x34};
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(handle->setOutputReport(report, sizeof report));
        int length = 0;
        unsigned char answer[65] = {};
        QCOMPARE(handle->read(answer, sizeof answer, 1000, length), HidHandle::Result::Ok);
        QCOMPARE(answer[6], uchar(0x42));

        QVERIFY(!handle->getInputReport(answer, sizeof answer));
        // Feature reports through a second descriptor: the backend has no use for them.
        const int fd = ::open(board.node().toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        unsigned char feature[65] = {};
        QCOMPARE(ioctl(fd, HIDIOCSFEATURE(sizeof feature), feature), -1);
        QCOMPARE(ioctl(fd, HIDIOCGFEATURE(sizeof feature), feature), -1);
        ::close(fd);
        QVERIFY2(elapsed.elapsed() < failureBoundMs, qPrintable(QString::number(elapsed.elapsed())));

        report[1] = 0x02;
        QCOMPARE(handle->write(report, sizeof report, 1000), HidHandle::Result::Ok);
        QCOMPARE(handle->read(answer, sizeof answer, 1000, length), HidHandle::Result::Ok);
        QCOMPARE(answer[6], uchar(0x42));
    }

    // Register reads and writes through the chip communication, its HID driver and its stream.
    void registerRoundTrip()
    {
        VirtualBoardProcess board;
        QVERIFY2(board.start(), board.errors().constData());
        YW3108Communication com;
        QCOMPARE(com.connectDevice(), 0);
        uchar value = 0;
        QCOMPARE(com.readRegister(0x34, &value, false, 99), 0);
        QCOMPARE(value, uchar(0x42));
        for (const uchar written : {uchar(0x25), uchar(0x5A), uchar(0x00)}) {
            QCOMPARE(com.writeRegister(0x01, written, true, false, 99), 0);
            QCOMPARE(com.readRegister(0x01, &value, false, 99), 0);
            QCOMPARE(value, written);
        }
        QCOMPARE(com.modifyRegister(0x01, 0x0F, 0x05, false, false, 99), 0);
        QCOMPARE(com.readRegister(0x01, &value, false, 99), 0);
        QCOMPARE(value, uchar(0x05));
        com.disconnectDevice();
    }

    // The board gone in the middle of a register read: a read error within the time-out, and
    // the device leaves the kernel's list.
    void registerReadLosesBoard_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::addColumn<bool>("gone");
        QTest::newRow("leaves after the request") << "leave" << true;
        QTest::newRow("stops answering") << "mute" << false;
        QTest::newRow("killed before the request") << "kill" << true;
    }
    void registerReadLosesBoard()
    {
        QFETCH(QString, cut);
        QFETCH(bool, gone);
        VirtualBoardProcess board;
        QVERIFY2(board.start(), board.errors().constData());
        const QString node = board.node();
        YW3108Communication com;
        QCOMPARE(com.connectDevice(), 0);
        QSignalSpy changes(&com, qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged));
        if (cut == "leave")
            board.leaveAfterNextReport();
        else if (cut == "mute")
            board.stopAnswering();
        else
            board.kill();

        QElapsedTimer elapsed;
        elapsed.start();
        uchar value = 0x77;
        QCOMPARE(com.readRegister(0x34, &value, true, 1), -2);
        QVERIFY2(elapsed.elapsed() < failureBoundMs, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(com.errorString(), QString("Read Error"));
        QCOMPARE(value, uchar(0x77));
        QCOMPARE(changes.count(), 0);

        if (gone) {
            QTRY_VERIFY(!board.isRunning());
            QVERIFY(!listed(hidraw, node, demoBoardVendorId(), demoBoardApplicationProductId));
        }
        com.disconnectDevice();
    }
};

QTEST_MAIN(tst_KernelHidraw)
#include "tst_kernelhidraw.moc"
