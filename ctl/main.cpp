#include "base/KOVVersionInfo.h"
#include "ctl/StandardOutput.h"
#include "ctl/YW3108Ctl.h"
#include "emulator/InstalledDemoBoard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int runTool()
{
    YW3108Ctl::Options options;
    QString error;
    if (!YW3108Ctl::parse(QCoreApplication::arguments().mid(1), options, error)) {
        std::fprintf(stderr, "yw3108ctl: %s (see yw3108ctl --help)\n", error.toLocal8Bit().constData());
        return YW3108Ctl::Usage;
    }
    if (options.version) {
        StandardOutput::write("yw3108ctl " + KOVVersionInfo::instance()->getProductVersion().toLocal8Bit() + '\n');
        return YW3108Ctl::Ok;
    }
    if (options.help || options.command == QLatin1String("help")) {
        const QString topic = options.command == QLatin1String("help") ? options.arguments.value(0) : options.command;
        const QString text = topic.isEmpty() ? YW3108Ctl::helpText() : YW3108Ctl::commandHelp(topic);
        if (text.isEmpty()) {
            std::fprintf(stderr, "yw3108ctl: unknown command \"%s\" (see yw3108ctl --help)\n",
                         topic.toLocal8Bit().constData());
            return YW3108Ctl::Usage;
        }
        StandardOutput::write(text.toLocal8Bit());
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
            std::fprintf(stderr, "yw3108ctl: %s\n", demoBoard->setupError.toLocal8Bit().constData());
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
#ifdef Q_OS_WIN
    // The same bytes as on Linux: lines end in LF, also those of the CSV and JSON Lines output,
    // where the C runtime's text mode would write CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const int code = runTool();
    // A command that succeeded but lost what it printed fails; a failure of its own keeps its code.
    if (!StandardOutput::close() && (code == YW3108Ctl::Ok || code == YW3108Ctl::NoAlert))
        return YW3108Ctl::Output;
    return code;
}
