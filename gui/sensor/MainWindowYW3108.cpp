#include "sensor/MainWindowYW3108.h"

#include "base/KOVLogging.h"
#include "base/OperationScope.h"
#include "base/KOVPause.h"
#include "base/KOVUserSettings.h"
#include "framework/KOVPrompts.h"
#include "comm/hid/DemoBoardList.h"
#include "comm/DemoBoardVendor.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "regmap/RegisterMap.h"
#include "sensor/FirmwareUpdateFlow.h"
#include "sensor/ServiceConnectDialog.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108GUI.h"
#include "sensor/YW3108History.h"
#include "sensor/YW3108Identification.h"
#include "service/ServiceProtocol.h"
#include "service/ServiceSelection.h"
#include "trace/KOVTrace.h"
#include "trace/KOVTraceWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QThread>

#include <algorithm>

namespace {
const QString noBoardText = QStringLiteral("USB Connection Error");
// A board is there, in its bootloader, which only the firmware update talks to.
const QString bootloaderText = QStringLiteral("Bootloader");
const QString chipIdentifiedText = QStringLiteral(" YW3108 ");
constexpr int firstRecheckMs = 1000;
constexpr int longestRecheckMs = 30000;
// A board that answers does so within a few USB frames; the checks of a silent one must not
// hold the window for a whole transfer time-out each, nor add one to the failure they follow.
constexpr unsigned int recheckTimeoutMs = 100;
// The multi-register command carries an 8-bit count.
constexpr int maxReadoutRun = 255;

QString chipSilentText()
{
    return MainWindowYW3108::tr("The chip stopped answering");
}

QString bootloaderNoticeText()
{
    return MainWindowYW3108::tr("The demo board is waiting in its bootloader: run the firmware update again "
                                "with a valid image.");
}

// The board chosen in the Board menu, kept in the window's settings: by its serial number where
// it reports one (its path may change when it is plugged in again), else by its path.
const QString boardGroup = QStringLiteral("MainWindowYW3108");
const QString boardSerialKey = QStringLiteral("boardSerial");
const QString boardPathKey = QStringLiteral("boardPath");
// The last address given to "Connect to Service...", with its token and CA files.
const QString serviceAddressKey = QStringLiteral("serviceAddress");
const QString serviceTokenKey = QStringLiteral("serviceTokenFile");
const QString serviceCaKey = QStringLiteral("serviceCaFile");

QString boardKey(const QString &key)
{
    return boardGroup + QLatin1Char('/') + key;
}

bool isRemembered(const QSettings &settings, const HidDeviceInfo &board)
{
    const QString serial = settings.value(boardGroup + QLatin1Char('/') + boardSerialKey).toString();
    if (!serial.isEmpty())
        return board.serial == serial;
    const QString path = settings.value(boardGroup + QLatin1Char('/') + boardPathKey).toString();
    return !path.isEmpty() && board.path == path;
}
}

