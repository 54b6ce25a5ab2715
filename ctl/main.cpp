#include "base/KOVVersionInfo.h"
#include "ctl/StandardOutput.h"
#include "ctl/StandardStreams.h"
#include "ctl/YW3108Ctl.h"
#include "emulator/InstalledDemoBoard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

int runTool()
{
    YW3108Ctl::Options options;
    QString error;
    if (!YW3108Ctl::parse(QCoreApplication::arguments().mid(1), options, error)) {
        StandardStreams::write(stderr, QStringLiteral("yw3108ctl: %1 (see yw3108ctl --help)\n").arg(error));
        return YW3108Ctl::Usage;
    }
    if (options.version) {
        StandardOutput::write(StandardStreams::encode(
            QStringLiteral("yw3108ctl %1\n").arg(KOVVersionInfo::instance()->getProductVersion())));
        return YW3108Ctl::Ok;
    }
    if (options.help || options.command == QLatin1String("help")) {
        const QString topic = options.command == QLatin1String("help") ? options.arguments.value(0) : options.command;
        const QString text = topic.isEmpty() ? YW3108Ctl::helpText() : YW3108Ctl::commandHelp(topic);
        if (text.isEmpty()) {
            StandardStreams::write(
                stderr, QStringLiteral("yw3108ctl: unknown command \"%1\" (see yw3108ctl --help)\n").arg(topic));
            return YW3108Ctl::Usage;
        }
        StandardOutput::write(StandardStreams::encode(text));
        return YW3108Ctl::Ok;
    }
    if (options.command.isEmpty()) {
        std::fputs("yw3108ctl: no command given (see yw3108ctl --help)\n", stderr);
        return YW3108Ctl::Usage;
    }

    if (options.command == QLatin1String("watch")) {
        if (const int code = YW3108Ctl::applyWatchConfig(options))
            return code;
    }

    // The emulated board answers at once, without a real board's USB frame timing: scripts call
    // the tool in loops. Tests reach its unplug fault through the environment; the tool offers
    // no such option.
    std::unique_ptr<InstalledDemoBoard> demoBoard;
    if (YW3108Ctl::emulatedBoard(options)) {
        demoBoard = std::make_unique<InstalledDemoBoard>(false);
        if (!demoBoard->setupError.isEmpty()) {
            StandardStreams::write(stderr, QStringLiteral("yw3108ctl: %1\n").arg(demoBoard->setupError));
            return YW3108Ctl::Usage;
        }
        bool faultSet = false;
        const int reportsBeforeUnplug = qEnvironmentVariableIntValue("YW3108_EMULATED_UNPLUG_AFTER", &faultSet);
        if (faultSet)
            demoBoard->board.unplugAfterOutputReports(reportsBeforeUnplug);
    }
    // With the unplug fault, YW3108_EMULATED_REPLUG_AFTER_MS=MS plugs the board in again MS ms
    // after it left, at a new path, behind any other board on the bus: the watch's re-plug.
    QTimer replug;
    QElapsedTimer away;
    bool replugSet = false;
    const int replugMs = qEnvironmentVariableIntValue("YW3108_EMULATED_REPLUG_AFTER_MS", &replugSet);
    if (demoBoard && replugSet) {
        replug.setInterval(10);
        QObject::connect(&replug, &QTimer::timeout, [&] {
            if (demoBoard->board.isPlugged())
                return;
            if (!away.isValid())
                away.start();
            if (away.elapsed() < replugMs)
                return;
            demoBoard->board.plugIn(demoBoard->bus);
            replug.stop();
        });
        replug.start();
    }
    return YW3108Ctl(options).run();
}

} // namespace

int main(int argc, char *argv[])
{
    StandardOutput::reserve();
    QCoreApplication app(argc, argv);
    StandardStreams::setUp();
    const int code = runTool();
    // A command that succeeded but lost what it printed fails; a failure of its own keeps its code.
    if (!StandardOutput::close() && (code == YW3108Ctl::Ok || code == YW3108Ctl::NoAlert))
        return YW3108Ctl::Output;
    return code;
}
