/*
 * Checks where windows and dialogs end up when the screens differ from those they were last used
 * on. The screens are simulated through KOVWindowGeometry::setScreenAreas, state shared by all
 * tests, so a test sets the areas first and builds its window afterwards. The bare rectangle
 * calculation is tested through place(), then real windows and dialogs are built against chosen
 * areas, and finally restore() runs on hand-written settings. Qt Test pairs each function with the
 * one of the same name ending in _data and runs it once per row.
 */
#include "base/KOVUserSettings.h"
#include "framework/KOVAboutDialog.h"
#include "framework/KOVWindowGeometry.h"
#include "regmap/RegisterMap.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/MqttSettingsDialog.h"
#include "sensor/YW3108History.h"
#include "support/FakeCommunication.h"
#include "support/InstalledBus.h"
#include "support/gui/ProgramDirectory.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

using Screens = QVector<QRect>;
// Lets addColumn and QFETCH carry the list as a test column. In every list the first entry is the
// primary screen.
Q_DECLARE_METATYPE(Screens)

namespace {
const QRect wide(0, 0, 1920, 1050);      // primary, a panel below
const QRect second(1920, 0, 1280, 1024); // right of it
const QRect laptop(0, 0, 1280, 770);

// Where a restored window is expected, from what was saved and the screens it comes back to.
enum class Expect { Kept, CentredOnPrimary, IntoBottomRight, ShrunkToScreen };
}

// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// happen at global scope.
Q_DECLARE_METATYPE(Expect)

class tst_WindowGeometry : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;

