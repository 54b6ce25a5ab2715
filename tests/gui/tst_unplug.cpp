// The demo board removed, or silent, at every step where the program talks to it: each case
// must end in the documented state, without a crash, a hang or a damaged file.

#include "comm/DemoBoardVendor.h"
#include "emulator/DemoBoardBootloader.h"
#include "regmap/RegisterMap.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108GUI.h"
#include "sensor/YW3108History.h"
#include "sensor/YW3108Identification.h"
#include "support/BoardOnBus.h"
#include "support/LinuxOnly.h"
#include "support/gui/ProgramDirectory.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QAction>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// How the board fails at the step under test.
enum class Cut {
    Gone,         // removed before the step
    AfterRequest, // takes the step's request, then leaves before answering
    Mute,         // stays attached but swallows the answer
};

const char *cutName(Cut cut)
{
    switch (cut) {
    case Cut::Gone:
        return "gone";
    case Cut::AfterRequest:
        return "leaves after request";
    case Cut::Mute:
        return "no answer";
    }
    return "";
}

const QList<Cut> allCuts = {Cut::Gone, Cut::AfterRequest, Cut::Mute};

// Applies cut to the board's next request.
void arm(DemoBoard &board, Cut cut)
{
    switch (cut) {
    case Cut::Gone:
        board.unplug();
        break;
    case Cut::AfterRequest:
        board.unplugAfterOutputReports(1);
        break;
    case Cut::Mute:
        board.injectFault(DemoBoard::Fault::NoAnswer);
        break;
    }
}

// Swallows the answer to one chosen log block, so the board goes silent in the middle of a read.
class SilencingCommunication : public YW3108Communication
{
public:
    DemoBoard *board = nullptr;
    int silentBlock = -1;

    int readLogMemory(QByteArray &log, quint8 block, quint8 count) override
    {
        if (block == silentBlock)
            board->injectFault(DemoBoard::Fault::NoAnswer);
        return YW3108Communication::readLogMemory(log, block, count);
    }
};

class Window : public MainWindowYW3108
{
public:
    using KOVMainWindow::autoUpdateAct;
    using KOVMainWindow::chipLabel;
    using KOVMainWindow::firmwareUpdateAct;
    using KOVMainWindow::readoutAct;
    using KOVMainWindow::usbLabel;
};

// The bootloader, failing from its at-th output report on (1 is the image check's probe erase,
// 2 the erase, then the program packets, then start).
class FailingBootloader : public DemoBoardBootloader
{
public:
    enum class Mode { LeaveBefore, LeaveAfter, Mute };

    FailingBootloader(quint16 vendorId, std::shared_ptr<Memory> memory, std::function<void()> start, Mode mode, int at)
        : DemoBoardBootloader(vendorId, std::move(memory), std::move(start))
        , mode(mode)
        , at(at)
    {
    }

protected:
    bool outputReport(const QByteArray &report) override
    {
        if (++reports < at)
            return DemoBoardBootloader::outputReport(report);
        switch (mode) {
        case Mode::LeaveBefore:
            detachLater();
            return false;
        case Mode::LeaveAfter: {
            const bool taken = DemoBoardBootloader::outputReport(report);
            detachLater();
            return taken;
        }
        case Mode::Mute:
            return true;
        }
        return false;
    }

private:
    const Mode mode;
    const int at;
    int reports = 0;
};

const QString red = QStringLiteral("background-color: red");
const QString green = QStringLiteral("background-color: green");
const QString communicationError = QStringLiteral("Communication Error ...");
const QString historyFailed = QStringLiteral("could not read history!");

QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 13 + 5) & 0xFF);
    return data;
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifndef Q_OS_WIN
// Limits the size of files this process writes, so that a write fails half-way (root may write
// to read-only directories, but not beyond this limit).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};
#endif

// Image of three packets: 56, 56 and 18 bytes.
constexpr int imageSize = 130;
constexpr int firmwareAddress = 0x1E00;

} // namespace

Q_DECLARE_METATYPE(Cut)

