#include "trace/KOVTraceSerializer.h"

#include "base/KOVLogging.h"
#include "framework/KOVPrompts.h"
#include "base/KOVSaveFile.h"
#include "program/KOVProgramFile.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTextCodec>
#include <QTextStream>
#include <QWidget>

#include <algorithm>

namespace {

enum Column { Command, Register, Mask, Value, Status, Comment, ColumnCount };

const char *const cellElements[ColumnCount] = {"Command", "Register", "Mask", "Value", "Status", "Comment"};

// Cells of the table after a load (its rows times its columns, the rows already there included):
// every cell read is an item, and the table has a place for every row and column.
constexpr qint64 maxTableCells = 1024 * 1024;

QString cell(const QStandardItemModel *model, int row, int column)
{
    return model->data(model->index(row, column)).toString();
}

// The rows a reader takes from a file, refused as soon as the table would grow beyond
// maxTableCells; only then do they go into the table, with its columns set once.
class LoadedRows
{
public:
    explicit LoadedRows(const QStandardItemModel *model)
        : tableRows(model->rowCount())
        , width(model->columnCount())
    {
    }

    // False, adding nothing, when the row would make the table too large.
    bool add(const QStringList &cells)
    {
        if (!fitsRowOf(int(cells.size())))
            return false;
        width = std::max(width, int(cells.size()));
        rows.append(cells);
        return true;
    }
    // Whether one more row of that many cells keeps the table within maxTableCells.
    bool fitsRowOf(int cells) const
    {
        return (tableRows + rows.size() + 1) * std::max({width, cells, 1}) <= maxTableCells;
    }

    void appendTo(QStandardItemModel *model) const
    {
        // One layout of the columns, not one for every row wider than the ones before.
        if (width > model->columnCount())
            model->setColumnCount(width);
        for (const QStringList &cells : rows) {
            QList<QStandardItem *> items;
            for (const QString &text : cells)
                items.append(new QStandardItem(text));
            model->appendRow(items);
        }
    }

private:
    const qint64 tableRows;
    int width;
    QList<QStringList> rows;
};

} // namespace

QWidget *KOVTraceSerializer::dialogParent() const
{
    return qobject_cast<QWidget *>(parent());
}

void KOVTraceSerializer::writeFile(const QString &title, const QString &fileName, const QString &text)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qCDebug(lcFiles) << "KOVTraceSerializer: cannot open" << fileName << "for writing, error" << int(file.error());
    } else {
        QTextStream stream(&file);
        stream.setCodec(QTextCodec::codecForLocale());
        stream << text;
        stream.flush();
        if (stream.status() == QTextStream::Ok && commitSaveFile(file))
            return;
        qCDebug(lcFiles) << "KOVTraceSerializer: cannot write" << fileName << ", error" << int(file.error());
    }
    KOVPrompts::warning(dialogParent(), title, tr("Cannot write file %1:\n%2.").arg(fileName, file.errorString()));
}

bool KOVTraceSerializer::readFile(const QString &title, const QString &fileName, QString &text)
{
    QString refusal;
    if (readTraceFile(fileName, text, &refusal))
        return true;
    if (!refusal.isEmpty())
        refuse(title, fileName, refusal);
    return false;
}

void KOVTraceSerializer::refuse(const QString &title, const QString &fileName, const QString &reason)
{
    KOVPrompts::warning(dialogParent(), title, tr("Cannot read file %1:\n%2").arg(fileName, reason));
}

void KOVTraceSerializer::refuseTooManyCells(const QString &title, const QString &fileName)
{
    refuse(title, fileName,
           tr("It makes a table of more than %1 cells, far more than any program.").arg(maxTableCells));
}

void KOVTraceSerializer::saveXml(QString fileName, QStandardItemModel *model)
{
    if (!model || fileName.isEmpty())
        return;
    QDomDocument document(QStringLiteral("LogFile"));
    QDomElement root = document.createElement(QStringLiteral("LogFile"));
    root.setAttribute(QStringLiteral("Version"), QStringLiteral("1.0.1"));
    document.appendChild(root);
    for (int row = 0; row < model->rowCount(); ++row) {
        QDomElement log = document.createElement(QStringLiteral("LOG"));
        for (int column = 0; column < ColumnCount; ++column) {
            QDomElement element = document.createElement(QLatin1String(cellElements[column]));
            element.appendChild(document.createTextNode(cell(model, row, column)));
            log.appendChild(element);
        }
        root.appendChild(log);
    }
    // toString rather than save(): save() on a stream either forces UTF-8 or adds an XML
    // declaration, and the file is to carry neither.
    writeFile(tr("Save Command File"), fileName, document.toString(4));
}

