#include "base/KOVVersionInfo.h"
#include "ctl/StandardStreams.h"
#include "ctl/YW3108Ctl.h"
#include "emulator/InstalledDemoBoard.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>


int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StandardStreams::setUp();

    YW3108Ctl::Options options;
    QString error;
    if (!YW3108Ctl::parse(QCoreApplication::arguments().mid(1), options, error)) {
        StandardStreams::write(stderr, QStringLiteral("yw3108ctl: %1 (see yw3108ctl --help)\n").arg(error));
        return YW3108Ctl::Usage;
    }
    if (options.version) {
        StandardStreams::write(stdout, QStringLiteral("yw3108ctl %1\n").arg(KOVVersionInfo::instance()->getProductVersion()));
        return YW3108Ctl::Ok;
    }
    if (options.help || options.command == QLatin1String("help")) {
        const QString topic = options.command == QLatin1String("help") ? options.arguments.value(0) : options.command;
        const QString text = topic.isEmpty() ? YW3108Ctl::helpText() : YW3108Ctl::commandHelp(topic);
        if (text.isEmpty()) {
            StandardStreams::write(stderr, QStringLiteral("yw3108ctl: unknown command \"%1\" (see yw3108ctl --help)\n").arg(topic));
            return YW3108Ctl::Usage;
        }
        StandardStreams::write(stdout, text);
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
    return YW3108Ctl(options).run();
}
