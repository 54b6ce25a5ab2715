// yw3108ctl on the real bus, its default, against the virtual demo board over the kernel's HID
// stack: the commands a script runs, a firmware upgrade through the real re-enumeration, and the
// board absent or lost on the way.

#include "emulator/DemoBoard.h"
#include "support/BoardForm.h"
#include "support/CtlProcess.h"
#include "support/ProgramFiles.h"
#include "support/ServiceProcess.h"
#include "support/VirtualBoardProcess.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <memory>
#include <thread>

namespace {

// A failure that takes longer than the 1 s transfer time-out, the tool's start under an emulated
// CPU and slack is a hang.
constexpr qint64 failureBoundMs = 4000;
constexpr int firmwareAddress = 0x1E00;

// A program of Read lines, one per register, as the trace window saves it.
QByteArray readProgram(const QList<int> &registers)
{
    QByteArray xml = "<!DOCTYPE LogFile>\n<LogFile Version=\"1.0.1\">\n";
    for (int address : registers)
        xml += "<LOG><Command>Read</Command><Register>0x" + QByteArray::number(address, 16)
               + "</Register><Mask>0xFF</Mask><Value></Value><Status></Status><Comment></Comment></LOG>\n";
    return xml + "</LogFile>\n";
}

QStringList distanceTexts(const QJsonObject &log)
{
    QStringList texts;
    for (const QJsonValue &event : log["events"].toArray())
        texts << event["distance"].toString();
    return texts;
}

// Kills the board (SIGKILL) as soon as some process holds its hidraw node open, which the board
// itself never does: the tool has found the board and is talking to it.
class KillWhenOpened
{
public:
    explicit KillWhenOpened(VirtualBoardProcess &board)
        : watcher([this, &board] {
            const QString node = board.node();
            while (!done) {
                for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
                    for (const QFileInfo &fd : QDir("/proc/" + pid + "/fd").entryInfoList(QDir::System)) {
                        if (fd.symLinkTarget() == node) {
                            board.signal(SIGKILL);
                            killed = true;
                            return;
                        }
                    }
                }
                QThread::msleep(1);
            }
        })
    {
    }
    ~KillWhenOpened()
    {
        done = true;
        watcher.join();
    }
    bool hasKilled() const { return killed; }

private:
    std::atomic<bool> done{false};
    std::atomic<bool> killed{false};
    std::thread watcher;
};

} // namespace