void KOVTraceSerializer::saveText(QString fileName, QStandardItemModel *model)
{
    if (!model || fileName.isEmpty())
        return;
    QString text = QStringLiteral("Version 1.0.1\n");
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column : {Command, Register, Mask, Value, Comment})
            text += cell(model, row, column) + QLatin1Char(';');
        text += QLatin1Char('\n');
    }
    writeFile(tr("Save Text File"), fileName, text);
}

void KOVTraceSerializer::exportScript(QString fileName, QStandardItemModel *model)
{
    if (!model || fileName.isEmpty())
        return;
    QString text = QStringLiteral("/* Version 1.0.1 */\n");
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString command = cell(model, row, Command);
        if (command == QLatin1String("Write") || command == QLatin1String("Modify"))
            text += QStringLiteral("%1(%2,%3);")
                        .arg(QStringLiteral("KOVWriteByte"), cell(model, row, Register), cell(model, row, Value));
        else if (command == QLatin1String("Read"))
            text += QStringLiteral("%1(%2,%3);")
                        .arg(QStringLiteral("KOVReadByte"), cell(model, row, Register), QStringLiteral("Dummy"));
        else if (command == QLatin1String("Delay"))
            text += QStringLiteral("Delay(%1);").arg(cell(model, row, Value));
        text += QLatin1Char('\n');
    }
    writeFile(tr("Export File"), fileName, text);
}

// Cells are taken by position: every child node of the root is one row, every element below it
// one cell with the text of its descendants. Names, the document type and the version are not
// examined. A stream reader rather than a DOM: the DOM recurses per nesting level.
void KOVTraceSerializer::loadXml(QString fileName, QStandardItemModel *model)
{
    const QString title = tr("Open Command File");
    QString text;
    if (!model || fileName.isEmpty() || !readFile(title, fileName, text))
        return;
    QList<QStringList> parsed;
    QString refusal;
    if (!parseProgramFile(text, parsed, &refusal)) {
        if (!refusal.isEmpty())
            refuse(title, fileName, refusal);
        return;
    }
    text.clear();
    LoadedRows rows(model);
    for (const QStringList &row : parsed) {
        if (!rows.add(row)) {
            refuseTooManyCells(title, fileName);
            return;
        }
    }
    rows.appendTo(model);
}

// The semicolon text ends with the empty read at the end of the file, which becomes a row of one
// empty cell.
void KOVTraceSerializer::loadText(QString fileName, QStandardItemModel *model)
{
    const QString title = tr("Open Text File");
    QString text;
    if (!model || fileName.isEmpty() || !readFile(title, fileName, text))
        return;
    QTextStream stream(&text, QIODevice::ReadOnly);
    LoadedRows rows(model);
    QString line;
    do {
        line = stream.readLine();
        // Counted before splitting: a line of nothing but separators is millions of cells.
        if (!rows.fitsRowOf(line.count(QLatin1Char(';')) + 1) || !rows.add(line.split(QLatin1Char(';')))) {
            refuseTooManyCells(title, fileName);
            return;
        }
    } while (!line.isNull());
    rows.appendTo(model);
}

void KOVTraceSerializer::importScript(QString fileName, QStandardItemModel *model)
{
    const QString title = tr("Import Command File");
    QString text;
    if (!model || fileName.isEmpty() || !readFile(title, fileName, text))
        return;
    static const QRegularExpression twoArguments(QStringLiteral("\\((.+),(.+)\\)"));
    static const QRegularExpression oneArgument(QStringLiteral("\\((.+)\\)"));
    QTextStream stream(&text, QIODevice::ReadOnly);
    LoadedRows rows(model);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.isEmpty() || line.startsWith(QLatin1String("/*")) || line.startsWith(QLatin1String("//")))
            continue;
        QStringList row;
        for (int column = 0; column < ColumnCount; ++column)
            row.append(QString());
        if (line.contains(QLatin1String("WriteByte"))) {
            row[Command] = QStringLiteral("Write");
            const QRegularExpressionMatch match = twoArguments.match(line);
            if (match.hasMatch()) {
                row[Register] = match.captured(1);
                row[Mask] = QStringLiteral("0xFF");
                row[Value] = match.captured(2);
            }
            row[Comment] = QStringLiteral("Write Register");
        } else if (line.contains(QLatin1String("Delay"))) {
            row[Command] = QStringLiteral("Delay");
            const QRegularExpressionMatch match = oneArgument.match(line);
            if (match.hasMatch())
                row[Value] = match.captured(1);
            row[Comment] = QStringLiteral("Delay Execution by ms");
        } else if (line.contains(QLatin1String("Read"))) {
            row[Command] = QStringLiteral("Read");
            const QRegularExpressionMatch match = twoArguments.match(line);
            if (match.hasMatch())
                row[Register] = match.captured(1);
            row[Comment] = QStringLiteral("Read Register");
        }
        if (!rows.add(row)) {
            refuseTooManyCells(title, fileName);
            return;
        }
    }
    rows.appendTo(model);
}
