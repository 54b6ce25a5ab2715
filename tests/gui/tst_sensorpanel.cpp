/*
 * Runs the sensor panel against an emulated board and checks both directions: what a control
 * writes to the chip's registers, and what a register report shows on the controls.
 * RecordingCommunication passes the panel's requests on to the board, logs them and can replace an
 * answer with a scripted one. WindowStub takes the main window's place and is joined to the panel
 * by signals and slots. init() builds and connects all parts for each test, and cleanup() takes
 * them down from the panel to the board. Tests that call attach() start with the registers shown
 * and the logs empty, so they count only the calls they cause themselves.
 */
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108GUI.h"
#include "emulator/DemoBoard.h"
#include "support/BoardOnBus.h"

#include <QSaveFile>
#include <QSignalSpy>
#include <QRadioButton>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// The arguments of one modifyRegister call. They are kept as int, because QCOMPARE wants both
// sides of the same type and the test data columns are int.
struct Modify
{
    int reg;
    int mask;
    int value;
};

// The real chip communication with a record of the chip operations the panel asks for; some
// answers can be scripted for values that the emulated chip never gives.
class RecordingCommunication : public YW3108Communication
{
public:
    // The request is logged before the scripted failure, so a test can see that the panel asked
    // for a write although the board did not get it.
    int modifyRegister(uchar reg, uchar mask, uchar value, bool verify, bool doEmit, uchar trcLevel) override
    {
        modifies.append({reg, mask, value});
        calls << "modifyRegister";
        // A write that does not reach the board.
        if (failModifies)
            return -3;
        return YW3108Communication::modifyRegister(reg, mask, value, verify, doEmit, trcLevel);
    }
    // A scripted failure comes before a scripted frequency, and it leaves the caller's variable
    // untouched. This is how a test finds out whether the panel would show an old number after a
    // failure.
    int getFrequencyResult(quint8 oscillator, quint32 &frequency) override
    {
        calls << QString("getFrequencyResult %1").arg(oscillator);
        if (failingOscillator == oscillator)
            return -2;
        // Oscillators without an entry are still measured on the emulated chip, so a test can
        // script just some of them.
        if (frequencyScript.contains(oscillator)) {
            frequency = frequencyScript.value(oscillator);
            return 0;
        }
        return YW3108Communication::getFrequencyResult(oscillator, frequency);
    }
    int calibrateRCOs() override
    {
        calls << "calibrateRCOs";
        return YW3108Communication::calibrateRCOs();
    }
    int calibrateLCO(quint8 &step, quint32 &frequency) override
    {
        calls << "calibrateLCO";
        // With a script the board is not asked, so the chip's own state does not change and just
        // the display is tested.
        if (lcoScript) {
            step = lcoScript->first;
            frequency = lcoScript->second;
            return 0;
        }
        return YW3108Communication::calibrateLCO(step, frequency);
    }
    int restoreDefaultSettings() override
    {
        calls << "restoreDefaultSettings";
        return YW3108Communication::restoreDefaultSettings();
    }
    int saveSettings() override
    {
        calls << "saveSettings";
        return YW3108Communication::saveSettings();
    }
    int getBuzzerState(int &mode) override
    {
        calls << "getBuzzerState";
        if (buzzerScript) {
            mode = *buzzerScript;
            return 0;
        }
        return YW3108Communication::getBuzzerState(mode);
    }
    // This class has no Q_OBJECT, so the connection in init() finds the slot in the base class.
    // The call still arrives here because the method is virtual.
    void setBuzzer(int mode) override
    {
        calls << QString("setBuzzer %1").arg(mode);
        YW3108Communication::setBuzzer(mode);
    }

    // The details of the register writes are kept here, while calls holds the names of all
    // recorded operations in order. A modifyRegister call appears in both.
    QList<Modify> modifies;
    QStringList calls;
    QMap<int, quint32> frequencyScript;
    // The oscillators are numbered 1 to 3, so 0 means that none fails.
    int failingOscillator = 0;
    // The capacitor step and the frequency in Hz that a calibration reports.
    std::optional<QPair<quint8, quint32>> lcoScript;
    std::optional<int> buzzerScript;
    bool failModifies = false;
};

} // namespace

// The chip main window's part in the panel's life: it wires the panel by the same signal and
// slot names, reads the registers out and reports the board's arrival and removal.
class WindowStub : public QObject
{
    Q_OBJECT

public:
    // Not owned. init() sets it, and cleanup() destroys this window before the communication it
    // points to.
    YW3108Communication *communication = nullptr;
    QStringList statusMessages;

signals:
    // The connections compare signatures as text, so the parameter types here have to match those
    // of the panel's update slot.
    void registerUpdate(QString address, unsigned char value, bool isSubreg = false, unsigned char subAddress = 0);
    void deviceConnected(bool connected);

public slots:
    // Reads registers 0 to 8 in one go and reports each by its decimal address. If the read fails
    // nothing is emitted and the panel keeps what it showed; a byte missing from a short answer is
    // reported as 0.
    void readoutRegisters()
    {
        QByteArray values;
        if (communication->hwReadMultiRegister(0, 9, values) == 0)
            for (int i = 0; i < 9; ++i)
                emit registerUpdate(QString::number(i), uchar(i < values.size() ? values.at(i) : 0), false, 0);
    }
    // Collects the messages in order, so that a test can check both their text and how many there
    // were.
    void setTempStatusMsg(QString message) { statusMessages << message; }
};

class tst_SensorPanel : public QObject
{
    Q_OBJECT

    std::unique_ptr<BoardOnBus> rig;
    // All four parts are built anew for each test, so no register value, log or button state is
    // carried over from one test to the next.
    std::unique_ptr<RecordingCommunication> com;
    std::unique_ptr<YW3108GUI> panel;
    std::unique_ptr<WindowStub> window;

