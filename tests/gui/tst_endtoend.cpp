/*
 * Drives the main window as a user would, against an emulated board, and compares three views of
 * one register: the chip itself, the panel's combo box and the register map's table. The board is
 * plugged in before the window is made, and the inner scope destroys the window before the rig,
 * the scripted prompts and the pause replacement go. Events are processed after each change,
 * because the window reacts through the event loop.
 */
#include "regmap/RegisterMap.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108GUI.h"
#include "support/BoardOnBus.h"
#include "support/gui/ProgramDirectory.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

// A user's session with the program on the emulated demo board: the board is plugged in, the
// chip is identified, the watchdog threshold is changed in the panel, the register map shows
// what the chip holds, and the board is pulled out again.
class tst_EndToEnd : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    std::unique_ptr<ProgramDirectory> workDir;

    // Matches the whole text, blanks included, and gives null when no label has it. Look a label
    // up while it still shows that text: the chip's label changes once the board is gone, so the
    // test keeps the pointer.
    static QLabel *statusLabel(QMainWindow *window, const QString &text)
    {
        for (QLabel *label : window->statusBar()->findChildren<QLabel *>())
            if (label->text() == text)
                return label;
        return nullptr;
    }

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void initTestCase()
    {
        workDir = std::make_unique<ProgramDirectory>();
        QVERIFY(workDir->isReady());
    }

    void watchdogThresholdFromPanelToChip()
    {
        InstantPauses pauses;
        ScriptedPrompts prompts;
        BoardOnBus rig(BoardForm::current());
        rig.plugIn();
        {
            // As the entry point does it.
            MainWindowYW3108 window;
            QCoreApplication::processEvents();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));

            QLabel *usb = statusLabel(&window, " USB ");
            QLabel *chip = statusLabel(&window, " YW3108 ");
            QVERIFY(usb);
            QVERIFY(chip);
            QCOMPARE(usb->styleSheet(), QString("background-color: green"));
            QCOMPARE(chip->styleSheet(), QString("background-color: green"));

            QAction *regMap = nullptr;
            for (QAction *action : window.findChildren<QAction *>())
                if (action->text() == "Register &Map")
                    regMap = action;
            QVERIFY(regMap && regMap->isEnabled());
            regMap->trigger();
            RegisterMap *map = nullptr;
            // The register map is searched among the top-level widgets because it opens as a
            // window of its own.
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *found = qobject_cast<RegisterMap *>(widget))
                    map = found;
            QVERIFY(map && map->isVisible());
            QTableWidget *table = map->findChild<QTableWidget *>();

            auto *watchdog = window.findChild<QComboBox *>("coWDTHLevel");
            QVERIFY(watchdog && watchdog->isEnabled());
            watchdog->setFocus();
            QTest::keyClicks(watchdog, "5");
            QCOMPARE(watchdog->currentText(), QString("5"));
            QCoreApplication::processEvents();

            const quint8 value = rig.board.chip().readRegister(1);
            // The threshold fills the low four bits. The upper four are masked off, so their
            // setting does not matter here.
            QCOMPARE(value & 0x0F, 5);
            // Column 9 shows the whole byte as two hex digits, so it is compared with the value
            // read from the chip, not with 5.
            QCOMPARE(table->item(1, 9)->text(), QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0')));
            // Bit n stands in column 8 - n. The value 5 is 0101 in binary, so columns 8, 7, 6 and
            // 5 show 1, 0, 1 and 0.
            QCOMPARE(table->item(1, 8 - 0)->text(), QString("1"));
            QCOMPARE(table->item(1, 8 - 1)->text(), QString("0"));
            QCOMPARE(table->item(1, 8 - 2)->text(), QString("1"));
            QCOMPARE(table->item(1, 8 - 3)->text(), QString("0"));

            rig.board.unplug();
            QCoreApplication::processEvents();
            QCOMPARE(usb->styleSheet(), QString("background-color: red"));
            QCOMPARE(chip->text(), QString("Not identified"));
            QCOMPARE(chip->styleSheet(), QString("background-color: red"));
            QVERIFY(!window.findChild<QWidget *>("fBase")->isEnabled());
            // Checked last, so that it covers the whole session: neither the change nor pulling
            // the board out may raise a message box.
            QVERIFY(prompts.messages.isEmpty());
        }
    }
};

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
