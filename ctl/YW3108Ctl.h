#pragma once

#include "regmap/RegisterDescriptionFile.h"
#include "regmap/RegisterTarget.h"
#include "watch/StormWatcher.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class AutoSettings;
class MqttPublisher;
class QDateTime;
class QEventLoop;
class ServiceCommunication;
class StationFeed;
class StopSignals;
class YW3108Communication;
struct HidDeviceInfo;
struct WatchSettings;

// The commands of yw3108ctl over the library the program uses: one run parses the command line,
// talks to the demo board through a YW3108Communication and prints plain text or JSON on the
// standard output. Errors go to the standard error, one line each, and set the exit code.
class YW3108Ctl
{
public:
    // Exit codes, those of sysexits.h; flash also exits with the firmware upgrader's codes 1 to 8.
    enum Exit {
        Ok = 0,
        NoAlert = 1, // watch --until-alert ended without an alert
        Usage = 64,
        Verify = 65,
        File = 66,
        NoBoard = 69,
        Communication = 74,
        Output = 74, // what a command wrote to the standard output was lost
        Busy = 75,
        Denied = 77,
        Refused = 78, // watch --mqtt: the broker refused the credentials, or TLS with it failed
    };

    // What the command line and watch's config file set; the option table (OptionTable.cpp)
    // says which option sets which field.
    struct Options
    {
        QString command;
        QStringList arguments;
        QStringList given; // the long names of the options on the command line, in their order
        QString board;     // "real" or "emulated"; empty: from YW3108_BOARD
        QString mapFile;
        // The board to work with: at most one of the three; index counts from 1 in list's order.
        QString device;
        QString serial;
        int index = 0;
        bool any = false;       // a command that only reads may take any board that is free
        double waitSeconds = 0; // for a board to arrive or to be let go
        // The board service to go through: its socket, or tls://HOST:PORT with the file of the
        // token it takes and the CA file its certificate is checked with; direct opens the board
        // without it.
        QString service;
        QString tokenFile;
        QString caFile;
        bool direct = false;
        bool json = false;
        bool pretty = false;
        bool csv = false;
        bool quiet = false;
        bool verbose = false;
        bool verify = false;
        bool yes = false;
        // tune: the measurements per step and the settle time, as given; --apply.
        QString repeats;
        QString settle;
        bool apply = false;
        // survey: the board minutes it may take, as given; --store (which applies too).
        QString minutes;
        bool store = false;
        bool help = false;
        bool version = false;
        // watch's own, as given.
        QString interval;
        QString runFor;
        QString journal;
        QString alertKm;
        bool jsonl = false;
        bool untilAlert = false;
        bool clearWhenFull = false;
        bool autoSettings = false;
        QString mqtt;
        QString mqttCredentials;
        QString mqttCaFile;
        QString mqttBase;
        QString name;
        QString discoveryPrefix;
        QString prometheusTextfile;
        QString config;
        bool noDiscovery = false;
        bool noConfig = false;
        // verify's own, as given.
        QString reference;
        QString station;
        QString from;
        QString to;
        QString window;
        QString columns;
        // From the config file only: never on the command line, where every user sees them.
        QString mqttUser;
        QString mqttPassword;
    };

    // Which commands take an option.
    enum class Takers {
        Every,       // every command
        WithBoard,   // every command that works with a board
        OnlyReading, // every command that only reads the board
        Named,       // the commands named
        AllBut,      // every command but those named
    };
    // The field of Options an option sets: a flag is set to true, a value is taken as it is, or
    // as a number once its check let it through.
    using Field = std::variant<bool Options::*, QString Options::*, int Options::*, double Options::*>;
    // One row per option. Parsing, the option part of --help and of COMMAND --help (and with
    // them the manual page and bash completion) and the keys of watch's config file all read
    // this table: a new option is a row of it (OptionTable.cpp) and a field of Options.
    struct Option
    {
        const char *name;  // the long name, without "--"
        char letter;       // the short name ("-q"), 0 for none
        const char *value; // the value as the help names it ("PATH"); nullptr for a flag
        Field field;
        Takers takers;
        const char *commands; // for Named and AllBut: the command names, separated by spaces
        const char *help;     // its line in the help, wrapped there
        bool configKey;       // watch's config file may set it, under its long name
        // The message for a value the option does not take, empty for one it takes; nullptr:
        // it takes any.
        QString (*check)(const QString &value);
    };
    // Takes the config file (--config, else $XDG_CONFIG_HOME/yw3108/watch.conf where it exists,
    // none with --no-config) into the options that the command line left unset. Ok, or the exit
    // code after its message.
    static int applyWatchConfig(Options &options);

