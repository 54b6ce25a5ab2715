#include "sensor/FirmwareUpdateFlow.h"

#include "comm/hid/DemoBoardList.h"
#include "firmware/FirmwareImageCheck.h"
#include "firmware/FirmwareUpdateRun.h"
#include "framework/KOVPrompts.h"
#include "framework/KOVTextFit.h"
#include "service/ServiceCommunication.h"
#include "service/ServiceProtocol.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QWidget>

namespace {
QString title()
{
    return FirmwareUpdateFlow::tr("Firmware Upgrade");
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

// The progress dialog over window: no cancel button and, in its title bar, no close, minimise
// or maximise button (minimised, the dialog would take the whole program with it).
void setUpProgress(QProgressDialog &progress)
{
    progress.setWindowTitle(title());
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    progress.setMinimumWidth(widthForTitle(&progress));
    // Window managers that keep the buttons the hints leave out still offer no maximise for a
    // window that cannot be resized.
    progress.setFixedSize(progress.sizeHint().expandedTo(progress.minimumSize()));
    progress.setValue(0);
    progress.show();
    progress.setAutoClose(false);
    // A bar that reaches 100 would empty itself while the new application starts.
    progress.setAutoReset(false);
    progress.installEventFilter(new HoldOpen(&progress));
}
} // namespace

FirmwareUpdateFlow::FirmwareUpdateFlow(QWidget *window, ServiceCommunication *service)
    : window(window)
    , service(service)
{
}

bool FirmwareUpdateFlow::choose(bool connected)
{
    // The service reads the image where it runs.
    if (service && ServiceProtocol::isTlsAddress(service->socketPath())) {
        KOVPrompts::warning(window, title(),
                            tr("A remote board service cannot read this machine's files: update the firmware on "
                               "the service's machine (yw3108ctl flash IMAGE there)."));
        return false;
    }
    fileName = KOVPrompts::getOpenFileName(window, tr("Open Firmware File"), QStringLiteral("firmware"),
                                           tr("Firmware Files (*.bin)"));
    if (fileName.isEmpty())
        return false;
    // The board is switched over only for an image that can go into its flash, and only once the
    // user has seen which one.
    const FirmwareImageCheck image = checkFirmwareImage(fileName);
    if (!image.ok()) {
        KOVPrompts::warning(window, title(), image.problem);
        return false;
    }
    // The service owns its boards and tells a conflict itself.
    if (const QString conflict = service ? QString() : bootloaderConflict(connected); !conflict.isEmpty()) {
        KOVPrompts::warning(window, title(), tr("The firmware update cannot start: %1.").arg(conflict));
        return false;
    }
    const QString question = tr("Write %1 (%2 bytes) into the demo board?\n\nThe board restarts into its "
                                "bootloader, which erases its application and programs this image.")
                                 .arg(QDir::toNativeSeparators(fileName))
                                 .arg(image.size);
    return KOVPrompts::question(window, title(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void FirmwareUpdateFlow::write()
{
    // Declared first, the dialog goes after the run: the worker is joined before the dialog its
    // signals reach is deleted. Both are gone before the result shows: a progress dialog kept
    // meanwhile may come back over it on its own show timer (started when a bar that reached 100
    // is set back to 0 by the image after a bootloader update).
    QProgressDialog progress(tr("Updating Firmware..."), QString(), 0, 100, window);
    if (service) {
        setUpProgress(progress);
        QByteArray output;
        if (service->flash(
                QFileInfo(fileName).absoluteFilePath(),
                [&progress](int percent) { progress.setValue(qBound(0, percent, 100)); }, output)) {
            code = KOVFirmwareUpgrader::Success;
            return;
        }
        // A failed update carries the upgrader's code; a refusal (busy, no board) the tool's.
        code = service->errorCode();
        if (code == KOVFirmwareUpgrader::Success || code >= ServiceProtocol::Usage)
            serviceProblem = service->errorMessage();
        return;
    }
    FirmwareUpdateRun run(fileName, PicUSBBootloader::ApplicationAddress);
    setUpProgress(progress);
    QObject::connect(&run.upgrader(), &KOVFirmwareUpgrader::updateProgress, &progress, &QProgressDialog::setValue);
    QObject::connect(&run.upgrader(), &KOVFirmwareUpgrader::updateFinished, &progress, &QDialog::done);
    run.start();

    progress.exec();

    code = run.upgrader().errorCode;
    unreadableFile = run.upgrader().unreadableFile;
    refused = run.upgrader().refused;
}

void FirmwareUpdateFlow::showResult() const
{
    // Over the window, wherever the user left it meanwhile.
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
    if (succeeded())
        KOVPrompts::information(window, title(), resultText(), QMessageBox::Ok);
    else
        KOVPrompts::warning(window, title(), resultText(), QMessageBox::Ok);
}

QString FirmwareUpdateFlow::waitingText() const
{
    const QString failure = KOVFirmwareUpgrader::resultText(code);
    if (refused)
        return tr("The demo board is waiting in its bootloader: the bootloader did not confirm the update (%1), "
                  "so nothing was written. Unplug the board, plug it in again and run the firmware update again.")
            .arg(failure);
    return tr("The demo board is waiting in its bootloader: the update failed (%1). Run the firmware update again.")
        .arg(failure);
}

QString FirmwareUpdateFlow::resultText() const
{
    if (!serviceProblem.isEmpty())
        return tr("The board service did not update the firmware: %1").arg(serviceProblem);
    QString result = KOVFirmwareUpgrader::resultText(code);
    if (refused)
        result += QLatin1String("\n\n") + KOVFirmwareUpgrader::refusedText();
    // "Can't read firmware" alone would blame an image that was checked readable: say which file
    // it was, above all when it is the bootloader's own update.
    if (code == KOVFirmwareUpgrader::ImageUnreadable && !unreadableFile.isEmpty()) {
        const QString path = QDir::toNativeSeparators(unreadableFile);
        result += QLatin1String("\n\n")
                  + (QFileInfo(unreadableFile) == QFileInfo(fileName)
                         ? tr("%1 could not be read.").arg(path)
                         : tr("The board's bootloader needs its own update first, from %1, which "
                              "could not be read.")
                               .arg(path));
    }
    return result;
}
