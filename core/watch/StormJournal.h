#pragma once

#include "sensor/LightningHistory.h"
#include "watch/SensorSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// The file that keeps every lightning event a watcher has seen, one record a line: JSON Lines,
// or CSV with a header line when the file name ends in ".csv". Records are appended and on the
// disk (fsync) before append returns, so an event that was shown is never lost to a crash.
//
// An event is known by its raw log record: the log's start (its reference record), the slot, the
// board time and the distance; never by the drift-corrected time, which moves with every read.
// A line cut short by a crash is skipped with a warning, and the file is cut back to the last
// whole line, so the next record starts on a line of its own.
//
// Beside the events, records of kind "settings" tell a change of the sensor settings while
// watching (settingsRecord); they are kept in the file and read back as no event.
//
// The file is locked while open: two watchers never write one journal. Its owner follows the
// path before each append (followPath), so that a journal deleted or replaced is noticed and
// nothing is told that is not in the journal at the path.
class StormJournal
{
    Q_DECLARE_TR_FUNCTIONS(StormJournal)

public:
    enum class Format { JsonLines, Csv };

    // What the tracker needs of an event read back from the file.
    struct Entry
    {
        qint64 time = 0; // corrected, seconds since 1970
        int distanceKm = 0;
        LightningHistory::Kind kind = LightningHistory::Kind::Lightning;
    };

    // A line longer than this is no record of ours.
    static constexpr int maxLineBytes = 64 * 1024;

    StormJournal() = default;
    ~StormJournal();
    StormJournal(const StormJournal &) = delete;
    StormJournal &operator=(const StormJournal &) = delete;

    // Opens the journal, making it and its folder when missing, and reads what it holds. False
    // with the reason in error when it cannot be opened or locked, or is not a journal.
    bool open(const QString &path, QString &error);
    void close();
    enum class PathState { Same, Restarted, Lost };
    // Whether the path still names the file held (its device and inode). A journal deleted or
    // replaced is taken up again at the path: made anew when nothing is there, read back when a
    // journal is (a link put there is not followed), the events known from the old file still
    // known; Restarted with what happened in text. Lost, the journal closed, when none can be had.
    PathState followPath(QString &text);
    bool isOpen() const { return fd >= 0; }
    QString path() const { return fileName; }
    Format format() const { return fileFormat; }
    // What open skipped, one line each.
    const QStringList &warnings() const { return skipped; }
    // The events of the hour before the newest one, in file order: all that a tracker started
    // on the journal needs. Older ones are let go (after opening, and now and then as events are
    // appended), so a long watch keeps no more than that.
    const QVector<Entry> &entries() const { return held; }

    // Whether the event is in the journal; known for the last logs seen (keptLogs).
    bool contains(const QString &key) const;
    // Appends the records and flushes them to the disk. On failure the file is cut back to what
    // it held, and error tells why.
    bool append(const QVector<QJsonObject> &records, QString &error);

    // The record of an event: time (corrected, ISO 8601 with offset), board_time, distance_km,
    // distance (as the history window says it), kind, slot, log_started and settings (null
    // when they could not be read), and board (the board's serial number, or its path when it
    // has none; left out when not known, and not a column of the CSV form, whose columns stored
    // journals fix). logStarted is 0 when the log's reference slot is erased.
    static QJsonObject record(const LightningHistory::Event &event, qint64 logStarted,
                              const std::optional<SensorSettings> &settings, const QString &board = QString());
    // A change of the sensor settings at time: kind "settings", old and new (each noise_floor,
    // watchdog, spike_rejection, mask_disturbers), the reason, and settings (the new values, for
    // the CSV form's columns).
    static QJsonObject settingsRecord(qint64 time, const QJsonObject &oldSettings, const QJsonObject &newSettings,
                                      const QString &reason);
    static bool isSettingsRecord(const QJsonObject &record);
    // The event a record tells, as the watcher that journaled it had it; nothing for a settings
    // record or one that is not whole.
    static std::optional<LightningHistory::Event> event(const QJsonObject &record);
    static QString key(const QJsonObject &record);
    // The same key from the event itself.
    static QString key(const LightningHistory::Event &event, qint64 logStarted);
    // The CSV form: a header line and one line per record, settings in columns of their own.
    static QString csvHeader();
    static QString csvLine(const QJsonObject &record);
    // $XDG_DATA_HOME/yw3108/lightning.jsonl (on Windows %LOCALAPPDATA%\yw3108\lightning.jsonl).
    static QString defaultPath();
    // The record on one whole line of a journal (its line end taken off); nothing when the line
    // holds none. The format follows the file name, as open has it.
    static std::optional<QJsonObject> parseLine(const QByteArray &line, Format format);
    static Format formatOf(const QString &path);
    // Called after each flush of a journal to the disk, for tests that check what comes after
    // it; an empty observer removes it.
    static void setSyncObserver(std::function<void()> observer);

private:
    enum class Line { Whole, Cut, TooLong, Failed };
    // The file at fileName opened and locked.
    bool openFile(bool followLinks, QString &error);
    bool pathNamesHeldFile() const;
    // Reads what the file holds; a line cut short at its end is cut off, and a new CSV journal
    // gets its header.
    bool readBack(QString &error);
    // Takes the records of the lines; wholeLinesEnd is where the last whole line ends.
    bool readRecords(QFile &reader, qint64 &wholeLinesEnd, QString &error);
    // One line, its end taken off. A line longer than any record is read to its end; one that
    // reaches the end of the file without a line end is cut short, whatever its length.
    static Line readLine(QFile &reader, QByteArray &line);
    // Takes one whole line read back; false when it holds no record.
    bool take(const QByteArray &line);
    static std::optional<QJsonObject> parseCsvLine(const QByteArray &line);
    bool writeAll(const QByteArray &bytes, QString &error);
    // Takes an event read back or appended: its key, and its entry while it is recent.
    void hold(const QJsonObject &record, const Entry &entry);
    void letGoOfOldEntries();

    // A log starts anew only when the board clock is set, which gives it a new start: the events
    // of an older log cannot come again, and their keys are let go after this many logs.
    static constexpr int keptLogs = 16;
    static constexpr qint64 keptEntrySeconds = 3600;
    // The journal's descriptor for reading and appending, locked against a second watcher; -1
    // with error set when it cannot be had.
    static int openLocked(const QString &path, bool followLinks, QString &error);

    int fd = -1;
    QString fileName;
    Format fileFormat = Format::JsonLines;
    QStringList skipped;
    QVector<Entry> held;
    qint64 newestTime = 0;
    QHash<QString, QSet<QString>> keysByLog; // by the log's start
    QStringList logOrder;                    // the logs of keysByLog, oldest first
};
