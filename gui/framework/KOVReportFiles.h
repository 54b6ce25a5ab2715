#pragma once

#include <QByteArray>
#include <QString>

class QImage;
class QLabel;
class QWidget;

// The files a measuring dialog writes of its report: the table as CSV with the report as JSON
// beside it, and a picture. Each file is written whole or not at all; a failure is told in a
// message box, the outcome in the dialog's status line.
namespace KOVReportFiles {

// Asks for the CSV's name (a name given with .json is the report's, and the CSV goes beside it)
// under the prompts' folder kind, and writes both; done names the two files as %1 and %2.
void exportPair(QWidget *dialog, QLabel *status, const QString &caption, const QString &kind,
                const QString &proposedName, const QByteArray &csv, const QByteArray &json, const QString &done);
// Asks for a PNG's name and saves the image there.
void savePicture(QWidget *dialog, QLabel *status, const QString &proposedName, const QImage &image);
// Writes bytes to fileName whole, or tells why not; false then.
bool write(QWidget *dialog, const QString &fileName, const QByteArray &bytes);

} // namespace KOVReportFiles