MainWindowYW3108::MainWindowYW3108(BoardAccess access)
    : waitingNotice(bootloaderNoticeText())
{
    setupUi(centralArea);

    boardLabel = new QLabel(this);
    boardLabel->setObjectName(QStringLiteral("lbBoard"));
    statusBar()->insertPermanentWidget(0, boardLabel);
    serviceLabel = new QLabel(this);
    serviceLabel->setObjectName(QStringLiteral("lbService"));
    statusBar()->insertPermanentWidget(0, serviceLabel);
    serviceLabel->hide();

    // The board is the service's while one runs: the window is then one of its clients.
    QString serviceProblem;
    if (access == BoardAccess::ServiceWhenRunning) {
        // The service chosen with "Connect to Service..." last, else the local one's rule.
        const KOVUserSettings settings(title);
        const QString chosen = settings.value(boardKey(serviceAddressKey)).toString();
        ServiceSelection selection;
        if (!chosen.isEmpty())
            selection = selectService(chosen, tr("the window"), settings.value(boardKey(serviceTokenKey)).toString(),
                                      settings.value(boardKey(serviceCaKey)).toString());
        serviceProblem = selection.message;
        if (!selection.service) {
            selection = selectService(QString(), tr("the window"));
            if (!selection.message.isEmpty())
                serviceProblem = selection.message;
        }
        if (selection.service) {
            service = selection.service.get();
            communication = std::move(selection.service);
        }
    }
    if (!communication)
        communication = std::make_unique<YW3108Communication>();
    wYW3108GUI->setCommunication(communication.get());
    // idClicked is buttonClicked(int) under its Qt 5.15 name.
    connect(&wYW3108GUI->buzzerGroup, &QButtonGroup::idClicked, communication.get(), &YW3108Communication::setBuzzer);
    wYW3108GUI->ui.rbBuzzerOff->setChecked(true);

    // The window runs on with the default, and says so: a mistyped ID would otherwise look like
    // a board that is not there.
    if (const QString problem = demoBoardVendorIdProblem(); !problem.isEmpty())
        KOVPrompts::warning(
            this, tr("Demo Board"),
            tr("%1. The default vendor ID %2 is used.")
                .arg(problem, QString::number(demoBoardVendorId(), 16).rightJustified(4, QLatin1Char('0')).toUpper()));

    boardMenu = new QMenu(tr("&Board"), this);
    boardActions = new QActionGroup(boardMenu);
    connect(boardActions, &QActionGroup::triggered, this, &MainWindowYW3108::chooseBoard);
    menuBar()->insertMenu(helpMenu->menuAction(), boardMenu);
    boardMenu->menuAction()->setVisible(false);

    statusText = noBoardText;
    // Show the no-board state now: a board found during registration below may leave the chip
    // unidentified, which changes no label colour of its own.
    updateStatusBar();

    try {
        registerMap = std::make_unique<RegisterMap>(nullptr, communication.get(), QString(), nullptr);
        regMapAct->setEnabled(true);
        registerAddresses = registerMap->readableRegisters();
        connect(this, &MainWindowYW3108::registerUpdate, registerMap.get(), &RegisterMap::onUpdateThreadChanged,
                Qt::QueuedConnection);
        registerMap->readoutAction()->disconnect();
        connect(registerMap->readoutAction(), &QAction::triggered, this, &MainWindowYW3108::readoutRegisters);
    } catch (const QString &error) {
        KOVPrompts::warning(this, tr("YW3108 Register Map"), error, QMessageBox::Ok);
        regMapAct->setEnabled(false);
        kovTrace.trace(2, error);
    }

    historyWindow = std::make_unique<YW3108History>();
    traceWindow = std::make_unique<KOVTraceWindow>(registerMap.get(), communication.get());

    connect(&deviceDetector, &KOVDeviceDetector::hidDeviceAttached, this, &MainWindowYW3108::hidDeviceAttached);
    connect(&deviceDetector, &KOVDeviceDetector::usbDeviceAttached, this, &MainWindowYW3108::hidDeviceAttached);
    connect(&deviceDetector, &KOVDeviceDetector::hidDeviceRemoved, this, &MainWindowYW3108::hidDeviceRemoved);
    connect(firmwareUpdateAct, &QAction::triggered, this, &MainWindowYW3108::upgradeFirmware);
    connect(this, SIGNAL(registerUpdate(QString, unsigned char, bool, unsigned char)), wYW3108GUI,
            SLOT(update(QString, unsigned char, bool, unsigned char)));
    // The panel follows the chip's identification (showChipState), not deviceConnected: a board
    // in its bootloader or with another chip has nothing to configure. After a failed transfer
    // the board may have left unnoticed or its chip stopped answering.
    // Queued once more: the window system's events that came during the failed transfer (the
    // window manager's ping, a repaint) go first, so the check's own time-out does not follow
    // the failure's without the window answering in between.
    connect(communication.get(), &YW3108Communication::transferFailed, this, &MainWindowYW3108::recheckChip,
            Qt::QueuedConnection);
    connect(communication.get(), &YW3108Communication::transferStarted, this, &MainWindowYW3108::showBusy);
    connect(wYW3108GUI, &YW3108GUI::updateRegisterMap, this, &MainWindowYW3108::readoutRegisters);
    connect(communication.get(), qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged), wYW3108GUI,
            &YW3108GUI::dataChanged);
    connect(historyWindow.get(), &YW3108History::setPermanentStatusMsg, this, &MainWindowYW3108::setPermanentStatusMsg);
    connect(historyWindow.get(), &YW3108History::setTempStatusMsg, this, &MainWindowYW3108::setTempStatusMsg);
    connect(wYW3108GUI, &YW3108GUI::setTempStatusMsg, this, &MainWindowYW3108::setTempStatusMsg);

    firmwareUpdateAct->setEnabled(false);

    connectServiceAct = new QAction(tr("Connect to &Service..."), this);
    connectServiceAct->setObjectName(QStringLiteral("connectServiceAct"));
    connectServiceAct->setStatusTip(tr("Work with the board through a board service"));
    connect(connectServiceAct, &QAction::triggered, this, &MainWindowYW3108::connectToService);
    fileMenu->insertAction(exitAct, connectServiceAct);
    fileMenu->insertSeparator(exitAct);

    if (service) {
        // The service tells what changes and which boards come and go.
        service->whenEventsArrive([this] { takeServiceEvents(); });
        serviceConnected();
    } else {
        deviceDetector.registerHidDevice(demoBoardVendorId(), demoBoardApplicationProductId);
        deviceDetector.registerHidDevice(demoBoardVendorId(), demoBoardBootloaderProductId);
    }

    historyAct = new QAction(tr("Lightning &History"), this);
    historyAct->setObjectName(QStringLiteral("historyAct"));
    historyAct->setShortcut(QKeySequence(tr("Ctrl+H")));
    historyAct->setStatusTip(tr("Show the lightning history window"));
    connect(historyAct, &QAction::triggered, this, &MainWindowYW3108::on_pbShowHistory_clicked);
    viewMenu->addAction(historyAct);
    connect(historyWindow.get(), &YW3108History::quitRequested, this, &QWidget::close);
    viewMenu->removeAction(traceWindowAct);
    settingsMenu->removeAction(traceOnOffAct);
    settingsMenu->removeAction(chipDetectionAct);

    // 800 x 580, or what the panel's layout needs when the system font is wider than that allows.
    // The form's 200 x 200 minimum of the panel would hide that need from the window's size
    // hint, and a panel squeezed below it cuts the oscillator displays off.
    wYW3108GUI->setMinimumSize(wYW3108GUI->minimumSize().expandedTo(wYW3108GUI->minimumSizeHint()));
    const QSize size = QSize(800, 580).expandedTo(minimumSizeHint());
    setMinimumSize(size);
    resize(size);
    // Back where the user left it last time, on a screen that still exists.
    readSettings();

    updateStatusBar();

    QMetaObject::connectSlotsByName(this);

    historyWindow->setCommunication(communication.get());
    if (service)
        historyWindow->watchThroughService(service);

    statusBar()->showMessage(tr("Ready ..."), 5000);
    if (!serviceProblem.isEmpty())
        statusBar()->showMessage(
            service
                ? tr("%1: the window works through the board service at %2").arg(serviceProblem, service->socketPath())
                : tr("%1: the window works with the board directly").arg(serviceProblem));
    // A board found in its bootloader at start-up waits for an update.
    if (bootloaderAttached)
        showBootloaderNotice();

    closeSplash();
}

