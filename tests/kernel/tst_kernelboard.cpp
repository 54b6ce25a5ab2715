// The whole program on the virtual demo board over the kernel's HID stack: attach, readout,
// history, firmware upgrade through the real re-enumeration, and the board lost on the way.

#include "comm/hid/HidBackend.h"
#include "comm/hid/HidrawBackend.h"
#include "regmap/RegisterMap.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108GUI.h"
#include "support/BoardOnBus.h"
#include "sensor/YW3108History.h"
#include "support/ProgramFiles.h"
#include "support/gui/ProgramDirectory.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"
#include "support/VirtualBoardProcess.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

class Window : public MainWindowYW3108
{
public:
    using KOVMainWindow::autoUpdateAct;
    using KOVMainWindow::chipLabel;
    using KOVMainWindow::firmwareUpdateAct;
    using KOVMainWindow::readoutAct;
    using KOVMainWindow::usbLabel;
};

// Calls back on the first value above 0 that a progress dialog's bar shows.
class FirstProgress : public QObject
{
public:
    explicit FirstProgress(std::function<void()> then)
        : then(std::move(then))
    {
        qApp->installEventFilter(this);
    }
    ~FirstProgress() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QProgressDialog *>(watched);
        if (dialog && event->type() == QEvent::Show)
            connect(dialog->findChild<QProgressBar *>(), &QProgressBar::valueChanged, this, [this](int value) {
                if (value > 0 && then)
                    std::exchange(then, nullptr)();
            });
        return false;
    }

private:
    std::function<void()> then;
};

const QString red = QStringLiteral("background-color: red");
const QString green = QStringLiteral("background-color: green");
// Device changes come from udev or, without it, from the one-second enumeration; an emulated
// CPU makes both slower.
constexpr int deviceChangeTimeoutMs = 10000;
// A failure that takes longer than the 1 s transfer time-outs and slack is a hang.
constexpr qint64 failureBoundMs = 3000;
constexpr int firmwareAddress = 0x1E00;

} // namespace

class tst_KernelBoard : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    std::unique_ptr<ProgramDirectory> workDir;
    HidrawBackend hidraw;
    std::unique_ptr<DeviceChangePauses> pauses;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<VirtualBoardProcess> board;
    std::unique_ptr<Window> window;

    QString writeImage(int size)
    {
        const QString path = workDir->filePath(QStringLiteral("application-%1.bin").arg(size));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(imagePattern(size));
        return path;
    }

    bool identified() const
    {
        return window->usbLabel->styleSheet() == green && window->chipLabel->text() == " YW3108 "
               && window->chipLabel->styleSheet() == green && window->readoutAct->isEnabled()
               && window->firmwareUpdateAct->isEnabled() && window->wYW3108GUI->ui.fBase->isEnabled();
    }

    bool noBoard() const
    {
        return window->usbLabel->styleSheet() == red && window->chipLabel->text() == "Not identified"
               && window->chipLabel->styleSheet() == red && !window->readoutAct->isEnabled()
               && !window->autoUpdateAct->isEnabled() && !window->firmwareUpdateAct->isEnabled()
               && !window->wYW3108GUI->ui.fBase->isEnabled();
    }

    YW3108History *historyWindow() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *history = qobject_cast<YW3108History *>(widget))
                return history;
        return nullptr;
    }

    static int rows(YW3108History *history)
    {
        return history->findChild<QTableView *>("tvHistory")->model()->rowCount();
    }

    // The distance column of a history window's table.
    static QStringList distances(YW3108History *history)
    {
        const QAbstractItemModel *model = history->findChild<QTableView *>("tvHistory")->model();
        QStringList column;
        for (int row = 0; row < model->rowCount(); ++row)
            column << model->index(row, 1).data().toString();
        return column;
    }

    // What the history lists for the same board on the in-process emulated bus.
    QStringList emulatedDistances()
    {
        QStringList column;
        {
            BoardOnBus rig;
            rig.plugIn();
            YW3108Communication com;
            if (com.connectDevice() == 0) {
                YW3108History history;
                history.setCommunication(&com);
                QMetaObject::invokeMethod(&history, "on_pbReadHistory_pressed");
                column = distances(&history);
            }
        }
        setHidBackend(&hidraw);
        return column;
    }

    // The board up with its application, the window on it and identified.
    bool startIdentified()
    {
        if (!board->start()) {
            qWarning("the virtual board did not come up: %s", board->errors().constData());
            return false;
        }
        window = std::make_unique<Window>();
        return QTest::qWaitFor([this] { return identified(); }, deviceChangeTimeoutMs);
    }

