// flash: a firmware image onto the board through its bootloader.

#include "ctl/YW3108Ctl.h"

#include "comm/DemoBoardVendor.h"
#include "comm/hid/HidBackend.h"
#include "firmware/FirmwareImageCheck.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"
#include "sensor/YW3108Communication.h"

#include <QJsonObject>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Sends the standard output to /dev/null while it lives: the upgrader writes its diagnostics
// and a dot per packet there, which would break a JSON document or the progress bar's line.
class SilencedStandardOutput
{
public:
    explicit SilencedStandardOutput(bool silence)
    {
        if (!silence)
            return;
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0)
            return;
        saved = ::dup(STDOUT_FILENO);
        if (saved >= 0 && ::dup2(null, STDOUT_FILENO) < 0) {
            ::close(saved);
            saved = -1;
        }
        ::close(null);
    }
    ~SilencedStandardOutput()
    {
        if (saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    SilencedStandardOutput(const SilencedStandardOutput &) = delete;
    SilencedStandardOutput &operator=(const SilencedStandardOutput &) = delete;

private:
    int saved = -1;
};
} // namespace

int YW3108Ctl::flash()
{
    if (options.arguments.size() != 1)
        return fail(Usage, QStringLiteral("flash takes one IMAGE"));
    const QString image = options.arguments.at(0);
    const FirmwareImageCheck check = checkFirmwareImage(image);
    if (!check.ok())
        return fail(File, check.problem);

    // The application restarts into its bootloader; a board that already runs it is flashed as
    // it stands.
    bool application = false;
    bool bootloader = false;
    for (const HidDeviceInfo &device : hidBackend().enumerate()) {
        application |= device.vendorId == demoBoardVendorId() && device.productId == demoBoardApplicationProductId;
        bootloader |= device.vendorId == demoBoardVendorId() && device.productId == demoBoardBootloaderProductId;
    }
    if (application || !bootloader) {
        if (const int code = connect())
            return code;
        communication->enterBootloader();
        communication.reset();
    }

    PicUSBBootloader client;
    KOVFirmwareUpgrader upgrader(&client);
    const bool terminal = isatty(fileno(stderr));
    QObject::connect(&upgrader, &KOVFirmwareUpgrader::updateProgress, [terminal](int progress) {
        if (!terminal)
            return;
        constexpr int width = 40;
        const int done = qBound(0, progress, 100) * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(done, '#').constData(),
                     QByteArray(width - done, ' ').constData(), progress);
        std::fflush(stderr);
    });
    int code = 0;
    {
        // On a terminal the bar stands for the upgrader's dots; output to a file keeps them.
        const SilencedStandardOutput silenced(options.json || (terminal && isatty(fileno(stdout))));
        code = upgrader.doUpgrade(image, int(PicUSBBootloader::ApplicationAddress));
        std::fflush(stdout);
    }
    if (terminal)
        std::fputc('\n', stderr);
    if (code != 0) {
        QString message = KOVFirmwareUpgrader::resultText(code);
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
