// The virtual demo board's own behaviour on the kernel: how it ends, and its fault options.

#include "comm/hid/HidBackend.h"
#include "comm/hid/HidrawBackend.h"
#include "support/VirtualBoardProcess.h"

#include <QFileInfo>
#include <QtTest>

#include <csignal>

namespace {

// Register 0x34 read request in a 65-byte output report with sequence number sequence.
QByteArray readRequest(int sequence)
{
    QByteArray report(65, '\0');
    const char request[] = {0x00, char(sequence), 0x04, 0x44, 0x01, 0x01, 0x34};
    report.replace(0, sizeof request, QByteArray(request, sizeof request));
    return report;
}

} // namespace

class tst_KernelVirtualBoard : public QObject
{
    Q_OBJECT

    HidrawBackend hidraw;

private slots:
    void initTestCase()
    {
        const QString reason = VirtualBoardProcess::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // However it ends on its own or as asked, the device leaves the kernel and the flash is
    // written.
    void endsCleanly_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("signal");
        QTest::newRow("--run-for 1") << QStringList {"--run-for", "1"} << 0;
        QTest::newRow("SIGINT") << QStringList() << int(SIGINT);
        QTest::newRow("SIGTERM") << QStringList() << int(SIGTERM);
        QTest::newRow("SIGTERM in the bootloader") << QStringList {"--bootloader"} << int(SIGTERM);
    }
    void endsCleanly()
    {
        QFETCH(QStringList, options);
        QFETCH(int, signal);
        VirtualBoardProcess board;
        QVERIFY2(board.start(options), board.errors().constData());
        QVERIFY(QFileInfo::exists(board.node()));
        if (signal)
            board.signal(signal);
        QVERIFY2(board.waitForExit(), board.errors().constData());
        QVERIFY(!QFileInfo::exists(board.node()));
        QCOMPARE(board.flash().size(), 2 * 0x20000);
        QVERIFY(board.errors().isEmpty());
    }

    // The fault options count the output reports from the start: the board answers that many
    // (less the last one, when it leaves), then nothing more.
    void faultOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("answered");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("--mute-after 2") << QStringList {"--mute-after", "2"} << 2 << false;
        QTest::newRow("--mute-after 0") << QStringList {"--mute-after", "0"} << 0 << false;
        QTest::newRow("--leave-after 3") << QStringList {"--leave-after", "3"} << 2 << true;
    }
    void faultOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(int, answered);
        QFETCH(bool, leaves);
        VirtualBoardProcess board;
        QVERIFY2(board.start(options), board.errors().constData());
        std::unique_ptr<HidHandle> handle = hidraw.open(board.node());
        QVERIFY(handle);
        for (int sequence = 1; sequence <= 3; ++sequence) {
            const QByteArray request = readRequest(sequence);
            QCOMPARE(handle->write(reinterpret_cast<const unsigned char *>(request.constData()), request.size(), 1000),
                     HidHandle::Result::Ok);
            unsigned char answer[65] = {};
            int length = 0;
            const HidHandle::Result result = handle->read(answer, sizeof answer, 1000, length);
            if (sequence <= answered) {
                QCOMPARE(result, HidHandle::Result::Ok);
                QCOMPARE(answer[6], uchar(0x42));
            } else {
                QCOMPARE(result, leaves ? HidHandle::Result::Failed : HidHandle::Result::TimedOut);
            }
        }
        if (leaves) {
            QVERIFY(board.waitForExit());
            QVERIFY(!QFileInfo::exists(board.node()));
        } else {
            QVERIFY(board.isRunning());
        }
    }
};

QTEST_MAIN(tst_KernelVirtualBoard)
#include "tst_kernelvirtualboard.moc"