class tst_KernelCtl : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    DemoBoard reference;
    std::unique_ptr<VirtualBoardProcess> board;

    bool startBoard(const QStringList &options = {})
    {
        if (board->start(options))
            return true;
        qWarning("the virtual board did not come up: %s", board->errors().constData());
        return false;
    }

    QString writeFile(const QString &name, const QByteArray &contents)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return QString();
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        const QString reason = VirtualBoardProcess::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(dir.isValid());
    }

    void init() { board = std::make_unique<VirtualBoardProcess>(); }
    void cleanup() { board.reset(); }

    // No board, then the board as list and info show it: the application at the kernel's hidraw node, its IDs,
    // the identification and firmware of the board behind it.
    void listAndInfo()
    {
        // Nothing found: scripts test for a board with list's code; a person reads why.
        const CtlResult none = runCtl({"list"});
        verifyCtlFailure(none, 69);
        QVERIFY(none.err.contains("no demo board found"));
        QVERIFY(none.out.isEmpty());

        QVERIFY(startBoard());
        const CtlResult json = runCtl({"list", "--json"});
        QCOMPARE(json.code, 0);
        const QJsonArray boards = json.json().array();
        QCOMPARE(boards.size(), 1);
        QCOMPARE(boards.at(0)["index"].toInt(), 1);
        QCOMPARE(boards.at(0)["mode"].toString(), QStringLiteral("application"));
        QCOMPARE(boards.at(0)["path"].toString(), board->node());
        QCOMPARE(boards.at(0)["vendor_id"].toString(), QStringLiteral("04d8"));
        QCOMPARE(boards.at(0)["product_id"].toString(), QStringLiteral("d001"));
        // The kernel tells the serial number from the device's unique ID.
        const QString serial = boards.at(0)["serial"].toString();
        QVERIFY2(serial.startsWith("yw3108-virtual-"), qPrintable(serial));

        const CtlResult text = runCtl({"list"});
        QCOMPARE(text.code, 0);
        QCOMPARE(text.lines(), QStringList("1 application 04d8:d001 " + board->node() + ' ' + serial));
        QCOMPARE(runCtl({"--serial", serial, "read", "0x34"}).out, QByteArray("0x42\n"));

        const CtlResult info = runCtl({"info", "--json"});
        QCOMPARE(info.code, 0);
        QCOMPARE(info.json().object()["identification"].toInt(), 0x42);
        QVERIFY(info.json().object()["identified"].toBool());
        QCOMPARE(info.json().object()["firmware"].toString(), reference.firmwareInformation);
        QCOMPARE(info.json().object()["firmware_major"].toInt(), int(DemoBoard::FirmwareMajor));
        QCOMPARE(info.json().object()["firmware_minor"].toInt(), int(DemoBoard::FirmwareMinor));
    }

    // Two virtual boards: a command that changes a board refuses to guess, --device takes the one
    // named, and each board keeps what was written to it.
    void twoBoardsAndDevice()
    {
        QVERIFY(startBoard());
        VirtualBoardProcess second;
        QVERIFY2(second.start(), second.errors().constData());
        const QByteArray powerOn = QStringLiteral("0x%1\n")
                                       .arg(reference.chip().readRegister(1), 2, 16, QLatin1Char('0'))
                                       .toLatin1();

        QCOMPARE(runCtl({"list"}).lines().size(), 2);
        const CtlResult guess = runCtl({"write", "1", "0x52"});
        verifyCtlFailure(guess, 64);
        QVERIFY2(guess.err.contains(board->node().toLocal8Bit()) && guess.err.contains(second.node().toLocal8Bit()),
                 guess.err.constData());

        QCOMPARE(runCtl({"--device", second.node(), "write", "1", "0x52", "--verify"}).code, 0);
        QCOMPARE(runCtl({"--device", second.node(), "read", "1"}).out, QByteArray("0x52\n"));
        QCOMPARE(runCtl({"--device", board->node(), "read", "1"}).out, powerOn);
    }

    // A board that another program holds (flock on its node, as the program and the tool do) is
    // busy, not absent, and the holder is named; --wait waits until it is let go.
    void busyBoardNamesItsHolder()
    {
        QVERIFY(startBoard());
        const int holder = ::open(QFile::encodeName(board->node()).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
        const CtlResult busy = runCtl({"read", "0x34"});
        verifyCtlFailure(busy, 75);
        const QByteArray named = QStringLiteral("held by another program: PID %1 (%2)")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15))
                                     .toLocal8Bit();
        QVERIFY2(busy.err.contains(named), busy.err.constData());

        std::thread release([holder] {
            QThread::msleep(300);
            ::close(holder);
        });
        const CtlResult waited = runCtl({"read", "0x34", "--wait", "5"});
        release.join();
        QCOMPARE(waited.code, 0);
        QCOMPARE(waited.out, QByteArray("0x42\n"));
    }

    // Two scripts reading one board in loops: each read waits for the other's to end.
    void twoLoopsOfReads()
    {
        QVERIFY(startBoard());
        std::atomic<int> failures{0};
        const auto loop = [&failures] {
            for (int i = 0; i < 50; ++i) {
                const CtlResult result = runCtl({"read", "0x34", "--wait", "5"});
                if (result.code != 0 || result.out != "0x42\n")
                    ++failures;
            }
        };
        std::thread first(loop);
        std::thread second(loop);
        first.join();
        second.join();
        QCOMPARE(failures.load(), 0);
    }

    // Each command is a process of its own: what one writes, the next reads from the board.
    void registerRoundTrip()
    {
        QVERIFY(startBoard());
        const QByteArray powerOn = QStringLiteral("0x%1\n")
                                       .arg(reference.chip().readRegister(1), 2, 16, QLatin1Char('0'))
                                       .toLatin1();
        QCOMPARE(runCtl({"read", "1"}).out, powerOn);

        const CtlResult write = runCtl({"write", "1", "0x52", "--verify", "--json"});
        QCOMPARE(write.code, 0);
        QVERIFY(write.json().object()["verified"].toBool());
        const CtlResult read = runCtl({"read", "THRESHOLD"});
        QCOMPARE(read.code, 0);
        QCOMPARE(read.out, QByteArray("0x52\n"));
    }

    // A dump written back after a change brings the chip back to what was dumped.
    void dumpAndRestore()
    {
        QVERIFY(startBoard());
        const CtlResult dump = runCtl({"dump"});
        QCOMPARE(dump.code, 0);
        QCOMPARE(dump.json().object()["identification"].toInt(), 0x42);
        const QString file = writeFile("dump.json", dump.out);
        QVERIFY(!file.isEmpty());
        const QByteArray dumped = runCtl({"read", "1"}).out;

        QCOMPARE(runCtl({"write", "1", "0x52", "--verify"}).code, 0);
        const CtlResult restore = runCtl({"restore", file, "--json"});
        QCOMPARE(restore.code, 0);
        QVERIFY(!restore.json().array().isEmpty());
        QCOMPARE(runCtl({"read", "1"}).out, dumped);
    }

    // The whole log over hidraw, its times corrected as the history window corrects them, with
    // the events the same board lists on the emulated bus.
    void history()
    {
        QVERIFY(startBoard());
        const CtlResult result = runCtl({"history", "--json"});
        QCOMPARE(result.code, 0);
        const QJsonObject log = result.json().object();
        QVERIFY(log["events"].toArray().size() > 10);
        // The demo board's clock runs slow: the correction is at work.
        QVERIFY(log["drift_factor"].toDouble() > 0);
        verifyCtlHistoryAsWindow(log);
        if (QTest::currentTestFailed())
            return;

        const CtlResult emulated = runCtl({"--board=emulated", "history", "--json"});
        QCOMPARE(emulated.code, 0);
        QCOMPARE(distanceTexts(log), distanceTexts(emulated.json().object()));
    }

    // The antenna's sweep over hidraw: the board's own antenna tunes, an antenna of too much
    // capacitance cannot reach 500 kHz. The register comes back as it was, or with --apply
    // holds the best step, and no other register changed.
    void tune_data()
    {
        QTest::addColumn<QString>("antenna");
        QTest::addColumn<bool>("apply");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("bestStep");
        QTest::addColumn<BoardForm>("boardForm");
        for (const BoardForm form : {BoardForm{true}, BoardForm{false}}) {
            const char *board = form.echoes ? "" : ", non-echoing board";
            QTest::addRow("reachable%s", board) << QString() << false << 0 << "tuned" << 5 << form;
            QTest::addRow("reachable, applied%s", board) << QString() << true << 0 << "tuned" << 5 << form;
            QTest::addRow("unreachable%s", board)
                << "845,200" << false << 65 << "cannot reach: the antenna's capacitance is too large" << 0 << form;
        }
    }
    void tune()
    {
        QFETCH(QString, antenna);
        QFETCH(bool, apply);
        QFETCH(int, code);
        QFETCH(QString, verdict);
        QFETCH(int, bestStep);
        QFETCH(BoardForm, boardForm);
        QVERIFY(startBoard((antenna.isEmpty() ? QStringList{} : QStringList{"--antenna", antenna})
                           + boardForm.virtualBoardOptions()));
        QCOMPARE(runCtl({"write", "8", "0x82"}).code, 0);
        const CtlResult before = runCtl({"dump"});
        QCOMPARE(before.code, 0);

        QStringList arguments{"tune", "--json"};
        if (apply)
            arguments << "--apply";
        const CtlResult result = runCtl(arguments);
        QCOMPARE(result.code, code);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        const QJsonObject report = result.json().object();
        QCOMPARE(report["verdict"].toString(), verdict);
        QCOMPARE(report["best_step"].toInt(), bestStep);
        QCOMPARE(report["steps"].toArray().size(), 16);
        QCOMPARE(report["applied"].toBool(), apply);

        QJsonArray expected = before.json().object()["registers"].toArray();
        for (int i = 0; i < expected.size(); ++i) {
            QJsonObject entry = expected.at(i).toObject();
            if (apply && entry["address"].toString() == QLatin1String("8")) {
                entry["value"] = 0x80 | bestStep;
                expected[i] = entry;
            }
        }
        const CtlResult after = runCtl({"dump"});
        QCOMPARE(after.code, 0);
        QCOMPARE(after.json().object()["registers"].toArray(), expected);
    }

    // A short site survey over hidraw on the board standing in the workshop, its clock 600
    // times as fast: the search's start says the place is disturbed; the sensor settings come
    // back as they were, or with --apply hold the recommendation.
    void survey_data()
    {
        QTest::addColumn<bool>("apply");
        QTest::newRow("restored") << false;
        QTest::newRow("applied") << true;
    }
    void survey()
    {
        QFETCH(bool, apply);
        QVERIFY(startBoard({"--site", YW3108_TEST_DATA "/sites/workshop.csv", "--time-scale", "600"}));
        const CtlResult before = runCtl({"dump"});
        QCOMPARE(before.code, 0);
        QStringList arguments{"survey", "--minutes", "5", "--json"};
        if (apply)
            arguments << "--apply";
        const CtlResult result = runCtl(arguments);
        QCOMPARE(result.code, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        const QJsonObject report = result.json().object();
        QCOMPARE(report["verdict"].toString(), QString("disturbed"));
        QCOMPARE(report["recommended"].toObject()["noise_floor"].toInt(), 3);
        QVERIFY(report["measurements"].toArray().size() >= 3);
        QCOMPARE(report["applied"].toBool(), apply);
        const CtlResult after = runCtl({"read", "1", "--json"});
        QCOMPARE(after.code, 0);
        const int thresholds = after.json().object()["value"].toInt();
        const QJsonObject recommended = report["recommended"].toObject();
        if (apply)
            QCOMPARE(thresholds & 0x7F, recommended["noise_floor"].toInt() << 4 | recommended["watchdog"].toInt());
        else
            QCOMPARE(runCtl({"dump"}).json().object()["registers"].toArray(),
                     before.json().object()["registers"].toArray());
    }

    // The application leaves for its bootloader, the kernel lists the bootloader, the image goes
    // in, and the application comes back: the board's flash holds the file. A board found in its
    // bootloader is listed as such, refused by the register commands and flashed as it stands.
    void flash_data()
    {
        QTest::addColumn<bool>("inBootloader");
        QTest::addColumn<BoardForm>("boardForm");
        QTest::newRow("from the application") << false << BoardForm{true};
        QTest::newRow("from the bootloader") << true << BoardForm{true};
        QTest::newRow("from the application, non-echoing board") << false << BoardForm{false};
        QTest::newRow("from the bootloader, non-echoing board") << true << BoardForm{false};
    }
    void flash()
    {
        QFETCH(bool, inBootloader);
        QFETCH(BoardForm, boardForm);
        QVERIFY(
            startBoard((inBootloader ? QStringList{"--bootloader"} : QStringList{}) + boardForm.virtualBoardOptions()));
        if (inBootloader) {
            QVERIFY(runCtl({"list"}).out.startsWith(("1 bootloader  04d8:0000 " + board->node() + ' ').toLocal8Bit()));
            const CtlResult info = runCtl({"info"});
            verifyCtlFailure(info, 69);
            QVERIFY2(info.err.contains("runs its bootloader"), info.err.constData());
        }
        const int size = 1001;
        const QString image = writeFile("image.bin", imagePattern(size));
        QVERIFY(!image.isEmpty());

        const CtlResult result = runCtl({"flash", image});
        QVERIFY2(result.code == 0, result.err.constData());
        QVERIFY(result.out.contains("Done! Successfully wrote 1001 bytes"));
        QVERIFY(result.out.endsWith("Firmware successfully updated!\n"));
        QVERIFY(result.err.isEmpty());
        // New devices in the kernel: the bootloader (unless it ran already), then the application.
        if (!inBootloader)
            QVERIFY(!board->waitForNextNode().isEmpty());
        const QString application = board->waitForNextNode();
        QVERIFY(!application.isEmpty());
        QVERIFY(runCtl({"list"}).out.startsWith(("1 application 04d8:d001 " + application + ' ').toLocal8Bit()));

        board->verifyStopsWithImage(imagePattern(size), firmwareAddress);
    }

    // Through the board service on the real bus: its upgrader writes the image, the tool prints
    // as it does flashing directly, and the service serves the board again at the node the
    // kernel gives the application that comes back.
    void flashThroughTheService()
    {
        QVERIFY(startBoard(BoardForm{true}.virtualBoardOptions()));
        ServiceProcess service(QStringLiteral("real"));
        QVERIFY(service.start());
        const int size = 1001;
        const QString image = writeFile("image.bin", imagePattern(size));
        QVERIFY(!image.isEmpty());
        const QStringList through{"--service", service.socketPath()};

        const CtlResult result = runCtl(through + QStringList{"flash", image});
        QVERIFY2(result.code == 0, result.err.constData());
        QVERIFY(result.out.contains("Done! Successfully wrote 1001 bytes"));
        QVERIFY(result.out.endsWith("Firmware successfully updated!\n"));
        QVERIFY(result.err.isEmpty());
        QVERIFY(!board->waitForNextNode().isEmpty());
        const QString application = board->waitForNextNode();
        QVERIFY(!application.isEmpty());
        // The service holds it there again (the kernel may give it the node it had): the tool's
        // read goes through it.
        const CtlResult list = runCtl(through + QStringList{"list"});
        QVERIFY2(list.out.startsWith(("1 application 04d8:d001 " + application + ' ').toLocal8Bit()),
                 list.out.constData());
        const CtlResult read = runCtl(through + QStringList{"read", "0x34"});
        QCOMPARE(read.out, QByteArray("0x42\n"));
        QVERIFY2(!service.log().contains("is not back"), service.log().constData());

        board->verifyStopsWithImage(imagePattern(size), firmwareAddress);
    }

    // A board busy once: its answer to the first request comes after the tool's read gave up.
    // That read fails; every later one gives its own register's value, not the one before it.
    void lateAnswerIsTakenByNone()
    {
        QVERIFY(startBoard({"--late-once", "1"}));
        const QList<int> registers{0x34, 0x00, 0x01, 0x02, 0x03, 0x34};
        const QString program = writeFile("reads.xml", readProgram(registers));
        QVERIFY(!program.isEmpty());
        const CtlResult result = runCtl({"run", program, "--json"});
        verifyCtlFailure(result, 74);
        const QJsonArray lines = result.json().array();
        QCOMPARE(lines.size(), registers.size());
        QCOMPARE(lines.at(0)["result"].toString(), QStringLiteral("Read Error"));
        for (int i = 1; i < registers.size(); ++i) {
            QCOMPARE(lines.at(i)["result"].toString(), QStringLiteral("OK"));
            QCOMPARE(lines.at(i)["register_value"].toInt(),
                     int(reference.chip().readRegister(quint8(registers.at(i)))));
        }
    }

    // Read all over hidraw gives every register's value, whatever the board's answers lead with.
    void readAll_data() { BoardForm::addRows(); }
    void readAll()
    {
        QFETCH(BoardForm, boardForm);
        QVERIFY(startBoard(boardForm.virtualBoardOptions()));
        QCOMPARE(runCtl({"write", "1", "0x52"}).code, 0);
        const CtlResult all = runCtl({"read", "all", "--json"});
        QVERIFY2(all.code == 0, all.err.constData());
        const QJsonArray registers = all.json().array();
        QVERIFY(registers.size() > 5);
        for (const QJsonValue &entry : registers) {
            bool ok = false;
            const uint address = entry["address"].toString().toUInt(&ok, 0);
            QVERIFY2(ok, qPrintable(entry["address"].toString()));
            const int expected = address == 1 ? 0x52 : reference.chip().readRegister(quint8(address));
            QCOMPARE(entry["value"].toInt(), expected);
        }
    }

    // A board that follows every answer with answers nobody asked for: read all gives each
    // register's own value.
    void strayAnswersAreDropped()
    {
        QVERIFY(startBoard({"--stray-answers"}));
        const CtlResult all = runCtl({"read", "all", "--json"});
        QVERIFY2(all.code == 0, all.err.constData());
        const QJsonArray registers = all.json().array();
        QVERIFY(registers.size() > 5);
        int strayValues = 0;
        for (const QJsonValue &entry : registers) {
            bool ok = false;
            const uint address = entry["address"].toString().toUInt(&ok, 0);
            QVERIFY2(ok, qPrintable(entry["address"].toString()));
            QCOMPARE(entry["value"].toInt(), int(reference.chip().readRegister(quint8(address))));
            strayValues += entry["value"].toInt() == DemoBoard::StrayValue;
        }
        QVERIFY(strayValues < registers.size());
    }

    // A bootloader that answers every erase and packet with a failure status: the erase's reply
    // tells nothing, the first packet's fails the tool with the programming code; it says the
    // board stays in its bootloader, and it does.
    void refusingBootloader_data() { BoardForm::addRows(); }
    void refusingBootloader()
    {
        QFETCH(BoardForm, boardForm);
        QVERIFY(startBoard(QStringList{"--bootloader-refuses"} + boardForm.virtualBoardOptions()));
        const QString image = writeFile("image.bin", imagePattern(300));
        QVERIFY(!image.isEmpty());
        const CtlResult result = runCtl({"flash", image});
        verifyCtlFailure(result, 3);
        QVERIFY2(result.err.contains("flash: Can't program flash memory. The bootloader did not confirm it: the "
                                     "demo board stays in its bootloader"),
                 result.err.constData());
        QVERIFY(result.out.contains("Erasing flash ... OK!\nProgramming flash\n.FAILED!"));
        QVERIFY(!result.out.contains("successfully"));
        const QString bootloader = board->waitForNextNode();
        QVERIFY(!bootloader.isEmpty());
        QVERIFY(runCtl({"list"}).out.startsWith(("1 bootloader  04d8:0000 " + bootloader + ' ').toLocal8Bit()));
        QVERIFY(board->stop());
        const QByteArray flash = board->flash();
        QVERIFY(!flash.isEmpty());
        QCOMPARE(flash, QByteArray(flash.size(), '\xFF'));
    }

    // The failure classes of --help on the real bus: no board at all (69), the board gone,
    // killed or silent in the middle of a command (74). One error line each, within the
    // time-outs.
    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("boardOptions"); // empty: the board is not started
        QTest::addColumn<bool>("kill");
        QTest::addColumn<int>("code");
        const QStringList none;
        const QStringList readAll{"read", "all"};
        const QStringList history{"history"};
        QTest::newRow("no board: read") << QStringList{"read", "1"} << none << false << 69;
        QTest::newRow("no board: history") << history << none << false << 69;
        QTest::newRow("no board: flash") << QStringList{"flash", "IMAGE"} << none << false << 69;
        // About ten reports each: the board leaves at the fifth, the transfer still pending.
        const QStringList leaves{"--leave-after", "5"};
        QTest::newRow("gone during read all") << readAll << leaves << false << 74;
        QTest::newRow("gone during history") << history << leaves << false << 74;
        // Killed once the tool has its node open; silent from the fifth report so that the tool
        // cannot end first. A kill that lands while the tool still opens the node is no board.
        const QStringList mutes{"--mute-after", "5"};
        QTest::newRow("killed during read all") << readAll << mutes << true << 74;
        QTest::newRow("killed during history") << history << mutes << true << 74;
        QTest::newRow("silent during read all") << readAll << mutes << false << 74;
        QTest::newRow("silent during history") << history << mutes << false << 74;
    }
    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, boardOptions);
        QFETCH(bool, kill);
        QFETCH(int, code);
        if (!boardOptions.isEmpty())
            QVERIFY(startBoard(boardOptions));
        arguments.replaceInStrings(QRegularExpression("^IMAGE$"), writeFile("image.bin", imagePattern(100)));

        std::unique_ptr<KillWhenOpened> killer;
        if (kill)
            killer = std::make_unique<KillWhenOpened>(*board);
        const CtlResult result = runCtl(arguments);
        if (kill)
            QVERIFY2(killer->hasKilled(), "the tool never opened the board");
        // Killed while the tool was still opening it, the board was never there to talk to.
        const bool killedWhileOpening = kill && result.code == 69;
        verifyCtlFailure(result, killedWhileOpening ? 69 : code);
        if (killedWhileOpening)
            QVERIFY2(result.err.contains("no demo board found")
                         || result.err.contains("left before it could be opened"),
                     result.err.constData());
        QVERIFY2(result.elapsedMs < failureBoundMs, qPrintable(QString::number(result.elapsedMs)));
        if (kill || boardOptions.contains("--leave-after"))
            QTRY_VERIFY(!board->isRunning());
    }
};

QTEST_GUILESS_MAIN(tst_KernelCtl)
#include "tst_kernelctl.moc"
