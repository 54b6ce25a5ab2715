#include "program/KOVProgramFile.h"

#include "base/KOVLogging.h"
#include "base/KOVRegularFile.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <QTextStream>
#include <QXmlStreamReader>

namespace {
// A program nests three levels.
constexpr int maxNesting = 1000000;
}

bool readTraceFile(const QString &fileName, QString &text, QString *refusal)
{
    KOVRegularFile file(fileName);
    if (!file.openForReading(QIODevice::Text)) {
        qCDebug(lcFiles) << "KOVTraceSerializer: cannot open" << fileName << "for reading, error"
                         << int(QFileDevice::OpenError) << file.errorString();
        return false;
    }
    if (file.size() > KOVRegularFile::maxLoadBytes) {
        if (refusal)
            *refusal = QCoreApplication::translate("KOVProgramFile",
                                                   "It is larger than 16 MiB, far more than any program.");
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec(QTextCodec::codecForLocale());
    // A file that grows while it is read is cut at the limit.
    text = stream.read(KOVRegularFile::maxLoadBytes);
    return true;
}

bool parseProgramFile(const QString &text, QList<QStringList> &rows, QString *refusal, QString *root,
                      QString *syntaxError)
{
    QXmlStreamReader reader(text);
    QString cellText;
    int depth = 0; // 1 inside the root, 2 inside a row, 3 and more inside a cell
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maxNesting) {
                if (refusal)
                    *refusal = QCoreApplication::translate("KOVProgramFile",
                                                           "It nests elements more than %1 levels deep, far "
                                                           "more than any program.")
                                   .arg(maxNesting);
                return false;
            }
            if (depth == 1 && root)
                *root = reader.name().toString();
            else if (depth == 2)
                rows.append(QStringList());
            else if (depth == 3)
                cellText.clear();
            break;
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
    if (reader.hasError() && syntaxError) {
        QString reason = reader.errorString();
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        *syntaxError = QCoreApplication::translate("KOVProgramFile", "%1 (line %2, column %3)")
                           .arg(reason)
                           .arg(reader.lineNumber())
                           .arg(reader.columnNumber());
    }
    return !reader.hasError();
}
