// yw3108d: the board service, in the foreground, its log on the standard error.

#include "base/KOVVersionInfo.h"
#include "base/StopSignals.h"
#include "boardservice/BoardService.h"
#include "boardservice/ServiceSocket.h"
#include "emulator/InstalledDemoBoard.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// sysexits' codes, as the tool's: a command line it cannot use, a socket it cannot serve on.
constexpr int usageExit = ServiceProtocol::Usage;
// YW3108Ctl::NoBoard has the same number. Here it is used in one place, when the local socket
// cannot be listened on; the watch and the TLS listener supply exit codes of their own.
constexpr int unavailableExit = 69;

// Only prints and hands the code back, so a caller ends with "return fail(...)" and its local
// objects are still destroyed in order.
int fail(const QString &message, int code)
{
    // The temporary byte array lives until the end of this statement, which keeps the pointer from
    // constData() valid for the call.
    std::fprintf(stderr, "yw3108d: %s\n", message.toLocal8Bit().constData());
    return code;
}

// The watch's settings as yw3108ctl watch takes them: watch.conf (or --config), then the options
// given, which win. Keys of the file that only the tool's own output has a use for are left to it.
int watchSettings(const QCommandLineParser &parser, const std::vector<QCommandLineOption> &options,
                  WatchSettings &settings)
{
    // value() gives an empty string for an option that was not given, so an empty --config counts
    // as none throughout this function.
    const QString config = parser.value(QStringLiteral("config"));
    if (parser.isSet(QStringLiteral("no-config")) && !config.isEmpty())
        return fail(QStringLiteral("--config and --no-config exclude each other"), usageExit);
    const QString path = config.isEmpty() ? WatchSettings::defaultConfigPath() : config;
    // A file named with --config goes to readConfig without a test for its existence, so a
    // mistyped path can be reported. The default file is optional and is passed over when it does
    // not exist.
    if (!parser.isSet(QStringLiteral("no-config")) && (!config.isEmpty() || QFileInfo::exists(path))) {
        QVector<QPair<QString, QString>> values;
        QString error;
        if (!WatchSettings::readConfig(path, values, error))
            return fail(error, ServiceProtocol::File);
        // Keys with a matching option go through the same take() as the command line, so both obey
        // one set of checks. A refused value ends the start with the file and key named; a key
        // outside optionNames() is passed over without a message.
        for (const auto &[key, text] : values) {
            // The broker's user and password have no option in this program, so they are stored
            // directly instead of through take().
            if (key == QLatin1String("mqtt-user"))
                settings.mqtt.user = text;
            else if (key == QLatin1String("mqtt-password"))
                settings.mqtt.password = text;
            else if (WatchSettings::optionNames().contains(key) && !settings.take(key, text, error))
                return fail(QStringLiteral("config file %1, key \"%2\": %3").arg(path, key, error), usageExit);
        }
    }
    // Must run after the file was read: take() is then called a second time for a setting given in
    // both places, and the command line's value is the later one.
    for (const QCommandLineOption &option : options) {
        // The first name is the long one, which is also the key in the config file. An option
        // without a value name is a flag and is taken as "true": --clear-when-full becomes
        // take("clear-when-full", "true"), while --interval 5 becomes take("interval", "5").
        const QString name = option.names().constFirst();
        QString error;
        if (parser.isSet(option)
            && !settings.take(name, option.valueName().isEmpty() ? QStringLiteral("true") : parser.value(option),
                              error))
            return fail(error, usageExit);
    }
    return 0;
}

} // namespace

