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
        QTest::newRow("--run-for 1") << QStringList{"--run-for", "1"} << 0;
        QTest::newRow("SIGINT") << QStringList() << int(SIGINT);
        QTest::newRow("SIGTERM") << QStringList() << int(SIGTERM);
        QTest::newRow("SIGTERM in the bootloader") << QStringList{"--bootloader"} << int(SIGTERM);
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
        QTest::newRow("--mute-after 2") << QStringList{"--mute-after", "2"} << 2 << false;
        QTest::newRow("--mute-after 0") << QStringList{"--mute-after", "0"} << 0 << false;
        QTest::newRow("--leave-after 3") << QStringList{"--leave-after", "3"} << 2 << true;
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

    // --late-once holds the answer to that output report past the host's 1 s time-out; what the
    // board answers meanwhile follows it, in order.
    void lateOnce()
    {
        VirtualBoardProcess board;
        QVERIFY2(board.start({"--late-once", "2"}), board.errors().constData());
        std::unique_ptr<HidHandle> handle = hidraw.open(board.node());
        QVERIFY(handle);
        const auto send = [&](int sequence) {
            const QByteArray request = readRequest(sequence);
            return handle->write(reinterpret_cast<const unsigned char *>(request.constData()), request.size(), 1000);
        };
        unsigned char answer[65] = {};
        int length = 0;
        QCOMPARE(send(1), HidHandle::Result::Ok);
        QCOMPARE(handle->read(answer, sizeof answer, 1000, length), HidHandle::Result::Ok);
        QCOMPARE(send(2), HidHandle::Result::Ok);
        QCOMPARE(handle->read(answer, sizeof answer, 1000, length), HidHandle::Result::TimedOut);
        QCOMPARE(send(3), HidHandle::Result::Ok);
        for (int late = 0; late < 2; ++late) {
            QCOMPARE(handle->read(answer, sizeof answer, 2000, length), HidHandle::Result::Ok);
            QCOMPARE(answer[3], uchar(0x44));
            QCOMPARE(answer[6], uchar(0x42));
        }
        QCOMPARE(handle->read(answer, sizeof answer, 0, length), HidHandle::Result::TimedOut);
    }

    // --stray-answers fills the rest of each answer's report with register answers of 0x5A.
    void strayAnswers()
    {
        VirtualBoardProcess board;
        QVERIFY2(board.start({"--stray-answers"}), board.errors().constData());
        std::unique_ptr<HidHandle> handle = hidraw.open(board.node());
        QVERIFY(handle);
        const QByteArray request = readRequest(1);
        QCOMPARE(handle->write(reinterpret_cast<const unsigned char *>(request.constData()), request.size(), 1000),
                 HidHandle::Result::Ok);
        unsigned char answer[65] = {};
        int length = 0;
        QCOMPARE(handle->read(answer, sizeof answer, 1000, length), HidHandle::Result::Ok);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(answer + 3), 4), QByteArray::fromHex("44000142"));
        QCOMPARE(int(answer[2]), 4 + 14 * 4);
        for (int stray = 0; stray < 14; ++stray)
            QCOMPARE(QByteArray(reinterpret_cast<char *>(answer + 7 + 4 * stray), 4), QByteArray::fromHex("4400015a"));
    }
};

QTEST_MAIN(tst_KernelVirtualBoard)
#include "tst_kernelvirtualboard.moc"
