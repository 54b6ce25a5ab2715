/*
 * Checks that a combo box bound to a register field writes the field when the selection changes
 * and follows it when the register is reported changed. Before each test a fresh box and a
 * FakeCommunication are made; the fake holds register values in regs and logs requests as text in
 * calls. Selections travel from setCurrentIndex to that log, while reports go the other way, from
 * the notify functions to currentIndex. A test therefore fills the box, binds it with setRegister,
 * and then checks the log, the register and the index.
 */
#include "framework/KOVComboBox.h"
#include "support/FakeCommunication.h"

#include <QtTest>

namespace {

// Items are named after their index. Adding the first one to an empty QComboBox already moves the
// index from -1 to 0, which is why tests can expect 0 without selecting anything.
void fill(KOVComboBox &box, int count)
{
    for (int i = 0; i < count; ++i)
        box.addItem(QString::number(i));
}

} // namespace

class tst_KOVComboBox : public QObject
{
    Q_OBJECT

    FakeCommunication *com = nullptr;
    KOVComboBox *box = nullptr;

    // A box bound to the watchdog field (register 1, bits 3..0) with the selection at 0.
    void bindWatchdog()
    {
        // The items go in before the binding, so the index change caused by the first item happens
        // while the box has no register.
        fill(*box, 16);
        box->setRegister(com, 1, 0x0F, 0);
    }

private slots:
    void init()
    {
        com = new FakeCommunication;
        box = new KOVComboBox;
    }
    void cleanup()
    {
        // The box keeps a pointer to com, so it is destroyed first.
        delete box;
        delete com;
    }

    void constructionState()
    {
        const KOVControl &control = *box;
        QCOMPARE(control.com, nullptr);
        QCOMPARE(control.ctrlRegister, uchar(0xFF));
        QCOMPARE(control.ctrlMask, uchar(0xFF));
        QVERIFY(!control.ready);
        QVERIFY(!control.updating);
        QVERIFY(!control.isSubreg);
        QVERIFY(control.doEmit);
        QVERIFY(control.verify);
        QCOMPARE(control.traceLevel, uchar(1));
    }

    // The panel's four bindings: the one modify that a selection causes covers the field only and
    // leaves the register's other bits as they were.
    void selectionWritesField_data()
    {
        // mask is given unshifted and shift moves it into place: mask 0x07 with shift 4 covers
        // 0x70. Index 1 then becomes 0x10, and a register holding 0xFF ends as (0xFF & 0x8F) |
        // 0x10 = 0x9F.
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("fieldMask");
        QTest::addColumn<int>("fieldValue");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("spike rejection 11") << 2 << 0x0F << 0 << 16 << 11 << 0x0F << 0x0B << 0xF0 << 0xFB;
        QTest::newRow("watchdog 15") << 1 << 0x0F << 0 << 16 << 15 << 0x0F << 0x0F << 0x20 << 0x2F;
        QTest::newRow("noise floor 7") << 1 << 0x07 << 4 << 8 << 7 << 0x70 << 0x70 << 0x82 << 0xF2;
        QTest::newRow("noise floor 1") << 1 << 0x07 << 4 << 8 << 1 << 0x70 << 0x10 << 0xFF << 0x9F;
        QTest::newRow("9 strikes") << 2 << 0x03 << 4 << 4 << 2 << 0x30 << 0x20 << 0xCF << 0xEF;
    }
    void selectionWritesField()
    {
        QFETCH(int, reg);
        QFETCH(int, mask);
        QFETCH(int, shift);
        QFETCH(int, items);
        QFETCH(int, index);
        QFETCH(int, fieldMask);
        QFETCH(int, fieldValue);
        QFETCH(int, before);
        QFETCH(int, after);
        fill(*box, items);
        box->setRegister(com, uchar(reg), uchar(mask), uchar(shift));
        com->regs[reg] = uchar(before);

        // The index in each row is non-zero, since selecting the current item 0 again would be no
        // change and cause no write.
        box->setCurrentIndex(index);

        // Comparing the whole list also proves that there was exactly one request. The trailing
        // verify, emit and level values are the defaults that constructionState checks.
        QCOMPARE(com->calls,
                 QStringList{QStringLiteral("Modify %1 mask %2 %3 verify 1 emit 1 level 1")
                                 .arg(FakeCommunication::hex(uint(reg)), FakeCommunication::hex(uint(fieldMask)),
                                      FakeCommunication::hex(uint(fieldValue)))});
        QCOMPARE(int(com->regs[reg]), after);
        QCOMPARE(box->currentIndex(), index);
    }

    void followsField_data()
    {
        // Bits outside the field are set in these rows to show that they are masked away: 0xDF
        // shifted right by 4 is 0x0D, and 0x0D & 0x07 gives index 5.
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("index");
        QTest::newRow("low nibble 5, high bits set") << 0x0F << 0 << 0xF5 << 5;
        QTest::newRow("low nibble 0") << 0x0F << 0 << 0xF0 << 0;
        QTest::newRow("bits 6..4 = 5, bit 7 and low bits set") << 0x07 << 4 << 0xDF << 5;
        QTest::newRow("bits 5..4 = 3") << 0x03 << 4 << 0x3B << 3;
        QTest::newRow("bits 5..4 = 0, others set") << 0x03 << 4 << 0xCF << 0;
    }
    void followsField()
    {
        QFETCH(int, mask);
        QFETCH(int, shift);
        QFETCH(int, value);
        QFETCH(int, index);
        fill(*box, 16);
        box->setRegister(com, 1, uchar(mask), uchar(shift));
        // Index 9 is expected by none of the rows, so the report has to move the selection each
        // time. The write it causes is cleared from the log before the report.
        box->setCurrentIndex(9);
        com->calls.clear();

        com->notifyRegisterChanged(1, uchar(value));

        QCOMPARE(box->currentIndex(), index);
        QVERIFY2(com->calls.isEmpty(), "following the register must not write it back");
    }

