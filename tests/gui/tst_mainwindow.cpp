// The form header is generated per target; naming it here has it generated for this test too.
#include "ui_KOVAboutDialog.h"
#include "base/KOVUserSettings.h"
#include "framework/KOVAboutDialog.h"
#include "framework/KOVMainWindow.h"
#include "base/KOVPause.h"
#include "base/KOVVersionInfo.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"
#include "trace/KOVTrace.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSplashScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Used both to build the version data and as the application name under which settings are looked
// up, so the two have to agree.
const QString productName = QStringLiteral("YW3108 Evaluation Software");
// Added to the product name for internal versions. It shows in the window titles and is also part
// of the application name for stored settings.
const QString internalSuffix = QStringLiteral(" \nINTERNAL RELEASE!!!");
const QString internalStyle = QStringLiteral(
    "QTabWidget > *, .QWidget {background-image:url(:/internal_bg.png);background-position: center center;"
    "background-repeat: none;}");

// Builds version data with a single translation. The string table key is the translation's two
// numbers in hexadecimal, written together: 0x0009 and 0x04B0 give 000904b0.
std::unique_ptr<KOVVersionInfo> versionInfo(const QString &version)
{
    KOVVersionInfo::Data data;
    data.translations.append({0x0009, 0x04B0});
    data.stringTables[QStringLiteral("000904b0")].insert(QStringLiteral("ProductName"), productName);
    data.stringTables[QStringLiteral("000904b0")].insert(QStringLiteral("ProductVersion"), version);
    return std::make_unique<KOVVersionInfo>(&data);
}

// Opens the framework's members and records which hooks the actions reach.
class Probe : public KOVMainWindow
{
public:
    using KOVMainWindow::aboutDialog;
    using KOVMainWindow::centralArea;
    using KOVMainWindow::chipLabel;
    using KOVMainWindow::closeSplash;
    using KOVMainWindow::fileMenu;
    using KOVMainWindow::helpMenu;
    using KOVMainWindow::helpProcess;
    using KOVMainWindow::initKOVMainWindow;
    using KOVMainWindow::KOVMainWindow;
    using KOVMainWindow::readSettings;
    using KOVMainWindow::settingsMenu;
    using KOVMainWindow::showHelp;
    using KOVMainWindow::splash;
    using KOVMainWindow::superUserAct;
    using KOVMainWindow::traceOnOffAct;
    using KOVMainWindow::usbLabel;
    using KOVMainWindow::viewMenu;

    // Data rows are built before a window exists, so they name an action as text and the test
    // looks it up here. The map is rebuilt on each call because the pointers belong to this
    // window. An unknown name returns a null pointer.
    QAction *action(const QString &name) const
    {
        const QMap<QString, QAction *> all{{"exitAct", exitAct},
                                           {"aboutAct", aboutAct},
                                           {"superUserAct", superUserAct},
                                           {"resetAct", resetAct},
                                           {"traceOnOffAct", traceOnOffAct},
                                           {"regMapAct", regMapAct},
                                           {"traceWindowAct", traceWindowAct},
                                           {"autoUpdateAct", autoUpdateAct},
                                           {"readoutAct", readoutAct},
                                           {"firmwareUpdateAct", firmwareUpdateAct},
                                           {"chipDetectionAct", chipDetectionAct}};
        return all.value(name);
    }

    // Hook names in the order they were reached; an empty list means that a trigger reached none
    // of them.
    QStringList calls;

protected:
    // These overrides replace the hooks' own work with a log entry. They take effect only once the
    // base constructor has finished, because virtual calls made during it do not reach Probe.
    void reset() override { calls << "reset"; }
    void readoutRegisters() override { calls << "readoutRegisters"; }
    // The argument is logged too, since the action is checkable and passes its new state.
    void autoUpdate(bool status) override { calls << QStringLiteral("autoUpdate(%1)").arg(status ? "true" : "false"); }
    void viewRegMap() override { calls << "viewRegMap"; }
    void viewTraceWindow() override { calls << "viewTraceWindow"; }
    void upgradeFirmware() override { calls << "upgradeFirmware"; }
};

