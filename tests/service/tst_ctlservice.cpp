// yw3108ctl through the board service: the real tool against the real yw3108d on the emulated
// board, each command the same as when the tool opens the emulated board itself.

#include "support/CtlProcess.h"
#include "support/ServiceProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Runs the yw3108ctl executable as a child process and compares its exit code and output in two
// settings: opening an emulated board itself, and talking over a socket to a service process that
// owns one. initTestCase writes the input files once into a shared folder; after that each test,
// and each row of a table-driven test, gets a freshly started service, so expected register values
// are those of an untouched board. The later tests cover what only exists with a service: finding
// or bypassing its socket, leases held by a second client, and a watch shared between clients.
class TestCtlService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void commandsBothWays_data();
    void commandsBothWays();
    void findsTheServiceBySocket();
    void bypass_data();
    void bypass();
    void namedServiceAbsent();
    void leaseHolderNamed();
    void waitsForTheLease();
    void watchJsonlBothWays();
    void watchTellsTheSettingsInForce();

private:
    // A service of its own for each test: its emulated board keeps what one command did for the next.
    std::unique_ptr<ServiceProcess> service;
    // Filled once by initTestCase and read by all later rows, so tests must not change its files.
    // Besides the dumps it holds the program for run and the image for flash.
    QTemporaryDir dir; // the dumps restore takes
};

namespace {

// Both ways: the tool's own emulated board, or the service's.
void addBothWays(const char *name, const QStringList &arguments, int code, const QString &output,
                 const QString &error = QString())
{
    // One call gives two rows with the same expectation, for example "read/direct" and
    // "read/service", so a difference between the two ways fails under its own row name.
    for (const bool throughService : {false, true})
        QTest::addRow("%s/%s", name, throughService ? "service" : "direct")
            << throughService << arguments << code << output << error;
}

} // namespace

