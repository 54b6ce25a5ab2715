/*
 * Starts the real command-line tool as a child process and checks its exit code, standard output
 * and standard error. Most tests call ctl(), which picks the emulated board unless the arguments
 * choose one, adds the board form under test to the environment and returns what runCtl collected.
 * Expected register values and frequencies come from a board emulated inside the test process, so
 * they follow the emulator and not copied numbers. Data rows carry placeholders such as DUMP,
 * IMAGE or DIR, which the test functions turn into real files before the run. The tables that must
 * cover the whole tool are checked against the command list printed by --help, so a command added
 * there fails them until it has its arguments.
 */
#include "emulator/DemoBoard.h"
#include "regmap/RegisterDescriptionFile.h"
#include "sensor/LightningHistory.h"
#include "support/BoardForm.h"
#include "support/CtlProcess.h"
#include "support/LinuxOnly.h"
#include "support/ProgramFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <QtEndian>

#include <optional>
#endif

// Lets CtlOutput be a column type for QTest::addColumn and QFETCH in lostOutputFails, which store
// their values in QVariant. The macro specializes a Qt template, so it has to stand at global
// scope, before the anonymous namespace opens and before the first use.
Q_DECLARE_METATYPE(CtlOutput)

// yw3108ctl end to end: the real executable against the emulated demo board, which every run
// plugs in afresh, so a command sees only what it did itself.
namespace {
// The emulated board unless the arguments name one; the rest as runCtl takes it.
CtlResult ctl(QStringList arguments, const QStringList &environment = {}, const QString &errorFile = {},
              const QString &outputFile = {}, CtlOutput output = CtlOutput::Captured)
{
    // Joining the arguments first finds both spellings, "--board usb" and "--board=real". The
    // default is put in front, ahead of the command, so the rows that leave it out also exercise
    // the place of a global option before the command word.
    if (!arguments.join(' ').contains(QLatin1String("--board")))
        arguments.prepend(QStringLiteral("--board=emulated"));
    // The settings of the current board form come after the caller's own variables.
    // initTestCase_data adds the forms as global rows, so each test function runs once per form
    // and this is where that choice reaches the tool.
    return runCtl(arguments, environment + BoardForm::current().environment(), errorFile, outputFile, output);
}

// The commands of the tool's command table, as --help lists them; help, which the tool answers
// before any command, is not one of them.
QStringList listedCommands()
{
    // Calls runCtl directly and not ctl(): the help needs no board. This matters because _data
    // functions call this helper too, to build their rows.
    const QString help = QString::fromLocal8Bit(runCtl({"--help"}).out);
    // Exactly two spaces and then a lower-case word make a command line. A description wrapped
    // under a deeper indent has a further space where the letter must be, so it does not match and
    // captured(1) comes back empty.
    static const QRegularExpression commandLine(QStringLiteral("^  ([a-z][a-z-]*)"));
    QStringList commands;
    // The first section() takes what follows the Commands heading, the second stops at the first
    // blank line. Without the heading the text is empty and so is the returned list, which is why
    // commandHelp_data checks that the list holds something.
    for (const QString &line : help.section("\nCommands:\n", 1).section("\n\n", 0, 0).split('\n')) {
        const QString command = commandLine.match(line).captured(1);
        if (!command.isEmpty() && command != QLatin1String("help"))
            commands << command;
    }
    return commands;
}

// Two emulated boards on the bus, YW3108-EMULATED-1 at emulated-hid-1 and -2 at emulated-hid-2.
const QString twoBoards = QStringLiteral("YW3108_EMULATED_BOARDS=2");

// A register dump holding these entries.
QByteArray dumpWith(const QByteArray &entries)
{
    // 66 is 0x42, the value the emulated chip gives in its identification register, so the header
    // passes and only the entries decide the outcome. The entries are pasted in as they are:
    // several need their own commas, and an empty text gives an empty array, which one row of
    // restoreRefusesWhatIsNoDump uses.
    return "{\"chip\": \"YW3108\", \"identification\": 66, \"registers\": [" + entries + "]}";
}

// A program file of the trace window with these lines: command, register, mask, value.
QByteArray programWith(const QList<QStringList> &lines)
{
    QByteArray xml = "<!DOCTYPE LogFile>\n<LogFile Version=\"1.0.1\">\n";
    // value(n) gives an empty text for a column that the row leaves out. Nothing is escaped here,
    // so a row must not hold characters that XML reserves, such as an opening angle bracket or an
    // ampersand.
    for (const QStringList &line : lines)
        xml += "<LOG><Command>" + line.value(0).toUtf8() + "</Command><Register>" + line.value(1).toUtf8()
               + "</Register><Mask>" + line.value(2).toUtf8() + "</Mask><Value>" + line.value(3).toUtf8()
               + "</Value><Status></Status><Comment></Comment></LOG>\n";
    return xml + "</LogFile>\n";
}

// Gives back the full path of the file, or an empty string when it could not be opened or written.
// An older file of the same name is replaced. The QFile closes as the function returns, which
// flushes it before the tool is started on it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &contents)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return file.fileName();
}

// Writes a byte as the tool prints it: lower-case digits, padded to two. 5 becomes 0x05 and 82
// becomes 0x52.
QString hexText(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

// A firmware image that the emulated bootloader takes.
QString writeImage(const QTemporaryDir &dir)
{
    // The name is fixed, so a second call for the same folder replaces the first image. The size
    // counts: flash() builds an image of the same 1000 bytes and expects the tool to report that
    // number, and flashOnATerminal expects it of the image made here.
    const QString image = dir.filePath("image.bin");
    QFile file(image);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(1000, char(0x5A)));
    return image;
}

#ifdef Q_OS_WIN
// The DLLs that a Windows program names in its import directory, lower-cased; empty when the
// file is no PE image of this build's kind (64-bit) or its imports cannot be followed.
QStringList importedDlls(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray image = file.readAll();
    // Reads a little-endian number of 2 or 4 bytes, widened to 32 bits, or nothing when it would
    // reach past either end of the file. The offset is 64 bits wide so that adding header values
    // read from the file cannot wrap before the check.
    const auto at = [&image](qint64 offset, int size) -> std::optional<quint32> {
        if (offset < 0 || offset + size > image.size())
            return std::nullopt;
        const auto *bytes = reinterpret_cast<const uchar *>(image.constData() + offset);
        return size == 2 ? qFromLittleEndian<quint16>(bytes) : qFromLittleEndian<quint32>(bytes);
    };
    // The DOS header holds the offset of the PE header at 0x3C. There the signature must be PE and
    // two zero bytes, and the optional header, which starts after 4 bytes of signature and 20 of
    // file header, must begin with 0x20B, the mark of the 64-bit layout. The offsets used further
    // down hold for that layout only.
    const std::optional<quint32> pe = at(0x3C, 4);
    if (!pe || at(*pe, 4) != 0x4550u || at(*pe + 24, 2) != 0x20Bu)
        return {};
    // The file header gives the number of sections at 6 and the size of the optional header at 20,
    // both counted from the signature. The section table follows the optional header directly, so
    // its place is the signature plus 24 plus that size.
    const quint32 sections = at(*pe + 6, 2).value_or(0);
    const qint64 sectionTable = *pe + 24 + at(*pe + 20, 2).value_or(0);
    // A relative virtual address as an offset into the file, through the section holding it.
    const auto offsetOf = [&](quint32 rva) -> qint64 {
        // Each section header takes 40 bytes, with the virtual address at 12, the size in the file
        // at 16 and the position in the file at 20. For a section loaded at 0x3000 and stored at
        // 0x1800, the address 0x3010 becomes the file offset 0x1810.
        for (quint32 i = 0; i < sections; ++i) {
            const qint64 section = sectionTable + 40 * i;
            const quint32 start = at(section + 12, 4).value_or(0);
            const quint32 size = at(section + 16, 4).value_or(0);
            if (rva >= start && rva < start + size)
                return qint64(at(section + 20, 4).value_or(0)) + (rva - start);
        }
        // No section holds the address. Both callers take the negative offset as a failure: the
        // descriptor loop does not start, and a name without a place gives up the list.
        return -1;
    };
    QStringList dlls;
    // In the 64-bit optional header the data directories start at 112 and take 8 bytes each; the
    // import directory is the second, hence 120. The 24 before it skips the signature and the file
    // header.
    qint64 descriptor = offsetOf(at(*pe + 24 + 120, 4).value_or(0));
    // An import descriptor takes 20 bytes and has the address of the DLL's name at 12. A
    // descriptor whose name is zero ends the table. The count of 1000 ends the walk in a file
    // where that terminator does not come.
    for (int count = 0; descriptor >= 0 && count < 1000; ++count, descriptor += 20) {
        const std::optional<quint32> name = at(descriptor + 12, 4);
        if (!name || *name == 0)
            break;
        const qint64 text = offsetOf(*name);
        // The names are zero-terminated texts. When one cannot be followed the whole list is
        // dropped, since a partial list would let the test miss a library; the empty list then
        // fails the check for qt5core.dll.
        const int end = text < 0 ? -1 : image.indexOf('\0', int(text));
        if (end < 0)
            return {};
        dlls << QString::fromLatin1(image.mid(int(text), end - int(text))).toLower();
    }
    return dlls;
}
#else
// A pseudo-terminal for the tool's output, read from its master side.
class Terminal
{
public:
    Terminal()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        // O_NONBLOCK lets readAll() stop when nothing is left; without it the last read would
        // wait, since the slave side is still open here.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The slave side can be opened only after grantpt and unlockpt. If one of the steps fails,
        // path stays empty, slave stays at -1 and isValid() is false, on which flashOnATerminal
        // skips.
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
    // The slave is opened last, so an open one means that the earlier steps worked too.
    bool isValid() const { return slave >= 0; }
    // Meant for after the tool has ended, as ctl() has it by the time it returns. The loop runs
    // until read() gives zero or an error; for an empty terminal that is the error of a
    // non-blocking read, so the text so far is complete.
    QByteArray readAll()
    {
        QByteArray text;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            text.append(buffer, int(n));
        return text;
    }

    // The device name of the slave side, which the tests hand to ctl() as the file for the tool's
    // standard error or output. Empty when no terminal could be set up.
    QString path;

private:
    // Both descriptors are owned by this object. -1 means not opened, which the destructor checks
    // before it closes them.
    int master = -1;
    int slave = -1;
};
#endif
} // namespace

// QtTest runs the private slots in the order of their declaration and feeds each from the slot of
// the same name with _data. The whole set repeats for each board form on the same object, so the
// files in dir are still there on the second pass and get written over.
class TestYW3108Ctl : public QObject
{
    Q_OBJECT

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data();
    void initTestCase();
    void versionAndHelp();
    void manualPageSections();
    void loadsNoGuiModule();
    void commandHelp_data();
    void commandHelp();
    void helpFitsTheBuild_data();
    void helpFitsTheBuild();
    void pathsInMessages_data();
    void pathsInMessages();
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
    void tune_data();
    void tune();
    void tuneTableAndCsv();
    void runsProgram();
    void flash();
    void flashExitsWithTheUpgradersCode();
    void flashOnATerminal_data();
    void flashOnATerminal();
    void jsonOnSuccess_data();
    void jsonOnSuccess();
    void lostOutputFails_data();
    void lostOutputFails();
    void failureClasses_data();
    void failureClasses();
    void refusesFilesThatAreNotRegular_data();
    void refusesFilesThatAreNotRegular();
    void refusesProgramAbove16MiB();
    void boardSelection_data();
    void boardSelection();
    void everyCommandChoosesItsBoard_data();
    void everyCommandChoosesItsBoard();
    void busyBoard_data();
    void busyBoard();
    void restoreUnderstandsEveryEntry_data();
    void restoreUnderstandsEveryEntry();
    void restoreRefusesWhatIsNoDump_data();
    void restoreRefusesWhatIsNoDump();
    void runUnderstandsEveryLine_data();
    void runUnderstandsEveryLine();
    void runRefusesWhatIsNoProgram_data();
    void runRefusesWhatIsNoProgram();
    void markedImageWithoutUpdateImage_data();
    void markedImageWithoutUpdateImage();
    void vendorIdRefusals_data();
    void vendorIdRefusals();
    void messagesNameWhatWasMeant_data();
    void messagesNameWhatWasMeant();
    void quietAndVerbose();
    void jsonConventions();
    void registersWithoutBoard();
    void bashCompletion_data();
    void bashCompletion();

private:
    // Shared by the tests and removed with the object. Files are told apart by name only, so a
    // test that needs an empty folder or one of its own makes a local QTemporaryDir, which in some
    // of them has this same name and hides this one.
    QTemporaryDir dir;
    // A board inside the test process whose registers and frequencies stand for what a freshly
    // plugged emulated board shows the tool. The tests only read from it: a write here would shift
    // the expected values of the tests that follow. In two _data functions a local text named
    // reference hides it.
    DemoBoard reference;
    // The register description of the source tree, given with --map so that a lookup by name does
    // not depend on which description the tool finds by itself. Some rows leave it out on purpose
    // to test that default.
    QString mapFile = QStringLiteral(YW3108_SOURCE_MAP);
};

void TestYW3108Ctl::initTestCase_data()
{
    BoardForm::addRows();
}

void TestYW3108Ctl::initTestCase()
{
    // A failure in initTestCase makes QtTest leave out the tests that follow, so a missing tool
    // shows up once here and not as a failure of each test.
    QVERIFY(dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(YW3108CTL_PATH)));
}

