/*
 * Runs whole firmware upgrades with KOVFirmwareUpgrader and checks the order of bootloader calls,
 * the packet addresses, the progress, the pauses, the printed text and the final code. The first
 * tests put ScriptedBootloader behind the upgrader, which logs what it is asked and fails where a
 * test tells it to. The later ones use the real client, PicUSBBootloader, against an emulated
 * board on an installed bus and compare the emulated flash with the image; all but one of these
 * run the upgrader on a worker thread through upgradeOnWorker. The tests share one temporary
 * directory for image files, and those that need a certain working directory change it and rely on
 * cleanup to put it back.
 */
#include "comm/DemoBoardVendor.h"
#include "comm/protocol/EnterBootloaderObject.h"
#include "comm/hid/HidComDriver.h"
#include "comm/protocol/KovComStream.h"
#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"
#include "emulator/DemoBoardBootloader.h"
#include "firmware/KOVBootloader.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"
#include "support/BoardForm.h"
#include "support/InstalledBus.h"
#include "support/LinuxOnly.h"
#include "support/ProgramFiles.h"
#include "support/TestSeams.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A bootloader that records what the upgrader asks of it and fails where told.
class ScriptedBootloader : public KOVBootloader
{
public:
    ScriptedBootloader()
    {
        // The upgrader takes the name and address of the nested bootloader update from these two
        // fields. 0x2000 is 8192 in decimal, which is why the nested calls are expected as "erase
        // 8192 3" and "program 8192 3".
        bootloaderImageName = QStringLiteral("update.bin");
        bootloaderImageAddress = 0x2000;
    }

    // One entry per call, in order. Tests compare the whole list, so an extra, missing or
    // reordered call fails them; packetSize and addressStep leave no entry.
    QStringList calls;
    int connectFailures = 0; // connect attempts that fail before one succeeds
    bool neverConnects = false;
    QList<int> checkAnswers; // 1: update needed, 2: incompatible, 3: from address 0, else 0
    int eraseResult = 0;
    int failProgramPacket = 0; // 1 = the first packet of the whole run
    int startResult = 0;
    int packets = 0;
    // Bytes per packet. A size of 0 leaves the upgrader without a packet buffer, which the tests
    // expect to end with code 6.
    int size = 56;
    QByteArray programmed;

    qint32 connectBootloader() override
    {
        calls << "connect";
        // With connectFailures at 3, the first three calls return 1 and count it down to 0, and
        // the fourth returns 0. With neverConnects set the counter no longer matters.
        if (neverConnects || connectFailures > 0) {
            --connectFailures;
            return 1;
        }
        return 0;
    }
    qint32 erase(unsigned address, unsigned length) override
    {
        // Logged before the result is returned, so a failing erase still shows in calls; the other
        // steps do the same.
        calls << QString("erase %1 %2").arg(address).arg(length);
        return eraseResult;
    }
    qint32 program(const char *data, unsigned address, int length) override
    {
        calls << QString("program %1 %2").arg(address).arg(length);
        // The bytes are kept even when this packet is then reported as failed, so programmed holds
        // what was sent, not what was confirmed.
        programmed.append(data, length);
        // The counter is raised before the comparison, so packets count from 1 and a
        // failProgramPacket of 0 never matches. It also runs on through a nested update, as
        // nothing resets it.
        return ++packets == failProgramPacket ? 3 : 0;
    }
    qint32 startApplication() override
    {
        calls << "start";
        return startResult;
    }
    int packetSize() override { return size; }
    // One device address covers two image bytes, so a full packet of 56 bytes moves the address by
    // 28, from 7680 to 7708.
    int addressStep() override { return 2; }
    qint32 disconnectBootloader() override
    {
        calls << "disconnect";
        return 0;
    }
    // The file itself is never opened here, so a missing or unreadable image is left for the
    // upgrader to find after this call.
    bool checkImage(const QString &fileName, int *address, bool *incompatible) override
    {
        calls << "check " + fileName;
        // Each call uses up one answer from the front. Once the list is empty the answer is 0: the
        // image fits and the caller's address stands.
        const int answer = checkAnswers.isEmpty() ? 0 : checkAnswers.takeFirst();
        *incompatible = answer == 2;
        // Answers 1 and 3 both move the image to address 0, but only 1 also asks for the
        // bootloader update, through the return value. For the other answers the address is left
        // as the caller set it.
        if (answer == 1 || answer == 3)
            *address = 0;
        return answer == 1;
    }
};

