// flash: a firmware image onto the board through its bootloader.

#include "ctl/YW3108Ctl.h"

#include "ctl/SilencedStandardOutput.h"

#include "comm/hid/DemoBoardList.h"
#include "firmware/FirmwareImageCheck.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"
#include "sensor/YW3108Communication.h"

#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

int YW3108Ctl::flash()
{
    if (options.arguments.size() != 1)
        return fail(Usage, QStringLiteral("flash takes one IMAGE"));
    const QString image = options.arguments.at(0);
    const FirmwareImageCheck check = checkFirmwareImage(image);
    if (!check.ok())
        return fail(File, check.problem);

    // The application restarts into its bootloader; a board that already runs it is flashed as
    // it stands. The bootloader client takes the one bootloader present, so none other may wait.
    HidDeviceInfo board;
    if (const int code = connect(true, &board))
        return code;
    const bool fromApplication = !runsBootloader(board);
    if (const QString conflict = bootloaderConflict(fromApplication); !conflict.isEmpty())
        return fail(NoBoard, QStringLiteral("flash: %1").arg(conflict));
    if (fromApplication) {
        communication->enterBootloader();
        communication.reset();
    }

    PicUSBBootloader client;
    KOVFirmwareUpgrader upgrader(&client);
    // --quiet: errors only, so no bar either.
    const bool terminal = isatty(fileno(stderr)) && !options.quiet;
    QObject::connect(&upgrader, &KOVFirmwareUpgrader::updateProgress, [terminal](int progress) {
        if (!terminal)
            return;
        constexpr int width = 40;
        const int done = qBound(0, progress, 100) * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(done, '#').constData(),
                     QByteArray(width - done, ' ').constData(), progress);
        std::fflush(stderr);
    });
    int code = KOVFirmwareUpgrader::Success;
    {
        // On a terminal the bar stands for the upgrader's dots; output to a file keeps them.
        const SilencedStandardOutput silenced(options.json || (terminal && isatty(fileno(stdout))));
        code = upgrader.doUpgrade(image, int(PicUSBBootloader::ApplicationAddress));
        std::fflush(stdout);
    }
    if (terminal)
        std::fputc('\n', stderr);
    if (code != KOVFirmwareUpgrader::Success) {
        QString message = KOVFirmwareUpgrader::resultText(code);
        if (code == KOVFirmwareUpgrader::ImageUnreadable && !upgrader.unreadableFile.isEmpty())
            message += QStringLiteral(": %1 could not be read").arg(upgrader.unreadableFile);
        if (upgrader.refused)
            message += QStringLiteral(". ") + KOVFirmwareUpgrader::refusedText();
        return fail(code, QStringLiteral("flash: %1").arg(message));
    }
    if (options.json)
        print(QJsonObject{{QStringLiteral("flashed"), true}, {QStringLiteral("image"), image}});
    else
        printLine(KOVFirmwareUpgrader::resultText(code));
    return Ok;
}