MainWindowYW3108::~MainWindowYW3108()
{
    // The wait cursor is the application's: it must not outlast the window that showed it.
    if (busy)
        QApplication::restoreOverrideCursor();
}

QString MainWindowYW3108::firmwareResultText(int code)
{
    return KOVFirmwareUpgrader::resultText(code);
}

void MainWindowYW3108::reset() {}

void MainWindowYW3108::viewRegMap()
{
    if (registerMap)
        registerMap->show();
}

void MainWindowYW3108::viewTraceWindow()
{
    traceWindow->show();
}

void MainWindowYW3108::setPermanentStatusMsg(QString msg)
{
    statusBar()->showMessage(msg);
}

void MainWindowYW3108::setTempStatusMsg(QString msg)
{
    statusBar()->showMessage(msg, 5000);
}

void MainWindowYW3108::autoUpdate(bool) {}

void MainWindowYW3108::readoutRegisters()
{
    if (registerAddresses.isEmpty()) {
        statusBar()->showMessage(tr("Communication Error ..."));
        return;
    }
    // Each run of consecutive addresses is one multi-register read, so that every listed
    // register gets its own value even when the list has gaps.
    bool failed = false;
    int first = 0;
    while (first < registerAddresses.size()) {
        int count = 1;
        while (first + count < registerAddresses.size() && count < maxReadoutRun
               && registerAddresses.at(first + count) == registerAddresses.at(first) + count)
            ++count;
        QByteArray values;
        if (communication->hwReadMultiRegister(registerAddresses.at(first), quint8(count), values) == 0) {
            for (int i = 0; i < count; ++i)
                emit registerUpdate(QString::number(registerAddresses.at(first + i)),
                                    i < values.size() ? uchar(values.at(i)) : uchar(0), false, 0);
        } else {
            failed = true;
        }
        first += count;
    }
    if (failed)
        statusBar()->showMessage(tr("Communication Error ..."));
}