void TestCtlService::initTestCase()
{
    // The expected texts in commandsBothWays_data depend on these values: identification 66 is the
    // board's own 0x42 and 65 is the foreign 0x41, while 82 and 224 come back as 0x52 and 0xe0.
    // The second entry of the first dump has no name, yet restore must still print INT_MASK for
    // it.
    const QList<QPair<QString, QByteArray>> dumps{
        {"this-chip.json", R"({"chip": "YW3108", "identification": 66, "registers": [)"
                           R"({"address": "1", "name": "THRESHOLD", "value": 82}, {"address": "3", "value": 224}]})"},
        {"other-chip.json",
         R"({"chip": "YW3108", "identification": 65, "registers": [{"address": "1", "value": 82}]})"},
        {"program.xml", "<!DOCTYPE LogFile>\n<LogFile Version=\"1.0.1\">\n"
                        "<LOG><Command>Write</Command><Register>1</Register><Mask>0x7F</Mask><Value>0x52</Value>"
                        "<Status></Status><Comment></Comment></LOG>\n"
                        "<LOG><Command>Read</Command><Register>1</Register><Mask>0xFF</Mask><Value></Value>"
                        "<Status></Status><Comment></Comment></LOG>\n</LogFile>\n"},
    };
    QFile image(dir.filePath("image.bin"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    // The flash rows expect "wrote 1000 bytes", so the size here and that text change together. A
    // short write fails here instead of showing up later as a wrong count.
    QCOMPARE(image.write(QByteArray(1000, char(0x5A))), qint64(1000));
    for (const auto &dump : dumps) {
        // The QFile closes at the end of each round, which flushes the dump to disk before a tool
        // process opens it.
        QFile file(dir.filePath(dump.first));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(dump.second), qint64(dump.second.size()));
    }
}

void TestCtlService::init()
{
    // Qt Test calls init before every data row too. Without a new service, the modify/service row
    // would leave 0x52 in register 1 and later rows expecting 0x22 would fail.
    service = std::make_unique<ServiceProcess>();
    QVERIFY(service->start());
}

void TestCtlService::cleanup()
{
    service.reset();
}

// Qt Test builds the table before init runs for the first row, so service is null here: rows may
// use dir but not the socket path, which commandsBothWays adds later. Exit codes in the table are
// 64 for refused arguments, 66 for an unusable input file and 69 when no board is found.
void TestCtlService::commandsBothWays_data()
{
    QTest::addColumn<bool>("throughService");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output"); // a pattern of the whole standard output
    QTest::addColumn<QString>("error");  // a pattern found in the standard error, empty for none

    addBothWays("list", {"list"}, 0, "1 application 04d8:d001 emulated-hid-1 YW3108-EMULATED-1\n");
    // The brackets and braces of JSON are pattern characters, so literal output is escaped first.
    // The newline is appended outside the escaped text.
    addBothWays("list --json", {"list", "--json"}, 0,
                QRegularExpression::escape(R"([{"index":1,"mode":"application","path":"emulated-hid-1",)"
                                           R"("product_id":"d001","serial":"YW3108-EMULATED-1","vendor_id":"04d8"}])")
                    + "\n");
    addBothWays("list no match", {"list", "--serial", "NONE"}, 69, "", "no demo board matches --serial NONE");
    addBothWays("info", {"info"}, 0,
                QRegularExpression::escape("chip: YW3108 (register 0x34 reads 0x42)\n"
                                           "firmware: YW3108 Demo Board Application V1.2 (emulated)\n"
                                           "firmware number: 1.2 (marker 0)\n"));
    addBothWays("read", {"read", "1"}, 0, "0x22\n");
    addBothWays("read by name", {"read", "AFE_GAIN", "--json"}, 0,
                QRegularExpression::escape(R"({"address":"0","name":"AFE_GAIN","value":36})") + "\n");
    // Bits 6 to 4 of the starting value 0x22 (binary 010 0010) are 010, hence 2.
    addBothWays("read a field", {"read", "1.6:4"}, 0, "2\n");
    addBothWays("read out of range", {"read", "300"}, 64, "", "is no register address");
    addBothWays("read by device", {"read", "1", "--device", "emulated-hid-1"}, 0, "0x22\n");
    addBothWays("read by absent device", {"read", "1", "--device", "/dev/none"}, 69, "", "no demo board matches");
    addBothWays("write verified", {"write", "0", "0x2a", "--verify"}, 0, "");
    // Restore shows 0xe0 as the mask of register 3. The value 0x24 also sets bit 2 (0x04), which
    // lies outside that mask, so the write is refused.
    addBothWays("write read-only bits", {"write", "3", "0x24"}, 64, "", "are read-only or not used");
    // Only the masked bits change: 0x22 with 0x70 cleared is 0x02, and adding 0x50 gives 0x52.
    addBothWays("modify", {"modify", "1", "0x70", "0x50"}, 0, "0x52\n");
    addBothWays("dump", {"dump"}, 0,
                R"(\{"chip":"YW3108","identification":66,"registers":\[.*"name":"TUN_CAP".*\]\}\n)");
    addBothWays("restore", {"restore", dir.filePath("this-chip.json")}, 0,
                QRegularExpression::escape("    1 THRESHOLD        0x52 (mask 0x7f) verified\n"
                                           "    3 INT_MASK         0xe0 (mask 0xe0) verified\n"));
    addBothWays("restore another chip's dump", {"restore", dir.filePath("other-chip.json")}, 66, "",
                "was dumped from another chip (identification 0x41, this board's reads 0x42)");
    addBothWays("run", {"run", dir.filePath("program.xml")}, 0,
                QRegularExpression::escape("  1 Write  1      0x7F   0x52   OK\n  2 Read   1      0xFF   0x52   OK\n"));
    // The leading .* runs across line breaks because the match lets a dot stand for any character,
    // so only the closing summary is pinned. Its 501.9 kHz at 40 pF agrees with the 501901 Hz of
    // the calibrate lco row.
    addBothWays("tune", {"tune", "--repeats", "1", "--settle", "0"}, 0,
                R"(.*\ntuned: step 5 \(40 pF\) gives 501\.9 kHz, .*)");
    // These exact frequencies hold for a board that has not been tuned: calibrate lco moves LCO
    // from 615996 to 501901 Hz.
    addBothWays("measure", {"measure"}, 0, "TRCO 33791 Hz\nSRCO 1073412 Hz\nLCO  615996 Hz\n");
    addBothWays("calibrate rco", {"calibrate", "rco"}, 0, "TRCO \\d+ Hz\nSRCO \\d+ Hz\nLCO  \\d+ Hz\n");
    addBothWays("calibrate lco", {"calibrate", "lco"}, 0, "LCO 501901 Hz, tuning capacitor 40 pF\n");
    addBothWays("buzzer", {"buzzer"}, 0, "off\n");
    addBothWays("buzzer set", {"buzzer", "lightning", "--json"}, 0,
                QRegularExpression::escape(R"({"buzzer":"lightning","mode":1})") + "\n");
    addBothWays("buzzer refused", {"buzzer", "loud"}, 64, "", "buzzer takes off, lightning or all");
    addBothWays("sync-clock", {"sync-clock", "--yes"}, 0, "board clock set to .*; the lightning log is cleared\n");
    addBothWays("sync-clock without --yes", {"sync-clock"}, 64, "", "give --yes to go ahead");
    // The times and the number of entries are left open, but at least one entry is required. An
    // entry ends in a distance such as 12km or in a Storm text, while the CSV row below takes bare
    // digits only.
    addBothWays("history", {"history"}, 0, R"((\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\t(\d+km|Storm [A-Za-z ]+)\n)+)");
    addBothWays("history --csv", {"history", "--csv"}, 0,
                "YW3108 Lightning Sensor History\nDate Time \\[dd.mm.yyyy hh:mm:ss\\];distance \\[km\\]\n"
                R"((\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d;\d+\n)+)");
    // The service's upgrader writes what the tool's would, which the tool prints.
    addBothWays("flash", {"flash", dir.filePath("image.bin")}, 0,
                QRegularExpression::escape("Erasing flash ... OK!\nProgramming flash\n") + "\\.+\n"
                    + QRegularExpression::escape("Done! Successfully wrote 1000 bytes\n"
                                                 "Starting flashed application ... OK!\n"
                                                 "Firmware successfully updated!\n"));
    // The path is inserted before escaping, so dots and other special characters in the temporary
    // folder's name are matched literally too.
    addBothWays("flash --json", {"flash", dir.filePath("image.bin"), "--json"}, 0,
                QRegularExpression::escape(
                    QStringLiteral(R"({"flashed":true,"image":"%1"})").arg(dir.filePath("image.bin")))
                    + "\n");
    addBothWays("flash a missing image", {"flash", dir.filePath("none.bin")}, 66, "", "does not exist");
    addBothWays("flash no image", {"flash"}, 64, "", "flash takes one IMAGE");
    // An empty output pattern is a real check: since the whole output must match, the command has
    // to print nothing.
    addBothWays("store", {"store"}, 0, "");
    addBothWays("restore-defaults", {"restore-defaults"}, 0, "");
    addBothWays("watch refused", {"watch", "--interval", "0.1"}, 64, "", "--interval needs seconds, 0.2 or more");
}

void TestCtlService::commandsBothWays()
{
    QFETCH(bool, throughService);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, output);
    QFETCH(QString, error);

    // The option goes in front of the command word. Only here is the service running, so only here
    // can its socket path be filled in.
    arguments.prepend(throughService ? QStringLiteral("--service=%1").arg(service->socketPath())
                                     : QStringLiteral("--board=emulated"));
    const CtlResult result = runCtl(arguments);
    QCOMPARE(result.code, code);
    const QString out = QString::fromLocal8Bit(result.out);
    // Anchoring makes the pattern cover the whole output, final newline included. Unanchored,
    // "0x22\n" would also be found in longer output, and an empty pattern would match anything.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(output),
                                QRegularExpression::DotMatchesEverythingOption)
                 .match(out)
                 .hasMatch(),
             qPrintable(out));
    // Success demands a silent standard error, so a stray warning fails the row.
    if (code == 0)
        QCOMPARE(result.err, QByteArray());
    else
        verifyCtlFailure(result, code);
    // The expected error is compared as literal text, not as a regular expression, so its
    // parentheses need no escaping. An empty one is contained in any text and checks nothing.
    QVERIFY2(QString::fromLocal8Bit(result.err).contains(error), result.err.constData());
}

