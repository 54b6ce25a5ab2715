// The reference check's loaders on an arbitrary file, as strokes (by content, with and without a
// column mapping) and as a journal in both forms, and the check over what they read: every line
// is taken or skipped, and the figures add up.

#include "fuzz/FuzzSupport.h"
#include "verify/ReferenceCheck.h"
#include "verify/ReferenceInputs.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content = FuzzSupport::bytes(data, size);
    ReferenceInputs::parseTime(QString::fromLatin1(content.left(64)));
    QTemporaryFile strokeFile(QDir::tempPath() + QStringLiteral("/fuzz-strokes-XXXXXX.csv"));
    QTemporaryFile journalFile(QDir::tempPath() + QStringLiteral("/fuzz-journal-XXXXXX.jsonl"));
    QTemporaryFile csvJournalFile(QDir::tempPath() + QStringLiteral("/fuzz-journal-XXXXXX.csv"));
    for (QTemporaryFile *file : {&strokeFile, &journalFile, &csvJournalFile}) {
        if (!file->open() || file->write(content) != content.size() || !file->flush())
            return 0;
        file->close();
    }
    QHash<QString, QString> columns;
    QString error;
    ReferenceInputs::parseColumns(QStringLiteral("time=t,lat=y,lon=x,peak_current_ka=i"), columns, error);
    ReferenceInputs::readStrokes(strokeFile.fileName(), columns);
    const ReferenceInputs::Strokes strokes = ReferenceInputs::readStrokes(strokeFile.fileName());
    ReferenceInputs::readJournal(csvJournalFile.fileName());
    const ReferenceInputs::Journal journal = ReferenceInputs::readJournal(journalFile.fileName());

    ReferenceCheck::Settings settings;
    settings.stationLat = 52;
    settings.stationLon = 13;
    const ReferenceCheck::Result result = ReferenceCheck::check(settings, journal.events, strokes.strokes,
                                                                journal.settings);
    if (result.hits + result.falseAlarms + result.outOfRange != result.lightning || result.pairs.size() != result.hits)
        __builtin_trap();
    for (const ReferenceCheck::Band &band : result.bands)
        if (band.detected > band.flashes)
            __builtin_trap();
    ReferenceCheck::toJson(result, settings,
                           ReferenceInputs::describe(strokeFile.fileName(), strokes, journalFile.fileName(), journal));
    ReferenceCheck::pairsCsv(result);
    return 0;
}