void TestYW3108Ctl::versionAndHelp()
{
    const CtlResult version = ctl({"--version"});
    QCOMPARE(version.code, 0);
    // Pins the complete output of --version, so this text has to move together with the tool's
    // version number.
    QCOMPARE(version.out, QByteArray("yw3108ctl 1.1.2.0\n"));

    // help2man reads these sections.
    const CtlResult help = ctl({"--help"});
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.startsWith("Usage: yw3108ctl [OPTION]... COMMAND"));
    for (const char *section : {"\nCommands:\n", "\nOptions:\n", "\nExit status:\n", "  -h, --help", "--version"})
        QVERIFY2(help.out.contains(section), section);
    // Two spaces before and one after the number make it match an entry of the exit status table
    // and not a number that happens to stand in a sentence.
    for (const char *code : {"  64 ", "  65 ", "  66 ", "  69 ", "  74 "})
        QVERIFY2(help.out.contains(code), code);
    // The build makes the exit status the manual page's own section, which runs to the end of
    // the help: nothing of another section may follow it.
    const QString helpText = QString::fromLocal8Bit(help.out);
    // The pattern finds a line with nothing but a capitalized heading and its colon. Both searches
    // give the position of the newline before the heading, so they are equal only when Exit status
    // is the last heading. That the heading exists at all is checked above.
    QCOMPARE(helpText.lastIndexOf(QRegularExpression("\\n[A-Z][a-z ]*:\\n")), helpText.indexOf("\nExit status:\n"));
}

// help2man makes the page from --help; the exit codes and the paragraph on errors are a section
// of their own, not a part of the environment's.
void TestYW3108Ctl::manualPageSections()
{
    QFile file(QStringLiteral(YW3108CTL_MANUAL));
    if (!file.open(QIODevice::ReadOnly))
        QSKIP("the manual page is not built here (no help2man)");
    // The page cut at its .SH lines, keyed by heading. What comes before the first heading lands
    // under the empty key. The heading line itself is not stored, and its quotes are dropped, so a
    // heading written as "EXIT STATUS" in quotes is found by its bare words.
    QMap<QString, QString> sections;
    QString section;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith(QLatin1String(".SH ")))
            section = line.mid(4).remove('"');
        else
            sections[section] += line + '\n';
    }
    QVERIFY2(sections.contains("EXIT STATUS"), qPrintable(sections.keys().join(", ")));
    for (const char *text : {"success", "74", "75", "77", "78", "Errors go to the standard error"})
        QVERIFY2(sections["EXIT STATUS"].contains(text), text);
    QVERIFY(sections["ENVIRONMENT"].contains("YW3108_BOARD"));
    // Each entry one paragraph: a description that went on as a paragraph of its own (.IP)
    // broke mid-sentence.
    for (const char *part : {"ENVIRONMENT", "FILES"})
        QVERIFY2(!sections[part].contains(".IP"), qPrintable(sections[part]));
    // The page writes a plain hyphen as a backslash and a hyphen, so the texts searched for have
    // that form where a name holds one. A name put in the readable way, such as
    // yw3108-watch.service, would not be found.
    for (const char *name : {"register_map.xml", "PIC24F_USB_HID_Bootloader_Upgrade.bin", "lightning.jsonl",
                             ".mqtt\\-position", "watch.conf", "yw3108\\-watch.service"})
        QVERIFY2(sections["FILES"].contains(name), name);
    // The tools a user combines it with.
    for (const char *tool :
         {"yw3108", "jq", "mosquitto_sub", "prometheus\\-node\\-exporter", "systemctl", "journalctl"})
        QVERIFY2(sections["SEE ALSO"].contains(QStringLiteral(".BR %1 (").arg(tool)), tool);
    // One part per command of the table, with its examples and its JSON.
    const QString details = sections["COMMANDS IN DETAIL"];
    for (const QString &command : listedCommands()) {
        // The newline belongs to the search: without it the part for restore could be found at
        // restore-defaults.
        const int start = details.indexOf(".SS " + command + '\n');
        QVERIFY2(start >= 0, qPrintable(command));
        // The part ends where the next .SS begins. The search starts one character on, or it would
        // find the same heading again. For the last part nothing follows, the length turns
        // negative and mid() takes the rest of the section.
        const QString part = details.mid(start, details.indexOf(".SS ", start + 1) - start);
        QVERIFY2(part.contains("Usage: yw3108ctl " + command) && part.contains("Examples:") && part.contains("JSON:"),
                 qPrintable(part));
    }
    QVERIFY2(!sections["ENVIRONMENT"].contains("Errors go") && !sections["ENVIRONMENT"].contains("74"),
             qPrintable(sections["ENVIRONMENT"]));
}

void TestYW3108Ctl::loadsNoGuiModule()
{
    // Scripts start the tool in loops: a GUI module among its libraries would be loaded, with its
    // own dependencies, at every start.
#ifdef Q_OS_WIN
    // Windows loads what the program imports; Qt Core's own imports hold no GUI module either.
    const QStringList dlls = importedDlls(QStringLiteral(YW3108CTL_PATH));
    // The list has to hold Qt Core before the checks below mean anything: importedDlls gives an
    // empty list for a file it cannot follow, and an empty list holds no GUI module either.
    QVERIFY2(dlls.contains("qt5core.dll"), qPrintable(dlls.join(' ')));
    for (const char *module : {"qt5gui", "qt5widgets", "qwt", "qt5opengl", "qt5svg"})
        QVERIFY2(!dlls.join(' ').contains(module), module);
#else
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(YW3108CTL_PATH)});
    // ldd may be missing or refuse the file, for instance when the tool is built for another
    // machine. Neither says anything about the tool's libraries, so the test skips and does not
    // fail.
    if (!ldd.waitForFinished(10000) || ldd.exitCode() != 0)
        QSKIP("ldd cannot list the tool's libraries here");
    const QByteArray libraries = ldd.readAllStandardOutput();
    // Shows that ldd listed the libraries by the names expected here. Without it the loop below
    // would pass on output that names no Qt library at all.
    QVERIFY(libraries.contains("libQt5Core"));
    for (const char *module : {"libQt5Gui", "libQt5Widgets", "libqwt", "libQt5OpenGL", "libQt5Svg"})
        QVERIFY2(!libraries.contains(module), module);
#endif
}

void TestYW3108Ctl::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    const QStringList commands = listedCommands();
    // Guards against a change in the layout of --help that listedCommands no longer understands;
    // the table would then have no row to test a command with.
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
        // Both ways of asking, COMMAND --help and help COMMAND, have to give a text that starts
        // with the usage line of that very command and not with the tool's general one.
        QVERIFY(result.out.startsWith("Usage: yw3108ctl " + command.toLatin1()));
        // Its options before its examples, from the option table.
        const QByteArray options = result.out.mid(result.out.indexOf("\nOptions:\n"));
        // options starts at the Options heading, so finding Examples in it proves the order of the
        // two sections. The blank line before Examples is part of the text looked for.
        QVERIFY2(options.contains("--help") && options.contains("\n\nExamples:\n"), result.out.constData());
    }
}

// The help tells MQTT publishing on every platform, and the folders and signals only
// in the platform's own words.
void TestYW3108Ctl::helpFitsTheBuild_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("watch --help") << QStringList{"watch", "--help"};
}

void TestYW3108Ctl::helpFitsTheBuild()
{
    QFETCH(QStringList, arguments);
    const CtlResult result = ctl(arguments);
    QCOMPARE(result.code, 0);
    QVERIFY(result.out.toLower().contains("mqtt"));
#ifdef Q_OS_WIN
    for (const char *linuxWords : {"XDG_", "SIGTERM", "/usr/share"})
        QVERIFY2(!result.out.contains(linuxWords), linuxWords);
    if (arguments.contains("watch"))
        QVERIFY(result.out.contains("%LOCALAPPDATA%\\yw3108\\lightning.jsonl"));
#endif
}

// A path in a message is the system's own form of it, and its letters reach a pipe as UTF-8.
void TestYW3108Ctl::pathsInMessages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("register description") << QStringList{"read", "1", "--map", "PATH"};
    QTest::newRow("register program") << QStringList{"run", "PATH"};
    QTest::newRow("register dump") << QStringList{"restore", "PATH"};
}

void TestYW3108Ctl::pathsInMessages()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder name with a space and with letters outside ASCII, so that a wrong encoding or a
    // path cut at the space changes the message and fails the test.
    const QString folder = dir.filePath(QStringLiteral("J\u00f6rg M\u00fcller"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/missing.txt");
    // Replaces the text PATH wherever it stands in an argument. The file itself is not created:
    // each command has to fail on it with 66 and name it.
    arguments.replaceInStrings(QStringLiteral("PATH"), path);
    const CtlResult result = ctl(arguments);
    QCOMPARE(result.code, 66);
    // Compared as UTF-8, while most tests here compare in the local encoding. The path is turned
    // into the system's own separators first, since the message shows it that way.
    QVERIFY2(result.err.contains(QDir::toNativeSeparators(path).toUtf8()), result.err.constData());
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
    // Bits 6 to 4 are three bits, so a field value goes up to 7 and 8 is the first one too large.
    QTest::newRow("field value too wide") << QStringList{"write", "THRESHOLD.6:4=8", "--map", mapFile};
    QTest::newRow("bit out of range") << QStringList{"read", "THRESHOLD.8", "--map", mapFile};
    QTest::newRow("read-only register by name") << QStringList{"write", "DISTANCE=1", "--map", mapFile};
    // INT_MASK can be written under the mask 0xE0 only, as dumpAndRestore checks, which is bits 7
    // to 5. Bit 3 lies outside it, and the refusal counts as wrong usage, 64, because the
    // description tells it without the board.
    QTest::newRow("read-only bits by name") << QStringList{"write", "INT_MASK.3=1", "--map", mapFile};
    QTest::newRow("modify without value") << QStringList{"modify", "1", "0x0F"};
    QTest::newRow("sync-clock without yes") << QStringList{"sync-clock"};
    QTest::newRow("calibrate what") << QStringList{"calibrate", "xco"};
    QTest::newRow("buzzer mode") << QStringList{"buzzer", "loud"};
    QTest::newRow("csv outside history") << QStringList{"read", "1", "--csv"};
    QTest::newRow("yes outside sync-clock") << QStringList{"info", "--yes"};
    QTest::newRow("verify of a read") << QStringList{"read", "1", "--verify"};
    QTest::newRow("verify of a dump") << QStringList{"dump", "--verify"};
    QTest::newRow("verify of list") << QStringList{"list", "--verify"};
    QTest::newRow("tune with an argument") << QStringList{"tune", "now"};
    QTest::newRow("no repeats") << QStringList{"tune", "--repeats=0"};
    QTest::newRow("repeats not a number") << QStringList{"tune", "--repeats", "many"};
    QTest::newRow("repeats empty") << QStringList{"tune", "--repeats="};
    QTest::newRow("settle too long") << QStringList{"tune", "--settle=1001"};
    QTest::newRow("apply outside tune") << QStringList{"calibrate", "lco", "--apply"};
    QTest::newRow("repeats outside tune") << QStringList{"measure", "--repeats=2"};
    // The antenna setting needs more than one number, as in the rows of tune_data ("845,200"). One
    // number alone is wrong usage too, although it comes from the environment and not from the
    // command line.
    QTest::newRow("antenna unreadable") << QStringList{"tune", "ANTENNA=845"};
    QTest::newRow("csv and json") << QStringList{"history", "--csv", "--json"};
    QTest::newRow("direct and service") << QStringList{"read", "1", "--direct", "--service", "/tmp/none.sock"};
    QTest::newRow("service without its socket") << QStringList{"read", "1", "--service="};
    QTest::newRow("direct without a board") << QStringList{"registers", "--direct"};
}

void TestYW3108Ctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    // ANTENNA=... stands for the emulated board's antenna setting.
    QStringList environment;
    // Turns a row's ANTENNA=845 into the variable YW3108_EMULATED_ANTENNA=845, so that the table
    // needs no column for the environment.
    for (const QString &argument : arguments.filter(QRegularExpression("^ANTENNA=")))
        environment << "YW3108_EMULATED_" + argument;
    // The placeholder becomes an empty text, and the next step takes empty texts out. A row
    // therefore cannot test an empty argument of its own; "--repeats=" still works, since it is
    // not empty as a whole.
    arguments.replaceInStrings(QRegularExpression("^ANTENNA=.*"), QString());
    arguments.removeAll(QString());
    const CtlResult result = ctl(arguments, environment);
    verifyCtlFailure(result, 64);
    // A refused command line leaves the standard output empty, so a script that reads it does not
    // take a message for data.
    QVERIFY(result.out.isEmpty());
}

void TestYW3108Ctl::addressOutOfRange()
{
    // A number is an address, never looked up as a register name.
    for (const QString address : {"256", "0x1ff", "99999999999"}) {
        const CtlResult result = ctl({"read", address});
        verifyCtlFailure(result, 64);
        // The whole message is compared, with the address spelt as it was typed. The last address
        // does not fit into 32 bits, so a conversion that wrapped around or gave up with 0 would
        // show here.
        QCOMPARE(result.err, "yw3108ctl: \"" + address.toLatin1() + "\" is no register address (0 to 255)\n");
    }
}

