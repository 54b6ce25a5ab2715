// The options of yw3108ctl, in the order --help lists them.
//
// To add an option: a field in YW3108Ctl::Options and a row here. The row says
//  - its long name, and its letter for a short one (0: none);
//  - the value as the help names it ("PATH"), nullptr for a flag;
//  - the field it sets: a flag sets a bool to true, a value sets a QString as given, or an int or
//    a double once its check let it through;
//  - which commands take it: Takers::Every, WithBoard (every command that works with a board),
//    OnlyReading (every command that only reads it), Named or AllBut with the command names
//    ("history watch tune"); every other command refuses it (64);
//  - its help line, which --help shows (after the names of a Named option's commands) and
//    COMMAND --help too; the manual page and bash completion read both;
//  - whether watch's config file may set it (its key is the long name);
//  - a check for a value that must be refused at once, nullptr for none.
// A new command takes the options of Every, WithBoard, OnlyReading and AllBut by its board use;
// a Named option it takes lists it.

#include "ctl/YW3108Ctl.h"

#include "service/ServiceProtocol.h"

#include <cmath>
#include <iterator>
#include <type_traits>

namespace {

// The checks in this group return an empty string for a good value, otherwise the message for the
// user. This one compares exactly, so "Real" is refused.
QString boardProblem(const QString &value)
{
    return value == QLatin1String("real") || value == QLatin1String("emulated")
               ? QString()
               : QStringLiteral("--board takes real or emulated, not \"%1\"").arg(value);
}

// An empty value, as from "--device=", must be refused: checkExclusions takes an empty field for
// an option that was not given.
QString deviceProblem(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("--device takes the device path that list shows") : QString();
}

QString serialProblem(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("--serial takes the serial number that list shows") : QString();
}

// Counts from 1 because 0 in the field means that no index was given (checkExclusions tests index
// > 0). "0", "-2", "two" and a number too large for an int are all refused.
QString indexProblem(const QString &value)
{
    bool ok = false;
    const int index = value.toInt(&ok);
    return ok && index >= 1
               ? QString()
               : QStringLiteral("--index takes a board's number in list's order, from 1, not \"%1\"").arg(value);
}

QString serviceProblem(const QString &value)
{
    QString host;
    quint16 port = 0;
    QString error;
    if (ServiceProtocol::isTlsAddress(value) && !ServiceProtocol::parseTlsAddress(value, host, port, error))
        return QStringLiteral("--service: %1").arg(error);
    return value.isEmpty() ? QStringLiteral("--service takes the path of the board service's socket, or "
                                            "tls://HOST:PORT")
                           : QString();
}

QString waitProblem(const QString &value)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // A year is far beyond any bench; beyond it the milliseconds would not fit.
    return ok && std::isfinite(seconds) && seconds >= 0 && seconds <= 366.0 * 24 * 3600
               ? QString()
               : QStringLiteral("--wait takes a number of seconds (0 or more), not \"%1\"").arg(value);
}

} // namespace

using Options = YW3108Ctl::Options;