void MainWindowYW3108::upgradeFirmware()
{
    FirmwareUpdateFlow flow(this, service);
    if (!flow.choose(communication->isConnected()))
        return;
    if (service) {
        // The service writes the image, holding the board meanwhile.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        flow.write();
        QApplication::restoreOverrideCursor();
        flow.showResult();
        // The board came back at a path of its own, its leaving and arrival told to the update:
        // a new connection takes the service's boards as they are now.
        const OperationScope operation;
        communication->disconnectDevice();
        service->close();
        QString error;
        if (service->open(error))
            serviceConnected();
        else
            serviceLost();
        return;
    }
    setUpgrading(true);
    communication->enterBootloader();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    flow.write();
    setUpgrading(false);
    QApplication::restoreOverrideCursor();
    flow.showResult();
    waitingNotice = flow.succeeded() ? bootloaderNoticeText() : flow.waitingText();
    if (!flow.succeeded() && bootloaderAttached)
        showBootloaderNotice();
}

void MainWindowYW3108::setUpgrading(bool on)
{
    upgrading = on;
    bystanders.clear();
    if (on) {
        for (const HidDeviceInfo &board : presentDemoBoards()) {
            if (!runsBootloader(board) && board.path != boardPathInUse())
                bystanders << board.path;
        }
    }
    updateBoardMenu();
}

void MainWindowYW3108::hidDeviceAttached(QString devicePath, quint16, quint16 productID)
{
    // Connecting, identifying and reading the board out is one operation: a board that stops
    // answering in it holds the window for one time-out.
    const OperationScope operation;
    firmwareUpdateAct->setEnabled(true);
    if (productID == demoBoardBootloaderProductId)
        bootloaderAttached = true;
    // Another board beside the one in use changes nothing but the menu.
    if (devicePath != boardPathInUse() && boardInUse(QString())) {
        updateBoardMenu();
        return;
    }
    // The chip is reached through the application only. Without one to connect to, the board
    // is shown in its bootloader, which the update expects and which otherwise waits for one.
    if (productID == demoBoardBootloaderProductId && !applicationBoardPresent()) {
        showBootloaderState();
        return;
    }
    connectBoard();

    KOVPause::wait(100);

    identifyChip(false);
    readoutRegisters();
    emit deviceConnected(true);
}

bool MainWindowYW3108::applicationBoardPresent() const
{
    const QVector<HidDeviceInfo> boards = boardsPresent();
    return std::any_of(boards.cbegin(), boards.cend(), [this](const HidDeviceInfo &board) {
        return !runsBootloader(board) && !bystanders.contains(board.path);
    });
}

void MainWindowYW3108::showBootloaderState()
{
    statusText = bootloaderText;
    updateStatusBar();
    updateBoardMenu();
    emit deviceConnected(true);
    if (!upgrading)
        showBootloaderNotice();
}

void MainWindowYW3108::connectBoard()
{
    const KOVUserSettings settings(title);
    QStringList candidates;
    for (const HidDeviceInfo &board : boardsPresent()) {
        if (runsBootloader(board) || bystanders.contains(board.path))
            continue;
        if (isRemembered(settings, board))
            candidates.prepend(board.path);
        else
            candidates.append(board.path);
    }
    for (const QString &path : qAsConst(candidates)) {
        if (service)
            service->setBoard(path);
        communication->setDevicePath(path);
        if (communication->connectDevice() == 0)
            break;
    }
    if (!communication->isConnected())
        qCDebug(lcComm) << "Connection Error";
    updateBoardMenu();
}

