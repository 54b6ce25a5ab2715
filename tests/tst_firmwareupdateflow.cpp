#include "app/KOVPause.h"
#include "comm/DemoBoardVendor.h"
#include "emulator/DemoBoardBootloader.h"
#include "emulator/EmulatedApplicationFirmware.h"
#include "sensor/MainWindowYW3108.h"
#include "support/BoardOnBus.h"
#include "support/ProgramFiles.h"
#include "support/TestSeams.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

class Window : public MainWindowYW3108
{
public:
    using KOVMainWindow::chipLabel;
    using KOVMainWindow::firmwareUpdateAct;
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
    int buttons = -1;
    bool waitCursor = false;
    QList<int> values;
    std::function<void(QProgressDialog *)> onShow;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QProgressDialog *>(watched);
        if (dialog && event->type() == QEvent::Show) {
            ++shown;
            modality = dialog->windowModality();
            flags = dialog->windowFlags();
            buttons = dialog->findChildren<QPushButton *>().size();
            waitCursor = QApplication::overrideCursor()
                         && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            connect(dialog->findChild<QProgressBar *>(), &QProgressBar::valueChanged, this,
                    [this](int value) { values << value; });
            if (onShow)
                onShow(dialog);
        }
        return false;
    }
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
        rig = std::make_unique<BoardOnBus>();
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

    void updateFromTheMenu()
    {
        prompts->fileAnswers << image;
        ProgressWatch watch;

        window->firmwareUpdateAct->trigger();

        QCOMPARE(prompts->fileRequests.size(), 1);
        QCOMPARE(prompts->fileRequests.at(0).save, false);
        QCOMPARE(prompts->fileRequests.at(0).caption, QString("Open Firmware File"));
        QCOMPARE(prompts->fileRequests.at(0).dir, QDir::currentPath());
        QCOMPARE(prompts->fileRequests.at(0).filter, QString("Firmware Files (*.bin)"));

        QCOMPARE(memory->flash.mid(2 * 0x1E00, 1001), imagePattern(1001));
        QCOMPARE(memory->starts, 1);
        QVERIFY(watch.values.contains(100));

        // Modal for the whole application, without close or cancel button, under a wait cursor.
        QCOMPARE(watch.shown, 1);
        QCOMPARE(watch.modality, Qt::ApplicationModal);
        QVERIFY(!(watch.flags & Qt::WindowCloseButtonHint));
        QVERIFY(watch.flags & Qt::CustomizeWindowHint);
        QCOMPARE(watch.buttons, 0);
        QVERIFY(watch.waitCursor);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!window->findChild<QProgressDialog *>());

        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages.at(0).icon, QMessageBox::Information);
        QCOMPARE(prompts->messages.at(0).title, QString("Firmware Upgrade"));
        QCOMPARE(prompts->messages.at(0).text, QString("Firmware successfully updated!"));

        // The application is back and identified again.
        QCoreApplication::processEvents();
        QVERIFY(rig->board.isPlugged());
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
        QVERIFY(window->firmwareUpdateAct->isEnabled());
    }

    // Escape and the window manager's close leave the dialog open: only the upgrader's end
    // closes it, so the message tells the upgrade's real result.
    void userCannotCloseTheProgress()
    {
        memory->neverAppears = true;
        prompts->fileAnswers << image;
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
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages.at(0).text, QString("Can't establish connection to bootloader"));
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
        QTest::newRow("no bootloader") << "absent" << "Can't establish connection to bootloader";
        QTest::newRow("erase fails (2)") << "erase" << "Can't erase flash memory";
        QTest::newRow("programming fails (3)") << "program" << "Can't program flash memory";
        QTest::newRow("incompatible image (8)") << "newer" << "Failed with error code 8";
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        memory->neverAppears = fault == "absent";
        memory->failErase = fault == "erase";
        memory->failProgramPacket = fault == "program" ? 2 : 0;
        if (fault == "newer")
            memory->version = DemoBoardBootloader::Version::Newer;
        prompts->fileAnswers << image;

        window->firmwareUpdateAct->trigger();

        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages.at(0).title, QString("Firmware Upgrade"));
        QCOMPARE(prompts->messages.at(0).text, text);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(memory->starts, 0);
        // The board stays where the upgrade left it: not back as the application.
        QCoreApplication::processEvents();
        QVERIFY(!rig->board.isPlugged());
        QCOMPARE(window->chipLabel->text(), QString("Not identified"));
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
