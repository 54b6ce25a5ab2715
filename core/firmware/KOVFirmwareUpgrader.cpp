#include "firmware/KOVFirmwareUpgrader.h"

#include "base/KOVPause.h"
#include "base/KOVRegularFile.h"
#include "firmware/FirmwareImageCheck.h"
#include "firmware/KOVBootloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <limits>
#include <memory>
#include <new>

namespace {

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

constexpr int packetsPerLine = 80;

} // namespace

KOVFirmwareUpgrader::KOVFirmwareUpgrader(KOVBootloader *bootloader, QObject *parent)
    : QObject(parent)
    , bootloader(bootloader)
{
}

QString KOVFirmwareUpgrader::resultText(int code)
{
    switch (code) {
    case Success:
        return tr("Firmware successfully updated!");
    case NoConnection:
        return tr("Can't establish connection to bootloader");
    case EraseFailed:
        return tr("Can't erase flash memory");
    case ProgramFailed:
        return tr("Can't program flash memory");
    case StartFailed:
        return tr("Can't start programmed application");
    case ImageUnreadable:
        return tr("Can't read firmware");
    case NoBuffer:
        return tr("Not enough memory!");
    default:
        return tr("Failed with error code ") + QString::number(code);
    }
}

QString KOVFirmwareUpgrader::refusedText()
{
    return tr("The bootloader did not confirm it: the demo board stays in its bootloader, its application "
              "not started.");
}

void KOVFirmwareUpgrader::say(bool now, const QByteArray &text)
{
    if (textToSignal) {
        emit textWritten(text);
        return;
    }
    std::fputs(text.constData(), stdout);
    if (now)
        std::fflush(stdout);
}

QString KOVFirmwareUpgrader::outcomeText() const
{
    QString message = resultText(errorCode);
    if (errorCode == ImageUnreadable && !unreadableFile.isEmpty())
        message += QStringLiteral(": %1 could not be read").arg(unreadableFile);
    if (refused)
        message += QStringLiteral(". ") + refusedText();
    return message;
}

void KOVFirmwareUpgrader::upgradeSlot()
{
    doUpgrade(fileName, address, true);
}

int KOVFirmwareUpgrader::doUpgrade(QString filename, int address)
{
    return doUpgrade(filename, address, true);
}

bool KOVFirmwareUpgrader::connectWithRetries()
{
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        if (bootloader->connectBootloader() == 0)
            return true;
        KOVPause::wait(ConnectRetryMs);
    }
    return false;
}

void KOVFirmwareUpgrader::noteRefusal()
{
    refused = bootloader->refused;
    if (refused)
        say(false, "Error: the bootloader did not confirm it; the device stays in its bootloader.\n");
}

int KOVFirmwareUpgrader::finish(int code)
{
    errorCode = code;
    emit updateFinished(code);
    return code;
}

QString KOVFirmwareUpgrader::bootloaderImagePath()
{
    const QString name = bootloader->bootloaderImageName;
    const QStringList places = bootloaderUpdateImagePlaces(name);
    if (QFileInfo::exists(places.first()))
        return places.first();
    const QString besideProgram = places.last();
    say(false, "Info: " + local(name) + " was not found in local directory, trying " + local(besideProgram) + '\n');
    return besideProgram;
}

int KOVFirmwareUpgrader::doUpgrade(QString filename, int address, bool emitSuccess)
{
    refused = false;
    if (!connectWithRetries()) {
        say(false, "Error: Connection to Bootloader could not be established.\n");
        return finish(NoConnection);
    }

    bool incompatible = false;
    if (bootloader->checkImage(filename, &address, &incompatible)) {
        say(false, "Info: device needs bootloader update\n");
        const int code = doUpgrade(bootloaderImagePath(), bootloader->bootloaderImageAddress, false);
        if (code != Success)
            return code;
        // The updated bootloader restarts; if it does not come back, the erase below says so.
        connectWithRetries();
    } else if (incompatible) {
        bootloader->disconnectBootloader();
        return finish(Incompatible);
    }

    const int packetSize = bootloader->packetSize();
    std::unique_ptr<char[]> buffer(packetSize > 0 ? new (std::nothrow) char[size_t(packetSize)] : nullptr);
    if (!buffer) {
        say(false, "Error: Can't alloc buffer!\n");
        bootloader->disconnectBootloader();
        return finish(NoBuffer);
    }

    // Checked on what is opened: a name swapped for a pipe after any earlier check cannot block.
    KOVRegularFile file(filename);
    const QString absolutePath = QFileInfo(filename).absoluteFilePath();
    // Erase lengths and device addresses are 32-bit: a larger file cannot be an image.
    if (!file.openForReading() || file.size() > std::numeric_limits<quint32>::max()) {
        say(false, "Error: Can't open file " + local(absolutePath) + '\n');
        bootloader->disconnectBootloader();
        unreadableFile = absolutePath;
        return finish(ImageUnreadable);
    }

    const int code = programImage(file, unsigned(address), buffer.get());
    file.close();
    bootloader->disconnectBootloader();
    if (code == ImageUnreadable)
        unreadableFile = absolutePath;
    if (code != Success)
        return finish(code);
    say(true, "OK!\n");
    errorCode = Success;
    if (emitSuccess)
        emit updateFinished(Success);
    return Success;
}

// Erases, programs and starts with buffer of packetSize() bytes; the caller closes the file and
// disconnects.
int KOVFirmwareUpgrader::programImage(QFile &file, unsigned address, char *buffer)
{
    const qint64 fileSize = file.size();
    const int packetSize = bootloader->packetSize();
    const int addressStep = qMax(1, bootloader->addressStep());

    say(true, "Erasing flash ... ");
    if (bootloader->erase(address, unsigned(fileSize)) != 0) {
        say(false, "FAILED!\n");
        noteRefusal();
        return EraseFailed;
    }
    say(true, "OK!\n");
    say(true, "Programming flash\n");

    // Exactly the erased length is programmed, even if the file changes meanwhile.
    qint64 bytesRead = 0;
    long bytesWritten = 0;
    int packets = 0;
    while (bytesRead < fileSize) {
        const qint64 n = file.read(buffer, qMin<qint64>(packetSize, fileSize - bytesRead));
        if (n <= 0) {
            say(false, "FAILED!\n");
            return ImageUnreadable;
        }
        bytesRead += n;
        ++packets;
        say(true, ".");
        if (packets % packetsPerLine == 0)
            say(true, "\n");
        const qint32 result = bootloader->program(buffer, address, int(n));
        emit updateProgress(int(double(bytesRead) * 100.0 / double(fileSize)));
        if (result != 0) {
            say(false, "FAILED!\n");
            noteRefusal();
            return ProgramFailed;
        }
        bytesWritten += long(n);
        address += unsigned(int(n) / addressStep);
    }

    say(false, "\nDone! Successfully wrote " + QByteArray::number(qlonglong(bytesWritten)) + " bytes\n");
    say(true, "Starting flashed application ... ");
    if (bootloader->startApplication() != 0) {
        say(false, "FAILED!\n");
        return StartFailed;
    }
    return Success;
}
