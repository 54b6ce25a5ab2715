#include "program/ProgramRun.h"

#include "base/OperationScope.h"
#include "comm/KOVCommunication.h"
#include "program/KOVProgramFile.h"
#include "program/KOVStandardTracePlayer.h"

#include <QAbstractTableModel>
#include <QRegularExpression>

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
QString hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

QString checkRows(const QList<QStringList> &rows, const QString &name)
{
    if (rows.isEmpty())
        return QStringLiteral("%1 holds no program lines").arg(name);
    for (int row = 0; row < rows.size(); ++row) {
        if (const QString problem = programLineProblem(rows.at(row)); !problem.isEmpty())
            return QStringLiteral("%1: line %2: %3; nothing was played").arg(name).arg(row + 1).arg(problem);
    }
    return QString();
}

} // namespace

QString ProgramRun::parse(const QString &text, const QString &name, QList<QStringList> &rows)
{
    QString refusal;
    QString root;
    QString syntaxError;
    const bool parsed = parseProgramFile(text, rows, &refusal, &root, &syntaxError);
    if (!refusal.isEmpty())
        return QStringLiteral("cannot read %1: %2").arg(name, refusal);
    if (!parsed)
        return QStringLiteral("%1 is not well-formed XML: %2; nothing was played").arg(name, syntaxError);
    if (root != QLatin1String("LogFile"))
        return QStringLiteral("%1 is no program file of the trace window: its root element is <%2>, not "
                              "<LogFile>; nothing was played")
            .arg(name, root);
    return checkRows(rows, name);
}

QString ProgramRun::parseLine(const QString &text, QList<QStringList> &rows)
{
    QStringList cells = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (cells.size() > 4)
        return QStringLiteral("the program line \"%1\" has more than four cells (command, register, mask, value)")
            .arg(text);
    for (QString &cell : cells)
        if (cell == QLatin1String("-"))
            cell.clear();
    rows = {cells};
    return checkRows(rows, QStringLiteral("the program line"));
}

ProgramRun::ProgramRun(const QList<QStringList> &rows, KOVCommunication *communication, bool verify)
    : rows(rows)
    , communication(communication)
    , model(std::make_unique<ProgramLines>(rows))
    , player(std::make_unique<KOVStandardTracePlayer>(model.get(), communication))
{
    player->setVerify(verify);
    // The player examines no result: each line's comes from the value the communication reports
    // and from its status, which only the line's own register operation sets.
    QObject::connect(communication, qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged), player.get(),
                     [this](uchar, uchar, bool, uchar value) {
                         reported = true;
                         reportedValue = value;
                     });
}

ProgramRun::~ProgramRun() = default;

QJsonObject ProgramRun::play(int row)
{
    const auto cell = [&](int column) { return rows.at(row).value(column); };
    const QString command = cell(0);
    const bool registerLine = command == QLatin1String("Read") || command == QLatin1String("Write")
                              || command == QLatin1String("Modify");
    reported = false;
    {
        // Each line is an operation of its own: a time-out gives up the rest of that line only.
        const OperationScope line;
        player->execute(row);
    }
    QString result;
    if (command == QLatin1String("Delay"))
        result = cell(3).trimmed().toInt() > KOVStandardTracePlayer::maxDelayMs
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
        code = code == 0 && result == KOVCommunication::statusText(KOVCommunication::VerifyError) ? 65 : 74;
    QJsonObject line{{QStringLiteral("line"), row + 1},     {QStringLiteral("command"), command},
                     {QStringLiteral("register"), cell(1)}, {QStringLiteral("mask"), cell(2)},
                     {QStringLiteral("value"), cell(3)},    {QStringLiteral("result"), result}};
    if (registerLine && reported)
        line.insert(QStringLiteral("register_value"), reportedValue);
    return line;
}

QString ProgramRun::text(const QJsonObject &line)
{
    const QJsonValue read = line.value(QLatin1String("register_value"));
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(line.value(QLatin1String("line")).toInt(), 3)
        .arg(line.value(QLatin1String("command")).toString(), -6)
        .arg(line.value(QLatin1String("register")).toString(), -6)
        .arg(line.value(QLatin1String("mask")).toString(), -6)
        .arg(read.isUndefined() ? line.value(QLatin1String("value")).toString() : hex(read.toInt()), -6)
        .arg(line.value(QLatin1String("result")).toString());
}
