/*
 * Gives the trace loaders, the register description loader and the regular-file class input that
 * could hang or exhaust them, and makes writers fail on a tiny tmpfs. Data rows name a loader or
 * writer, a kind of file and the outcome; the tests build the file, call the matching member
 * function and compare the table, the prompts and the debug line. A refused file must leave the
 * table as it was, and a failed write must leave an old file untouched. The limits are tested
 * close to their edges, so changing one in the loaders means changing the numbers here.
 */
#include "base/KOVRegularFile.h"
#include "regmap/RegisterDescriptionFile.h"
#include "support/LinuxOnly.h"
#include "support/NamedPipe.h"
#include "support/gui/ScriptedPrompts.h"
#include "trace/KOVTraceSerializer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#ifndef Q_OS_WIN
#include <sys/mount.h>
#include <sys/stat.h>
#endif

// Files that no loader may block on, read past or grow without bound for, and writes that fail.
namespace {

// Six cells, which is why an unchanged table is expected to have 6 columns in the rows below.
const QStringList writeRow = {"Write", "0x01", "0xFF", "0x96", "OK", "Write Register"};

using Loader = void (KOVTraceSerializerInterface::*)(QString, QStandardItemModel *);
using Writer = Loader;

// Turns a name from the data rows into a pointer to the member that loads this format. Any name
// but the first two gives the text loader.
Loader loader(const QString &name)
{
    if (name == "program")
        return &KOVTraceSerializerInterface::loadXml;
    if (name == "script")
        return &KOVTraceSerializerInterface::importScript;
    return &KOVTraceSerializerInterface::loadText;
}

// The title of the prompt that the loader of the same name shows. It has to follow the same choice
// as loader().
QString loaderTitle(const QString &name)
{
    return name == "program" ? "Open Command File" : name == "script" ? "Import Command File" : "Open Text File";
}

// True only if the file opened and took all the bytes, so a test does not go on with a file cut
// short.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

#ifndef Q_OS_WIN
// A file that cannot be read gives a marker that differs from the expected content, so the
// comparison fails instead of passing on an empty result.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
#endif

// Makes the hostile file at path: "fifo" (Linux only), "directory", or the given bytes.
bool makeFile(const QString &path, const QString &kind, const QByteArray &bytes)
{
#ifndef Q_OS_WIN
    // No process writes to this pipe, so a plain blocking open for reading would wait forever. A
    // loader that does so hangs the test.
    if (kind == "fifo")
        return mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
    if (kind == "directory")
        return QDir().mkdir(path);
    return writeBytes(path, bytes);
}

// Builds rows in which row n holds n cells: 3 rows of a semicolon with a line end give 1, 2 and 3
// semicolons on three lines. The cells grow with the square of the rows, so 1500 rows already hold
// 1500 * 1501 / 2 = 1125750 of them.
QByteArray widening(int rows, const QByteArray &before, const QByteArray &cell, const QByteArray &after)
{
    QByteArray text;
    for (int row = 1; row <= rows; ++row)
        text += before + cell.repeated(row) + after;
    return text;
}

#ifndef Q_OS_WIN
// A tmpfs of a few pages mounted on a temporary directory for the fixture's lifetime.
class SmallFilesystem
{
public:
    SmallFilesystem()
    {
        // Mounting needs rights that a test run may not have. A failure is kept as text for the
        // test to skip with; errno is read before another call can change it.
        if (::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=64k") == 0)
            mounted = true;
        else
            why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFilesystem()
    {
        // A lazy unmount works even while a file in it is still open. It runs before the member
        // dir is destroyed, which then removes an ordinary directory.
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    // Repeats the size of the first mount and adds the read-only flag. Files already there stay
    // readable.
    bool remountReadOnly()
    {
        return ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k")
               == 0;
    }
    // Writes a filler file until no byte is left.
    void fill()
    {
        QFile filler(dir.filePath("filler"));
        // Unbuffered, so that each write reaches the filesystem and reports at once that there is
        // no room.
        if (filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            // At most 16 blocks of 4096 bytes fit into 64 KiB, so the loop ends soon.
            const QByteArray block(4096, 'f');
            while (filler.write(block) > 0) {
            }
        }
    }

    QTemporaryDir dir;
    bool mounted = false;
    QString why;
};
#endif

} // namespace

class tst_HostileFiles : public QObject
{
    Q_OBJECT

private:
    // One serializer serves all the tests of the class, so a refused file must not disturb the
    // loads after it.
    KOVTraceSerializer serializer;

private slots:
    // Each trace loader appends to a table that holds one row already.
    void traceLoaderHostileFiles_data()
    {
        QTest::addColumn<QString>("loaderName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("rowsAdded");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("message"); // the reason after the file name; empty: none
        QTest::addColumn<QString>("debug");   // a pattern of the debug line; empty: none

        // 16777217 bytes, one more than the 16 MiB that are allowed.
        const QByteArray huge = QByteArray(16 * 1024 * 1024 + 1, '\n');
        const QString tooLarge = "It is larger than 16 MiB, far more than any program.";
        const QString tooManyCells = "It makes a table of more than 1048576 cells, far more than any program.";
        for (const QString name : {"program", "script", "text"}) {
            const QByteArray row = name.toLatin1();
            // What cannot be opened is told in a debug line and not in a prompt. Error 5 is
            // QFileDevice::OpenError.
            QTest::newRow(row + ": named pipe") << name << "fifo" << QByteArray() << 0 << 6 << ""
                                                << "cannot open .* for reading, error 5 .*Not a regular file";
            QTest::newRow(row + ": directory") << name << "directory" << QByteArray() << 0 << 6 << ""
                                               << "cannot open .* for reading, error 5 .*Is a directory";
            QTest::newRow(row + ": huge") << name << "bytes" << huge << 0 << 6 << tooLarge << "";
        }
        QTest::newRow("program: empty") << "program"
                                        << "bytes" << QByteArray() << 0 << 6 << ""
                                        << "";
        QTest::newRow("script: empty") << "script"
                                       << "bytes" << QByteArray() << 0 << 6 << ""
                                       << "";
        // An empty text still adds one row, since the text loader adds a row for what follows the
        // last line end, here nothing. The other two formats add none.
        QTest::newRow("text: empty") << "text"
                                     << "bytes" << QByteArray() << 1 << 6 << ""
                                     << "";

        // Exactly a million levels are still within the limit. The file breaks off without a
        // closing tag, yet the loader adds no row and shows no prompt; the next data row has one
        // level more and is refused.
        QTest::newRow("program: deep nesting, never closed")
            << "program"
            << "bytes" << QByteArray("<a>").repeated(1000000) << 0 << 6 << ""
            << "";
        QTest::newRow("program: nesting beyond a million levels")
            << "program"
            << "bytes" << QByteArray("<a>").repeated(1000001) << 0 << 6
            << "It nests elements more than 1000000 levels deep, far more than any program."
            << "";
        // The child of the root counts as a single row, however deep its content goes. A parser
        // that called itself for each level could run out of stack here.
        QTest::newRow("program: deep nesting, closed")
            << "program"
            << "bytes" << QByteArray("<a>").repeated(300000) + QByteArray("</a>").repeated(300000) << 1 << 6 << ""
            << "";
        // A million pairs of parentheses around the arguments still make one command and one row.
        QTest::newRow("script: deep parentheses")
            << "script"
            << "bytes"
            << "KOVWriteByte" + QByteArray("(").repeated(1000000) + "1,2" + QByteArray(")").repeated(1000000) + ";\n"
            << 1 << 6 << ""
            << "";

        // Rows that keep getting wider: accepted while the table stays within its cells.
        QTest::newRow("text: widening rows") << "text"
                                             << "bytes" << widening(400, "", ";", "\n") << 401 << 401 << ""
                                             << "";
        // The widest row has 400 cells, so the table becomes 401 rows of 400 columns, 160400
        // cells. In the text format above, 400 semicolons separate 401 cells and the end of the
        // file adds a row, hence 401 in both places.
        QTest::newRow("program: widening rows")
            << "program"
            << "bytes" << widening(400, "<LOG>", "<c>x</c>", "</LOG>").prepend("<L>").append("</L>") << 400 << 400 << ""
            << "";
        // 1501 new rows and the one there, at 1501 columns, would make 2254502 cells. The file
        // itself has little more than 1 MB, so it is the limit on cells that stops it and not the
        // one on size.
        QTest::newRow("text: widening beyond the table")
            << "text"
            << "bytes" << widening(1500, "", ";", "\n") << 0 << 6 << tooManyCells << "";
        // A single line of 8388608 semicolons would need 8388609 columns. The next data row
        // reaches the limit the other way, by rows.
        QTest::newRow("text: one line of separators")
            << "text"
            << "bytes" << QByteArray(8 * 1024 * 1024, ';') << 0 << 6 << tooManyCells << "";
        QTest::newRow("text: millions of lines")
            << "text"
            << "bytes" << QByteArray(8 * 1024 * 1024, '\n') << 0 << 6 << tooManyCells << "";
        QTest::newRow("program: widening beyond the table")
            << "program"
            << "bytes" << widening(1500, "<LOG>", "<c/>", "</LOG>").prepend("<L>").append("</L>") << 0 << 6
            << tooManyCells << "";
        // 200000 commands and the row there, at 6 columns, would make 1200006 cells from a file of
        // 2 MB.
        QTest::newRow("script: too many lines")
            << "script"
            << "bytes" << QByteArray("Delay(1);\n").repeated(200000) << 0 << 6 << tooManyCells << "";
    }

    void traceLoaderHostileFiles()
    {
        QFETCH(QString, loaderName);
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(int, rowsAdded);
        QFETCH(int, columns);
        QFETCH(QString, message);
        QFETCH(QString, debug);

        // Skips before makeFile(), which knows no pipes on Windows and would write an ordinary
        // empty file instead.
        if (kind == "fifo") {
            LINUX_ONLY("mkfifo makes a named pipe");
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("hostile");
        QVERIFY(makeFile(path, kind, content));
        QStandardItemModel model;
        QList<QStandardItem *> items;
        // The model takes ownership of the items when the row is appended.
        for (const QString &text : writeRow)
            items.append(new QStandardItem(text));
        model.appendRow(items);
        // Set up after the first row, whose six columns would otherwise be counted as well.
        QSignalSpy columnsInserted(&model, &QAbstractItemModel::columnsInserted);

        ScriptedPrompts prompts;
        // Qt Test fails a test in which an announced message does not come, so this checks the
        // debug line as well as hiding it.
        if (!debug.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(debug));
        KOVTraceSerializerInterface &interface = serializer;
        (interface.*loader(loaderName))(path, &model);

        // The row that was there counts too: a refused file leaves exactly one.
        QCOMPARE(model.rowCount(), 1 + rowsAdded);
        QCOMPARE(model.columnCount(), columns);
        // The columns of a wider file are added in one step.
        QCOMPARE(columnsInserted.size(), columns > 6 ? 1 : 0);
        if (message.isEmpty()) {
            QCOMPARE(prompts.messages.size(), 0);
        } else {
            QCOMPARE(prompts.messages.size(), 1);
            QCOMPARE(prompts.messages.first().icon, QMessageBox::Warning);
            QCOMPARE(prompts.messages.first().title, loaderTitle(loaderName));
            QCOMPARE(prompts.messages.first().text, QString("Cannot read file %1:\n%2").arg(path, message));
        }
    }

    // The table's limit counts the rows it holds already: a file that would fit an empty table
    // is refused by one that it would take beyond the limit, and nothing of it is added.
    void cellLimitCountsTheRowsThere_data()
    {
        QTest::addColumn<QString>("loaderName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("rowsThere");
        QTest::addColumn<int>("rowsAdded");
        constexpr int fileRows = 5000;
        // With the 5000 rows of 6 cells of the file, 174762 rows fit the 1048576 cells, 174763 do not.
        // The text loader ends with one more row, empty, after the last line.
        const QByteArray text = QByteArray("Write;0x01;0xFF;0x96;OK;c\n").repeated(fileRows - 1);
        const QByteArray script = QByteArray("Delay(1);\n").repeated(fileRows);
        const QByteArray program = "<L>" + QByteArray("<LOG><a/><b/><c/><d/><e/><f/></LOG>").repeated(fileRows)
                                   + "</L>";
        for (const auto &file :
             {std::make_pair("text", text), std::make_pair("script", script), std::make_pair("program", program)}) {
            const QByteArray name(file.first);
            // The file alone makes 5000 * 6 = 30000 cells and is accepted.
            QTest::newRow(name + ", empty table") << QString(name) << file.second << 0 << fileRows;
            // 169762 rows are there and 5000 come: 174762 * 6 = 1048572 cells, 4 below the limit.
            QTest::newRow(name + ", up to the limit") << QString(name) << file.second << 174762 - fileRows << fileRows;
            // One row more makes 174763 * 6 = 1048578 cells, 2 above the limit, and none of the
            // file's rows may be added.
            QTest::newRow(name + ", one row beyond") << QString(name) << file.second << 174763 - fileRows << 0;
        }
    }
    void cellLimitCountsTheRowsThere()
    {
        QFETCH(QString, loaderName);
        QFETCH(QByteArray, content);
        QFETCH(int, rowsThere);
        QFETCH(int, rowsAdded);
        QTemporaryDir dir;
        const QString path = dir.filePath("rows");
        QVERIFY(writeBytes(path, content));
        // Makes rows without items. They take their place in the table and count as cells all the
        // same.
        QStandardItemModel model(rowsThere, 6);
        ScriptedPrompts prompts;
        KOVTraceSerializerInterface &interface = serializer;
        (interface.*loader(loaderName))(path, &model);
        QCOMPARE(model.rowCount(), rowsThere + rowsAdded);
        QCOMPARE(prompts.messages.size(), rowsAdded ? 0 : 1);
        if (!rowsAdded)
            QVERIFY(prompts.messages.first().text.endsWith(
                "It makes a table of more than 1048576 cells, far more than any program."));
    }

    void registerDescriptionHostileFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("notFound"); // else a parse error
        QTest::newRow("named pipe") << "fifo" << QByteArray() << true;
        QTest::newRow("directory") << "directory" << QByteArray() << true;
        // An empty file can be opened, so it is a parse error and not a missing file.
        QTest::newRow("empty") << "bytes" << QByteArray() << false;
        QTest::newRow("deep nesting") << "bytes" << QByteArray("<a>").repeated(1000000) << false;
        QTest::newRow("deep nesting, closed")
            << "bytes" << QByteArray("<a>").repeated(300000) + QByteArray("</a>").repeated(300000) << false;
    }

    // The start-up's register_map.xml: the loader's two texts, never a block.
    void registerDescriptionHostileFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(bool, notFound);
        if (kind == "fifo") {
            LINUX_ONLY("mkfifo makes a named pipe");
        }
        QTemporaryDir dir;
        QVERIFY(makeFile(dir.filePath("register_map.xml"), kind, content));
        RegisterDescriptionFile description;
        QString error;
        try {
            // The loader reports a failure by throwing a QString. If it threw nothing, error would
            // stay empty and the comparison below would fail.
            description.loadRegisterFile(dir.path(), QString());
        } catch (const QString &text) {
            error = text;
        }
        const QString expected =
            notFound ? "The file register_map.xml could not be found. This file is needed to describe the register "
                       "map of your chip. Without this file the Register Map feature can not be used. Please "
                       "contact your contact at kov for advice."
                     : "XML parse error in file: " + QDir::currentPath() + "/register_map.xml!";
        QCOMPARE(error, expected);
        // No registers may be left over from a file that was refused halfway.
        QCOMPARE(description.registerCount(), 0);
    }

    void failedWritesAreTold_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        for (const QString writer : {"program", "script", "text"}) {
            const QByteArray row = writer.toLatin1();
            QTest::newRow(row + ": full filesystem") << writer << "full"
                                                     << "No space left on device";
            // The existing file is found not writable before it is opened, which gives a text of
            // its own with the path in it. For a new file the reason comes from the system.
            QTest::newRow(row + ": read-only folder") << writer << "read-only"
                                                      << "Existing file %1 is not writable";
            QTest::newRow(row + ": read-only folder, new file") << writer << "read-only new"
                                                                << "Read-only file system";
            QTest::newRow(row + ": folder gone") << writer << "gone"
                                                 << "No such file or directory";
        }
    }

    void failedWritesAreTold()
    {
#ifdef Q_OS_WIN
        QSKIP("Linux only: mount makes a small and a read-only tmpfs");
#else
        QFETCH(QString, writer);
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        SmallFilesystem filesystem;
        if (!filesystem.mounted)
            QSKIP(qPrintable("no tmpfs can be mounted here (" + filesystem.why + ")"));
        const QString path = failure == "gone" ? filesystem.dir.filePath("gone/p") : filesystem.dir.filePath("p");
        // The folder is made and removed again for every kind of failure, which has to happen
        // before the filesystem is filled or made read-only. For the kind gone the target's folder
        // is then missing.
        QDir().mkdir(filesystem.dir.filePath("gone"));
        // These two kinds start with an old file, whose content must survive the failed write.
        const bool oldFile = failure == "full" || failure == "read-only";
        if (oldFile)
            QVERIFY(writeBytes(path, "old file"));
        QDir(filesystem.dir.filePath("gone")).removeRecursively();
        // Comes after the old file is written, since no room would be left for it afterwards.
        if (failure == "full")
            filesystem.fill();
        if (failure.startsWith("read-only"))
            QVERIFY(filesystem.remountReadOnly());

        QStandardItemModel model;
        // The cell texts alone are 33 characters a row, 66000 in all, more than the 65536 bytes of
        // the filesystem.
        for (int row = 0; row < 2000; ++row) {
            QList<QStandardItem *> items;
            for (const QString &text : writeRow)
                items.append(new QStandardItem(text));
            model.appendRow(items);
        }
        ScriptedPrompts prompts;
        // Covers both places of failure: a folder that is gone fails at opening, a full filesystem
        // can also fail while writing.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("cannot (open|write) .*"));
        KOVTraceSerializerInterface &interface = serializer;
        const Writer write = writer == "program"  ? &KOVTraceSerializerInterface::saveXml
                             : writer == "script" ? &KOVTraceSerializerInterface::exportScript
                                                  : &KOVTraceSerializerInterface::saveText;
        (interface.*write)(path, &model);

        QCOMPARE(prompts.messages.size(), 1);
        const KOVPrompts::Message message = prompts.messages.first();
        QCOMPARE(message.icon, QMessageBox::Warning);
        QCOMPARE(message.title, QString(writer == "program"  ? "Save Command File"
                                        : writer == "script" ? "Export File"
                                                             : "Save Text File"));
        // The %1 inside the reason is replaced first, because arg() with two texts fills the
        // markers in one pass and does not look into what it has inserted.
        QCOMPARE(message.text, QString("Cannot write file %1:\n%2.").arg(path, QString(reason).replace("%1", path)));
        if (!oldFile) {
            // A failed write must not leave a partial new file behind.
            QVERIFY(!QFileInfo::exists(path));
        } else {
            QCOMPARE(contentOf(path), QByteArray("old file"));
            // Looks for leftovers of the write: a temporary file named after the target would
            // contain a p as well. The filler's name has none.
            QCOMPARE(QDir(filesystem.dir.path()).entryList(QDir::Files).filter("p"), QStringList{"p"});
        }
#endif
    }

    // Every byte reads back as it is, 0x1A among them, which ends a file that the C runtime reads
    // in text mode on Windows; in text mode only line ends change.
    void regularFileReadsEveryByte_data()
    {
        QTest::addColumn<bool>("textMode");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        // All 256 values, with zero, carriage return and line feed among them; in binary mode none
        // may be changed or dropped.
        QByteArray everyByte;
        for (int value = 0; value < 256; ++value)
            everyByte.append(char(value));
        QTest::newRow("binary, every byte value") << false << everyByte << everyByte;
        QTest::newRow("text mode, 0x1A inside")
            << true << QByteArray("first\r\n\x1a second\r\nthird") << QByteArray("first\n\x1a second\nthird");
    }

    void regularFileReadsEveryByte()
    {
        QFETCH(bool, textMode);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("bytes.bin");
        QVERIFY(writeBytes(path, bytes));
        KOVRegularFile file(path);
        // In text mode just the Text flag is passed; openForReading() adds the reading itself.
        QVERIFY2(file.openForReading(textMode ? QIODevice::Text : QIODevice::ReadOnly), qPrintable(file.errorString()));
        QCOMPARE(file.readAll(), expected);
    }

    // What is no regular file is refused on the handle opened, at once: a named pipe (on Windows
    // one in \\.\pipe\, on Linux a FIFO) and a character device.
    void regularFileRefusesPipesAndDevices_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "pipe";
        QTest::newRow("character device") << "device";
    }

    void regularFileRefusesPipesAndDevices()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const NamedPipe pipe(dir.filePath("pipe"));
        QVERIFY(pipe.isValid());
#ifdef Q_OS_WIN
        const QString device = "NUL";
#else
        // This device opens without an error and reads as empty, so it must be refused for its
        // type and not because opening it fails.
        const QString device = "/dev/null";
#endif
        KOVRegularFile file(kind == "pipe" ? pipe.path() : device);
        // The pipe has no data to offer, so the call has to return by itself instead of waiting
        // for some.
        QVERIFY(!file.openForReading());
        QCOMPARE(file.errorString(), QString("Not a regular file"));
    }
};

QTEST_MAIN(tst_HostileFiles)
#include "tst_hostilefiles.moc"
