#include "sensor/MainWindowYW3108.h"

#include "base/KOVPause.h"
#include "framework/KOVPrompts.h"
#include "framework/KOVTextFit.h"
#include "comm/DemoBoardVendor.h"
#include "firmware/FirmwareImageCheck.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"
#include "regmap/RegisterMap.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108GUI.h"
#include "sensor/YW3108History.h"
#include "trace/KOVTrace.h"
#include "trace/KOVTraceWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QThread>

namespace {
const QString noBoardText = QStringLiteral("USB Connection Error");
// A board is there, in its bootloader, which only the firmware update talks to.
const QString bootloaderText = QStringLiteral("Bootloader");
const QString chipIdentifiedText = QStringLiteral(" YW3108 ");
constexpr uchar identityRegister = 0x34;
constexpr uchar identityValue = 0x42;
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

// Keeps the firmware progress dialog open until the upgrader closes it: Escape or the window
// manager's close would end its modal loop while the upgrade runs, and the result read then
// would be the initial 0, "Firmware successfully updated!".
class HoldOpen : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
    }
};
}

MainWindowYW3108::MainWindowYW3108()
{
    setupUi(centralArea);

    communication = new YW3108Communication;
    wYW3108GUI->setCommunication(communication);
    // idClicked is buttonClicked(int) under its Qt 5.15 name.
    connect(&wYW3108GUI->buzzerGroup, &QButtonGroup::idClicked, communication,
            &YW3108Communication::setBuzzer);
    wYW3108GUI->ui.rbBuzzerOff->setChecked(true);

    statusText = noBoardText;
    // Show the no-board state now: a board found during registration below may leave the chip
    // unidentified, which changes no label colour of its own.
    updateStatusBar();

    try {
        registerMap = new RegisterMap(nullptr, communication, QString(), nullptr);
        regMapAct->setEnabled(true);
        registerAddresses = registerMap->readableRegisters();
        connect(this, &MainWindowYW3108::registerUpdate, registerMap, &RegisterMap::onUpdateThreadChanged,
                Qt::QueuedConnection);
        registerMap->readoutAction()->disconnect();
        connect(registerMap->readoutAction(), &QAction::triggered, this, &MainWindowYW3108::readoutRegisters);
    } catch (const QString &error) {
        KOVPrompts::warning(this, tr("Register Map"), error, QMessageBox::Ok);
        regMapAct->setEnabled(false);
        kovTrace.trace(2, error);
    }

    historyWindow = new YW3108History;
    traceWindow = new KOVTraceWindow(registerMap, communication);

    connect(&deviceDetector, &KOVDeviceDetector::hidDeviceAttached, this, &MainWindowYW3108::hidDeviceAttached);
    connect(&deviceDetector, &KOVDeviceDetector::usbDeviceAttached, this, &MainWindowYW3108::hidDeviceAttached);
    connect(&deviceDetector, &KOVDeviceDetector::hidDeviceRemoved, this, &MainWindowYW3108::hidDeviceRemoved);
    connect(firmwareUpdateAct, &QAction::triggered, this, &MainWindowYW3108::upgradeFirmware);
    connect(this, SIGNAL(registerUpdate(QString, unsigned char, bool, unsigned char)), wYW3108GUI,
            SLOT(update(QString, unsigned char, bool, unsigned char)));
    // The panel follows the chip's identification (showChipState), not deviceConnected: a board
    // in its bootloader or with another chip has nothing to configure. After a failed transfer
    // the board may have left unnoticed or its chip stopped answering.
    connect(communication, &YW3108Communication::transferFailed, this, &MainWindowYW3108::recheckChip);
    connect(wYW3108GUI, &YW3108GUI::updateRegisterMap, this, &MainWindowYW3108::readoutRegisters);
    connect(communication, qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged), wYW3108GUI,
            &YW3108GUI::dataChanged);
    connect(historyWindow, &YW3108History::setPermanentStatusMsg, this, &MainWindowYW3108::setPermanentStatusMsg);
    connect(historyWindow, &YW3108History::setTempStatusMsg, this, &MainWindowYW3108::setTempStatusMsg);
    connect(wYW3108GUI, &YW3108GUI::setTempStatusMsg, this, &MainWindowYW3108::setTempStatusMsg);

    firmwareUpdateAct->setEnabled(false);

    deviceDetector.registerHidDevice(demoBoardVendorId(), demoBoardApplicationProductId);
    deviceDetector.registerHidDevice(demoBoardVendorId(), demoBoardBootloaderProductId);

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

    historyWindow->setCommunication(communication);

    statusBar()->showMessage(tr("Ready ..."), 5000);
    // A board found in its bootloader at start-up waits for an update.
    if (bootloaderAttached)
        showBootloaderNotice();

    closeSplash();
}

