// The check that decides, before the board is switched into its bootloader, whether a file can
// be flashed as its application image.

#include "firmware/FirmwareImageCheck.h"
#include "support/LinuxOnly.h"
#include "support/ProgramFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The application area from 0x1E00 to the end of program memory (0x20000), two image bytes per
// device address; a marked image goes from address 0.
constexpr int applicationArea = 246784;
constexpr int programMemory = 262144;

// An image carrying the newer bootloader's marker at 0x11FF8.
QByteArray markedImage(int size)
{
    QByteArray data = imagePattern(size);
    data[0x11FF8] = char(0xAE);
    data[0x11FF9] = char(0xBA);
    return data;
}

const QString updateImageName = "PIC24F_USB_HID_Bootloader_Upgrade.bin";

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The working directory, changed for the lifetime of the object.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const QString &path)
        : previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~WorkingDirectory() { QDir::setCurrent(previous); }

private:
    const QString previous;
};

} // namespace

class tst_FirmwareImageCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("reason"); // empty: the image can be flashed
        QTest::addColumn<int>("limit");

        QTest::newRow("one byte") << "file" << 1 << "" << applicationArea;
        QTest::newRow("fills the application area") << "file" << applicationArea << "" << applicationArea;
        QTest::newRow("link to an image") << "link" << 100 << "" << applicationArea;
        QTest::newRow("marked image beyond the application area")
            << "marked" << applicationArea + 1000 << "" << programMemory;
        QTest::newRow("empty") << "file" << 0 << "is empty." << applicationArea;
        QTest::newRow("one byte too large")
            << "file" << applicationArea + 1 << "holds 246785 bytes, more than" << applicationArea;
        QTest::newRow("2 MB") << "file" << 2 * 1024 * 1024 << "holds 2097152 bytes, more than" << applicationArea;
        QTest::newRow("marked image beyond program memory")
            << "marked" << programMemory + 1 << "holds 262145 bytes, more than" << programMemory;
        QTest::newRow("a directory") << "directory" << 0 << "is not a regular file" << applicationArea;
        QTest::newRow("a named pipe, never opened") << "fifo" << 0 << "is not a regular file" << applicationArea;
        QTest::newRow("a device") << "device" << 0 << "is not a regular file" << applicationArea;
        QTest::newRow("missing") << "missing" << 0 << "does not exist." << applicationArea;
        QTest::newRow("no file chosen") << "none" << 0 << "No firmware file was chosen." << applicationArea;
    }
    void check()
    {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(QString, reason);
        QFETCH(int, limit);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath("image.bin");
        // A marked image is taken with the bootloader update image it may need at hand.
        const WorkingDirectory workingDirectory(dir.path());
        if (kind == "marked")
            QVERIFY(writeFile(dir.filePath(updateImageName), imagePattern(100)));
        if (kind == "file" || kind == "marked" || kind == "link") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(kind == "marked" ? markedImage(size) : imagePattern(size)), qint64(size));
            file.close();
            if (kind == "link") {
                // On Windows QFile::link makes a shell shortcut, which no file function follows, and
                // a symbolic link needs a privilege (under Wine 8 CreateSymbolicLinkW makes none).
                LINUX_ONLY("a symbolic link", QVERIFY(QFile::link(path, dir.filePath("link.bin"))));
                path = dir.filePath("link.bin");
            }
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "fifo") {
            LINUX_ONLY("mkfifo makes a named pipe", QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0));
        } else if (kind == "device") {
            LINUX_ONLY("/dev/zero, a device in the file tree", path = "/dev/zero");
        } else if (kind == "none") {
            path.clear();
        }

        const FirmwareImageCheck result = checkFirmwareImage(path);

        QCOMPARE(result.ok(), reason.isEmpty());
        if (reason.isEmpty()) {
            QCOMPARE(result.size, qint64(size));
            QVERIFY(result.problem.isEmpty());
            QVERIFY(isRegularFile(path));
            return;
        }
        QVERIFY2(result.problem.contains(reason), qPrintable(result.problem));
        // Every refusal names the limit, and the file where there is one.
        QVERIFY2(result.problem.contains(QStringLiteral("1 to %1 bytes").arg(limit)), qPrintable(result.problem));
        if (!path.isEmpty())
            QVERIFY2(result.problem.contains(QDir::toNativeSeparators(path)), qPrintable(result.problem));
        QCOMPARE(isRegularFile(path), kind == "file" || kind == "marked");
    }

    // A marked image may make the board take the bootloader's update image first, which must be
    // at hand before the board is asked to restart into its bootloader: the refusal names it
    // and where it was looked for.
    void markedImageNeedsTheBootloaderUpdateImage_data()
    {
        QTest::addColumn<QString>("updateImage"); // "" none, else its content: "image" or "empty"
        QTest::addColumn<QString>("chosenName");
        QTest::addColumn<QStringList>("says"); // empty: accepted
        QTest::newRow("update image in the working directory") << "image"
                                                               << "marked.bin" << QStringList();
        QTest::newRow("update image missing")
            << ""
            << "marked.bin"
            << QStringList{"is an image for the newer bootloader", updateImageName, "neither in the working directory",
                           "beside the program", "does not come with it"};
        QTest::newRow("update image empty") << "empty"
                                            << "marked.bin" << QStringList{updateImageName + " is empty."};
        QTest::newRow("the update image itself") << "" << updateImageName << QStringList();
    }
    void markedImageNeedsTheBootloaderUpdateImage()
    {
        QFETCH(QString, updateImage);
        QFETCH(QString, chosenName);
        QFETCH(QStringList, says);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const WorkingDirectory workingDirectory(dir.path());
        const QString path = dir.filePath("images/" + chosenName);
        QVERIFY(QDir().mkpath(dir.filePath("images")));
        QVERIFY(writeFile(path, markedImage(80000)));
        if (!updateImage.isEmpty())
            QVERIFY(writeFile(updateImageName, updateImage == "image" ? imagePattern(100) : QByteArray()));

        const FirmwareImageCheck result = checkFirmwareImage(path);

        QCOMPARE(result.ok(), says.isEmpty());
        for (const QString &text : says)
            QVERIFY2(result.problem.contains(text), qPrintable(result.problem));
        if (says.isEmpty())
            QCOMPARE(result.bootloaderUpdateImage, chosenName == updateImageName ? QString() : updateImageName);
        else
            QVERIFY2(result.problem.contains(QDir::toNativeSeparators(path)), qPrintable(result.problem));
    }
};

QTEST_GUILESS_MAIN(tst_FirmwareImageCheck)
#include "tst_firmwareimagecheck.moc"
