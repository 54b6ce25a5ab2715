#include "base/KOVPause.h"
#include "comm/DemoBoardVendor.h"
#include "emulator/DemoBoardBootloader.h"
#include "emulator/EmulatedApplicationFirmware.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108GUI.h"
#include "support/BoardOnBus.h"
#include "support/LinuxOnly.h"
#include "support/ProgramFiles.h"
#include "support/gui/ProgramDirectory.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QtTest>

#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

class Window : public MainWindowYW3108
{
public:
    using KOVMainWindow::chipLabel;
    using KOVMainWindow::firmwareUpdateAct;
    using KOVMainWindow::readoutAct;
    using KOVMainWindow::usbLabel;
};

// What the progress dialog looked like when it came up, and every value its bar showed.
class ProgressWatch : public QObject
{
public:
    ProgressWatch() { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

    int shown = 0;
    Qt::WindowModality modality = Qt::NonModal;
    Qt::WindowFlags flags;
    QString title;
    bool fixedSize = false;
    int buttons = -1;
    bool waitCursor = false;
    QList<int> values;
    // Values shown while the dialog was still up, before the upgrader closed it.
    QList<int> valuesWhileShown;
    // What the bar showed when the upgrader closed the dialog.
    int valueAtClose = -2;
    std::function<void(QProgressDialog *)> onShow;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QProgressDialog *>(watched);
        if (dialog && event->type() == QEvent::Show) {
            ++shown;
            modality = dialog->windowModality();
            flags = dialog->windowFlags();
            title = dialog->windowTitle();
            fixedSize = dialog->minimumSize() == dialog->maximumSize();
            buttons = dialog->findChildren<QPushButton *>().size();
            waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            connect(dialog->findChild<QProgressBar *>(), &QProgressBar::valueChanged, this, [this, dialog](int value) {
                values << value;
                if (dialog->isVisible())
                    valuesWhileShown << value;
            });
            if (onShow)
                onShow(dialog);
        }
        if (dialog && event->type() == QEvent::Hide)
            valueAtClose = dialog->value();
        return false;
    }
};

// Takes the debug and warning output (standard error) for the fixture's lifetime.
class MessageCapture
{
public:
    MessageCapture() { previous = qInstallMessageHandler(&MessageCapture::take); }
    ~MessageCapture() { qInstallMessageHandler(previous); }
    static QStringList &messages()
    {
        static QStringList taken;
        return taken;
    }

private:
    static void take(QtMsgType, const QMessageLogContext &, const QString &message) { messages() << message; }
    QtMessageHandler previous = nullptr;
};

} // namespace

