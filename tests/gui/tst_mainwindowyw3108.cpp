/*
 * Runs the main window of the YW3108 program against a simulated board on a simulated bus and
 * checks what the user sees and what reaches the board. A test first prepares what the window is
 * to find, such as plugged boards, register values, the description file or environment variables,
 * and then builds the window, which looks for its board during construction. After that it
 * triggers actions or changes the board, lets the event loop deliver what is queued, and compares
 * labels, actions, signals and the firmware's telegram count. The fixture is built anew for each
 * test and taken down with the window first, since the window works with the other parts.
 */
#include "base/KOVUserSettings.h"
#include "emulator/EmulatedApplicationFirmware.h"
#include "regmap/RegisterMap.h"
#include "sensor/AntennaTuningDialog.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108GUI.h"
#include "sensor/YW3108History.h"
#include "sensor/YW3108Identification.h"
#include "support/BoardOnBus.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"
#include "support/gui/TopLevelWidget.h"
#include "trace/KOVTrace.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Opens the window's protected parts to the tests.
class Window : public MainWindowYW3108
{
public:
    using KOVMainWindow::autoUpdateAct;
    using KOVMainWindow::chipDetectionAct;
    using KOVMainWindow::chipLabel;
    using KOVMainWindow::firmwareUpdateAct;
    using KOVMainWindow::readoutAct;
    using KOVMainWindow::regMapAct;
    using KOVMainWindow::settingsMenu;
    using KOVMainWindow::traceOnOffAct;
    using KOVMainWindow::traceWindowAct;
    using KOVMainWindow::usbLabel;
    using KOVMainWindow::viewMenu;
    using MainWindowYW3108::updateStatusBar;
};

// Compared with the labels' style sheets as exact text, so even a different blank in the window's
// code fails the tests.
const QString red = QStringLiteral("background-color: red");
const QString green = QStringLiteral("background-color: green");

// The macro is a string literal that the compiler joins with the rest, and the path climbs two
// levels from the test data directory. The slash is already there, so the argument starts without
// one.
QString sourceFile(const QString &relative)
{
    return QStringLiteral(YW3108_TEST_DATA "/../../") + relative;
}

} // namespace