// Without --service the tool finds the service at its socket in the runtime folder, and what one
// command changes there the next one sees, as on a board that stays plugged in.
void TestCtlService::findsTheServiceBySocket()
{
    const QStringList runtime{"XDG_RUNTIME_DIR=" + service->runtimeFolder()};
    // The two runs are separate processes, so the 0x52 read by the second can only come from the
    // board the service keeps; the read/direct row shows 0x22 for a board the tool opens itself.
    QCOMPARE(runCtl({"modify", "1", "0x70", "0x50"}, runtime).out, QByteArray("0x52\n"));
    const CtlResult read = runCtl({"read", "1"}, runtime);
    QCOMPARE(read.code, 0);
    QCOMPARE(read.out, QByteArray("0x52\n"));
}

void TestCtlService::bypass_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");

    QTest::newRow("--direct") << QStringList{"--direct", "list"} << QStringList{};
    QTest::newRow("YW3108_SERVICE=off") << QStringList{"list"} << QStringList{"YW3108_SERVICE=off"};
}

// Bypassed, the tool looks at the USB bus itself, where the service's emulated board is not.
void TestCtlService::bypass()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);

    // The running service's folder is still handed over, so the tool could find the socket.
    // Without it the test would pass even if the bypass did nothing.
    const CtlResult result = runCtl(arguments,
                                    environment + QStringList{"XDG_RUNTIME_DIR=" + service->runtimeFolder()});
    QVERIFY2(!result.out.contains("emulated-hid-1"), result.out.constData());
    // Either code is right, because the machine running the test may or may not have a real board
    // plugged in.
    QVERIFY(result.code == 0 || result.code == 69);
}

