#include "emulator/DemoBoard.h"
#include "regmap/RegisterDescriptionFile.h"
#include "sensor/LightningHistory.h"
#include "support/CtlProcess.h"
#include "support/ProgramFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// yw3108ctl end to end: the real executable against the emulated demo board, which every run
// plugs in afresh, so a command sees only what it did itself.
namespace {
// The emulated board unless the arguments name one; the rest as runCtl takes it.
CtlResult ctl(QStringList arguments, const QStringList &environment = {}, const QString &errorFile = {},
              const QString &outputFile = {})
{
    if (!arguments.join(' ').contains(QLatin1String("--board")))
        arguments.prepend(QStringLiteral("--board=emulated"));
    return runCtl(arguments, environment, errorFile, outputFile);
}

// The commands of the tool's command table, as --help lists them; help, which the tool answers
// before any command, is not one of them.
QStringList listedCommands()
{
    const QString help = QString::fromLocal8Bit(runCtl({"--help"}).out);
    static const QRegularExpression commandLine(QStringLiteral("^  ([a-z][a-z-]*)"));
    QStringList commands;
    for (const QString &line : help.section("\nCommands:\n", 1).section("\n\n", 0, 0).split('\n')) {
        const QString command = commandLine.match(line).captured(1);
        if (!command.isEmpty() && command != QLatin1String("help"))
            commands << command;
    }
    return commands;
}

QString hexText(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

// A firmware image that the emulated bootloader takes.
QString writeImage(const QTemporaryDir &dir)
{
    const QString image = dir.filePath("image.bin");
    QFile file(image);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(1000, char(0x5A)));
    return image;
}

// A pseudo-terminal for the tool's output, read from its master side.
class Terminal
{
public:
    Terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = QString::fromLocal8Bit(ptsname(master));
        // Held open so that the terminal keeps what the tool wrote after it exits.
        if (!path.isEmpty())
            slave = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    }
    ~Terminal()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    bool isValid() const { return slave >= 0; }
    QByteArray readAll()
    {
        QByteArray text;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            text.append(buffer, int(n));
        return text;
    }

    QString path;

private:
    int master = -1;
    int slave = -1;
};
} // namespace

class TestYW3108Ctl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versionAndHelp();
    void manualPageSections();
    void loadsNoGuiModule();
    void commandHelp_data();
    void commandHelp();
    void usageErrors_data();
    void usageErrors();
    void addressOutOfRange();
    void listsBoards();
    void info();
    void readsRegistersAndFields();
    void writesAndModifies();
    void subRegistersAndInterruptRegisters();
    void verifyFailsOnReadOnlyRegister_data();
    void verifyFailsOnReadOnlyRegister();
    void dumpAndRestore();
    void restoreRefusesDumpOfAnotherChip();
    void historyGivesTheWindowsRows();
    void syncClockNeedsYes();
    void oscillatorsBuzzerAndSettings();
    void runsProgram();
    void flash();
    void flashExitsWithTheUpgradersCode();
    void flashOnATerminal_data();
    void flashOnATerminal();
    void jsonOnSuccess_data();
    void jsonOnSuccess();
    void failureClasses_data();
    void failureClasses();
    void refusesFilesThatAreNotRegular_data();
    void refusesFilesThatAreNotRegular();
    void refusesProgramAbove16MiB();

private:
    QTemporaryDir dir;
    DemoBoard reference;
    QString mapFile = QStringLiteral(YW3108_SOURCE_MAP);
};

void TestYW3108Ctl::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(YW3108CTL_PATH)));
}

void TestYW3108Ctl::versionAndHelp()
{
    const CtlResult version = ctl({"--version"});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out, QByteArray("yw3108ctl 1.1.2.0\n"));

    // help2man reads these sections.
    const CtlResult help = ctl({"--help"});
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.startsWith("Usage: yw3108ctl [OPTION]... COMMAND"));
    for (const char *section : {"\nCommands:\n", "\nOptions:\n", "\nExit status:\n", "  -h, --help", "--version"})
        QVERIFY2(help.out.contains(section), section);
    for (const char *code : {"  64 ", "  65 ", "  66 ", "  69 ", "  74 "})
        QVERIFY2(help.out.contains(code), code);
    // The build makes the exit status the manual page's own section, which runs to the end of
    // the help: nothing of another section may follow it.
    const QString helpText = QString::fromLocal8Bit(help.out);
    QCOMPARE(helpText.lastIndexOf(QRegularExpression("\\n[A-Z][a-z ]*:\\n")), helpText.indexOf("\nExit status:\n"));
}