// The order matters beyond --help: refusal suggests the first row whose name fits, and the
// messages that list options follow it as well. Long names and letters must be unique, since
// findOption stops at the first equal name while takeOption keeps the last equal letter.
const YW3108Ctl::Option YW3108Ctl::optionTable[] = {
    {"device", 0, "PATH", &Options::device, Takers::WithBoard, nullptr, "the board at this device path", false,
     deviceProblem},
    {"serial", 0, "S", &Options::serial, Takers::WithBoard, nullptr, "the board with this USB serial number", false,
     serialProblem},
    {"index", 0, "N", &Options::index, Takers::WithBoard, nullptr, "the N-th board of list, from 1", false,
     indexProblem},
    {"any", 0, nullptr, &Options::any, Takers::OnlyReading, nullptr,
     "a command that only reads takes the first free board", false, nullptr},
    {"wait", 0, "SECONDS", &Options::waitSeconds, Takers::WithBoard, nullptr,
     "wait that long for the board to arrive or to be let go by the program that holds it (as flock -w)", false,
     waitProblem},
    {"service", 0, "ADDRESS", &Options::service, Takers::WithBoard, nullptr,
     "the board service's socket (default: $XDG_RUNTIME_DIR/yw3108/service.sock, used when it answers), or "
     "tls://HOST:PORT for one on another machine",
     false, serviceProblem},
    {"token-file", 0, "FILE", &Options::tokenFile, Takers::WithBoard, nullptr,
     "the token a tls:// service takes, in a file only you can read", false, nullptr},
    {"cafile", 0, "FILE", &Options::caFile, Takers::WithBoard, nullptr,
     "the CA certificates (PEM) a tls:// service's certificate is checked with (default: the system's)", false,
     nullptr},
    {"direct", 0, nullptr, &Options::direct, Takers::WithBoard, nullptr,
     "open the board directly, not through the board service (as YW3108_SERVICE=off)", false, nullptr},
    {"board", 0, "real|emulated", &Options::board, Takers::Every, nullptr,
     "the USB bus (default) or the built-in emulated demo board", true, boardProblem},
    {"map", 0, "FILE", &Options::mapFile, Takers::Every, nullptr,
     "the register description (default: the installed register_map.xml)", false, nullptr},
    {"json", 0, nullptr, &Options::json, Takers::AllBut, "watch", "JSON on the standard output, for scripts", false,
     nullptr},
    {"pretty", 0, nullptr, &Options::pretty, Takers::AllBut, "watch", "JSON, indented for people", false, nullptr},
    {"quiet", 'q', nullptr, &Options::quiet, Takers::Every, nullptr, "print nothing but errors", false, nullptr},
    {"verbose", 'v', nullptr, &Options::verbose, Takers::Every, nullptr,
     "each report to and from the board on the standard error", false, nullptr},
    {"csv", 0, nullptr, &Options::csv, Takers::Named, "history watch tune verify",
     "CSV instead of text (history: the history window's export format; verify: the matched pairs)", false, nullptr},
    {"verify", 0, nullptr, &Options::verify, Takers::Named, "write modify run", "read each written value back", false,
     nullptr},
    {"yes", 0, nullptr, &Options::yes, Takers::Named, "sync-clock",
     "confirm that the board's lightning log may be deleted", false, nullptr},
    {"interval", 0, "SECONDS", &Options::interval, Takers::Named, "watch",
     "read the board's log that often (default 10, at least 0.2)", true, nullptr},
    {"for", 0, "SECONDS", &Options::runFor, Takers::Named, "watch", "end after that long", true, nullptr},
    {"journal", 0, "PATH", &Options::journal, Takers::Named, "watch verify",
     "the journal of the events (CSV when its name ends in .csv)", true, nullptr},
    {"jsonl", 0, nullptr, &Options::jsonl, Takers::Named, "watch", "each event as the journal's JSON object on a line",
     true, nullptr},
    {"alert-km", 0, "N", &Options::alertKm, Takers::Named, "watch",
     "alert once a storm when lightning comes within N km (1 to 62)", true, nullptr},
    {"until-alert", 0, nullptr, &Options::untilAlert, Takers::Named, "watch",
     "end at the first alert with 0, at the end without one with 1", true, nullptr},
    {"clear-when-full", 0, nullptr, &Options::clearWhenFull, Takers::Named, "watch",
     "journal a full log, then delete it by setting the board clock", true, nullptr},
    {"auto-settings", 0, nullptr, &Options::autoSettings, Takers::Named, "watch",
     "adjust noise floor, watchdog and spike rejection to the place while watching", true, nullptr},
    {"mqtt", 0, "URL", &Options::mqtt, Takers::Named, "watch",
     "publish to the MQTT broker at mqtt://HOST[:PORT] (mqtts:// for TLS)", true, nullptr},
    {"mqtt-credentials", 0, "FILE", &Options::mqttCredentials, Takers::Named, "watch",
     "the broker's user and password, as lines user=NAME and password=SECRET", true, nullptr},
    {"mqtt-cafile", 0, "FILE", &Options::mqttCaFile, Takers::Named, "watch",
     "the CA certificates that check an mqtts:// broker (default: the system's)", true, nullptr},
    {"mqtt-base", 0, "TOPIC", &Options::mqttBase, Takers::Named, "watch", "the topics' first level (default yw3108)",
     true, nullptr},
    {"name", 0, "NAME", &Options::name, Takers::Named, "watch",
     "the station in topics and metrics (default: the board's serial number)", true, nullptr},
    {"no-discovery", 0, nullptr, &Options::noDiscovery, Takers::Named, "watch", "publish no Home Assistant discovery",
     true, nullptr},
    {"discovery-prefix", 0, "PREFIX", &Options::discoveryPrefix, Takers::Named, "watch",
     "Home Assistant's discovery prefix (default homeassistant)", true, nullptr},
    {"prometheus-textfile", 0, "PATH", &Options::prometheusTextfile, Takers::Named, "watch",
     "write the figures each minute for node_exporter's textfile collector", true, nullptr},
    {"config", 0, "FILE", &Options::config, Takers::Named, "watch", "read this config file instead of watch.conf",
     false, nullptr},
    {"no-config", 0, nullptr, &Options::noConfig, Takers::Named, "watch", "read no config file", false, nullptr},
    {"reference", 0, "FILE", &Options::reference, Takers::Named, "verify",
     "the reference network's strokes: CSV with a header, or JSON Lines", false, nullptr},
    {"station", 0, "LAT,LON", &Options::station, Takers::Named, "verify", "the station's place in degrees", false,
     nullptr},
    {"from", 0, "TIME", &Options::from, Takers::Named, "verify", "compare from this time on (ISO 8601 with its offset)",
     false, nullptr},
    {"to", 0, "TIME", &Options::to, Takers::Named, "verify", "compare up to this time, not including it", false,
     nullptr},
    {"window", 0, "SECONDS", &Options::window, Takers::Named, "verify",
     "an event within that time of a flash is a hit (default 10)", false, nullptr},
    {"columns", 0, "MAP", &Options::columns, Takers::Named, "verify",
     "the file's own column names: time=NAME,lat=NAME,lon=NAME,peak_current_ka=NAME", false, nullptr},
    {"repeats", 0, "N", &Options::repeats, Takers::Named, "tune", "measurements per step (1 to 100, default 3)", false,
     nullptr},
    {"settle", 0, "MS", &Options::settle, Takers::Named, "tune",
     "settle time after each step (0 to 1000 ms, default 2)", false, nullptr},
    {"apply", 0, nullptr, &Options::apply, Takers::Named, "tune survey",
     "leave the result in the chip (tune: the best step; survey: the recommended settings)", false, nullptr},
    {"minutes", 0, "N", &Options::minutes, Takers::Named, "survey",
     "board minutes the survey may take (1 to 1440, default 30)", false, nullptr},
    {"store", 0, nullptr, &Options::store, Takers::Named, "survey",
     "apply the recommended settings and keep them on the board", false, nullptr},
    {"help", 'h', nullptr, &Options::help, Takers::Every, nullptr, "display this help and exit", false, nullptr},
    {"version", 0, nullptr, &Options::version, Takers::Every, nullptr, "output version information and exit", false,
     nullptr},
};