    // Reads the options wherever they stand; false (with the message in error) when the command
    // line cannot be read.
    static bool parse(const QStringList &arguments, Options &options, QString &error);
    // The emulated board is chosen by --board emulated or YW3108_BOARD=emulated.
    static bool emulatedBoard(const Options &options);

    explicit YW3108Ctl(const Options &options);
    ~YW3108Ctl();

    // Runs the command; returns the exit code.
    int run();

    // The help texts, for help2man: usage, description, options, commands and exit status.
    static QString helpText();
    static QString commandHelp(const QString &command);

private:
    using Target = RegisterTarget;

    // OptionTable.cpp
    static const Option optionTable[];
    static const Option *findOption(const QString &name);
    // The option at arguments[i], with its value (i then at the value); false with the message
    // in error when it is unknown or its value is missing or refused.
    static bool takeOption(const QStringList &arguments, int &i, Options &options, QString &error);
    // The options that exclude each other; false with the message in error.
    static bool checkExclusions(const Options &options, QString &error);
    // Takes a value (for a flag one of true, yes, on, 1 or their opposites) of watch's config
    // file for the option that key names, unless the command line set it; false with the
    // message in error.
    static bool takeConfigValue(const QString &key, const QString &text, Options &options, QString &error);

    // What a command does with a board; a property of its row, so that the choice of board
    // applies alike to every command.
    enum class BoardUse {
        None,    // no board at all
        Reads,   // with several boards present, --any lets it take any free one
        Changes, // with several boards present, it needs --device, --serial or --index
    };

    // One row per command. Dispatch, --help, COMMAND --help and with them the manual page (made
    // from --help) all read this table: a new command is a row of it (CommandTable.cpp) and a
    // handler, declared below with the others of its concern and defined in that concern's file.
    struct Command
    {
        const char *name;
        const char *synopsis; // its arguments in the command list of --help
        const char *summary;  // its line there; a line break goes on under the summary column
        const char *help;     // COMMAND --help, also a section of the manual page
        BoardUse board;
        int (YW3108Ctl::*handler)();
    };
    static const Command commands[];
    static const Command *findCommand(const QString &name);
    // Whether a command takes an option; why not, as the user is told.
    static bool takes(const Option &option, const Command &command);
    static QString refusal(const Option &option, const Command &command);
    // The option part of --help (no command) or of COMMAND --help.
    static QString optionsHelp(const Command *command);

    // RegisterCommands.cpp
    int read();
    int write();
    int modify();
    int dump();
    int restore();
    // A line of restore's report as its text gives it.
    static QString restoredText(const QJsonObject &line);

    // RegisterCommands.cpp: the checks of write and modify, one for both: a named register
    // takes only the bits its description lets be written.
    int checkWritable(const Target &target, quint8 touched) const;
    int registers();

    // BoardCommands.cpp
    int list();
    int info();
    int syncClock();
    int calibrate();
    int measure();
    int buzzer();
    int store();
    int restoreDefaults();
    // The three oscillators' frequencies, measured by the board (after measure or calibrate rco).
    int printFrequencies();
    // A settings command of the board (store, restore-defaults): no arguments, no answer of its own.
    int settingsCommand(int (YW3108Communication::*command)(), const char *what, const char *jsonKey);

    // HistoryCommands.cpp
    int history();
    int runProgram();

    // FlashCommand.cpp
    int flash();
    // What a flash that succeeded prints.
    int reportFlashed(const QString &image);

    // VerifyCommand.cpp
    int verify();