    // Brings the panel into the state with a board attached. The registers are reported first and
    // the arrival afterwards; both may cause calls of their own, so the logs are cleared last.
    // Tests of the arrival itself do these steps by hand.
    void attach()
    {
        QCOMPARE(com->connectDevice(), 0);
        window->readoutRegisters();
        emit window->deviceConnected(true);
        com->modifies.clear();
        com->calls.clear();
    }
    // The board goes first, then the communication is closed, and the panel hears of it last, when
    // nothing can be read any more.
    void removeBoard()
    {
        rig->board.unplug();
        com->disconnectDevice();
        emit window->deviceConnected(false);
    }
    // Tells the panel a register value without changing the chip. A test can so show values that
    // the emulated chip does not hold, but the chip's own register stays as it was.
    void report(const QString &address, int value) { emit window->registerUpdate(address, uchar(value), false, 0); }
    static QImage picture(const QIcon &icon) { return icon.pixmap(32, 32).toImage(); }
    // QIcon has no comparison of its own, so the icons are drawn at the same size and compared by
    // their pixels.
    QString powerPicture() const
    {
        const QImage shown = picture(panel->ui.pbPower->icon());
        if (shown == picture(QIcon(":/Application/power_on.png")))
            return "on";
        if (shown == picture(QIcon(":/Application/power_off.png")))
            return "off";
        return "other";
    }
    // Everything that a register report can change, as one text.
    QString shownState() const
    {
        // The order of the entries does not matter, as the text is compared with an earlier one
        // from the same function. A control left out would make a change to it go unnoticed.
        const Ui_YW3108GUI &ui = panel->ui;
        return QStringList{QString::number(ui.rbInDoor->isChecked()),
                           QString::number(ui.rbOutDoor->isChecked()),
                           powerPicture(),
                           QString::number(ui.coNoiseFloorLevel->currentIndex()),
                           QString::number(ui.coWDTHLevel->currentIndex()),
                           QString::number(ui.coSREJ->currentIndex()),
                           QString::number(ui.coMinLightnings->currentIndex()),
                           QString::number(ui.rbMask->isChecked()),
                           QString::number(ui.rbDisplay->isChecked())}
            .join(' ');
    }
    // Value the next click of the power button writes to the power-down bit.
    int nextPowerClickValue()
    {
        com->modifies.clear();
        // Blocks the communication's signals during the click, so that its dataChanged signal does
        // not reach the panel and cause further changes. The blocker releases them when the
        // function returns.
        const QSignalBlocker noFollowUp(com.get());
        panel->ui.pbPower->click();
        // Returns -1 unless the click caused exactly one write, and that fits neither of the
        // expected values 0 and 1.
        return com->modifies.size() == 1 ? com->modifies.first().value : -1;
    }

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    // Registers the icon resources by hand, which is needed when they are linked from a static
    // library. With the icons missing, both reference pictures would be null images, and
    // powerPicture() could not tell on from off.
    void initTestCase() { Q_INIT_RESOURCE(application); }

    // Builds the parts from the board upwards: the board is plugged in before the communication
    // exists, and the panel gets its communication before any signal can reach it.
    void init()
    {
        rig = std::make_unique<BoardOnBus>(BoardForm::current());
        rig->plugIn();
        com = std::make_unique<RecordingCommunication>();
        panel = std::make_unique<YW3108GUI>();
        window = std::make_unique<WindowStub>();
        window->communication = com.get();

        panel->setCommunication(com.get());
        // Connections given as text are matched at run time and return false if a signature is
        // wrong. Each is verified, so that a renamed slot fails here and not as a puzzling result
        // in some test.
        QVERIFY(connect(&panel->buzzerGroup, SIGNAL(buttonClicked(int)), com.get(), SLOT(setBuzzer(int))));
        // A known start for the buzzer buttons. setChecked() does not emit buttonClicked, so no
        // mode is sent to the board.
        panel->ui.rbBuzzerOff->setChecked(true);
        QVERIFY(connect(window.get(), SIGNAL(registerUpdate(QString, unsigned char, bool, unsigned char)), panel.get(),
                        SLOT(update(QString, unsigned char, bool, unsigned char))));
        QVERIFY(connect(window.get(), SIGNAL(deviceConnected(bool)), panel.get(), SLOT(deviceConnected(bool))));
        QVERIFY(connect(panel.get(), SIGNAL(updateRegisterMap()), window.get(), SLOT(readoutRegisters())));
        // The second way to the panel: changes noted by the communication arrive directly, without
        // a readout by the window.
        QVERIFY(connect(com.get(), SIGNAL(dataChanged(unsigned char, unsigned char, bool, unsigned char)), panel.get(),
                        SLOT(dataChanged(unsigned char, unsigned char, bool, unsigned char))));
        QVERIFY(connect(panel.get(), SIGNAL(setTempStatusMsg(QString)), window.get(), SLOT(setTempStatusMsg(QString))));
        // The panel is shown so that its layout gives the buttons real positions and sizes for the
        // simulated mouse.
        panel->show();
    }
    // The panel and the window both know the communication, and the communication talks to the
    // board, so they go in this order. The reverse would leave pointers to objects already
    // destroyed.
    void cleanup()
    {
        panel.reset();
        window.reset();
        com.reset();
        rig.reset();
    }