void TestYW3108Ctl::listsBoards()
{
    const CtlResult text = ctl({"list"});
    QCOMPARE(text.code, 0);
    // One board per line: index, mode, USB IDs, path and serial number, separated by spaces. The
    // index, path and serial are what --index, --device and --serial take in boardSelection.
    QCOMPARE(text.lines(), QStringList("1 application 04d8:d001 emulated-hid-1 YW3108-EMULATED-1"));

    const CtlResult json = ctl({"list", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonArray boards = json.json().array();
    QCOMPARE(boards.size(), 1);
    QCOMPARE(boards.at(0)["index"].toInt(), 1);
    QCOMPARE(boards.at(0)["mode"].toString(), QStringLiteral("application"));
    // IDs as the text shows them.
    QCOMPARE(boards.at(0)["vendor_id"].toString(), QStringLiteral("04d8"));
    QCOMPARE(boards.at(0)["product_id"].toString(), QStringLiteral("d001"));
    QCOMPARE(boards.at(0)["path"].toString(), QStringLiteral("emulated-hid-1"));
    QCOMPARE(boards.at(0)["serial"].toString(), QStringLiteral("YW3108-EMULATED-1"));

    // With no board there, list --json still prints a document, an empty array, and tells the
    // failure by exit code 69 and a line on the standard error. A script can therefore parse the
    // output before it looks at the code.
    const CtlResult none = ctl({"list", "--json"}, {"YW3108_EMULATED_UNPLUG_AFTER=0"});
    QCOMPARE(none.code, 69);
    QCOMPARE(none.json().array().size(), 0);
    QVERIFY2(none.err.startsWith("yw3108ctl: no demo board found (USB ID 04d8:d001)"), none.err.constData());
}

void TestYW3108Ctl::info()
{
    const CtlResult json = ctl({"info", "--json"});
    QCOMPARE(json.code, 0);
    const QJsonObject info = json.json().object();
    QCOMPARE(info["identification"].toInt(), 0x42);
    QVERIFY(info["identified"].toBool());
    QCOMPARE(info["firmware"].toString(), reference.firmwareInformation);
    QCOMPARE(info["firmware_major"].toInt(), int(DemoBoard::FirmwareMajor));
    QCOMPARE(info["firmware_minor"].toInt(), int(DemoBoard::FirmwareMinor));

    const CtlResult text = ctl({"info"});
    QCOMPARE(text.code, 0);
    // The text form in full. The marketing-free numbers 1.2 repeat what the JSON gives as
    // firmware_major and firmware_minor, so a change of the emulated firmware touches this line as
    // well.
    QCOMPARE(text.lines(),
             QStringList({"chip: YW3108 (register 0x34 reads 0x42)", "firmware: " + reference.firmwareInformation,
                          "firmware number: 1.2 (marker 0)"}));
}

void TestYW3108Ctl::readsRegistersAndFields()
{
    // The register as a fresh board has it. The reads below name it in decimal, in hexadecimal and
    // by its name in lower case, and have to agree.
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
    // Loads the same description through the library's own class, so the list the tool prints is
    // compared with what the program itself would read in bulk.
    description.loadRegisterFile(QFileInfo(mapFile).absolutePath(), QFileInfo(mapFile).fileName());
    const std::vector<ReadoutEntry> readable = description.buildReadoutList();
    const CtlResult all = ctl({"read", "all", "--json", "--map", mapFile});
    QCOMPARE(all.code, 0);
    const QJsonArray registers = all.json().array();
    QCOMPARE(registers.size(), int(readable.size()));
    for (int i = 0; i < registers.size(); ++i) {
        const QJsonObject entry = registers.at(i).toObject();
        // Addresses are texts in the JSON, here in decimal. They cannot be numbers because a
        // sub-register has a compound address such as "8-64", as the next test shows.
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
    // A plain write is silent. Only --verify or --json asks for an answer, and lostOutputFails
    // counts on this: a write that prints nothing succeeds even where the output goes nowhere.
    QVERIFY(ctl({"write", "1", "0x52"}).out.isEmpty());

    // A bit field by name is shifted into place and read back.
    const CtlResult field = ctl({"write", "THRESHOLD.6:4=5", "--verify", "--json", "--map", mapFile});
    QCOMPARE(field.code, 0);
    QCOMPARE(field.json().object()["address"].toString(), QStringLiteral("1"));

    // Taken from the reference board and not from the 0x52 written above, because each run plugs
    // in a board of its own and sees no earlier write. The modify keeps the bits outside the mask:
    // a register reading 0x22 would become 0x25 with mask 0x0F and value 0x05.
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
    // Two entries remain, the identification register and the sub-register. More of them would
    // mean that the bulk read also took the interrupt registers of this description.
    QCOMPARE(registers.size(), 2);
    QCOMPARE(registers.at(1)["address"].toString(), QStringLiteral("8-64"));
    QCOMPARE(registers.at(1)["name"].toString(), QStringLiteral("TUNING_BANK"));
    QCOMPARE(ctl({"read", "IDENTIFICATION", "--map", map}).out, QByteArray("0x42\n"));
    // Bits 3 to 0 of a sub-register, written and read back. The verification has to reach the same
    // sub-register through its control register, or it would compare with something else.
    QCOMPARE(ctl({"write", "TUNING_BANK.3:0=5", "--verify", "--map", map}).code, 0);
}

// Register 4 (energy) takes no writes: a verified write reads back the old value, whether it
// writes the whole register or, by the board's read-modify-write, some of its bits. A
// description that calls the register writable lets its fields be written by name.
void TestYW3108Ctl::verifyFailsOnReadOnlyRegister_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The normal description marks register 4 as read-only, and the tool would refuse the write
    // with 64 before it reached the board. This one calls it writable, so that the write goes out
    // and only the reading back can tell that it had no effect.
    const QString writableEnergy = QStringLiteral(YW3108_TEST_DATA "/ctl/writable_energy_map.xml");
    QTest::newRow("whole register") << QStringList{"write", "4", "0x55", "--map", writableEnergy};
    QTest::newRow("modify") << QStringList{"modify", "4", "0x0F", "0x05", "--map", writableEnergy};
    QTest::newRow("modify, one bit") << QStringList{"modify", "4", "0x80", "0x80", "--map", writableEnergy};
    QTest::newRow("a register the description does not know")
        << QStringList{"write", "4", "0x55", "--map", YW3108_TEST_DATA "/ctl/subregister_map.xml"};
    QTest::newRow("bit field by name") << QStringList{"write", "ENERGY.3:0=5", "--map", writableEnergy};
    QTest::newRow("bit by name") << QStringList{"write", "ENERGY.7=1", "--map", writableEnergy};
}

void TestYW3108Ctl::verifyFailsOnReadOnlyRegister()
{
    QFETCH(QStringList, arguments);
    // The rows work because the register reads 0: each writes a value with a set bit under its
    // mask, so the value read back must differ. If the emulated register held 0x55, the first row
    // would verify and test nothing.
    QCOMPARE(reference.chip().readRegister(4), quint8(0));
    verifyCtlFailure(ctl(arguments + QStringList{"--verify"}), 65);
    // The same command without --verify succeeds, which shows that the 65 above comes from the
    // comparison alone and not from the write.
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
    // Closed by hand because the tool reads the file while out is still in scope; the data could
    // otherwise still be in the buffer of this process.
    out.close();

    // Only registers with writable bits are written, each under the mask of those bits; the
    // others are told as skipped.
    const CtlResult restore = ctl({"restore", file, "--json", "--map", mapFile});
    QCOMPARE(restore.code, 0);
    const QJsonArray restored = restore.json().array();
    // The result has one entry for each register of the dump, in the same order, written or
    // skipped. The loop below relies on it when it compares by position.
    QCOMPARE(restored.size(), registers.size());
    QStringList names;
    QStringList skipped;
    // An entry with a text under skipped was left alone; the others were written. The names are
    // sorted into two lists accordingly, and the flag verified has to be the exact opposite of
    // skipped.
    for (int i = 0; i < restored.size(); ++i) {
        const QJsonValue entry = restored.at(i);
        (entry["skipped"].isString() ? skipped : names) << entry["name"].toString();
        // A skipped register shows the dump's value; a written one was read back.
        QCOMPARE(entry["verified"].toBool(), !entry["skipped"].isString());
        if (entry["skipped"].isString())
            QCOMPARE(entry["value"].toInt(), registers.at(i)["value"].toInt());
    }
    // A missing member reads as 0 through toInt(). Register 7 is a skipped one with a value other
    // than 0, so the comparison in the loop cannot have passed by comparing nothing with nothing.
    QVERIFY(registers.at(7)["value"].toInt() != 0);
    QCOMPARE(names, QStringList({"AFE_GAIN", "THRESHOLD", "LIGHTNING_REG", "INT_MASK", "TUN_CAP"}));
    // 0xE0 is bits 7 to 5, the writable part of the register at position 3. The other bits of the
    // dump are not sent.
    QCOMPARE(restored.at(3)["mask"].toInt(), 0xE0);
    QCOMPARE(skipped.size(), registers.size() - names.size());
}

void TestYW3108Ctl::restoreRefusesDumpOfAnotherChip()
{
    // All but the identification fits this chip: the name, the address and a value that could be
    // written. 0x41 in place of 0x42 is therefore the only reason for the refusal.
    QJsonObject dumped{{"chip", "YW3108"},
                       {"identification", 0x41},
                       {"registers",
                        QJsonArray{QJsonObject{{"address", "1"}, {"name", "THRESHOLD"}, {"value", 0x52}}}}};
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
    // Makes sure there is a log to compare. With an empty one, the comparisons of rows below would
    // hold for any format.
    QVERIFY(listed.size() > 10);
    // The demo board's clock runs slow: the correction is at work.
    QVERIFY(log["drift_factor"].toDouble() > 0);

    // The same log through the class the history window lists it with.
    verifyCtlHistoryAsWindow(log);

    // Text and CSV come from runs of their own, whose demo board logged the same storm a moment
    // later: the same events, in the window's formats.
    QStringList distances;
    // Only the distances are compared between the runs. The times differ, since each run plugs in
    // its own board and the storm is logged relative to that moment.
    for (const QJsonValue &event : listed)
        distances << event["distance"].toString();
    const CtlResult text = ctl({"history"});
    QCOMPARE(text.code, 0);
    // Date with dots, time, one tab, then the distance as the window words it. The capture takes
    // the rest of the line, so extra columns would end up in the distance and fail the comparison.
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
    // The output ends with a newline, so the split gives an empty last element. Taking it off
    // while checking that it is empty proves the newline and leaves only real lines.
    QStringList csvLines = QString::fromLocal8Bit(csv.out).split('\n');
    QCOMPARE(csvLines.takeLast(), QString());
    // An export without events consists of the two header lines, so the class that writes the
    // window's files supplies the expected header. The events start at the third line, hence the +
    // 2 below.
    QCOMPARE(csvLines.mid(0, 2), LightningHistory::exportText({}).split('\n').mid(0, 2));
    QCOMPARE(csvLines.size(), listed.size() + 2);
    // section(';', 1) is everything after the first semicolon, so this skips the time and requires
    // the distance in kilometres to be all that follows it.
    for (int i = 0; i < listed.size(); ++i)
        QCOMPARE(csvLines.at(i + 2).section(';', 1), QString::number(listed.at(i)["distance_km"].toInt()));
}

void TestYW3108Ctl::syncClockNeedsYes()
{
    const CtlResult result = ctl({"sync-clock", "--yes", "--json"});
    QCOMPARE(result.code, 0);
    // The minute allows for a slow start of the tool. ctlTime reads the text with its offset from
    // UTC, so the comparison does not depend on the local time zone.
    QVERIFY(qAbs(ctlTime(result.json().object()["clock"]).secsTo(QDateTime::currentDateTime())) < 60);
}

void TestYW3108Ctl::oscillatorsBuzzerAndSettings()
{
    const CtlResult measure = ctl({"measure", "--json"});
    QCOMPARE(measure.code, 0);
    // The numbers passed to frequency() choose the oscillator: 1 for TRCO, 2 for SRCO and 3 for
    // LCO. The board is fresh and not calibrated, as is the reference.
    QCOMPARE(measure.json().object()["trco_hz"].toInt(), int(reference.chip().frequency(1)));
    QCOMPARE(measure.json().object()["srco_hz"].toInt(), int(reference.chip().frequency(2)));
    QCOMPARE(measure.json().object()["lco_hz"].toInt(), int(reference.chip().frequency(3)));
    QCOMPARE(ctl({"measure"}).lines().size(), 3);

    // A second chip in this process goes through the same calibration as the tool's board, which
    // gives the expected results without fixed numbers. The reference board is not used for it,
    // because calibrating changes the chip.
    EmulatedChip chip;
    quint32 lcoHz = 0;
    const quint8 step = chip.calibrateLCO(lcoHz);
    const CtlResult lco = ctl({"calibrate", "lco", "--json"});
    QCOMPARE(lco.code, 0);
    QCOMPARE(lco.json().object()["lco_hz"].toInt(), int(lcoHz));
    // A step of the tuning capacitor is 8 pF, so step 5 is 40 pF. The tool reports the capacitance
    // and the chip returns the step.
    QCOMPARE(lco.json().object()["tuning_capacitor_pf"].toInt(), step * 8);

    chip.calibrateRCOs();
    const CtlResult rco = ctl({"calibrate", "rco", "--json"});
    QCOMPARE(rco.code, 0);
    QCOMPARE(rco.json().object()["srco_hz"].toInt(), int(chip.frequency(2)));

    // A board just plugged in has its buzzer off. Each call below meets such a board again, so the
    // modes set here do not build on each other.
    QCOMPARE(ctl({"buzzer"}).out, QByteArray("off\n"));
    const CtlResult buzzer = ctl({"buzzer", "all", "--json"});
    QCOMPARE(buzzer.code, 0);
    QCOMPARE(buzzer.json().object()["mode"].toInt(), 2);
    QCOMPARE(ctl({"buzzer", "lightning"}).out, QByteArray("lightning\n"));

    QCOMPARE(ctl({"store"}).code, 0);
    QCOMPARE(ctl({"restore-defaults"}).code, 0);
}

// The verdict of each kind of antenna sets the exit code: 0 for a tuned one, also at the edge,
// 65 for one that is not; --apply leaves the best step in the register.
void TestYW3108Ctl::tune_data()
{
    // The antenna is its inductance in microhenry and its own capacitance in picofarad, as the
    // estimate in tuneTableAndCsv shows them; the noisy row adds a third number. An empty text
    // leaves the board's default. The best step is -1 where the row does not check it.
    QTest::addColumn<QString>("antenna");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("bestStep");
    // The default is 845 uH with 79 pF. Step 5 adds 40 pF, and 1/(2 pi sqrt(LC)) for 119 pF gives
    // about 501.9 kHz, the number that tuneTableAndCsv expects in the verdict.
    QTest::newRow("the board's own") << QString() << QStringList{} << 0 << "tuned" << 5;
    // 10 pF of its own and the 120 pF of step 15 make 130 pF, which with 780 uH gives about 499.8
    // kHz. It is tuned although no higher step is left to try.
    QTest::newRow("at the edge") << "780,10" << QStringList{} << 0 << "tuned" << 15;
    // With 200 pF of its own the antenna is at about 387 kHz before any capacitor is added, and
    // each step lowers the frequency further. Step 0 is therefore the closest, and still far off.
    QTest::newRow("too large") << "845,200" << QStringList{} << 65
                               << "cannot reach: the antenna's capacitance is too large" << 0;
    // The opposite case: even with all 120 pF added, 400 uH and 170 pF give about 610 kHz, so the
    // last step is the closest and more capacitance would be needed.
    QTest::newRow("too small") << "400,50" << QStringList{} << 65
                               << "cannot reach: the antenna's capacitance is too small" << 15;
    // A large inductance makes each step a big jump: step 3 gives about 535 kHz and step 4 about
    // 468 kHz. The steps pass over the wanted frequency without one of them coming near enough.
    QTest::newRow("too coarse") << "3407,2" << QStringList{} << 65 << "out of tolerance" << 4;
    // The third number disturbs the measurements. Which step then looks best is left open, so the
    // row checks the verdict only.
    QTest::newRow("noisy") << "845,79,5" << QStringList{} << 65 << "erratic" << -1;
    QTest::newRow("applied") << QString() << QStringList{"--apply"} << 0 << "tuned" << 5;
    QTest::newRow("one measurement, no settling")
        << QString() << QStringList{"--repeats=1", "--settle", "0"} << 0 << "tuned" << 5;
}

void TestYW3108Ctl::tune()
{
    QFETCH(QString, antenna);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, verdict);
    QFETCH(int, bestStep);
    const QStringList environment = antenna.isEmpty() ? QStringList{}
                                                      : QStringList{"YW3108_EMULATED_ANTENNA=" + antenna};
    const CtlResult result = ctl(QStringList{"tune", "--json"} + options, environment);
    QCOMPARE(result.code, code);
    // With --json the verdict of an antenna out of tune is in the document alone. The exit code 65
    // comes without a message, unlike with --csv.
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    const QJsonObject report = result.json().object();
    QCOMPARE(report["verdict"].toString(), verdict);
    QCOMPARE(report["tuned"].toBool(), code == 0);
    QCOMPARE(report["applied"].toBool(), options.contains("--apply"));
    // The expected values are read off the row's options by their exact spelling: "--repeats=1" as
    // one argument, and the 0 of --settle as an argument of its own. A new row with other values
    // needs its own case here; without options the tool measures 3 times and settles for 2 ms.
    const int repeats = options.contains("--repeats=1") ? 1 : 3;
    QCOMPARE(report["repeats"].toInt(), repeats);
    QCOMPARE(report["settle_ms"].toInt(), options.contains("0") ? 0 : 2);
    const QJsonArray steps = report["steps"].toArray();
    // The capacitor has 16 steps, 0 to 15, and the report lists each with all its samples, also
    // when the verdict is negative.
    QCOMPARE(steps.size(), 16);
    for (const QJsonValue &step : steps)
        QCOMPARE(step["samples_hz"].toArray().size(), repeats);
    if (bestStep >= 0)
        QCOMPARE(report["best_step"].toInt(), bestStep);
}

// Without --json: the table, the verdict and the antenna's estimate; with --csv the steps alone,
// the verdict of an antenna out of tune on the standard error.
void TestYW3108Ctl::tuneTableAndCsv()
{
    const CtlResult text = ctl({"tune"});
    QCOMPARE(text.code, 0);
    const QStringList lines = text.lines();
    // One heading, 16 steps, then the verdict and the estimate of the antenna. The positions below
    // follow from it: step n is at line n + 1, and the verdict is at 17.
    QCOMPARE(lines.size(), 1 + 16 + 2);
    QVERIFY(lines.at(0).startsWith("step"));
    QVERIFY2(lines.at(6).startsWith("*  5    40"), qPrintable(lines.at(6)));
    QVERIFY(lines.at(17).startsWith("tuned: step 5 (40 pF) gives 501.9 kHz"));
    QVERIFY2(lines.at(18).startsWith("antenna: 845.0 uH, 79.0 pF of its own"), qPrintable(lines.at(18)));

    const CtlResult applied = ctl({"tune", "--apply"});
    QCOMPARE(applied.code, 0);
    QVERIFY(applied.lines().last().startsWith("applied: step 5 written to register 0x08"));

    const CtlResult csv = ctl({"tune", "--csv"});
    QCOMPARE(csv.code, 0);
    QVERIFY(csv.err.isEmpty());
    // The heading and the 16 steps and nothing else, so that the output can be loaded as a table.
    // The unreachable antenna below gives the same 17 lines and differs only in its exit code and
    // message.
    QCOMPARE(csv.lines().size(), 17);
    QVERIFY(csv.lines().first().startsWith("step,capacitance_pf,mean_hz,"));
    QVERIFY(csv.lines().at(6).startsWith("5,40,501901.0,501901,501901,0,"));

    const CtlResult unreachable = ctl({"tune", "--csv"}, {"YW3108_EMULATED_ANTENNA=845,200"});
    verifyCtlFailure(unreachable, 65);
    QCOMPARE(unreachable.lines().size(), 17);
    QVERIFY(unreachable.err.startsWith("yw3108ctl: cannot reach: the antenna's capacitance is too large"));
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
    // One result for each line of the program, in order, also for the line the player passes over.
    // The word done belongs to a delay, which sends nothing that could be OK.
    QCOMPARE(results, QStringList({"OK", "OK", "done", "OK", "skipped"}));
    // The read sees the write of the first line.
    QCOMPARE(lines.at(3)["register_value"].toInt(), 0x52);
    // The modify sets 0x20 on top of what register 3 holds on a fresh board, so the value to
    // expect is built from the reference.
    QCOMPARE(lines.at(1)["register_value"].toInt(), reference.chip().readRegister(3) | 0x20);

    const CtlResult text = ctl({"run", program});
    QCOMPARE(text.code, 0);
    QCOMPARE(text.lines().size(), 5);
    QVERIFY(text.lines().at(3).contains(QLatin1String("0x52")));

    // A board that leaves after the first lines fails the rest, and the run says so.
    const CtlResult gone = ctl({"run", program, "--json"}, {"YW3108_EMULATED_UNPLUG_AFTER=3"});
    // Each line still gets its result when the board has gone: the fourth, a read, says Read
    // Error, and the run as a whole ends with 74.
    QCOMPARE(gone.code, 74);
    QCOMPARE(gone.json().array().at(3)["result"].toString(), QStringLiteral("Read Error"));
}

void TestYW3108Ctl::flash()
{
    const QString image = dir.filePath("image.bin");
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, char(0x5A)));
    // The tool reads the image while this object still exists, so it has to be closed, and with
    // that written out, before the run.
    file.close();
    const CtlResult result = ctl({"flash", image});
    QCOMPARE(result.code, 0);
    QVERIFY(result.out.contains("Done! Successfully wrote 1000 bytes"));
    QVERIFY(result.out.endsWith("Firmware successfully updated!\n"));
    // Not a terminal: no progress bar.
    QVERIFY(result.err.isEmpty());
}