// Records pauses, message boxes and splash messages in one ordered log. The splash is made
// inside the constructor, so it is hooked at the first pause or box, both of which come before
// the first message.
class StartUpLog
{
public:
    // Installs handlers for pauses and prompts that reach beyond this object. The log has to be
    // created before the window, because the window's constructor already runs the start sequence.
    StartUpLog()
    {
        KOVPause::setHandler([this](int ms) {
            hookSplash();
            log << QStringLiteral("pause %1").arg(ms);
            // One entry per pause, so the index in opacities is the number of the pause. -1 marks
            // a pause at which no splash was found and cannot be mistaken for a real opacity.
            opacities << (splash ? splash->windowOpacity() : -1);
            // Stays true once the splash has been seen visible, so a test can ask after the splash
            // has been hidden.
            splashVisible = splashVisible || (splash && splash->isVisible());
        });
        // Each message box is kept for later checks and answered with Ok, so no user is needed.
        KOVPrompts::Script script;
        script.message = [this](const KOVPrompts::Message &m) {
            hookSplash();
            messages << m;
            log << QStringLiteral("box ") + m.title;
            return QMessageBox::Ok;
        };
        KOVPrompts::setScript(script);
    }
    // The handlers capture this object and must be removed before it is gone.
    ~StartUpLog()
    {
        KOVPause::setHandler({});
        KOVPrompts::setScript({});
    }

    QStringList log;
    QList<qreal> opacities;
    QList<KOVPrompts::Message> messages;
    // Not owned here; the window deletes it. Because the log is declared before the window, it
    // outlives the splash whose messageChanged connection calls back into it.
    QSplashScreen *splash = nullptr;
    bool splashVisible = false;

private:
    // Called at each pause and box, but connects just once: after the splash is found it returns
    // at once, as a second connection would log each message twice.
    void hookSplash()
    {
        if (splash)
            return;
        // The splash is still being set up inside the window's constructor, so it is searched for
        // among the application's top-level widgets instead of through the window.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *s = qobject_cast<QSplashScreen *>(w))
                splash = s;
        if (splash)
            QObject::connect(splash, &QSplashScreen::messageChanged,
                             [this](const QString &m) { log << QStringLiteral("message ") + m; });
    }
};

// The offscreen platform warns on every opacity step and size hint; the tests do not need that.
QtMessageHandler defaultHandler = nullptr;
// Drops messages by their opening words and hands the rest to the handler that was installed
// before, so other warnings still appear in the test output.
void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    defaultHandler(type, context, message);
}

// Turns a menu into a list that can be compared in one step, with each separator as a dash. Hidden
// actions are listed as well.
QStringList menuEntries(const QMenu *menu)
{
    QStringList entries;
    for (const QAction *a : menu->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return entries;
}
}