namespace {

// Sets the option's field from its value, which its check let through.
void assign(const YW3108Ctl::Option &option, const QString &value, Options &options)
{
    // The field is a variant of pointers to members of Options, one alternative for each type a
    // field may have. std::visit calls the lambda with the pointer held, so the type of the field
    // alone decides how the text is converted.
    std::visit(
        [&](auto field) {
            // A reference, so the assignment reaches options itself; decay_t strips the reference
            // again for the comparison of types.
            auto &target = options.*field;
            using Type = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<Type, bool>)
                target = true;
            else if constexpr (std::is_same_v<Type, QString>)
                target = value;
            else if constexpr (std::is_same_v<Type, int>)
                target = value.toInt();
            else
                target = value.toDouble();
        },
        option.field);
}

// Whether the option's field still holds what nothing set.
bool unset(const YW3108Ctl::Option &option, const Options &options)
{
    // Goes by the value and not by options.given, so it sees a field as set whichever way the
    // value came in.
    return std::visit(
        [&](auto field) {
            using Type = std::decay_t<decltype(options.*field)>;
            // Type{} is false, an empty string or 0, depending on the field. A field set to
            // exactly that value counts as unset.
            return options.*field == Type{};
        },
        option.field);
}

// Splits "write modify run" into three whole names, so that takes compares complete words and not
// parts of them. A nullptr, as in the rows open to more than named commands, gives an empty list.
QStringList commandNames(const YW3108Ctl::Option &option)
{
    return QString::fromLatin1(option.commands).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// "a", "a and b", "a, b and c".
QString listText(const QStringList &items)
{
    // value(0) rather than at(0): an empty list gives an empty string instead of an access out of
    // range.
    return items.size() < 2 ? items.value(0)
                            : QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", "))
                                  + QStringLiteral(" and ") + items.last();
}

// The name as the user types it; the table holds it without the dashes, as findOption and the
// config keys need it.
QString longName(const YW3108Ctl::Option &option)
{
    return QLatin1String("--") + QLatin1String(option.name);
}

