// The lightning history and the register programs of the trace window.

#include "ctl/YW3108Ctl.h"

#include "service/ServiceCommunication.h"
#include "ctl/StandardOutput.h"
#include "ctl/StandardStreams.h"

#include "base/KOVRegularFile.h"
#include "base/OperationScope.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "program/KOVProgramFile.h"
#include "program/KOVStandardTracePlayer.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

namespace {
// The lines of a program file as the program player reads them.
class ProgramLines : public QAbstractTableModel
{
public:
    explicit ProgramLines(const QList<QStringList> &rows)
        : rows(rows)
    {
        for (const QStringList &row : rows)
            columns = qMax(columns, row.size());
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows.size(); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : columns; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.column() >= rows.at(index.row()).size())
            return {};
        return rows.at(index.row()).at(index.column());
    }

private:
    const QList<QStringList> rows;
    int columns = 0;
};

// A byte as the program player reads it: hexadecimal, with or without 0x.
bool programByte(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    return ok && !digits.isEmpty() && !digits.startsWith(QLatin1Char('+')) && value <= 0xFF;
}

// The rows of a trace that are no player command: its telegrams, which a run skips.
const char *const telegramCommands[] = {"ReadBlock", "WriteBlock", "I2CConfig", "Reset", "Version"};
const char *const playerCommands[] = {"Read", "Write", "Modify", "Delay"};

// Why the player would not do what a line says (register, mask and value in hexadecimal, a
// delay in milliseconds); empty when it would, or when the line is a telegram row of a trace or
// an empty row of the window's table, which the run reports as skipped.
QString programLineProblem(const QStringList &row)
{
    const QString command = row.value(0);
    const QString reg = row.value(1).trimmed();
    if (command == QLatin1String("Delay")) {
        bool ok = false;
        const int ms = row.value(3).trimmed().toInt(&ok, 10);
        return ok && ms >= 0 && ms <= 32767
                   ? QString()
                   : QStringLiteral("the delay \"%1\" is no number of milliseconds (0 to 32767)").arg(row.value(3));
    }
    if (command != QLatin1String("Read") && command != QLatin1String("Write") && command != QLatin1String("Modify")) {
        if (command.trimmed().isEmpty())
            return QString();
        for (const char *telegram : telegramCommands) {
            if (command == QLatin1String(telegram))
                return QString();
        }
        for (const char *known : playerCommands) {
            if (command.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
                return QStringLiteral("the command \"%1\" is spelt %2").arg(command, QLatin1String(known));
        }
        return QStringLiteral("the command \"%1\" is none the player knows (Read, Write, Modify or Delay)")
            .arg(command);
    }
    if (reg.indexOf(QLatin1Char('-'), 1) > 0)
        return QStringLiteral("the player takes no sub-register (%1)").arg(reg);
    if (!programByte(reg))
        return QStringLiteral("the register \"%1\" is no hexadecimal address (0 to FF)").arg(row.value(1));
    if (command == QLatin1String("Modify") && !programByte(row.value(2)))
        return QStringLiteral("the mask \"%1\" is no hexadecimal byte (0 to FF)").arg(row.value(2));
    if (command != QLatin1String("Read") && !programByte(row.value(3)))
        return QStringLiteral("the value \"%1\" is no hexadecimal byte (0 to FF)").arg(row.value(3));
    return QString();
}
} // namespace

int YW3108Ctl::history()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("history takes no arguments"));
    if (const int code = connect())
        return code;
    LightningHistory log;
    const QDateTime now = QDateTime::currentDateTime();
    if (!log.read(*communication, now))
        return service && service->errorCode()
                   ? communicationFailure(QStringLiteral("reading the lightning log"), KOVCommunication::ReadError)
                   : fail(Communication, QStringLiteral("could not read the lightning log"));
    if (options.csv) {
        StandardOutput::write(StandardStreams::encode(LightningHistory::exportText(log.events())));
        return Ok;
    }
    if (options.json) {
        print(log.json(now));
        return Ok;
    }
    for (const LightningHistory::Event &event : log.events())
        printLine(LightningHistory::timeText(event.correctedTime) + QLatin1Char('\t')
                  + LightningHistory::distanceText(event.distance));
    return Ok;
}

