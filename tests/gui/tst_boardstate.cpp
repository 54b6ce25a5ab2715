// One state of the board everywhere in the main window: the status bar, the sensor panel, the
// readout actions and the register map agree with what the board really is, also after a missed
// answer, a register map write, a re-plug and a firmware update.

#include "emulator/EmulatedApplicationFirmware.h"
#include "regmap/RegisterMap.h"
#include "regmap/RegisterTable.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108GUI.h"
#include "sensor/YW3108Identification.h"
#include "support/BoardOnBus.h"
#include "support/ProgramFiles.h"
#include "support/gui/ProgramDirectory.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

class Window : public MainWindowYW3108
{
public:
    using KOVMainWindow::chipLabel;
    using KOVMainWindow::firmwareUpdateAct;
    using KOVMainWindow::readoutAct;
    using KOVMainWindow::usbLabel;
};

const QString red = QStringLiteral("background-color: red");
const QString green = QStringLiteral("background-color: green");
const QString communicationError = QStringLiteral("Communication Error ...");

constexpr int thresholdRow = 1; // register 1: noise floor (6..4) and watchdog threshold (3..0)

RegisterMap *registerMap()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *map = qobject_cast<RegisterMap *>(widget))
            return map;
    return nullptr;
}

// The register map's table in decimal mode.
QTableWidget *decimalTable()
{
    RegisterMap *map = registerMap();
    auto *table = map ? map->findChild<RegisterTable *>() : nullptr;
    if (table && table->isHexMode())
        table->toggleBase();
    return table;
}

} // namespace

