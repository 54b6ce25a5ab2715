/*
 * Keeps a journal of lightning events in a locked file, as JSON Lines or CSV by its name, and
 * remembers which events it has seen. open() comes before append(): it reads the file back, cuts
 * off an unfinished last line and fills the sets of keys and the recent entries. append() writes
 * and syncs a batch before adding it to that same memory, where contains() looks up the strings
 * key() makes. followPath() finds out whether the path still names the open file and, if not,
 * starts a journal there without forgetting what is known. A negative fd means closed, and
 * append() then refuses.
 */
#include "watch/StormJournal.h"

#include "base/CsvFields.h"
#include "base/KOVRegularFile.h"
#include "base/KOVUserSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <unistd.h>

namespace {
// These names must match those SensorSettings::toJson() writes: csvLine() looks values up by them,
// and a name with no match gives an empty column.
const char *const settingsKeys[] = {"gain", "noise_floor", "watchdog", "spike_rejection", "minimum_strikes"};
// The order here, followed by settingsKeys, is the CSV column order for header, writer and parser
// alike. readRecords() wants the header to match exactly, so a changed name or order makes
// existing CSV journals be refused.
const char *const eventKeys[] = {"time", "board_time", "distance_km", "distance", "kind", "slot", "log_started"};
constexpr int columnCount = int(std::size(eventKeys) + std::size(settingsKeys));

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// One observer serves all journals of the process. The static inside the function is built at
// first use, so it does not depend on the order in which globals are initialised.
std::function<void()> &syncObserver()
{
    static std::function<void()> observer;
    return observer;
}

// The observer runs only after a sync that succeeded, including the one that follows a rollback in
// writeAll().
bool syncToDisk(int fd)
{
    const bool synced = KOVRegularFile::syncToDisk(fd);
    if (synced && syncObserver())
        syncObserver()();
    return synced;
}

// Null and missing values become an empty field, so a record without settings still fills its
// columns. Text holding a comma or quote is wrapped and its quotes doubled: 5" becomes "5""".
QString csvField(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toInt());
    QString text = value.toString();
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')))
        text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return text;
}

// A missing value or a numeric string is no double and fails at once; 3.5 fails because int(3.5)
// is 3.
bool isWholeNumber(const QJsonValue &value, int low, int high)
{
    if (!value.isDouble())
        return false;
    // The range first: a double beyond int's has no int to compare with.
    const double number = value.toDouble();
    return number >= low && number <= high && number == double(int(number));
}

// Compares with what kindText() writes instead of keeping a second list of spellings, so reading
// follows any change in the wording. A new Kind must be added to this list, or its records are
// taken for bad lines.
std::optional<LightningHistory::Kind> kindFromText(const QString &text)
{
    for (const auto kind :
         {LightningHistory::Kind::Lightning, LightningHistory::Kind::Disturber, LightningHistory::Kind::Noise})
        if (LightningHistory::kindText(kind) == text)
            return kind;
    return std::nullopt;
}
} // namespace

// An empty function switches the notification off, since syncToDisk() tests it before the call.
void StormJournal::setSyncObserver(std::function<void()> observer)
{
    syncObserver() = std::move(observer);
}

StormJournal::~StormJournal()
{
    close();
}

QString StormJournal::defaultPath()
{
    return KOVUserSettings::dataFolder() + QStringLiteral("/yw3108/lightning.jsonl");
}

// All memory of an earlier journal is dropped first, so one object can be opened on another path.
// On failure the descriptor is closed again, even if the file itself opened and only reading it
// back failed.
bool StormJournal::open(const QString &path, QString &error)
{
    close();
    skipped.clear();
    held.clear();
    newestTime = 0;
    keysByLog.clear();
    logOrder.clear();
    fileName = path;
    fileFormat = formatOf(path);
    if (openFile(true, error) && readBack(error))
        return true;
    close();
    return false;
}

// Once this has returned Lost the journal stays closed: later calls stop at the first test, and
// only open() brings it back.
StormJournal::PathState StormJournal::followPath(QString &text)
{
    if (fd < 0) {
        text = tr("the journal is not open");
        return PathState::Lost;
    }
    if (pathNamesHeldFile())
        return PathState::Same;
    // The events known stay known: what was told from the old file is not told again.
    close();
    skipped.clear();
    QString error;
    // Links are not followed here, unlike in open(): a link that appears at the path while the
    // journal is in use is refused. Events already in a file found there are read back and join
    // the ones known.
    if (openFile(false, error) && readBack(error)) {
        text = tr("The journal %1 was deleted or replaced: the events from now on go to a journal there")
                   .arg(QDir::toNativeSeparators(fileName));
        return PathState::Restarted;
    }
    close();
    text = tr("The journal %1 was deleted or replaced, and no journal can be kept there: %2")
               .arg(QDir::toNativeSeparators(fileName), error);
    return PathState::Lost;
}