// An upgrade that the upgrader fails ends with the upgrader's own code and message: here a
// bootloader that refuses every erase and packet, which fails at the first packet (3).
void TestYW3108Ctl::flashExitsWithTheUpgradersCode()
{
    const CtlResult result = ctl({"flash", writeImage(dir)}, {"YW3108_EMULATED_BOOTLOADER_REFUSES=1"});
    verifyCtlFailure(result, 3);
    QVERIFY2(result.err.startsWith("yw3108ctl: flash: Can't program flash memory"), result.err.constData());
    // The erase itself is told as OK, and the refusal shows at the first packet: exactly one dot
    // stands before FAILED!. That part goes to the standard output, the reason to the standard
    // error.
    QVERIFY(result.out.contains("Erasing flash ... OK!\nProgramming flash\n.FAILED!"));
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
#ifdef Q_OS_WIN
    QSKIP("Linux only: a pseudo-terminal takes the tool's output");
#else
    QFETCH(bool, outputToTerminal);
    Terminal terminal;
    if (!terminal.isValid())
        QSKIP("no pseudo-terminal here");
    const QString output = outputToTerminal ? terminal.path : dir.filePath("flash-output.txt");
    // The folder is shared with the other row and the other board form. Without this an earlier
    // file could stand in for output that the tool did not write.
    QFile::remove(dir.filePath("flash-output.txt"));
    const CtlResult result = ctl({"flash", writeImage(dir)}, {}, terminal.path, output);
    QCOMPARE(result.code, 0);
    const QByteArray shown = terminal.readAll();
    // The bar starts with a carriage return so that it is drawn over itself. The line end is seen
    // as carriage return and newline, because the terminal adds the former to the newline a
    // program writes.
    QVERIFY2(shown.startsWith("\r[") && shown.contains("] 100%\r\n"), shown.constData());
    if (outputToTerminal) {
        QVERIFY2(shown.endsWith("] 100%\r\nFirmware successfully updated!\r\n"), shown.constData());
        // The bar holds no dot, so a single one here means that the upgrader's own progress got
        // onto the terminal. Neither may a message with a full stop appear there.
        QVERIFY2(!shown.contains('.'), shown.constData());
    } else {
        // With the output in a file the terminal shows the bar alone. The messages, closing line
        // included, are looked for in the file below.
        QVERIFY2(!shown.contains('.') && !shown.contains("Firmware"), shown.constData());
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(written.contains("Done! Successfully wrote 1000 bytes"));
        QVERIFY(written.endsWith("Firmware successfully updated!\n"));
    }
#endif
}

// Scripts rely on one JSON document on the standard output of every command that succeeds
// with --json. key: a member the document holds, empty for an array.
void TestYW3108Ctl::jsonOnSuccess_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("key");
    // Every command of the table is here: a new one adds its rows.
    QStringList covered;
    // Notes the command of each row so that the loop at the end can compare the table with the
    // tool's own list. The command has to be the first argument; an option placed before it would
    // be noted instead.
    const auto row = [&covered](const char *name, const QStringList &arguments, const QString &key) {
        covered << arguments.first();
        QTest::newRow(name) << arguments << key;
    };
    row("list", QStringList{"list"}, "");
    row("info", QStringList{"info"}, "identification");
    row("read", QStringList{"read", "1"}, "value");
    row("read all", QStringList{"read", "all", "--map", mapFile}, "");
    row("write", QStringList{"write", "1", "0x52"}, "verified");
    row("modify", QStringList{"modify", "1", "0x0F", "0x02"}, "result");
    row("dump", QStringList{"dump", "--map", mapFile}, "registers");
    row("history", QStringList{"history"}, "events");
    row("sync-clock", QStringList{"sync-clock", "--yes"}, "clock");
    row("calibrate lco", QStringList{"calibrate", "lco"}, "lco_hz");
    row("calibrate rco", QStringList{"calibrate", "rco"}, "srco_hz");
    row("measure", QStringList{"measure"}, "trco_hz");
    row("tune", QStringList{"tune"}, "best_step");
    row("buzzer", QStringList{"buzzer"}, "mode");
    row("buzzer set", QStringList{"buzzer", "all"}, "mode");
    row("store", QStringList{"store"}, "stored");
    row("restore-defaults", QStringList{"restore-defaults"}, "defaults_restored");
    row("run", QStringList{"run", YW3108_TEST_DATA "/ctl/program.xml"}, "");
    row("flash", QStringList{"flash", "IMAGE"}, "flashed");
    row("registers", QStringList{"registers", "--map", mapFile}, "");
    row("restore", QStringList{"restore", "DUMP", "--map", mapFile}, "");
    // watch writes one object per line with --jsonl and takes no --json, so jsonOnSuccess treats
    // this row differently. --no-config keeps a configuration on the test machine from changing
    // the run, and the journal goes to a temporary folder.
    row("watch", QStringList{"watch", "--jsonl", "--for", "0", "--no-config", "--journal", "JOURNAL"}, "distance_km");
    const QString reference = QStringLiteral(YW3108_TEST_DATA "/reference/");
    row("verify",
        {"verify", "--reference", reference + "strokes.csv", "--journal", reference + "journal.jsonl", "--station",
         "52,13"},
        "hits");
    // The last two arguments are settings of the emulated board, which jsonOnSuccess moves to the
    // environment. At 600 times the speed, the 2 minutes of the survey pass in 0.2 s.
    row("survey",
        {"survey", "--minutes", "2", "YW3108_EMULATED_TIME_SCALE=600",
         "YW3108_EMULATED_SITE=" YW3108_TEST_DATA "/sites/workshop.csv"},
        "recommended");
    // A command that --help lists but no row covers fails the test here, while the table is being
    // built, with the command's name in the message.
    for (const QString &command : listedCommands())
        QVERIFY2(covered.contains(command), qPrintable(command));
}