// Words filled into lines that go on at column from and reach column 80 at most; the first line
// goes on from column.
QString wrapped(const QString &text, int column, int from)
{
    // Column counts the characters already on the line. At column 75 a word of 4 makes 75 + 1 + 4
    // = 80 and still fits; a word of 5 makes 81 and moves to the next line.
    constexpr int lineWidth = 80;
    QString lines;
    bool first = true;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The first word is never moved down, even where the names before it leave too little
        // room, so the help starts on the line of its option. A word longer than a line is not
        // cut.
        if (!first && column + 1 + word.size() > lineWidth) {
            lines += QLatin1Char('\n') + QString(from, QLatin1Char(' '));
            column = from;
        } else if (!first) {
            lines += QLatin1Char(' ');
            ++column;
        }
        lines += word;
        column += word.size();
        first = false;
    }
    // The line end is added even when there are no words, so whatever follows starts on a new
    // line.
    return lines + QLatin1Char('\n');
}

// One option of the help: its names and value, and its help in the column beside them (after
// two spaces where the names reach into it).
QString helpLine(const YW3108Ctl::Option &option, const QString &help)
{
    // "  -q, " and its blank replacement are both 6 wide, so the long names line up. "
    // --device=PATH" is 19 wide, and 19 + 2 fits into 25, so it is padded to 25. "
    // --discovery-prefix=PREFIX" is 31 wide and gets two spaces, so its help starts at column 33.
    constexpr int helpColumn = 25;
    QString names = option.letter ? QStringLiteral("  -%1, ").arg(QLatin1Char(option.letter))
                                  : QStringLiteral("      ");
    names += longName(option) + (option.value ? QLatin1Char('=') + QLatin1String(option.value) : QString());
    names = names.size() + 2 <= helpColumn ? names.leftJustified(helpColumn) : names + QLatin1String("  ");
    // The first line goes on from the real width of the names, the later ones from helpColumn;
    // with the example above that is 33, then 25.
    return names + wrapped(help, names.size(), helpColumn);
}

} // namespace

// Takes the complete long name without its dashes; abbreviations are not resolved. The pointer
// leads into the static table, so callers may keep it, and nullptr means there is no such option.
const YW3108Ctl::Option *YW3108Ctl::findOption(const QString &name)
{
    for (const Option &option : optionTable) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

// Sorts the command line into options, command and arguments, in whatever order they come. It
// returns false with the message in error at the first option that takeOption refuses. Whether the
// command takes the options given is not decided here but by takes.
bool YW3108Ctl::parse(const QStringList &arguments, Options &options, QString &error)
{
    // The first word that is no option is the command, the others its arguments.
    const auto word = [&options](const QString &argument) {
        if (options.command.isEmpty())
            options.command = argument;
        else
            options.arguments << argument;
    };
    // takeOption gets i by reference and moves it on when it uses the next argument as a value, so
    // the loop does not see that value again.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--")) {
            // Everything after it is a command or its argument, also when it starts with "--".
            for (++i; i < arguments.size(); ++i)
                word(arguments.at(i));
            break;
        }
        // A single "-" is a word, not an option. A negative number such as "-5" does go to
        // takeOption and is refused as unknown, so it has to stand after "--".
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() == 1)
            word(argument);
        else if (!takeOption(arguments, i, options, error))
            return false;
    }
    // --pretty is JSON too, indented.
    options.json = options.json || options.pretty;
    // Checked once the whole line is read, so the order of the options makes no difference. It has
    // to follow the line that lets --pretty imply --json: that is how --pretty with --csv is
    // refused too.
    return checkExclusions(options, error);
}