bool StormJournal::pathNamesHeldFile() const
{
    return KOVRegularFile::namesFile(fileName, fd);
}

bool StormJournal::openFile(bool followLinks, QString &error)
{
    const QFileInfo info(fileName);
    if (!QDir().mkpath(info.absolutePath())) {
        error = tr("cannot make the folder %1").arg(QDir::toNativeSeparators(info.absolutePath()));
        return false;
    }
    fd = openLocked(fileName, followLinks, error);
    return fd >= 0;
}

// Tells a line that ends in a newline from one the file stops in. The limit passed is maxLineBytes
// + 1 to leave room for the newline, so a record of exactly maxLineBytes still counts as whole.
StormJournal::Line StormJournal::readLine(QFile &reader, QByteArray &line)
{
    bool tooLong = false;
    for (line = reader.readLine(maxLineBytes + 1); !line.endsWith('\n'); line = reader.readLine(maxLineBytes + 1)) {
        // The end is tested before the empty read: at the end, a missing newline means an
        // interrupted write, while nothing read before the end means the read failed, as a blank
        // line would still bring its newline.
        if (reader.atEnd())
            return Line::Cut;
        if (line.isEmpty())
            return Line::Failed;
        // Longer than any record: the rest of it goes too.
        tooLong = true;
    }
    if (tooLong)
        return Line::TooLong;
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return Line::Whole;
}

bool StormJournal::readBack(QString &error)
{
    QFile reader;
    // The reader borrows the descriptor. DontCloseHandle keeps fd open when the reader closes, as
    // it is needed for the truncation below and for later appends.
    if (!reader.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        error = tr("cannot read the journal %1: %2").arg(QDir::toNativeSeparators(fileName), reader.errorString());
        return false;
    }
    qint64 wholeLinesEnd = 0;
    if (!readRecords(reader, wholeLinesEnd, error))
        return false;
    const qint64 size = reader.size();
    reader.close();
    // hold() judged each entry by the newest time known at that point, so early entries of a long
    // file may have fallen out of the window since.
    letGoOfOldEntries();

    // With 300 bytes of whole lines and a 40-byte fragment after them, the file is cut to 300, so
    // the next append begins on a line of its own instead of being joined to the fragment.
    if (wholeLinesEnd < size && ::ftruncate(fd, wholeLinesEnd) != 0) {
        error = tr("cannot cut the interrupted line off the journal %1: %2")
                    .arg(QDir::toNativeSeparators(fileName), systemError());
        return false;
    }
    // A CSV file in which no whole line was found gets its header now, so that the next readBack()
    // accepts it. JSON Lines needs none.
    return fileFormat != Format::Csv || wholeLinesEnd > 0 || writeAll(csvHeader().toUtf8() + '\n', error);
}

bool StormJournal::readRecords(QFile &reader, qint64 &wholeLinesEnd, QString &error)
{
    const QString path = QDir::toNativeSeparators(fileName);
    int records = 0;
    for (int lineNumber = 1; !reader.atEnd(); ++lineNumber) {
        QByteArray line;
        const Line read = readLine(reader, line);
        const QString where = tr("%1, line %2").arg(path).arg(lineNumber);
        if (read == Line::Failed) {
            error = tr("cannot read the journal %1: %2").arg(path, reader.errorString());
            return false;
        }
        if (read == Line::Cut) {
            skipped << tr("%1: cut short, the last write was interrupted; skipped").arg(where);
            return true;
        }
        // Moves past each line that ended in a newline, including those skipped below, so
        // readBack() cuts off only an unfinished tail and leaves bad lines in place.
        wholeLinesEnd = reader.pos();
        if (lineNumber == 1 && fileFormat == Format::Csv) {
            if (line != csvHeader().toUtf8()) {
                error = tr("%1 is not a lightning journal: its first line is not \"%2\"").arg(path, csvHeader());
                return false;
            }
            continue;
        }
        // Blank lines are passed over without being counted as records or as skipped.
        if (read == Line::Whole && line.isEmpty())
            continue;
        if (read == Line::Whole && take(line)) {
            ++records;
            continue;
        }
        // Appending to some other file would spoil it; a journal's own bad line is only skipped.
        if (records == 0 && skipped.isEmpty()) {
            error = tr("%1 is not a lightning journal: line %2 is no event record").arg(path).arg(lineNumber);
            return false;
        }
        skipped << (read == Line::TooLong ? tr("%1: longer than any event record; skipped").arg(where)
                                          : tr("%1: not an event record; skipped").arg(where));
    }
    return true;
}