// A service the user named must answer; the tool does not fall back on the board then.
void TestCtlService::namedServiceAbsent()
{
    // The service itself is running in the same folder; only this socket name does not exist. The
    // tool therefore must not settle for another socket or a board.
    const QString absent = service->runtimeFolder() + "/absent.sock";
    const CtlResult result = runCtl({"--service", absent, "read", "1"});
    verifyCtlFailure(result, 69);
    QVERIFY2(result.err.contains("the board service at " + absent.toLocal8Bit() + " does not answer"),
             result.err.constData());
}

// Another client's lease: the tool's write is busy (75) naming the holder; its read goes on.
void TestCtlService::leaseHolderNamed()
{
    // The holder must stay alive to the end of the test, since its lease has to cover all four
    // tool runs below.
    ServiceClient holder;
    QVERIFY(holder.connectTo(service->socketPath()));
    QVERIFY(holder.request({{"id", 1}, {"op", "lease"}}).value("ok").toBool());
    const QStringList through{"--service", service->socketPath()};

    const CtlResult write = runCtl(through + QStringList{"write", "0", "0x2a"});
    verifyCtlFailure(write, 75);
    QVERIFY2(write.err.contains("is leased by"), write.err.constData());
    // A sequence takes a lease of its own, which the holder's keeps from it.
    const CtlResult restore = runCtl(through + QStringList{"restore", dir.filePath("this-chip.json")});
    verifyCtlFailure(restore, 75);
    QVERIFY2(restore.err.contains("is leased by"), restore.err.constData());
    const CtlResult flash = runCtl(through + QStringList{"flash", dir.filePath("image.bin")});
    verifyCtlFailure(flash, 75);
    QVERIFY2(flash.err.contains("is leased by"), flash.err.constData());
    const CtlResult read = runCtl(through + QStringList{"read", "0"});
    QCOMPARE(read.code, 0);
    // 0x24 is the starting value of register 0 (36 in the AFE_GAIN row), so this also proves that
    // the refused write of 0x2a changed nothing.
    QCOMPARE(read.out, QByteArray("0x24\n"));
}

// --wait waits for another client's lease to end, as for a board another program holds.
void TestCtlService::waitsForTheLease()
{
    ServiceClient holder;
    QVERIFY(holder.connectTo(service->socketPath()));
    QVERIFY(holder.request({{"id", 1}, {"op", "lease"}}).value("ok").toBool());
    // A plain QProcess is used because runCtl returns only with a finished result, and here the
    // lease must be released while the tool is still waiting.
    QProcess tool;
    tool.start(QStringLiteral(YW3108CTL_PATH),
               {"--service", service->socketPath(), "--wait", "20", "modify", "1", "0x70", "0x50"});
    QVERIFY(tool.waitForStarted(5000));
    // The tool has to have reached the service before the release further down; otherwise it could
    // find the lease already gone and the waiting would go untested.
    QVERIFY(service->logShows("client yw3108ctl"));
    // A round of the holder's after the tool's first request, which the lease refused.
    QVERIFY(holder.request({{"id", 3}, {"op", "read"}, {"address", 1}}).value("ok").toBool());
    // Still running means that the tool neither gave up with 75 nor wrote despite the lease.
    QCOMPARE(tool.state(), QProcess::Running);
    QVERIFY(holder.request({{"id", 2}, {"op", "release"}}).value("ok").toBool());
    // The limit of 10 seconds is below the 20 given to --wait, so finishing in time shows that the
    // release woke the tool, not the end of its waiting time.
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(tool.readAllStandardOutput(), QByteArray("0x52\n"));
}

