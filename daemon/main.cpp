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
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Serves remote clients too, over TLS at ADDRESS (tls://HOST:PORT, HOST an IP address of this "
                       "machine's), with --certificate, --key and --token-file. Off unless given."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption certificateOption(
        QStringLiteral("certificate"),
        QStringLiteral("The server's certificate for --listen (PEM; intermediate certificates after it)."),
        QStringLiteral("FILE"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("The certificate's private key (PEM, unencrypted, a file only "
                                                      "you can read)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption tokenOption(
        QStringLiteral("token-file"),
        QStringLiteral("The tokens remote clients authenticate with, a file only you can read: a \"read TOKEN\" or "
                       "\"write TOKEN\" line each, # comments."),
        QStringLiteral("FILE"));
    const QCommandLineOption refusalDelayOption(
        QStringLiteral("refusal-delay"),
        QStringLiteral("After a wrong token the next attempt from that address waits MS milliseconds, twice as long "
                       "after each further one, up to 30 s (default 500)."),
        QStringLiteral("MS"));
    parser.addOption(boardOption);
    parser.addOption(socketOption);
    for (const QCommandLineOption *option : {&listenOption, &certificateOption, &keyOption, &tokenOption,
                                             &refusalDelayOption})
        parser.addOption(*option);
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

    BoardService::Remote remote;
    if (parser.isSet(listenOption)) {
        QString error;
        if (!ServiceProtocol::parseTlsAddress(parser.value(listenOption), remote.host, remote.port, error))
            return fail(QStringLiteral("--listen: %1").arg(error), usageExit);
        if (!parser.isSet(certificateOption) || !parser.isSet(keyOption) || !parser.isSet(tokenOption))
            return fail(QStringLiteral("--listen needs --certificate, --key and --token-file: remote clients are "
                                       "served over TLS with a token only"),
                        usageExit);
        remote.certificateFile = parser.value(certificateOption);
        remote.keyFile = parser.value(keyOption);
        remote.tokenFile = parser.value(tokenOption);
        if (parser.isSet(refusalDelayOption)) {
            bool ok = false;
            remote.firstRefusalDelayMs = parser.value(refusalDelayOption).toInt(&ok);
            if (!ok || remote.firstRefusalDelayMs < 1 || remote.firstRefusalDelayMs > BoardService::maxRefusalDelayMs)
                return fail(QStringLiteral("--refusal-delay takes 1 to %1 milliseconds").arg(BoardService::maxRefusalDelayMs),
                            usageExit);
        }
    } else {
        for (const QCommandLineOption *option : {&certificateOption, &keyOption, &tokenOption, &refusalDelayOption})
            if (parser.isSet(*option))
                return fail(QStringLiteral("--%1 belongs to --listen").arg(option->names().first()), usageExit);
    }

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
    // Remote first: a file that cannot serve ends the service before any client finds its socket.
    int code = 0;
    if (!remote.host.isEmpty() && !service.listenRemote(remote, error, code))
        return fail(error, code);
    if (!(passed >= 0 ? service.listen(passed, error) : service.listen(socketPath, error)))
        return fail(error, unavailableExit);
    stopSignals.onSignal([] {
        std::fputs("yw3108d: stopping\n", stderr);
        QCoreApplication::quit();
    });
    return app.exec();
}