// Runs the real main window through its constructor, actions, menus, settings and help viewer.
// Most tests build their own Probe; what outlives a window, such as the application style sheet,
// the settings files and kovTrace, is shared between them.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Registers the resource collection explicitly, because a linker may leave out the
        // automatic registration when resources sit in a static library. The icon checks depend on
        // images loaded from resource paths.
        Q_INIT_RESOURCE(framework);
        defaultHandler = qInstallMessageHandler(quietOffscreen);
        // Checked first, since both settings paths below are built from this directory.
        QVERIFY(settingsDir.isValid());
        // Redirects user settings of both formats to the temporary directory, so that positions
        // stored by these tests stay apart from the user's own. closeStoresPosition checks that
        // the file really lies there.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }
    // The style sheet belongs to the application and not to the window, so one set by an internal
    // start would still be there in the next test.
    void cleanup() { qApp->setStyleSheet(QString()); }

    void releaseStartUp()
    {
        const auto info = versionInfo(QStringLiteral("1.1.2.0"));
        StartUpLog startUp;
        Probe window(info.get());

        QStringList expected;
        // The fade comes before the first message and takes 20 steps of 75 ms, 1500 ms in all.
        for (int i = 0; i < 20; ++i)
            expected << "pause 75";
        expected << "message Initializing trace module..."
                 << "message Initializing communication module..."
                 << "pause 1000"
                 << "message Initializing GUI...";
        QCOMPARE(startUp.log, expected);
        QCOMPARE(startUp.splash, window.splash.get());
        // Relies on the value noted during the pauses, so it proves that the splash was on screen
        // while the start sequence ran.
        QVERIFY(startUp.splashVisible);
        // The fade: 0, 0.05, ... 0.95, one pause after each step.
        for (int i = 0; i < 20; ++i)
            QVERIFY2(qAbs(startUp.opacities[i] - i * 0.05) < 0.005, qPrintable(QString::number(i)));

        QVERIFY(startUp.messages.isEmpty());
        QCOMPARE(window.windowTitle(), productName);
        QCOMPARE(qApp->styleSheet(), QString());
        QCOMPARE(window.aboutDialog->windowTitle(), productName);
        QCOMPARE(window.aboutDialog->applicationNameLabel->text(), productName);
        QCOMPARE(window.aboutDialog->applicationVersionLabel->text(), QStringLiteral("Product Version: 1.1.2.0"));
        QCOMPARE(window.centralWidget(), window.centralArea);
        QCOMPARE(window.centralArea->parentWidget(), &window);

        // The log is emptied so that the comparison below sees only what closeSplash adds: one
        // message, then one pause, after which the splash is hidden.
        startUp.log.clear();
        window.closeSplash();
        QCOMPARE(startUp.log, (QStringList{"message Starting up...", "pause 1000"}));
        QVERIFY(!window.splash->isVisible());
    }

    void internalStartUp_data()
    {
        QTest::addColumn<QString>("version");
        // Anything that is not a four-part version with an even third number counts as internal,
        // including an empty version.
        QTest::newRow("odd third number") << "1.1.3.0";
        QTest::newRow("three parts") << "1.1.2";
        QTest::newRow("empty") << "";
    }
    void internalStartUp()
    {
        QFETCH(QString, version);
        const auto info = versionInfo(version);
        StartUpLog startUp;
        Probe window(info.get());

        const QString title = QStringLiteral("I N T E R N A L  R E L E A S E !!!");
        // The warning box comes before the first message. There are no pauses at all: neither the
        // 20 fade steps nor the 1000 ms wait of a release start.
        QCOMPARE(startUp.log,
                 (QStringList{"box " + title, "message Initializing trace module...",
                              "message Initializing communication module...", "message Initializing GUI..."}));
        QCOMPARE(startUp.messages.size(), 1);
        const KOVPrompts::Message &box = startUp.messages.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.text, QStringLiteral("Please note that you're using an internal version of this software!<br> "
                                          "\t\t\t\t\t\t\t\t\tThis version <b>MUST NOT</b> be sent to any customer!"));
        // The splash still receives its messages, as the log shows, but is not visible afterwards.
        QVERIFY(!window.splash->isVisible());
        QCOMPARE(window.windowTitle(), productName + internalSuffix);
        QCOMPARE(window.aboutDialog->windowTitle(), productName + internalSuffix);
        // The version is shown as given, so the empty row leaves just the label's fixed beginning.
        QCOMPARE(window.aboutDialog->applicationVersionLabel->text(), QStringLiteral("Product Version: ") + version);
        QCOMPARE(qApp->styleSheet(), internalStyle);
    }

    void actions_data()
    {
        // member is the name that Probe::action looks up. An empty shortcut, tip or icon means
        // that the action must have none.
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("statusTip");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<bool>("checked");
        QTest::newRow("exit") << "exitAct"
                              << "E&xit"
                              << "Ctrl+Q"
                              << "Exit the application"
                              << "" << true << false << false;
        QTest::newRow("about") << "aboutAct"
                               << "&About"
                               << ""
                               << "Show application about box"
                               << ":/about.png" << true << false << false;
        // This action has neither text nor icon and is reached by its shortcut alone.
        QTest::newRow("super user") << "superUserAct"
                                    << ""
                                    << "Ctrl+Alt+S"
                                    << ""
                                    << "" << true << false << false;
        // The only action that starts hidden. It has its place in the File menu all the same.
        QTest::newRow("reset") << "resetAct"
                               << "Re&set"
                               << ""
                               << "Chip reset"
                               << "" << false << false << false;
        // The only action that starts checked, so its first trigger switches tracing off;
        // traceSwitch builds on that.
        QTest::newRow("trace switch") << "traceOnOffAct"
                                      << "Switch Trace on/off"
                                      << "Ctrl+Shift+T"
                                      << "Use to turn on/off tracer"
                                      << "" << true << true << true;
        QTest::newRow("register map") << "regMapAct"
                                      << "Register &Map"
                                      << "Ctrl+M"
                                      << "Show the register map window"
                                      << ":/registry.png" << true << false << false;
        QTest::newRow("trace window") << "traceWindowAct"
                                      << "Trace &Window"
                                      << "Ctrl+T"
                                      << "Show trace window"
                                      << ":/form_blue.png" << true << false << false;
        QTest::newRow("auto update") << "autoUpdateAct"
                                     << "Automatic &Update"
                                     << "Ctrl+U"
                                     << "Turn on/off automatic GUI update functionality"
                                     << "" << true << true << false;
        QTest::newRow("readout") << "readoutAct"
                                 << "&Readout Registers"
                                 << "Ctrl+R"
                                 << "Readout all the registers once"
                                 << ":/RefreshArrow_Green_32x32.png" << true << false << false;
        QTest::newRow("firmware update") << "firmwareUpdateAct"
                                         << "&Firmware Update"
                                         << "Ctrl+F"
                                         << "Start update procedure for connected Demo Board"
                                         << ":/cpu.png" << true << false << false;
        QTest::newRow("chip detection") << "chipDetectionAct"
                                        << "&Enable Chip Detection"
                                        << "Ctrl+Shift+C"
                                        << "En/Disable automatic chip detection"
                                        << ":/cpu.png" << true << true << false;
    }
    void actions()
    {
        QFETCH(QString, member);
        QFETCH(QString, text);
        QFETCH(QString, shortcut);
        QFETCH(QString, statusTip);
        QFETCH(QString, icon);
        QFETCH(bool, visible);
        QFETCH(bool, checkable);
        QFETCH(bool, checked);
        // Declared before the window because the pauses happen in the window's constructor. The
        // tests below keep the same order.
        InstantPauses pauses;
        Probe window;
        const QAction *a = window.action(member);
        // Guards against a row with a misspelled member name, which would otherwise lead to a null
        // pointer being used in the next lines.
        QVERIFY(a);
        QCOMPARE(a->parent(), &window);
        QCOMPARE(a->text(), text);
        QCOMPARE(a->shortcut(), QKeySequence(shortcut));
        QCOMPARE(a->statusTip(), statusTip);
        QCOMPARE(a->isVisible(), visible);
        // A hidden action also reports itself disabled.
        QCOMPARE(a->isEnabled(), visible);
        QCOMPARE(a->isCheckable(), checkable);
        QCOMPARE(a->isChecked(), checked);
        if (icon.isEmpty()) {
            QVERIFY(a->icon().isNull());
        } else {
            // The resource file itself is the reference. It must load first, because a null image
            // has no size to ask the icon for.
            const QImage expected = QPixmap(icon).toImage();
            QVERIFY(!expected.isNull());
            // The icon is drawn at the file's own size and converted to the same image format, so
            // that the comparison comes down to the pixels.
            const QImage shown = a->icon().pixmap(expected.size()).toImage().convertToFormat(expected.format());
            QCOMPARE(shown, expected);
        }
    }

    void actionBindings_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("reset") << "resetAct" << QStringList{"reset"};
        QTest::newRow("register map") << "regMapAct" << QStringList{"viewRegMap"};
        QTest::newRow("trace window") << "traceWindowAct" << QStringList{"viewTraceWindow"};
        // The action starts unchecked, so one trigger checks it and passes true.
        QTest::newRow("auto update") << "autoUpdateAct" << QStringList{"autoUpdate(true)"};
        QTest::newRow("readout") << "readoutAct" << QStringList{"readoutRegisters"};
        // The unbound rows expect that a trigger reaches none of the recorded hooks; for this one
        // that includes upgradeFirmware.
        QTest::newRow("firmware update unbound") << "firmwareUpdateAct" << QStringList{};
        QTest::newRow("chip detection unbound") << "chipDetectionAct" << QStringList{};
    }
    void actionBindings()
    {
        QFETCH(QString, member);
        QFETCH(QStringList, calls);
        InstantPauses pauses;
        Probe window;
        window.action(member)->trigger();
        QCOMPARE(window.calls, calls);
    }

    void exitCloses()
    {
        InstantPauses pauses;
        Probe window;
        // The window has to be shown first: one that was never shown is invisible anyway and would
        // pass the check without closing.
        window.show();
        window.action("exitAct")->trigger();
        QVERIFY(!window.isVisible());
    }

    void aboutRunsTheDialog()
    {
        InstantPauses pauses;
        Probe window;
        QWidget *shown = nullptr;
        // The dialog is modal and holds up trigger() until it closes. The timer is queued
        // beforehand and fires inside the dialog's own event loop, where it notes the active modal
        // widget and closes it so that the test can go on.
        QTimer::singleShot(0, [&shown] {
            shown = QApplication::activeModalWidget();
            if (shown)
                shown->close();
        });
        window.action("aboutAct")->trigger();
        QCOMPARE(shown, static_cast<QWidget *>(window.aboutDialog.get()));
    }

    void menus()
    {
        InstantPauses pauses;
        Probe window;
        QStringList bar;
        for (const QAction *a : window.menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"&File", "&View", "&Settings", "&Help"}));
        QCOMPARE(window.fileMenu->title(), QStringLiteral("&File"));
        // Re&set is listed although the action starts hidden, because a menu's actions() includes
        // invisible entries.
        QCOMPARE(menuEntries(window.fileMenu), (QStringList{"Re&set", "-", "&Readout Registers", "-", "E&xit"}));
        QCOMPARE(menuEntries(window.viewMenu), (QStringList{"Register &Map", "Trace &Window"}));
        QCOMPARE(menuEntries(window.settingsMenu),
                 (QStringList{"Switch Trace on/off", "-", "Automatic &Update", "&Enable Chip Detection"}));
        QCOMPARE(menuEntries(window.helpMenu), (QStringList{"&About", "-", "&Firmware Update"}));
        // The super user action is in none of the menus, so it has to be added to the window
        // itself for its shortcut to work.
        QVERIFY(window.actions().contains(window.superUserAct));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Ready"));
    }

    void statusBarLabels()
    {
        InstantPauses pauses;
        Probe window;
        QCOMPARE(window.usbLabel->text(), QStringLiteral(" USB "));
        QCOMPARE(window.chipLabel->text(), QStringLiteral("Not identified"));
        // Fixed widths of at least 40 and 80 px that hold the texts at the system font.
        for (const QLabel *label : {window.usbLabel, window.chipLabel}) {
            // Equal minimum and maximum widths mean that the width is fixed. It must also exceed
            // the text's width in the label's own font, so a larger system font widens the label
            // beyond 40 or 80 px.
            QCOMPARE(label->minimumWidth(), label->maximumWidth());
            QVERIFY(label->minimumWidth() >= (label == window.usbLabel ? 40 : 80));
            QVERIFY(label->minimumWidth() > label->fontMetrics().horizontalAdvance(label->text()));
        }
        // The mask removes the vertical alignment bits, which are not part of this check.
        QCOMPARE(window.usbLabel->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(window.chipLabel->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        // Permanent widgets stay when the status bar shows a message.
        window.show();
        window.statusBar()->showMessage("busy");
        QVERIFY(window.usbLabel->isVisible());
        QVERIFY(window.chipLabel->isVisible());
        QVERIFY(window.usbLabel->x() < window.chipLabel->x());
    }

    void closeStoresPosition_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("application");
        // Settings are stored under the window's full application name. An internal version
        // therefore keeps its position apart from that of a release, because the suffix is part of
        // the name.
        QTest::newRow("release") << "1.1.2.0" << productName;
        QTest::newRow("internal") << "1.1.3.0" << productName + internalSuffix;
    }
    void closeStoresPosition()
    {
        QFETCH(QString, version);
        QFETCH(QString, application);
        const auto info = versionInfo(version);
        InstantPauses pauses;
        // The internal row raises a message box while the window is built, so prompts have to be
        // scripted before that.
        ScriptedPrompts prompts;
        QPoint stored;
        {
            Probe window(info.get());
            window.move(123, 77);
            window.show();
            // Read back after show() instead of assuming 123, 77, since the window system may
            // place the window elsewhere.
            stored = window.pos();
            // Closing is what stores the position. The block then destroys the window before the
            // settings are read.
            window.close();
        }
        KOVUserSettings settings(application);
        QCOMPARE(settings.value("KOVMainWindow/pos").toPoint(), stored);
        QVERIFY(settings.fileName().startsWith(settingsDir.path()));

        // The start sequence does not restore it.
        Probe next(info.get());
        // The stored position exists by the time this second window is built, so a start sequence
        // that called readSettings would show up here.
        QVERIFY(next.pos() != stored);
    }

    void readSettingsKeepsTheWindowReachable_data()
    {
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<bool>("used");
        // A position on the screen is used as it is. One that lies far outside is replaced by the
        // centre of the primary screen's available area.
        QTest::newRow("on screen") << QPoint(50, 60) << true;
        QTest::newRow("off screen") << QPoint(-5000, 9000) << false;
    }
    void readSettingsKeepsTheWindowReachable()
    {
        QFETCH(QPoint, stored);
        QFETCH(bool, used);
        InstantPauses pauses;
        Probe window;
        // Fixes the size so that the expected centre can be worked out: half of 200 by 100 is 100,
        // 50. On an area of 800 by 800 starting at 0, 0 the centre is 399, 399 and the window goes
        // to 299, 349.
        window.resize(200, 100);
        {
            // Other tests store a position under the same product name, so the whole group is
            // removed before the row's value is written. The block ends the settings object before
            // readSettings runs.
            KOVUserSettings settings(productName);
            // Only a position, as an earlier version of the program stored it.
            settings.remove("KOVMainWindow");
            settings.setValue("KOVMainWindow/pos", stored);
        }
        window.readSettings();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(window.pos(), used ? stored : area.center() - QPoint(100, 50));
    }

    void superUserShortcutToggles()
    {
        InstantPauses pauses;
        Probe window;
        window.show();
        window.activateWindow();
        // Shortcuts are delivered only to the active window, so the key presses have to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy modes(&window, SIGNAL(modeChanged(bool)));
        // Pressed twice to show that the mode alternates: the first press reports true and the
        // second false. The action is not checkable, so the state does not come from its check
        // mark.
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(modes.count(), 2);
        QCOMPARE(modes.at(0).at(0).toBool(), true);
        QCOMPARE(modes.at(1).at(0).toBool(), false);
    }

    void traceSwitch()
    {
        InstantPauses pauses;
        Probe window;
        // kovTrace is shared by the whole program. Known values that differ from both results of
        // the switch are set first, so each check proves a change.
        kovTrace.traceLevel = 1;
        kovTrace.traceMask = 0xFFFFFFFF;
        // Saved here and put back at the end of the test.
        const quint32 options = kovTrace.outputOptions;
        kovTrace.outputOptions = 0x04;
        QSignalSpy messages(&kovTrace, &KOVTrace::traceSignal);
        window.traceOnOffAct->trigger();
        QVERIFY(!window.traceOnOffAct->isChecked());
        QCOMPARE(kovTrace.traceLevel, qint8(-1));
        QCOMPARE(kovTrace.traceMask, 0u);
        // Off silences even the lowest level.
        kovTrace.trace(0, QStringLiteral("off"));
        QCOMPARE(messages.count(), 0);
        // Switching on sets fixed values and does not bring back the earlier ones: the level
        // becomes 10, not 1, and the mask 0x7FFFFFFF, not 0xFFFFFFFF.
        window.traceOnOffAct->trigger();
        QCOMPARE(kovTrace.traceLevel, qint8(10));
        QCOMPARE(kovTrace.traceMask, 0x7FFFFFFFu);
        // A message at exactly the limit still passes, so level 10 is let through when traceLevel
        // is 10.
        kovTrace.trace(10, QStringLiteral("on"));
        QCOMPARE(messages.count(), 1);
        kovTrace.outputOptions = options;
    }

    void helpViewerThatCannotStartIsDropped()
    {
        InstantPauses pauses;
        Probe window;
        QTemporaryDir emptyPath;
        // PATH points to an empty directory just for the call, so the viewer program cannot be
        // found there. It is restored before the checks, because a failing check leaves the
        // function at once.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", emptyPath.path().toLocal8Bit());
        window.showHelp();
        qputenv("PATH", path);
        QVERIFY(window.helpProcess);
        QCOMPARE(window.helpProcess->program(), QStringLiteral("assistant"));
        QCOMPARE(window.helpProcess->arguments(),
                 (QStringList{"-collectionFile", "help/help.qhc", "-enableRemoteControl"}));
        // Without a parent the process is not deleted along with the window, so it needs another
        // way to be released.
        QCOMPARE(window.helpProcess->parent(), nullptr);
        // The process object still exists right after showHelp returns. It goes away while events
        // are processed, which is why the check is repeated until the pointer is null.
        QTRY_VERIFY(window.helpProcess.isNull());
    }

    void windowDeletesItsDialogs()
    {
        InstantPauses pauses;
        // Created on the heap so that the test decides when it is destroyed. QPointer turns null
        // when its object is deleted, which makes the deletion visible afterwards.
        auto *window = new Probe;
        QPointer<KOVAboutDialog> dialog = window->aboutDialog.get();
        QPointer<QSplashScreen> splash = window->splash.get();
        delete window;
        QVERIFY(dialog.isNull());
        QVERIFY(splash.isNull());
    }

    // The slot may run again on the finished window: the first run's dialog and splash go.
    void reinitialisationReplacesDialogAndSplash()
    {
        InstantPauses pauses;
        Probe window;
        QPointer<KOVAboutDialog> firstDialog = window.aboutDialog.get();
        QPointer<QSplashScreen> firstSplash = window.splash.get();
        // The constructor has already run this once. Old and new objects are told apart by the
        // pointers taken before the call, which must be null after it.
        window.initKOVMainWindow();
        QVERIFY(firstDialog.isNull());
        QVERIFY(firstSplash.isNull());
        QVERIFY(window.aboutDialog);
        QCOMPARE(window.aboutDialog->windowTitle(), productName);
        QVERIFY(window.splash);
    }

private:
    // Lives as long as the test object, so the redirected settings path stays valid for every
    // test. The directory is removed with it.
    QTemporaryDir settingsDir;
};

// Provides main() with a QApplication, which has to exist before a widget can be created.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