// Turns the reason for a refusal into a message. openFile() judges success by the descriptor
// returned, not by the text.
int StormJournal::openLocked(const QString &path, bool followLinks, QString &error)
{
    using Refusal = KOVRegularFile::Refusal;
    const KOVRegularFile::Descriptor opened = KOVRegularFile::openDescriptor(path, KOVRegularFile::Use::AppendLocked,
                                                                             followLinks);
    const QString name = QDir::toNativeSeparators(path);
    if (opened.refusal == Refusal::Link)
        error = tr("%1 is a symbolic link: a link put in the journal's place is not followed").arg(name);
    else if (opened.refusal == Refusal::NotRegular)
        error = tr("the journal %1 is not a regular file").arg(name);
    else if (opened.refusal == Refusal::Held)
        error = tr("the journal %1 is in use by another watcher").arg(name);
    else if (opened.refusal == Refusal::Unlocked)
        error = tr("cannot lock the journal %1: %2").arg(name, opened.reason);
    else if (opened.refusal != Refusal::None)
        error = tr("cannot open the journal %1: %2").arg(name, opened.reason);
    return opened.fd;
}

void StormJournal::close()
{
    // Guarding on fd and resetting it lets open(), followPath() and the destructor call this when
    // nothing is open, without closing a descriptor number twice.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// True means the line belongs in a journal, not that it was held: a settings record with a valid
// time is accepted but leaves no key and no entry, since it describes no event.
bool StormJournal::take(const QByteArray &line)
{
    const std::optional<QJsonObject> parsed = parseLine(line, fileFormat);
    if (!parsed)
        return false;
    const QJsonObject &record = *parsed;
    if (isSettingsRecord(record))
        return QDateTime::fromString(record.value(QLatin1String("time")).toString(), Qt::ISODate).isValid();
    const std::optional<LightningHistory::Event> taken = event(record);
    if (!taken)
        return false;
    hold(record, {taken->correctedTime, taken->distance, taken->kind});
    return true;
}

std::optional<LightningHistory::Event> StormJournal::event(const QJsonObject &record)
{
    const QDateTime time = QDateTime::fromString(record.value(QLatin1String("time")).toString(), Qt::ISODate);
    // The board's fields keep no zone: read as local time, those of the hour a clock goes forward
    // would be invalid, so only the fields count.
    const QDateTime boardTime = QDateTime::fromString(record.value(QLatin1String("board_time")).toString(),
                                                      Qt::ISODate);
    const std::optional<LightningHistory::Kind> kind = kindFromText(record.value(QLatin1String("kind")).toString());
    // A time that cannot be read, an unknown kind or a number out of range rejects the whole
    // record. log_started must be a string but may be empty, which is what record() writes when
    // the start is 0.
    if (!time.isValid() || !boardTime.date().isValid() || !boardTime.time().isValid() || !kind
        || !isWholeNumber(record.value(QLatin1String("slot")), 1, LightningHistory::eventSlots)
        || !isWholeNumber(record.value(QLatin1String("distance_km")), 0, 255)
        || !record.value(QLatin1String("log_started")).isString())
        return std::nullopt;
    LightningHistory::Event taken;
    taken.correctedTime = time.toSecsSinceEpoch();
    // The board's fields are counted as if they were UTC, so the result does not depend on the
    // local zone: 1970-01-02T00:00:00 gives 86400 everywhere.
    taken.recordedTime = QDateTime(boardTime.date(), boardTime.time(), Qt::UTC).toSecsSinceEpoch();
    taken.distance = record.value(QLatin1String("distance_km")).toInt();
    taken.slot = record.value(QLatin1String("slot")).toInt();
    taken.kind = *kind;
    return taken;
}

// Shared by reading back and appending, so both leave the same memory behind. Keys are grouped by
// log_started, which lets a whole log be forgotten at once.
void StormJournal::hold(const QJsonObject &record, const Entry &entry)
{
    const QString logStarted = record.value(QLatin1String("log_started")).toString();
    auto log = keysByLog.find(logStarted);
    if (log == keysByLog.end()) {
        // Making room before adding keeps at most keptLogs logs. The one first seen longest ago
        // goes, however recently it was used, and contains() no longer knows its events.
        if (logOrder.size() == keptLogs)
            keysByLog.remove(logOrder.takeFirst());
        logOrder.append(logStarted);
        log = keysByLog.insert(logStarted, {});
    }
    log->insert(key(record));

    // Raised before the window is tested, so an event newer than the others is always held. One
    // too old for the window still has its key from above and is recognised by contains().
    newestTime = std::max(newestTime, entry.time);
    if (entry.time >= newestTime - keptEntrySeconds)
        held.append(entry);
    // Now and then rather than at every event.
    if (held.size() % 1024 == 0)
        letGoOfOldEntries();
}

void StormJournal::letGoOfOldEntries()
{
    const qint64 oldest = newestTime - keptEntrySeconds;
    held.erase(std::remove_if(held.begin(), held.end(), [oldest](const Entry &e) { return e.time < oldest; }),
               held.end());
}

// The log is found from the part of the key before the first bar, so keyOf() must keep log_started
// in front: for "a|3|b|12" the set of log "a" is searched.
bool StormJournal::contains(const QString &key) const
{
    const auto log = keysByLog.constFind(key.section(QLatin1Char('|'), 0, 0));
    return log != keysByLog.constEnd() && log->contains(key);
}

StormJournal::Format StormJournal::formatOf(const QString &path)
{
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) ? Format::Csv : Format::JsonLines;
}