// Collects what the program writes to the standard output while it lives.
class StdoutCapture
{
public:
    // The redirection is done on the file descriptor, so it catches output however the program
    // writes it to standard output.
    StdoutCapture()
    {
        file.open();
        // Text still in the buffer from before the capture must go to the old output first, or it
        // would turn up in the captured text.
        std::fflush(stdout);
        // Keeps a second descriptor for the real standard output, since the dup2 below closes the
        // original one.
        saved = dup(STDOUT_FILENO);
        dup2(file.handle(), STDOUT_FILENO);
    }
    // Puts the output back even when a failed check leaves the test early, so later results are
    // not written into the temporary file.
    ~StdoutCapture() { restore(); }
    // Ends the capture as well as reading it: what is printed after this call goes to the real
    // output again.
    QString text()
    {
        restore();
        // The redirected descriptor shares its file position with this file, so after the writes
        // the position is at the end and reading must start over from 0.
        file.seek(0);
        return QString::fromLocal8Bit(file.readAll());
    }

private:
    void restore()
    {
        // A saved value of -1 marks the output as already restored, so the destructor does nothing
        // after text().
        if (saved < 0)
            return;
        // Must come before the dup2, or captured text still in the buffer would go to the real
        // output and be absent from the file.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

} // namespace

// Every test function runs once for each board form added in initTestCase_data, so a file that one
// run leaves in dir is still there in the next.
class tst_FirmwareUpgrader : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString startDir;

    // Writes a patterned image into the shared directory and returns its path, or an empty string
    // if writing fails. An earlier file of the same name is truncated first, so the size is always
    // exactly the one asked for.
    QString imageFile(int size, const QString &name = "image.bin")
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(imagePattern(size)) != size)
            return QString();
        return path;
    }