class tst_BoardState : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    std::unique_ptr<ProgramDirectory> workDir;
    std::unique_ptr<InstantPauses> pauses;
    std::unique_ptr<HeldSteps> steps;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<BoardOnBus> rig;
    std::unique_ptr<Window> window;

    void startWindow()
    {
        window = std::make_unique<Window>();
        BoardOnBus::settle();
    }

    YW3108GUI &panel() { return *window->wYW3108GUI; }

    // Enabled or not, everything that works on the chip follows whether it is identified.
    void verifyChipState(bool identified, const QString &unidentifiedText = QStringLiteral("Not identified"))
    {
        QCOMPARE(window->chipLabel->text(), identified ? QString(" YW3108 ") : unidentifiedText);
        QCOMPARE(window->chipLabel->styleSheet(), identified ? green : red);
        QCOMPARE(window->readoutAct->isEnabled(), identified);
        QCOMPARE(registerMap()->readoutAction()->isEnabled(), identified);
        QCOMPARE(registerMap()->findChild<RegisterTable *>()->isLive(), identified);
        QCOMPARE(panel().ui.fBase->isEnabled(), identified);
    }

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void initTestCase()
    {
        workDir = std::make_unique<ProgramDirectory>();
        QVERIFY(workDir->isReady());
    }

    void init()
    {
        pauses = std::make_unique<InstantPauses>();
        steps = std::make_unique<HeldSteps>();
        prompts = std::make_unique<ScriptedPrompts>();
        rig = std::make_unique<BoardOnBus>(BoardForm::current());
    }

    void cleanup()
    {
        window.reset();
        rig.reset();
        prompts.reset();
        steps.reset();
        pauses.reset();
    }

    // Runs the held re-checks of the chip; returns the telegrams the board took meanwhile.
    int runHeldSteps()
    {
        const int before = rig->board.firmware() ? rig->board.firmware()->telegramsReceived() : 0;
        while (steps->runNext())
            BoardOnBus::settle();
        return (rig->board.firmware() ? rig->board.firmware()->telegramsReceived() : 0) - before;
    }

    void panelAndReadoutFollowIdentification_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<bool>("identified");
        QTest::addColumn<QString>("chipText"); // while not identified
        QTest::newRow("YW3108") << "chip" << true << true << "";
        QTest::newRow("another chip") << "other" << true << false << "Not identified";
        QTest::newRow("no board") << "none" << false << false << "Not identified";
        // A board is there: its bootloader has no chip to identify.
        QTest::newRow("board in its bootloader") << "bootloader" << true << false << "Bootloader";
    }
    void panelAndReadoutFollowIdentification()
    {
        QFETCH(QString, board);
        QFETCH(bool, usb);
        QFETCH(bool, identified);
        QFETCH(QString, chipText);
        if (board != "none")
            rig->plugIn();
        if (board == "other")
            rig->board.chip().setRegister(YW3108Identification::Register, 0x41);
        if (board == "bootloader") {
            YW3108Communication com;
            QCOMPARE(com.connectDevice(), 0);
            com.enterBootloader();
            com.disconnectDevice();
            BoardOnBus::settle();
            QVERIFY(!rig->board.isPlugged());
        }
        startWindow();
        QCOMPARE(window->usbLabel->styleSheet(), usb ? green : red);
        verifyChipState(identified, chipText);
        // The update is offered wherever it can run, and a board in its bootloader asks for it.
        QCOMPARE(window->firmwareUpdateAct->isEnabled(), board != "none");
        if (board == "bootloader")
            QCOMPARE(window->statusBar()->currentMessage(),
                     QString("The demo board is waiting in its bootloader: run the firmware update again with "
                             "a valid image."));
    }

    // One unanswered read, then the next works over the recovered link: no re-plug, and the
    // status bar stays in step with the board.
    void missedAnswerRecovers()
    {
        rig->plugIn();
        startWindow();
        verifyChipState(true);
        const QString path = rig->board.devicePath();
        rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        QSignalSpy updates(window.get(), &MainWindowYW3108::registerUpdate);

        window->readoutAct->trigger();
        BoardOnBus::settle();
        QCOMPARE(updates.count(), 0);
        QCOMPARE(window->statusBar()->currentMessage(), communicationError);
        verifyChipState(true);

        rig->board.chip().setRegister(1, 0x2B);
        window->readoutAct->trigger();
        QCOMPARE(updates.count(), 9);
        QCOMPARE(panel().ui.coWDTHLevel->currentIndex(), 0x0B);
        QCOMPARE(rig->board.devicePath(), path);
    }

    // A chip that stops answering is shown as not identified, not as a working YW3108; the
    // board's return identifies it again and replaces the stale error text.
    void silentChipIsNotIdentified()
    {
        rig->plugIn();
        startWindow();
        for (int i = 0; i < 3; ++i)
            rig->board.injectFault(DemoBoard::Fault::NoAnswer);

        window->readoutAct->trigger();
        BoardOnBus::settle();
        QCOMPARE(window->usbLabel->styleSheet(), green);
        verifyChipState(false);
        QCOMPARE(window->statusBar()->currentMessage(), communicationError);

        rig->board.unplug();
        BoardOnBus::settle();
        rig->plugIn();
        BoardOnBus::settle();
        verifyChipState(true);
        QVERIFY(window->statusBar()->currentMessage() != communicationError);
    }

    // A write from the register map that the chip does not answer, and the check after it that
    // finds the chip silent: the map tells both, the main window why the chip is no longer
    // identified, and both stay until the next action.
    void failedWriteStaysTold()
    {
        rig->plugIn();
        startWindow();
        QTableWidget *table = decimalTable();
        QVERIFY(table);
        constexpr int interruptRow = 3; // register 3 has read-only bits: the dialog writes by modify
        window->statusBar()->clearMessage();
        rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        QTimer::singleShot(0, [] {
            if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                dialog->setTextValue(QString::number(0x20));
                dialog->accept();
            }
        });
        emit table->itemDoubleClicked(table->item(interruptRow, RegisterTable::ValueColumn));
        BoardOnBus::settle();

        verifyChipState(false);
        const QString both = "Register 3 was not written: Read Error. The chip no longer answers.";
        QCOMPARE(registerMap()->statusBar()->currentMessage(), both);
        QCOMPARE(window->statusBar()->currentMessage(), QString("The chip stopped answering"));
        BoardOnBus::settle();
        QCOMPARE(registerMap()->statusBar()->currentMessage(), both);
        QCOMPARE(window->statusBar()->currentMessage(), QString("The chip stopped answering"));
    }

    // A board that stops answering holds the window for one time-out per operation: the
    // measurement gives up after its first request, and the check of the chip waits until the
    // window has handled what came meanwhile (a turn of the event loop more). The wait cursor
    // shows while the board is talked to.
    void silentBoardHoldsTheWindowOnce()
    {
        rig->plugIn();
        startWindow();
        verifyChipState(true);
        QVERIFY(!QApplication::overrideCursor());
        const auto telegrams = [this] { return rig->board.firmware()->telegramsReceived(); };
        const int before = telegrams();
        for (int i = 0; i < 3; ++i)
            rig->board.injectFault(DemoBoard::Fault::NoAnswer);

        emit panel().ui.pbMeasureFrequency->pressed();
        QCOMPARE(telegrams() - before, 1);
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QCoreApplication::processEvents();
        verifyChipState(true);
        QCOMPARE(telegrams() - before, 1);

        BoardOnBus::settle();
        verifyChipState(false);
        QCOMPARE(window->statusBar()->currentMessage(), QString("The chip stopped answering"));
        QVERIFY(!QApplication::overrideCursor());
    }

    // A board slow once (one answer after the read gave up, ahead of the next request's) is
    // identified again by itself, with the registers' own values, and nothing waits to check
    // it again.
    void slowOnceBoardIsIdentifiedAgain_data()
    {
        QTest::addColumn<bool>("atAttach");
        QTest::newRow("identification answered late") << true;
        QTest::newRow("a later command answered late") << false;
    }
    void slowOnceBoardIsIdentifiedAgain()
    {
        QFETCH(bool, atAttach);
        rig->plugIn();
        rig->board.chip().setRegister(1, 0x2B);
        if (atAttach)
            rig->board.injectFault(DemoBoard::Fault::LateAnswer);
        startWindow();
        if (!atAttach) {
            rig->board.injectFault(DemoBoard::Fault::LateAnswer);
            window->readoutAct->trigger();
            BoardOnBus::settle();
        }
        verifyChipState(true);
        QCOMPARE(panel().ui.coWDTHLevel->currentIndex(), 0x0B);
        QCOMPARE(decimalTable()->item(thresholdRow, RegisterTable::ValueColumn)->text(), QString("43"));
        QCOMPARE(runHeldSteps(), 0);
    }

    // While the board is there and its chip unidentified, the window asks again, quietly, after
    // 1, 2, 4 ... and then every 30 s, until the chip answers as a YW3108; a removal ends it.
    void unidentifiedChipIsCheckedAgainWithBackoff()
    {
        rig->plugIn();
        rig->board.chip().setRegister(0x34, 0x41);
        startWindow();
        verifyChipState(false);
        window->statusBar()->showMessage("before");
        const QList<int> backoff = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
        for (int i = 1; i < backoff.size(); ++i) {
            QVERIFY(steps->runNext());
            BoardOnBus::settle();
        }
        QCOMPARE(steps->delays, backoff);
        verifyChipState(false);
        QCOMPARE(window->statusBar()->currentMessage(), QString("before"));
        QVERIFY(prompts->messages.isEmpty());

        rig->board.chip().setRegister(0x34, 0x42);
        QSignalSpy updates(window.get(), &MainWindowYW3108::registerUpdate);
        QVERIFY(steps->runNext());
        BoardOnBus::settle();
        verifyChipState(true);
        QCOMPARE(updates.count(), 9);
        QCOMPARE(steps->held(), 0);

        // Unidentified again, then removed: the re-check held then sends nothing, and the next
        // board starts the backoff over.
        rig->board.chip().setRegister(0x34, 0x41);
        rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        window->readoutAct->trigger();
        BoardOnBus::settle();
        verifyChipState(false);
        QCOMPARE(steps->held(), 1);
        rig->board.unplug();
        BoardOnBus::settle();
        QVERIFY(steps->runNext());
        QCOMPARE(steps->held(), 0);
        steps->delays.clear();
        rig->plugIn();
        rig->board.chip().setRegister(0x34, 0x41);
        BoardOnBus::settle();
        QCOMPARE(steps->delays, QList<int>{1000});
    }

    // A chip that comes back after it stopped answering is read out again: the panel and the
    // register map show the values it holds then, not those from before it was lost.
    void chipBackShowsItsValuesOfThen()
    {
        rig->plugIn();
        rig->board.chip().setRegister(1, 0x22);
        startWindow();
        QCOMPARE(panel().ui.coWDTHLevel->currentIndex(), 2);
        QCOMPARE(panel().ui.coNoiseFloorLevel->currentIndex(), 2);
        for (int i = 0; i < 2; ++i)
            rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        window->readoutAct->trigger();
        BoardOnBus::settle();
        verifyChipState(false);

        rig->board.chip().setRegister(1, 0x4B);
        QVERIFY(steps->runNext());
        BoardOnBus::settle();
        verifyChipState(true);
        QCOMPARE(panel().ui.coWDTHLevel->currentIndex(), 0x0B);
        QCOMPARE(panel().ui.coNoiseFloorLevel->currentIndex(), 4);
        QCOMPARE(decimalTable()->item(thresholdRow, RegisterTable::ValueColumn)->text(), QString("75"));
    }

    // A board that misses several answers in a row comes back by itself, without a re-plug.
    void boardMissingAnswersComesBackByItself()
    {
        rig->plugIn();
        for (int i = 0; i < 4; ++i)
            rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        startWindow();
        verifyChipState(false);
        for (int i = 0; i < 10 && window->chipLabel->text() != " YW3108 "; ++i) {
            QVERIFY(steps->runNext());
            BoardOnBus::settle();
        }
        verifyChipState(true);
        QCOMPARE(steps->delays, QList<int>({1000, 2000, 4000}).mid(0, steps->delays.size()));
    }

    // A board that left without its removal being noticed is found gone by the check after the
    // failed transfer.
    void unnoticedRemovalGivesNoBoard()
    {
        rig->plugIn();
        startWindow();
        rig->bus.blockSignals(true);
        rig->board.unplug();
        rig->bus.blockSignals(false);

        window->readoutAct->trigger();
        BoardOnBus::settle();
        QCOMPARE(window->usbLabel->styleSheet(), red);
        verifyChipState(false);
    }

    // A register written from the register map shows in the panel at once, whichever way.
    void panelFollowsRegisterMapWrites_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("value");
        QTest::newRow("in-place edit") << "edit" << 0x35;
        QTest::newRow("value dialog") << "dialog" << 0x47;
        QTest::newRow("bit click") << "bit" << 0x23;
    }
    void panelFollowsRegisterMapWrites()
    {
        QFETCH(QString, way);
        QFETCH(int, value);
        rig->plugIn();
        rig->board.chip().setRegister(1, 0x22);
        startWindow();
        QCOMPARE(panel().ui.coWDTHLevel->currentIndex(), 2);
        QCOMPARE(panel().ui.coNoiseFloorLevel->currentIndex(), 2);
        QTableWidget *table = decimalTable();
        QVERIFY(table);

        if (way == "edit") {
            table->item(thresholdRow, RegisterTable::ValueColumn)->setText(QString::number(value));
        } else if (way == "dialog") {
            QTimer::singleShot(0, [value] {
                auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                dialog->setTextValue(QString::number(value));
                dialog->accept();
            });
            emit table->itemDoubleClicked(table->item(thresholdRow, RegisterTable::ValueColumn));
        } else {
            emit table->itemPressed(table->item(thresholdRow, RegisterTable::ValueColumn - 1));
        }

        QCOMPARE(int(rig->board.chip().readRegister(1)), value);
        QCOMPARE(panel().ui.coWDTHLevel->currentIndex(), value & 0x0F);
        QCOMPARE(panel().ui.coNoiseFloorLevel->currentIndex(), (value >> 4) & 0x07);
    }

    // The register map keeps the last values of a chip that went silent for the user to read,
    // but edits of any kind write nothing and say why, in the map; the chip's return lifts that.
    void registerMapRefusesEditsWithoutChip_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("in-place edit") << "edit";
        QTest::newRow("value dialog") << "dialog";
        QTest::newRow("bit click") << "bit";
    }
    void registerMapRefusesEditsWithoutChip()
    {
        QFETCH(QString, way);
        rig->plugIn();
        rig->board.chip().setRegister(1, 0x22);
        startWindow();
        QTableWidget *table = decimalTable();
        QVERIFY(table);
        for (int i = 0; i < 3; ++i)
            rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        window->readoutAct->trigger();
        BoardOnBus::settle();
        verifyChipState(false);
        const QString
            notLive = "No chip identified: the values shown are the last ones read, and nothing can be written.";
        QCOMPARE(registerMap()->statusBar()->currentMessage(), notLive);
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);

        const auto edit = [&](int value) {
            if (way == "edit") {
                table->item(thresholdRow, RegisterTable::ValueColumn)->setText(QString::number(value));
            } else if (way == "dialog") {
                QTimer::singleShot(0, [value] {
                    if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
                        dialog->setTextValue(QString::number(value));
                        dialog->accept();
                    }
                });
                emit table->itemDoubleClicked(table->item(thresholdRow, RegisterTable::ValueColumn));
                BoardOnBus::settle();
            } else {
                emit table->itemPressed(table->item(thresholdRow, RegisterTable::ValueColumn - 1));
            }
            BoardOnBus::settle();
        };
        registerMap()->statusBar()->clearMessage();
        edit(0x23);
        QCOMPARE(int(rig->board.chip().readRegister(1)), 0x22);
        QCOMPARE(table->item(thresholdRow, RegisterTable::ValueColumn)->text(), QString("34"));
        QCOMPARE(registerMap()->statusBar()->currentMessage(), notLive);

        rig->board.unplug();
        BoardOnBus::settle();
        rig->plugIn();
        BoardOnBus::settle();
        verifyChipState(true);
        QVERIFY(registerMap()->statusBar()->currentMessage().isEmpty());
        edit(0x23);
        QCOMPARE(int(rig->board.chip().readRegister(1)), 0x23);
    }

    // A board that comes back is read out: the panel, the register map and the panel's derived
    // labels show the chip as it is now, and the error text of its absence goes.
    void boardComesBackRefreshed_data()
    {
        QTest::addColumn<bool>("firmwareUpdate");
        QTest::newRow("re-plugged") << false;
        QTest::newRow("after a firmware update") << true;
    }
    void boardComesBackRefreshed()
    {
        QFETCH(bool, firmwareUpdate);
        rig->plugIn();
        rig->board.chip().setRegister(1, 0x4F);
        startWindow();
        QCOMPARE(panel().ui.coWDTHLevel->currentIndex(), 15);
        emit panel().ui.pbCalLCO->pressed();
        emit panel().ui.pbMeasureFrequency->pressed();
        QVERIFY(panel().ui.lbTuningCap->text() != "---");
        QVERIFY(panel().ui.leFreq_1->text() != "0");
        QTableWidget *table = decimalTable();
        QCOMPARE(table->item(thresholdRow, RegisterTable::ValueColumn)->text(), QString("79"));

        if (firmwareUpdate) {
            const QString image = workDir->filePath("application.bin");
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(imagePattern(300));
            file.close();
            prompts->fileAnswers << image;
            prompts->buttonAnswers << QMessageBox::Yes;
            window->firmwareUpdateAct->trigger();
            QCOMPARE(prompts->messages.last().text, QString("Firmware successfully updated!"));
        } else {
            // The board leaves during a readout, which says so.
            rig->board.unplugAfterOutputReports(1);
            window->readoutAct->trigger();
            BoardOnBus::settle();
            QCOMPARE(window->statusBar()->currentMessage(), communicationError);
            rig->plugIn();
        }
        BoardOnBus::settle();

        verifyChipState(true);
        const int reg1 = rig->board.chip().readRegister(1);
        QVERIFY(reg1 != 0x4F);
        QCOMPARE(panel().ui.coWDTHLevel->currentIndex(), reg1 & 0x0F);
        QCOMPARE(table->item(thresholdRow, RegisterTable::ValueColumn)->text(), QString::number(reg1));
        QCOMPARE(panel().ui.lbTuningCap->text(), QString("---"));
        QCOMPARE(panel().ui.leFreq_1->text(), QString("0"));
        QCOMPARE(panel().ui.leFreq_2->text(), QString("0"));
        QCOMPARE(panel().ui.leFreq_3->text(), QString("0"));
        QVERIFY(window->statusBar()->currentMessage() != communicationError);
    }
};

QTEST_MAIN(tst_BoardState)
#include "tst_boardstate.moc"