    void formCaptions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        // The object name also serves as the name of the data row, so a failure names the widget
        // at once.
        const auto row = [](const char *name, const char *kind, const char *caption) {
            QTest::newRow(name) << name << kind << caption;
        };
        row("label", "QLabel", "YW3108 Lightning Sensor");
        row("groupBox_2", "QGroupBox", "Power Down Bit");
        row("pbPower", "QPushButton", "");
        row("groupBox", "QGroupBox", "LNA Settings");
        row("rbInDoor", "QRadioButton", "In-door");
        row("rbOutDoor", "QRadioButton", "Out-door");
        row("gbNoiseFloor", "QGroupBox", "Noise Floor");
        row("label_2", "QLabel", "Threshold");
        // The items of a combo box are joined by blanks. The expected text therefore fixes their
        // number and order, which matter because the index is what goes into the register field.
        row("coNoiseFloorLevel", "KOVComboBox", "0 1 2 3 4 5 6 7");
        row("gbDisturber", "QGroupBox", "Disturber");
        row("rbMask", "QRadioButton", "Mask");
        row("rbDisplay", "QRadioButton", "Display");
        row("gbDisturberRejectionSettings", "QGroupBox", "Disturber Rejection Settings");
        row("lbWDTHLevel", "QLabel", "Watchdog\nThreshold");
        row("coWDTHLevel", "KOVComboBox", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
        row("lbSREJ", "QLabel", "Spike\nRejection");
        row("coSREJ", "KOVComboBox", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
        row("gbMinLightnings", "QGroupBox", "Minimum Number Strikes");
        row("lbMinLightnings", "QLabel", "Threshold");
        row("coMinLightnings", "KOVComboBox", "1 Strike 5 Strikes 9 Strikes 16 Strikes");
        row("gbBuzzerControl", "QGroupBox", "Buzzer Control");
        row("rbBuzzerOff", "QRadioButton", "Off");
        // The blank at the start belongs to the caption and is compared too.
        row("rbBuzzerLightning", "QRadioButton", " Lightning Only");
        row("rbBuzzerLightningDisturber", "QRadioButton", "Lightning\nand Disturber");
        row("gbOscillators", "QGroupBox", "Oscillators");
        row("lbTRCO", "QLabel", "TRCO");
        row("leFreq_1", "QLineEdit", "0");
        row("lbTRCO_2", "QLabel", "SRCO");
        row("leFreq_2", "QLineEdit", "0");
        row("lbTRCO_3", "QLabel", "LCO");
        row("leFreq_3", "QLineEdit", "0");
        row("lbAntennaTuningCaps", "QLabel", "Tuning Cap");
        row("lbTuningCap", "QLabel", "---");
        row("pbMeasureFrequency", "QPushButton", "&Measure");
        row("pbCalRCO", "QPushButton", "Calibrate R&COs");
        row("pbCalLCO", "QPushButton", "Calibrate &LCO");
        row("pbShowHistory", "QPushButton", "Show Histor&y");
        row("pbSaveSettings", "QPushButton", "Save Settin&gs");
        row("pbRestoreDefaultSettings", "QPushButton", "Restore &Default Settings");
        row("fBase", "QFrame", "");
    }
    // Looks the widget up by its object name, checks its exact class and then its visible text. It
    // uses a panel of its own without communication, so the captions are those of the form itself.
    void formCaptions()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        YW3108GUI fresh;
        QWidget *w = fresh.findChild<QWidget *>(name);
        QVERIFY(w);
        // className() gives the exact class, so a plain QComboBox in place of a KOVComboBox fails
        // although it would show the same items.
        QCOMPARE(QString(w->metaObject()->className()), kind);
        QString shown;
        // A combo box and a group box keep their text elsewhere than in a "text" property. For the
        // frame, which has no such property, the invalid QVariant turns into an empty string, as
        // its row expects.
        if (auto *box = qobject_cast<QComboBox *>(w)) {
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            shown = items.join(' ');
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            shown = group->title();
        } else {
            shown = w->property("text").toString();
        }
        QCOMPARE(shown, caption);
    }

    void formInitialState()
    {
        YW3108GUI fresh;
        const Ui_YW3108GUI &ui = fresh.ui;
        QCOMPARE(fresh.windowTitle(), QString("YW3108GUI"));
        QCOMPARE(fresh.size(), QSize(790, 520));
        QCOMPARE(fresh.minimumSize(), QSize(765, 520));
        QCOMPARE(ui.label->font().pointSize(), 20);
        QVERIFY(ui.label->font().bold());
        // The frame holds the controls and stays disabled until a board arrives, which disables
        // everything in it.
        QVERIFY(!ui.fBase->isEnabled());
        QCOMPARE(ui.fBase->frameShape(), QFrame::StyledPanel);
        QVERIFY(ui.fBase->isAncestorOf(ui.pbShowHistory));
        QVERIFY(!ui.fBase->isAncestorOf(ui.label));
        QVERIFY(!ui.pbPower->isCheckable());
        QCOMPARE(ui.pbPower->iconSize(), QSize(32, 32));
        // Asks for the button's own state relative to the frame. A plain isEnabled() would be
        // false for both buttons here because the frame around them is disabled.
        QVERIFY(!ui.pbCalRCO->isEnabledTo(ui.fBase));
        QVERIFY(ui.pbCalLCO->isEnabledTo(ui.fBase));
        QVERIFY(ui.rbBuzzerOff->isChecked());
        QVERIFY(!ui.rbInDoor->isChecked() && !ui.rbOutDoor->isChecked());
        // The frequency fields are displays, so they have to stay disabled even when the frame is
        // enabled.
        for (QLineEdit *display : {ui.leFreq_1, ui.leFreq_2, ui.leFreq_3}) {
            QVERIFY(!display->isEnabledTo(ui.fBase));
            QCOMPARE(display->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        }
        QVERIFY(ui.lbTuningCap->font().bold());
        QCOMPARE(ui.lbTuningCap->alignment(), Qt::AlignCenter);
        // The ids are more than numbering: the group's buttonClicked signal hands them to
        // setBuzzer as the mode, 0 for off, 1 for lightning and 2 for lightning and disturber.
        QCOMPARE(fresh.buzzerGroup.id(ui.rbBuzzerOff), 0);
        QCOMPARE(fresh.buzzerGroup.id(ui.rbBuzzerLightning), 1);
        QCOMPARE(fresh.buzzerGroup.id(ui.rbBuzzerLightningDisturber), 2);
        QCOMPARE(fresh.buzzerGroup.parent(), nullptr);
        QVERIFY(ui.gbOscillators->isAncestorOf(ui.leFreq_3));
        QVERIFY(ui.gbBuzzerControl->isAncestorOf(ui.rbBuzzerLightning));
    }

    // Each bound combo box writes its field with one modify; the board merges it into the register.
    void comboBindings_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("value");
        // The whole register after the board has merged the field. For "9 Strikes" index 2 is
        // shifted to 0x20; 0xC2 without the mask 0x30 stays 0xC2, and with the field set it
        // becomes 0xE2.
        QTest::addColumn<int>("registerAfter");
        // The board starts from its defaults: register 1 = 0x22, register 2 = 0xC2.
        QTest::newRow("9 Strikes") << "coMinLightnings" << 2 << 2 << 0x30 << 0x20 << 0xE2;
        // 0x22 without the mask 0x0F is 0x20, and 15 in the low bits makes it 0x2F. The noise
        // floor in the upper bits must survive.
        QTest::newRow("watchdog 15") << "coWDTHLevel" << 15 << 1 << 0x0F << 0x0F << 0x2F;
        // Index 5 is shifted by four bits to 0x50. 0x22 without the mask 0x70 is 0x02, so the
        // register becomes 0x52.
        QTest::newRow("noise floor 5") << "coNoiseFloorLevel" << 5 << 1 << 0x70 << 0x50 << 0x52;
        QTest::newRow("spike rejection 11") << "coSREJ" << 11 << 2 << 0x0F << 0x0B << 0xCB;
    }
    void comboBindings()
    {
        QFETCH(QString, box);
        QFETCH(int, index);
        QFETCH(int, reg);
        QFETCH(int, mask);
        QFETCH(int, value);
        QFETCH(int, registerAfter);
        attach();
        auto *combo = panel->findChild<QComboBox *>(box);
        combo->setCurrentIndex(index);
        // Exactly one write: the change that comes back from the board must not start another one.
        QCOMPARE(com->modifies.size(), 1);
        QCOMPARE(com->modifies.first().reg, reg);
        QCOMPARE(com->modifies.first().mask, mask);
        QCOMPARE(com->modifies.first().value, value);
        QCOMPARE(int(rig->board.chip().readRegister(uchar(reg))), registerAfter);
        // The register change returns to the panel as a report, and the box still has to show the
        // user's choice after it.
        QCOMPARE(combo->currentIndex(), index);
    }