class tst_FirmwareUpdateFlow : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    std::unique_ptr<ProgramDirectory> workDir;
    std::unique_ptr<BoardOnBus> rig;
    std::shared_ptr<DemoBoardBootloader::Memory> memory;
    std::unique_ptr<InstantPauses> pauses;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<Window> window;
    QString image;

    int telegrams() const { return rig->board.firmware() ? rig->board.firmware()->telegramsReceived() : -1; }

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
        file.write(imagePattern(1001));
    }

    // The demo board hands over to its bootloader when asked to, and the bootloader's start
    // brings the application back.
    void init()
    {
        pauses = std::make_unique<InstantPauses>();
        prompts = std::make_unique<ScriptedPrompts>();
        rig = std::make_unique<BoardOnBus>(BoardForm::current());
        memory = rig->board.bootloader;
        rig->plugIn();
        window = std::make_unique<Window>();
        QCoreApplication::processEvents();
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
    }

    void cleanup()
    {
        window.reset();
        rig.reset();
        memory.reset();
        prompts.reset();
        pauses.reset();
    }

    void progressTitleIsNotCutOff()
    {
        prompts->fileAnswers << image;
        prompts->buttonAnswers << QMessageBox::Yes;
        ProgressWatch watch;
        int width = 0;
        int titleWidth = 0;
        watch.onShow = [&](QProgressDialog *dialog) {
            width = dialog->width();
            QFont bold = dialog->font();
            bold.setBold(true);
            // An empty title shows the application's name.
            const QString title = dialog->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName()
                                                                  : dialog->windowTitle();
            titleWidth = QFontMetrics(bold).horizontalAdvance(title);
        };
        window->firmwareUpdateAct->trigger();
        QCOMPARE(watch.shown, 1);
        QVERIFY2(width > titleWidth + 60, qPrintable(QStringLiteral("%1 for %2").arg(width).arg(titleWidth)));
    }

    void updateFromTheMenu()
    {
        prompts->fileAnswers << image;
        prompts->buttonAnswers << QMessageBox::Yes;
        ProgressWatch watch;
        QSignalSpy statusMessages(window->statusBar(), &QStatusBar::messageChanged);
        MessageCapture::messages().clear();
        const QString folder = KOVPrompts::startFolder("firmware");

        {
            const MessageCapture output;
            window->firmwareUpdateAct->trigger();
            QCoreApplication::processEvents();
        }
        // The bootloader that arrives is what the update expects: no error on standard error.
        for (const QString &message : MessageCapture::messages())
            QVERIFY2(!message.contains("Connection Error"), qPrintable(message));

        QCOMPARE(prompts->fileRequests.size(), 1);
        QCOMPARE(prompts->fileRequests.at(0).save, false);
        QCOMPARE(prompts->fileRequests.at(0).caption, QString("Open Firmware File"));
        QCOMPARE(prompts->fileRequests.at(0).dir, folder);
        QCOMPARE(prompts->fileRequests.at(0).filter, QString("Firmware Files (*.bin)"));

        QCOMPARE(memory->flash.mid(2 * 0x1E00, 1001), imagePattern(1001));
        QCOMPARE(memory->starts, 1);
        QVERIFY(watch.values.contains(100));
        // The bar moves while the upgrade runs: every packet's share shows, rising, before the end.
        QCOMPARE(watch.valuesWhileShown.size(), 18);
        QVERIFY(watch.valuesWhileShown.first() > 0 && watch.valuesWhileShown.first() < 100);
        QVERIFY(std::is_sorted(watch.valuesWhileShown.begin(), watch.valuesWhileShown.end()));
        QCOMPARE(watch.valuesWhileShown.last(), 100);
        // A full bar stays full while the new application starts, rather than emptying.
        QCOMPARE(watch.valueAtClose, 100);
        // The bootloader's arrival is part of the update, not a communication error.
        for (const QList<QVariant> &message : statusMessages)
            QVERIFY2(message.at(0).toString() != "Communication Error ...", "error shown during the update");

        // A dialog of its own title, modal for the whole application, without close, cancel,
        // minimise or maximise button, under a wait cursor.
        QCOMPARE(watch.shown, 1);
        QCOMPARE(watch.title, QString("Firmware Upgrade"));
        QCOMPARE(watch.flags & Qt::WindowType_Mask, Qt::Dialog);
        QCOMPARE(watch.modality, Qt::ApplicationModal);
        QVERIFY(!(watch.flags & Qt::WindowCloseButtonHint));
        QVERIFY(!(watch.flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(watch.fixedSize);
        QVERIFY(watch.flags & Qt::CustomizeWindowHint);
        QCOMPARE(watch.buttons, 0);
        QVERIFY(watch.waitCursor);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!window->findChild<QProgressDialog *>());

        // First the confirmation, naming the file and its size, with No as its default.
        QCOMPARE(prompts->messages.size(), 2);
        const KOVPrompts::Message &question = prompts->messages.at(0);
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.title, QString("Firmware Upgrade"));
        QVERIFY2(question.text.contains(QDir::toNativeSeparators(image) + " (1001 bytes)"), qPrintable(question.text));
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(question.defaultButton, QMessageBox::No);
        QCOMPARE(prompts->messages.at(1).icon, QMessageBox::Information);
        QCOMPARE(prompts->messages.at(1).title, QString("Firmware Upgrade"));
        QCOMPARE(prompts->messages.at(1).text, QString("Firmware successfully updated!"));

        // The application is back and identified again.
        QCoreApplication::processEvents();
        QVERIFY(rig->board.isPlugged());
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
        QVERIFY(window->firmwareUpdateAct->isEnabled());
    }

    // The progress dialog is gone before the result shows: a dialog kept meanwhile comes back
    // over the result on its own show timer once a bar that reached 100 is set lower (a
    // bootloader update, then the image), and while the result waits, nothing is in progress.
    void resultShowsWithoutTheProgress()
    {
        prompts->fileAnswers << image;
        prompts->buttonAnswers << QMessageBox::Yes;
        QList<bool> progressAlive;
        KOVPrompts::Script script;
        script.file = [this](const KOVPrompts::FileRequest &) { return prompts->fileAnswers.takeFirst(); };
        script.message = [&](const KOVPrompts::Message &message) {
            progressAlive << (window->findChild<QProgressDialog *>() != nullptr);
            return message.icon == QMessageBox::Question ? QMessageBox::Yes : QMessageBox::Ok;
        };
        KOVPrompts::setScript(script);

        window->firmwareUpdateAct->trigger();

        QCOMPARE(progressAlive, (QList<bool>{false, false}));
        QCOMPARE(memory->starts, 1);
    }

    // The program minimised while the image goes in comes back for the result.
    void resultShowsOverTheMainWindow()
    {
        prompts->fileAnswers << image;
        prompts->buttonAnswers << QMessageBox::Yes;
        ProgressWatch watch;
        watch.onShow = [this](QProgressDialog *) { window->showMinimized(); };
        bool minimisedAtResult = true;
        KOVPrompts::Script script;
        script.file = [this](const KOVPrompts::FileRequest &) { return prompts->fileAnswers.takeFirst(); };
        script.message = [&](const KOVPrompts::Message &message) {
            if (message.icon == QMessageBox::Question)
                return QMessageBox::Yes;
            minimisedAtResult = window->isMinimized() || !window->isVisible();
            return QMessageBox::Ok;
        };
        KOVPrompts::setScript(script);
        window->show();

        window->firmwareUpdateAct->trigger();

        QCOMPARE(watch.shown, 1);
        QCOMPARE(memory->starts, 1);
        QVERIFY(!minimisedAtResult);
    }

    // Escape and the window manager's close leave the dialog open: only the upgrader's end
    // closes it, so the message tells the upgrade's real result.
    void userCannotCloseTheProgress()
    {
        memory->neverAppears = true;
        prompts->fileAnswers << image;
        prompts->buttonAnswers << QMessageBox::Yes;
        QSemaphore tried;
        bool held = false;
        bool stillShown = false;
        // The worker's first retry pause waits until the user has tried to close the dialog.
        KOVPause::setHandler([&](int) {
            if (QThread::currentThread() != qApp->thread() && !held) {
                held = true;
                tried.acquire();
            }
        });
        ProgressWatch watch;
        watch.onShow = [&](QProgressDialog *dialog) {
            QTimer::singleShot(0, dialog, [&, dialog] {
                QTest::keyClick(dialog, Qt::Key_Escape);
                dialog->close();
                stillShown = dialog->isVisible();
                tried.release();
            });
        };

        window->firmwareUpdateAct->trigger();
        pauses.reset();
        pauses = std::make_unique<InstantPauses>();

        QVERIFY(held);
        QVERIFY(stillShown);
        QCOMPARE(prompts->messages.size(), 2);
        QCOMPARE(prompts->messages.at(1).text, QString("Can't establish connection to bootloader"));
    }

    void cancelSendsNothing()
    {
        const int before = telegrams();
        window->firmwareUpdateAct->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(prompts->fileRequests.size(), 1);
        QCOMPARE(telegrams(), before);
        QVERIFY(!rig->board.bootloaderRequested());
        QVERIFY(prompts->messages.isEmpty());
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        // What the status bar says after it: what failed, not "a valid image".
        QTest::addColumn<QString>("notice");
        const QString failed =
            "The demo board is waiting in its bootloader: the update failed (%1). Run the firmware update again.";
        QTest::newRow("no bootloader") << "absent"
                                       << "Can't establish connection to bootloader"
                                       << "";
        QTest::newRow("erase fails (2)") << "erase"
                                         << "Can't erase flash memory" << failed.arg("Can't erase flash memory");
        QTest::newRow("programming fails (3)")
            << "program"
            << "Can't program flash memory" << failed.arg("Can't program flash memory");
        QTest::newRow("bootloader refuses (3)")
            << "refuses"
            << "Can't program flash memory\n\nThe bootloader did not confirm it: the demo board stays in its "
               "bootloader, its application not started."
            << "The demo board is waiting in its bootloader: the bootloader did not confirm the update (Can't program "
               "flash memory), so nothing was written. Unplug the board, plug it in again and run the firmware "
               "update again.";
        QTest::newRow("incompatible image (8)") << "newer"
                                                << "Failed with error code 8" << failed.arg("Failed with error code 8");
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(QString, notice);
        memory->neverAppears = fault == "absent";
        memory->failErase = fault == "erase";
        memory->failProgramPacket = fault == "program" ? 2 : 0;
        memory->refuses = fault == "refuses";
        if (fault == "newer")
            memory->version = DemoBoardBootloader::Version::Newer;
        prompts->fileAnswers << image;
        prompts->buttonAnswers << QMessageBox::Yes;

        window->firmwareUpdateAct->trigger();

        QCOMPARE(prompts->messages.size(), 2);
        QCOMPARE(prompts->messages.at(1).icon, QMessageBox::Warning);
        QCOMPARE(prompts->messages.at(1).title, QString("Firmware Upgrade"));
        QCOMPARE(prompts->messages.at(1).text, text);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(memory->starts, 0);
        // The board stays where the upgrade left it: not back as the application.
        QCoreApplication::processEvents();
        QVERIFY(!rig->board.isPlugged());
        // Left in its bootloader, the board is offered the update again, and nothing else.
        const bool inBootloader = fault != "absent";
        QCOMPARE(window->chipLabel->text(), inBootloader ? QString("Bootloader") : QString("Not identified"));
        QCOMPARE(window->usbLabel->styleSheet(),
                 inBootloader ? QString("background-color: green") : QString("background-color: red"));
        if (inBootloader)
            QCOMPARE(window->statusBar()->currentMessage(), notice);
        QVERIFY(!window->statusBar()->currentMessage().contains("valid image"));
        QCOMPARE(window->firmwareUpdateAct->isEnabled(), inBootloader);
        QVERIFY(!window->wYW3108GUI->ui.fBase->isEnabled());
        QVERIFY(!window->readoutAct->isEnabled());
    }

    // A second update with a valid image brings the board out of its bootloader.
    void updateAgainFromTheBootloader()
    {
        memory->failErase = true;
        prompts->fileAnswers << image << image;
        prompts->buttonAnswers << QMessageBox::Yes << QMessageBox::Ok << QMessageBox::Yes;
        window->firmwareUpdateAct->trigger();
        QCoreApplication::processEvents();
        QVERIFY(window->statusBar()->currentMessage().startsWith(
            "The demo board is waiting in its bootloader: the update failed"));

        memory->failErase = false;
        window->firmwareUpdateAct->trigger();
        QCOMPARE(prompts->messages.size(), 4);
        QCOMPARE(prompts->messages.at(3).text, QString("Firmware successfully updated!"));
        QCoreApplication::processEvents();
        QVERIFY(rig->board.isPlugged());
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
        QVERIFY(window->wYW3108GUI->ui.fBase->isEnabled());
        QVERIFY(!window->statusBar()->currentMessage().startsWith("The demo board is waiting in its bootloader"));
    }

    // With a second board beside it, the update goes to the board in use, the other board hears
    // nothing of it, and the window comes back to the updated board, not to the other one.
    void updateBesideAnotherBoard()
    {
        DemoBoard other;
        other.plugIn(rig->bus);
        BoardOnBus::settle();
        const int otherBefore = other.firmware()->telegramsReceived();
        prompts->fileAnswers << image;
        prompts->buttonAnswers << QMessageBox::Yes << QMessageBox::Ok;

        window->firmwareUpdateAct->trigger();
        BoardOnBus::settle();

        QCOMPARE(prompts->messages.size(), 2);
        QCOMPARE(prompts->messages.at(1).text, QString("Firmware successfully updated!"));
        QCOMPARE(memory->flash.mid(2 * 0x1E00, 1001), imagePattern(1001));
        QVERIFY(rig->board.isPlugged());
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
        const int before = telegrams();
        QMetaObject::invokeMethod(window.get(), "readoutRegisters");
        QVERIFY(telegrams() > before);
        QCOMPARE(other.firmware()->telegramsReceived(), otherBefore);
        QVERIFY(!other.bootloaderRequested());
        other.unplug();
    }

    // Another board waiting in its bootloader could take the image meant for this one: the update
    // is refused before the board in use hears of it.
    void refusedBesideAWaitingBootloader()
    {
        rig->bus.attach(std::make_unique<DemoBoardBootloader>(demoBoardVendorId(),
                                                              std::make_shared<DemoBoardBootloader::Memory>(),
                                                              std::function<void()>()));
        BoardOnBus::settle();
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
        prompts->fileAnswers << image;
        const int before = telegrams();

        window->firmwareUpdateAct->trigger();

        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages.at(0).icon, QMessageBox::Warning);
        QVERIFY2(prompts->messages.at(0).text.contains("another demo board waits in its bootloader"),
                 qPrintable(prompts->messages.at(0).text));
        QCOMPARE(telegrams(), before);
        QVERIFY(!rig->board.bootloaderRequested());
    }

    // A marked image needs the older bootloader's own update first. Without that update's image
    // at hand the update is refused before the board hears of it, naming the missing image: the
    // board stays in its application instead of waiting in its bootloader.
    void missingBootloaderUpdateIsRefusedBeforehand()
    {
        QByteArray marked = imagePattern(80000);
        marked[73720] = char(0xAE);
        marked[73721] = char(0xBA);
        const QString path = workDir->filePath("marked.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(marked);
        file.close();
        prompts->fileAnswers << path;
        const int before = telegrams();

        window->firmwareUpdateAct->trigger();

        QCOMPARE(prompts->messages.size(), 1);
        const QString text = prompts->messages.at(0).text;
        QVERIFY2(text.contains("PIC24F_USB_HID_Bootloader_Upgrade.bin"), qPrintable(text));
        QVERIFY2(text.contains("is an image for the newer bootloader"), qPrintable(text));
        QCoreApplication::processEvents();
        QVERIFY(!rig->board.bootloaderRequested());
        QVERIFY(rig->board.isPlugged());
        QCOMPARE(telegrams(), before);
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
    }

    // Images that cannot go into the board's flash are refused before the board hears of them,
    // with the reason and the limit.
    void refusedImages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty file") << "empty"
                                    << "is empty.";
        QTest::newRow("one byte over the application area") << "large"
                                                            << "holds 246785 bytes";
        QTest::newRow("a directory") << "directory"
                                     << "is not a regular file";
        QTest::newRow("a named pipe") << "fifo"
                                      << "is not a regular file";
        // Of a size that passes, but no one may read it (root included, for an attribute under /sys).
        QTest::newRow("a regular file that cannot be read") << "unreadable"
                                                            << "cannot be read";
    }
    void refusedImages()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath("image.bin");
        if (kind == "unreadable") {
            path = unreadableRegularFile(dir.path());
            if (path.isEmpty())
                QSKIP("no regular file here that cannot be read");
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "fifo") {
            LINUX_ONLY("mkfifo makes a named pipe", QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (kind == "large")
                file.write(imagePattern(246785));
        }
        prompts->fileAnswers << path;
        prompts->buttonAnswers << QMessageBox::Yes;
        const int before = telegrams();

        window->firmwareUpdateAct->trigger();
        QCoreApplication::processEvents();

        QCOMPARE(prompts->messages.size(), 1);
        const KOVPrompts::Message &refusal = prompts->messages.at(0);
        QCOMPARE(refusal.icon, QMessageBox::Warning);
        QCOMPARE(refusal.title, QString("Firmware Upgrade"));
        QVERIFY2(refusal.text.contains(reason), qPrintable(refusal.text));
        QVERIFY2(refusal.text.contains("1 to 246784 bytes"), qPrintable(refusal.text));
        QCOMPARE(telegrams(), before);
        QVERIFY(!rig->board.bootloaderRequested());
        QCOMPARE(memory->erases, 0);
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
    }

    // The confirmation's default, No, sends nothing.
    void declinedConfirmationSendsNothing()
    {
        prompts->fileAnswers << image;
        const int before = telegrams();
        window->firmwareUpdateAct->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages.at(0).icon, QMessageBox::Question);
        QCOMPARE(telegrams(), before);
        QVERIFY(!rig->board.bootloaderRequested());
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
    }

    // The largest image the application area takes goes in whole.
    void largestImageIsFlashed()
    {
        const int size = 246784;
        QTemporaryDir dir;
        const QString path = dir.filePath("largest.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(imagePattern(size));
        file.close();
        prompts->fileAnswers << path;
        prompts->buttonAnswers << QMessageBox::Yes;

        window->firmwareUpdateAct->trigger();

        QCOMPARE(prompts->messages.size(), 2);
        QCOMPARE(prompts->messages.at(1).text, QString("Firmware successfully updated!"));
        QCOMPARE(memory->flash.mid(2 * 0x1E00), imagePattern(size));
    }

    void resultTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Firmware successfully updated!";
        QTest::newRow("1") << 1 << "Can't establish connection to bootloader";
        QTest::newRow("2") << 2 << "Can't erase flash memory";
        QTest::newRow("3") << 3 << "Can't program flash memory";
        QTest::newRow("4") << 4 << "Can't start programmed application";
        QTest::newRow("5") << 5 << "Can't read firmware";
        QTest::newRow("6") << 6 << "Not enough memory!";
        QTest::newRow("8") << 8 << "Failed with error code 8";
        QTest::newRow("9") << 9 << "Failed with error code 9";
    }
    void resultTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(MainWindowYW3108::firmwareResultText(code), text);
    }
};

QTEST_MAIN(tst_FirmwareUpdateFlow)
#include "tst_firmwareupdateflow.moc"