void TestYW3108Ctl::jsonOnSuccess()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, key);
    // The patterns match a whole argument, so a path that merely contains the word is left as it
    // is. The dump for the next line is made by the tool itself, on a run of its own.
    arguments.replaceInStrings(QRegularExpression("^IMAGE$"), writeImage(dir));
    arguments.replaceInStrings(QRegularExpression("^DUMP$"), writeFile(dir, "json-dump.json", ctl({"dump"}).out));
    QTemporaryDir journalDir;
    arguments.replaceInStrings(QRegularExpression("^JOURNAL$"), journalDir.filePath("lightning.jsonl"));
    // YW3108_EMULATED_...=VALUE stands for the emulated board's settings.
    const QStringList environment = arguments.filter(QRegularExpression("^YW3108_EMULATED_"));
    for (const QString &variable : environment)
        arguments.removeAll(variable);
    // Decides two things below: that no --json is added, and that only the first line of the
    // output is parsed, since several lines of events together are not one JSON document.
    const bool lines = arguments.contains("--jsonl");
    const CtlResult result = ctl(lines ? arguments : arguments << "--json", environment);
    QCOMPARE(result.code, 0);
    QVERIFY(!result.out.isEmpty());
    // One style of key in every document: snake_case, as the journal's; keys that are data, not
    // names (verify's bands "0-10" and distances "10"), are numbers.
    static const QRegularExpression snakeCase(QStringLiteral("^([a-z][a-z0-9]*(_[a-z0-9]+)*|[0-9]+(-[0-9]+)?)$"));
    // A std::function because the lambda calls itself and needs a name to capture. toObject() of
    // an array and toArray() of an object are both empty, so one call handles either kind. A
    // failed check inside returns from that call only; the failure is recorded all the same.
    const std::function<void(const QJsonValue &)> verifyKeys = [&](const QJsonValue &value) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QVERIFY2(snakeCase.match(it.key()).hasMatch(), qPrintable(it.key()));
            verifyKeys(it.value());
        }
        for (const QJsonValue &item : value.toArray())
            verifyKeys(item);
    };
    for (const QByteArray &line : lines ? result.out.split('\n').mid(0, 1) : QList<QByteArray>{result.out}) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, result.out.constData());
        // An empty key in the row means that the document is an array, as for the commands that
        // list things. Otherwise it has to be an object with that member.
        if (key.isEmpty())
            QVERIFY(document.isArray());
        else
            QVERIFY2(document.object().contains(key), result.out.constData());
        // For these three commands it is not enough that the member is there: it says whether the
        // action was done and has to be true.
        if (key == QLatin1String("stored") || key == QLatin1String("defaults_restored")
            || key == QLatin1String("flashed"))
            QVERIFY(document.object().value(key).toBool());
        verifyKeys(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    }
}

// What a command prints must arrive: a full disk (/dev/full) or a closed standard output fails a
// command that printed with 74 and one line naming the standard output, a command that printed
// nothing succeeds, a failure of the command's own keeps its code, and a pipe that nobody reads
// ends the tool through SIGPIPE as it ends any other. DIR, IMAGE and DUMP stand for files of the
// row's own.
void TestYW3108Ctl::lostOutputFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CtlOutput>("output"); // Captured: into /dev/full
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("code"); // -1: ended by SIGPIPE
    const QString program = QStringLiteral(YW3108_TEST_DATA "/ctl/program.xml");
    // Adds a row whose output goes into /dev/full, where writing fails as on a full disk. 74 is
    // the code for such a loss, so a row names a code only when it expects another.
    const auto full = [](const char *name, const QStringList &arguments, int code = 74) {
        QTest::newRow(name) << arguments << CtlOutput::Captured << QStringList{} << code;
    };
    full("list", {"list"});
    full("list --json", {"list", "--json"});
    full("info", {"info"});
    full("info --json", {"info", "--json"});
    full("read", {"read", "1"});
    full("read all", {"read", "all"});
    full("read all --json", {"read", "all", "--json"});
    full("write --json", {"write", "1", "0x52", "--json"});
    full("modify", {"modify", "1", "0x0F", "0x02"});
    full("dump", {"dump"});
    full("restore", {"restore", "DUMP"});
    full("registers", {"registers"});
    full("history", {"history"});
    full("history --csv", {"history", "--csv"});
    full("history --json", {"history", "--json"});
    full("watch", {"watch", "--for", "0", "--journal", "DIR/lightning.jsonl"});
    full("watch --jsonl", {"watch", "--jsonl", "--for", "0", "--journal", "DIR/lightning.jsonl"});
    full("watch --csv", {"watch", "--csv", "--for", "0", "--journal", "DIR/lightning.csv"});
    full("sync-clock", {"sync-clock", "--yes"});
    full("calibrate lco", {"calibrate", "lco"});
    full("calibrate rco", {"calibrate", "rco"});
    full("measure", {"measure"});
    full("tune", {"tune"});
    full("tune --json", {"tune", "--json"});
    full("tune --csv", {"tune", "--csv"});
    full("buzzer", {"buzzer", "all"});
    full("store --json", {"store", "--json"});
    full("restore-defaults --json", {"restore-defaults", "--json"});
    full("run", {"run", program});
    full("flash", {"flash", "IMAGE"});
    full("flash --json", {"flash", "IMAGE", "--json"});
    const QString reference = QStringLiteral(YW3108_TEST_DATA "/reference/");
    const QStringList verify{
        "verify",    "--reference", reference + "strokes.csv", "--journal", reference + "journal.jsonl",
        "--station", "52,13"};
    full("verify", verify);
    full("verify --json", verify + QStringList{"--json"});
    full("verify --csv", verify + QStringList{"--csv"});
    full("--help", {"--help"});
    full("COMMAND --help", {"watch", "--help"});
    full("--version", {"--version"});
    full("store prints nothing", {"store"}, 0);
    full("write prints nothing", {"write", "1", "0x52"}, 0);
    full("--quiet prints nothing", {"-q", "read", "all"}, 0);
    // Two failures at once: the antenna is out of tune and the output is lost. The command's own
    // 65 wins, and the line about the standard output is still expected, as for any code other
    // than 0.
    QTest::newRow("an antenna out of tune keeps its code")
        << QStringList{"tune", "--csv"} << CtlOutput::Captured << QStringList{"YW3108_EMULATED_ANTENNA=845,200"} << 65;
    QTest::newRow("closed") << QStringList{"read", "all", "--json"} << CtlOutput::Closed << QStringList{} << 74;
    QTest::newRow("closed, nothing printed") << QStringList{"store"} << CtlOutput::Closed << QStringList{} << 0;
    QTest::newRow("watch, closed") << QStringList{"watch", "--jsonl", "--for", "0", "--journal", "DIR/lightning.jsonl"}
                                   << CtlOutput::Closed << QStringList{} << 74;
    QTest::newRow("pipe nobody reads") << QStringList{"dump"} << CtlOutput::UnreadPipe << QStringList{} << -1;
    QTest::newRow("watch, pipe nobody reads")
        << QStringList{"watch", "--jsonl", "--for", "0", "--journal", "DIR/lightning.jsonl"} << CtlOutput::UnreadPipe
        << QStringList{} << -1;
}

void TestYW3108Ctl::lostOutputFails()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: /dev/full, a closed descriptor, SIGPIPE");
#else
    QFETCH(QStringList, arguments);
    QFETCH(CtlOutput, output);
    QFETCH(QStringList, environment);
    QFETCH(int, code);
    QTemporaryDir rowDir;
    // Each row gets a folder of its own, so a journal left by one row cannot satisfy the check of
    // another. DIR is replaced only at the start of an argument.
    arguments.replaceInStrings(QRegularExpression("^DIR/"), rowDir.path() + '/');
    arguments.replaceInStrings(QRegularExpression("^IMAGE$"), writeImage(rowDir));
    arguments.replaceInStrings(QRegularExpression("^DUMP$"),
                               writeFile(rowDir, "dump.json", dumpWith(R"({"address": "1", "value": 82})")));
    // Captured is the mode in which the output may be sent to a file, here /dev/full. For a closed
    // output or an unread pipe no file is named, since the mode itself decides where the output
    // goes.
    const CtlResult result = ctl(arguments, environment, {},
                                 output == CtlOutput::Captured ? QStringLiteral("/dev/full") : QString(), output);
    const QString err = QString::fromLocal8Bit(result.err);
    // Ended by the signal, the tool has no exit code to compare and no chance to explain itself. A
    // message about the standard output would mean that it had caught the write error and gone on.
    if (code < 0) {
        QCOMPARE(result.signal, int(SIGPIPE));
        QVERIFY2(!err.contains("standard output"), qPrintable(err));
    } else {
        QVERIFY2(result.code == code, qPrintable(err));
        // Exactly one such line is allowed with a failure and none with success. A command that
        // reported each failed write separately would show up here as several lines.
        const QStringList told = err.split('\n').filter("yw3108ctl: write error on the standard output: ");
        QCOMPARE(told.size(), code == 0 ? 0 : 1);
        if (code != 0)
            QVERIFY2(told.first().endsWith(output == CtlOutput::Closed ? "Bad file descriptor"
                                                                       : "No space left on device"),
                     qPrintable(err));
    }
    // A watch that cannot show its events still journals them all (one with --csv ends at its
    // header, before the first poll).
    const int journal = arguments.indexOf("--journal");
    // Runs for each row that names a journal, also for those ended by SIGPIPE, so an event has to
    // be journaled before it is printed. The demo board's log holds more than 30 events.
    if (journal >= 0 && !arguments.contains("--csv")) {
        QFile file(arguments.at(journal + 1));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().count('\n') > 30);
    }
#endif
}

void TestYW3108Ctl::failureClasses_data()
{
    QTest::addColumn<QStringList>("arguments");
    // An empty text leaves the variable unset and the board stays. "0" stands for no board from
    // the start, and a larger number has the board leave partway through the command. That is the
    // difference between 69, not found, and 74, lost on the way.
    QTest::addColumn<QString>("unplugAfter");
    QTest::addColumn<int>("code");
    QTest::newRow("no board") << QStringList{"read", "1"} << "0" << 69;
    QTest::newRow("no board for history") << QStringList{"history"} << "0" << 69;
    // The file only has to exist and be a regular one here. It passes the checks made before the
    // board is looked for, so the missing board is what gets reported.
    QTest::newRow("no board for flash") << QStringList{"flash", YW3108_TEST_DATA "/ctl/program.xml"} << "0" << 69;
    QTest::newRow("no board on the real bus") << QStringList{"--board=real", "read", "1"} << "" << 69;
    QTest::newRow("gone during read all") << QStringList{"read", "all"} << "3" << 74;
    QTest::newRow("gone during history") << QStringList{"history"} << "4" << 74;
    QTest::newRow("gone during info") << QStringList{"info"} << "1" << 74;
    QTest::newRow("gone before the buzzer answers") << QStringList{"buzzer", "all"} << "1" << 74;
    QTest::newRow("gone after store") << QStringList{"store"} << "1" << 74;
    QTest::newRow("gone during tune") << QStringList{"tune"} << "20" << 74;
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
    // The helper gives a regular file that this user cannot read, or an empty text where there is
    // none. Only this row needs it, so the others do not depend on it and run in any case.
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
    // The moved vendor ID is set for each row, not just the one on the real bus. The emulated
    // board is found all the same, as the rows that lose it partway show.
    const CtlResult result = ctl(arguments, environment);
    verifyCtlFailure(result, code);
}

// A named pipe would block the tool until a writer comes; the tool refuses it instead, as the
// program's loaders do. FILE stands for the pipe.
void TestYW3108Ctl::refusesFilesThatAreNotRegular_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    // The wording depends on who refuses the file: the readers of programs and dumps, the search
    // for a register description, or the flash command.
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
    // The pipe has no writer, so a tool that opened it for reading would wait there and the run
    // would not end by itself. The refusal has to come before the file is opened in that way.
    LINUX_ONLY("mkfifo makes a named pipe", QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0));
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
    // Sets the length to one byte beyond 16 MiB, 16777217 bytes, without writing any content here.
    // What the file holds does not matter, since the size is refused first.
    QVERIFY(file.resize(16 * 1024 * 1024 + 1));
    file.close();
    const CtlResult result = ctl({"run", file.fileName()});
    verifyCtlFailure(result, 66);
    QVERIFY2(result.err.contains("larger than 16 MiB"), result.err.constData());
}