    void otherRegisterLeavesSelection()
    {
        bindWatchdog();
        box->setCurrentIndex(3);
        com->notifyRegisterChanged(2, 0x05);
        com->notifyRegisterChanged(0, 0x0A);
        QCOMPARE(box->currentIndex(), 3);
    }

    void inertBeforeSetRegister()
    {
        fill(*box, 16);
        box->com = com;
        // dataChanged is overloaded, so qOverload picks the four-argument form. With box as
        // context object, the connection ends when the box is deleted.
        connect(com, qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged), box,
                [this](uchar r, uchar s, bool sub, uchar v) { static_cast<KOVControl *>(box)->update(r, s, sub, v); });
        com->notifyRegisterChanged(0, 0x05);
        QCOMPARE(box->currentIndex(), 0);
        box->setCurrentIndex(4);
        QVERIFY(com->calls.isEmpty());
    }

    // The write's own dataChanged, and any other report of the register while the write runs,
    // leave the user's selection alone.
    void ownWriteDoesNotMoveSelection()
    {
        bindWatchdog();
        // The register takes another value than the one written, so the write fails its
        // verification and sends no dataChanged of its own that would restore the selection.
        com->duringWrite = [this] {
            com->regs[1] = 0x02;
            com->notifyRegisterChanged(1, 0x02);
        };
        // The hook runs inside this call: the register ends at 2 while the box must stay at 9,
        // with one request logged.
        box->setCurrentIndex(9);
        QCOMPARE(box->currentIndex(), 9);
        QCOMPARE(com->calls.size(), 1);
        QVERIFY(static_cast<KOVControl *>(box)->ready);

        // With the hook gone, the same report moves the box to 2, so reports are ignored only
        // while a write runs.
        com->duringWrite = {};
        com->notifyRegisterChanged(1, 0x02);
        QCOMPARE(box->currentIndex(), 2);
    }

    void plainControlFollowsSubRegisterReport()
    {
        bindWatchdog();
        com->notifySubRegisterChanged(1, 0x40, 0x07);
        QCOMPARE(box->currentIndex(), 7);
    }

    void subRegisterControl()
    {
        bindWatchdog();
        KOVControl &control = *box;
        control.isSubreg = true;
        control.subreg = 0x40;
        control.ctrlRegister = 0x10;
        control.ctrlMask = 0xC0;
        com->regs[0x10] = 0x15;

        // Each of these four reports misses one condition: not a sub-register report, wrong
        // sub-address, wrong register, or not flagged as sub-register. The index therefore stays
        // at 0.
        com->notifyRegisterChanged(1, 0x03);
        com->notifySubRegisterChanged(1, 0x80, 0x04);
        com->notifySubRegisterChanged(2, 0x40, 0x05);
        emit com->dataChanged(1, 0x40, false, 0x08); // a plain report, whatever its sub-address
        QCOMPARE(box->currentIndex(), 0);
        com->notifySubRegisterChanged(1, 0x40, 0x06);
        QCOMPARE(box->currentIndex(), 6);

        com->calls.clear();
        box->setCurrentIndex(10);
        // The control register must be switched before the field is modified. Only its 0xC0 bits
        // change: (0x15 & 0x3F) | 0x40 = 0x55.
        QCOMPARE(com->calls, (QStringList{"Control 0x10 mask 0xc0",
                                          "ModifySub 0x01 mask 0x0f 0x0a sub 0x40 verify 1 emit 1 level 1"}));
        QCOMPARE(int(com->regs[0x10]), 0x55);
        QCOMPARE(box->currentIndex(), 10);
    }

    void rebindingFollowsOnlyTheNewCommunication()
    {
        bindWatchdog();
        FakeCommunication other;
        box->setRegister(&other, 2, 0x0F, 0);
        // The old object reports the very register the box is now bound to, so only a dropped
        // connection keeps the index at 0.
        com->notifyRegisterChanged(2, 0x04);
        QCOMPARE(box->currentIndex(), 0);
        other.notifyRegisterChanged(2, 0x06);
        QCOMPARE(box->currentIndex(), 6);
        box->setCurrentIndex(8);
        QVERIFY(com->calls.isEmpty());
        QCOMPARE(other.calls, QStringList{"Modify 0x02 mask 0x0f 0x08 verify 1 emit 1 level 1"});
    }

    void clearedBoxWritesNothing()
    {
        bindWatchdog();
        box->setCurrentIndex(5);
        com->calls.clear();
        // Clearing a QComboBox sets its index to -1, which has no field value and must not reach
        // the register.
        box->clear();
        QVERIFY(com->calls.isEmpty());
    }
};

QTEST_MAIN(tst_KOVComboBox)
#include "tst_kovcombobox.moc"
