// flash: a firmware image onto the board through its bootloader.

#include "ctl/YW3108Ctl.h"

#include "ctl/SilencedStandardOutput.h"
#include "ctl/StandardOutput.h"

#include "comm/hid/DemoBoardList.h"
#include "firmware/FirmwareImageCheck.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"
#include "sensor/YW3108Communication.h"
#include "service/ServiceCommunication.h"

#include <QFileInfo>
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

    HidDeviceInfo board;
    if (const int code = connect(true, &board))
        return code;
    // --quiet: errors only, so no bar either.
    const bool terminal = isatty(fileno(stderr)) && !options.quiet;
    const auto showProgress = [terminal](int progress) {
        if (!terminal)
            return;
        constexpr int width = 40;
        const int done = qBound(0, progress, 100) * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(done, '#').constData(),
                     QByteArray(width - done, ' ').constData(), progress);
        std::fflush(stderr);
    };
    // On a terminal the bar stands for the upgrader's dots; output to a file keeps them.
    const bool silenced = options.json || (terminal && isatty(fileno(stdout)));
    if (service) {
        QByteArray output;
        const bool flashed = service->flash(QFileInfo(image).absoluteFilePath(), showProgress, output);
        if (terminal)
            std::fputc('\n', stderr);
        if (!silenced)
            StandardOutput::write(output);
        if (!flashed)
            return fail(service->errorCode(), service->errorMessage());
        return reportFlashed(image);
    }

    // The application restarts into its bootloader; a board that already runs it is flashed as
    // it stands. The bootloader client takes the one bootloader present, so none other may wait.
    const bool fromApplication = !runsBootloader(board);
    if (const QString conflict = bootloaderConflict(fromApplication); !conflict.isEmpty())
        return fail(NoBoard, QStringLiteral("flash: %1").arg(conflict));
    if (fromApplication) {
        communication->enterBootloader();
        communication.reset();
    }

    PicUSBBootloader client;
    KOVFirmwareUpgrader upgrader(&client);
    QObject::connect(&upgrader, &KOVFirmwareUpgrader::updateProgress, showProgress);
    int code = KOVFirmwareUpgrader::Success;
    {
        const SilencedStandardOutput silencedOutput(silenced);
        code = upgrader.doUpgrade(image, int(PicUSBBootloader::ApplicationAddress));
        std::fflush(stdout);
    }
    if (terminal)
        std::fputc('\n', stderr);
    if (code != KOVFirmwareUpgrader::Success)
        return fail(code, QStringLiteral("flash: %1").arg(upgrader.outcomeText()));
    return reportFlashed(image);
}

int YW3108Ctl::reportFlashed(const QString &image)
{
    if (options.json)
        print(QJsonObject{{QStringLiteral("flashed"), true}, {QStringLiteral("image"), image}});
    else
        printLine(KOVFirmwareUpgrader::resultText(KOVFirmwareUpgrader::Success));
    return Ok;
}
