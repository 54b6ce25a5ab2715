#pragma once

#include "regmap/RegisterDescriptionFile.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QDateTime;
class YW3108Communication;

// The commands of yw3108ctl over the library the program uses: one run parses the command line,
// talks to the demo board through a YW3108Communication and prints plain text or JSON on the
// standard output. Errors go to the standard error, one line each, and set the exit code.
class YW3108Ctl
{
public:
    // Exit codes; flash also exits with the firmware upgrader's codes 1 to 8.
    enum Exit {
        Ok = 0,
        Usage = 64,
        Verify = 65,
        File = 66,
        NoBoard = 69,
        Communication = 74,
    };

    struct Options
    {
        QString command;
        QStringList arguments;
        QString board;  // "real" or "emulated"; empty: from YW3108_BOARD
        QString mapFile;
        bool json = false;
        bool csv = false;
        bool verify = false;
        bool yes = false;
        bool help = false;
        bool version = false;
    };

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
    // A register, or a bit field of one, as the command line names it.
    struct Target
    {
        QString name;            // from the register description, empty for a plain address
        QString addressText;     // the description's address text ("1", "5-2")
        quint8 address = 0;
        bool isSubRegister = false;
        quint8 subAddress = 0;
        quint16 controlAddress = 0;
        quint8 controlMask = 0;
        quint8 mask = 0xFF;      // the field's bits
        int shift = 0;           // of the field's lowest bit
        quint8 writable = 0xFF;  // bits the description lets be written
    };

    // One row per command. Dispatch, --help, COMMAND --help and with them the manual page (made
    // from --help) all read this table: a new command is a row of it (CommandTable.cpp) and a
    // handler, declared below with the others of its concern and defined in that concern's file.
    struct Command
    {
        const char *name;
        const char *synopsis;  // its arguments in the command list of --help
        const char *summary;   // its line there; a line break goes on under the summary column
        const char *help;      // COMMAND --help
        int (YW3108Ctl::*handler)();
    };
    static const Command commands[];
    static const Command *findCommand(const QString &name);

    // RegisterCommands.cpp
    int read();
    int write();
    int modify();
    int dump();
    int restore();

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

    // Opens the board; NoBoard with its message when it is not there.
    int connect();
    // Loads the register description once (--map, else the installed one).
    int loadMap();
    // Parses REG (a number) or NAME[.BIT[:BIT]] (from the description).
    int resolve(const QString &text, Target &target);
    // The register of that row of the description.
    int describe(int row, Target &target);
    // The rows of the registers the description lets be read in bulk, in file order.
    QVector<int> readableRows() const;
    int readTarget(const Target &target, quint8 &value);
    int writeTarget(const Target &target, quint8 value, bool verify);
    // Reads each register of readableRows(), handing it on as it comes; stops at the first failure.
    int readReadable(const std::function<void(const Target &, quint8)> &each);
    static QJsonObject registerJson(const Target &target, quint8 value);
    // A confirmation exchange after a write command, which brings no answer of its own.
    int confirmCommand(const char *what);
    int identification(quint8 &value);

    // Prints a JSON document or one line of text.
    void print(const QJsonValue &json) const;
    void printLine(const QString &text) const;
    static int fail(int code, const QString &message);
    static int communicationFailure(const QString &what, int status);
    static QString hex(int value);
    // A register number or value: "0x" and hexadecimal digits, or decimal; false outside 0 to max.
    static bool parseNumber(const QString &text, int max, int &value);
    // ISO 8601, empty for an invalid time.
    static QString dateTimeText(const QDateTime &time);

    Options options;
    std::unique_ptr<YW3108Communication> communication;
    std::optional<RegisterDescriptionFile> map;
    QString mapPath;
};