// help2man makes the page from --help; the exit codes and the paragraph on errors are a section
// of their own, not a part of the environment's.
void TestYW3108Ctl::manualPageSections()
{
    QFile file(QStringLiteral(YW3108CTL_MANUAL));
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("the manual page is not built here (no help2man)");
    QMap<QString, QString> sections;
    QString section;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith(QLatin1String(".SH ")))
            section = line.mid(4).remove('"');
        else
            sections[section] += line + '\n';
    }
    QVERIFY2(sections.contains("EXIT STATUS"), qPrintable(sections.keys().join(", ")));
    for (const char *text : {"success", "74", "Errors go to the standard error"})
        QVERIFY2(sections["EXIT STATUS"].contains(text), text);
    QVERIFY(sections["ENVIRONMENT"].contains("YW3108_BOARD"));
    QVERIFY2(!sections["ENVIRONMENT"].contains("Errors go") && !sections["ENVIRONMENT"].contains("74"),
             qPrintable(sections["ENVIRONMENT"]));
}

void TestYW3108Ctl::loadsNoGuiModule()
{
    // Scripts start the tool in loops: a GUI module among its libraries would be loaded, with its
    // own dependencies, at every start.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(YW3108CTL_PATH)});
    if (!ldd.waitForFinished(10000) || ldd.exitCode() != 0)
        QSKIP("ldd cannot list the tool's libraries here");
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY(libraries.contains("libQt5Core"));
    for (const char *module : {"libQt5Gui", "libQt5Widgets", "libqwt", "libQt5OpenGL", "libQt5Svg"})
        QVERIFY2(!libraries.contains(module), module);
}

void TestYW3108Ctl::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    const QStringList commands = listedCommands();
    QVERIFY(!commands.isEmpty());
    for (const QString &command : commands)
        QTest::newRow(qPrintable(command)) << command;
}

void TestYW3108Ctl::commandHelp()
{
    QFETCH(QString, command);
    // Help never touches the board: the board is absent here.
    for (const QStringList &arguments : {QStringList{command, "--help"}, QStringList{"help", command}}) {
        const CtlResult result = ctl(arguments, {"YW3108_EMULATED_UNPLUG_AFTER=0"});
        QCOMPARE(result.code, 0);
        QVERIFY(result.out.startsWith("Usage: yw3108ctl " + command.toLatin1()));
    }
}

void TestYW3108Ctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("unknown option") << QStringList{"read", "1", "--fast"};
    QTest::newRow("unknown board") << QStringList{"--board", "usb", "read", "1"};
    QTest::newRow("bad register name") << QStringList{"read", "NO_SUCH_REGISTER", "--map", mapFile};
    QTest::newRow("register above 255") << QStringList{"read", "256"};
    QTest::newRow("value above 255") << QStringList{"write", "1", "0x100"};
    QTest::newRow("field value too wide") << QStringList{"write", "THRESHOLD.6:4=8", "--map", mapFile};
    QTest::newRow("bit out of range") << QStringList{"read", "THRESHOLD.8", "--map", mapFile};
    QTest::newRow("read-only register by name") << QStringList{"write", "DISTANCE=1", "--map", mapFile};
    QTest::newRow("read-only bits by name") << QStringList{"write", "INT_MASK.3=1", "--map", mapFile};
    QTest::newRow("modify without value") << QStringList{"modify", "1", "0x0F"};
    QTest::newRow("sync-clock without yes") << QStringList{"sync-clock"};
    QTest::newRow("calibrate what") << QStringList{"calibrate", "xco"};
    QTest::newRow("buzzer mode") << QStringList{"buzzer", "loud"};
    QTest::newRow("csv outside history") << QStringList{"read", "1", "--csv"};
    QTest::newRow("csv and json") << QStringList{"history", "--csv", "--json"};
}

