#include "trace/KOVTraceSerializer.h"

#include "app/KOVSaveFile.h"
#include "trace/KOVProgramFile.h"

#include <QDebug>
#include <QDomDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardItemModel>
#include <QTextCodec>
#include <QTextStream>

namespace {

enum Column { Command, Register, Mask, Value, Status, Comment, ColumnCount };

const char *const cellElements[ColumnCount] = {"Command", "Register", "Mask", "Value", "Status", "Comment"};

QString cell(const QStandardItemModel *model, int row, int column)
{
    return model->data(model->index(row, column)).toString();
}

void appendRow(QStandardItemModel *model, const QStringList &cells)
{
    QList<QStandardItem *> items;
    for (const QString &text : cells)
        items.append(new QStandardItem(text));
    model->appendRow(items);
}

void writeFile(const QString &fileName, const QString &text)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qDebug() << "KOVTraceSerializer: cannot open" << fileName << "for writing, error" << int(file.error());
        return;
    }
    QTextStream stream(&file);
    stream.setCodec(QTextCodec::codecForLocale());
    stream << text;
    stream.flush();
    if (stream.status() != QTextStream::Ok || !commitSaveFile(file))
        qDebug() << "KOVTraceSerializer: cannot write" << fileName << ", error" << int(file.error());
}

} // namespace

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
    writeFile(fileName, document.toString(4));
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
    writeFile(fileName, text);
}

void KOVTraceSerializer::exportScript(QString fileName, QStandardItemModel *model)
{
    if (!model || fileName.isEmpty())
        return;
    QString text = QStringLiteral("/* Version 1.0.1 */\n");
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString command = cell(model, row, Command);
        if (command == QLatin1String("Write") || command == QLatin1String("Modify"))
            text += QStringLiteral("%1(%2,%3);").arg(QStringLiteral("KOVWriteByte"), cell(model, row, Register), cell(model, row, Value));
        else if (command == QLatin1String("Read"))
            text += QStringLiteral("%1(%2,%3);").arg(QStringLiteral("KOVReadByte"), cell(model, row, Register), QStringLiteral("Dummy"));
        else if (command == QLatin1String("Delay"))
            text += QStringLiteral("Delay(%1);").arg(cell(model, row, Value));
        text += QLatin1Char('\n');
    }
    writeFile(fileName, text);
}

// Cells are taken by position: every child node of the root is one row, every element below it
// one cell with the text of its descendants. Names, the document type and the version are not
// examined. A stream reader rather than a DOM: the DOM recurses per nesting level.
void KOVTraceSerializer::loadXml(QString fileName, QStandardItemModel *model)
{
    QString text;
    QList<QStringList> rows;
    if (!model || fileName.isEmpty() || !readTraceFile(fileName, text) || !parseProgramFile(text, rows))
        return;
    for (const QStringList &row : rows)
        appendRow(model, row);
}

// The semicolon text ends with the empty read at the end of the file, which becomes a row of one
// empty cell.
void KOVTraceSerializer::loadText(QString fileName, QStandardItemModel *model)
{
    QString text;
    if (!model || fileName.isEmpty() || !readTraceFile(fileName, text))
        return;
    QTextStream stream(&text, QIODevice::ReadOnly);
    QString line;
    do {
        line = stream.readLine();
        appendRow(model, line.split(QLatin1Char(';')));
    } while (!line.isNull());
}

void KOVTraceSerializer::importScript(QString fileName, QStandardItemModel *model)
{
    QString text;
    if (!model || fileName.isEmpty() || !readTraceFile(fileName, text))
        return;
    static const QRegularExpression twoArguments(QStringLiteral("\\((.+),(.+)\\)"));
    static const QRegularExpression oneArgument(QStringLiteral("\\((.+)\\)"));
    QTextStream stream(&text, QIODevice::ReadOnly);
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
        appendRow(model, row);
    }
}