std::optional<QJsonObject> StormJournal::parseLine(const QByteArray &line, Format format)
{
    if (format == Format::Csv)
        return parseCsvLine(line);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Rebuilds the object a JSON line would hold, so take() need not know the format. A line whose
// field count differs from the header's is no record.
std::optional<QJsonObject> StormJournal::parseCsvLine(const QByteArray &line)
{
    const std::optional<QList<QByteArray>> fields = csvFields(line);
    if (!fields || fields->size() != columnCount)
        return std::nullopt;
    const auto number = [](const QString &text) -> QJsonValue {
        bool ok = false;
        const int value = text.toInt(&ok);
        // Text that is no integer is kept as text instead of becoming 0, so isWholeNumber() can
        // reject it.
        return ok ? QJsonValue(value) : QJsonValue(text);
    };
    QJsonObject record;
    int column = 0;
    for (const char *name : eventKeys) {
        const QString key = QLatin1String(name);
        const QString text = QString::fromUtf8(fields->at(column++));
        record.insert(key, key == QLatin1String("slot") || key == QLatin1String("distance_km") ? number(text)
                                                                                               : QJsonValue(text));
    }
    QJsonObject settings;
    for (const char *name : settingsKeys) {
        const QString text = QString::fromUtf8(fields->at(column++));
        if (!text.isEmpty())
            settings.insert(QLatin1String(name),
                            QLatin1String(name) == QLatin1String("gain") ? QJsonValue(text) : number(text));
    }
    // Five empty columns stand for settings that were not known and turn back into null, the value
    // record() uses for them.
    record.insert(QStringLiteral("settings"), settings.isEmpty() ? QJsonValue() : QJsonValue(settings));
    return record;
}

// Takes objects in the shape record() and settingsRecord() build; the checks event() makes on
// reading are not made here. An empty batch succeeds without touching the file.
bool StormJournal::append(const QVector<QJsonObject> &records, QString &error)
{
    if (fd < 0) {
        error = tr("the journal is not open");
        return false;
    }
    if (records.isEmpty())
        return true;
    QByteArray bytes;
    for (const QJsonObject &record : records)
        bytes += (fileFormat == Format::Csv ? csvLine(record).toUtf8()
                                            : QJsonDocument(record).toJson(QJsonDocument::Compact))
                 + '\n';
    // Memory is updated only after the write is on disk. Were it done first, contains() would
    // report events that a failed write never kept, and a retry could leave them out.
    if (!writeAll(bytes, error))
        return false;
    for (const QJsonObject &record : records) {
        if (isSettingsRecord(record))
            continue;
        hold(
            record,
            {QDateTime::fromString(record.value(QLatin1String("time")).toString(), Qt::ISODate).toSecsSinceEpoch(),
             record.value(QLatin1String("distance_km")).toInt(),
             kindFromText(record.value(QLatin1String("kind")).toString()).value_or(LightningHistory::Kind::Lightning)});
    }
    return true;
}

bool StormJournal::writeAll(const QByteArray &bytes, QString &error)
{
    // The old end of the file is noted as the point to return to; if the seek fails, nothing is
    // written.
    const off_t before = ::lseek(fd, 0, SEEK_END);
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    bool written = before >= 0;
    while (written && left > 0) {
        // A write may take only part of the bytes: if 40 of 100 go out, the loop goes on with the
        // remaining 60. A call interrupted by a signal is simply repeated.
        const ssize_t count = ::write(fd, data, size_t(left));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            written = false;
            break;
        }
        data += count;
        left -= count;
    }
    if (written && syncToDisk(fd))
        return true;
    // The message is made before the rollback, whose own system calls could overwrite errno.
    error = tr("cannot write the journal %1: %2").arg(QDir::toNativeSeparators(fileName), systemError());
    // What did reach the file is taken back, so that a retry does not write the records twice.
    if (before >= 0 && ::ftruncate(fd, before) == 0)
        syncToDisk(fd);
    return false;
}

