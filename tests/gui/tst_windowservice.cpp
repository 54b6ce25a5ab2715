// The window as a client of the board service: the real yw3108d on its emulated board, the real
// yw3108ctl beside the window, and the service killed and started again under it.

#include "base/KOVUserSettings.h"
#include "base/KOVVersionInfo.h"
#include "regmap/RegisterMap.h"
#include "sensor/AntennaTuningDialog.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/ServiceConnectDialog.h"
#include "sensor/YW3108GUI.h"
#include "sensor/YW3108History.h"
#include "trace/KOVTraceWindow.h"
#include "support/BoardOnBus.h"
#include "support/CtlProcess.h"
#include "support/ServiceProcess.h"
#include "support/TestCertificates.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"
#include "support/gui/TopLevelWidget.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTcpServer>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <csignal>
#include <memory>

namespace {

class Window : public MainWindowYW3108
{
public:
    using KOVMainWindow::chipLabel;
    using KOVMainWindow::fileMenu;
    using KOVMainWindow::firmwareUpdateAct;
    using KOVMainWindow::regMapAct;
    using KOVMainWindow::title;
    using KOVMainWindow::usbLabel;
    using MainWindowYW3108::viewTraceWindow;
};

const QString red = QStringLiteral("background-color: red");
const QString green = QStringLiteral("background-color: green");

} // namespace

