// Device detection of the real kernel path: the virtual demo board's hidraw node arriving and
// leaving, reported by the udev monitor where udevd runs and by the one-second enumeration
// where it does not. A uhid device has no USB parent, so only the HID signals fire for it.

#include "comm/DemoBoardVendor.h"
#include "comm/KOVDeviceChangeDetector.h"
#include "comm/KOVDeviceDetector.h"
#include "comm/hid/HidBackend.h"
#include "comm/hid/HidrawBackend.h"
#include "support/VirtualBoardProcess.h"

#include <QApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest>

namespace {

// The enumeration runs every second; an emulated CPU makes everything slower.
constexpr int deviceChangeTimeoutMs = 10000;

bool udevRunning()
{
    return QFileInfo::exists(QStringLiteral("/run/udev/control"));
}

QString source()
{
    return udevRunning() ? QStringLiteral("udev monitor") : QStringLiteral("one-second enumeration");
}

KOVDeviceChangeDetector *changeDetector()
{
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *found = qobject_cast<KOVDeviceChangeDetector *>(widget))
            return found;
    return nullptr;
}

} // namespace

class tst_KernelDetection : public QObject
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
        qInfo("device changes come from the %s", qPrintable(source()));
    }

    void cleanupTestCase() { setHidBackend(nullptr); }

    void arrivalAndRemoval_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("productId");
        QTest::addColumn<bool>("presentFirst");
        const struct
        {
            const char *name;
            QStringList options;
            quint16 productId;
        } identities[] = {
            {"application", {}, demoBoardApplicationProductId},
            {"bootloader", {"--bootloader"}, demoBoardBootloaderProductId},
        };
        for (const auto &identity : identities) {
            QTest::addRow("%s arrives and leaves, %s", identity.name, qPrintable(source()))
                << identity.options << int(identity.productId) << false;
            QTest::addRow("%s present at registration, leaves, %s", identity.name, qPrintable(source()))
                << identity.options << int(identity.productId) << true;
        }
    }
    void arrivalAndRemoval()
    {
        QFETCH(QStringList, options);
        QFETCH(int, productId);
        QFETCH(bool, presentFirst);
        const quint16 vendorId = demoBoardVendorId();
        VirtualBoardProcess board;
        if (presentFirst)
            QVERIFY2(board.start(options), board.errors().constData());

        KOVDeviceDetector detector;
        QSignalSpy attached(&detector, &KOVDeviceDetector::hidDeviceAttached);
        QSignalSpy removed(&detector, &KOVDeviceDetector::hidDeviceRemoved);
        QSignalSpy usbAttached(&detector, &KOVDeviceDetector::usbDeviceAttached);
        QSignalSpy usbRemoved(&detector, &KOVDeviceDetector::usbDeviceRemoved);
        detector.registerHidDevice(vendorId, demoBoardApplicationProductId);
        detector.registerHidDevice(vendorId, demoBoardBootloaderProductId);
        detector.registerUsbDevice(vendorId, quint16(productId));
        // The source the detector chose.
        KOVDeviceChangeDetector *change = changeDetector();
        QVERIFY(change);
        if (udevRunning())
            QVERIFY(change->findChild<QSocketNotifier *>());
        else
            QCOMPARE(change->findChild<QTimer *>()->interval(), 1000);

        if (!presentFirst) {
            QCOMPARE(attached.count(), 0);
            QVERIFY2(board.start(options), board.errors().constData());
        }
        QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 1, deviceChangeTimeoutMs);
        const QList<QVariant> arrival{board.node(), vendorId, quint16(productId)};
        QCOMPARE(attached.at(0), arrival);

        QVERIFY(board.stop());
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, deviceChangeTimeoutMs);
        QCOMPARE(removed.at(0), arrival);
        QCOMPARE(attached.count(), 1);
        QCOMPARE(usbAttached.count(), 0);
        QCOMPARE(usbRemoved.count(), 0);
    }
};

QTEST_MAIN(tst_KernelDetection)
#include "tst_kerneldetection.moc"