// Which board each selector takes, with two boards present and the first one held by another
// program where the row says so (a held board cannot be talked to: the command's success shows
// which board it took).
void TestYW3108Ctl::boardSelection_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("firstHeld");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says"); // on the standard error; or, on success, the output
    // A command that only reads may be run with --any, but without a selector it still refuses to
    // guess between two boards. The message lists them with what --index, --device and --serial
    // would take.
    QTest::newRow("a read without selector")
        << QStringList{"read", "0x34"} << false << 64
        << "2 demo boards are present (1: emulated-hid-1 (serial YW3108-EMULATED-1); "
           "2: emulated-hid-2 (serial YW3108-EMULATED-2)): say which one";
    QTest::newRow("a write without selector") << QStringList{"write", "1", "0x52"} << false << 64
                                              << "write changes the board: say which one with --device PATH";
    QTest::newRow("a read with --any") << QStringList{"--any", "read", "0x34"} << false << 0 << "0x42";
    QTest::newRow("--any takes the free one") << QStringList{"--any", "read", "0x34"} << true << 0 << "0x42";
    // --any is refused for a command that changes the board, even though both boards are free
    // here, and the message names the selectors that do fit.
    QTest::newRow("--any for a write") << QStringList{"--any", "write", "1", "2"} << false << 64
                                       << "write changes the board: it takes --device, --serial or --index, not --any";
    QTest::newRow("--device") << QStringList{"--device", "emulated-hid-2", "write", "1", "0x52", "--verify"} << true
                              << 0 << "";
    // A held board that was named explicitly is reported as busy, 75. The tool does not move on to
    // the free one, as it does with --any.
    QTest::newRow("--device of the held one") << QStringList{"--device=emulated-hid-1", "read", "1"} << true << 75
                                              << "the demo board at emulated-hid-1 is held by another program";
    QTest::newRow("--serial") << QStringList{"--serial", "YW3108-EMULATED-2", "read", "0x34"} << true << 0 << "0x42";
    QTest::newRow("--index") << QStringList{"--index", "2", "read", "0x34"} << true << 0 << "0x42";
    QTest::newRow("--index of the held one")
        << QStringList{"--index=1", "read", "0x34"} << true << 75 << "held by another program";
    // The list holds boards 1 and 2. A number beyond it is a board that is not there, 69, while
    // --index 0 further down is wrong usage, 64, because counting starts at 1.
    QTest::newRow("--index beyond the list") << QStringList{"--index", "3", "read", "1"} << false << 69
                                             << "no demo board matches --index 3 (present: 1: emulated-hid-1";
    QTest::newRow("an unknown serial") << QStringList{"--serial", "NONE", "info"} << false << 69
                                       << "no demo board matches --serial NONE";
    QTest::newRow("an unknown path") << QStringList{"--device", "/dev/hidraw99", "info"} << false << 69
                                     << "no demo board matches --device /dev/hidraw99";
    QTest::newRow("two selectors") << QStringList{"--index", "1", "--serial", "X", "read", "1"} << false << 64
                                   << "give one of them";
    QTest::newRow("--any with a selector") << QStringList{"--any", "--index", "1", "read", "1"} << false << 64
                                           << "it excludes --device, --serial and --index";
    QTest::newRow("--index 0") << QStringList{"--index", "0", "read", "1"} << false << 64 << "from 1";
    // For list a selector narrows what is shown. The board keeps its index 2 from the full list,
    // so the number printed can be given to --index.
    QTest::newRow("list with a selector") << QStringList{"--serial", "YW3108-EMULATED-2", "list"} << false << 0
                                          << "2 application 04d8:d001 emulated-hid-2 YW3108-EMULATED-2";
    QTest::newRow("list with a selector that matches none")
        << QStringList{"--serial", "NONE", "list"} << false << 69 << "no demo board matches --serial NONE (present: 1:";
}

void TestYW3108Ctl::boardSelection()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, firstHeld);
    QFETCH(int, code);
    QFETCH(QString, says);
    QStringList environment{twoBoards};
    // -1 holds the first board for as long as the tool runs. busyBoard gives a time in
    // milliseconds instead, after which the board is let go.
    if (firstHeld)
        environment << "YW3108_EMULATED_HELD=-1";
    const CtlResult result = ctl(arguments, environment);
    if (code == 0) {
        // On success the whole output has to be the one line in says. An empty text, as for the
        // verified write, means that the exit code is all that is checked.
        QCOMPARE(result.code, 0);
        if (!says.isEmpty())
            QCOMPARE(result.lines(), QStringList(says));
        return;
    }
    verifyCtlFailure(result, code);
    QVERIFY2(result.err.contains(says.toLocal8Bit()), result.err.constData());
}

// The choice of board is a property of each row of the command table: every command with a
// board, now and to come, refuses to guess among several. A new command adds its arguments here.
void TestYW3108Ctl::everyCommandChoosesItsBoard_data()
{
    // The least each command needs to succeed on a board that has been chosen. The test runs each
    // row twice, first without a selector and then with --index 2, so the arguments must not
    // contain a selector themselves.
    const QMap<QString, QStringList> arguments{{"info", {}},
                                               {"read", {"1"}},
                                               {"write", {"1", "2"}},
                                               {"modify", {"1", "0x0f", "2"}},
                                               {"dump", {}},
                                               {"restore", {"DUMP"}},
                                               {"history", {}},
                                               {"sync-clock", {"--yes"}},
                                               {"calibrate", {"lco"}},
                                               {"measure", {}},
                                               {"buzzer", {}},
                                               {"store", {}},
                                               {"restore-defaults", {}},
                                               {"run", {YW3108_TEST_DATA "/ctl/program.xml"}},
                                               {"flash", {"IMAGE"}},
                                               {"tune", {}},
                                               {"survey", {"--minutes", "1"}},
                                               {"watch", {"--for", "0", "--journal", "JOURNAL"}}};
    // Commands without a board to choose.
    const QStringList boardless{"list", "registers", "verify"};
    QTest::addColumn<QStringList>("arguments");
    for (const QString &command : listedCommands()) {
        if (boardless.contains(command))
            continue;
        // A command that is neither in the table nor among the boardless ones stops the test here
        // and says what is needed, so a new one cannot be left out unnoticed.
        QVERIFY2(arguments.contains(command), qPrintable("give " + command + " its arguments in this table"));
        QTest::newRow(qPrintable(command)) << (QStringList{command} + arguments.value(command));
    }
}

void TestYW3108Ctl::everyCommandChoosesItsBoard()
{
    QFETCH(QStringList, arguments);
    const QString dump = writeFile(dir, "selection-dump.json", dumpWith("{\"address\": \"1\", \"value\": 82}"));
    // The same file serves both runs of the row. It gives register 1 the value 82, so the second
    // run, which takes the board, can write it.
    arguments.replaceInStrings(QRegularExpression("^DUMP$"), dump);
    arguments.replaceInStrings(QRegularExpression("^IMAGE$"), writeImage(dir));
    arguments.replaceInStrings(QRegularExpression("^JOURNAL$"), dir.filePath("selection-journal.jsonl"));
    // The survey's minute of board time passes in a few milliseconds.
    const QStringList environment{twoBoards, "YW3108_EMULATED_TIME_SCALE=3000"};
    const CtlResult result = ctl(arguments, environment);
    // The refusal counts as wrong usage and has to come before the command does anything, for the
    // harmless commands too.
    verifyCtlFailure(result, 64);
    QVERIFY2(result.err.contains("2 demo boards are present"), result.err.constData());
    // The same command takes the board it is given.
    QCOMPARE(ctl(QStringList{"--index", "2"} + arguments, environment).code, 0);
}

// A board that another program holds is busy, not absent: its own exit code, the holder where
// it is known, and --wait waits for it to be let go as for a board to arrive.
void TestYW3108Ctl::busyBoard_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("atLeastMs");
    QTest::newRow("held") << QStringList{"read", "1"} << "YW3108_EMULATED_HELD=-1" << 75 << 0;
    QTest::newRow("held through the wait")
        << QStringList{"read", "1", "--wait", "0.3"} << "YW3108_EMULATED_HELD=-1" << 75 << 300;
    // The board is let go after 300 ms and the wait allows 5 s, so success shows that the tool
    // took the board when it came free. The lower bound stays under 300 to leave room for the
    // difference between the two clocks.
    QTest::newRow("let go during the wait")
        << QStringList{"read", "1", "--wait=5"} << "YW3108_EMULATED_HELD=300" << 0 << 250;
    QTest::newRow("absent through the wait")
        << QStringList{"read", "1", "--wait", "0.2"} << "YW3108_EMULATED_UNPLUG_AFTER=0" << 69 << 200;
}

void TestYW3108Ctl::busyBoard()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(int, code);
    QFETCH(int, atLeastMs);
    const CtlResult result = ctl(arguments, {environment});
    // Only a lower bound: it proves that the tool waited. How much longer it takes depends on the
    // load of the machine, so no upper bound is set.
    QVERIFY2(result.elapsedMs >= atLeastMs, qPrintable(QString::number(result.elapsedMs)));
    if (code == 0) {
        QCOMPARE(result.code, 0);
        QCOMPARE(result.lines().size(), 1);
        return;
    }
    verifyCtlFailure(result, code);
    if (code == 75)
        QCOMPARE(result.err, QByteArray("yw3108ctl: the demo board at emulated-hid-1 is held by another program: the "
                                        "emulated holder (--wait SECONDS waits for it)\n"));
}

// Every entry of a dump is understood before anything is written, or the whole file is refused
// with the entry and the reason; -v shows that no report went to the board then.
void TestYW3108Ctl::restoreUnderstandsEveryEntry_data()
{
    const QString subRegisterMap = QStringLiteral(YW3108_TEST_DATA "/ctl/subregister_map.xml");
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says"); // success: the restored line; failure: the reason
    // 82 is 0x52. The mask 0x7f is the writable part of the register, which the tool takes from
    // the description, since the entry does not give one. The next two rows name the same register
    // in other ways and expect the same line.
    QTest::newRow("hexadecimal address") << QByteArray(R"({"address": "0x01", "name": "THRESHOLD", "value": 82})")
                                         << mapFile << 0 << "THRESHOLD 0x52 (mask 0x7f) verified";
    QTest::newRow("address as a number") << QByteArray(R"({"address": 1, "value": 82})") << mapFile << 0
                                         << "THRESHOLD 0x52 (mask 0x7f) verified";
    QTest::newRow("address as a name") << QByteArray(R"({"address": "threshold", "value": 82})") << mapFile << 0
                                       << "THRESHOLD 0x52 (mask 0x7f) verified";
    QTest::newRow("sub-register") << QByteArray(R"({"address": "8-64", "name": "TUNING_BANK", "value": 5})")
                                  << subRegisterMap << 0 << "TUNING_BANK";
    // A read-only register is no error in a dump, because dump itself puts such registers in. It
    // is passed over, and the command still succeeds.
    QTest::newRow("read-only register") << QByteArray(R"({"address": "7", "value": 5})") << mapFile << 0
                                        << "DISTANCE skipped: read-only";
    QTest::newRow("unknown address")
        << QByteArray(R"({"address": "0x99", "value": 1})") << mapFile << 66
        << "entry 1 of its registers: the register description knows no register at address 0x99; nothing was written";
    QTest::newRow("contradicting name")
        << QByteArray(R"({"address": "2", "name": "THRESHOLD", "value": 1})") << mapFile << 66
        << "its name THRESHOLD contradicts its address 2, which the register description calls LIGHTNING_REG";
    QTest::newRow("unknown name") << QByteArray(R"({"address": "NOPE", "value": 1})") << mapFile << 66
                                  << "no register is named \"NOPE\"";
    QTest::newRow("address out of range")
        << QByteArray(R"({"address": "0x100", "value": 1})") << mapFile << 66 << "no register address (0 to 255)";
    QTest::newRow("value out of range") << QByteArray(R"({"address": "1", "value": 256})") << mapFile << 66
                                        << "its value is no number from 0 to 255";
    QTest::newRow("no address") << QByteArray(R"({"value": 1})") << mapFile << 66 << "it has no address";
    // The first entry could be written by itself. The refusal names entry 2, counted from 1, and
    // the output has to stay empty, so entry 1 is not written first.
    QTest::newRow("a bad entry after a good one")
        << QByteArray(R"({"address": "1", "value": 82}, {"address": "200", "value": 1})") << mapFile << 66
        << "entry 2 of its registers";
    QTest::newRow("unknown sub-register") << QByteArray(R"({"address": "8-65", "value": 1})") << subRegisterMap << 66
                                          << "knows no register at address 8-65";
    // The entries name the register once by number and once by name, so they can only be matched
    // after both are resolved to address 1. The message then tells the two values, 0x53 (83) and
    // 0x52 (82), and where the earlier one stands.
    QTest::newRow("a register twice with different values")
        << QByteArray(
               R"({"address": "1", "value": 82}, {"address": "0", "value": 1}, {"address": "THRESHOLD", "value": 83})")
        << mapFile << 66
        << "entry 3 of its registers: it gives register 0x01 (THRESHOLD) the value 0x53, which entry 1 gives 0x52";
    // The same register twice is accepted as long as both entries agree, whichever way its address
    // is written.
    QTest::newRow("a register twice with one value")
        << QByteArray(R"({"address": "1", "value": 82}, {"address": "0x01", "value": 82})") << mapFile << 0
        << "THRESHOLD 0x52 (mask 0x7f) verified";
}

