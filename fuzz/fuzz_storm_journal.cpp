// The storm journal opened on an arbitrary file, as JSON Lines and as CSV, and appended to: it
// takes or skips every line, never reads past one, and keeps the file a journal.

#include "fuzz/FuzzSupport.h"
#include "watch/StormJournal.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content = FuzzSupport::bytes(data, size);
    for (const char *suffix : {".jsonl", ".csv"}) {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/fuzz-journal-XXXXXX") + QLatin1String(suffix));
        if (!file.open() || file.write(content) != content.size() || !file.flush())
            return 0;
        file.close();
        StormJournal journal;
        QString error;
        if (!journal.open(file.fileName(), error))
            continue;
        LightningHistory::Event event;
        event.slot = 1;
        event.recordedTime = 1700000000;
        event.correctedTime = 1700000001;
        event.distance = 12;
        journal.append({StormJournal::record(event, 1699990000, std::nullopt)}, error);
        journal.close();
        // What it wrote reads back with the record taken.
        StormJournal again;
        if (!again.open(file.fileName(), error) || !again.contains(StormJournal::key(event, 1699990000)))
            __builtin_trap();
    }
    return 0;
}