QJsonObject StormJournal::record(const LightningHistory::Event &event, qint64 logStarted,
                                 const std::optional<SensorSettings> &settings, const QString &board)
{
    QJsonObject record{
        {QStringLiteral("time"), LightningHistory::isoTimeText(event.correctedTime)},
        {QStringLiteral("board_time"), LightningHistory::boardTimeText(event.recordedTime)},
        {QStringLiteral("distance_km"), event.distance},
        {QStringLiteral("distance"), LightningHistory::distanceText(event.distance)},
        {QStringLiteral("kind"), LightningHistory::kindText(event.kind)},
        {QStringLiteral("slot"), event.slot},
        {QStringLiteral("log_started"), logStarted ? LightningHistory::boardTimeText(logStarted) : QString()},
        {QStringLiteral("settings"), settings ? QJsonValue(settings->toJson()) : QJsonValue()},
    };
    // The board has no CSV column, so it is kept only in a JSON Lines journal.
    if (!board.isEmpty())
        record.insert(QStringLiteral("board"), board);
    return record;
}

namespace {
// Both key() overloads end here, so an event and the record made from it give the same string.
// Corrected time and kind are left out: an event whose corrected time comes out differently on a
// later reading still has the same key.
QString keyOf(const QString &logStarted, int slot, const QString &boardTime, int distanceKm)
{
    return logStarted + QLatin1Char('|') + QString::number(slot) + QLatin1Char('|') + boardTime + QLatin1Char('|')
           + QString::number(distanceKm);
}
}

QString StormJournal::key(const QJsonObject &record)
{
    return keyOf(record.value(QLatin1String("log_started")).toString(), record.value(QLatin1String("slot")).toInt(),
                 record.value(QLatin1String("board_time")).toString(),
                 record.value(QLatin1String("distance_km")).toInt());
}

QString StormJournal::key(const LightningHistory::Event &event, qint64 logStarted)
{
    return keyOf(logStarted ? LightningHistory::boardTimeText(logStarted) : QString(), event.slot,
                 LightningHistory::boardTimeText(event.recordedTime), event.distance);
}

QString StormJournal::csvHeader()
{
    QStringList names;
    for (const char *name : eventKeys)
        names << QLatin1String(name);
    for (const char *name : settingsKeys)
        names << QLatin1String(name);
    return names.join(QLatin1Char(','));
}

// The new settings are stored twice because CSV has columns only for those under "settings"; old,
// new and reason are kept only in JSON Lines.
QJsonObject StormJournal::settingsRecord(qint64 time, const QJsonObject &oldSettings, const QJsonObject &newSettings,
                                         const QString &reason)
{
    return {
        {QStringLiteral("time"), LightningHistory::isoTimeText(time)},
        {QStringLiteral("kind"), QStringLiteral("settings")},
        {QStringLiteral("old"), oldSettings},
        {QStringLiteral("new"), newSettings},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("settings"), newSettings},
    };
}

bool StormJournal::isSettingsRecord(const QJsonObject &record)
{
    return record.value(QLatin1String("kind")).toString() == QLatin1String("settings");
}

// Looks up each column by name and writes an empty field where there is none, so every line has
// the 12 fields parseCsvLine() demands, even for a settings record without slot or distance.
QString StormJournal::csvLine(const QJsonObject &record)
{
    QStringList fields;
    for (const char *name : eventKeys)
        fields << csvField(record.value(QLatin1String(name)));
    const QJsonObject settings = record.value(QLatin1String("settings")).toObject();
    for (const char *name : settingsKeys)
        fields << csvField(settings.value(QLatin1String(name)));
    return fields.join(QLatin1Char(','));
}