private slots:
    void initTestCase()
    {
        const QString reason = VirtualBoardProcess::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        workDir = std::make_unique<ProgramDirectory>();
        QVERIFY(workDir->isReady());
        setHidBackend(&hidraw);
    }

    void cleanupTestCase() { setHidBackend(nullptr); }

    void init()
    {
        pauses = std::make_unique<DeviceChangePauses>();
        prompts = std::make_unique<ScriptedPrompts>();
        board = std::make_unique<VirtualBoardProcess>();
    }

    void cleanup()
    {
        window.reset();
        board.reset();
        prompts.reset();
        pauses.reset();
    }

    // The attach sequence on a board that is there when the program starts or comes later:
    // identified, the readout in the register map, the status bar green.
    void attachSequence_data()
    {
        QTest::addColumn<bool>("presentAtStart");
        QTest::newRow("board present at start") << true;
        QTest::newRow("board plugged in later") << false;
    }
    void attachSequence()
    {
        QFETCH(bool, presentAtStart);
        if (presentAtStart)
            QVERIFY2(board->start(), board->errors().constData());
        window = std::make_unique<Window>();
        if (!presentAtStart) {
            QCoreApplication::processEvents();
            QVERIFY(noBoard());
            QVERIFY2(board->start(), board->errors().constData());
        }
        QTRY_VERIFY_WITH_TIMEOUT(identified(), deviceChangeTimeoutMs);

        EmulatedChip chip;
        chip.powerOnReset();
        RegisterMap *map = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<RegisterMap *>(widget))
                map = found;
        QVERIFY(map);
        auto *table = map->findChild<QTableWidget *>();
        QTRY_COMPARE(table->item(1, 9)->text(),
                     QStringLiteral("0x%1").arg(chip.readRegister(1), 2, 16, QLatin1Char('0')));
        QVERIFY(prompts->messages.isEmpty());
    }

    // The history read lists the events the board logged, as it does on the emulated bus.
    void historyRead()
    {
        const QStringList expected = emulatedDistances();
        QVERIFY(expected.size() > 10);
        QVERIFY(startIdentified());
        YW3108History *history = historyWindow();
        QVERIFY(history);
        QSignalSpy messages(history, &YW3108History::setTempStatusMsg);
        QMetaObject::invokeMethod(history, "on_pbReadHistory_pressed");
        QCOMPARE(distances(history), expected);
        QVERIFY(messages.isEmpty());
    }

    // The update from the menu: the board leaves for its bootloader, the kernel lists the
    // bootloader, the image goes in, and the application comes back and is identified again.
    void firmwareUpgrade()
    {
        QVERIFY(startIdentified());
        const int size = 1001;
        prompts->fileAnswers << writeImage(size);
        prompts->buttonAnswers << QMessageBox::Yes;

        window->firmwareUpdateAct->trigger();

        // The confirmation, then the result.
        QCOMPARE(prompts->messages.size(), 2);
        QCOMPARE(prompts->messages.at(1).title, QString("Firmware Upgrade"));
        QCOMPARE(prompts->messages.at(1).text, QString("Firmware successfully updated!"));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!window->findChild<QProgressDialog *>());
        QTRY_VERIFY_WITH_TIMEOUT(identified(), deviceChangeTimeoutMs);
        // Two new devices in the kernel: the bootloader, then the application again.
        QVERIFY(!board->waitForNextNode().isEmpty());
        QVERIFY(!board->waitForNextNode().isEmpty());

        board->verifyStopsWithImage(imagePattern(size), firmwareAddress);
    }

    // A board slow once (one answer 1.5 s late, past the 1 s time-out) is identified again by
    // itself, and a readout shows the registers' own values: the late answer went to no other
    // request. The third request of the attach sequence is its readout, which then fails and
    // leaves the registers unread until the next readout.
    void slowOnceBoardIsIdentifiedAgain_data()
    {
        QTest::addColumn<QString>("report");
        QTest::newRow("identification answered late") << "1";
        QTest::newRow("third board command answered late") << "3";
    }
    void slowOnceBoardIsIdentifiedAgain()
    {
        QFETCH(QString, report);
        QVERIFY2(board->start({"--late-once", report}), board->errors().constData());
        window = std::make_unique<Window>();
        QTRY_VERIFY_WITH_TIMEOUT(identified(), deviceChangeTimeoutMs);
        window->readoutAct->trigger();
        EmulatedChip chip;
        chip.powerOnReset();
        RegisterMap *map = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<RegisterMap *>(widget))
                map = found;
        QVERIFY(map);
        auto *table = map->findChild<QTableWidget *>();
        for (int row = 0; row < 4; ++row)
            QTRY_COMPARE(table->item(row, 9)->text(),
                         QStringLiteral("0x%1").arg(chip.readRegister(quint8(row)), 2, 16, QLatin1Char('0')));
        QCOMPARE(window->wYW3108GUI->ui.coWDTHLevel->currentIndex(), chip.readRegister(1) & 0x0F);
        QVERIFY(prompts->messages.isEmpty());
    }

    // A bootloader that refuses every erase and packet, which fails the first packet: the
    // window's failure text says the board stays in its bootloader, and the window offers the
    // update again.
    void refusingBootloader()
    {
        QVERIFY2(board->start({"--bootloader-refuses"}), board->errors().constData());
        window = std::make_unique<Window>();
        QTRY_VERIFY_WITH_TIMEOUT(identified(), deviceChangeTimeoutMs);
        prompts->fileAnswers << writeImage(300);
        prompts->buttonAnswers << QMessageBox::Yes;

        window->firmwareUpdateAct->trigger();

        QCOMPARE(prompts->messages.size(), 2);
        QCOMPARE(prompts->messages.at(1).text,
                 QString("Can't program flash memory\n\nThe bootloader did not confirm it: the demo board stays in "
                         "its bootloader, its application not started."));
        QVERIFY(!QApplication::overrideCursor());
        QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                                  QString("The demo board is waiting in its bootloader: the bootloader did not "
                                          "confirm the update (Can't program flash memory), so nothing was written. "
                                          "Unplug the board, plug it in again and run the firmware update again."),
                                  deviceChangeTimeoutMs);
        QVERIFY(window->firmwareUpdateAct->isEnabled());
        // A board is there, in its bootloader.
        QCOMPARE(window->chipLabel->text(), QString("Bootloader"));
        QCOMPARE(window->usbLabel->styleSheet(), green);
        QVERIFY(board->stop());
        const QByteArray flash = board->flash();
        QVERIFY(!flash.isEmpty());
        QCOMPARE(flash, QByteArray(flash.size(), '\xFF'));
    }

    // The board gone in the middle of a read in the window: the read's own message, the
    // no-board state once the kernel's removal is seen, no dialog, no hang.
    void boardLostDuringRead_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("message");
        QTest::newRow("register readout") << "readout"
                                          << "Communication Error ...";
        QTest::newRow("history read") << "history"
                                      << "could not read history!";
    }
    void boardLostDuringRead()
    {
        QFETCH(QString, read);
        QFETCH(QString, message);
        QVERIFY(startIdentified());
        YW3108History *history = historyWindow();
        QSignalSpy historyMessages(history, &YW3108History::setTempStatusMsg);
        board->leaveAfterNextReport();

        QElapsedTimer elapsed;
        elapsed.start();
        if (read == "readout")
            window->readoutAct->trigger();
        else
            QMetaObject::invokeMethod(history, "on_pbReadHistory_pressed");
        QVERIFY2(elapsed.elapsed() < failureBoundMs, qPrintable(QString::number(elapsed.elapsed())));

        QCOMPARE(window->statusBar()->currentMessage(), message);
        QTRY_VERIFY_WITH_TIMEOUT(noBoard(), deviceChangeTimeoutMs);
        QCOMPARE(window->statusBar()->currentMessage(), message);
        QCOMPARE(historyMessages.count(), read == "history" ? 1 : 0);
        QVERIFY(prompts->messages.isEmpty());
    }

    // The board lost while the image goes in: killed, or leaving the bootloader it was stuck in
    // after the second packet. One message after the confirmation, the dialog gone, the no-board
    // state.
    void boardLostDuringUpgrade_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("killed while programming") << true;
        QTest::newRow("bootloader leaves after the second packet") << false;
    }
    void boardLostDuringUpgrade()
    {
        QFETCH(bool, killed);
        // 200 packets: the board is killed long before the last.
        const int size = killed ? 200 * 56 : 3 * 56;
        prompts->fileAnswers << writeImage(size);
        prompts->buttonAnswers << QMessageBox::Yes;
        if (killed) {
            QVERIFY(startIdentified());
        } else {
            // Probe erase, erase, packet 1, packet 2.
            QVERIFY2(board->start({"--bootloader", "--leave-after", "4"}), board->errors().constData());
            window = std::make_unique<Window>();
            QTRY_VERIFY_WITH_TIMEOUT(window->firmwareUpdateAct->isEnabled(), deviceChangeTimeoutMs);
        }
        FirstProgress kill([&] {
            if (killed)
                board->kill();
        });

        window->firmwareUpdateAct->trigger();

        QCOMPARE(prompts->messages.size(), 2);
        QCOMPARE(prompts->messages.at(1).text, QString("Can't program flash memory"));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!window->findChild<QProgressDialog *>());
        QTRY_VERIFY_WITH_TIMEOUT(noBoard(), deviceChangeTimeoutMs);
        QTRY_VERIFY(!board->isRunning());
        if (!killed) {
            const QByteArray flash = board->flash();
            QCOMPARE(flash.mid(2 * firmwareAddress, 2 * 56), imagePattern(size).left(2 * 56));
            QCOMPARE(flash.mid(2 * firmwareAddress + 2 * 56, 56), QByteArray(56, '\xFF'));
        }
    }
};

QTEST_MAIN(tst_KernelBoard)
#include "tst_kernelboard.moc"