// Reads one option, either "--name=value", "--name value", "--name" or a single letter, and stores
// it. On success i stands on the last argument used. On failure options is unchanged and error
// says why.
bool YW3108Ctl::takeOption(const QStringList &arguments, int &i, Options &options, QString &error)
{
    const QString &argument = arguments.at(i);
    const int equals = argument.indexOf(QLatin1Char('='));
    // For "--wait=5" equals is 6, so mid(2, 4) gives "wait"; without "=" the length -1 takes all
    // the rest.
    const Option *option = argument.startsWith(QLatin1String("--"))
                               ? findOption(argument.mid(2, equals < 0 ? -1 : equals - 2))
                               : nullptr;
    // Only an argument of exactly two characters can be a letter, so "-qv" is not read as -q and
    // -v. Rows with letter 0 have no short form and are passed over.
    for (const Option &candidate : optionTable) {
        if (argument.size() == 2 && candidate.letter && argument.at(1) == QLatin1Char(candidate.letter))
            option = &candidate;
    }
    // A flag with a value, such as "--json=yes", is refused like an unknown name instead of
    // dropping the value silently.
    if (!option || (equals > 0 && !option->value)) {
        error = QStringLiteral("unknown option %1").arg(argument);
        return false;
    }
    QString value;
    // The split is at the first "=", so a value may hold more of them: "--columns=time=T,lat=L"
    // gives "time=T,lat=L". Nothing after the "=" is an empty value, which goes on to the check.
    if (option->value && equals > 0) {
        value = argument.mid(equals + 1);
    } else if (option->value) {
        if (i + 1 >= arguments.size()) {
            error = QStringLiteral("option %1 needs a value").arg(argument);
            return false;
        }
        // The next argument is the value whatever it looks like, also when it begins with a dash.
        value = arguments.at(++i);
    }
    // The check runs before assign, which converts without reporting errors. A passed check leaves
    // error empty.
    if (option->check && !(error = option->check(value)).isEmpty())
        return false;
    // Assigns without asking whether the field is set, so of a value option given twice the last
    // one counts.
    assign(*option, value, options);
    options.given << QLatin1String(option->name);
    return true;
}

// Tests the finished options as a whole. The pairs are joined by &&, so the first conflict ends
// the test and error holds that one message; without a conflict error is left alone.
bool YW3108Ctl::checkExclusions(const Options &options, QString &error)
{
    // Returns true when the two conditions do not hold together, which is what lets the pairs be
    // chained.
    const auto exclusive = [&error](bool first, bool second, const char *text) {
        if (first && second)
            error = QLatin1String(text);
        return !(first && second);
    };
    // Counts how many ways of naming a board are in use: --serial S with --index 2 gives 2 and is
    // refused, while one or none passes.
    const int selectors = int(!options.device.isEmpty()) + int(!options.serial.isEmpty()) + int(options.index > 0);
    return exclusive(options.json, options.csv, "--json and --csv exclude each other")
           && exclusive(options.quiet, options.json || options.csv,
                        "--quiet prints nothing but errors: it excludes --json and --csv")
           && exclusive(options.quiet, options.verbose, "--quiet and --verbose exclude each other")
           && exclusive(options.jsonl, options.pretty,
                        "--jsonl and --pretty exclude each other: --jsonl writes each event on one line, --pretty "
                        "indents the documents of --json")
           && exclusive(options.direct, !options.service.isEmpty(),
                        "--direct opens the board without the board service: it excludes --service")
           && exclusive(!options.tokenFile.isEmpty() || !options.caFile.isEmpty(),
                        !ServiceProtocol::isTlsAddress(options.service),
                        "--token-file and --cafile are for a remote service: give --service tls://HOST:PORT")
           && exclusive(ServiceProtocol::isTlsAddress(options.service), options.tokenFile.isEmpty(),
                        "a remote service takes a token: give --token-file FILE")
           && exclusive(selectors > 1, true, "--device, --serial and --index each name a board: give one of them")
           && exclusive(selectors > 0, options.any,
                        "--any takes any free board: it excludes --device, --serial and --index");
}

// Puts one key of watch's config file into options that the command line has already filled. What
// was set there keeps its place. Unlike takeOption it does not add the name to options.given.
bool YW3108Ctl::takeConfigValue(const QString &key, const QString &text, Options &options, QString &error)
{
    const Option *option = findOption(key);
    // An option that exists but may not stand in the file, such as "config" itself, gets the same
    // message as an unknown key.
    if (!option || !option->configKey) {
        error = QStringLiteral("no option of watch (a key is an option's long name, such as interval or mqtt)");
        return false;
    }
    if (!option->value) {
        // Lower case first, so "Yes" and "ON" are understood as well.
        const QString answer = text.toLower();
        for (const char *yes : {"true", "yes", "on", "1"}) {
            if (answer == QLatin1String(yes)) {
                assign(*option, text, options);
                return true;
            }
        }
        // A no changes nothing: an unset flag is false already, and one switched on by the command
        // line stays on.
        for (const char *no : {"false", "no", "off", "0"}) {
            if (answer == QLatin1String(no))
                return true;
        }
        error = QStringLiteral("true or false, not \"%1\"").arg(text);
        return false;
    }
    // Checked even when the command line has set the field, so a wrong value in the file is
    // reported either way.
    if (option->check && !(error = option->check(text)).isEmpty())
        return false;
    // Only an unset field is filled. The command line therefore wins, and of two lasting values
    // for one key the first stays, the reverse of takeOption.
    if (unset(*option, options))
        assign(*option, text, options);
    return true;
}