void TestYW3108Ctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    const CtlResult result = ctl(arguments);
    verifyCtlFailure(result, 64);
    QVERIFY(result.out.isEmpty());
}

void TestYW3108Ctl::addressOutOfRange()
{
    // A number is an address, never looked up as a register name.
    for (const QString address : {"256", "0x1ff", "99999999999"}) {
        const CtlResult result = ctl({"read", address});
        verifyCtlFailure(result, 64);
        QCOMPARE(result.err, "yw3108ctl: \"" + address.toLatin1() + "\" is no register address (0 to 255)\n");
    }
}

void TestYW3108Ctl::listsBoards()
{
    const CtlResult text = ctl({"list"});
    QCOMPARE(text.code, 0);
    QCOMPARE(text.lines().size(), 1);
    QVERIFY(text.lines().first().startsWith(QLatin1String("application 04d8:d001 ")));

    const CtlResult json = ctl({"list", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonArray boards = json.json().array();
    QCOMPARE(boards.size(), 1);
    QCOMPARE(boards.at(0)["mode"].toString(), QStringLiteral("application"));
    QCOMPARE(boards.at(0)["vendorId"].toInt(), 0x04D8);
    QCOMPARE(boards.at(0)["productId"].toInt(), 0xD001);

    const CtlResult none = ctl({"list", "--json"}, {"YW3108_EMULATED_UNPLUG_AFTER=0"});
    QCOMPARE(none.code, 69);
    QCOMPARE(none.json().array().size(), 0);
}

void TestYW3108Ctl::info()
{
    const CtlResult json = ctl({"info", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonObject info = json.json().object();
    QCOMPARE(info["identification"].toInt(), 0x42);
    QVERIFY(info["identified"].toBool());
    QCOMPARE(info["firmware"].toString(), reference.firmwareInformation);
    QCOMPARE(info["firmwareMajor"].toInt(), int(DemoBoard::FirmwareMajor));
    QCOMPARE(info["firmwareMinor"].toInt(), int(DemoBoard::FirmwareMinor));

    const CtlResult text = ctl({"info"});
    QCOMPARE(text.code, 0);
    QCOMPARE(text.lines(), QStringList({"chip: YW3108 (register 0x34 reads 0x42)",
                                        "firmware: " + reference.firmwareInformation,
                                        "firmware number: 1.2 (marker 0)"}));
}

void TestYW3108Ctl::readsRegistersAndFields()
{
    const quint8 threshold = reference.chip().readRegister(1);
    QCOMPARE(ctl({"read", "1"}).out, hexText(threshold).toLatin1() + '\n');
    QCOMPARE(ctl({"read", "0x01"}).out, hexText(threshold).toLatin1() + '\n');
    QCOMPARE(ctl({"read", "threshold", "--map", mapFile}).out, hexText(threshold).toLatin1() + '\n');
    // Noise floor level, bits 6 to 4, in decimal.
    QCOMPARE(ctl({"read", "THRESHOLD.6:4", "--map", mapFile}).out, QByteArray::number(threshold >> 4 & 7) + '\n');

    const CtlResult single = ctl({"read", "THRESHOLD", "--json", "--map", mapFile});
    QCOMPARE(single.json().object()["value"].toInt(), int(threshold));
    QCOMPARE(single.json().object()["name"].toString(), QStringLiteral("THRESHOLD"));

    // Every register the description lets be read in bulk, with its name.
    RegisterDescriptionFile description;
    description.loadRegisterFile(QFileInfo(mapFile).absolutePath(), QFileInfo(mapFile).fileName());
    const std::vector<ReadoutEntry> readable = description.buildReadoutList();
    const CtlResult all = ctl({"read", "all", "--json", "--map", mapFile});
    QCOMPARE(all.code, 0);
    const QJsonArray registers = all.json().array();
    QCOMPARE(registers.size(), int(readable.size()));
    for (int i = 0; i < registers.size(); ++i) {
        const QJsonObject entry = registers.at(i).toObject();
        QCOMPARE(entry["address"].toString(), QString::number(readable.at(size_t(i)).address));
        QCOMPARE(entry["name"].toString(), description.registerDescription(i).name);
        QCOMPARE(entry["value"].toInt(), int(reference.chip().readRegister(quint8(readable.at(size_t(i)).address))));
    }
    // The default is all, from the register description beside the tool.
    const CtlResult byDefault = ctl({"read"});
    QCOMPARE(byDefault.code, 0);
    QCOMPARE(byDefault.lines().size(), int(readable.size()));
}

void TestYW3108Ctl::writesAndModifies()
{
    const CtlResult write = ctl({"write", "1", "0x52", "--verify", "--json"});
    QCOMPARE(write.code, 0);
    QCOMPARE(write.json().object()["value"].toInt(), 0x52);
    QVERIFY(write.json().object()["verified"].toBool());
    QVERIFY(ctl({"write", "1", "0x52"}).out.isEmpty());

    // A bit field by name is shifted into place and read back.
    const CtlResult field = ctl({"write", "THRESHOLD.6:4=5", "--verify", "--json", "--map", mapFile});
    QCOMPARE(field.code, 0);
    QCOMPARE(field.json().object()["address"].toString(), QStringLiteral("1"));

    const quint8 before = reference.chip().readRegister(1);
    const CtlResult modify = ctl({"modify", "1", "0x0F", "0x05", "--verify"});
    QCOMPARE(modify.code, 0);
    QCOMPARE(modify.out, hexText((before & 0xF0) | 0x05).toLatin1() + '\n');
}

void TestYW3108Ctl::subRegistersAndInterruptRegisters()
{
    const QString map = QStringLiteral(YW3108_TEST_DATA "/ctl/subregister_map.xml");
    // Bulk reads leave interrupt registers out; a sub-register goes through its control register.
    const CtlResult all = ctl({"read", "all", "--json", "--map", map});
    QCOMPARE(all.code, 0);
    const QJsonArray registers = all.json().array();
    QCOMPARE(registers.size(), 2);
    QCOMPARE(registers.at(1)["address"].toString(), QStringLiteral("8-64"));
    QCOMPARE(registers.at(1)["name"].toString(), QStringLiteral("TUNING_BANK"));
    QCOMPARE(ctl({"read", "IDENTIFICATION", "--map", map}).out, QByteArray("0x42\n"));
    QCOMPARE(ctl({"write", "TUNING_BANK.3:0=5", "--verify", "--map", map}).code, 0);
}

// Register 4 (energy) takes no writes: a verified write reads back the old value, whether it
// writes the whole register or, by the board's read-modify-write, some of its bits. A
// description that calls the register writable lets its fields be written by name.
void TestYW3108Ctl::verifyFailsOnReadOnlyRegister_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString writableEnergy = QStringLiteral(YW3108_TEST_DATA "/ctl/writable_energy_map.xml");
    QTest::newRow("whole register") << QStringList{"write", "4", "0x55"};
    QTest::newRow("modify") << QStringList{"modify", "4", "0x0F", "0x05"};
    QTest::newRow("modify, one bit") << QStringList{"modify", "4", "0x80", "0x80"};
    QTest::newRow("bit field by name") << QStringList{"write", "ENERGY.3:0=5", "--map", writableEnergy};
    QTest::newRow("bit by name") << QStringList{"write", "ENERGY.7=1", "--map", writableEnergy};
}

void TestYW3108Ctl::verifyFailsOnReadOnlyRegister()
{
    QFETCH(QStringList, arguments);
    QCOMPARE(reference.chip().readRegister(4), quint8(0));
    verifyCtlFailure(ctl(arguments + QStringList{"--verify"}), 65);
    QCOMPARE(ctl(arguments).code, 0);
}

void TestYW3108Ctl::dumpAndRestore()
{
    const CtlResult dump = ctl({"dump", "--map", mapFile});
    QCOMPARE(dump.code, 0);
    const QJsonObject dumped = dump.json().object();
    QCOMPARE(dumped["identification"].toInt(), 0x42);
    const QJsonArray registers = dumped["registers"].toArray();
    QVERIFY(!registers.isEmpty());
    QCOMPARE(registers.at(1)["name"].toString(), QStringLiteral("THRESHOLD"));

    const QString file = dir.filePath("dump.json");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(dump.out);
    out.close();

    // Only registers with writable bits are written, each under the mask of those bits.
    const CtlResult restore = ctl({"restore", file, "--json", "--map", mapFile});
    QCOMPARE(restore.code, 0);
    const QJsonArray restored = restore.json().array();
    QStringList names;
    for (const QJsonValue &entry : restored)
        names << entry["name"].toString();
    QCOMPARE(names, QStringList({"AFE_GAIN", "THRESHOLD", "LIGHTNING_REG", "INT_MASK", "TUN_CAP"}));
    QCOMPARE(restored.at(3)["mask"].toInt(), 0xE0);
}

void TestYW3108Ctl::restoreRefusesDumpOfAnotherChip()
{
    QJsonObject dumped{{"chip", "YW3108"},
                       {"identification", 0x41},
                       {"registers", QJsonArray{QJsonObject{{"address", "1"}, {"name", "THRESHOLD"}, {"value", 0x52}}}}};
    const QString file = dir.filePath("other.json");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(dumped).toJson());
    out.close();
    const CtlResult result = ctl({"restore", file, "--map", mapFile});
    verifyCtlFailure(result, 66);
    QVERIFY(result.err.contains("another chip"));
    QVERIFY(result.out.isEmpty());
}

void TestYW3108Ctl::historyGivesTheWindowsRows()
{
    const CtlResult json = ctl({"history", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonObject log = json.json().object();
    const QJsonArray listed = log["events"].toArray();
    QVERIFY(listed.size() > 10);
    // The demo board's clock runs slow: the correction is at work.
    QVERIFY(log["driftFactor"].toDouble() > 0);

    // The same log through the class the history window lists it with.
    verifyCtlHistoryAsWindow(log);

    // Text and CSV come from runs of their own, whose demo board logged the same storm a moment
    // later: the same events, in the window's formats.
    QStringList distances;
    for (const QJsonValue &event : listed)
        distances << event["text"].toString();
    const CtlResult text = ctl({"history"});
    QCOMPARE(text.code, 0);
    const QRegularExpression textRow(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\t(.+)$"));
    QStringList textDistances;
    for (const QString &line : text.lines()) {
        const QRegularExpressionMatch match = textRow.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        textDistances << match.captured(1);
    }
    QCOMPARE(textDistances, distances);

    const CtlResult csv = ctl({"history", "--csv"});
    QCOMPARE(csv.code, 0);
    QStringList csvLines = QString::fromLocal8Bit(csv.out).split('\n');
    QCOMPARE(csvLines.takeLast(), QString());
    QCOMPARE(csvLines.mid(0, 2), LightningHistory::exportText({}).split('\n').mid(0, 2));
    QCOMPARE(csvLines.size(), listed.size() + 2);
    for (int i = 0; i < listed.size(); ++i)
        QCOMPARE(csvLines.at(i + 2).section(';', 1), QString::number(listed.at(i)["distance"].toInt()));
}

void TestYW3108Ctl::syncClockNeedsYes()
{
    const CtlResult result = ctl({"sync-clock", "--yes", "--json"});
    QCOMPARE(result.code, 0);
    QVERIFY(qAbs(ctlTime(result.json().object()["clock"]).secsTo(QDateTime::currentDateTime())) < 60);
}

void TestYW3108Ctl::oscillatorsBuzzerAndSettings()
{
    const CtlResult measure = ctl({"measure", "--json"});
    QCOMPARE(measure.code, 0);
    QCOMPARE(measure.json().object()["trcoHz"].toInt(), int(reference.chip().frequency(1)));
    QCOMPARE(measure.json().object()["srcoHz"].toInt(), int(reference.chip().frequency(2)));
    QCOMPARE(measure.json().object()["lcoHz"].toInt(), int(reference.chip().frequency(3)));
    QCOMPARE(ctl({"measure"}).lines().size(), 3);

    EmulatedChip chip;
    quint32 lcoHz = 0;
    const quint8 step = chip.calibrateLCO(lcoHz);
    const CtlResult lco = ctl({"calibrate", "lco", "--json"});
    QCOMPARE(lco.code, 0);
    QCOMPARE(lco.json().object()["lcoHz"].toInt(), int(lcoHz));
    QCOMPARE(lco.json().object()["tuningCapacitorPf"].toInt(), step * 8);

    chip.calibrateRCOs();
    const CtlResult rco = ctl({"calibrate", "rco", "--json"});
    QCOMPARE(rco.code, 0);
    QCOMPARE(rco.json().object()["srcoHz"].toInt(), int(chip.frequency(2)));

    QCOMPARE(ctl({"buzzer"}).out, QByteArray("off\n"));
    const CtlResult buzzer = ctl({"buzzer", "all", "--json"});
    QCOMPARE(buzzer.code, 0);
    QCOMPARE(buzzer.json().object()["mode"].toInt(), 2);
    QCOMPARE(ctl({"buzzer", "lightning"}).out, QByteArray("lightning\n"));

    QCOMPARE(ctl({"store"}).code, 0);
    QCOMPARE(ctl({"restore-defaults"}).code, 0);
}

void TestYW3108Ctl::runsProgram()
{
    const QString program = QStringLiteral(YW3108_TEST_DATA "/ctl/program.xml");
    const CtlResult json = ctl({"run", program, "--verify", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonArray lines = json.json().array();
    QCOMPARE(lines.size(), 5);
    QStringList results;
    for (const QJsonValue &line : lines)
        results << line["result"].toString();
    QCOMPARE(results, QStringList({"OK", "OK", "done", "OK", "skipped"}));
    // The read sees the write of the first line.
    QCOMPARE(lines.at(3)["registerValue"].toInt(), 0x52);
    QCOMPARE(lines.at(1)["registerValue"].toInt(), reference.chip().readRegister(3) | 0x20);

    const CtlResult text = ctl({"run", program});
    QCOMPARE(text.code, 0);
    QCOMPARE(text.lines().size(), 5);
    QVERIFY(text.lines().at(3).contains(QLatin1String("0x52")));

    // A board that leaves after the first lines fails the rest, and the run says so.
    const CtlResult gone = ctl({"run", program, "--json"}, {"YW3108_EMULATED_UNPLUG_AFTER=3"});
    QCOMPARE(gone.code, 74);
    QCOMPARE(gone.json().array().at(3)["result"].toString(), QStringLiteral("Read Error"));
}

void TestYW3108Ctl::flash()
{
    const QString image = dir.filePath("image.bin");
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, char(0x5A)));
    file.close();
    const CtlResult result = ctl({"flash", image});
    QCOMPARE(result.code, 0);
    QVERIFY(result.out.contains("Done! Successfully wrote 1000 bytes"));
    QVERIFY(result.out.endsWith("Firmware successfully updated!\n"));
    // Not a terminal: no progress bar.
    QVERIFY(result.err.isEmpty());
}

// An upgrade that the upgrader fails ends with the upgrader's own code and message: here a
// bootloader that refuses every erase (2).
void TestYW3108Ctl::flashExitsWithTheUpgradersCode()
{
    const CtlResult result = ctl({"flash", writeImage(dir)}, {"YW3108_EMULATED_BOOTLOADER_REFUSES=1"});
    verifyCtlFailure(result, 2);
    QVERIFY2(result.err.startsWith("yw3108ctl: flash: Can't erase flash memory"), result.err.constData());
    QVERIFY(result.out.contains("Erasing flash ... FAILED!"));
}

// The progress bar on a terminal stands for the upgrader's dots, which would break its line;
// output that goes to a file keeps them.
void TestYW3108Ctl::flashOnATerminal_data()
{
    QTest::addColumn<bool>("outputToTerminal");
    QTest::newRow("output to the terminal") << true;
    QTest::newRow("output to a file") << false;
}

void TestYW3108Ctl::flashOnATerminal()
{
    QFETCH(bool, outputToTerminal);
    Terminal terminal;
    if (!terminal.isValid())
        QSKIP("no pseudo-terminal here");
    const QString output = outputToTerminal ? terminal.path : dir.filePath("flash-output.txt");
    QFile::remove(dir.filePath("flash-output.txt"));
    const CtlResult result = ctl({"flash", writeImage(dir)}, {}, terminal.path, output);
    QCOMPARE(result.code, 0);
    const QByteArray shown = terminal.readAll();
    QVERIFY2(shown.startsWith("\r[") && shown.contains("] 100%\r\n"), shown.constData());
    if (outputToTerminal) {
        QVERIFY2(shown.endsWith("] 100%\r\nFirmware successfully updated!\r\n"), shown.constData());
        QVERIFY2(!shown.contains('.'), shown.constData());
    } else {
        QVERIFY2(!shown.contains('.') && !shown.contains("Firmware"), shown.constData());
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(written.contains("Done! Successfully wrote 1000 bytes"));
        QVERIFY(written.endsWith("Firmware successfully updated!\n"));
    }
}

// Scripts rely on one JSON document on the standard output of every command that succeeds
// with --json. key: a member the document holds, empty for an array.
void TestYW3108Ctl::jsonOnSuccess_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("key");
    QTest::newRow("list") << QStringList{"list"} << "";
    QTest::newRow("info") << QStringList{"info"} << "identification";
    QTest::newRow("read") << QStringList{"read", "1"} << "value";
    QTest::newRow("read all") << QStringList{"read", "all", "--map", mapFile} << "";
    QTest::newRow("write") << QStringList{"write", "1", "0x52"} << "verified";
    QTest::newRow("modify") << QStringList{"modify", "1", "0x0F", "0x02"} << "result";
    QTest::newRow("dump") << QStringList{"dump", "--map", mapFile} << "registers";
    QTest::newRow("history") << QStringList{"history"} << "events";
    QTest::newRow("sync-clock") << QStringList{"sync-clock", "--yes"} << "clock";
    QTest::newRow("calibrate lco") << QStringList{"calibrate", "lco"} << "lcoHz";
    QTest::newRow("calibrate rco") << QStringList{"calibrate", "rco"} << "srcoHz";
    QTest::newRow("measure") << QStringList{"measure"} << "trcoHz";
    QTest::newRow("buzzer") << QStringList{"buzzer"} << "mode";
    QTest::newRow("buzzer set") << QStringList{"buzzer", "all"} << "mode";
    QTest::newRow("store") << QStringList{"store"} << "stored";
    QTest::newRow("restore-defaults") << QStringList{"restore-defaults"} << "defaultsRestored";
    QTest::newRow("run") << QStringList{"run", YW3108_TEST_DATA "/ctl/program.xml"} << "";
    QTest::newRow("flash") << QStringList{"flash", "IMAGE"} << "flashed";
}

void TestYW3108Ctl::jsonOnSuccess()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, key);
    arguments.replaceInStrings(QRegularExpression("^IMAGE$"), writeImage(dir));
    const CtlResult result = ctl(arguments << "--json");
    QCOMPARE(result.code, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, result.out.constData());
    if (key.isEmpty())
        QVERIFY(document.isArray());
    else
        QVERIFY2(document.object().contains(key), result.out.constData());
    if (key == QLatin1String("stored") || key == QLatin1String("defaultsRestored") || key == QLatin1String("flashed"))
        QVERIFY(document.object().value(key).toBool());
}

void TestYW3108Ctl::failureClasses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("unplugAfter");
    QTest::addColumn<int>("code");
    QTest::newRow("no board") << QStringList{"read", "1"} << "0" << 69;
    QTest::newRow("no board for history") << QStringList{"history"} << "0" << 69;
    QTest::newRow("no board for flash") << QStringList{"flash", YW3108_TEST_DATA "/ctl/program.xml"} << "0" << 69;
    QTest::newRow("no board on the real bus") << QStringList{"--board=real", "read", "1"} << "" << 69;
    QTest::newRow("gone during read all") << QStringList{"read", "all"} << "3" << 74;
    QTest::newRow("gone during history") << QStringList{"history"} << "4" << 74;
    QTest::newRow("gone during info") << QStringList{"info"} << "1" << 74;
    QTest::newRow("gone before the buzzer answers") << QStringList{"buzzer", "all"} << "1" << 74;
    QTest::newRow("gone after store") << QStringList{"store"} << "1" << 74;
    QTest::newRow("unreadable dump") << QStringList{"restore", "/nonexistent/dump.json"} << "" << 66;
    QTest::newRow("dump not JSON") << QStringList{"restore", YW3108_TEST_DATA "/ctl/program.xml"} << "" << 66;
    QTest::newRow("unreadable map") << QStringList{"read", "THRESHOLD", "--map", "/nonexistent/map.xml"} << "" << 66;
    // A map given is checked also where the command needs none.
    QTest::newRow("missing map, numeric read") << QStringList{"read", "1", "--map", "/nonexistent/map.xml"} << "" << 66;
    QTest::newRow("missing map, write") << QStringList{"write", "1", "2", "--map", "/nonexistent/map.xml"} << "" << 66;
    QTest::newRow("missing map, list") << QStringList{"list", "--map", "/nonexistent/map.xml"} << "" << 66;
    QTest::newRow("map a directory") << QStringList{"info", "--map", YW3108_TEST_DATA} << "" << 66;
    QTest::newRow("unreadable program") << QStringList{"run", "/nonexistent/program.xml"} << "" << 66;
    QTest::newRow("program without lines") << QStringList{"run", YW3108_TEST_DATA "/trace/script.txt"} << "" << 66;
    QTest::newRow("image not a file") << QStringList{"flash", "/dev/null"} << "" << 66;
    QTest::newRow("missing image") << QStringList{"flash", "/nonexistent/image.bin"} << "" << 66;
    // Refused before the board is asked into its bootloader: with no board there the refusal
    // would otherwise be 69.
    QTest::newRow("image that cannot be read") << QStringList{"flash", "UNREADABLE"} << "0" << 66;
}

void TestYW3108Ctl::failureClasses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, unplugAfter);
    QFETCH(int, code);
    if (arguments.contains("UNREADABLE")) {
        const QString unreadable = unreadableRegularFile(dir.path());
        if (unreadable.isEmpty())
            QSKIP("no regular file here that cannot be read");
        arguments.replaceInStrings(QRegularExpression("^UNREADABLE$"), unreadable);
    }
    // The real bus of a test machine has no demo board: its vendor ID is moved out of the way of
    // any virtual board that other tests may plug in.
    QStringList environment{"YW3108_VENDOR_ID=fffe"};
    if (!unplugAfter.isEmpty())
        environment << "YW3108_EMULATED_UNPLUG_AFTER=" + unplugAfter;
    const CtlResult result = ctl(arguments, environment);
    verifyCtlFailure(result, code);
}