private slots:
    // Qt Test calls this after every row, also when a check has failed and returned early, so one
    // row's screens don't leak into the next.
    void cleanup() { KOVWindowGeometry::setScreenAreas({}); }

    void placement_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<Screens>("screens");
        QTest::addColumn<QRect>("placed");

        QTest::newRow("on the one screen") << QRect(100, 80, 800, 600) << Screens{wide} << QRect(100, 80, 800, 600);
        QTest::newRow("on the second screen")
            << QRect(2000, 100, 800, 600) << Screens{wide, second} << QRect(2000, 100, 800, 600);
        // QRect::center() rounds down: (0 + 1919) / 2 = 959 and (0 + 1049) / 2 = 524. Less half
        // the window, 400 and 300, that gives 559, 224.
        QTest::newRow("second screen removed: centred on the primary")
            << QRect(2000, 100, 800, 600) << Screens{wide} << QRect(559, 224, 800, 600);
        // The window would end at 600 + 600 = 1200, so its top moves to 1050 - 600 = 450. x
        // already fits and stays.
        QTest::newRow("below the bottom edge: moved up")
            << QRect(100, 600, 800, 600) << Screens{wide} << QRect(100, 450, 800, 600);
        QTest::newRow("left of the screen: moved right")
            << QRect(-300, 80, 800, 600) << Screens{wide} << QRect(0, 80, 800, 600);
        // Of the 800 columns, 220 lie on the first screen and 580 on the second, so the window
        // moves right to the second one's left edge at 1920.
        QTest::newRow("across both: onto the one showing more of it")
            << QRect(1700, 100, 800, 600) << Screens{wide, second} << QRect(1920, 100, 800, 600);
        QTest::newRow("taller than the screen: shrunk to it")
            << QRect(100, 50, 800, 1400) << Screens{wide} << QRect(100, 0, 800, 1050);
        QTest::newRow("larger than the laptop screen: shrunk and moved")
            << QRect(900, 400, 1600, 1000) << Screens{laptop} << QRect(0, 0, 1280, 770);
        // Centring has to count the screen's own offset: (1920 + 3199) / 2 - 400 = 2159 and 1023 /
        // 2 - 300 = 211.
        QTest::newRow("primary on the right, window on the left screen removed")
            << QRect(-1500, 200, 800, 600) << Screens{second} << QRect(2159, 211, 800, 600);
        // Centring alone would give 959 - 960 = -1 and 524 - 525 = -1, one pixel off the screen,
        // so the centred rectangle still has to be moved inside.
        QTest::newRow("as large as the screen, its screen removed: centred wholly on the primary")
            << QRect(-1500, 200, 1920, 1050) << Screens{wide} << wide;
        QTest::newRow("no screen at all: left as it is") << QRect(5, 6, 70, 80) << Screens{} << QRect(5, 6, 70, 80);
    }
    void placement()
    {
        QFETCH(QRect, saved);
        QFETCH(Screens, screens);
        QFETCH(QRect, placed);
        QCOMPARE(KOVWindowGeometry::place(saved, screens), placed);
    }

    // Each window stores where it was when it closes and comes back there in the next run, as
    // long as that lies wholly on a screen that still exists.
    void windowsComeBack_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QPoint>("savedPos");
        QTest::addColumn<QSize>("grow"); // added to the window's minimum size before closing
        QTest::addColumn<Screens>("screens");
        QTest::addColumn<Expect>("expect");

        // The names select the window in windowsComeBack(), where any name other than the first
        // two builds the register map.
        for (const QString window : {"main", "history", "register map"}) {
            const QByteArray name = window.toLatin1();
            QTest::newRow(name + ", one screen")
                << window << QPoint(120, 90) << QSize(60, 40) << Screens{wide} << Expect::Kept;
            QTest::newRow(name + ", second of two screens")
                << window << QPoint(2000, 100) << QSize(60, 40) << Screens{wide, second} << Expect::Kept;
            QTest::newRow(name + ", second screen removed")
                << window << QPoint(2000, 100) << QSize(60, 40) << Screens{wide} << Expect::CentredOnPrimary;
            // Only 130 x 70 pixels of the screen remain right of and below this position. The
            // window still overlaps the screen, so it is pushed inward and not centred.
            QTest::newRow(name + ", partly below a smaller screen")
                << window << QPoint(1150, 700) << QSize(60, 40) << Screens{laptop} << Expect::IntoBottomRight;
            // The growth alone exceeds 1280 x 770, so the window is too large in both directions
            // whatever its minimum size is.
            QTest::newRow(name + ", larger than a smaller screen")
                << window << QPoint(10, 10) << QSize(1400, 900) << Screens{laptop} << Expect::ShrunkToScreen;
        }
    }
    void windowsComeBack()
    {
        QFETCH(QString, window);
        QFETCH(QPoint, savedPos);
        QFETCH(QSize, grow);
        QFETCH(Screens, screens);
        QFETCH(Expect, expect);

        // These helpers are declared before the windows and so destroyed after them; the register
        // map holds a pointer to com.
        ProgramDirectory dir;
        QVERIFY(dir.isReady());
        InstalledBus bus;
        InstantPauses pauses;
        ScriptedPrompts prompts;
        FakeCommunication com;
        // The settings of every window, so that each row starts from none.
        for (const QString &application :
             {QCoreApplication::applicationName(), QString("RIR IDU"), QString("YW3108 Evaluation Software")}) {
            KOVUserSettings(application).clear();
        }
        const std::function<std::unique_ptr<QWidget>()> make = [&]() -> std::unique_ptr<QWidget> {
            if (window == "main")
                return std::make_unique<MainWindowYW3108>();
            if (window == "history")
                return std::make_unique<YW3108History>();
            return std::make_unique<RegisterMap>(nullptr, &com, QString(), nullptr);
        };

        // Roomy enough for every saved position and size in the table, so the first window is
        // stored as placed and only the second one meets the row's screens.
        KOVWindowGeometry::setScreenAreas({QRect(0, 0, 4000, 3000)});
        QSize saved;
        {
            const std::unique_ptr<QWidget> first = make();
            // Starting from the minimum keeps resize() from raising the size, so saved is exactly
            // what the window has when it closes.
            saved = first->minimumSize() + grow;
            first->resize(saved);
            first->move(savedPos);
            first->close();
        }

        KOVWindowGeometry::setScreenAreas(screens);
        // Never shown: position and size are read straight after construction, so the stored
        // geometry has to be applied by then.
        const std::unique_ptr<QWidget> next = make();
        const QRect screen = screens.first();
        const QRect shown(next->pos(), next->size());
        switch (expect) {
        case Expect::Kept:
            QCOMPARE(shown, QRect(savedPos, saved));
            break;
        case Expect::CentredOnPrimary:
            // The same rounding as in the placement table. It holds without a further shift only
            // while the window is smaller than the screen.
            QCOMPARE(shown, QRect(screen.center() - QPoint(saved.width() / 2, saved.height() / 2), saved));
            break;
        case Expect::IntoBottomRight:
            // QRect::bottomRight() is the last pixel inside, hence the added 1. An 800 x 600
            // window on the laptop screen would start at 1279 - 800 + 1 = 480 and 769 - 600 + 1 =
            // 170.
            QCOMPARE(shown, QRect(screen.bottomRight() - QPoint(saved.width(), saved.height()) + QPoint(1, 1), saved));
            break;
        case Expect::ShrunkToScreen:
            QCOMPARE(shown, QRect(screen.topLeft(), saved.boundedTo(screen.size())));
            break;
        }
        // Checks the rule behind all the cases, independently of the expected rectangle: the
        // window lies wholly on one screen.
        QVERIFY(screen.contains(shown) || (screens.size() > 1 && screens.at(1).contains(shown)));
    }

    // The history form's minimum height (600) is more than a netbook screen leaves; the window
    // gives way down to what its layout needs, so its status bar stays on the screen. Its
    // minimum width, which keeps the button texts whole, stays.
    void formMinimumGivesWayOnSmallScreen()
    {
        ProgramDirectory dir;
        QVERIFY(dir.isReady());
        InstalledBus bus;
        KOVUserSettings("YW3108 Evaluation Software").clear();
        KOVWindowGeometry::setScreenAreas({QRect(0, 0, 4000, 3000)});
        QSize form;
        QSize contents;
        {
            const YW3108History large;
            form = large.minimumSize();
            contents = large.layout()->totalMinimumSize();
        }
        // The gap must exceed 2 pixels so that the height halfway between, used below, is less
        // than the form's minimum and more than the contents need.
        QVERIFY2(contents.height() < form.height() - 2, "the form's minimum is what its contents need");

        // With contents of 500 and a form minimum of 600, the screen would be 550 high: too low
        // for the form, enough for the layout.
        const QRect small(0, 0, 1024, (contents.height() + form.height()) / 2);
        KOVWindowGeometry::setScreenAreas({small});
        const YW3108History next;
        QVERIFY(small.contains(QRect(next.pos(), next.size())));
        // No frame has been stored or measured here, so the minimum drops to the full height of
        // the screen.
        QCOMPARE(next.minimumHeight(), small.height());
        QCOMPARE(next.minimumWidth(), form.width());
    }

    // Dialogs have no stored place: each is fitted to the screen as the windows are, shrunk
    // where its form is larger.
    void dialogsFitTheScreen_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QSize>("screen");
        for (const char *dialog : {"about", "mqtt"}) {
            QTest::addRow("%s on 1024 x 600", dialog) << QString(dialog) << QSize(1024, 600);
            QTest::addRow("%s on 800 x 480", dialog) << QString(dialog) << QSize(800, 480);
        }
    }
    void dialogsFitTheScreen()
    {
        QFETCH(QString, dialog);
        QFETCH(QSize, screen);
        const QRect area(QPoint(0, 0), screen);
        KOVWindowGeometry::setScreenAreas({area});
        std::unique_ptr<QDialog> shown;
        if (dialog == "about")
            shown = std::make_unique<KOVAboutDialog>();
        else
            shown = std::make_unique<MqttSettingsDialog>();
        shown->show();
        // The frame's size is only known once the window is on the screen, and the check below
        // includes the frame.
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        QVERIFY2(area.contains(shown->frameGeometry()), qPrintable(dialog));
        KOVWindowGeometry::setScreenAreas({});
    }

    // The first start has no stored frame, and a window just as tall as the screen runs off it
    // by half its frame when centred without one. Once shown, each window is fitted with the
    // frame it got (the offscreen platform's borders). Where even its contents need more than the
    // screen has, it keeps their minimum and starts at the screen's top.
    void firstStartFitsWithItsFrame_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>(
            "shortOfContents"); // the screen's height below the contents' minimum; 0: room for the window
        for (const QString window : {"main", "history", "register map"}) {
            QTest::newRow(qPrintable(window + ", room for the window and its frame")) << window << 0;
            QTest::newRow(qPrintable(window + ", screen shorter than its contents")) << window << 40;
        }
    }
    void firstStartFitsWithItsFrame()
    {
        QFETCH(QString, window);
        QFETCH(int, shortOfContents);
        ProgramDirectory dir;
        QVERIFY(dir.isReady());
        InstalledBus bus;
        InstantPauses pauses;
        ScriptedPrompts prompts;
        FakeCommunication com;
        const auto make = [&]() -> std::unique_ptr<QWidget> {
            for (const QString &application :
                 {QCoreApplication::applicationName(), QString("RIR IDU"), QString("YW3108 Evaluation Software")}) {
                // Cleared on every call, so the second window also counts as a first start,
                // whatever the first one left behind.
                QSettings(QSettings::NativeFormat, QSettings::UserScope, "kov", application).clear();
            }
            if (window == "main")
                return std::make_unique<MainWindowYW3108>();
            if (window == "history")
                return std::make_unique<YW3108History>();
            return std::make_unique<RegisterMap>(nullptr, &com, QString(), nullptr);
        };
        KOVWindowGeometry::setScreenAreas({QRect(0, 0, 4000, 3000)});
        int contents = 0;
        int form = 0;
        int border = 0;
        {
            const std::unique_ptr<QWidget> large = make();
            contents = large->layout()->totalMinimumSize().height();
            form = large->minimumHeight();
            large->show();
            QVERIFY(QTest::qWaitForWindowExposed(large.get()));
            border = large->frameGeometry().height() - large->height();
            // Without a frame the rows below would pass without testing anything about it.
            QVERIFY2(border > 0, "the platform gives the window a frame");
        }

        // The top at 30 tells a window aligned to the screen from one simply put at 0. With room,
        // the height is exactly form plus frame, so one pixel of misplacement shows.
        const QRect screen(0, 30, 1920, shortOfContents ? contents - shortOfContents : form + border);
        KOVWindowGeometry::setScreenAreas({screen});
        const std::unique_ptr<QWidget> shown = make();
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        // Delivers what is still queued after exposure, so that a move or resize triggered by
        // showing has taken effect before the frame is measured.
        QCoreApplication::processEvents();
        const QRect frame = shown->frameGeometry();
        if (shortOfContents) {
            // Here the window is meant to run off the bottom: contents of 500 on a screen 460 high
            // stay 500, and the title bar remains reachable at the top.
            QCOMPARE(shown->minimumHeight(), contents);
            QCOMPARE(frame.top(), screen.top());
        } else {
            // Left and width are taken from the frame itself, so this compares only top and
            // height; the next check covers the sides.
            QCOMPARE(frame, QRect(frame.left(), screen.top(), frame.width(), screen.height()));
            QVERIFY(screen.contains(frame));
        }
    }

    // The next run on that screen: the size stored is below the form's minimum, the frame's
    // title bar and borders still count.
    void gaveWayLastTimeGivesWayAgain()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *contents = new QWidget;
        contents->setMinimumSize(100, 300);
        layout->addWidget(contents);
        window.setMinimumSize(400, 600);

        QTemporaryDir dir;
        // Declared after the directory, so the settings are written out and closed before the
        // directory is deleted.
        QSettings stored(dir.filePath("geometry.ini"), QSettings::IniFormat);
        stored.setValue("pos", QPoint(100, 0));
        stored.setValue("size", QSize(400, 575));
        // The frame adds 600 - 575 = 25 pixels in height, which leaves 575 of the 600 high screen
        // for the window. Ignoring it would let the form's minimum of 600 stand and push the frame
        // to 625.
        stored.setValue("frameSize", QSize(402, 600));
        KOVWindowGeometry::setScreenAreas({QRect(0, 0, 1024, 600)});
        KOVWindowGeometry::restore(stored, &window);
        QCOMPARE(QRect(window.pos(), window.size()), QRect(100, 0, 400, 575));
        QCOMPARE(window.minimumSize(), QSize(400, 575));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(tst_WindowGeometry)
#include "tst_windowgeometry.moc"