// The one place that decides whether a command takes an option; the help and the suggestions in
// refusal ask it too, so they agree with each other.
bool YW3108Ctl::takes(const Option &option, const Command &command)
{
    switch (option.takers) {
    case Takers::Every:
        return true;
    case Takers::WithBoard:
        // Both commands that read the board and commands that change it pass here; OnlyReading
        // below narrows this to the readers.
        return command.board != BoardUse::None;
    case Takers::OnlyReading:
        return command.board == BoardUse::Reads;
    case Takers::Named:
        return commandNames(option).contains(QLatin1String(command.name));
    case Takers::AllBut:
        return !commandNames(option).contains(QLatin1String(command.name));
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new kind of takers has no case.
    return false;
}

// Explains why the command does not take the option; meant for a pair that takes has turned down.
// The cases run from the most general reason to the most particular, and each relies on the ones
// before it having returned.
QString YW3108Ctl::refusal(const Option &option, const Command &command)
{
    const QString name = QLatin1String(command.name);
    if (command.board == BoardUse::None
        && (option.takers == Takers::WithBoard || option.takers == Takers::OnlyReading)) {
        // Collected from the table, so the message names a new board option without a change here.
        QStringList boardOptions;
        for (const Option &other : optionTable) {
            if (other.takers == Takers::WithBoard || other.takers == Takers::OnlyReading)
                boardOptions << longName(other);
        }
        return QStringLiteral("%1 works without a board: %2 are of no use to it").arg(name, listText(boardOptions));
    }
    // Commands without a board have returned above, so for a refused option this command must be
    // one that does more than read.
    if (option.takers == Takers::OnlyReading)
        return QStringLiteral("%1 changes the board: it takes --device, --serial or --index, not %2")
            .arg(name, longName(option));
    if (option.takers == Takers::Named)
        return QStringLiteral("%1 is an option of %2 only").arg(longName(option), listText(commandNames(option)));
    // An option of the command's own that may have been meant: --jsonl for --json.
    for (const Option &other : optionTable) {
        // Of the refused options only those of AllBut get this far. For watch with --json the
        // first other name it takes that starts with "json" is jsonl, so the text is "watch takes
        // --jsonl, not --json". For --pretty nothing fits and the last line answers.
        if (&other != &option && takes(other, command)
            && QLatin1String(other.name).startsWith(QLatin1String(option.name)))
            return QStringLiteral("%1 takes %2, not %3").arg(name, longName(other), longName(option));
    }
    return QStringLiteral("%1 is no option of %2").arg(longName(option), name);
}

// With nullptr it gives the full list for --help, with a command the shorter list for COMMAND
// --help.
QString YW3108Ctl::optionsHelp(const Command *command)
{
    QString text = QStringLiteral("Options:\n");
    if (!command) {
        for (const Option &option : optionTable) {
            const QString help = QLatin1String(option.help);
            // Here the commands stand before the help of a Named option: --journal begins with
            // "watch, verify: ". The help of a single command leaves them out.
            text += helpLine(option, option.takers == Takers::Named
                                         ? commandNames(option).join(QStringLiteral(", ")) + QStringLiteral(": ") + help
                                         : help);
        }
        return text;
    }
    // A command's own options in full; the others it takes by name, as --help tells them.
    QStringList common;
    for (const Option &option : optionTable) {
        if (!takes(option, *command))
            continue;
        // Only Named options get a line of their own; all other kinds are gathered in common and
        // follow as one sentence. That list is never empty, because options such as --help are
        // open to every command.
        if (option.takers == Takers::Named)
            text += helpLine(option, QLatin1String(option.help));
        else
            common << longName(option);
    }
    const QString also = QStringLiteral("Also, as yw3108ctl --help tells: ") + common.join(QStringLiteral(", "));
    // The two spaces written first are the column 2 that wrapped starts from, and later lines are
    // indented by the same 2.
    return text + QLatin1String("  ") + wrapped(also + QLatin1Char('.'), 2, 2);
}