bool MainWindowYW3108::boardInUse(const QString &leaving) const
{
    const QString path = boardPathInUse();
    if (path.isEmpty() || path == leaving)
        return false;
    const QVector<HidDeviceInfo> boards = boardsPresent();
    return std::any_of(boards.cbegin(), boards.cend(),
                       [&path](const HidDeviceInfo &board) { return board.path == path; });
}

void MainWindowYW3108::updateBoardMenu(const QString &leaving)
{
    QVector<HidDeviceInfo> boards = boardsPresent();
    boards.erase(std::remove_if(boards.begin(), boards.end(),
                                [&leaving](const HidDeviceInfo &board) { return board.path == leaving; }),
                 boards.end());
    boardMenu->clear();
    for (QAction *action : boardActions->actions())
        boardActions->removeAction(action);
    for (const HidDeviceInfo &board : boards) {
        QAction *action = boardMenu->addAction(
            runsBootloader(board) ? tr("%1 (in its bootloader)").arg(demoBoardLabel(board)) : demoBoardLabel(board));
        action->setData(board.path);
        action->setCheckable(true);
        action->setChecked(board.path == boardPathInUse());
        // The bootloader is the firmware update's to reach, not the window's.
        action->setEnabled(!runsBootloader(board) && !upgrading);
        boardActions->addAction(action);
    }
    boardMenu->menuAction()->setVisible(boards.size() > 1);
}

void MainWindowYW3108::chooseBoard(QAction *action)
{
    const QString path = action->data().toString();
    for (const HidDeviceInfo &board : boardsPresent()) {
        if (board.path != path)
            continue;
        KOVUserSettings settings(title);
        settings.setValue(boardGroup + QLatin1Char('/') + boardSerialKey, board.serial);
        settings.setValue(boardGroup + QLatin1Char('/') + boardPathKey, board.path);
    }
    if (path == boardPathInUse())
        return;
    // Leaves the board in use as its removal would, then takes the chosen one as if it arrived.
    communication->disconnectDevice();
    statusText = noBoardText;
    updateStatusBar();
    emit deviceConnected(false);
    hidDeviceAttached(path, demoBoardVendorId(), demoBoardApplicationProductId);
}

void MainWindowYW3108::identifyChip(bool quiet)
{
    const bool wasIdentified = !chipUnidentified;
    uchar identity = 0;
    int status = 0;
    // The quiet check blocks the communication's signals, its start among them.
    showBusy();
    {
        const QSignalBlocker blocker(quiet ? communication.get() : nullptr);
        const unsigned int timeout = communication->transferTimeout();
        if (quiet)
            communication->setTransferTimeout(std::min(timeout, recheckTimeoutMs));
        status = communication->readRegister(YW3108Identification::Register, &identity, false,
                                             YW3108Identification::TraceLevel);
        communication->setTransferTimeout(timeout);
    }
    statusText = identity == YW3108Identification::Value ? chipIdentifiedText : QString();
    if (status == KOVCommunication::ConnectionError)
        statusText = noBoardText;
    updateStatusBar();
    // The board is still there: say why its chip is no longer shown as identified, unless a
    // failed readout has just told so.
    if (wasIdentified && chipUnidentified && status != 0 && statusText.isEmpty()
        && statusBar()->currentMessage() != tr("Communication Error ..."))
        statusBar()->showMessage(chipSilentText());
    if (statusText.isEmpty())
        scheduleChipRecheck();
    else
        stopChipRecheck();
}

void MainWindowYW3108::recheckChip()
{
    if (service && !service->isOpen()) {
        serviceLost();
        return;
    }
    // Another client's lease refused it: the board is well, and the user learns who holds it.
    if (service && service->errorCode() == ServiceProtocol::Busy) {
        statusBar()->showMessage(tr("The board service refused: %1").arg(service->errorMessage()));
        return;
    }
    if (upgrading || statusText == noBoardText || statusText == bootloaderText)
        return;
    const bool wasUnidentified = chipUnidentified;
    const OperationScope operation;
    // The check's own failure is its answer, not a reason for another check.
    identifyChip(true);
    if (wasUnidentified && !chipUnidentified)
        readoutRegisters();
}