// A file that is no dump of this chip is refused with the reason, before the board is opened.
void TestYW3108Ctl::restoreRefusesWhatIsNoDump_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("says");
    // The comma after 66 is missing. That is on the second line of the text, which the message has
    // to name.
    QTest::newRow("broken JSON") << QByteArray("{\"chip\": \"YW3108\",\n  \"identification\": 66 \"registers\": []}")
                                 << "is not a register dump of yw3108ctl: its JSON breaks at line 2, column";
    QTest::newRow("an array") << QByteArray("[]") << "it is a JSON array, not an object";
    QTest::newRow("no registers key") << QByteArray(R"({"chip": "YW3108", "identification": 66})")
                                      << "it has no key \"registers\" (an array)";
    QTest::newRow("no chip") << QByteArray(R"({"identification": 66, "registers": []})") << "it has no key \"chip\"";
    QTest::newRow("no identification") << QByteArray(R"({"chip": "YW3108", "registers": []})")
                                       << "it has no key \"identification\" (a number)";
    QTest::newRow("another chip's name") << QByteArray(
        R"({"chip": "AS3935", "identification": 66, "registers": [{"address": "1", "value": 82}]})")
                                         << "was dumped from another chip (AS3935, not YW3108)";
    // The header is right in all its parts, so that the empty list of registers is the only thing
    // wrong with this file.
    QTest::newRow("no registers") << dumpWith("") << "holds no registers; nothing was restored";
}

void TestYW3108Ctl::restoreRefusesWhatIsNoDump()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, says);
    const QString dump = writeFile(dir, "no-dump.json", contents);
    // With -v each report to the board would leave a line on the standard error, so a run that is
    // refused early shows only its message there.
    const CtlResult result = ctl({"restore", dump, "--map", mapFile, "-v"});
    verifyCtlFailure(result, 66);
    QVERIFY2(result.err.contains(says.toLocal8Bit()), result.err.constData());
    QVERIFY(result.err.contains(QDir::toNativeSeparators(dump).toLocal8Bit()));
    QVERIFY(result.out.isEmpty());
}

void TestYW3108Ctl::restoreUnderstandsEveryEntry()
{
    QFETCH(QByteArray, entries);
    QFETCH(QString, map);
    QFETCH(int, code);
    QFETCH(QString, says);
    const QString dump = writeFile(dir, "restore-entries.json", dumpWith(entries));
    const CtlResult result = ctl({"restore", dump, "--map", map, "-v"});
    if (code == 0) {
        QCOMPARE(result.code, 0);
        // simplified() turns the padding between the columns into single spaces, so the expected
        // text does not depend on their widths.
        QVERIFY2(result.out.simplified().contains(says.toLocal8Bit()), result.out.constData());
        return;
    }
    verifyCtlFailure(result, code);
    QVERIFY2(result.err.contains(says.toLocal8Bit()), result.err.constData());
    QVERIFY(result.err.contains(QDir::toNativeSeparators(dump).toLocal8Bit()));
    QVERIFY(result.out.isEmpty());
}

// The same for a program: a line the player would misread refuses the file before any is played.
void TestYW3108Ctl::runUnderstandsEveryLine_data()
{
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QString>("says"); // refused: the reason; played: the line's result, empty for any
    QTest::addColumn<bool>("played");
    QTest::newRow("register above FF") << QStringList{"Write", "0x1FF", "0xFF", "0x01"}
                                       << "the register \"0x1FF\" is no hexadecimal address" << false;
    QTest::newRow("register not a number") << QStringList{"Read", "THRESHOLD", "0xFF", ""}
                                           << "the register \"THRESHOLD\" is no hexadecimal address" << false;
    QTest::newRow("sub-register") << QStringList{"Read", "0x12-0x40", "0xFF", ""} << "the player takes no sub-register"
                                  << false;
    QTest::newRow("mask above FF") << QStringList{"Modify", "0x01", "0x100", "0x01"} << "the mask \"0x100\"" << false;
    QTest::newRow("value missing") << QStringList{"Write", "0x01", "0xFF", ""} << "the value \"\"" << false;
    QTest::newRow("negative delay") << QStringList{"Delay", "", "", "-5"} << "the delay \"-5\"" << false;
    QTest::newRow("unknown command") << QStringList{"Frobnicate", "0x01", "0xFF", "0x01"}
                                     << "the command \"Frobnicate\" is none the player knows" << false;
    QTest::newRow("command in lower case")
        << QStringList{"write", "0x01", "0xFF", "0x01"} << "the command \"write\" is spelt Write" << false;
    // Numbers without a prefix are read as hexadecimal: 52 is 0x52 and not fifty-two.
    QTest::newRow("hexadecimal without 0x") << QStringList{"Write", "01", "FF", "52"} << "OK" << true;
    QTest::newRow("a telegram row of a trace") << QStringList{"Reset", "", "", ""} << "skipped" << true;
    QTest::newRow("a block telegram of a trace")
        << QStringList{"WriteBlock", "0x01", "", "{0x01}"} << "skipped" << true;
    QTest::newRow("an empty row") << QStringList{"", "", "", ""} << "skipped" << true;
    // One millisecond above the limit. The program is accepted, and the result of the line says
    // that the delay was shortened.
    QTest::newRow("a delay the player cuts")
        << QStringList{"Delay", "", "", "1001"} << "done, capped at 1000 ms" << true;
}

void TestYW3108Ctl::runUnderstandsEveryLine()
{
    QFETCH(QStringList, line);
    QFETCH(QString, says);
    QFETCH(bool, played);
    // The valid write comes first on purpose. When the second line is refused, the output has to
    // be empty, so no result of the first was printed either.
    const QString program = writeFile(dir, "lines.xml", programWith({{"Write", "0x01", "0xFF", "0x52"}, line}));
    const CtlResult result = ctl({"run", program, "--json"});
    if (played) {
        QCOMPARE(result.code, 0);
        QCOMPARE(result.json().array().size(), 2);
        QCOMPARE(result.json().array().at(1)["result"].toString(), says);
        return;
    }
    verifyCtlFailure(result, 66);
    QVERIFY2(result.err.contains(("line 2: " + says).toLocal8Bit()), result.err.constData());
    QVERIFY(result.out.isEmpty());
}

// A file that is no program is refused for what it is, before anything is played (-v shows no
// report to the board).
void TestYW3108Ctl::runRefusesWhatIsNoProgram_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("says");
    const QByteArray program = programWith({{"Write", "0x01", "0xFF", "0x52"}, {"Read", "0x01", "0xFF", ""}});
    QTest::newRow("cut short") << program.left(program.size() - 40)
                               << "is not well-formed XML: Premature end of document (line 4";
    // Replaces the word in the document type and in both tags of the root. The XML stays
    // well-formed, so the name of the root is the only reason to refuse it.
    QTest::newRow("another root") << QByteArray(program).replace("LogFile", "Registers")
                                  << "its root element is <Registers>, not <LogFile>";
    QTest::newRow("empty") << QByteArray() << "is not well-formed XML";
    QTest::newRow("no lines") << QByteArray("<LogFile Version=\"1.0.1\"/>") << "holds no program lines";
}

void TestYW3108Ctl::runRefusesWhatIsNoProgram()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, says);
    const QString program = writeFile(dir, "no-program.xml", contents);
    const CtlResult result = ctl({"run", program, "-v"});
    verifyCtlFailure(result, 66);
    QVERIFY2(result.err.contains(says.toLocal8Bit()), result.err.constData());
    QVERIFY(result.out.isEmpty());
}

// A marked image whose bootloader update image is missing is refused before the board hears of
// it (-v shows no report), naming the missing image; with --json too, on the standard error.
void TestYW3108Ctl::markedImageWithoutUpdateImage_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

void TestYW3108Ctl::markedImageWithoutUpdateImage()
{
    QFETCH(bool, json);
    // Large enough to hold the two bytes set below, which make the tool take this for a marked
    // image. The other tests flash 1000 bytes, which end long before that place.
    QByteArray marked(80000, char(0x5A));
    marked[73720] = char(0xAE);
    marked[73721] = char(0xBA);
    const QString image = writeFile(dir, "marked.bin", marked);
    QStringList arguments{"flash", image, "-v"};
    if (json)
        arguments << "--json";
    const CtlResult result = ctl(arguments);
    verifyCtlFailure(result, 66);
    QVERIFY2(result.err.contains("is an image for the newer bootloader")
                 && result.err.contains(
                     "PIC24F_USB_HID_Bootloader_Upgrade.bin first, which is neither in the working directory"),
             result.err.constData());
    // Nothing of the upgrader's progress may be there, with --json not even a document: the
    // refusal comes before the upgrade begins.
    QVERIFY(result.out.isEmpty());
}

void TestYW3108Ctl::vendorIdRefusals_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("code");
    QTest::newRow("not hexadecimal") << "zz" << 64;
    QTest::newRow("out of range") << "12345" << 64;
    // A prefix without digits must not be read as the ID 0.
    QTest::newRow("prefix alone") << "0x" << 64;
    QTest::newRow("signed") << "-1" << 64;
    // The value that the tool also uses by itself, written with a prefix. It shows that the prefix
    // is accepted and that the emulated board is still found.
    QTest::newRow("the default, prefixed") << "0x04d8" << 0;
}

void TestYW3108Ctl::vendorIdRefusals()
{
    QFETCH(QString, value);
    QFETCH(int, code);
    const CtlResult result = ctl({"read", "0x34"}, {"YW3108_VENDOR_ID=" + value});
    if (code == 0) {
        QCOMPARE(result.code, 0);
        return;
    }
    verifyCtlFailure(result, code);
    // The message repeats the value as it was given and is compared in full. The outer parentheses
    // gather the whole text before it is converted to bytes.
    QCOMPARE(result.err, ("yw3108ctl: YW3108_VENDOR_ID=" + value
                          + " is no USB vendor ID (one to four hexadecimal digits, 0 to FFFF, as in 04D8 or 0x04D8)\n")
                             .toLocal8Bit());
}

// Failures tell the register as it was written, the values of a failed verification, the board
// they concern and whether it was lost; a bad map is named by the path that was read.
void TestYW3108Ctl::messagesNameWhatWasMeant_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("unplugAfter");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const quint8 energy = reference.chip().readRegister(4);
    // The special description lets the write go out. The value to be read back is taken from the
    // reference board, since the register keeps what it had.
    QTest::newRow("verify tells the values")
        << QStringList{"write", "4", "0x55", "--verify", "--map", YW3108_TEST_DATA "/ctl/writable_energy_map.xml"} << ""
        << 65 << QStringLiteral("register 4: wrote 0x55 under mask 0xff, read back %1").arg(hexText(energy));
    // The description's writable bits hold however the register is named.
    QTest::newRow("write by number beyond the writable bits")
        << QStringList{"write", "1", "0xff"} << "" << 64
        << "register 1: bits 0x80 are read-only or not used (writable: 0x7f)";
    QTest::newRow("write by hexadecimal number of a read-only register")
        << QStringList{"write", "0x07", "1"} << "" << 64 << "register 0x07 is read-only";
    // The bits asked for are 0x1f and the writable ones 0xe0. They have none in common, so the
    // message names all of 0x1f; the row before it names only 0x80 out of 0xff.
    QTest::newRow("modify by number beyond the writable bits")
        << QStringList{"modify", "3", "0x1f", "0"} << "" << 64
        << "register 3: bits 0x1f are read-only or not used (writable: 0xe0)";
    QTest::newRow("verify of a field") << QStringList{"write", "S_LIG_L", "0x55", "--verify"} << "" << 64
                                       << "register S_LIG_L (0x04) is read-only";
    QTest::newRow("read of a board lost")
        << QStringList{"read", "0x34"} << "1" << 74
        << "reading register 0x34: the demo board at emulated-hid-1 was lost (unplugged or restarted)";
    // One step later than the row above: the board takes the write and leaves before the answer to
    // the read. The message has to say that the write was sent, because the register may have
    // changed.
    QTest::newRow("read-back of a board lost")
        << QStringList{"write", "1", "0x52", "--verify"} << "2" << 74
        << "register 1: the write was sent, but reading it back failed: the demo board at "
           "emulated-hid-1 was lost (unplugged or restarted)";
    QTest::newRow("modify beyond the writable bits")
        << QStringList{"modify", "THRESHOLD", "0x80", "0x80"} << "" << 64
        << "register THRESHOLD (0x01): bits 0x80 are read-only or not used (writable: 0x7f)";
    QTest::newRow("modify of a read-only register")
        << QStringList{"modify", "DISTANCE", "0xff", "1"} << "" << 64 << "register DISTANCE (0x07) is read-only";
    QTest::newRow("a bad map") << QStringList{"read", "THRESHOLD", "--map", "BADMAP"} << "" << 66
                               << "register description BADMAP: not well-formed XML";
    QTest::newRow("a numeric register with a field") << QStringList{"read", "1.6:4"} << "" << 0 << "";
}

void TestYW3108Ctl::messagesNameWhatWasMeant()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, unplugAfter);
    QFETCH(int, code);
    QFETCH(QString, message);
    // The elements are never closed, so reading the file fails as XML and not because the file is
    // missing.
    const QString badMap = writeFile(dir, "bad-map.xml", "<registers><unclosed>");
    arguments.replaceInStrings(QRegularExpression("^BADMAP$"), badMap);
    // The path told is the one read, in the system's own form.
    message.replace("BADMAP", QDir::toNativeSeparators(badMap));
    QStringList environment;
    if (!unplugAfter.isEmpty())
        environment << "YW3108_EMULATED_UNPLUG_AFTER=" + unplugAfter;
    // Rows that bring no description get the one of the source tree, so that names and writable
    // bits are the same wherever the test runs.
    if (!arguments.contains("--map"))
        arguments << "--map" << mapFile;
    const CtlResult result = ctl(arguments, environment);
    if (code == 0) {
        QCOMPARE(result.code, 0);
        // The expected output of the one successful row, bits 6 to 4 of register 1 as a decimal
        // number: 0x52 shifted right by 4 and masked with 7 would be 5. A further row that
        // succeeds would need its output in the table.
        QCOMPARE(result.out, QByteArray::number(reference.chip().readRegister(1) >> 4 & 7) + '\n');
        return;
    }
    verifyCtlFailure(result, code);
    // The whole standard error is compared, so a failure gives exactly one line and no second one
    // from a deeper layer.
    QCOMPARE(result.err, "yw3108ctl: " + message.toLocal8Bit() + '\n');
}