class tst_Unplug : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    std::unique_ptr<ProgramDirectory> workDir;
    std::unique_ptr<InstantPauses> pauses;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<BoardOnBus> rig;
    std::unique_ptr<Window> window;
    QString image;

    // A connected chip communication on a plugged board.
    template <typename Communication = YW3108Communication>
    std::unique_ptr<Communication> connectedCommunication()
    {
        rig->plugIn();
        auto com = std::make_unique<Communication>();
        if (com->connectDevice() != 0)
            qFatal("the emulated board does not connect");
        return com;
    }

    // After any failure the communication works again once the board is back and reconnected.
    void verifyRecovers(YW3108Communication &com)
    {
        rig->plugIn();
        com.disconnectDevice();
        QCOMPARE(com.connectDevice(), 0);
        uchar identity = 0;
        QCOMPARE(com.readRegister(YW3108Identification::Register, &identity, false, YW3108Identification::TraceLevel),
                 0);
        QCOMPARE(identity, YW3108Identification::Value);
    }

    void startWindow()
    {
        window = std::make_unique<Window>();
        BoardOnBus::settle();
    }

    void verifyNoBoard()
    {
        QCOMPARE(window->usbLabel->styleSheet(), red);
        QCOMPARE(window->chipLabel->text(), QString("Not identified"));
        QCOMPARE(window->chipLabel->styleSheet(), red);
        QVERIFY(!window->readoutAct->isEnabled());
        QVERIFY(!window->autoUpdateAct->isEnabled());
        QVERIFY(!window->firmwareUpdateAct->isEnabled());
        QVERIFY(!window->wYW3108GUI->ui.fBase->isEnabled());
    }

    void verifyIdentified()
    {
        QCOMPARE(window->usbLabel->styleSheet(), green);
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
        QVERIFY(window->readoutAct->isEnabled());
        QVERIFY(window->firmwareUpdateAct->isEnabled());
    }

    static int rows(const YW3108History &history)
    {
        return history.findChild<QTableView *>("tvHistory")->model()->rowCount();
    }

    static size_t plotted(const YW3108History &history)
    {
        const QwtPlot *plot = history.findChild<QwtPlot *>();
        return static_cast<QwtPlotCurve *>(plot->itemList(QwtPlotItem::Rtti_PlotCurve).first())->dataSize();
    }

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void initTestCase()
    {
        workDir = std::make_unique<ProgramDirectory>();
        QVERIFY(workDir->isReady());
        image = workDir->filePath("application.bin");
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pattern(imageSize));
    }

    void init()
    {
        pauses = std::make_unique<InstantPauses>();
        prompts = std::make_unique<ScriptedPrompts>();
        rig = std::make_unique<BoardOnBus>(BoardForm::current());
    }

    void cleanup()
    {
        window.reset();
        rig->bus.disconnect();
        rig.reset();
        prompts.reset();
        pauses.reset();
    }

    // Register reads, writes and the board-side modify fail with their status code, announce no
    // value, and leave the communication usable once the board is back.
    void registerAccess_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Cut>("cut");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("announced");
        const struct
        {
            const char *operation;
            int status[3];
        } table[] = {
            {"read", {-2, -2, -2}},
            // A write that the board took before leaving has arrived; nothing is awaited.
            {"write", {-3, 0, 0}},
            // The read-back fails with its own status.
            {"write verified", {-3, -2, -2}},
            {"modify", {-2, -2, -2}},
        };
        const QMap<int, QString> texts = {{0, "OK"}, {-2, "Read Error"}, {-3, "Write Error"}};
        for (const auto &row : table)
            for (int c = 0; c < allCuts.size(); ++c) {
                // A plain write awaits no answer, so a silent board changes nothing for it.
                if (row.operation == QLatin1String("write") && allCuts[c] == Cut::Mute)
                    continue;
                QTest::addRow("%s, board %s", row.operation, cutName(allCuts[c]))
                    << row.operation << allCuts[c] << row.status[c] << texts.value(row.status[c])
                    << (row.status[c] == 0 ? 1 : 0);
            }
    }
    void registerAccess()
    {
        QFETCH(QString, operation);
        QFETCH(Cut, cut);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(int, announced);
        auto com = connectedCommunication();
        QSignalSpy changes(com.get(), qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged));
        arm(rig->board, cut);

        uchar value = 0;
        int result = 0;
        if (operation == "read")
            result = com->readRegister(0x01, &value, true, 1);
        else if (operation == "write")
            result = com->writeRegister(0x01, 0x25, false, true, 1);
        else if (operation == "write verified")
            result = com->writeRegister(0x01, 0x25, true, true, 1);
        else
            result = com->modifyRegister(0x01, 0x0F, 0x05, true, true, 1);

        QCOMPARE(result, status);
        QCOMPARE(com->errorString(), text);
        QCOMPARE(changes.count(), announced);
        verifyRecovers(*com);
    }

    // Every read command of the board fails with -2 and names itself in the error message.
    void boardCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<Cut>("cut");
        const char *commands[] = {"getFrequencyResult", "calibrateRCOs", "calibrateLCO", "hwReadMultiRegister",
                                  "getBuzzerState",     "getRTCTime",    "readLogMemory"};
        for (const char *command : commands)
            for (Cut cut : allCuts)
                QTest::addRow("%s, board %s", command, cutName(cut)) << QString(command) << cut;
    }
    void boardCommands()
    {
        QFETCH(QString, command);
        QFETCH(Cut, cut);
        auto com = connectedCommunication();
        QSignalSpy errors(com.get(), &YW3108Communication::communicationErrorMessage);
        arm(rig->board, cut);

        quint32 frequency = 7;
        quint8 step = 7;
        int mode = 7;
        QDateTime time;
        QByteArray bytes("kept");
        int result = 0;
        if (command == "getFrequencyResult")
            result = com->getFrequencyResult(1, frequency);
        else if (command == "calibrateRCOs")
            result = com->calibrateRCOs();
        else if (command == "calibrateLCO")
            result = com->calibrateLCO(step, frequency);
        else if (command == "hwReadMultiRegister")
            result = com->hwReadMultiRegister(0, 9, bytes);
        else if (command == "getBuzzerState")
            result = com->getBuzzerState(mode);
        else if (command == "getRTCTime")
            result = com->getRTCTime(time);
        else
            result = com->readLogMemory(bytes, 3, 250);

        QCOMPARE(result, -2);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
                 QString("YW3108Communication::%1 : received packet too short").arg(command));
        // Nothing half-received reaches the caller.
        QCOMPARE(frequency, quint32(7));
        QCOMPARE(step, quint8(7));
        QCOMPARE(mode, 7);
        QVERIFY(!time.isValid());
        QCOMPARE(bytes, QByteArray("kept"));
        verifyRecovers(*com);
    }

    // A bulk read of the register map that loses the board half-way shows the registers read
    // before, shows nothing for the rest, finishes and frees its lock. A missed answer ends it
    // too: after a time-out the reads left give up at once, so that a board that stopped
    // answering holds the window for one time-out, not one for each register.
    void registerMapBulkRead_data()
    {
        QTest::addColumn<int>("leaveAfter");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<int>("firstShown");
        QTest::addColumn<int>("shown");
        QTest::newRow("board gone") << 0 << false << 0 << 0;
        QTest::newRow("leaves after the 1st request") << 1 << false << 0 << 0;
        QTest::newRow("leaves after the 5th request") << 5 << false << 0 << 4;
        QTest::newRow("leaves after the 9th (last) request") << 9 << false << 0 << 8;
        QTest::newRow("first answer missing") << 0 << true << 0 << 0;
    }
    void registerMapBulkRead()
    {
        QFETCH(int, leaveAfter);
        QFETCH(bool, mute);
        QFETCH(int, firstShown);
        QFETCH(int, shown);
        auto com = connectedCommunication();
        RegisterMap map(nullptr, com.get(), QString(), nullptr);
        const QList<uchar> registers = map.readableRegisters();
        QCOMPARE(registers.size(), 9);
        for (uchar reg : registers)
            rig->board.chip().setRegister(reg, uchar(0xA0 + reg));
        QSignalSpy changed(&map, &RegisterMap::registerChanged);
        QSignalSpy finished(&map, &RegisterMap::readOnceFinished);
        if (mute)
            rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        else
            rig->board.unplugAfterOutputReports(leaveAfter);

        map.readOnce(true);
        QCoreApplication::processEvents();

        // Each register read is announced twice: through dataChanged and by the bulk read.
        QCOMPARE(changed.count(), 2 * shown);
        QCOMPARE(finished.count(), 1);
        const QTableWidget *table = map.findChild<QTableWidget *>();
        for (int row = 0; row < registers.size(); ++row)
            QCOMPARE(table->item(row, 9)->text(), row >= firstShown && row < firstShown + shown
                                                      ? QString("0x%1").arg(0xA0 + registers[row], 2, 16)
                                                      : QString("0x00"));
        // The lock is free again: the next bulk read runs, on the board once it is back.
        verifyRecovers(*com);
        map.readOnce(true);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(changed.count(), 2 * (shown + registers.size()));
    }

    // A panel control whose write fails keeps what the user chose; displays of failed
    // measurements show 0; a failed buzzer read shows "Off".
    void panelModify_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<Cut>("cut");
        const char *controls[] = {"coWDTHLevel", "coMinLightnings", "rbOutDoor",          "rbMask",
                                  "pbPower",     "pbCalLCO",        "pbMeasureFrequency", "pbRestoreDefaultSettings"};
        for (const char *control : controls)
            for (Cut cut : allCuts)
                QTest::addRow("%s, board %s", control, cutName(cut)) << QString(control) << cut;
    }
    void panelModify()
    {
        QFETCH(QString, control);
        QFETCH(Cut, cut);
        auto com = connectedCommunication();
        YW3108GUI panel;
        panel.setCommunication(com.get());
        connect(com.get(), qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged), &panel,
                &YW3108GUI::dataChanged);
        rig->board.setBuzzerMode(2);
        // The panel as the readout left it: indoor, displayed disturbers, powered up.
        rig->board.chip().setRegister(0x00, 0x24);
        rig->board.chip().setRegister(0x01, 0x22);
        rig->board.chip().setRegister(0x02, 0x02);
        rig->board.chip().setRegister(0x03, 0x00);
        for (uchar reg = 0; reg < 4; ++reg)
            panel.dataChanged(reg, 0, false, rig->board.chip().readRegister(reg));
        panel.deviceConnected(true);
        QCOMPARE(panel.ui.rbBuzzerLightningDisturber->isChecked(), true);
        QVERIFY(panel.ui.rbInDoor->isChecked());
        QVERIFY(panel.ui.rbDisplay->isChecked());
        QSignalSpy readoutWanted(&panel, &YW3108GUI::updateRegisterMap);
        QSignalSpy changes(com.get(), qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged));
        QByteArray before;
        for (uchar reg = 0; reg < 4; ++reg)
            before.append(char(rig->board.chip().readRegister(reg)));
        arm(rig->board, cut);

        // A choice that was not written gives way to what the board was last seen to hold.
        if (control == "coWDTHLevel") {
            panel.ui.coWDTHLevel->setCurrentIndex(5);
            QCOMPARE(panel.ui.coWDTHLevel->currentIndex(), 2);
        } else if (control == "coMinLightnings") {
            panel.ui.coMinLightnings->setCurrentIndex(3);
            QCOMPARE(panel.ui.coMinLightnings->currentIndex(), 0);
        } else if (control == "rbOutDoor") {
            panel.ui.rbOutDoor->click();
            QVERIFY(panel.ui.rbInDoor->isChecked());
        } else if (control == "rbMask") {
            panel.ui.rbMask->click();
            QVERIFY(panel.ui.rbDisplay->isChecked());
        } else if (control == "pbPower") {
            const qint64 icon = panel.ui.pbPower->icon().cacheKey();
            panel.ui.pbPower->click();
            // No report of the chip, so the button still offers powering down.
            QCOMPARE(panel.ui.pbPower->icon().cacheKey(), icon);
        } else if (control == "pbCalLCO") {
            emit panel.ui.pbCalLCO->pressed();
            QCOMPARE(panel.ui.leFreq_3->text(), QString("0kHz"));
            QCOMPARE(panel.ui.lbTuningCap->text(), QString("0pF"));
        } else if (control == "pbMeasureFrequency") {
            emit panel.ui.pbMeasureFrequency->pressed();
            QCOMPARE(panel.ui.leFreq_1->text(), QString("0.000kHz"));
            // After the first request's time-out the other two give up at once.
            QCOMPARE(panel.ui.leFreq_2->text(), QString("0.000MHz"));
            QCOMPARE(panel.ui.leFreq_3->text(), QString("0.0kHz"));
        } else {
            emit panel.ui.pbRestoreDefaultSettings->pressed();
            QVERIFY(panel.ui.rbBuzzerOff->isChecked());
            QCOMPARE(readoutWanted.count(), 1);
        }

        QCOMPARE(changes.count(), 0);
        if (cut == Cut::Gone) {
            QByteArray after;
            for (uchar reg = 0; reg < 4; ++reg)
                after.append(char(rig->board.chip().readRegister(reg)));
            QCOMPARE(after, before);
        }
        verifyRecovers(*com);
    }

    // A history read that loses the board at the clock or at any of the eight log blocks says
    // so and leaves the table and plot of the previous read as they were.
    void historyRead_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("mute");
        // Output reports of a read: 1 the clock, 2 to 9 the log blocks 0 to 7.
        for (int step = 1; step <= 9; ++step) {
            const QByteArray what = step == 1 ? QByteArray("clock") : "log block " + QByteArray::number(step - 2);
            QTest::addRow("%s, board leaves after the request", what.constData()) << step << false;
            QTest::addRow("%s, no answer", what.constData()) << step << true;
        }
    }
    void historyRead()
    {
        QFETCH(int, step);
        QFETCH(bool, mute);
        auto com = connectedCommunication<SilencingCommunication>();
        com->board = &rig->board;
        YW3108History history;
        history.setCommunication(com.get());
        QSignalSpy messages(&history, &YW3108History::setTempStatusMsg);
        QMetaObject::invokeMethod(&history, "on_pbReadHistory_pressed");
        const int listed = rows(history);
        QVERIFY(listed > 0);
        QCOMPARE(plotted(history), size_t(listed));
        QVERIFY(messages.isEmpty());

        if (!mute)
            rig->board.unplugAfterOutputReports(step);
        else if (step == 1)
            rig->board.injectFault(DemoBoard::Fault::NoAnswer);
        else
            com->silentBlock = step - 2;
        QMetaObject::invokeMethod(&history, "on_pbReadHistory_pressed");

        // A missed clock answer ends the read too: after its time-out the log blocks give up
        // at once.
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), historyFailed);
        QCOMPARE(rows(history), listed);
        QCOMPARE(plotted(history), size_t(listed));
        verifyRecovers(*com);
    }

    // An export never destroys the previous file: not when it cannot be opened, and not when
    // the write fails half-way; what is exported after a failed read is the display kept.
    void historyExportKeepsOldFile()
    {
        auto com = connectedCommunication();
        YW3108History history;
        history.setCommunication(com.get());
        QSignalSpy messages(&history, &YW3108History::setTempStatusMsg);
        QMetaObject::invokeMethod(&history, "on_pbReadHistory_pressed");
        const int listed = rows(history);
        QVERIFY(listed > 0);

        QTemporaryDir exports;
        const QString path = exports.filePath("history.csv");
        prompts->fileAnswers << path;
        QMetaObject::invokeMethod(&history, "on_pbExportHistory_pressed");
        const QByteArray first = fileContents(path);
        QCOMPARE(first.count('\n'), 2 + listed);

        rig->board.unplugAfterOutputReports(5);
        QMetaObject::invokeMethod(&history, "on_pbReadHistory_pressed");
        QCOMPARE(messages.last().at(0).toString(), historyFailed);

        LINUX_ONLY("setrlimit's file size limit makes the export's write fail", {
            FileSizeLimit limit(64);
            prompts->fileAnswers << path;
            // Yes to replacing the file exported before.
            prompts->buttonAnswers << QMessageBox::Yes;
            QMetaObject::invokeMethod(&history, "on_pbExportHistory_pressed");
        });
        QCOMPARE(fileContents(path), first);
        QCOMPARE(QDir(exports.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"history.csv"});
        QVERIFY(messages.last().at(0).toString() != historyFailed);

        prompts->fileAnswers << exports.filePath("missing/history.csv");
        QMetaObject::invokeMethod(&history, "on_pbExportHistory_pressed");
        QCOMPARE(messages.last().at(0).toString(), QString("Could not open history file ..."));
        QVERIFY(!QFileInfo::exists(exports.filePath("missing")));

        prompts->fileAnswers << path;
        prompts->buttonAnswers << QMessageBox::Yes;
        QMetaObject::invokeMethod(&history, "on_pbExportHistory_pressed");
        QCOMPARE(fileContents(path), first);
    }

    // A clock that was not set is reported and the display keeps the board's log, which is still
    // there; a board that took the command before it left has cleared its log.
    void clockSync_data()
    {
        QTest::addColumn<Cut>("cut");
        QTest::addColumn<bool>("boardCleared");
        QTest::newRow("board gone") << Cut::Gone << false;
        QTest::newRow("board leaves after the request") << Cut::AfterRequest << true;
    }
    void clockSync()
    {
        QFETCH(Cut, cut);
        QFETCH(bool, boardCleared);
        auto com = connectedCommunication();
        YW3108History history;
        history.setCommunication(com.get());
        history.show();
        QMetaObject::invokeMethod(&history, "on_pbReadHistory_pressed");
        const int rowsBefore = rows(history);
        QVERIFY(rowsBefore > 0);
        const QByteArray log = rig->board.log().read(1, 250);
        QSignalSpy messages(&history, &YW3108History::setTempStatusMsg);
        arm(rig->board, cut);

        prompts->buttonAnswers << QMessageBox::Yes;
        QMetaObject::invokeMethod(&history, "on_pbSyncTime_pressed");

        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages.at(0).title, QString("YW3108 Synchronize Time"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 boardCleared ? QString("Synchronized Clock on Device ...") : QString("could not synchronize clock!"));
        QCOMPARE(rows(history), boardCleared ? 0 : rowsBefore);
        QCOMPARE(plotted(history) == 0, boardCleared);
        QCOMPARE(history.isHidden(), boardCleared);
        QCOMPARE(rig->board.log().read(1, 250) != log, boardCleared);
        verifyRecovers(*com);
    }

    // The board leaving during its attach sequence ends in the no-board state; a board that
    // does not answer its identification stays attached but unidentified.
    void attachSequence_data()
    {
        QTest::addColumn<int>("leaveAfter");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QString>("message");
        QTest::newRow("leaves after the identification request") << 1 << false << communicationError;
        QTest::newRow("leaves after the readout request") << 2 << false << communicationError;
        QTest::newRow("leaves after the buzzer request") << 3 << false << QString();
        // The missed answer is followed by a check over the recovered link, which identifies.
        QTest::newRow("identification not answered") << 0 << true << QString();
    }
    void attachSequence()
    {
        QFETCH(int, leaveAfter);
        QFETCH(bool, mute);
        QFETCH(QString, message);
        // Armed as the board arrives, before its attach sequence runs.
        connect(
            &rig->bus, &EmulatedHidBus::deviceArrived, this,
            [&] {
                if (mute)
                    rig->board.injectFault(DemoBoard::Fault::NoAnswer);
                else
                    rig->board.unplugAfterOutputReports(leaveAfter);
            },
            Qt::DirectConnection);
        startWindow();
        verifyNoBoard();
        QSignalSpy connected(window.get(), &MainWindowYW3108::deviceConnected);

        rig->plugIn();
        BoardOnBus::settle();

        QVERIFY(!connected.isEmpty());
        if (mute) {
            QVERIFY(rig->board.isPlugged());
            verifyIdentified();
            QVERIFY(window->wYW3108GUI->ui.fBase->isEnabled());
            QCOMPARE(connected.last().at(0).toBool(), true);
        } else {
            QVERIFY(!rig->board.isPlugged());
            verifyNoBoard();
            QCOMPARE(connected.last().at(0).toBool(), false);
        }
        if (!message.isEmpty())
            QCOMPARE(window->statusBar()->currentMessage(), message);
    }

    // A readout that loses the board says "Communication Error ..." and reports no values; the
    // removal then brings the no-board state, a silent board stays identified.
    void readout_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<Cut>("cut");
        for (const char *trigger : {"main window", "register map action"})
            for (Cut cut : {Cut::AfterRequest, Cut::Mute})
                QTest::addRow("%s, board %s", trigger, cutName(cut)) << QString(trigger) << cut;
    }
    void readout()
    {
        QFETCH(QString, trigger);
        QFETCH(Cut, cut);
        rig->plugIn();
        startWindow();
        verifyIdentified();
        QSignalSpy updates(window.get(), &MainWindowYW3108::registerUpdate);
        arm(rig->board, cut);

        if (trigger == "main window") {
            QMetaObject::invokeMethod(window.get(), "readoutRegisters");
        } else {
            RegisterMap *map = window->findChild<RegisterMap *>();
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (!map)
                    map = qobject_cast<RegisterMap *>(widget);
            QVERIFY(map);
            map->readoutAction()->trigger();
        }
        BoardOnBus::settle();

        QCOMPARE(updates.count(), 0);
        QCOMPARE(window->statusBar()->currentMessage(), communicationError);
        if (cut == Cut::Mute) {
            verifyIdentified();
            QVERIFY(window->wYW3108GUI->ui.fBase->isEnabled());
        } else {
            verifyNoBoard();
        }
    }

    // In the program, the history's failure reaches the status bar, and the removal that follows
    // brings the no-board state without replacing that text.
    void historyReadInTheWindow()
    {
        rig->plugIn();
        startWindow();
        verifyIdentified();
        YW3108History *history = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (!history)
                history = qobject_cast<YW3108History *>(widget);
        QVERIFY(history);
        rig->board.unplugAfterOutputReports(5);

        QMetaObject::invokeMethod(history, "on_pbReadHistory_pressed");
        BoardOnBus::settle();

        QCOMPARE(window->statusBar()->currentMessage(), historyFailed);
        QCOMPARE(rows(*history), 0);
        verifyNoBoard();
    }

    // The firmware update with the board leaving or going silent in every phase: the message of
    // the phase's error code, the flash as far as it got, no dialog or wait cursor left behind,
    // and the status bar in step with what is left on the bus.
    void firmwareUpgrade_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("packetsWritten");
        QTest::addColumn<bool>("applicationBack");
        const int before = int(FailingBootloader::Mode::LeaveBefore);
        const int after = int(FailingBootloader::Mode::LeaveAfter);
        const int mute = int(FailingBootloader::Mode::Mute);
        const QString noConnection = "Can't establish connection to bootloader";
        const QString noErase = "Can't erase flash memory";
        const QString noProgram = "Can't program flash memory";
        const QString success = "Firmware successfully updated!";

        QTest::newRow("board removed while the file is chosen") << "dialog" << 0 << 0 << noConnection << 0 << false;
        QTest::newRow("bootloader arrives and leaves at once") << "flap" << 0 << 0 << noConnection << 0 << false;
        const struct
        {
            const char *name;
            int at;
            QString text;
            int written[3]; // before, after, mute
        } phases[] = {
            {"image check probe", 1, noErase, {0, 0, 0}},       {"erase", 2, noErase, {0, 0, 0}},
            {"packet 1 of 3", 3, noProgram, {0, 1, 0}},         {"packet 2 of 3", 4, noProgram, {1, 2, 1}},
            {"packet 3 of 3 (short)", 5, noProgram, {2, 3, 2}},
        };
        for (const auto &p : phases) {
            QTest::addRow("%s, bootloader leaves before it", p.name)
                << "upgrade" << before << p.at << p.text << p.written[0] << false;
            QTest::addRow("%s, bootloader leaves after it", p.name)
                << "upgrade" << after << p.at << p.text << p.written[1] << false;
            QTest::addRow("%s, bootloader stops answering", p.name)
                << "upgrade" << mute << p.at << p.text << p.written[2] << false;
        }
        // Starting never fails: the image is in, the board just does not come back.
        QTest::newRow("start, bootloader leaves before it") << "upgrade" << before << 6 << success << 3 << false;
        QTest::newRow("start, bootloader stops answering") << "upgrade" << mute << 6 << success << 3 << false;
        QTest::newRow("no failure (control)") << "upgrade" << mute << 7 << success << 3 << true;
    }
    void firmwareUpgrade()
    {
        QFETCH(QString, phase);
        QFETCH(int, mode);
        QFETCH(int, at);
        QFETCH(QString, text);
        QFETCH(int, packetsWritten);
        QFETCH(bool, applicationBack);
        const std::shared_ptr<DemoBoardBootloader::Memory> memory = rig->board.bootloader;
        // The test hands the board over to its own bootloader.
        memory->neverAppears = true;
        rig->plugIn();
        startWindow();
        verifyIdentified();
        connect(
            &rig->bus, &EmulatedHidBus::deviceRemoved, this,
            [&](const QString &, quint16, quint16 productId) {
                if (productId != demoBoardApplicationProductId || !rig->board.bootloaderRequested()
                    || phase == "dialog")
                    return;
                auto bootloader = std::make_unique<FailingBootloader>(
                    rig->board.vendorId, memory, [this] { rig->plugIn(); }, FailingBootloader::Mode(mode), at);
                EmulatedHidDevice *attached = bootloader.get();
                rig->bus.attach(std::move(bootloader));
                if (phase == "flap")
                    rig->bus.remove(attached);
            },
            Qt::DirectConnection);

        QList<KOVPrompts::Message> messages;
        KOVPrompts::Script script;
        script.file = [&](const KOVPrompts::FileRequest &) {
            if (phase == "dialog")
                rig->board.unplug();
            return image;
        };
        script.message = [&](const KOVPrompts::Message &m) {
            if (m.icon == QMessageBox::Question)
                return QMessageBox::Yes;
            messages << m;
            return QMessageBox::Ok;
        };
        KOVPrompts::setScript(script);

        pauses->durations.clear();
        window->firmwareUpdateAct->trigger();
        BoardOnBus::settle();

        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).title, QString("Firmware Upgrade"));
        QCOMPARE(messages.at(0).text, text);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!window->findChild<QProgressDialog *>());
        if (text == "Can't establish connection to bootloader")
            QCOMPARE(pauses->durations.count(1000), 16);

        const QByteArray flash = memory->flash.mid(2 * firmwareAddress, imageSize);
        const int written = qMin(imageSize, 56 * packetsWritten);
        QCOMPARE(flash.left(written), pattern(imageSize).left(written));
        QCOMPARE(flash.mid(written), QByteArray(imageSize - written, '\xFF'));

        QCOMPARE(rig->board.isPlugged(), applicationBack);
        if (applicationBack) {
            verifyIdentified();
        } else {
            // A bootloader still there is a board, with no chip to reach.
            const bool inBootloader = !rig->bus.devices().empty();
            QCOMPARE(window->usbLabel->styleSheet(), inBootloader ? green : red);
            QCOMPARE(window->chipLabel->text(), inBootloader ? QString("Bootloader") : QString("Not identified"));
            QVERIFY(!window->readoutAct->isEnabled());
            // The update stays on offer while the bootloader is still there to take it.
            QCOMPARE(window->firmwareUpdateAct->isEnabled(), inBootloader);
        }
    }
};

QTEST_MAIN(tst_Unplug)
#include "tst_unplug.moc"