void MainWindowYW3108::scheduleChipRecheck()
{
    if (recheckPending)
        return;
    recheckPending = true;
    recheckDelayMs = recheckDelayMs == 0 ? firstRecheckMs : qMin(2 * recheckDelayMs, longestRecheckMs);
    const quint32 round = recheckRound;
    KOVPause::later(recheckDelayMs, this, [this, round] {
        if (round != recheckRound)
            return;
        recheckPending = false;
        recheckChip();
    });
}

void MainWindowYW3108::stopChipRecheck()
{
    ++recheckRound;
    recheckPending = false;
    recheckDelayMs = 0;
}

void MainWindowYW3108::showChipState(bool wasUnidentified)
{
    const bool identified = !chipUnidentified;
    if (registerMap)
        registerMap->setChipIdentified(identified);
    if (wYW3108GUI->ui.fBase->isEnabled() != identified)
        wYW3108GUI->deviceConnected(identified);
    // What the status bar said about a board that failed no longer holds.
    const QString message = statusBar()->currentMessage();
    if (identified && wasUnidentified
        && (message == tr("Communication Error ...") || message == waitingNotice || message == chipSilentText()))
        statusBar()->showMessage(tr("Demo board identified"), 5000);
}

void MainWindowYW3108::showBusy()
{
    if (busy)
        return;
    busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Every transfer of this call chain is over once the event loop runs again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            busy = false;
            QApplication::restoreOverrideCursor();
        },
        Qt::QueuedConnection);
}

void MainWindowYW3108::showBootloaderNotice()
{
    statusBar()->showMessage(waitingNotice);
}

void MainWindowYW3108::hidDeviceRemoved(QString devicePath, quint16, quint16 productID)
{
    // The system may list the leaving device a moment longer.
    QVector<HidDeviceInfo> boards = boardsPresent();
    boards.erase(std::remove_if(boards.begin(), boards.end(),
                                [&devicePath](const HidDeviceInfo &board) { return board.path == devicePath; }),
                 boards.end());
    if (productID == demoBoardBootloaderProductId) {
        bootloaderAttached = std::any_of(boards.cbegin(), boards.cend(), runsBootloader);
        if (!bootloaderAttached && statusBar()->currentMessage() == waitingNotice)
            statusBar()->clearMessage();
    }
    // Another board leaving changes nothing but the menu.
    if (boardInUse(devicePath)) {
        updateBoardMenu(devicePath);
        return;
    }
    communication->disconnectDevice();
    statusText = noBoardText;
    updateStatusBar();
    emit deviceConnected(false);
    // Another board still present is taken from the Board menu, which runs its attach sequence.
    firmwareUpdateAct->setEnabled(false);
    updateBoardMenu(devicePath);
}

void MainWindowYW3108::on_pbShowHistory_clicked()
{
    if (historyWindow->isHidden())
        historyWindow->show();
    historyWindow->showNormal();
    historyWindow->raise();
}

void MainWindowYW3108::showBoardInUse()
{
    const QString path = boardPathInUse();
    QString serial;
    if (service) {
        for (const HidDeviceInfo &board : service->boards())
            if (board.path == path)
                serial = board.serial;
    } else if (!path.isEmpty()) {
        serial = demoBoardSerial(path);
    }
    boardLabel->setText(path.isEmpty() ? QString() : serial.isEmpty() ? path : tr("Board %1").arg(serial));
    boardLabel->setToolTip(path.isEmpty()     ? QString()
                           : serial.isEmpty() ? tr("The board in use: %1").arg(path)
                                              : tr("The board in use: %1, serial number %2").arg(path, serial));
}

