#include "emulator/InstalledDemoBoard.h"

#include "emulator/EmulatedApplicationFirmware.h"

#include <QtGlobal>

InstalledDemoBoard::InstalledDemoBoard(bool usbTiming)
{
    const QByteArray frameTiming = qgetenv("YW3108_EMULATED_FRAME_TIMING");
    if (frameTiming == "1" || frameTiming == "0")
        usbTiming = frameTiming == "1";
    else if (!frameTiming.isEmpty())
        setupError = QStringLiteral("YW3108_EMULATED_FRAME_TIMING takes 1 or 0, not \"%1\"")
                         .arg(QString::fromLocal8Bit(frameTiming));
    bus.setFrameTiming(usbTiming);
    board.serialNumber = QStringLiteral("YW3108-EMULATED-1");
    const QString scale = qEnvironmentVariable("YW3108_EMULATED_TIME_SCALE");
    double timeScale = 1;
    if (!scale.isEmpty()) {
        bool ok = false;
        const double factor = scale.toDouble(&ok);
        if (ok && factor > 0 && factor <= 1e6)
            board.clock().setTimeScale(timeScale = factor);
        else
            setupError = QStringLiteral("YW3108_EMULATED_TIME_SCALE needs a factor above 0, not \"%1\"").arg(scale);
    }
    const QString stormFile = qEnvironmentVariable("YW3108_EMULATED_STORM");
    if (!stormFile.isEmpty()) {
        EmulatedStorm storm;
        QString error;
        if (storm.load(stormFile, error))
            board.playStorm(storm);
        else
            setupError = error;
    }
    const QString siteFile = qEnvironmentVariable("YW3108_EMULATED_SITE");
    if (!siteFile.isEmpty()) {
        EmulatedSite site;
        QString error;
        if (site.load(siteFile, error))
            board.placeAt(site);
        else
            setupError = error;
    }
    bool muted = false;
    const int answeredReports = qEnvironmentVariableIntValue("YW3108_EMULATED_MUTE_AFTER", &muted);
    if (muted && answeredReports >= 0)
        board.stopAnsweringAfterOutputReports(answeredReports);
    else if (!qEnvironmentVariableIsEmpty("YW3108_EMULATED_MUTE_AFTER"))
        setupError = QStringLiteral("YW3108_EMULATED_MUTE_AFTER needs a whole number of 0 or more, not \"%1\"")
                         .arg(qEnvironmentVariable("YW3108_EMULATED_MUTE_AFTER"));
    board.bootloader->refuses = qEnvironmentVariableIntValue("YW3108_EMULATED_BOOTLOADER_REFUSES") == 1;
    EmulatedChip::Antenna antenna;
    const QString antennaText = qEnvironmentVariable("YW3108_EMULATED_ANTENNA");
    if (!antennaText.isEmpty()) {
        QString error;
        if (EmulatedChip::Antenna::parse(antennaText, antenna, error))
            board.chip().setAntenna(antenna);
        else
            setupError = QStringLiteral("YW3108_EMULATED_ANTENNA: %1").arg(error);
    }
    const QString leadingByte = qEnvironmentVariable("YW3108_EMULATED_LEADING_BYTE");
    QString error;
    if (!leadingByte.isEmpty() && !DemoBoard::parseLeadingByte(leadingByte, board.leadingByte, error))
        setupError = QStringLiteral("YW3108_EMULATED_LEADING_BYTE: %1").arg(error);
    const QString replies = qEnvironmentVariable("YW3108_EMULATED_BOOTLOADER_REPLIES");
    if (!replies.isEmpty() && !DemoBoardBootloader::parseReplies(replies, *board.bootloader, error))
        setupError = QStringLiteral("YW3108_EMULATED_BOOTLOADER_REPLIES: %1").arg(error);
    board.plugIn(bus);
    if (qEnvironmentVariableIntValue("YW3108_EMULATED_BOARDS") == 2) {
        second = std::make_unique<DemoBoard>();
        second->serialNumber = QStringLiteral("YW3108-EMULATED-2");
        second->chip().setAntenna(antenna);
        second->leadingByte = board.leadingByte;
        second->bootloader->version = board.bootloader->version;
        second->bootloader->plainReplies = board.bootloader->plainReplies;
        // A survey of either board takes its board time alike.
        second->clock().setTimeScale(timeScale);
        second->plugIn(bus);
    }
    bool held = false;
    const int heldForMs = qEnvironmentVariableIntValue("YW3108_EMULATED_HELD", &held);
    if (held && board.firmware())
        bus.setHeldElsewhere(board.firmware(), true, QStringLiteral("the emulated holder"), heldForMs);
    setHidBackend(&bus);
}

InstalledDemoBoard::~InstalledDemoBoard()
{
    if (second)
        second->unplug();
    board.unplug();
    setHidBackend(nullptr);
}