namespace {

// The lines of watch --jsonl without the times, which follow the clock of each run's start.
QStringList withoutTimes(const CtlResult &result)
{
    QStringList lines;
    for (const QString &line : result.lines()) {
        // A line that is not a JSON object becomes an empty one and is kept as {}, so the number
        // of lines still counts in the comparison. Writing all records back in compact form evens
        // out spacing and key order.
        QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        for (const char *time : {"time", "board_time", "log_started"})
            record.remove(QLatin1String(time));
        lines.append(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    }
    return lines;
}

} // namespace

// A scripted storm watched through the service's watch prints the lines the tool's own watch
// prints of it, and the service journals them.
void TestCtlService::watchJsonlBothWays()
{
    const QStringList storm{QStringLiteral("YW3108_EMULATED_STORM=" YW3108_TEST_DATA "/storms/approaching-leaving.csv"),
                            QStringLiteral("YW3108_EMULATED_TIME_SCALE=1200")};
    // Replaces the service init started, because the storm settings are environment variables and
    // must be there when the process starts.
    service = std::make_unique<ServiceProcess>();
    QVERIFY(service->start({}, {}, storm));
    // The list ends in --journal without its value, which each run appends as the next argument.
    // New options have to go before it.
    const QStringList watch{"watch", "--jsonl", "--interval", "0.2", "--for", "3", "--no-config", "--journal"};
    const QString serviceJournal = service->runtimeFolder() + "/service.jsonl";
    // The direct run gets the storm in its own environment, as it emulates the board itself; the
    // run through the service needs none. Separate journal files keep the direct run's events out
    // of the file compared at the end.
    const CtlResult direct = runCtl(QStringList{"--board=emulated"} + watch
                                        + QStringList{service->runtimeFolder() + "/direct.jsonl"},
                                    storm);
    const CtlResult through = runCtl(QStringList{"--service", service->socketPath()} + watch
                                     + QStringList{serviceJournal});
    QCOMPARE(direct.code, 0);
    QCOMPARE(through.code, 0);
    // Two empty lists would compare equal, so without this a watch that printed nothing would
    // pass.
    QVERIFY(!direct.lines().isEmpty());
    QCOMPARE(withoutTimes(through), withoutTimes(direct));
    QVERIFY2(through.err.contains("events go to " + serviceJournal.toLocal8Bit()), through.err.constData());
    QFile journal(serviceJournal);
    QVERIFY(journal.open(QIODevice::ReadOnly | QIODevice::Text));
    // Here the times are kept, since the journal and the printed lines come from the same watch
    // and must agree exactly. Skipping empty parts drops the piece after the last newline.
    QCOMPARE(QString::fromUtf8(journal.readAll()).split('\n', Qt::SkipEmptyParts), through.lines());
}

// A watch runs in the service already: the tool asking for others is told which settings it
// keeps, and watches on.
void TestCtlService::watchTellsTheSettingsInForce()
{
    const QString journal = service->runtimeFolder() + "/kept.jsonl";
    ServiceClient first;
    QVERIFY(first.connectTo(service->socketPath()));
    // This client's watch starts first and fixes the journal and the 5 second interval; it stays
    // connected while the tool asks for something else.
    QVERIFY(first.request({{"id", 1}, {"op", "watch"}, {"journal", journal}, {"interval", 5}}).value("ok").toBool());
    const CtlResult result = runCtl({"--service", service->socketPath(), "watch", "--no-config", "--for", "0",
                                     "--clear-when-full", "--journal", service->runtimeFolder() + "/other.jsonl"});
    QCOMPARE(result.code, 0);
    // Only the clear and the journal are named as not granted: those are the two settings the
    // command asks for that differ, and it gives no --interval. The kept journal path is put into
    // the expected text.
    QVERIFY2(result.err.contains(QStringLiteral("runs already and keeps its settings, not the clear, journal asked "
                                                "for: journal %1, clearing the full log off, publishing nothing")
                                     .arg(journal)
                                     .toLocal8Bit()),
             result.err.constData());
    // The tool must report the interval and journal in force, 5 s and kept.jsonl, not the
    // other.jsonl it asked for.
    QVERIFY2(result.err.contains("every 5 s; events go to " + journal.toLocal8Bit()), result.err.constData());
}

// Supplies main with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestCtlService)
#include "tst_ctlservice.moc"
