/*
 * Opens a trace or program file as text and turns the XML text into rows of cells. The parser
 * keeps no tree: a depth counter, raised at each start tag and lowered at each end tag, decides
 * whether a token opens a row, opens a cell or adds to one.
 */
#include "trace/KOVProgramFile.h"

#include <QDebug>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>
#include <QXmlStreamReader>

bool readTraceFile(const QString &fileName, QString &text)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "KOVTraceSerializer: cannot open" << fileName << "for reading, error" << int(file.error());
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec(QTextCodec::codecForLocale());
    text = stream.readAll();
    return true;
}

bool parseProgramFile(const QString &text, QList<QStringList> &rows)
{
    QXmlStreamReader reader(text);
    QString cellText;
    int depth = 0;  // 1 inside the root, 2 inside a row, 3 and more inside a cell
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 2)
                rows.append(QStringList());
            else if (depth == 3)
                cellText.clear();
            break;
        // Runs before the depth drops, so 3 still means the cell itself is closing. Text of deeper
        // elements has joined it by then: <c>a<d>b</d></c> gives "ab".
        case QXmlStreamReader::EndElement:
            if (depth == 3)
                rows.last().append(cellText);
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (depth >= 3)
                cellText += reader.text();
            else if (depth == 1 && !reader.isWhitespace())
                rows.append(QStringList());
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            if (depth == 1)
                rows.append(QStringList());
            break;
        default:
            break;
        }
    }
    // Rows read ahead of an XML error stay in the list.
    return !reader.hasError();
}