int YW3108Ctl::runProgram()
{
    if (options.arguments.size() != 1)
        return fail(Usage, QStringLiteral("run takes one PROGRAM_FILE"));
    const QString fileName = options.arguments.at(0);
    // Opened here only for the reason of a refusal, which the reader keeps to itself.
    KOVRegularFile file(fileName);
    if (!file.openForReading())
        return fail(File,
                    QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    file.close();
    QString text;
    QString refusal;
    QString root;
    QString syntaxError;
    QList<QStringList> rows;
    const bool parsed = readTraceFile(fileName, text, &refusal)
                        && parseProgramFile(text, rows, &refusal, &root, &syntaxError);
    if (!refusal.isEmpty())
        return fail(File, QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(fileName), refusal));
    if (!parsed)
        return fail(File, QStringLiteral("%1 is not well-formed XML: %2; nothing was played")
                              .arg(QDir::toNativeSeparators(fileName), syntaxError));
    if (root != QLatin1String("LogFile"))
        return fail(File, QStringLiteral("%1 is no program file of the trace window: its root element is <%2>, not "
                                         "<LogFile>; nothing was played")
                              .arg(QDir::toNativeSeparators(fileName), root));
    if (rows.isEmpty())
        return fail(File, QStringLiteral("%1 holds no program lines").arg(QDir::toNativeSeparators(fileName)));
    // Every line understood before any is played.
    for (int row = 0; row < rows.size(); ++row) {
        if (const QString problem = programLineProblem(rows.at(row)); !problem.isEmpty())
            return fail(File, QStringLiteral("%1: line %2: %3; nothing was played")
                                  .arg(QDir::toNativeSeparators(fileName))
                                  .arg(row + 1)
                                  .arg(problem));
    }
    ProgramLines program(rows);
    if (const int code = connect())
        return code;

    KOVStandardTracePlayer player(&program, communication.get());
    player.setVerify(options.verify);
    // The player examines no result: each line's comes from the value the communication reports
    // and from its status, which only the line's own register operation sets.
    bool reported = false;
    quint8 reportedValue = 0;
    QObject::connect(communication.get(), qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged),
                     [&](uchar, uchar, bool, uchar value) {
                         reported = true;
                         reportedValue = value;
                     });
    const auto cell = [&](int row, int column) { return rows.at(row).value(column); };
    int exitCode = Ok;
    QJsonArray lines;
    for (int row = 0; row < rows.size(); ++row) {
        const QString command = cell(row, 0);
        const bool registerLine = command == QLatin1String("Read") || command == QLatin1String("Write")
                                  || command == QLatin1String("Modify");
        reported = false;
        {
            // Each line is an operation of its own: a time-out gives up the rest of that line only.
            const OperationScope line;
            player.execute(row);
        }
        QString result;
        if (command == QLatin1String("Delay"))
            result = cell(row, 3).trimmed().toInt() > KOVStandardTracePlayer::maxDelayMs
                         ? QStringLiteral("done, capped at %1 ms").arg(KOVStandardTracePlayer::maxDelayMs)
                         : QStringLiteral("done");
        else if (!registerLine)
            result = QStringLiteral("skipped");
        else if (reported)
            result = QStringLiteral("OK");
        else if (communication->errorString() == KOVCommunication::statusText(0))
            result = QStringLiteral("skipped");
        else
            result = communication->errorString();
        if (registerLine && !reported && result != QLatin1String("skipped"))
            exitCode = exitCode == Ok && result == KOVCommunication::statusText(KOVCommunication::VerifyError)
                           ? Verify
                           : Communication;

        const QString value = registerLine && reported ? hex(reportedValue) : cell(row, 3);
        if (options.json) {
            QJsonObject line{{QStringLiteral("line"), row + 1},          {QStringLiteral("command"), command},
                             {QStringLiteral("register"), cell(row, 1)}, {QStringLiteral("mask"), cell(row, 2)},
                             {QStringLiteral("value"), cell(row, 3)},    {QStringLiteral("result"), result}};
            if (registerLine && reported)
                line.insert(QStringLiteral("register_value"), reportedValue);
            lines.append(line);
        } else {
            printLine(QStringLiteral("%1 %2 %3 %4 %5 %6")
                          .arg(row + 1, 3)
                          .arg(command, -6)
                          .arg(cell(row, 1), -6)
                          .arg(cell(row, 2), -6)
                          .arg(value, -6)
                          .arg(result));
        }
    }
    if (options.json)
        print(lines);
    if (exitCode != Ok)
        fail(exitCode, QStringLiteral("a line of %1 failed").arg(QDir::toNativeSeparators(fileName)));
    return exitCode;
}