// QtTest runs the private slots as tests, apart from the reserved names for setup and cleanup and
// the _data functions that supply rows. The helpers above that section are ordinary members and
// are not run by themselves.
class tst_MainWindowYW3108 : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    // Deletes its directory when destroyed, so the process must have moved elsewhere by then;
    // cleanup() sees to that.
    std::unique_ptr<QTemporaryDir> workDir;
    // Must be there before the window is built and stay until the window is gone.
    std::unique_ptr<BoardOnBus> rig;
    // Records the pauses asked for in its durations list, which a test can look into.
    std::unique_ptr<InstantPauses> pauses;
    // Records the message boxes in messages and takes the replies to questions from buttonAnswers.
    std::unique_ptr<ScriptedPrompts> prompts;
    // Built by the test and not by init(), so that a test can still change the surroundings. As
    // the last member it is also the first to go if the object is destroyed with a window left.
    std::unique_ptr<Window> window;

    // The working directory holds the register description the window loads; an empty source
    // leaves it without one.
    void useRegisterFile(const QString &source)
    {
        // A test may call this again after init(): the new directory takes the place of the one
        // with the standard description, so nothing of that is left to be found.
        workDir = std::make_unique<QTemporaryDir>();
        // A failing check in a helper returns from the helper only: the test is recorded as
        // failed, but its caller carries on with the next line.
        QVERIFY(workDir->isValid());
        QDir::setCurrent(workDir->path());
        if (!source.isEmpty())
            QVERIFY(QFile::copy(source, workDir->filePath("register_map.xml")));
    }

    // Builds the window and lets the device events of the start-up arrive.
    void start()
    {
        window = std::make_unique<Window>();
        QCoreApplication::processEvents();
    }

    // Gives -1 when there is no firmware, which keeps that apart from a firmware that has received
    // nothing. Start-up already sends telegrams, so tests compare with an earlier count and not
    // with a fixed total.
    int telegrams() const { return rig->board.firmware() ? rig->board.firmware()->telegramsReceived() : -1; }

    // Expects the full state of a known chip: both labels green and all three board actions
    // enabled. It only looks and processes no events, so the caller decides which events have
    // arrived by then.
    void verifyIdentified()
    {
        QCOMPARE(window->usbLabel->styleSheet(), green);
        // The blanks around the name belong to the label's text.
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
        QCOMPARE(window->chipLabel->styleSheet(), green);
        QVERIFY(window->readoutAct->isEnabled());
        QVERIFY(window->autoUpdateAct->isEnabled());
        QVERIFY(window->firmwareUpdateAct->isEnabled());
    }

    // The window's Board menu: shown only with several boards present.
    QMenu *boardMenu() const
    {
        // The title is compared with its ampersand. A hidden menu is found as well, so whether it
        // is shown has to be asked of its menuAction().
        for (QMenu *menu : window->findChildren<QMenu *>())
            if (menu->title() == QLatin1String("&Board"))
                return menu;
        return nullptr;
    }

    // The watchdog threshold the panel shows, from the board the window works with.
    int shownThreshold() const { return window->wYW3108GUI->ui.coWDTHLevel->currentIndex(); }

    // Differs from a board with an unknown chip in two points: the USB label is red, and the
    // firmware update is disabled too.
    void verifyNoBoard()
    {
        QCOMPARE(window->usbLabel->styleSheet(), red);
        QCOMPARE(window->chipLabel->text(), QString("Not identified"));
        QCOMPARE(window->chipLabel->styleSheet(), red);
        QVERIFY(!window->readoutAct->isEnabled());
        QVERIFY(!window->autoUpdateAct->isEnabled());
        QVERIFY(!window->firmwareUpdateAct->isEnabled());
    }

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void initTestCase()
    {
        // Registers the compiled-in resources explicitly, since the linker can drop their
        // automatic registration when they sit in a static library. It has to happen before a
        // window asks for a picture.
        Q_INIT_RESOURCE(framework);
        Q_INIT_RESOURCE(application);
    }

    void init()
    {
        // Pauses and prompts come first, so that they are in place for whatever the window asks
        // for while it is being constructed.
        pauses = std::make_unique<InstantPauses>();
        prompts = std::make_unique<ScriptedPrompts>();
        rig = std::make_unique<BoardOnBus>(BoardForm::current());
        // The standard description lists registers 0 to 8. A test that needs another file calls
        // useRegisterFile() again before start().
        useRegisterFile(sourceFile("resources/register_map.xml"));
    }

    void cleanup()
    {
        // Takes things down against the order of init(): the window may still use the bus, the
        // prompts and the pauses while it closes.
        window.reset();
        rig.reset();
        prompts.reset();
        pauses.reset();
        // Leaves the temporary directory before it is deleted, because some systems refuse to
        // remove the current directory of a running process.
        QDir::setCurrent(QDir::tempPath());
        workDir.reset();
    }

    void startWithBoardAttachedIdentifies()
    {
        rig->plugIn();
        // Set before the window exists, so the value can get into the register map only by the
        // readout at start-up.
        rig->board.chip().setRegister(0x08, 0x5A);
        // The attach sequence runs inside the construction, before any event is processed.
        window = std::make_unique<Window>();
        verifyIdentified();
        // The events of the start-up arrive only now and must leave the identified state as it
        // was.
        QCoreApplication::processEvents();
        verifyIdentified();
        QVERIFY(pauses->durations.contains(100));
        QVERIFY(prompts->messages.isEmpty());
        QVERIFY(window->regMapAct->isEnabled());
        // deviceConnected(true) enabled the panel, and the readout filled it and the register map.
        QVERIFY(window->wYW3108GUI->ui.fBase->isEnabled());
        // The low four bits of register 1 are the index in the combo box: 0x25 & 0x0F gives 5, the
        // sixth entry.
        QCOMPARE(window->wYW3108GUI->ui.coWDTHLevel->currentIndex(), rig->board.chip().readRegister(1) & 0x0F);
        QTableWidget *table = topLevel<RegisterMap>()->findChild<QTableWidget *>();
        // Column 9 holds the value. Row 8 is register 8 only because the standard description
        // starts at 0 and has no gaps.
        QCOMPARE(table->item(0x08, 9)->text(), QString("0x5a"));
    }

    // Pins down the form of the central area: the panel in the upper grid cell and the banner
    // below it, with the properties that set the banner's look and size.
    void centralAreaForm()
    {
        start();
        QWidget *area = window->wYW3108GUI->parentWidget();
        QCOMPARE(area, window->centralWidget());
        QCOMPARE(area->windowTitle(), QString("YW3108"));
        auto *grid = qobject_cast<QGridLayout *>(area->layout());
        QVERIFY(grid);
        QCOMPARE(grid->objectName(), QString("gridLayout"));
        QCOMPARE(grid->itemAtPosition(0, 0)->widget(), window->wYW3108GUI);
        QCOMPARE(grid->itemAtPosition(1, 0)->widget(), window->kovBannerImg);
        QLabel *banner = window->kovBannerImg;
        QCOMPARE(banner->minimumSize(), QSize(240, 0));
        // 16777215 is Qt's largest widget size, so the width is not limited while the height stops
        // at 50.
        QCOMPARE(banner->maximumSize(), QSize(16777215, 50));
        QCOMPARE(banner->styleSheet(), QString("background-color: rgb(75, 85, 95);"));
        // 0x82 is Qt::AlignVCenter (0x80) together with Qt::AlignRight (0x02).
        QCOMPARE(int(banner->alignment()), 0x82);
        QVERIFY(banner->text().isEmpty());
        // The form by value yields a null pixmap when the label has none, where the older one
        // yields a null pointer, so the next check can be made in either case.
        const QPixmap picture = banner->pixmap(Qt::ReturnByValue);
        QVERIFY(!picture.isNull());
        // Compared as images because QPixmap has no comparison of its contents.
        QCOMPARE(picture.toImage(), QPixmap(":/banner.png").toImage());
    }

    void startWithoutBoard()
    {
        start();
        verifyNoBoard();
        QVERIFY(!window->wYW3108GUI->ui.fBase->isEnabled());
        // These actions are reachable as members but must not be offered in the menus. The
        // register map entry, in contrast, is there even without a board.
        QVERIFY(!window->viewMenu->actions().contains(window->traceWindowAct));
        QVERIFY(!window->settingsMenu->actions().contains(window->traceOnOffAct));
        QVERIFY(!window->settingsMenu->actions().contains(window->chipDetectionAct));
        QVERIFY(window->viewMenu->actions().contains(window->regMapAct));
    }

    // 800 x 580 unless the panel's layout needs more with the fonts at hand; at its minimum size
    // the window shows every oscillator display whole.
    void minimumSizeFitsPanel_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("fits800x580");
        QTest::newRow("small font") << 5 << true;
        QTest::newRow("large font") << 14 << false;
    }
    void minimumSizeFitsPanel()
    {
        QFETCH(int, pointSize);
        QFETCH(bool, fits800x580);
        // Puts the application font back on every way out, as a failing check returns from the
        // middle of the test and the font is shared by all later ones.
        struct FontGuard
        {
            const QFont font = QApplication::font();
            ~FontGuard() { QApplication::setFont(font); }
        } systemFont;
        QFont font = systemFont.font;
        font.setPointSize(pointSize);
        // Has to come before start(), so that the panel is laid out with this font.
        QApplication::setFont(font);
        start();

        // With the large font the exact size depends on the fonts installed, so only the growth
        // beyond 800 is checked.
        if (fits800x580)
            QCOMPARE(window->minimumSize(), QSize(800, 580));
        else
            QVERIFY(window->minimumSize().width() > 800);
        window->show();
        window->resize(window->minimumSize());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Makes sure that the window system granted the size; otherwise the checks below would say
        // nothing about the minimum.
        QCOMPARE(window->size(), window->minimumSize());
        const Ui_YW3108GUI &ui = window->wYW3108GUI->ui;
        for (QWidget *display : {static_cast<QWidget *>(ui.leFreq_1), static_cast<QWidget *>(ui.leFreq_2),
                                 static_cast<QWidget *>(ui.leFreq_3)}) {
            // Climbs from the display to the panel and checks each step, since any parent on the
            // way can cut it off: a display may fit its frame while the frame sticks out of the
            // panel. A widget's geometry is in its parent's coordinates, hence the comparison with
            // the parent's rect().
            for (QWidget *w = display; w != window->wYW3108GUI; w = w->parentWidget())
                QVERIFY2(w->parentWidget()->rect().contains(w->geometry()),
                         qPrintable(w->objectName() + " sticks out of " + w->parentWidget()->objectName()));
        }
    }

    void otherChipIsNotIdentified()
    {
        rig->plugIn();
        // Any value other than YW3108Identification::Value will do; it must be set before start(),
        // where the chip is checked.
        rig->board.chip().setRegister(YW3108Identification::Register, 0x41);
        start();
        QCOMPARE(window->usbLabel->styleSheet(), green);
        QCOMPARE(window->chipLabel->text(), QString("Not identified"));
        QCOMPARE(window->chipLabel->styleSheet(), red);
        QVERIFY(!window->readoutAct->isEnabled());
        QVERIFY(!window->autoUpdateAct->isEnabled());
        // Updating the firmware takes a board but no known chip, so it stays available.
        QVERIFY(window->firmwareUpdateAct->isEnabled());
    }

    // The board stays plugged but its chip stops answering as itself: the failed transfer makes
    // the window check the chip again; the status bar and the panel follow, and come back with
    // the chip.
    void chipLostWhileBoardStaysPlugged()
    {
        rig->plugIn();
        start();
        verifyIdentified();
        QVERIFY(window->wYW3108GUI->ui.fBase->isEnabled());

        rig->board.chip().setRegister(YW3108Identification::Register, 0x00);
        // Spent on the readout that follows. The check after it needs a full answer, as the second
        // half shows, where the same fault ends with the chip identified.
        rig->board.injectFault(DemoBoard::Fault::ShortAnswer);
        QMetaObject::invokeMethod(window.get(), "readoutRegisters");
        // The check runs from the event loop, after the window's own events of that moment.
        BoardOnBus::settle();
        QCOMPARE(window->statusBar()->currentMessage(), QString("Communication Error ..."));
        QCOMPARE(window->usbLabel->styleSheet(), green);
        QCOMPARE(window->chipLabel->text(), QString("Not identified"));
        QCOMPARE(window->chipLabel->styleSheet(), red);
        QVERIFY(!window->readoutAct->isEnabled());
        QVERIFY(window->firmwareUpdateAct->isEnabled());
        QVERIFY(!window->wYW3108GUI->ui.fBase->isEnabled());

        rig->board.chip().setRegister(YW3108Identification::Register, YW3108Identification::Value);
        rig->board.injectFault(DemoBoard::Fault::ShortAnswer);
        // Called by name and not through readoutAct, which is disabled at this point: triggering a
        // disabled action does nothing.
        QMetaObject::invokeMethod(window.get(), "readoutRegisters");
        BoardOnBus::settle();
        verifyIdentified();
        QVERIFY(window->wYW3108GUI->ui.fBase->isEnabled());
        QCOMPARE(window->statusBar()->currentMessage(), QString("Demo board identified"));
    }

    void removalAndReattach()
    {
        rig->plugIn();
        start();
        verifyIdentified();
        // Created after the start, so the signal from the first identification is not counted:
        // index 0 is the removal and index 1 the return.
        QSignalSpy connected(window.get(), &MainWindowYW3108::deviceConnected);

        rig->board.unplug();
        QCoreApplication::processEvents();
        verifyNoBoard();
        QCOMPARE(connected.count(), 1);
        QCOMPARE(connected.at(0).at(0).toBool(), false);
        QVERIFY(!window->wYW3108GUI->ui.fBase->isEnabled());

        rig->plugIn();
        // Taken after plugging in, when there is a firmware to ask, and before the events are
        // processed, so the telegrams of the new identification count as an increase.
        const int before = telegrams();
        QCoreApplication::processEvents();
        verifyIdentified();
        QCOMPARE(connected.count(), 2);
        QCOMPARE(connected.at(1).at(0).toBool(), true);
        // Identified again over a fresh connection, and read out.
        QVERIFY(telegrams() > before);
    }

    // Once identified, a second refresh leaves everything as it is, even what was changed since.
    void updateStatusBarTwice()
    {
        rig->plugIn();
        start();
        window->updateStatusBar();
        verifyIdentified();
        // Disabling the action and clearing the style leave marks: a refresh that set everything
        // again would enable the one and colour the other green.
        window->readoutAct->setEnabled(false);
        window->chipLabel->setStyleSheet(QString());
        window->updateStatusBar();
        QVERIFY(!window->readoutAct->isEnabled());
        QCOMPARE(window->chipLabel->styleSheet(), QString());
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
    }

    void autoUpdateOnlyChecks()
    {
        rig->plugIn();
        start();
        QSignalSpy updates(window.get(), &MainWindowYW3108::registerUpdate);
        const int before = telegrams();
        // trigger() also flips the check mark. Apart from that nothing may happen in the event
        // pass that follows: no telegram and no register update.
        window->autoUpdateAct->trigger();
        QCoreApplication::processEvents();
        QVERIFY(window->autoUpdateAct->isChecked());
        QCOMPARE(telegrams(), before);
        QCOMPARE(updates.count(), 0);
        verifyIdentified();
    }

    void readoutOfConsecutiveRegisters()
    {
        rig->plugIn();
        start();
        // Written after the start-up readout, and each value tells its register, so neither old
        // nor swapped values can pass: register 8 must show up as 0x18.
        for (int reg = 0; reg <= 8; ++reg)
            rig->board.chip().setRegister(quint8(reg), quint8(0x10 + reg));
        QSignalSpy updates(window.get(), &MainWindowYW3108::registerUpdate);
        const int before = telegrams();

        // The readout is done when trigger() returns; telegrams and signals are counted without
        // processing events in between.
        window->readoutAct->trigger();

        // One multi-register command from register 0 for nine registers.
        QCOMPARE(telegrams(), before + 1);
        QCOMPARE(updates.count(), 9);
        for (int i = 0; i < 9; ++i) {
            // The signal carries the address as decimal text, then the value, then a flag that is
            // false for a readout.
            QCOMPARE(updates.at(i).at(0).toString(), QString::number(i));
            QCOMPARE(updates.at(i).at(1).value<uchar>(), uchar(0x10 + i));
            QCOMPARE(updates.at(i).at(2).toBool(), false);
        }
        // The register map follows once the queued updates are delivered.
        QTableWidget *table = topLevel<RegisterMap>()->findChild<QTableWidget *>();
        QVERIFY(table);
        QCoreApplication::processEvents();
        QCOMPARE(table->item(8, 9)->text(), QString("0x18"));
    }

    // Listed addresses with gaps: each run of consecutive ones is read on its own, so every row
    // shows its own register.
    void readoutOfAddressesWithGaps()
    {
        // Replaces the description from init(), and has to do so before start(), where the window
        // loads it.
        useRegisterFile(QStringLiteral(YW3108_TEST_DATA "/mainwindow/gaps.xml"));
        rig->plugIn();
        start();
        const QList<int> listed{0, 1, 2, 5, 6, 0x34};
        for (int reg : listed)
            rig->board.chip().setRegister(quint8(reg), quint8(0x80 + reg));
        QSignalSpy updates(window.get(), &MainWindowYW3108::registerUpdate);
        const int before = telegrams();

        window->readoutAct->trigger();

        // Three runs, three telegrams: 0 to 2, 5 to 6, and 0x34 alone.
        QCOMPARE(telegrams(), before + 3);
        QCOMPARE(updates.count(), listed.size());
        for (int i = 0; i < listed.size(); ++i) {
            // Addresses are decimal here too: the last one, 0x34, arrives as "52" with the value
            // 0xB4. Reading on across a gap would give register 5 the value of register 3.
            QCOMPARE(updates.at(i).at(0).toString(), QString::number(listed.at(i)));
            QCOMPARE(updates.at(i).at(1).value<uchar>(), uchar(0x80 + listed.at(i)));
        }
    }

    void readoutFailureShowsError()
    {
        rig->plugIn();
        start();
        // Injected after the start, so the identification succeeds and only the readout gets the
        // short answer. No register may be reported from it.
        rig->board.injectFault(DemoBoard::Fault::ShortAnswer);
        QSignalSpy updates(window.get(), &MainWindowYW3108::registerUpdate);
        window->readoutAct->trigger();
        QCOMPARE(updates.count(), 0);
        QCOMPARE(window->statusBar()->currentMessage(), QString("Communication Error ..."));
    }

    void unusableRegisterFile_data()
    {
        QTest::addColumn<QString>("source");
        // An empty source means that no file is copied into the working directory.
        QTest::newRow("missing") << QString();
        QTest::newRow("malformed") << QStringLiteral(YW3108_TEST_DATA "/mainwindow/malformed.xml");
    }
    void unusableRegisterFile()
    {
        QFETCH(QString, source);
        useRegisterFile(source);
        rig->plugIn();
        // The trace settings are global to the program, so they are restored even when a check
        // returns early.
        struct TraceGuard
        {
            const qint8 level = kovTrace.traceLevel;
            const quint32 options = kovTrace.outputOptions;
            ~TraceGuard()
            {
                kovTrace.traceLevel = level;
                kovTrace.outputOptions = options;
            }
        } traceSettings;
        kovTrace.traceLevel = 2;
        kovTrace.outputOptions = 0x04;
        // Level, options and spy must be ready before start(), because the warning is given while
        // the window is being built.
        QSignalSpy traced(&kovTrace, &KOVTrace::traceSignal);
        start();

        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages.at(0).icon, QMessageBox::Warning);
        QCOMPARE(prompts->messages.at(0).title, QString("YW3108 Register Map"));
        QVERIFY(!prompts->messages.at(0).text.isEmpty());
        // The same text goes to the trace at level 2.
        QVERIFY(std::any_of(traced.cbegin(), traced.cend(), [this](const QList<QVariant> &message) {
            // Other messages may be traced as well, so it is enough that one of them has the text
            // of the warning.
            return message.at(0).toString() == prompts->messages.at(0).text;
        }));
        QVERIFY(!window->regMapAct->isEnabled());
        QVERIFY(!topLevel<RegisterMap>());
        // The program runs on: the chip is identified, a readout has nothing to read.
        verifyIdentified();
        // The action is enabled because the chip is known, yet there is no address to read, and
        // that is reported like a failed transfer.
        window->readoutAct->trigger();
        QCOMPARE(window->statusBar()->currentMessage(), QString("Communication Error ..."));
    }

    void panelReachesTheBoard()
    {
        rig->plugIn();
        start();
        window->wYW3108GUI->ui.rbBuzzerLightning->click();
        QCOMPARE(rig->board.buzzerMode(), quint8(1));

        // Restoring the defaults makes the window read every register again.
        QSignalSpy updates(window.get(), &MainWindowYW3108::registerUpdate);
        // The press alone starts the restore; no release is sent. The nine updates are counted
        // right after it, without an event pass.
        QTest::mousePress(window->wYW3108GUI->ui.pbRestoreDefaultSettings, Qt::LeftButton);
        QCOMPARE(updates.count(), 9);
    }

    // Two boards: the menu lists both, the window works with the first, and a choice moves it
    // over to the other, is remembered by the board's serial number and taken at the next start.
    void boardMenuChoosesAndRemembers()
    {
        rig->board.serialNumber = "SERIAL-A";
        const QString first = rig->plugIn();
        rig->board.chip().setRegister(1, 0x22);
        DemoBoard other;
        other.serialNumber = "SERIAL-B";
        const QString second = other.plugIn(rig->bus);
        other.chip().setRegister(1, 0x25);
        start();
        // The choice stays in the settings: the suite's next run of this test starts without it.
        const auto forget = qScopeGuard([this] {
            // Runs when the test is left, before cleanup() destroys the window whose title names
            // the settings. The window is null if the test ends between the two starts.
            if (window)
                KOVUserSettings(window->windowTitle()).remove("MainWindowYW3108");
        });
        verifyIdentified();
        QMenu *menu = boardMenu();
        QVERIFY(menu);
        QVERIFY(menu->menuAction()->isVisible());
        QCOMPARE(menu->actions().size(), 2);
        // The entries stand in the order in which the boards were plugged in, and without a
        // remembered choice the first is taken.
        QCOMPARE(menu->actions().at(0)->text(), first + " (serial SERIAL-A)");
        QCOMPARE(menu->actions().at(1)->text(), second + " (serial SERIAL-B)");
        QVERIFY(menu->actions().at(0)->isChecked());
        // The two boards are told apart by register 1: 0x22 shows as 2, and 0x25 of the other one
        // as 5.
        QCOMPARE(shownThreshold(), 2);

        menu->actions().at(1)->trigger();
        QCoreApplication::processEvents();
        verifyIdentified();
        QCOMPARE(shownThreshold(), 5);
        QVERIFY(boardMenu()->actions().at(1)->isChecked());
        KOVUserSettings stored(window->windowTitle());
        QCOMPARE(stored.value("MainWindowYW3108/boardSerial").toString(), QString("SERIAL-B"));

        // The other board leaving changes nothing but the menu, which one board does not need.
        const int before = other.firmware()->telegramsReceived();
        rig->board.unplug();
        QCoreApplication::processEvents();
        verifyIdentified();
        // No telegram at all: the board in use is neither identified nor read out again when the
        // other one leaves.
        QCOMPARE(other.firmware()->telegramsReceived(), before);
        QVERIFY(!boardMenu()->menuAction()->isVisible());

        // Started again with both present, the remembered one second: it is taken.
        window.reset();
        // Both boards are plugged in anew so that the remembered one is second again. Taking the
        // first by default would show threshold 2, so the 5 below proves that the serial number
        // decided.
        other.unplug();
        rig->plugIn();
        other.plugIn(rig->bus);
        rig->board.chip().setRegister(1, 0x22);
        other.chip().setRegister(1, 0x25);
        start();
        verifyIdentified();
        QCOMPARE(shownThreshold(), 5);
        QVERIFY(boardMenu()->actions().at(1)->isChecked());
        other.unplug();
    }

    // A vendor ID the environment gets wrong is told, and the default is used.
    void unusableVendorIdIsTold_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("not hexadecimal") << QByteArray("zz");
        // Five hexadecimal digits: 0x12345 is a number but exceeds the 16 bits of a USB vendor ID.
        QTest::newRow("out of range") << QByteArray("12345");
    }
    void unusableVendorIdIsTold()
    {
        QFETCH(QByteArray, value);
        rig->plugIn();
        qputenv("YW3108_VENDOR_ID", value);
        start();
        // Removed before the checks, since a failing one returns at once and would leave the
        // variable set for the following tests.
        qunsetenv("YW3108_VENDOR_ID");
        verifyIdentified();
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages.at(0).icon, QMessageBox::Warning);
        const QString text = prompts->messages.at(0).text;
        QVERIFY2(text.contains("YW3108_VENDOR_ID=" + value + " is no USB vendor ID"), qPrintable(text));
        QVERIFY2(text.contains("The default vendor ID 04D8 is used."), qPrintable(text));
    }

    void closeHidesTheOtherWindows()
    {
        rig->plugIn();
        start();
        window->show();
        window->regMapAct->trigger();
        QTest::mouseClick(window->wYW3108GUI->ui.pbShowHistory, Qt::LeftButton);
        RegisterMap *map = topLevel<RegisterMap>();
        YW3108History *history = topLevel<YW3108History>();
        QVERIFY(map->isVisible());
        QVERIFY(history->isVisible());

        // Held by the window while it is open, let go as soon as it closes, for another program.
        const QString board = rig->board.devicePath();
        // Opening gives nothing while the window holds the board, which is how the test sees who
        // has it.
        QVERIFY(!rig->bus.open(board));
        window->close();
        QVERIFY(rig->bus.open(board));
        // A board that comes back after closing must stay free as well: the closed window still
        // exists and gets the events, but must not take the board again.
        rig->board.unplug();
        rig->plugIn();
        BoardOnBus::settle();
        QVERIFY(rig->bus.open(rig->board.devicePath()));
        QVERIFY(!map->isVisible());
        QVERIFY(!history->isVisible());
        KOVUserSettings stored(window->windowTitle());
        QVERIFY(stored.contains("KOVMainWindow/pos"));
    }

    // The status bar names the board in use: its serial number, else its path.
    void boardInUseIsShown_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::newRow("serial number") << "SN-9";
        QTest::newRow("no serial number") << "";
    }
    void boardInUseIsShown()
    {
        QFETCH(QString, serial);
        rig->board.serialNumber = serial;
        const QString path = rig->plugIn();
        start();
        const QLabel *board = window->findChild<QLabel *>("lbBoard");
        QVERIFY(board);
        // Gives "Board SN-9" in the first row and the bare path in the second; the tooltip has the
        // path in both.
        QCOMPARE(board->text(), serial.isEmpty() ? path : "Board " + serial);
        QVERIFY(board->toolTip().contains(path));
        rig->board.unplug();
        BoardOnBus::settle();
        QCOMPARE(board->text(), QString());
    }

    void historyFromTheViewMenu()
    {
        rig->plugIn();
        start();
        auto *action = window->findChild<QAction *>("historyAct");
        QVERIFY(action);
        QVERIFY(window->viewMenu->actions().contains(action));
        QCOMPARE(action->shortcut(), QKeySequence("Ctrl+H"));
        action->trigger();
        QVERIFY(topLevel<YW3108History>()->isVisible());
        // Ctrl+Q there quits the program, as it does here.
        window->show();
        // Sent in place of the key press. The window is shown beforehand, as a hidden one would
        // pass the last check without having been closed.
        emit topLevel<YW3108History>()->quitRequested();
        QVERIFY(!window->isVisible());
    }

    // Quitting while a watch runs asks first, saying that the watch ends.
    void quitWhileWatchingAsks_data()
    {
        QTest::addColumn<bool>("watching");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("quits");
        // The answer in this row is only a placeholder; it is not queued, because no question may
        // come.
        QTest::newRow("no watch: no question") << false << int(QMessageBox::NoButton) << true;
        QTest::newRow("watching, cancelled") << true << int(QMessageBox::Cancel) << false;
        QTest::newRow("watching, quit") << true << int(QMessageBox::Yes) << true;
    }
    void quitWhileWatchingAsks()
    {
        QFETCH(bool, watching);
        QFETCH(int, answer);
        QFETCH(bool, quits);
        QTemporaryDir data;
        // Points the data directory to a temporary one before start(), so that a watch does not
        // write among the user's own data.
        qputenv(dataHomeVariable(), QFile::encodeName(data.path()));
        rig->plugIn();
        start();
        window->show();
        YW3108History *history = topLevel<YW3108History>();
        if (watching) {
            history->findChild<QPushButton *>("pbWatch")->setChecked(true);
            QVERIFY(history->isWatching());
            prompts->buttonAnswers << QMessageBox::StandardButton(answer);
        }
        // Drops whatever was shown up to here, so the count below covers the closing alone.
        prompts->messages.clear();
        window->close();
        QCOMPARE(window->isVisible(), !quits);
        QCOMPARE(prompts->messages.size(), watching ? 1 : 0);
        if (watching) {
            QVERIFY(prompts->messages.first().text.contains("Quitting ends it"));
            // Cancel is the default, so pressing Enter by habit keeps the watch running.
            QCOMPARE(prompts->messages.first().defaultButton, QMessageBox::Cancel);
            QCOMPARE(history->isWatching(), !quits);
        }
        // In the cancelled row the watch is still on; it is ended here while its temporary data
        // directory exists.
        history->findChild<QPushButton *>("pbWatch")->setChecked(false);
        qunsetenv(dataHomeVariable());
    }

    // The buttons of the panel, the history window and the tuning dialog are reached from the
    // keyboard and say what they do.
    void buttonsHaveMnemonicsAndTooltips_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("panel") << "panel";
        QTest::newRow("history") << "history";
        QTest::newRow("antenna tuning") << "tuning";
    }
    void buttonsHaveMnemonicsAndTooltips()
    {
        // Hides the member of the same name, which is why the panel is reached through
        // this->window.
        QFETCH(QString, window);
        rig->plugIn();
        start();
        QWidget *shown = window == "panel" ? static_cast<QWidget *>(this->window->wYW3108GUI) : nullptr;
        if (window == "history")
            shown = topLevel<YW3108History>();
        // Declared outside the condition so that the dialog lives until the buttons have been
        // checked. The test makes its own, while the panel and the history belong to the running
        // program.
        std::unique_ptr<AntennaTuningDialog> tuning;
        if (window == "tuning") {
            tuning = std::make_unique<AntennaTuningDialog>(nullptr);
            shown = tuning.get();
        }
        QVERIFY(shown);
        for (const QPushButton *button : shown->findChildren<QPushButton *>()) {
            // Leaves out the close button and buttons without text, which have no letter to
            // underline.
            if (button->objectName() == "pbClose" || button->text().isEmpty())
                continue;
            // mnemonic() gives an empty sequence when the text has no ampersand before a letter;
            // "&Save" would give Alt+S.
            QVERIFY2(QKeySequence::mnemonic(button->text()) != QKeySequence(), qPrintable(button->text()));
            QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->text()));
        }
    }
};

// Provides main() with the QApplication that the widgets need. The .moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(tst_MainWindowYW3108)
#include "tst_mainwindowyw3108.moc"