// A named pipe would block the tool until a writer comes; the tool refuses it instead, as the
// program's loaders do. FILE stands for the pipe.
void TestYW3108Ctl::refusesFilesThatAreNotRegular_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("run") << QStringList{"run", "FILE"} << ": Not a regular file";
    QTest::newRow("restore") << QStringList{"restore", "FILE"} << ": Not a regular file";
    QTest::newRow("--map") << QStringList{"read", "THRESHOLD", "--map", "FILE"} << "could not be found";
    QTest::newRow("--map, numeric read") << QStringList{"read", "1", "--map", "FILE"} << ": Not a regular file";
    QTest::newRow("flash") << QStringList{"flash", "FILE"} << "is not a regular file";
}

void TestYW3108Ctl::refusesFilesThatAreNotRegular()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.xml");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    arguments.replaceInStrings(QRegularExpression("^FILE$"), fifo);
    const CtlResult result = ctl(arguments);
    verifyCtlFailure(result, 66);
    QVERIFY2(result.err.contains(fifo.toLocal8Bit()) && result.err.contains(says.toLocal8Bit()),
             result.err.constData());
}

// The program reader's own limit reaches the tool's user as the reason.
void TestYW3108Ctl::refusesProgramAbove16MiB()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("huge.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(16 * 1024 * 1024 + 1));
    file.close();
    const CtlResult result = ctl({"run", file.fileName()});
    verifyCtlFailure(result, 66);
    QVERIFY2(result.err.contains("larger than 16 MiB"), result.err.constData());
}

QTEST_GUILESS_MAIN(TestYW3108Ctl)
#include "tst_yw3108ctl.moc"