MainWindowYW3108::~MainWindowYW3108()
{
    delete historyWindow;
    delete registerMap;
    delete traceWindow;
    delete communication;
}

QString MainWindowYW3108::firmwareResultText(int code)
{
    return KOVFirmwareUpgrader::resultText(code);
}

void MainWindowYW3108::reset()
{
}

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

void MainWindowYW3108::autoUpdate(bool)
{
}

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
    const QString fileName = KOVPrompts::getOpenFileName(this, tr("Open Firmware File"), QDir::currentPath(),
                                                         tr("Firmware Files (*.bin)"));
    if (fileName.isEmpty())
        return;
    // The board is switched over only for an image that can go into its flash, and only once the
    // user has seen which one.
    const FirmwareImageCheck image = checkFirmwareImage(fileName);
    if (!image.ok()) {
        KOVPrompts::warning(this, tr("Firmware Upgrade"), image.problem);
        return;
    }
    const QString question = tr("Write %1 (%2 bytes) into the demo board?\n\nThe board restarts into its "
                                "bootloader, which erases its application and programs this image.")
                                 .arg(QDir::toNativeSeparators(fileName))
                                 .arg(image.size);
    if (KOVPrompts::question(this, tr("Firmware Upgrade"), question, QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No)
        != QMessageBox::Yes)
        return;

    upgrading = true;
    communication->enterBootloader();
    QApplication::setOverrideCursor(Qt::WaitCursor);

    auto *bootloader = new PicUSBBootloader;
    auto *upgrader = new KOVFirmwareUpgrader(bootloader);
    upgrader->errorCode = 0;

    auto *progress = new QProgressDialog(tr("Updating Firmware..."), QString(), 0, 100, this);
    progress->setWindowTitle(tr("Firmware Upgrade"));
    progress->setWindowModality(Qt::ApplicationModal);
    // A dialog's title bar without close, minimise or maximise button: minimised, the dialog
    // would take the whole program with it.
    progress->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    progress->setMinimumWidth(widthForTitle(progress));
    // Window managers that keep the buttons the hints leave out still offer no maximise for a
    // window that cannot be resized.
    progress->setFixedSize(progress->sizeHint().expandedTo(progress->minimumSize()));
    progress->setValue(0);
    progress->show();
    progress->setAutoClose(false);
    // A bar that reaches 100 would empty itself while the new application starts.
    progress->setAutoReset(false);
    progress->installEventFilter(new HoldOpen(progress));

    upgrader->fileName = fileName;
    upgrader->address = PicUSBBootloader::ApplicationAddress;

    auto *worker = new QThread;
    upgrader->moveToThread(worker);
    worker->start(QThread::InheritPriority);

    connect(upgrader, &KOVFirmwareUpgrader::updateProgress, progress, &QProgressDialog::setValue);
    connect(upgrader, &KOVFirmwareUpgrader::updateFinished, progress, &QDialog::done);
    QMetaObject::invokeMethod(upgrader, "upgradeSlot", Qt::QueuedConnection);

    progress->exec();

    const int code = upgrader->errorCode;
    upgrading = false;
    QApplication::restoreOverrideCursor();

    QString result = firmwareResultText(code);
    // "Can't read firmware" alone would blame an image that was checked readable: say which file
    // it was, above all when it is the bootloader's own update.
    if (code == 5 && !upgrader->unreadableFile.isEmpty()) {
        const QString path = QDir::toNativeSeparators(upgrader->unreadableFile);
        result += QLatin1String("\n\n")
                  + (QFileInfo(upgrader->unreadableFile) == QFileInfo(fileName)
                         ? tr("%1 could not be read.").arg(path)
                         : tr("The board's bootloader needs its own update first, from %1, which "
                              "could not be read.")
                               .arg(path));
    }

    // Gone before the result shows: a progress dialog kept meanwhile may come back over it on its
    // own show timer (started when a bar that reached 100 is set back to 0 by the image after a
    // bootloader update).
    worker->quit();
    worker->wait();
    delete upgrader;
    delete bootloader;
    delete worker;
    delete progress;

    // The result shows over the main window, wherever the user left it meanwhile.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    if (code == 0)
        KOVPrompts::information(this, tr("Firmware Upgrade"), result, QMessageBox::Ok);
    else
        KOVPrompts::warning(this, tr("Firmware Upgrade"), result, QMessageBox::Ok);
    if (code != 0 && bootloaderAttached)
        showBootloaderNotice();
}

