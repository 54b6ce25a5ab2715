#pragma once

#include "verify/ReferenceCheck.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The two files a reference check reads: the reference network's strokes and the chip's journal.
//
// Strokes come as CSV with a header line naming the columns (time, lat, lon and optionally
// peak_current_ka; other names mapped to these with columns) or as JSON Lines with the same keys.
// A time must carry its offset from UTC (or Z): a file without one is refused, naming the line,
// since its instants are unknown. A line that is no stroke is skipped and counted, the first few
// named. Files over maxBytes are refused before they are read.
class ReferenceInputs
{
    Q_DECLARE_TR_FUNCTIONS(ReferenceInputs)

public:
    // Far beyond a year of one region's strokes (about 5 million lines) or journal events; what
    // is held of it stays a small multiple.
    static constexpr qint64 maxBytes = 256 * 1024 * 1024;
    static constexpr int maxLineBytes = 64 * 1024;
    // Skipped lines named in warnings; the rest are only counted.
    static constexpr int namedSkips = 10;

    struct Load
    {
        QString error;        // empty when the file was read
        int skipped = 0;      // lines that were no record
        QStringList warnings; // the first skipped lines, with their reason
    };

    struct Strokes : Load
    {
        QVector<ReferenceCheck::Stroke> strokes;
    };

    struct Journal : Load
    {
        QVector<ReferenceCheck::ChipEvent> events;
        QVector<QJsonObject> settings; // the distinct settings the events carry
    };

    // The columns mapping "time=Zeit,lat=Breite,lon=Laenge[,peak_current_ka=Strom]" as the names
    // each of ours goes by in the file; false with error when it cannot be read.
    static bool parseColumns(const QString &text, QHash<QString, QString> &columns, QString &error);

    static Strokes readStrokes(const QString &path, const QHash<QString, QString> &columns = {});
    // A journal as the watch writes it, JSON Lines or CSV after its file name.
    static Journal readJournal(const QString &path);

    enum class TimeProblem { None, Malformed, NoOffset };
    // ISO 8601 date and time with a UTC offset or Z ("2020-06-01T14:03:07.125+02:00"); the
    // separator may also be a space.
    static std::optional<qint64> parseTime(const QString &text, TimeProblem *problem = nullptr);

    // Settings and what was read of the files, for the report.
    static QJsonObject describe(const QString &referencePath, const Strokes &strokes, const QString &journalPath,
                                const Journal &journal);
};