void TestYW3108Ctl::quietAndVerbose()
{
    const CtlResult quiet = ctl({"-q", "write", "1", "0x52", "--verify"});
    QCOMPARE(quiet.code, 0);
    QVERIFY(quiet.out.isEmpty() && quiet.err.isEmpty());
    QCOMPARE(ctl({"read", "1", "--quiet"}).out, QByteArray());
    // --quiet takes away the output that --json asks for. The tool refuses the pair as wrong usage
    // and does not pick one of the two.
    verifyCtlFailure(ctl({"-q", "read", "1", "--json"}), 64);
    // Errors still show.
    verifyCtlFailure(ctl({"-q", "read", "1"}, {"YW3108_EMULATED_UNPLUG_AFTER=0"}), 69);

    // Each report to the board and back: the read request of register 1 and its answer.
    const CtlResult verbose = ctl({"-v", "read", "1"});
    QCOMPARE(verbose.code, 0);
    QCOMPARE(verbose.out, hexText(reference.chip().readRegister(1)).toLatin1() + '\n');
    const QStringList lines = QString::fromLocal8Bit(verbose.err).split('\n', Qt::SkipEmptyParts);
    // Two reports for one register: opening the board and reading one value cause no further
    // traffic that would show here. The value itself stays on the standard output, apart from
    // these lines.
    QCOMPARE(lines.size(), 2);
    // Each with its time to the millisecond.
    const QRegularExpression sent(QStringLiteral("^yw3108ctl: \\d\\d:\\d\\d:\\d\\d\\.\\d{3} sent report 1, 4 bytes: "));
    const QRegularExpression received(
        QStringLiteral("^yw3108ctl: \\d\\d:\\d\\d:\\d\\d\\.\\d{3} received report 1, 4 bytes: "));
    QVERIFY2(sent.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
    QVERIFY2(received.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
}

// One compact document per line unless --pretty; times with their offset from UTC.
void TestYW3108Ctl::jsonConventions()
{
    const CtlResult compact = ctl({"info", "--json"});
    QCOMPARE(compact.code, 0);
    QCOMPARE(compact.out.count('\n'), 1);
    QVERIFY(compact.json().isObject());
    const CtlResult pretty = ctl({"info", "--pretty"});
    QCOMPARE(pretty.code, 0);
    QVERIFY(pretty.out.count('\n') > 3);
    // info holds no times, so the documents of two separate runs can be compared as a whole. It
    // shows that --pretty changes the layout only, and that it gives JSON without --json beside
    // it.
    QCOMPARE(pretty.json().object(), compact.json().object());

    // The PC's times with their offset, +00:00 for UTC as the journal has it; the board clock's
    // readings as it shows them, with none, as the journal has them.
    const QRegularExpression withOffset(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    const QRegularExpression boardClock(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
    // UTC, a zone to the east and one to the west of it, for both signs of the offset. UTC has to
    // come out as +00:00, since the pattern does not take a Z.
    for (const QByteArray &zone : {QByteArray("UTC"), QByteArray("Europe/Berlin"), QByteArray("America/New_York")}) {
        const CtlResult history = ctl({"history", "--json"}, {"TZ=" + zone});
        QCOMPARE(history.code, 0);
        const QJsonObject log = history.json().object();
        QVERIFY2(withOffset.match(log["pc"].toString()).hasMatch(), qPrintable(log["pc"].toString()));
        for (const char *key : {"board_time", "log_started"})
            QVERIFY2(boardClock.match(log[key].toString()).hasMatch(), qPrintable(log[key].toString()));
        const QJsonObject event = log["events"].toArray().first().toObject();
        QVERIFY2(withOffset.match(event["time"].toString()).hasMatch(), qPrintable(event["time"].toString()));
        QVERIFY2(boardClock.match(event["board_time"].toString()).hasMatch(),
                 qPrintable(event["board_time"].toString()));
        // The journal's pair of distances.
        QCOMPARE(event["distance"].toString(), LightningHistory::distanceText(event["distance_km"].toInt()));
        // A wrong offset would put the time off by hours although its form is right. Turned into a
        // moment and compared with the clock, it has to agree within a minute.
        QVERIFY(qAbs(ctlTime(log["pc"]).secsTo(QDateTime::currentDateTime())) < 60);
        const QString
            clock = ctl({"sync-clock", "--yes", "--json"}, {"TZ=" + zone}).json().object()["clock"].toString();
        QVERIFY2(withOffset.match(clock).hasMatch(), qPrintable(clock));
    }

    // A read names the register and says whether it read a field.
    const CtlResult field = ctl({"read", "1.6:4", "--json", "--map", mapFile});
    QCOMPARE(field.json().object()["name"].toString(), QStringLiteral("THRESHOLD"));
    QCOMPARE(field.json().object()["field"].toString(), QStringLiteral("6:4"));
    // Bits 6 to 4 make the mask 0x70. The read of the whole register below has no member field,
    // which is how a script can tell the two apart.
    QCOMPARE(field.json().object()["mask"].toInt(), 0x70);
    const CtlResult whole = ctl({"read", "1", "--json", "--map", mapFile});
    QCOMPARE(whole.json().object()["name"].toString(), QStringLiteral("THRESHOLD"));
    QVERIFY(!whole.json().object().contains("field"));
}

void TestYW3108Ctl::registersWithoutBoard()
{
    const CtlResult result = ctl({"registers", "--json", "--map", mapFile}, {"YW3108_EMULATED_UNPLUG_AFTER=0"});
    QCOMPARE(result.code, 0);
    const QJsonArray registers = result.json().array();
    QCOMPARE(registers.at(1)["name"].toString(), QStringLiteral("THRESHOLD"));
    QCOMPARE(registers.at(1)["writable"].toInt(), 0x7F);
    // With no board involved there is none to choose, so a selector is wrong usage here and not
    // quietly ignored.
    verifyCtlFailure(ctl({"registers", "--index", "1"}), 64);
}

// The completion the package installs, run by bash as it runs it: the words on the line so far,
// the last being completed, split as bash splits them (at each "=" too), against the tool
// itself. DIR stands for a folder holding journal.jsonl, "my credentials" and sub/.
void TestYW3108Ctl::bashCompletion_data()
{
    // words is the line as typed, without the tool's name, and its last element is the word being
    // completed; an empty one stands for a cursor after a space. offered must be in sorted order,
    // because the test sorts what bash returns before comparing.
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered");
    const QString subRegisterMap = QStringLiteral(YW3108_TEST_DATA "/ctl/subregister_map.xml");
    QTest::newRow("commands") << QStringList{"re"} << QStringList{"read", "registers", "restore", "restore-defaults"};
    QTest::newRow("register names") << QStringList{"write", "TH"} << QStringList{"THRESHOLD"};
    QTest::newRow("read all") << QStringList{"read", "a"} << QStringList{"all"};
    // The proposals come from the tool itself, which has to be asked with the same --board as on
    // the line; otherwise it would not list the emulated board.
    QTest::newRow("board paths") << QStringList{"--board=emulated", "--device", ""} << QStringList{"emulated-hid-1"};
    QTest::newRow("board paths after =") << QStringList{"--board=emulated", "--device="}
                                         << QStringList{"emulated-hid-1"};
    QTest::newRow("serial numbers") << QStringList{"--board", "emulated", "--serial", ""}
                                    << QStringList{"YW3108-EMULATED-1"};
    QTest::newRow("register names after --board=")
        << QStringList{"--board=emulated", "read", "TH"} << QStringList{"THRESHOLD"};
    QTest::newRow("boards after --board=") << QStringList{"--board="} << QStringList{"emulated", "real"};
    QTest::newRow("a board begun after --board=") << QStringList{"--board=em"} << QStringList{"emulated"};
    QTest::newRow("register names of --map=")
        << QStringList{"--map=" + subRegisterMap, "write", "TUN"} << QStringList{"TUNING_BANK"};
    QTest::newRow("register names of --map")
        << QStringList{"read", "--map", subRegisterMap, "TUN"} << QStringList{"TUNING_BANK"};
    QTest::newRow("options") << QStringList{"--wa"} << QStringList{"--wait"};
    // --verify is offered here because write takes it. The next row types the same beginning after
    // read, which does not, and must not be offered it.
    QTest::newRow("a command's options") << QStringList{"write", "--ver"}
                                         << QStringList{"--verbose", "--verify", "--version"};
    QTest::newRow("an option the command does not take")
        << QStringList{"read", "--ver"} << QStringList{"--verbose", "--version"};
    QTest::newRow("after an option's value")
        << QStringList{"--index", "1", "watch", "--journal", "night", "--un"} << QStringList{"--until-alert"};
    QTest::newRow("after an option's value after =")
        << QStringList{"watch", "--journal=night", "--un"} << QStringList{"--until-alert"};
    QTest::newRow("the command after an option's value")
        << QStringList{"--wait", "5", "calibrate", ""} << QStringList{"lco", "rco"};
    QTest::newRow("the command after an option's value after =")
        << QStringList{"--wait=5", "calibrate", ""} << QStringList{"lco", "rco"};
    QTest::newRow("calibration") << QStringList{"calibrate", ""} << QStringList{"lco", "rco"};
    QTest::newRow("journal") << QStringList{"watch", "--journal", "DIR/jo"} << QStringList{"DIR/journal.jsonl"};
    // After an equals sign only the value is offered, without the option before it, since bash
    // treats the value as a word of its own.
    QTest::newRow("journal after =") << QStringList{"watch", "--journal=DIR/jo"} << QStringList{"DIR/journal.jsonl"};
    QTest::newRow("config") << QStringList{"watch", "--config", "DIR/s"} << QStringList{"DIR/sub"};
    QTest::newRow("credentials") << QStringList{"watch", "--mqtt-credentials=DIR/my"}
                                 << QStringList{"DIR/my credentials"};
    QTest::newRow("textfile") << QStringList{"watch", "--prometheus-textfile", "DIR/"}
                              << QStringList{"DIR/journal.jsonl", "DIR/my credentials", "DIR/sub"};
    QTest::newRow("a dump") << QStringList{"restore", "DIR/j"} << QStringList{"DIR/journal.jsonl"};
}

void TestYW3108Ctl::bashCompletion()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: bash and its programmable completion");
#else
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkdir("sub"));
    for (const char *name : {"journal.jsonl", "my credentials"})
        QVERIFY(!writeFile(files, name, "").isEmpty());
    // Replaces DIR at the start of a word or right after an option with its equals sign. The group
    // puts the option back; for a word without one it is empty.
    words.replaceInStrings(QRegularExpression("^(--[a-z-]+=)?DIR"), "\\1" + files.path());
    offered.replaceInStrings(QRegularExpression("^DIR"), files.path());
    // bash's words: "--map=FILE" is three of them, "--board=" two.
    QStringList line{QStringLiteral(YW3108CTL_PATH)};
    for (const QString &word : qAsConst(words)) {
        // Splits at the first equals sign: "--journal=night" becomes --journal, the sign and
        // night. With nothing after the sign, no third word is added, so the sign itself is the
        // last word and the one being completed.
        const int equals = word.indexOf('=');
        if (equals < 0) {
            line << word;
            continue;
        }
        line << word.left(equals) << QStringLiteral("=");
        if (equals + 1 < word.size())
            line << word.mid(equals + 1);
    }
    // complete -p prints how the completion is bound, which becomes the first line of the output.
    // It also fails when there is no such binding, so the words are not set in that case.
    QString script = QStringLiteral("source '%1' && complete -p yw3108ctl && COMP_WORDS=(")
                         .arg(QStringLiteral(YW3108CTL_COMPLETION));
    // The single quotes keep an empty word and one with a space as one element of the array. The
    // words of the table must not contain a single quote themselves.
    for (const QString &word : qAsConst(line))
        script += '\'' + word + "' ";
    // COMP_CWORD is the index of the word being completed, the last one: for calibrate and an
    // empty word the array has 3 elements and the index is 2. printf puts each proposal on a line
    // of its own, so a name with a space stays one proposal.
    script += QStringLiteral("); COMP_CWORD=%1; _yw3108ctl; printf '%s\\n' \"${COMPREPLY[@]}\"").arg(line.size() - 1);
    QProcess bash;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A board set in the tester's own environment would decide what the tool lists and change the
    // proposals. The rows choose the board on the line instead.
    environment.remove("YW3108_BOARD");
    bash.setProcessEnvironment(environment);
    bash.start("bash", {"-c", script});
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitCode(), 0);
    QStringList completions = QString::fromLocal8Bit(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The completion is bound to the tool's name.
    QCOMPARE(completions.value(0), QStringLiteral("complete -F _yw3108ctl yw3108ctl"));
    // The binding was checked above and is no proposal, so it goes before the sorting, which would
    // otherwise mix it in with them.
    completions.removeFirst();
    completions.sort();
    QCOMPARE(completions, offered);
#endif
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The include after it
// brings in the meta-object code for the class, which is needed here because the class is declared
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TestYW3108Ctl)
#include "tst_yw3108ctl.moc"