void MainWindowYW3108::updateStatusBar()
{
    showBoardInUse();
    const QString red = QStringLiteral("background-color: red");
    const QString green = QStringLiteral("background-color: green");
    const bool wasUnidentified = chipUnidentified;

    if (statusText == noBoardText || statusText == bootloaderText) {
        // No chip to ask again: no board, or one in its bootloader.
        stopChipRecheck();
        chipUnidentified = true;
        usbLabel->setStyleSheet(statusText == noBoardText ? red : green);
        chipLabel->setStyleSheet(red);
        chipLabel->setText(statusText == noBoardText ? tr("Not identified") : tr("Bootloader"));
        autoUpdateAct->setEnabled(false);
        readoutAct->setEnabled(false);
        autoUpdate(false);
        showChipState(wasUnidentified);
        return;
    }

    usbLabel->setStyleSheet(green);
    if (!statusText.isEmpty() && chipUnidentified) {
        chipLabel->setText(statusText);
        chipLabel->setStyleSheet(green);
        autoUpdateAct->setEnabled(true);
        readoutAct->setEnabled(true);
        chipUnidentified = false;
    } else if (statusText.isEmpty() && !chipUnidentified) {
        chipLabel->setText(tr("Not identified"));
        chipLabel->setStyleSheet(red);
        autoUpdate(false);
        autoUpdateAct->setEnabled(false);
        readoutAct->setEnabled(false);
        chipUnidentified = true;
    }
    showChipState(wasUnidentified);
}

void MainWindowYW3108::createMenus() {}

void MainWindowYW3108::createActions() {}

void MainWindowYW3108::createStatusBar() {}