    // WatchCommand.cpp
    int watch();
    // watch's own arguments into the watch's settings and the time to end after (-1: none).
    int watchArguments(WatchSettings &settings, double &runFor);
    int watchThroughService(const WatchSettings &settings, double runFor, StopSignals &stopSignals);
    // The CSV form's header line, when --csv is given; false when the output failed.
    bool printCsvHeader() const;
    // An event's journal record on the standard output, in the form asked for; false when it
    // could not be written.
    bool showRecord(const QJsonObject &record) const;
    // Connects the board that came back, if it can be told from others.
    void reconnect(const HidDeviceInfo &chosen);
    // Each journaled event on the standard output; one that cannot be written ends the loop.
    void showEvents(StormWatcher &watcher, QEventLoop &loop);
    // The rest on the standard error: notices, alerts, the tracker line each minute, the broker.
    void tellWatch(StormWatcher &watcher, StationFeed &feed, MqttPublisher *publisher, QEventLoop &loop);
    // --auto-settings: the settings follow the place while watching, each change told.
    std::unique_ptr<AutoSettings> followPlace(StormWatcher &watcher, QEventLoop &loop);

    // WatchPublishing.cpp: the feed's MQTT publisher (started) and textfile from the options;
    // Ok, or the exit code after its message.
    int startPublishing(StationFeed &feed, std::unique_ptr<MqttPublisher> &publisher, const QString &journalPath);

    // TuneCommand.cpp
    int tune();

    // SurveyCommand.cpp
    int survey();

    // BoardSelection.cpp: chooses the board that the selectors name (or the only one present)
    // and opens it, waiting up to --wait for one to come or to be let go; the exit code and its
    // message otherwise. A board in its bootloader is refused unless bootloaderToo, and then left
    // closed. chosen receives the board.
    int connect(bool bootloaderToo = false, HidDeviceInfo *chosen = nullptr);
    // Goes through the board service when its socket answers (--service names one; --direct and
    // YW3108_SERVICE=off bypass it, and so does the tool's own emulated board): service is then
    // set. Ok, also when the tool opens the board itself, or the exit code after its message.
    int openService();
    // The board the selectors name among those the service has, for its requests.
    int chooseServiceBoard(bool bootloaderToo, HidDeviceInfo *chosen);
    // Several boards and no selector: which one to name, by what the command does.
    QString severalBoardsText(const QVector<HidDeviceInfo> &boards) const;
    struct Refusal;
    // One look at the boards present: the one the selectors name opened, or why not.
    Refusal openSelected(bool bootloaderToo, HidDeviceInfo *chosen);
    Refusal openBoard(const HidDeviceInfo &board, bool bootloaderToo);
    // The boards the selectors name, in list's order (all with none given).
    QVector<HidDeviceInfo> selectedBoards(const QVector<HidDeviceInfo> &boards) const;
    bool hasSelector() const;
    QString selectorText() const;
    // Why none of the boards present is the one asked for (there are none, or none matches).
    QString noBoardText(const QVector<HidDeviceInfo> &present) const;
    // Loads the register description once (--map, else the installed one); quiet says nothing
    // when it cannot be loaded.
    int loadMap(bool quiet = false);
    // Parses REG (a number, or A-S for a sub-register) or NAME, each with .BIT or .HIGH:LOW for a
    // field; numbers decimal or 0x hexadecimal.
    int resolve(const QString &text, Target &target);
    // The register of that row of the description.
    int describe(int row, Target &target);
    int readTarget(const Target &target, quint8 &value);
    int writeTarget(const Target &target, quint8 value, bool verify);
    // Reads each register the description lets be read in bulk, handing it on as it comes; stops
    // at the first failure.
    int readReadable(const std::function<void(const Target &, quint8)> &each);
    // A confirmation exchange after a write command, which brings no answer of its own.
    int confirmCommand(const char *what);
    int identification(quint8 &value);
    // A failure of the core's register access or dump: told as the tool tells its own.
    int failure(const RegisterTarget::Failure &failed);

    // Prints a JSON document or one line of text.
    void print(const QJsonValue &json) const;
    void printLine(const QString &text) const;
    static int fail(int code, const QString &message);
    // A failed exchange: the board was lost, did not answer, or (-4) read back another value.
    int communicationFailure(const QString &what, int status) const;
    static QString hex(int value);
    // ISO 8601, empty for an invalid time.
    static QString dateTimeText(const QDateTime &time);

    Options options;
    const Command *command = nullptr;
    std::unique_ptr<YW3108Communication> communication;
    ServiceCommunication *service = nullptr; // communication, when it goes through the service
    std::optional<RegisterDescriptionFile> map;
    QString mapPath;
};