private slots:
    // Every test against a bootloader that confirms each step and one that replies with only
    // what the client reads.
    void initTestCase_data() { BoardForm::addRows(); }
    void initTestCase() { startDir = QDir::currentPath(); }
    // Runs after each test and each data row, failed ones too, so a test may move into its own
    // temporary directory and return early without undoing it.
    void cleanup() { QDir::setCurrent(startDir); }

    void noBootloaderGivesUpAfterSixteenAttempts()
    {
        InstantPauses pauses;
        ScriptedBootloader bootloader;
        bootloader.neverConnects = true;
        KOVFirmwareUpgrader upgrader(&bootloader);
        // The spy has to be in place before doUpgrade, which emits the signal before it returns.
        QSignalSpy finished(&upgrader, &KOVFirmwareUpgrader::updateFinished);
        StdoutCapture out;
        QCOMPARE(upgrader.doUpgrade(imageFile(10), 7680), 1);
        QCOMPARE(out.text(), QString("Error: Connection to Bootloader could not be established.\n"));
        // No check and no disconnect follow the sixteen attempts, because no connection was ever
        // made. Each failed attempt, the last one included, is followed by one pause of 1000.
        QCOMPARE(bootloader.calls, QStringList(QVector<QString>(16, "connect").toList()));
        QCOMPARE(pauses.durations, QList<int>(QVector<int>(16, 1000).toList()));
        QCOMPARE(upgrader.errorCode, 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 1);
    }

    void connectsOnLaterAttempt()
    {
        InstantPauses pauses;
        ScriptedBootloader bootloader;
        bootloader.connectFailures = 3;
        KOVFirmwareUpgrader upgrader(&bootloader);
        // An empty image is enough here, as only the connection phase matters. Three failures give
        // three pauses, and the fourth, successful attempt adds none.
        QCOMPARE(upgrader.doUpgrade(imageFile(0), 7680), 0);
        QCOMPARE(pauses.durations, (QList<int>{1000, 1000, 1000}));
        QCOMPARE(bootloader.calls.count("connect"), 4);
    }

    void packetsAndAddresses_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<int>>("progress");
        const QString image = dir.filePath("image.bin");
        // With no bytes to write the upgrader still erases, with length 0, and starts the
        // application, but sends no packet and so reports no progress.
        QTest::newRow("empty image") << 0
                                     << QStringList{"connect", "check " + image, "erase 7680 0", "start", "disconnect"}
                                     << QList<int>{};
        // Progress is the share of bytes written after each packet, rounded down: 56 of 57 bytes
        // is 98.2 percent and is reported as 98.
        QTest::newRow("57 bytes: 56 + 1")
            << 57 << QStringList{"connect",        "check " + image, "erase 7680 57", "program 7680 56",
                                 "program 7708 1", "start",          "disconnect"}
            << QList<int>{98, 100};
        QTest::newRow("112 bytes: progress 50 then 100")
            << 112 << QStringList{"connect",         "check " + image, "erase 7680 112", "program 7680 56",
                                  "program 7708 56", "start",          "disconnect"}
            << QList<int>{50, 100};
        // The last packet carries the remaining 3 bytes without padding. 56 of 59 bytes is 94.9
        // percent, reported as 94.
        QTest::newRow("odd packet advances by half")
            << 59 << QStringList{"connect",        "check " + image, "erase 7680 59", "program 7680 56",
                                 "program 7708 3", "start",          "disconnect"}
            << QList<int>{94, 100};
    }
    void packetsAndAddresses()
    {
        QFETCH(int, size);
        QFETCH(QStringList, calls);
        QFETCH(QList<int>, progress);
        InstantPauses pauses;
        ScriptedBootloader bootloader;
        KOVFirmwareUpgrader upgrader(&bootloader);
        // Sets the fields and calls the slot, the way upgradeOnWorker starts an upgrade, where the
        // other scripted tests go through doUpgrade.
        upgrader.fileName = imageFile(size);
        upgrader.address = 7680;
        QSignalSpy progressSpy(&upgrader, &KOVFirmwareUpgrader::updateProgress);
        QSignalSpy finished(&upgrader, &KOVFirmwareUpgrader::updateFinished);
        upgrader.upgradeSlot();
        QCOMPARE(upgrader.errorCode, 0);
        QCOMPARE(bootloader.calls, calls);
        // The packets joined together must give the image back, so no byte is lost, repeated or
        // swapped at a packet border.
        QCOMPARE(bootloader.programmed, imagePattern(size));
        QList<int> seen;
        for (const QList<QVariant> &args : progressSpy)
            seen << args[0].toInt();
        QCOMPARE(seen, progress);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 0);
        QVERIFY(pauses.durations.isEmpty());
    }

    // Whatever goes wrong after the connection is made, the bootloader is released with a
    // disconnect. The start call appears only where every packet was accepted.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("tail"); // the calls after connect and check
        QTest::newRow("erase fails") << "erase" << 2 << QStringList{"erase 7680 112", "disconnect"};
        QTest::newRow("second packet fails")
            << "program" << 3 << QStringList{"erase 7680 112", "program 7680 56", "program 7708 56", "disconnect"};
        QTest::newRow("start fails") << "start" << 4
                                     << QStringList{"erase 7680 112", "program 7680 56", "program 7708 56", "start",
                                                    "disconnect"};
        QTest::newRow("missing image") << "missing" << 5 << QStringList{"disconnect"};
        QTest::newRow("named pipe is not waited on") << "pipe" << 5 << QStringList{"disconnect"};
        QTest::newRow("no packet buffer") << "buffer" << 6 << QStringList{"disconnect"};
        QTest::newRow("incompatible image") << "incompatible" << 8 << QStringList{"disconnect"};
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(int, code);
        QFETCH(QStringList, tail);
        InstantPauses pauses;
        ScriptedBootloader bootloader;
        if (fault == "erase")
            bootloader.eraseResult = 2;
        else if (fault == "program")
            bootloader.failProgramPacket = 2;
        else if (fault == "start")
            bootloader.startResult = 1;
        else if (fault == "buffer")
            bootloader.size = 0;
        else if (fault == "incompatible")
            bootloader.checkAnswers << 2;
        // The 112 bytes make two full packets, so failing packet 2 shows that the first was sent
        // and that nothing but the disconnect follows the second.
        QString file = fault == "missing" ? dir.filePath("absent.bin") : imageFile(112);
        if (fault == "pipe") {
            file = dir.filePath("pipe.bin");
            // The rows run again for every board form in the same directory, and mkfifo fails on a
            // path that already exists.
            QFile::remove(file);
            // Nothing ever writes to this pipe, so an ordinary blocking open for reading would
            // hang the test instead of giving code 5.
            LINUX_ONLY("mkfifo makes a named pipe", QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0));
        }
        KOVFirmwareUpgrader upgrader(&bootloader);
        QSignalSpy finished(&upgrader, &KOVFirmwareUpgrader::updateFinished);
        QCOMPARE(upgrader.doUpgrade(file, 7680), code);
        QCOMPARE(upgrader.errorCode, code);
        // The path is filled in only for code 5, as an absolute path, and stays empty for every
        // other failure.
        QCOMPARE(upgrader.unreadableFile, code == 5 ? QFileInfo(file).absoluteFilePath() : QString());
        QCOMPARE(bootloader.calls, QStringList({"connect", "check " + file}) + tail);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), code);
    }

    void diagnostics_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty image") << 0 << ""
                                     << "Erasing flash ... OK!\nProgramming flash\n\nDone! Successfully wrote 0 bytes\n"
                                        "Starting flashed application ... OK!\n";
        // 80 * 56 + 1 is 4481 bytes, or 81 packets. Each packet prints a dot and the line breaks
        // after the 80th, so the last dot stands alone on the second line.
        QTest::newRow("line end after 80 packets")
            << 80 * 56 + 1 << ""
            << "Erasing flash ... OK!\nProgramming flash\n" + QString(80, '.')
                   + "\n.\nDone! "
                     "Successfully wrote 4481 bytes\nStarting flashed application ... OK!\n";
        QTest::newRow("erase fails") << 10 << "erase"
                                     << "Erasing flash ... FAILED!\n";
        // The dot comes before the packet's result is known, so a failed packet shows one too.
        QTest::newRow("program fails") << 10 << "program"
                                       << "Erasing flash ... OK!\nProgramming flash\n.FAILED!\n";
        QTest::newRow("start fails")
            << 10 << "start"
            << "Erasing flash ... OK!\nProgramming flash\n.\nDone! Successfully wrote 10 bytes\n"
               "Starting flashed application ... FAILED!\n";
        QTest::newRow("no buffer") << 10 << "buffer"
                                   << "Error: Can't alloc buffer!\n";
        QTest::newRow("missing image") << 10 << "missing"
                                       << "Error: Can't open file " + QDir(dir.path()).absoluteFilePath("absent.bin")
                                              + "\n";
        // Nothing is printed for an incompatible image; only code 8 tells the caller.
        QTest::newRow("incompatible image") << 10 << "incompatible"
                                            << "";
    }
    void diagnostics()
    {
        QFETCH(int, size);
        QFETCH(QString, fault);
        QFETCH(QString, text);
        InstantPauses pauses;
        ScriptedBootloader bootloader;
        bootloader.eraseResult = fault == "erase" ? 2 : 0;
        bootloader.failProgramPacket = fault == "program" ? 1 : 0;
        bootloader.startResult = fault == "start" ? 1 : 0;
        bootloader.size = fault == "buffer" ? 0 : 56;
        if (fault == "incompatible")
            bootloader.checkAnswers << 2;
        const QString file = fault == "missing" ? dir.filePath("absent.bin") : imageFile(size);
        KOVFirmwareUpgrader upgrader(&bootloader);
        StdoutCapture out;
        // The returned code is not looked at here, as the failures test checks it for the same
        // faults.
        upgrader.doUpgrade(file, 7680);
        QCOMPARE(out.text(), text);
    }

    void bootloaderUpdateFirst_data()
    {
        QTest::addColumn<bool>("inWorkingDirectory");
        QTest::newRow("update image in the working directory") << true;
        QTest::newRow("update image beside the program") << false;
    }
    void bootloaderUpdateFirst()
    {
        QFETCH(bool, inWorkingDirectory);
        InstantPauses pauses;
        ScriptedBootloader bootloader;
        // Only the first check, of the chosen image, asks for the update. The check of update.bin
        // finds the list empty and gets 0, so the nested run does not ask for another update.
        bootloader.checkAnswers << 1;
        const QString image = imageFile(60);
        QTemporaryDir work;
        QDir::setCurrent(work.path());
        QString updateImage = "update.bin";
        QFile update(updateImage);
        if (inWorkingDirectory) {
            QVERIFY(update.open(QIODevice::WriteOnly));
            update.write(QByteArray(3, '\x11'));
            update.close();
        } else {
            // The new working directory is empty, so the upgrader is expected to fall back to this
            // path beside the test program.
            updateImage = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("update.bin");
        }
        KOVFirmwareUpgrader upgrader(&bootloader);
        QSignalSpy finished(&upgrader, &KOVFirmwareUpgrader::updateFinished);
        QSignalSpy progress(&upgrader, &KOVFirmwareUpgrader::updateProgress);
        StdoutCapture out;
        const int code = upgrader.doUpgrade(image, 7680);
        const QString text = out.text();
        QVERIFY(text.startsWith("Info: device needs bootloader update\n"));
        if (!inWorkingDirectory) {
            // Not found beside the test program either: the nested upgrade ends with code 5.
            QVERIFY(text.contains("Info: update.bin was not found in local directory, trying " + updateImage + "\n"));
            QCOMPARE(code, 5);
            QCOMPARE(upgrader.unreadableFile, updateImage);
            // The nested run has already disconnected when it fails, and the outer upgrade adds no
            // second disconnect.
            QCOMPARE(bootloader.calls,
                     (QStringList{"connect", "check " + image, "connect", "check " + updateImage, "disconnect"}));
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished[0][0].toInt(), 5);
            return;
        }
        QCOMPARE(code, 0);
        // After the nested run the upgrader connects again but does not check the image a second
        // time. The image goes to address 0, as the first check set it, and not to the 7680 passed
        // in: 56 bytes at 0, then 4 at 28.
        QCOMPARE(bootloader.calls, (QStringList{"connect", "check " + image, "connect", "check update.bin",
                                                "erase 8192 3", "program 8192 3", "start", "disconnect", "connect",
                                                "erase 0 60", "program 0 56", "program 28 4", "start", "disconnect"}));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 0);
        // One packet of the update image and two of the 60-byte image each report progress, while
        // the end is announced only once for both runs.
        QCOMPARE(progress.size(), 3);
        QVERIFY(pauses.durations.isEmpty());
    }

    // The update image is found by its name; a named pipe of that name is refused when it is
    // opened, not waited on, and the upgrade ends with the unreadable file's code.
    void updateImageThatIsAPipeIsRefused()
    {
        InstantPauses pauses;
        ScriptedBootloader bootloader;
        bootloader.checkAnswers << 1;
        const QString image = imageFile(60);
        QTemporaryDir work;
        QDir::setCurrent(work.path());
        LINUX_ONLY("mkfifo makes a named pipe", QCOMPARE(mkfifo("update.bin", 0600), 0));
        KOVFirmwareUpgrader upgrader(&bootloader);
        QSignalSpy finished(&upgrader, &KOVFirmwareUpgrader::updateFinished);
        QCOMPARE(upgrader.doUpgrade(image, 7680), 5);
        QCOMPARE(upgrader.unreadableFile, QDir(work.path()).absoluteFilePath("update.bin"));
        // A pipe of the right name counts as found, so the copy beside the program is not tried.
        QCOMPARE(bootloader.calls,
                 (QStringList{"connect", "check " + image, "connect", "check update.bin", "disconnect"}));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 5);
    }

    // A failing nested update ends the whole upgrade with its code, announced once.
    void failingBootloaderUpdateEndsUpgrade()
    {
        InstantPauses pauses;
        ScriptedBootloader bootloader;
        bootloader.checkAnswers << 1;
        // This applies to every erase, but the nested one comes first and the upgrade ends there,
        // so the image's own area is never erased.
        bootloader.eraseResult = 2;
        const QString image = imageFile(60);
        QTemporaryDir work;
        QDir::setCurrent(work.path());
        QFile update("update.bin");
        QVERIFY(update.open(QIODevice::WriteOnly));
        update.close();
        KOVFirmwareUpgrader upgrader(&bootloader);
        QSignalSpy finished(&upgrader, &KOVFirmwareUpgrader::updateFinished);
        QCOMPARE(upgrader.doUpgrade(image, 7680), 2);
        QCOMPARE(bootloader.calls, (QStringList{"connect", "check " + image, "connect", "check update.bin",
                                                "erase 8192 0", "disconnect"}));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 2);
        QCOMPARE(upgrader.errorCode, 2);
    }

    // Runs one upgrade on a worker thread, as the firmware update flow does, against the
    // emulated bootloader; returns the code of updateFinished.
    int upgradeOnWorker(const QString &file, int address, QList<int> *progress = nullptr)
    {
        // Declared before the upgrader so that it is destroyed after it, since the upgrader holds
        // a pointer to it.
        PicUSBBootloader client;
        KOVFirmwareUpgrader upgrader(&client);
        upgrader.fileName = file;
        upgrader.address = address;
        QThread worker;
        upgrader.moveToThread(&worker);
        worker.start();
        QList<int> codes;
        QList<int> seen;
        // With this object as the context, both handlers run on the test's thread, so the two
        // lists need no lock. They fill only while this thread processes events.
        connect(&upgrader, &KOVFirmwareUpgrader::updateProgress, this, [&](int p) { seen << p; });
        connect(&upgrader, &KOVFirmwareUpgrader::updateFinished, this, [&](int c) { codes << c; });
        StdoutCapture quiet;
        // Queued, so the slot runs in the worker's event loop and not on the calling thread.
        QMetaObject::invokeMethod(&upgrader, "upgradeSlot", Qt::QueuedConnection);
        // The wait keeps processing events, which is what delivers the worker's signals; it gives
        // up after 20 seconds.
        const bool ended = QTest::qWaitFor([&] { return !codes.isEmpty(); }, 20000);
        worker.quit();
        // The thread must have ended before the upgrader and the thread object go out of scope,
        // and before errorCode is read below.
        worker.wait();
        // Delivers signals still queued when the wait ended, so that a second updateFinished is
        // noticed by the count below.
        QCoreApplication::processEvents();
        if (progress)
            *progress = seen;
        // Returns -1, which no test expects as a code, on a timeout, on more than one
        // updateFinished, or when the announced code differs from errorCode.
        if (!ended || codes.size() != 1 || codes[0] != upgrader.errorCode)
            return -1;
        return codes[0];
    }

    void emulatedUpgradeWritesFlash()
    {
        InstantPauses pauses;
        InstalledBus installed;
        EmulatedHidBus &bus = installed.bus;
        auto memory = std::make_shared<DemoBoardBootloader::Memory>();
        BoardForm::current().applyTo(*memory);
        memory->version = DemoBoardBootloader::Version::Older;
        // Atomic because the bootloader is started from the worker's upgrade while this thread
        // owns the counter.
        std::atomic<int> applicationStarts{0};
        bus.attach(std::make_unique<DemoBoardBootloader>(demoBoardVendorId(), memory, [&] { ++applicationStarts; }));
        const int size = 1001;
        QList<int> progress;
        const int code = upgradeOnWorker(imageFile(size), 0x1E00, &progress);
        QCOMPARE(code, 0);
        // The flash array holds two bytes per device address, so address 0x1E00 begins at byte
        // 15360.
        QCOMPARE(memory->flash.mid(2 * 0x1E00, size), imagePattern(size));
        // Bytes after the image keep the erased value 0xFF, even though the image has an odd
        // length. The next check does the same for everything below the application.
        QCOMPARE(memory->flash.mid(2 * 0x1E00 + size, 16), QByteArray(16, '\xFF'));
        QCOMPARE(memory->flash.left(2 * 0x1E00), QByteArray(2 * 0x1E00, '\xFF'));
        QCOMPARE(memory->erases, 2); // the probe and the erase
        QCOMPARE(memory->starts, 1);
        QCOMPARE(applicationStarts.load(), 1);
        // The start takes the bootloader off the bus, and the callback here only counts, so
        // nothing takes its place.
        QVERIFY(bus.devices().empty());
        // 1001 bytes are 17 packets of 56 and one of 49, which gives 18 progress reports.
        QCOMPARE(progress.size(), 18);
        QCOMPARE(progress.last(), 100);
        QVERIFY(pauses.durations.isEmpty());
    }

    // A marked image on the older bootloader: the update image goes to 0x2000, the bootloader
    // comes back as the newer one, and the image is written from address 0.
    void emulatedBootloaderUpdate()
    {
        InstantPauses pauses;
        InstalledBus installed;
        EmulatedHidBus &bus = installed.bus;
        auto memory = std::make_shared<DemoBoardBootloader::Memory>();
        BoardForm::current().applyTo(*memory);
        memory->version = DemoBoardBootloader::Version::Older;
        std::atomic<int> applicationStarts{0};
        bus.attach(std::make_unique<DemoBoardBootloader>(demoBoardVendorId(), memory, [&] { ++applicationStarts; }));
        QByteArray marked = imagePattern(80000);
        // 73720 is 0x11FF8, the place of the newer bootloader's marker, so the image must be
        // longer than that; 80000 bytes is enough.
        marked[73720] = char(0xAE);
        marked[73721] = char(0xBA);
        const QString image = dir.filePath("marked.bin");
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(marked);
        file.close();
        QTemporaryDir work;
        QDir::setCurrent(work.path());
        QFile update("PIC24F_USB_HID_Bootloader_Upgrade.bin");
        QVERIFY(update.open(QIODevice::WriteOnly));
        update.write(QByteArray(300, '\x42'));
        update.close();

        const int code = upgradeOnWorker(image, 0x1E00);
        QCOMPARE(code, 0);
        QCOMPARE(memory->version, DemoBoardBootloader::Version::Newer);
        // The whole image lies from byte 0 on, although the upgrade was started with address
        // 0x1E00: the marker moved it.
        QCOMPARE(memory->flash.left(marked.size()), marked);
        // One start runs the update image and one the finished application. Only the second
        // reaches the callback, hence the single application start below.
        QCOMPARE(memory->starts, 2);
        QCOMPARE(applicationStarts.load(), 1);
        QVERIFY(pauses.durations.isEmpty());
    }

    void emulatedFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::newRow("no bootloader") << "absent" << 1;
        QTest::newRow("erase fails") << "erase" << 2;
        QTest::newRow("second packet fails") << "program" << 3;
        // The 200-byte image ends long before the marker's place at 73720, so it counts as
        // unmarked.
        QTest::newRow("newer bootloader, unmarked image") << "newer" << 8;
    }
    void emulatedFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, code);
        InstantPauses pauses;
        InstalledBus installed;
        EmulatedHidBus &bus = installed.bus;
        auto memory = std::make_shared<DemoBoardBootloader::Memory>();
        BoardForm::current().applyTo(*memory);
        memory->version = fault == "newer" ? DemoBoardBootloader::Version::Newer : DemoBoardBootloader::Version::Older;
        memory->failErase = fault == "erase";
        memory->failProgramPacket = fault == "program" ? 2 : 0;
        if (fault != "absent")
            bus.attach(std::make_unique<DemoBoardBootloader>(demoBoardVendorId(), memory, nullptr));
        const int result = upgradeOnWorker(imageFile(200), 0x1E00);
        QCOMPARE(result, code);
        QCOMPARE(pauses.durations.size(), fault == "absent" ? 16 : 0);
        if (fault == "program") {
            // The first 56 bytes were written before packet 2 failed; the other 144 of the 200 are
            // erased and still 0xFF.
            QCOMPARE(memory->flash.mid(2 * 0x1E00, 56), imagePattern(56));
            QCOMPARE(memory->flash.mid(2 * 0x1E00 + 56, 144), QByteArray(144, '\xFF'));
        }
        // The bootloader stays on the bus, released by the upgrader.
        if (fault != "absent")
            QCOMPARE(int(bus.devices().size()), 1);
    }

    // A bootloader that answers every erase and packet with a failure status: the erase's reply
    // tells nothing, so the first packet's is what fails (code 3); nothing is written or started,
    // and the bootloader is left where it is.
    void refusingBootloaderEndsTheUpgrade()
    {
        InstantPauses pauses;
        InstalledBus installed;
        EmulatedHidBus &bus = installed.bus;
        auto memory = std::make_shared<DemoBoardBootloader::Memory>();
        BoardForm::current().applyTo(*memory);
        memory->refuses = true;
        bus.attach(std::make_unique<DemoBoardBootloader>(demoBoardVendorId(), memory, nullptr));
        PicUSBBootloader client;
        KOVFirmwareUpgrader upgrader(&client);
        QSignalSpy finished(&upgrader, &KOVFirmwareUpgrader::updateFinished);
        StdoutCapture out;
        // Called directly, without the worker, so that the upgrader is still there afterwards for
        // its refused flag to be read.
        QCOMPARE(upgrader.doUpgrade(imageFile(200), 0x1E00), 3);
        QCOMPARE(out.text(),
                 QString("Erasing flash ... OK!\nProgramming flash\n.FAILED!\n"
                         "Error: the bootloader did not confirm it; the device stays in its bootloader.\n"));
        QVERIFY(upgrader.refused);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 3);
        // The printed "Erasing flash ... OK!" does not mean an erase took place: the emulated
        // memory counted none.
        QCOMPARE(memory->erases, 0);
        QCOMPARE(memory->starts, 0);
        QCOMPARE(memory->flash, QByteArray(memory->flash.size(), '\xFF'));
        QCOMPARE(int(bus.devices().size()), 1);
    }

    // The whole round trip on the emulated demo board: enter-bootloader makes the application
    // leave and the bootloader arrive; the upgrade's start brings the application back.
    void boardHandsOverToBootloaderAndBack_data()
    {
        QTest::addColumn<bool>("neverAppears");
        QTest::addColumn<int>("code");
        QTest::newRow("bootloader arrives") << false << 0;
        QTest::newRow("bootloader never appears") << true << 1;
    }
    void boardHandsOverToBootloaderAndBack()
    {
        QFETCH(bool, neverAppears);
        QFETCH(int, code);
        InstantPauses pauses;
        InstalledBus installed;
        EmulatedHidBus &bus = installed.bus;
        DemoBoard board;
        BoardForm::current().applyTo(board);
        board.bootloader->neverAppears = neverAppears;
        board.plugIn(bus);
        {
            // This block closes the driver and the stream to the application before the upgrade
            // begins to look for the bootloader.
            HidComDriver driver(demoBoardVendorId(), demoBoardApplicationProductId);
            QVERIFY(driver.open());
            KovComStream stream(&driver);
            stream.telegramHandler = [](const QString &, int) {};
            EnterBootloaderObject enter;
            stream.writeObject(&enter);
            stream.flush();
            QCOMPARE(stream.status, 0);
        }
        // Asks the bus anew at each call, so it shows which of the two devices is present before
        // and after the upgrade.
        auto productIds = [&bus] {
            QList<int> ids;
            for (const HidDeviceInfo &info : bus.enumerate())
                ids << info.productId;
            return ids;
        };
        QVERIFY(!board.isPlugged());
        // The application has left in both rows. Its place is taken by the bootloader or, when
        // that never appears, by nothing.
        QCOMPARE(productIds(), neverAppears ? QList<int>{} : QList<int>{demoBoardBootloaderProductId});

        const int result = upgradeOnWorker(imageFile(500), 0x1E00);
        QCOMPARE(result, code);
        if (!neverAppears) {
            QVERIFY(board.isPlugged());
            QCOMPARE(productIds(), QList<int>{demoBoardApplicationProductId});
            QCOMPARE(board.bootloader->flash.mid(2 * 0x1E00, 500), imagePattern(500));
        }
        // Without a bootloader all sixteen attempts fail with a pause each; otherwise the first
        // attempt connects and there is none.
        QCOMPARE(pauses.durations.size(), neverAppears ? 16 : 0);
    }
};

// Provides an application object without a GUI, which the event processing in upgradeOnWorker
// needs. The moc file is included below because the test class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_FirmwareUpgrader)
#include "tst_firmwareupgrader.moc"
