#include "framework/KOVReportFiles.h"

#include "base/KOVSaveFile.h"
#include "framework/KOVPrompts.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QSaveFile>
#include <QWidget>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("KOVReportFiles", text);
}

QString askName(QWidget *dialog, QLabel *status, const QString &caption, const QString &kind,
                const QString &proposedName, const QString &filter, const QString &suffix)
{
    QString pattern;
    const QString name = KOVPrompts::getSaveFileNameWithSuffix(dialog, caption, kind, proposedName, filter, suffix,
                                                               &pattern);
    if (!pattern.isEmpty())
        status->setText(tr("Not a file name: %1").arg(QDir::toNativeSeparators(pattern)));
    return name;
}

} // namespace

namespace KOVReportFiles {

void exportPair(QWidget *dialog, QLabel *status, const QString &caption, const QString &kind,
                const QString &proposedName, const QByteArray &csv, const QByteArray &json, const QString &done)
{
    QString csvName = askName(dialog, status, caption, kind, proposedName, tr("CSV Files (*.csv)"),
                              QStringLiteral("csv"));
    if (csvName.isEmpty())
        return;
    const QFileInfo chosen(csvName);
    const QString base = chosen.dir().filePath(chosen.completeBaseName());
    QString jsonName = base + QStringLiteral(".json");
    if (chosen.suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0) {
        jsonName = csvName;
        csvName = base + QStringLiteral(".csv");
        if (!KOVPrompts::confirmReplace(dialog, caption, csvName))
            return;
    } else if (!KOVPrompts::confirmReplace(dialog, caption, jsonName)) {
        return;
    }
    if (write(dialog, csvName, csv) && write(dialog, jsonName, json))
        status->setText(done.arg(QDir::toNativeSeparators(csvName), QDir::toNativeSeparators(jsonName)));
}

void savePicture(QWidget *dialog, QLabel *status, const QString &proposedName, const QImage &image)
{
    const QString fileName = askName(dialog, status, tr("YW3108 Save Picture"), QStringLiteral("picture"), proposedName,
                                     tr("PNG Images (*.png)"), QStringLiteral("png"));
    if (fileName.isEmpty())
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    if (write(dialog, fileName, png))
        status->setText(tr("Saved the plot to %1.").arg(QDir::toNativeSeparators(fileName)));
}

bool write(QWidget *dialog, const QString &fileName, const QByteArray &bytes)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !commitSaveFile(file)) {
        KOVPrompts::warning(
            dialog, dialog->windowTitle(),
            tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    return true;
}

} // namespace KOVReportFiles