void MainWindowYW3108::hidDeviceAttached(QString, quint16, quint16 productID)
{
    firmwareUpdateAct->setEnabled(true);
    // The chip is reached through the application only: the bootloader is expected during an
    // update and otherwise waits for one.
    if (productID == demoBoardBootloaderProductId) {
        bootloaderAttached = true;
        statusText = bootloaderText;
        updateStatusBar();
        emit deviceConnected(true);
        if (!upgrading)
            showBootloaderNotice();
        return;
    }
    if (communication->connectDevice() != 0)
        qDebug() << "Connection Error";

    KOVPause::wait(100);

    identifyChip(false);
    readoutRegisters();
    emit deviceConnected(true);
}

void MainWindowYW3108::identifyChip(bool quiet)
{
    const bool wasIdentified = !chipUnidentified;
    uchar identity = 0;
    int status = 0;
    {
        const QSignalBlocker blocker(quiet ? communication : nullptr);
        status = communication->readRegister(identityRegister, &identity, false, 99);
    }
    statusText = identity == identityValue ? chipIdentifiedText : QString();
    if (status == -1)
        statusText = noBoardText;
    updateStatusBar();
    // The board is still there: say why its chip is no longer shown as identified, unless a
    // failed readout has just told so.
    if (wasIdentified && chipUnidentified && status != 0 && statusText.isEmpty()
        && statusBar()->currentMessage() != tr("Communication Error ..."))
        statusBar()->showMessage(chipSilentText());
}

void MainWindowYW3108::recheckChip()
{
    if (upgrading || statusText == noBoardText || statusText == bootloaderText)
        return;
    const bool wasUnidentified = chipUnidentified;
    // The check's own failure is its answer, not a reason for another check.
    identifyChip(true);
    if (wasUnidentified && !chipUnidentified)
        readoutRegisters();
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
        && (message == tr("Communication Error ...") || message == bootloaderNoticeText()
            || message == chipSilentText()))
        statusBar()->showMessage(tr("Demo board identified"), 5000);
}

void MainWindowYW3108::showBootloaderNotice()
{
    statusBar()->showMessage(bootloaderNoticeText());
}

void MainWindowYW3108::hidDeviceRemoved(QString, quint16, quint16 productID)
{
    if (productID == demoBoardBootloaderProductId) {
        bootloaderAttached = false;
        if (statusBar()->currentMessage() == bootloaderNoticeText())
            statusBar()->clearMessage();
    }
    communication->disconnectDevice();
    statusText = noBoardText;
    updateStatusBar();
    emit deviceConnected(false);
    firmwareUpdateAct->setEnabled(false);
}

void MainWindowYW3108::on_pbShowHistory_clicked()
{
    if (historyWindow->isHidden())
        historyWindow->show();
    historyWindow->showNormal();
    historyWindow->raise();
}

void MainWindowYW3108::updateStatusBar()
{
    const QString red = QStringLiteral("background-color: red");
    const QString green = QStringLiteral("background-color: green");
    const bool wasUnidentified = chipUnidentified;

    if (statusText == noBoardText || statusText == bootloaderText) {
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

void MainWindowYW3108::createMenus()
{
}

void MainWindowYW3108::createActions()
{
}

void MainWindowYW3108::createStatusBar()
{
}

void MainWindowYW3108::closeEvent(QCloseEvent *event)
{
    // Closed rather than hidden, so that it stores where it was.
    historyWindow->close();
    if (registerMap)
        registerMap->saveAndClose();
    traceWindow->close();
    KOVMainWindow::closeEvent(event);
}
