// yw3108d: the board service, in the foreground, its log on the standard error.

#include "base/KOVVersionInfo.h"
#include "base/StopSignals.h"
#include "boardservice/BoardService.h"
#include "boardservice/ServiceSocket.h"
#include "emulator/InstalledDemoBoard.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

// sysexits' codes, as the tool's: a command line it cannot use, a socket it cannot serve on.
constexpr int usageExit = ServiceProtocol::Usage;
constexpr int unavailableExit = 69;

int fail(const QString &message, int code)
{
    std::fprintf(stderr, "yw3108d: %s\n", message.toLocal8Bit().constData());
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(KOVVersionInfo::instance()->getProductVersion());
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The YW3108 board service: owns the demo boards present and serves yw3108ctl, the window and "
                       "scripts on a local socket, one JSON object per line (see docs/service-protocol.md). It runs "
                       "in the foreground and logs to the standard error; SIGTERM and SIGINT end it."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption boardOption(QStringLiteral("board"),
                                         QStringLiteral("real or emulated (default: YW3108_BOARD, else real)."),
                                         QStringLiteral("KIND"));
    const QCommandLineOption socketOption(QStringLiteral("socket"),
                                          QStringLiteral(
                                              "The local socket (default: $XDG_RUNTIME_DIR/yw3108/service.sock)."),
                                          QStringLiteral("PATH"));
    parser.addOption(boardOption);
    parser.addOption(socketOption);
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText(), usageExit);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("yw3108d %s\n", QCoreApplication::applicationVersion().toLocal8Bit().constData());
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("takes no arguments"), usageExit);
    const QString board = parser.isSet(boardOption) ? parser.value(boardOption) : qEnvironmentVariable("YW3108_BOARD");
    if (!board.isEmpty() && board != QLatin1String("real") && board != QLatin1String("emulated"))
        return fail(QStringLiteral("--board takes real or emulated, not \"%1\"").arg(board), usageExit);
    const QString socketPath = parser.isSet(socketOption) ? parser.value(socketOption)
                                                          : ServiceProtocol::localSocketPath();
    const qintptr passed = parser.isSet(socketOption) ? -1 : activatedSocket();
    if (passed < 0 && socketPath.isEmpty())
        return fail(QStringLiteral("XDG_RUNTIME_DIR is not set: give the socket with --socket PATH"), usageExit);

    StopSignals stopSignals;
    // The emulated board lives as long as the service, so its clients share one board's state.
    std::unique_ptr<InstalledDemoBoard> demoBoard;
    if (board == QLatin1String("emulated")) {
        demoBoard = std::make_unique<InstalledDemoBoard>(false);
        if (!demoBoard->setupError.isEmpty())
            return fail(demoBoard->setupError, usageExit);
        // Tests reach the board's unplug fault through the environment, as the tool's do.
        bool faultSet = false;
        const int reportsBeforeUnplug = qEnvironmentVariableIntValue("YW3108_EMULATED_UNPLUG_AFTER", &faultSet);
        if (faultSet)
            demoBoard->board.unplugAfterOutputReports(reportsBeforeUnplug);
    }
    BoardService service;
    QString error;
    if (!(passed >= 0 ? service.listen(passed, error) : service.listen(socketPath, error)))
        return fail(error, unavailableExit);
    stopSignals.onSignal([] {
        std::fputs("yw3108d: stopping\n", stderr);
        QCoreApplication::quit();
    });
    return app.exec();
}