class tst_WindowService : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<Window> window;

    QString socketPath() const { return QDir(runtime->path()).filePath(QStringLiteral("yw3108/service.sock")); }

    // The service on the socket the window finds by itself.
    bool startService(const QStringList &options = {}, const QStringList &environment = {})
    {
        service = std::make_unique<ServiceProcess>();
        return service->start(QStringList{QStringLiteral("--socket"), socketPath()} + options, {}, environment);
    }

    QLabel *serviceLabel() const { return window->findChild<QLabel *>(QStringLiteral("lbService")); }
    int shownThreshold() const { return window->wYW3108GUI->ui.coWDTHLevel->currentIndex(); }
    QString mapValue(int address) const
    {
        return topLevel<RegisterMap>()->findChild<QTableWidget *>()->item(address, 9)->text();
    }

    void verifyIdentified()
    {
        QCOMPARE(window->usbLabel->styleSheet(), green);
        QCOMPARE(window->chipLabel->text(), QString(" YW3108 "));
        QVERIFY(window->wYW3108GUI->ui.fBase->isEnabled());
    }

    CtlResult ctl(const QStringList &arguments)
    {
        return runCtl(arguments, {QStringLiteral("XDG_RUNTIME_DIR=") + runtime->path()});
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(framework);
        Q_INIT_RESOURCE(application);
        // The suites of the window run with the service off; these are about it.
        qunsetenv("YW3108_SERVICE");
    }

    void init()
    {
        runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(runtime->isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        QDir::setCurrent(runtime->path());
        QVERIFY(QFile::copy(QStringLiteral(YW3108_TEST_DATA "/../../resources/register_map.xml"),
                            runtime->filePath(QStringLiteral("register_map.xml"))));
        prompts = std::make_unique<ScriptedPrompts>();
    }

    void cleanup()
    {
        window.reset();
        service.reset();
        prompts.reset();
        qunsetenv("YW3108_SERVICE");
    }

    void throughTheService()
    {
        QVERIFY(startService());
        window = std::make_unique<Window>();
        QCOMPARE(serviceLabel()->text(), QString("Through the board service"));
        QVERIFY(serviceLabel()->isVisible() || !window->isVisible());
        QVERIFY(serviceLabel()->toolTip().contains(socketPath()));
        verifyIdentified();
        // The board the service owns, read through it.
        const CtlResult read = ctl({QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("1")});
        QCOMPARE(read.code, 0);
        QCOMPARE(shownThreshold(), read.json().object().value("value").toInt() & 0x0F);
        // A change from the panel goes through the service: the tool sees it.
        window->wYW3108GUI->ui.coWDTHLevel->setCurrentIndex(5);
        const CtlResult after = ctl({QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("1")});
        QCOMPARE(after.code, 0);
        QCOMPARE(after.json().object().value("value").toInt() & 0x0F, 5);
    }

    // The firmware update through the service: the service writes the image, the progress and
    // the result are shown, and the window takes the board again where it came back.
    void firmwareUpdate()
    {
        QVERIFY(startService());
        window = std::make_unique<Window>();
        verifyIdentified();
        QFile image(runtime->filePath(QStringLiteral("image.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly));
        QCOMPARE(image.write(QByteArray(1000, char(0x5A))), qint64(1000));
        image.close();
        prompts->fileAnswers << image.fileName();
        prompts->buttonAnswers << QMessageBox::Yes;
        window->firmwareUpdateAct->trigger();
        QCOMPARE(prompts->messages.size(), 2);
        // The service's answer: the upgrader there wrote the image and started it.
        QCOMPARE(prompts->messages.at(1).text, QString("Firmware successfully updated!"));
        QCOMPARE(serviceLabel()->text(), QString("Through the board service"));
        verifyIdentified();
        QCOMPARE(ctl({QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("0x2e")}).code, 0);
        QTRY_COMPARE(shownThreshold(), 0x0E);
    }

    void followsTheToolsWrite()
    {
        QVERIFY(startService());
        window = std::make_unique<Window>();
        verifyIdentified();
        window->regMapAct->trigger();
        QCOMPARE(ctl({QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("0x2b")}).code, 0);
        // Nothing in the window acts: the service's event alone brings the value.
        QTRY_COMPARE(shownThreshold(), 0x0B);
        QTRY_COMPARE(mapValue(1), QString("0x2b"));
    }

    void serviceKilledAndBack()
    {
        HeldSteps held;
        QVERIFY(startService());
        window = std::make_unique<Window>();
        verifyIdentified();
        service->signal(SIGKILL);
        QVERIFY(service->waitForExit() != 0);
        // The connection's end reaches the window while it idles.
        QTRY_COMPARE(serviceLabel()->text(), QString("Board service stopped"));
        QCOMPARE(window->usbLabel->styleSheet(), red);
        QCOMPARE(window->chipLabel->text(), QString("Not identified"));
        QVERIFY(!window->wYW3108GUI->ui.fBase->isEnabled());
        QVERIFY(window->statusBar()->currentMessage().contains("The board service stopped"));
        // A retry while it is away waits longer the next time.
        QCOMPARE(held.held(), 1);
        QVERIFY(held.runNext());
        QCOMPARE(serviceLabel()->text(), QString("Board service stopped"));
        QCOMPARE(held.delays, (QList<int>{1000, 2000}));

        QVERIFY(startService());
        QCOMPARE(ctl({QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("0x27")}).code, 0);
        QVERIFY(held.runNext());
        QCOMPARE(serviceLabel()->text(), QString("Through the board service"));
        verifyIdentified();
        // The board is read again, and followed again.
        QCOMPARE(shownThreshold(), 0x07);
        QCOMPARE(ctl({QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("0x2c")}).code, 0);
        QTRY_COMPARE(shownThreshold(), 0x0C);
    }

    // A change refused for another client's lease names the holder where the user looks.
    void leaseOfAnotherClient()
    {
        QVERIFY(startService());
        window = std::make_unique<Window>();
        verifyIdentified();
        ServiceClient holder;
        QVERIFY(holder.connectTo(socketPath()));
        QVERIFY(holder.request({{"id", 1}, {"op", "lease"}}).value("ok").toBool());
        const int shown = shownThreshold();
        window->wYW3108GUI->ui.coWDTHLevel->setCurrentIndex((shown + 1) % 16);
        QTRY_VERIFY(window->statusBar()->currentMessage().startsWith("The board service refused:"));
        QVERIFY(window->statusBar()->currentMessage().contains("leased by"));
        verifyIdentified();
        // Once the holder has let go, the change goes through.
        QVERIFY(holder.request({{"id", 2}, {"op", "release"}}).value("ok").toBool());
        window->wYW3108GUI->ui.coWDTHLevel->setCurrentIndex((shown + 2) % 16);
        const CtlResult read = ctl({QStringLiteral("--json"), QStringLiteral("read"), QStringLiteral("1")});
        QCOMPARE(read.json().object().value("value").toInt() & 0x0F, (shown + 2) % 16);
    }

    // The antenna sweep and a program's run hold the board through the service: another
    // client's lease keeps them out, with its holder named, and no other client's change comes
    // between their steps.
    void sequencesHoldTheBoard()
    {
        QVERIFY(startService());
        window = std::make_unique<Window>();
        verifyIdentified();
        window->wYW3108GUI->findChild<QPushButton *>(QStringLiteral("pbAntennaTuning"))->click();
        auto *dialog = window->wYW3108GUI->findChild<AntennaTuningDialog *>();
        QVERIFY(dialog);
        dialog->ui.sbRepeats->setValue(1);
        dialog->ui.sbSettle->setValue(0);

        ServiceClient holder;
        QVERIFY(holder.connectTo(socketPath()));
        QVERIFY(holder.request({{"id", 1}, {"op", "lease"}}).value("ok").toBool());
        dialog->ui.pbStart->click();
        QVERIFY(!dialog->sweep.isRunning());
        QVERIFY(dialog->ui.lbStatus->text().startsWith("The sweep cannot begin:"));
        QVERIFY(dialog->ui.lbStatus->text().contains("leased by"));
        QVERIFY(holder.request({{"id", 2}, {"op", "release"}}).value("ok").toBool());

        dialog->ui.pbStart->click();
        QVERIFY(dialog->sweep.isRunning());
        QCOMPARE(ctl({QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("0x22")}).code, 75);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->sweep.isRunning(), 60000);
        QCOMPARE(ctl({QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("0x22")}).code, 0);

        // A program's run in the trace window is kept out the same way, and says so.
        QVERIFY(holder.request({{"id", 3}, {"op", "lease"}}).value("ok").toBool());
        window->viewTraceWindow();
        auto *trace = topLevel<KOVTraceWindow>();
        QVERIFY(trace);
        trace->findChild<QPushButton *>(QStringLiteral("pbRun"))->click();
        QCOMPARE(prompts->messages.size(), 1);
        QVERIFY(prompts->messages.first().text.startsWith("The program cannot run now:"));
        QVERIFY(prompts->messages.first().text.contains("leased by"));
    }

    // Watch joins the service's watch: its events come to the history window, and the user is
    // told which settings are in force when they are not the window's.
    void watchJoinsTheService()
    {
        QFile storm(runtime->filePath(QStringLiteral("storm.csv")));
        QVERIFY(storm.open(QIODevice::WriteOnly));
        // One strike before the window joins, which the log read lists, and one well after: the
        // service's watch reads the board between the window's requests, which slows its start.
        storm.write("0,20\n8,12\n");
        storm.close();
        const QString journal = runtime->filePath(QStringLiteral("journal.jsonl"));
        QVERIFY(startService({QStringLiteral("--watch"), QStringLiteral("--interval"), QStringLiteral("0.2"),
                              QStringLiteral("--journal"), journal},
                             {QStringLiteral("YW3108_EMULATED_STORM=") + storm.fileName(),
                              QString::fromLatin1(dataHomeVariable() + '=') + runtime->path()}));
        window = std::make_unique<Window>();
        verifyIdentified();
        auto *history = topLevel<YW3108History>();
        QVERIFY(history);
        history->findChild<QSpinBox *>(QStringLiteral("sbAlertKm"))->setValue(15);
        history->findChild<QPushButton *>(QStringLiteral("pbWatch"))->setChecked(true);
        QVERIFY(!history->isWatching());
        QVERIFY(window->statusBar()->currentMessage().contains("runs with its own settings"));
        QVERIFY(window->statusBar()->currentMessage().contains(QDir::toNativeSeparators(journal)));
        const QTableView *table = history->findChild<QTableView *>(QStringLiteral("tvHistory"));
        QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), 2, 20000);
        // The second came as the service's event: marked as new, as the window's own watch marks it.
        QCOMPARE(table->model()->index(1, 1).data().toString(), QString("12km"));
        const auto *rows = qobject_cast<const QStandardItemModel *>(table->model());
        QVERIFY(rows);
        QVERIFY(rows->item(1, 0)->font().bold());
        QVERIFY(!rows->item(0, 0)->font().bold());
        // Stopping the window's part leaves the service's watch running.
        history->findChild<QPushButton *>(QStringLiteral("pbWatch"))->setChecked(false);
        QVERIFY(window->statusBar()->currentMessage().contains("goes on watching"));
    }

    // A remote service chosen last, over TLS with a token and the test's CA: the window works
    // through it and follows another client's change as on the local socket.
    void remoteService()
    {
        if (!TestCertificates::missing().isEmpty())
            QSKIP(qPrintable(TestCertificates::missing()));
        QString error;
        QVERIFY2(TestCertificates::make(runtime->path(), error), qPrintable(error));
        const auto writeOwnerOnly = [](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
                   && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        };
        QVERIFY(writeOwnerOnly(runtime->filePath("tokens"), "write window-test-token\n"));
        QVERIFY(writeOwnerOnly(runtime->filePath("write.token"), "window-test-token\n"));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
        const QString address = QStringLiteral("tls://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        QVERIFY(startService({QStringLiteral("--listen"), address, QStringLiteral("--certificate"),
                              runtime->filePath("server.crt"), QStringLiteral("--key"), runtime->filePath("server.key"),
                              QStringLiteral("--token-file"), runtime->filePath("tokens")}));
        QVERIFY(service->logShows("listening for remote clients"));
        // Not the local socket: the one chosen is taken first.
        {
            KOVUserSettings settings(KOVVersionInfo::instance()->getProductName());
            settings.setValue("MainWindowYW3108/serviceAddress", address);
            settings.setValue("MainWindowYW3108/serviceTokenFile", runtime->filePath("write.token"));
            settings.setValue("MainWindowYW3108/serviceCaFile", runtime->filePath("ca.crt"));
        }
        window = std::make_unique<Window>();
        KOVUserSettings(window->title).remove("MainWindowYW3108");
        QCOMPARE(serviceLabel()->text(), QString("Through the board service"));
        QVERIFY(serviceLabel()->toolTip().contains(address));
        verifyIdentified();
        QCOMPARE(ctl({QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("0x2d")}).code, 0);
        QTRY_COMPARE(shownThreshold(), 0x0D);
    }

    // Without a service that answers, or with it bypassed, the window opens the board itself.
    void directWithoutService_data()
    {
        QTest::addColumn<bool>("serviceRuns");
        QTest::newRow("no service") << false;
        QTest::newRow("YW3108_SERVICE=off") << true;
    }
    void directWithoutService()
    {
        QFETCH(bool, serviceRuns);
        const InstantPauses pauses;
        if (serviceRuns) {
            QVERIFY(startService());
            qputenv("YW3108_SERVICE", "off");
        }
        BoardOnBus rig;
        rig.plugIn();
        rig.board.chip().setRegister(1, 0x29);
        window = std::make_unique<Window>();
        QCoreApplication::processEvents();
        QVERIFY(serviceLabel()->isHidden());
        verifyIdentified();
        QCOMPARE(shownThreshold(), 0x09);
        window.reset();
    }

    // "Connect to Service...": a remote address without its token is refused with the reason, one
    // where nothing answers is told, and one that answers is remembered and the window made anew
    // on it, which then works through that service.
    void connectDialog()
    {
        BoardOnBus rig;
        rig.plugIn();
        window = std::make_unique<Window>();
        QVERIFY(serviceLabel()->isHidden());
        const QString other = runtime->filePath(QStringLiteral("other.sock"));
        service = std::make_unique<ServiceProcess>();
        QVERIFY(service->start({QStringLiteral("--socket"), other}));
        QAction *action = window->findChild<QAction *>(QStringLiteral("connectServiceAct"));
        QVERIFY(action);
        QVERIFY(window->fileMenu->actions().contains(action));

        const QStringList addresses{QStringLiteral("tls://127.0.0.1:4711"), runtime->filePath("none.sock"), other};
        int step = 0;
        std::function<void()> drive = [&] {
            auto *dialog = topLevel<ServiceConnectDialog>();
            if (!dialog || !dialog->isVisible()) {
                QTimer::singleShot(1, drive);
                return;
            }
            dialog->address->setText(addresses.at(step));
            dialog->accept();
            if (++step < addresses.size())
                QTimer::singleShot(0, drive);
        };
        QTimer::singleShot(0, drive);
        QSignalSpy reopen(window.get(), &MainWindowYW3108::reopenRequested);
        action->trigger();
        QCOMPARE(step, 3);
        QCOMPARE(prompts->messages.size(), 2);
        QVERIFY(prompts->messages.at(0).text.contains("takes a token"));
        QVERIFY(prompts->messages.at(1).text.contains("does not answer"));
        QCOMPARE(reopen.count(), 1);
        QCOMPARE(KOVUserSettings(window->title).value("MainWindowYW3108/serviceAddress").toString(), other);

        window.reset();
        window = std::make_unique<Window>();
        QCOMPARE(serviceLabel()->text(), QString("Through the board service"));
        QVERIFY(serviceLabel()->toolTip().contains(other));
        verifyIdentified();
        KOVUserSettings(window->title).remove("MainWindowYW3108/serviceAddress");
    }
};

QTEST_MAIN(tst_WindowService)
#include "tst_windowservice.moc"