void MainWindowYW3108::closeEvent(QCloseEvent *event)
{
    if (historyWindow->isWatching()) {
        KOVPrompts::Message question;
        question.icon = QMessageBox::Warning;
        question.title = tr("YW3108 Storm Watch");
        question.text = tr("The storm watch is running. Quitting ends it: what the board logs from now on is not "
                           "journaled, and alerts no longer come.\nQuit anyway?");
        question.buttons = QMessageBox::Yes | QMessageBox::Cancel;
        question.defaultButton = QMessageBox::Cancel;
        if (KOVPrompts::message(this, question) != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        historyWindow->endWatch();
    }
    // The program ends with its last window: the board is let go at once, for another program
    // to take, not after the settings are written and everything is taken down; nothing
    // connects it again meanwhile.
    QObject::disconnect(&deviceDetector, nullptr, this, nullptr);
    stopChipRecheck();
    communication->disconnectDevice();
    // The service frees what the window held (a lease, its subscriptions) with the connection.
    if (service)
        service->close();
    // Closed rather than hidden, so that it stores where it was.
    historyWindow->close();
    if (registerMap)
        registerMap->saveAndClose();
    traceWindow->close();
    KOVMainWindow::closeEvent(event);
}

QVector<HidDeviceInfo> MainWindowYW3108::boardsPresent() const
{
    if (!service)
        return presentDemoBoards();
    return service->isOpen() ? service->boards() : QVector<HidDeviceInfo>();
}

QString MainWindowYW3108::boardPathInUse() const
{
    if (!communication->isConnected())
        return QString();
    return service ? service->boardPath() : communication->connectedPath();
}

void MainWindowYW3108::serviceConnected()
{
    serviceRetryMs = 0;
    showServiceState(true);
    // Without the service's events the window shows what it reads itself, as before.
    if (!service->subscribe())
        statusBar()->showMessage(tr("The board service does not tell the window of other programs' changes: %1")
                                     .arg(service->errorMessage()));
    attachServiceBoards();
}

void MainWindowYW3108::attachServiceBoards()
{
    const QVector<HidDeviceInfo> boards = service->boards();
    if (boards.isEmpty()) {
        statusText = noBoardText;
        updateStatusBar();
        updateBoardMenu();
        return;
    }
    const auto application = std::find_if(boards.cbegin(), boards.cend(),
                                          [](const HidDeviceInfo &board) { return !runsBootloader(board); });
    const HidDeviceInfo &board = application != boards.cend() ? *application : boards.first();
    hidDeviceAttached(board.path, board.vendorId, board.productId);
}

void MainWindowYW3108::takeServiceEvents()
{
    const QVector<HidDeviceInfo> known = service->boards();
    for (const QJsonObject &event : service->takeEvents()) {
        const QString name = event.value(QLatin1String("event")).toString();
        const QString board = event.value(QLatin1String("board")).toString();
        if (name == QLatin1String("register-changed")) {
            const int address = event.value(QLatin1String("address")).toInt(-1);
            const int value = event.value(QLatin1String("value")).toInt(-1);
            if (board == boardPathInUse() && address >= 0 && address <= 0xFF && value >= 0 && value <= 0xFF)
                communication->notifyRegisterChanged(uchar(address), uchar(value));
        } else if (name == QLatin1String("board-arrived")) {
            for (const HidDeviceInfo &arrived : service->boards())
                if (arrived.path == board)
                    hidDeviceAttached(board, arrived.vendorId, arrived.productId);
        } else if (name == QLatin1String("journaled") || name == QLatin1String("tracker")
                   || name == QLatin1String("alert") || name == QLatin1String("notice")) {
            if (board == boardPathInUse())
                historyWindow->showServiceWatchEvent(name, event);
        } else if (name == QLatin1String("board-left")) {
            const auto left = std::find_if(known.cbegin(), known.cend(),
                                           [&board](const HidDeviceInfo &info) { return info.path == board; });
            hidDeviceRemoved(board, demoBoardVendorId(),
                             left != known.cend() ? left->productId : demoBoardApplicationProductId);
        }
    }
    if (!service->isOpen())
        serviceLost();
}

void MainWindowYW3108::serviceLost()
{
    if (serviceRetryPending)
        return;
    // The service's watch went with it.
    historyWindow->endWatch();
    communication->disconnectDevice();
    statusText = noBoardText;
    updateStatusBar();
    emit deviceConnected(false);
    firmwareUpdateAct->setEnabled(false);
    updateBoardMenu();
    showServiceState(false);
    statusBar()->showMessage(tr("The board service stopped: the window connects again when it is back"));
    scheduleServiceReconnect();
}

void MainWindowYW3108::scheduleServiceReconnect()
{
    if (serviceRetryPending)
        return;
    serviceRetryPending = true;
    serviceRetryMs = serviceRetryMs == 0 ? firstRecheckMs : qMin(2 * serviceRetryMs, longestRecheckMs);
    KOVPause::later(serviceRetryMs, this, [this] {
        serviceRetryPending = false;
        reconnectService();
    });
}

void MainWindowYW3108::reconnectService()
{
    if (service->isOpen())
        return;
    QString error;
    if (!service->open(error)) {
        serviceLabel->setToolTip(tr("The board service at %1 is not back: %2").arg(service->socketPath(), error));
        scheduleServiceReconnect();
        return;
    }
    const OperationScope operation;
    serviceConnected();
    statusBar()->showMessage(tr("The board service is back"), 5000);
}

void MainWindowYW3108::showServiceState(bool connected)
{
    serviceLabel->show();
    serviceLabel->setText(connected ? tr("Through the board service") : tr("Board service stopped"));
    serviceLabel->setStyleSheet(connected ? QString() : QStringLiteral("background-color: red"));
    serviceLabel->setToolTip(
        connected ? tr("The window works with the board through the board service at %1").arg(service->socketPath())
                  : tr("The board service at %1 stopped: the window connects again when it "
                       "is back")
                        .arg(service->socketPath()));
}

void MainWindowYW3108::connectToService()
{
    KOVUserSettings settings(title);
    ServiceConnectDialog dialog(this);
    dialog.address->setText(settings.value(boardKey(serviceAddressKey)).toString());
    dialog.tokenFile->setText(settings.value(boardKey(serviceTokenKey)).toString());
    dialog.caFile->setText(settings.value(boardKey(serviceCaKey)).toString());
    while (dialog.exec() == QDialog::Accepted) {
        const QString address = dialog.address->text().trimmed();
        settings.setValue(boardKey(serviceAddressKey), address);
        settings.setValue(boardKey(serviceTokenKey), dialog.tokenFile->text().trimmed());
        settings.setValue(boardKey(serviceCaKey), dialog.caFile->text().trimmed());
        if (service && service->isOpen() && address == service->socketPath())
            return;
        ServiceCommunication probe(address, dialog.tokenFile->text().trimmed(), dialog.caFile->text().trimmed());
        QString error;
        if (!probe.open(error)) {
            KOVPrompts::warning(this, tr("Board Service"),
                                probe.errorCode() != 0
                                    ? tr("The board service at %1 refused the window: %2").arg(address, error)
                                    : tr("The board service at %1 does not answer: %2").arg(address, error));
            continue;
        }
        probe.close();
        // The board, the panel and the windows are bound to the connection they began with:
        // the window is made anew, and starts with the service chosen.
        emit reopenRequested();
        return;
    }
}
