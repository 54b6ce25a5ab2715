#include "comm/hid/HidReportDescriptor.h"

#ifndef Q_OS_WIN
#include "comm/hid/HidrawBackend.h"
#endif

#include <QFile>
#include <QtTest>

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(YW3108_TEST_DATA "/reportdescriptor/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

class TestReportDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void lengthsOfRealDescriptors_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("output");
        QTest::addColumn<int>("feature");
        QTest::addColumn<bool>("reportIds");
        // Modifier byte, reserved byte and six key codes in; five LED bits and padding out.
        QTest::newRow("boot keyboard") << "boot_keyboard.bin" << 9 << 2 << 0 << false;
        // Three buttons, five bits of padding, X and Y.
        QTest::newRow("3-button mouse") << "mouse_3button.bin" << 4 << 0 << 0 << false;
        QTest::newRow("vendor 64 bytes") << "vendor_64byte.bin" << 65 << 65 << 0 << false;
        // Largest input is report 4 (16 bytes); report 3's feature items before a push and
        // after the pop add up to 64 bytes.
        QTest::newRow("several report IDs") << "multiple_report_ids.bin" << 17 << 2 << 65 << true;
    }

    void lengthsOfRealDescriptors()
    {
        QFETCH(QString, file);
        QFETCH(int, input);
        QFETCH(int, output);
        QFETCH(int, feature);
        QFETCH(bool, reportIds);
        const QByteArray descriptor = fixture(file);
        QVERIFY(!descriptor.isEmpty());
        const HidReportLengths lengths = HidReportDescriptor::parse(descriptor);
        QVERIFY(lengths.complete);
        QCOMPARE(int(lengths.input), input);
        QCOMPARE(int(lengths.output), output);
        QCOMPARE(int(lengths.feature), feature);
        QCOMPARE(lengths.usesReportIds, reportIds);
    }

    void truncatedDescriptorKeepsWhatWasRead()
    {
        const QByteArray keyboard = fixture("boot_keyboard.bin");
        QVERIFY(!keyboard.isEmpty());
        // Every cut is safe; a cut inside the data of an item is reported.
        for (int cut = 0; cut < keyboard.size(); ++cut)
            HidReportDescriptor::parse(keyboard.left(cut));
        // The Usage Maximum item before the last Input loses its data byte.
        const HidReportLengths cutInItem = HidReportDescriptor::parse(keyboard.left(keyboard.size() - 4));
        QVERIFY(!cutInItem.complete);
        QCOMPARE(int(cutInItem.input), 3);
        QCOMPARE(int(cutInItem.output), 2);

        const HidReportLengths empty = HidReportDescriptor::parse(QByteArray());
        QVERIFY(empty.complete);
        QCOMPARE(int(empty.input), 0);
        QCOMPARE(int(empty.output), 0);
    }

    void longItemsAndOddStatesAreSafe_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("input");
        QTest::addColumn<bool>("complete");
        // A long item (FE, size, tag, data) is skipped by its size.
        QTest::newRow("long item") << QByteArray::fromHex("fe0310aabbcc750895048102") << 5 << true;
        QTest::newRow("long item past end") << QByteArray::fromHex("75089504810"
                                                                   "2fe0910aabb")
                                            << 5 << false;
        QTest::newRow("pop without push") << QByteArray::fromHex("b4750895028102") << 3 << true;
        QTest::newRow("four-byte count") << QByteArray::fromHex("750197ffffffff8102") << 0xFFFF << true;
        // 2^33 bits, then an item of (2^32 - 1)^2 bits: their exact sum is 2^64 + 1.
        QTest::newRow("sum past 64 bits") << QByteArray::fromHex("750197ffffffff8102810295028102"
                                                                 "77ffffffff97ffffffff8102")
                                          << 0xFFFF << true;
        QTest::newRow("deep push") << QByteArray(40, char(0xA4)) + QByteArray::fromHex("750895018102") << 0 << false;
    }

    void longItemsAndOddStatesAreSafe()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, input);
        QFETCH(bool, complete);
        const HidReportLengths lengths = HidReportDescriptor::parse(descriptor);
        QCOMPARE(int(lengths.input), input);
        QCOMPARE(lengths.complete, complete);
    }

    void onlyHidrawNodesAreLookedUp()
    {
#ifdef Q_OS_WIN
        QSKIP("Linux only: hidraw nodes and their descriptors in sysfs");
#else
        QVERIFY(HidrawBackend::reportDescriptor(QStringLiteral("/dev/../etc/passwd")).isEmpty());
        QVERIFY(HidrawBackend::reportDescriptor(QStringLiteral("/dev/hidraw9999")).isEmpty());
#endif
    }
};

QTEST_GUILESS_MAIN(TestReportDescriptor)
#include "tst_reportdescriptor.moc"