    void register0_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("inDoor");
        QTest::addColumn<bool>("outDoor");
        QTest::addColumn<QString>("power");
        QTest::addColumn<int>("nextClickWrites");
        // The gain is the field under mask 0x3E, where 0x24 is in-door and 0x1C out-door. Bit 0 is
        // the power-down bit, so 0x24 means powered up and the next click writes 1.
        QTest::newRow("0x24 in-door, powered up") << 0x24 << true << false << "on" << 1;
        QTest::newRow("0x25 in-door, powered down") << 0x25 << true << false << "off" << 0;
        QTest::newRow("0x1C out-door, powered up") << 0x1C << false << true << "on" << 1;
        // The readout at attach showed in-door (0x24); another gain value leaves it.
        QTest::newRow("0x00 other gain") << 0x00 << true << false << "on" << 1;
        // 0xC1 has nothing set under 0x3E, so the gain is neither of the two and the in-door
        // button from the readout stays checked. Bit 0 is set, so the power shows off and the next
        // click writes 0.
        QTest::newRow("0xC1 other gain, powered down") << 0xC1 << true << false << "off" << 0;
    }
    void register0()
    {
        QFETCH(int, value);
        QFETCH(bool, inDoor);
        QFETCH(bool, outDoor);
        QFETCH(QString, power);
        QFETCH(int, nextClickWrites);
        attach();
        report("0", value);
        QCOMPARE(panel->ui.rbInDoor->isChecked(), inDoor);
        QCOMPARE(panel->ui.rbOutDoor->isChecked(), outDoor);
        QCOMPARE(powerPicture(), power);
        QVERIFY2(com->modifies.isEmpty(), "showing the gain must not write it");
        // Comes last because it clears the write log and clicks the button, which would spoil the
        // checks before it.
        QCOMPARE(nextPowerClickValue(), nextClickWrites);
    }

    // Tries the unknown gain from both sides, 0x00 after out-door and 0x3E, with all gain bits
    // set, after in-door. Neither report may move the buttons or write to the chip.
    void register0OtherGainKeepsRadios()
    {
        report("0", 0x1C);
        report("0", 0x00);
        QVERIFY(panel->ui.rbOutDoor->isChecked());
        report("0", 0x24);
        report("0", 0x3E);
        QVERIFY(panel->ui.rbInDoor->isChecked());
        QVERIFY(com->modifies.isEmpty());
    }

    void registers1And2_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("highBox");
        QTest::addColumn<int>("highIndex");
        QTest::addColumn<QString>("lowBox");
        QTest::addColumn<int>("lowIndex");
        // 0x52 splits into the noise floor in bits 4 to 6, which is 5, and the watchdog threshold
        // in bits 0 to 3, which is 2.
        QTest::newRow("1 = 0x52") << "1" << 0x52 << "coNoiseFloorLevel" << 5 << "coWDTHLevel" << 2;
        // Bit 7 belongs to neither field. If it were not masked out, the noise floor would come to
        // 15, which is beyond the last index 7.
        QTest::newRow("1 = 0xFF") << "1" << 0xFF << "coNoiseFloorLevel" << 7 << "coWDTHLevel" << 15;
        // 0x3B gives 3 from bits 4 and 5 and 11 from the low four bits. In the next row, 0xC0,
        // just bits 6 and 7 are set, and both boxes have to show index 0.
        QTest::newRow("2 = 0x3B") << "2" << 0x3B << "coMinLightnings" << 3 << "coSREJ" << 11;
        QTest::newRow("2 = 0xC0") << "2" << 0xC0 << "coMinLightnings" << 0 << "coSREJ" << 0;
    }
    void registers1And2()
    {
        QFETCH(QString, address);
        QFETCH(int, value);
        QFETCH(QString, highBox);
        QFETCH(int, highIndex);
        QFETCH(QString, lowBox);
        QFETCH(int, lowIndex);
        attach();
        report(address, value);
        QCOMPARE(panel->findChild<QComboBox *>(highBox)->currentIndex(), highIndex);
        QCOMPARE(panel->findChild<QComboBox *>(lowBox)->currentIndex(), lowIndex);
        QVERIFY2(com->modifies.isEmpty(), "showing a register must not write it");
    }

    // Unlike the other registers, a report that moves the disturber buttons writes the bit back,
    // once per change. The writing must stop there: a report that changes nothing causes no
    // further write.
    void register3WritesMaskBitBackOnce()
    {
        attach();
        report("3", 0x20);
        QVERIFY(panel->ui.rbMask->isChecked());
        QCOMPARE(com->modifies.size(), 1);
        QCOMPARE(com->modifies.first().reg, 3);
        QCOMPARE(com->modifies.first().mask, 0x20);
        QCOMPARE(com->modifies.first().value, 0x20);
        // 0xDF has every bit set except 0x20, so it shows that the other bits of register 3 do not
        // count for this choice.
        report("3", 0xDF);
        QVERIFY(panel->ui.rbDisplay->isChecked());
        QCOMPARE(com->modifies.size(), 2);
        QCOMPARE(com->modifies.last().value, 0x00);
        // The display button is already checked, so nothing toggles and the number of writes stays
        // at 2.
        report("3", 0x00);
        QCOMPARE(com->modifies.size(), 2);
        QCOMPARE(int(rig->board.chip().readRegister(3)) & 0x20, 0);
    }

    // Each value is chosen so that it would change the panel if its address were taken for one of
    // the registers 0 to 3.
    void addressTexts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("handled");
        // 0x1D is out-door gain with the power-down bit set, so it differs from the fresh panel,
        // where neither gain button is checked.
        QTest::newRow("0") << "0" << 0x1D << true;
        QTest::newRow("1") << "1" << 0x52 << true;
        QTest::newRow("2") << "2" << 0x3B << true;
        QTest::newRow("3") << "3" << 0x20 << true;
        QTest::newRow("4") << "4" << 0xFF << false;
        QTest::newRow("52") << "52" << 0xFF << false;
        QTest::newRow("100") << "100" << 0xFF << false;
        // Must not be read as register 1 by taking just the digits before the dash.
        QTest::newRow("sub-register text") << "1-64" << 0xFF << false;
        QTest::newRow("not a number") << "x" << 0xFF << false;
        QTest::newRow("empty") << "" << 0xFF << false;
        QTest::newRow("negative") << "-1" << 0xFF << false;
    }
    void addressTexts()
    {
        QFETCH(QString, address);
        QFETCH(int, value);
        QFETCH(bool, handled);
        // No board is attached, so the state before is that of a fresh panel, and nothing but the
        // report can change it.
        const QString before = shownState();
        report(address, value);
        QCOMPARE(shownState() != before, handled);
    }

    // Uses the communication's own signal instead of the window's report, and the controls must
    // follow in the same way. 0x52 again gives noise floor 5 and watchdog 2.
    void dataChangedFollowsRegister()
    {
        com->notifyRegisterChanged(1, 0x52);
        QCOMPARE(panel->ui.coNoiseFloorLevel->currentIndex(), 5);
        QCOMPARE(panel->ui.coWDTHLevel->currentIndex(), 2);
        com->notifyRegisterChanged(0, 0x1C);
        QVERIFY(panel->ui.rbOutDoor->isChecked());
    }

    // Before any report of register 0 neither gain button is checked.
    void gainRadiosNeitherChecked()
    {
        // These are the steps of attach() without the readout, because a report of register 0
        // would already check one of the gain buttons.
        QCOMPARE(com->connectDevice(), 0);
        emit window->deviceConnected(true);
        panel->ui.rbOutDoor->click();
        QVERIFY2(com->modifies.isEmpty(), "out-door alone has no slot");
        QVERIFY(panel->ui.rbOutDoor->isChecked());

        report("0", 0x00);
        QVERIFY(panel->ui.rbOutDoor->isChecked());
        // The in-door button goes from unchecked to checked, and that change writes its gain value
        // 0x24, once.
        panel->ui.rbInDoor->click();
        QCOMPARE(com->modifies.size(), 1);
        QCOMPARE(com->modifies.first().value, 0x24);
    }

    // The write comes from the in-door button losing its check mark, as the out-door button has no
    // slot. So it needs in-door checked before the click, which the readout in attach() provides.
    void gainRadiosOutDoorFromInDoor()
    {
        attach();
        QVERIFY(panel->ui.rbInDoor->isChecked());
        panel->ui.rbOutDoor->click();
        QCOMPARE(com->modifies.size(), 1);
        QCOMPARE(com->modifies.first().reg, 0);
        QCOMPARE(com->modifies.first().mask, 0x3E);
        QCOMPARE(com->modifies.first().value, 0x1C);
        // Compared under the gain mask, so that the power-down bit and the bits above the gain do
        // not matter.
        QCOMPARE(rig->board.chip().readRegister(0) & 0x3E, 0x1C);
        QVERIFY(panel->ui.rbOutDoor->isChecked());
    }

    // Each click writes the bit once, although two buttons change their state at the same time.
    void disturberRadios()
    {
        attach();
        panel->ui.rbMask->click();
        QCOMPARE(rig->board.chip().readRegister(3) & 0x20, 0x20);
        panel->ui.rbDisplay->click();
        QCOMPARE(rig->board.chip().readRegister(3) & 0x20, 0x00);
        QCOMPARE(com->modifies.size(), 2);
    }

    // A write the board did not take leaves the control showing what the board holds, not the
    // choice that was not written.
    void failedWriteShowsWhatTheBoardHolds_data()
    {
        QTest::addColumn<QString>("control");
        // The index to select in a combo box; the radio buttons do not use it.
        QTest::addColumn<int>("choice");
        // The board's defaults: register 1 = 0x22 (noise floor 2), in-door, disturbers shown.
        QTest::newRow("noise floor") << "coNoiseFloorLevel" << 3;
        // The strikes field of the default register 2, 0xC2, is 0, so index 2 is a real change.
        QTest::newRow("minimum strikes") << "coMinLightnings" << 2;
        QTest::newRow("out-door") << "rbOutDoor" << 0;
        QTest::newRow("mask disturbers") << "rbMask" << 0;
    }
    void failedWriteShowsWhatTheBoardHolds()
    {
        QFETCH(QString, control);
        QFETCH(int, choice);
        attach();
        // The same name is looked up as both kinds of widget. One of the two pointers is null, and
        // the other decides which way the test goes.
        auto *combo = panel->findChild<QComboBox *>(control);
        auto *radio = panel->findChild<QRadioButton *>(control);
        const int shownIndex = combo ? combo->currentIndex() : -1;
        // Makes sure that the choice differs from what is shown. Otherwise the control would not
        // change, no write would be tried, and the test would prove nothing.
        QVERIFY(combo ? shownIndex != choice : !radio->isChecked());
        // Reads registers 0 to 3 straight from the emulated chip, past the communication, so the
        // check does not depend on what the panel or its log believes.
        const auto registers = [this] {
            QVector<int> values;
            for (uchar reg = 0; reg < 4; ++reg)
                values << rig->board.chip().readRegister(reg);
            return values;
        };
        const QVector<int> before = registers();
        // Switched on after attach(), so that the board arrives normally and the user's change is
        // the first write to fail.
        com->failModifies = true;
        if (combo)
            combo->setCurrentIndex(choice);
        else
            radio->click();
        // One attempt, no more: setting the control back must not start a second write.
        QCOMPARE(com->modifies.size(), 1);
        QCOMPARE(registers(), before);
        if (combo)
            QCOMPARE(combo->currentIndex(), shownIndex);
        else
            QVERIFY(!radio->isChecked());
    }

    void lcoCalibrationDisplay_data()
    {
        // The tuning capacitor is shown as 8 pF per step, so step 12 gives 96 pF and step 15 gives
        // 120 pF.
        QTest::addColumn<int>("step");
        QTest::addColumn<uint>("frequency");
        QTest::addColumn<QString>("frequencyText");
        QTest::addColumn<QString>("capacitorText");
        // Here the frequency is cut to whole kHz and not rounded: 499500 Hz shows 499 kHz, and 999
        // Hz shows 0.
        QTest::newRow("step 12, 499500 Hz") << 12 << 499500u << "499kHz"
                                            << "96pF";
        QTest::newRow("step 5, 500000 Hz") << 5 << 500000u << "500kHz"
                                           << "40pF";
        QTest::newRow("step 15, 999 Hz") << 15 << 999u << "0kHz"
                                         << "120pF";
    }
    void lcoCalibrationDisplay()
    {
        QFETCH(int, step);
        QFETCH(uint, frequency);
        QFETCH(QString, frequencyText);
        QFETCH(QString, capacitorText);
        attach();
        com->lcoScript = qMakePair(quint8(step), quint32(frequency));
        // Just the press, because the calibration starts there. The release follows further down
        // and must not start a second one, which the comparison of the calls would show.
        QTest::mousePress(panel->ui.pbCalLCO, Qt::LeftButton);
        QCOMPARE(panel->ui.leFreq_3->text(), frequencyText);
        QCOMPARE(panel->ui.lbTuningCap->text(), capacitorText);
        // A finished LCO calibration allows the RCO calibration.
        QVERIFY(panel->ui.pbCalRCO->isEnabled());
        QTest::mouseRelease(panel->ui.pbCalLCO, Qt::LeftButton);
        QCOMPARE(com->calls, QStringList{"calibrateLCO"});
    }

    // A failed answer must clear both displays to 0, so that no earlier result is taken for the
    // new one.
    void failedLcoCalibrationShowsZero()
    {
        attach();
        rig->board.injectFault(DemoBoard::Fault::ShortAnswer);
        QTest::mousePress(panel->ui.pbCalLCO, Qt::LeftButton);
        QCOMPARE(panel->ui.leFreq_3->text(), QString("0kHz"));
        QCOMPARE(panel->ui.lbTuningCap->text(), QString("0pF"));
    }

    void frequencyDisplays_data()
    {
        QTest::addColumn<uint>("trco");
        QTest::addColumn<uint>("srco");
        QTest::addColumn<uint>("lco");
        // The number of the oscillator whose request fails, or 0 if all of them answer.
        QTest::addColumn<int>("failing");
        QTest::addColumn<QStringList>("texts");
        // Each display has its own unit and precision: the first kHz with three decimals, the
        // second MHz with three and the third kHz with one. So 500040 Hz becomes 500.0kHz.
        QTest::newRow("typical") << 32768u << 1125000u << 500040u << 0
                                 << QStringList{"32.768kHz", "1.125MHz", "500.0kHz"};
        // The numbers are rounded here: 999999 Hz gives 1.000MHz and 500050 Hz gives 500.1kHz.
        QTest::newRow("rounding") << 32769u << 999999u << 500050u << 0
                                  << QStringList{"32.769kHz", "1.000MHz", "500.1kHz"};
        // 4294967295 is the largest 32-bit value. It would turn negative if it went through a
        // signed int on its way to the text.
        QTest::newRow("largest") << 4294967295u << 4294967295u << 0u << 0
                                 << QStringList{"4294967.295kHz", "4294.967MHz", "0.0kHz"};
        // A failed request shows 0, not the oscillator measured before it.
        QTest::newRow("SRCO fails") << 32768u << 1125000u << 500040u << 2
                                    << QStringList{"32.768kHz", "0.000MHz", "500.0kHz"};
        QTest::newRow("LCO fails") << 32768u << 1125000u << 500040u << 3
                                   << QStringList{"32.768kHz", "1.125MHz", "0.0kHz"};
    }
    void frequencyDisplays()
    {
        QFETCH(uint, trco);
        QFETCH(uint, srco);
        QFETCH(uint, lco);
        QFETCH(int, failing);
        QFETCH(QStringList, texts);
        attach();
        com->frequencyScript = {{1, trco}, {2, srco}, {3, lco}};
        com->failingOscillator = failing;
        QTest::mousePress(panel->ui.pbMeasureFrequency, Qt::LeftButton);
        QCOMPARE(panel->ui.leFreq_1->text(), texts.at(0));
        QCOMPARE(panel->ui.leFreq_2->text(), texts.at(1));
        QCOMPARE(panel->ui.leFreq_3->text(), texts.at(2));
        QTest::mouseRelease(panel->ui.pbMeasureFrequency, Qt::LeftButton);
        // All three oscillators are asked in this order even if the second one fails, so one
        // failure does not cost the other results.
        QCOMPARE(com->calls, (QStringList{"getFrequencyResult 1", "getFrequencyResult 2", "getFrequencyResult 3"}));
    }

    // The calibration, measurement and settings buttons act on press; the power button on click.
    void pressedVersusClicked_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("onPress");
        QTest::addColumn<QStringList>("onRelease");
        QTest::newRow("Calibrate LCO") << "pbCalLCO" << QStringList{"calibrateLCO"} << QStringList{};
        // The calibration is followed by a measurement of all three oscillators, all within the
        // press.
        QTest::newRow("Calibrate RCOs") << "pbCalRCO"
                                        << QStringList{"calibrateRCOs", "getFrequencyResult 1", "getFrequencyResult 2",
                                                       "getFrequencyResult 3"}
                                        << QStringList{};
        QTest::newRow("Measure") << "pbMeasureFrequency"
                                 << QStringList{"getFrequencyResult 1", "getFrequencyResult 2", "getFrequencyResult 3"}
                                 << QStringList{};
        QTest::newRow("Save Settings") << "pbSaveSettings" << QStringList{"saveSettings"} << QStringList{};
        // After the restore the buzzer mode is read back. The registers are read too, but by the
        // window and through a call that is not recorded here.
        QTest::newRow("Restore Default Settings")
            << "pbRestoreDefaultSettings" << QStringList{"restoreDefaultSettings", "getBuzzerState"} << QStringList{};
        QTest::newRow("Power") << "pbPower" << QStringList{} << QStringList{"modifyRegister"};
    }
    void pressedVersusClicked()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, onPress);
        QFETCH(QStringList, onRelease);
        attach();
        // Enabled by hand, since the button normally waits for an LCO calibration and a disabled
        // button ignores the mouse.
        panel->ui.pbCalRCO->setEnabled(true);
        auto *pushButton = panel->findChild<QPushButton *>(button);
        QTest::mousePress(pushButton, Qt::LeftButton);
        QCOMPARE(com->calls, onPress);
        // Cleared between press and release, so that the second comparison sees what the release
        // alone did.
        com->calls.clear();
        QTest::mouseRelease(pushButton, Qt::LeftButton);
        QCOMPARE(com->calls, onRelease);
    }

    // Power-up asks for the RCO calibration, which the LCO calibration enables; power-down and
    // removal disable it again. Runs on the emulated chip throughout.
    void calibrationButtonStates()
    {
        attach();
        const Ui_YW3108GUI &ui = panel->ui;
        QVERIFY(ui.fBase->isEnabled());
        QVERIFY(!rig->board.chip().poweredDown());

        QTest::mouseClick(ui.pbPower, Qt::LeftButton);
        QVERIFY(rig->board.chip().poweredDown());
        QCOMPARE(powerPicture(), QString("off"));
        QVERIFY(!ui.pbCalLCO->isEnabled());
        QVERIFY(!ui.pbCalRCO->isEnabled());
        // Powering down gives no message; the request for a calibration belongs to powering up.
        QVERIFY(window->statusMessages.isEmpty());

        QTest::mouseClick(ui.pbPower, Qt::LeftButton);
        QVERIFY(!rig->board.chip().poweredDown());
        QCOMPARE(powerPicture(), QString("on"));
        QVERIFY(ui.pbCalLCO->isEnabled());
        // After power-up the LCO calibration is possible at once, but the RCO calibration has to
        // wait for it.
        QVERIFY(!ui.pbCalRCO->isEnabled());
        QCOMPARE(window->statusMessages, QStringList{"RCO calibration required ..."});

        QTest::mouseClick(ui.pbCalLCO, Qt::LeftButton);
        QVERIFY(ui.pbCalRCO->isEnabled());
        // Taken from the chip and not fixed in the test, so the display is checked against
        // whatever step the calibration chose.
        const quint8 step = rig->board.chip().tuningCapacitor();
        QCOMPARE(ui.lbTuningCap->text(), QString("%1pF").arg(step * 8));
        QCOMPARE(ui.leFreq_3->text(),
                 QString("%1kHz").arg(rig->board.chip().frequency(EmulatedChip::AntennaLC) / 1000));

        QTest::mouseClick(ui.pbCalRCO, Qt::LeftButton);
        QVERIFY(rig->board.chip().rcosCalibrated());
        QCOMPARE(ui.leFreq_1->text(), QString("32.771kHz"));
        QCOMPARE(ui.leFreq_2->text(), QString("1.100MHz"));
        // The measurement replaces the whole kHz of the LCO calibration with one decimal, so the
        // same frequency is divided as a floating-point number this time.
        QCOMPARE(ui.leFreq_3->text(),
                 QString("%1kHz").arg(rig->board.chip().frequency(EmulatedChip::AntennaLC) / 1000.0, 0, 'f', 1));

        // The button was enabled by the LCO calibration, so this shows that removing the board
        // takes that back and disables the frame as well.
        removeBoard();
        QVERIFY(!ui.pbCalRCO->isEnabled());
        QVERIFY(!ui.fBase->isEnabled());
    }

    void finishedBoardActionsReport_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("failure"); // 0 none, 1 the board left, 2 oscillator 2 does not answer
        QTest::addColumn<QString>("message");
        QTest::newRow("save") << "pbSaveSettings" << 0 << "Settings saved on the board ...";
        QTest::newRow("save, board gone") << "pbSaveSettings" << 1 << "could not save settings!";
        QTest::newRow("restore") << "pbRestoreDefaultSettings" << 0 << "Default settings restored ...";
        QTest::newRow("restore, board gone")
            << "pbRestoreDefaultSettings" << 1 << "could not restore default settings!";
        QTest::newRow("measure") << "pbMeasureFrequency" << 0 << "Frequencies measured ...";
        QTest::newRow("measure, board gone") << "pbMeasureFrequency" << 1 << "could not measure frequencies!";
        QTest::newRow("measure, one oscillator fails") << "pbMeasureFrequency" << 2 << "could not measure frequencies!";
        QTest::newRow("calibrate LCO") << "pbCalLCO" << 0 << "Frequencies measured ...";
        QTest::newRow("calibrate LCO, board gone") << "pbCalLCO" << 1 << "could not measure frequencies!";
        QTest::newRow("calibrate RCOs") << "pbCalRCO" << 0 << "Frequencies measured ...";
    }
    void finishedBoardActionsReport()
    {
        QFETCH(QString, button);
        QFETCH(int, failure);
        QFETCH(QString, message);
        attach();
        // The board goes away without a word to the panel, so the buttons are still enabled and
        // the action itself runs into the failure.
        if (failure == 1)
            rig->board.unplug();
        if (failure == 2)
            com->failingOscillator = 2;
        panel->ui.pbCalRCO->setEnabled(true);
        QTest::mouseClick(panel->findChild<QPushButton *>(button), Qt::LeftButton);
        // Each action reports once, even the RCO calibration, which consists of a calibration and
        // three measurements.
        QCOMPARE(window->statusMessages, QStringList{message});
    }

    // The power switched elsewhere (the register map's bit 0 of register 0) moves the
    // calibration buttons as the power button does; a readout that finds the chip still powered
    // up keeps the RCO calibration that the LCO calibration enabled.
    // Register 0 reports, however many, show one of the same two icons: a new icon per report
    // would leave one more pixmap in Qt's cache each time.
    void powerIconsAreMadeOnce()
    {
        QSet<qint64> keys;
        // Even numbers report powered down and odd ones powered up, so the icon changes with each
        // of the 50 reports.
        for (int i = 0; i < 50; ++i) {
            report("0", i % 2 ? 0x24 : 0x25);
            keys.insert(panel->ui.pbPower->icon().cacheKey());
        }
        // Copies of one QIcon share their cache key, while an icon loaded again gets a new one.
        // Two keys therefore mean that both icons were reused.
        QCOMPARE(keys.size(), 2);
        report("0", 0x25);
        QCOMPARE(powerPicture(), QString("off"));
        report("0", 0x24);
        QCOMPARE(powerPicture(), QString("on"));
    }

    // Calibrates the LCO first, so that the RCO button is enabled and the test can see when it is
    // lost. A readout that confirms the power must keep it, and powering down must take it away
    // until the next LCO calibration.
    void calibrationButtonsFollowReportedPower()
    {
        attach();
        const Ui_YW3108GUI &ui = panel->ui;
        QTest::mouseClick(ui.pbCalLCO, Qt::LeftButton);
        QVERIFY(ui.pbCalRCO->isEnabled());
        window->readoutRegisters();
        QVERIFY(ui.pbCalLCO->isEnabled());
        QVERIFY(ui.pbCalRCO->isEnabled());

        // A whole-register write that does not come from the panel. It arrives there as a change
        // of register 0, with bit 0 set in 0x25.
        QCOMPARE(com->writeRegister(0, 0x25), 0);
        QCOMPARE(powerPicture(), QString("off"));
        QVERIFY(!ui.pbCalLCO->isEnabled());
        QVERIFY(!ui.pbCalRCO->isEnabled());

        QCOMPARE(com->writeRegister(0, 0x24), 0);
        QCOMPARE(powerPicture(), QString("on"));
        QVERIFY(ui.pbCalLCO->isEnabled());
        QVERIFY(!ui.pbCalRCO->isEnabled());
        // The panel has followed the power reports without writing anything back to the chip.
        QVERIFY(com->modifies.isEmpty());
    }

    void saveSettingsStoresOnBoard()
    {
        attach();
        panel->ui.coWDTHLevel->setCurrentIndex(15);
        QTest::mouseClick(panel->ui.pbSaveSettings, Qt::LeftButton);
        // Looks at the stored copy and not at the live register, which would hold 0x2F even
        // without saving. The value is the default 0x22 with 15 in its low four bits.
        QCOMPARE(int(rig->board.chip().storedSettings().at(1)), 0x2F);
    }

    void restoreDefaultsRereadsRegisters()
    {
        attach();
        // Counts the panel's requests for a readout, next to the connection to the window that
        // does the reading.
        QSignalSpy readout(panel.get(), SIGNAL(updateRegisterMap()));
        panel->ui.coWDTHLevel->setCurrentIndex(15);
        panel->ui.rbOutDoor->click();
        // Set on the board itself, so the panel can learn of the mode only by reading it after the
        // restore.
        rig->board.setBuzzerMode(2);

        QTest::mouseClick(panel->ui.pbRestoreDefaultSettings, Qt::LeftButton);

        QCOMPARE(readout.count(), 1);
        // The low four bits of the default 0x22, no longer the 15 chosen above. The gain button
        // goes back to in-door in the same way.
        QCOMPARE(panel->ui.coWDTHLevel->currentIndex(), 2);
        QVERIFY(panel->ui.rbInDoor->isChecked());
        QVERIFY(panel->ui.rbBuzzerLightningDisturber->isChecked());
        QVERIFY2(!com->calls.contains("setBuzzer 2"), "showing the buzzer mode must not send it");
    }

    void buzzerClickSendsMode()
    {
        attach();
        // A radio button takes clicks on its indicator and text only, at its left.
        const auto clickLeft = [](QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); };
        // Off is already checked at the start, so it is clicked last, when it is a real change
        // from mode 2 back to 0.
        clickLeft(panel->ui.rbBuzzerLightning);
        QCOMPARE(rig->board.buzzerMode(), quint8(1));
        clickLeft(panel->ui.rbBuzzerLightningDisturber);
        QCOMPARE(rig->board.buzzerMode(), quint8(2));
        clickLeft(panel->ui.rbBuzzerOff);
        QCOMPARE(rig->board.buzzerMode(), quint8(0));
    }

    void deviceConnectedShowsBuzzer_data()
    {
        QTest::addColumn<int>("boardMode");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QString>("checked");
        QTest::newRow("lightning only") << 1 << false << "rbBuzzerLightning";
        QTest::newRow("lightning and disturber") << 2 << false << "rbBuzzerLightningDisturber";
        // If the mode cannot be read the panel falls back to off, although the board holds mode 2
        // and another button was checked before.
        QTest::newRow("failed read") << 2 << true << "rbBuzzerOff";
        // A mode without a button leaves the selection as it was, which is the lightning button
        // that the test checks at its start.
        QTest::newRow("unknown mode") << 7 << false << "rbBuzzerLightning";
    }
    void deviceConnectedShowsBuzzer()
    {
        QFETCH(int, boardMode);
        QFETCH(bool, readFails);
        QFETCH(QString, checked);
        // Starts from a button other than off, so that the fallback to off after a failed read is
        // visible as a change.
        panel->ui.rbBuzzerLightning->setChecked(true);
        QCOMPARE(com->connectDevice(), 0);
        if (boardMode > 2)
            com->buzzerScript = boardMode;
        else
            rig->board.setBuzzerMode(quint8(boardMode));
        // Injected after the connection is made, so that it hits the reading of the buzzer mode
        // and not the connection itself.
        if (readFails)
            rig->board.injectFault(DemoBoard::Fault::ShortAnswer);
        emit window->deviceConnected(true);
        QVERIFY(panel->findChild<QRadioButton *>(checked)->isChecked());
        QVERIFY(panel->ui.fBase->isEnabled());
        // Showing the mode must not send it back to the board. Checking a button from code does
        // not emit buttonClicked, so the log has to stay without a setBuzzer call.
        QVERIFY(!com->calls.join(' ').contains("setBuzzer"));
    }

    // Renders the panel with a board attached and calibrated to the PNG file named by
    // YW3108_PANEL_PICTURE (the documentation's picture).
    void renderPicture()
    {
        const QString path = qEnvironmentVariable("YW3108_PANEL_PICTURE");
        // The picture is made on request, so a normal test run skips this and writes no file.
        if (path.isEmpty())
            QSKIP("YW3108_PANEL_PICTURE names no file");
        attach();
        // The LCO calibration comes first because it enables the RCO button; in the other order
        // the second click would do nothing.
        QTest::mouseClick(panel->ui.pbCalLCO, Qt::LeftButton);
        QTest::mouseClick(panel->ui.pbCalRCO, Qt::LeftButton);
        panel->ui.rbBuzzerLightning->click();
        // At least the form's size; wider where this platform's fonts need more room.
        panel->resize(panel->layout()->sizeHint().expandedTo(QSize(790, 520)));
        // QSaveFile writes to a temporary file and replaces the target at commit(). If rendering
        // fails before that, an existing picture stays as it was.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(panel->grab().save(&file, "PNG"));
        QVERIFY(file.commit());
    }
};

// Provides the main function with a QApplication, which the panel's widgets need. The moc file
// below covers both classes with Q_OBJECT defined in this source file.
QTEST_MAIN(tst_SensorPanel)
#include "tst_sensorpanel.moc"