// Checks what the command line alone can decide before it creates the board or the service, then
// sets up the watch, the TLS listener and the local socket in that order. Each failure returns
// through fail() before the event loop starts.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The --version branch below reads this back through applicationVersion().
    QCoreApplication::setApplicationVersion(KOVVersionInfo::instance()->getProductVersion());
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The YW3108 board service: owns the demo boards present and serves yw3108ctl, the window and "
                       "scripts on a local socket, one JSON object per line (see docs/service-protocol.md). It runs "
                       "in the foreground and logs to the standard error; SIGTERM and SIGINT end it."));
    // This and the version option are only registered here. Since parse() is used below, main
    // answers both itself.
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
    // Pointers, because an initializer list of the options themselves would copy each one.
    for (const QCommandLineOption *option : {&listenOption, &certificateOption, &keyOption, &tokenOption,
                                             &refusalDelayOption})
        parser.addOption(*option);
    parser.addOption({QStringLiteral("watch"),
                      QStringLiteral("Watch every board's lightning log from the start, journaled once for all clients, "
                                     "with the settings of yw3108ctl watch (watch.conf and the options below).")});
    parser.addOption({QStringLiteral("config"),
                      QStringLiteral("The watch's config file (default: $XDG_CONFIG_HOME/yw3108/watch.conf)."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("no-config"), QStringLiteral("Read no config file.")});
    // Kept apart from the other options because the list serves three times: to register them, to
    // apply them in watchSettings, and to refuse them without --watch. A new row needs a long name
    // that WatchSettings::take knows, and a value name unless it is a flag.
    const std::vector<QCommandLineOption> watchOptions{
        {QStringLiteral("journal"), QStringLiteral("The watch's journal (default: the watch's)."), QStringLiteral("PATH")},
        {QStringLiteral("interval"), QStringLiteral("Seconds between reads of the log, 0.2 or more (default: 10)."),
         QStringLiteral("S")},
        {QStringLiteral("clear-when-full"), QStringLiteral("Clear the board's log once it is full and journaled.")},
        {QStringLiteral("alert-km"), QStringLiteral("Alert at the first strike within KM (1 to 62)."),
         QStringLiteral("KM")},
        {QStringLiteral("mqtt"), QStringLiteral("Publish to the MQTT broker at mqtt[s]://HOST[:PORT]."),
         QStringLiteral("URL")},
        {QStringLiteral("mqtt-credentials"), QStringLiteral("The broker's user and password, from FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("mqtt-cafile"), QStringLiteral("The CA of an mqtts broker."), QStringLiteral("FILE")},
        {QStringLiteral("mqtt-base"), QStringLiteral("The topics' base."), QStringLiteral("TOPIC")},
        {QStringLiteral("discovery-prefix"), QStringLiteral("Home Assistant's discovery prefix."),
         QStringLiteral("PREFIX")},
        {QStringLiteral("no-discovery"), QStringLiteral("Publish no discovery messages.")},
        {QStringLiteral("name"), QStringLiteral("The station's name (default: the board's serial number)."),
         QStringLiteral("NAME")},
        {QStringLiteral("prometheus-textfile"), QStringLiteral("Write the metrics to FILE for node_exporter."),
         QStringLiteral("FILE")},
    };
    for (const QCommandLineOption &option : watchOptions)
        parser.addOption(option);
    // parse() reports an error and returns, where process() would print and exit by itself; so a
    // bad command line leaves with usageExit and this program's message form.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText(), usageExit);
    // Answered before the values are checked, so --help works beside a --board value that would be
    // refused. An unknown option has already failed above, even with --help.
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
    // The option wins by being present, not by having a value: --board with an empty value does
    // not fall back to YW3108_BOARD.
    const QString board = parser.isSet(boardOption) ? parser.value(boardOption) : qEnvironmentVariable("YW3108_BOARD");
    // Empty passes and has the same effect as "real": no emulated board is created below.
    if (!board.isEmpty() && board != QLatin1String("real") && board != QLatin1String("emulated"))
        return fail(QStringLiteral("--board takes real or emulated, not \"%1\"").arg(board), usageExit);
    const QString socketPath = parser.isSet(socketOption) ? parser.value(socketOption)
                                                          : ServiceProtocol::localSocketPath();
    // An explicit --socket wins, and activatedSocket() is then not even asked. A negative number
    // means no socket was handed over; 0 is a valid descriptor, hence the comparisons with 0
    // below.
    const qintptr passed = parser.isSet(socketOption) ? -1 : activatedSocket();
    // A path is needed only when there is no socket passed in, so an unset XDG_RUNTIME_DIR does
    // not matter in that case.
    if (passed < 0 && socketPath.isEmpty())
        return fail(QStringLiteral("XDG_RUNTIME_DIR is not set: give the socket with --socket PATH"), usageExit);

    // Its host stays empty without --listen, and that is what decides further down whether
    // listenRemote is called.
    BoardService::Remote remote;
    if (parser.isSet(listenOption)) {
        QString error;
        if (!ServiceProtocol::parseTlsAddress(parser.value(listenOption), remote.host, remote.port, error))
            return fail(QStringLiteral("--listen: %1").arg(error), usageExit);
        // All three are required together, before any of the files is used. Only their paths are
        // stored here.
        if (!parser.isSet(certificateOption) || !parser.isSet(keyOption) || !parser.isSet(tokenOption))
            return fail(QStringLiteral("--listen needs --certificate, --key and --token-file: remote clients are "
                                       "served over TLS with a token only"),
                        usageExit);
        remote.certificateFile = parser.value(certificateOption);
        remote.keyFile = parser.value(keyOption);
        remote.tokenFile = parser.value(tokenOption);
        // Without the option, the delay that Remote starts with is left alone.
        if (parser.isSet(refusalDelayOption)) {
            bool ok = false;
            // ok is needed beside the range test to tell text from a number: "abc" gives 0 with ok
            // false, while "0" converts but falls below the minimum of 1.
            remote.firstRefusalDelayMs = parser.value(refusalDelayOption).toInt(&ok);
            if (!ok || remote.firstRefusalDelayMs < 1 || remote.firstRefusalDelayMs > BoardService::maxRefusalDelayMs)
                return fail(QStringLiteral("--refusal-delay takes 1 to %1 milliseconds").arg(BoardService::maxRefusalDelayMs),
                            usageExit);
        }
    } else {
        // An option that would have no effect is refused rather than ignored: --key without
        // --listen ends with "--key belongs to --listen".
        for (const QCommandLineOption *option : {&certificateOption, &keyOption, &tokenOption, &refusalDelayOption})
            if (parser.isSet(*option))
                return fail(QStringLiteral("--%1 belongs to --listen").arg(option->names().first()), usageExit);
    }

    // Declared ahead of the board and the service, so it is destroyed after both. Its handler is
    // attached once the service is listening.
    StopSignals stopSignals;
    // The emulated board lives as long as the service, so its clients share one board's state.
    std::unique_ptr<InstalledDemoBoard> demoBoard;
    if (board == QLatin1String("emulated")) {
        demoBoard = std::make_unique<InstalledDemoBoard>(false);
        if (!demoBoard->setupError.isEmpty())
            return fail(demoBoard->setupError, usageExit);
        // Tests reach the board's unplug fault through the environment, as the tool's do.
        bool faultSet = false;
        // faultSet is false when the variable is unset or not an integer, so a count of 0 is still
        // passed on as a setting.
        const int reportsBeforeUnplug = qEnvironmentVariableIntValue("YW3108_EMULATED_UNPLUG_AFTER", &faultSet);
        if (faultSet)
            demoBoard->board.unplugAfterOutputReports(reportsBeforeUnplug);
    }
    // Has to stay below demoBoard: locals are destroyed in reverse order, so the service goes
    // first and the emulated board outlives it.
    BoardService service;
    QString error;
    // The watch is set up before either listener, so it is already in place when the first client
    // can connect.
    if (parser.isSet(QStringLiteral("watch"))) {
        WatchSettings settings;
        if (const int code = watchSettings(parser, watchOptions, settings))
            return code;
        // The service fills in both the message and the exit code, as listenRemote does below.
        int code = 0;
        if (!service.watchEveryBoard(settings, error, code))
            return fail(error, code);
    } else if (std::any_of(watchOptions.cbegin(), watchOptions.cend(),
                           [&parser](const QCommandLineOption &option) { return parser.isSet(option); })) {
        // Reached when at least one option of watchOptions was given without --watch; --interval 5
        // alone is enough.
        return fail(QStringLiteral("the watch's settings go with --watch"), usageExit);
    }
    // Remote before local: a file that cannot serve ends the service before any client finds its
    // socket.
    if (!remote.host.isEmpty()) {
        int code = 0;
        if (!service.listenRemote(remote, error, code))
            return fail(error, code);
    }
    // Picks the overload by the source of the socket: a descriptor that was passed in is used as
    // it is and socketPath is then ignored.
    if (!(passed >= 0 ? service.listen(passed, error) : service.listen(socketPath, error)))
        return fail(error, unavailableExit);
    stopSignals.onSignal([] {
        std::fputs("yw3108d: stopping\n", stderr);
        QCoreApplication::quit();
    });
    // Returns 0 after quit(), so a stop by signal counts as success. Leaving main then destroys
    // the service, the emulated board and stopSignals, in that order, while app still exists.
    return app.exec();
}
