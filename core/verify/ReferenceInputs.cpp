/*
 * Turns two text files, a reference network's strokes and the chip's journal, into the vectors and
 * settings table that ReferenceCheck works on. Both readers hand a callback to one shared line
 * loop; it returns true to go on, also after skipping a bad line, and false to end the load with
 * its error set. Skips are counted and the first few are named in warnings, while an error empties
 * the loaded data, so a failed load holds no partial records. Both readers get their instants from
 * the same strict time parser, and the column mapping has to be parsed before the strokes are
 * read.
 */
#include "verify/ReferenceInputs.h"

#include "base/CsvFields.h"
#include "base/KOVRegularFile.h"
#include "watch/StormJournal.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <functional>

namespace {
// The order matters: readStrokes uses the position here as the index into its column table, where
// 0 to 2 must be present in a CSV header and 3 may be missing.
const char *const referenceKeys[] = {"time", "lat", "lon", "peak_current_ka"};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 year, int month, int day)
{
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the year's end, where it shifts no other month.
    year -= month <= 2;
    // Division truncates toward zero, so a negative year is moved down by 399 first to land in the
    // right 400-year era.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0, 31, 61, 92 and so
    // on. January is month 10, giving 306.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 moves the zero to 1970-01-01. That date becomes year
    // 1969, era 4, day 135080 of the era: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// The month must already be known to be 1 to 12, since it indexes the table unchecked.
int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Both bounds are allowed values. Empty text fails the conversion and gives nothing, like text
// that is no number.
std::optional<double> number(const QByteArray &text, double low, double high)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

// Reads the file a line at a time (line ends taken off, empty lines left out), each with its
// number; false with load.error set when the file cannot be read or is too large. A line longer
// than maxLineBytes comes as an empty array with tooLong set. A file that grows while it is read
// is cut at the cap.
bool eachLine(const QString &path, ReferenceInputs::Load &load,
              const std::function<bool(const QByteArray &line, int number, bool tooLong)> &take)
{
    KOVRegularFile file(path);
    if (!file.openForReading()) {
        load.error = ReferenceInputs::tr("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    if (file.size() > ReferenceInputs::maxBytes) {
        load.error = ReferenceInputs::tr("%1 is larger than %2 MiB, the most that is read; cut it to the region "
                                         "and period to compare")
                         .arg(QDir::toNativeSeparators(path))
                         .arg(ReferenceInputs::maxBytes / (1024 * 1024));
        return false;
    }
    int number = 0;
    qint64 read = 0;
    while (!file.atEnd() && read < ReferenceInputs::maxBytes) {
        // The extra byte leaves room for the line feed, so a line of exactly maxLineBytes still
        // arrives whole.
        QByteArray line = file.readLine(ReferenceInputs::maxLineBytes + 1);
        // A blank line still brings its line feed, so an empty array before the end of the file
        // means that the read failed.
        if (line.isEmpty()) {
            load.error = ReferenceInputs::tr("cannot read %1: %2")
                             .arg(QDir::toNativeSeparators(path), file.errorString());
            return false;
        }
        read += line.size();
        // Counted before blank lines are dropped, so the numbers in messages are those an editor
        // shows.
        ++number;
        bool tooLong = false;
        // A missing line feed has two causes: the limit cut the line, or it is the last line and
        // has no line end. The second is a normal line, hence the atEnd test.
        if (!line.endsWith('\n') && !file.atEnd()) {
            // Discards the rest of the long line; otherwise its tail would be taken for the next
            // line.
            while (!file.atEnd() && !file.readLine(ReferenceInputs::maxLineBytes + 1).endsWith('\n')) {
            }
            tooLong = true;
            line.clear();
        }
        if (line.endsWith('\n'))
            line.chop(1);
        // Done after the line feed is gone, so files with CRLF line ends give the same lines as
        // those with LF.
        if (line.endsWith('\r'))
            line.chop(1);
        // A UTF-8 byte order mark would otherwise become part of the first header name, or hide
        // the opening brace of a JSON line.
        if (number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        // A line that was too long has been cleared and looks blank here, so it is let through for
        // the callback to report.
        if (!tooLong && line.trimmed().isEmpty())
            continue;
        if (!take(line, number, tooLong))
            return false;
    }
    return true;
}

void skip(ReferenceInputs::Load &load, const QString &path, int number, const QString &reason)
{
    // The count goes on past namedSkips while the warnings stop there, so a file full of bad lines
    // can't flood the output.
    if (++load.skipped <= ReferenceInputs::namedSkips)
        load.warnings << ReferenceInputs::tr("%1, line %2: %3; skipped")
                             .arg(QDir::toNativeSeparators(path))
                             .arg(number)
                             .arg(reason);
}
} // namespace

// Walks the text once with a shared position, each helper moving it on as it reads. Malformed
// fields are reported before a missing offset, so NoOffset means that the date and time themselves
// were good. The problem pointer may be null.
std::optional<qint64> ReferenceInputs::parseTime(const QString &text, TimeProblem *problem)
{
    // Characters outside Latin-1 become question marks, which no step below accepts.
    const QByteArray bytes = text.trimmed().toLatin1();
    const char *s = bytes.constData();
    const int n = bytes.size();
    int at = 0;
    const auto digits = [&](int count, int &value) {
        value = 0;
        for (int i = 0; i < count; ++i, ++at) {
            if (at >= n || s[at] < '0' || s[at] > '9')
                return false;
            value = value * 10 + (s[at] - '0');
        }
        return true;
    };
    const auto literal = [&](char c) { return at < n && s[at++] == c; };
    const auto fail = [problem](TimeProblem kind) {
        if (problem)
            *problem = kind;
        return std::nullopt;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order of the tests does the parsing: each one moves the position, and the first failure
    // stops the rest. The comma expression steps over the date and time separator before reading
    // the hour.
    if (!digits(4, year) || !literal('-') || !digits(2, month) || !literal('-') || !digits(2, day) || at >= n
        || (s[at] != 'T' && s[at] != 't' && s[at] != ' ') || !(++at, digits(2, hour)) || !literal(':')
        || !digits(2, minute) || !literal(':') || !digits(2, second))
        return fail(TimeProblem::Malformed);
    // The month is tested before daysInMonth is called, which keeps its table index in range. A
    // leap second written as :60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return fail(TimeProblem::Malformed);
    qint64 ms = 0;
    if (at < n && (s[at] == '.' || s[at] == ',')) {
        ++at;
        // The scale runs 100, 10, 1, then 0, so digits past the third are accepted but cut off,
        // not rounded: ".5" gives 500 and ".1239" gives 123.
        int scale = 100;
        const int start = at;
        for (; at < n && s[at] >= '0' && s[at] <= '9'; ++at) {
            ms += (s[at] - '0') * scale;
            scale /= 10;
        }
        if (at == start || at - start > 9)
            return fail(TimeProblem::Malformed);
    }
    if (at == n)
        return fail(TimeProblem::NoOffset);
    int offsetMinutes = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        const int sign = s[at++] == '-' ? -1 : 1;
        int offsetHours = 0;
        int minutes = 0;
        if (!digits(2, offsetHours))
            return fail(TimeProblem::Malformed);
        // The colon and the minutes are both optional, so +02, +0200 and +02:00 mean the same.
        if (at < n && s[at] == ':')
            ++at;
        if (at < n && !digits(2, minutes))
            return fail(TimeProblem::Malformed);
        if (offsetHours > 23 || minutes > 59)
            return fail(TimeProblem::Malformed);
        offsetMinutes = sign * (offsetHours * 60 + minutes);
    } else {
        return fail(TimeProblem::Malformed);
    }
    if (at != n)
        return fail(TimeProblem::Malformed);
    if (problem)
        *problem = TimeProblem::None;
    // Local time is ahead of UTC for a positive offset, so the offset is subtracted:
    // 02:00:00+02:00 is midnight UTC.
    const qint64 seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second
                           - offsetMinutes * 60;
    // The fraction is added also before 1970: 1969-12-31T23:59:59.5Z is second -1, so -1000 + 500
    // = -500.
    return seconds * 1000 + ms;
}

// Fills the map from our key to the file's name for it, as in "lat=Latitude". Empty text succeeds
// with an empty map, and a key given twice keeps its last name. On failure the map may hold the
// items before the bad one, so use it only after true.
bool ReferenceInputs::parseColumns(const QString &text, QHash<QString, QString> &columns, QString &error)
{
    columns.clear();
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int equals = item.indexOf(QLatin1Char('='));
        // Without an equals sign the index is -1 and left() returns the whole item; the empty name
        // on the other side then makes it an error.
        const QString ours = item.left(equals).trimmed();
        const QString theirs = equals < 0 ? QString() : item.mid(equals + 1).trimmed();
        if (std::find(std::begin(referenceKeys), std::end(referenceKeys), ours.toLatin1()) == std::end(referenceKeys)
            || theirs.isEmpty()) {
            error = tr("--columns takes time=NAME,lat=NAME,lon=NAME,peak_current_ka=NAME, not \"%1\"")
                        .arg(item.trimmed());
            return false;
        }
        columns.insert(ours, theirs);
    }
    return true;
}

ReferenceInputs::Strokes ReferenceInputs::readStrokes(const QString &path, const QHash<QString, QString> &columns)
{
    Strokes load;
    // A key without a mapping stands for itself, so files that already use our names need no
    // --columns.
    const auto nameOf = [&columns](const char *key) { return columns.value(QLatin1String(key), QLatin1String(key)); };
    // Set by the first line that isn't blank and kept for the rest of the file, as are the column
    // positions and the width.
    enum class Format { Unknown, Csv, JsonLines } format = Format::Unknown;
    int where[std::size(referenceKeys)] = {-1, -1, -1, -1}; // CSV: each key's column
    int width = 0;
    const QString shown = QDir::toNativeSeparators(path);

    const auto take = [&](const QByteArray &line, int lineNumber, bool tooLong) {
        if (format == Format::Unknown) {
            if (tooLong) {
                load.error = tr("%1, line %2: longer than any header or stroke").arg(shown).arg(lineNumber);
                return false;
            }
            // The JSON branch falls through, because this line is already a stroke; the CSV branch
            // returns, because its line was the header.
            if (line.trimmed().startsWith('{')) {
                format = Format::JsonLines;
            } else {
                format = Format::Csv;
                const std::optional<QList<QByteArray>> header = csvFields(line);
                QStringList names;
                for (const QByteArray &name : header.value_or(QList<QByteArray>()))
                    names << QString::fromUtf8(name).trimmed();
                width = names.size();
                for (std::size_t k = 0; k < std::size(referenceKeys); ++k) {
                    const QString wanted = nameOf(referenceKeys[k]);
                    const auto found = std::find_if(names.cbegin(), names.cend(), [&wanted](const QString &name) {
                        return name.compare(wanted, Qt::CaseInsensitive) == 0;
                    });
                    where[k] = found == names.cend() ? -1 : int(found - names.cbegin());
                    // Ends the load, since without time, latitude or longitude not one row could
                    // be used. A missing peak current column just leaves that value unset.
                    if (where[k] < 0 && k < 3) {
                        load.error = tr("%1: the header line names no column \"%2\" (%3); --columns maps other names")
                                         .arg(shown, nameOf(referenceKeys[k]), names.join(QLatin1Char(',')));
                        return false;
                    }
                }
                return true;
            }
        }
        if (tooLong) {
            skip(load, path, lineNumber, tr("longer than any stroke"));
            return true;
        }
        QString timeText;
        QByteArray latText, lonText, peakText;
        if (format == Format::Csv) {
            const std::optional<QList<QByteArray>> fields = csvFields(line);
            // Equal widths also guarantee that the column positions found in the header are valid
            // for this row.
            if (!fields || fields->size() != width) {
                skip(load, path, lineNumber,
                     tr("%1 fields where the header has %2").arg(fields ? fields->size() : 0).arg(width));
                return true;
            }
            timeText = QString::fromLatin1(fields->at(where[0]));
            latText = fields->at(where[1]);
            lonText = fields->at(where[2]);
            if (where[3] >= 0)
                peakText = fields->at(where[3]);
        } else {
            QJsonParseError parseError{};
            const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                skip(load, path, lineNumber, tr("not a JSON object"));
                return true;
            }
            const QJsonObject object = document.object();
            const auto text = [&object](const QString &key) {
                const QJsonValue value = object.value(key);
                // Numbers go back to text so that both formats share the checks below; 17
                // significant digits bring back the same double. A missing key gives empty text.
                // Unlike CSV header names, JSON keys must match in case.
                return value.isDouble() ? QByteArray::number(value.toDouble(), 'g', 17) : value.toString().toUtf8();
            };
            timeText = object.value(nameOf("time")).toString();
            latText = text(nameOf("lat"));
            lonText = text(nameOf("lon"));
            peakText = text(nameOf("peak_current_ka"));
        }
        TimeProblem problem = TimeProblem::None;
        const std::optional<qint64> time = parseTime(timeText, &problem);
        // Fatal rather than skipped: guessing the zone could shift strokes by hours and spoil the
        // matching without any sign of it.
        if (problem == TimeProblem::NoOffset) {
            load.error = tr("%1, line %2: the time \"%3\" has no offset from UTC (Z or +HH:MM), so its instant is "
                            "unknown")
                             .arg(shown)
                             .arg(lineNumber)
                             .arg(timeText);
            return false;
        }
        const std::optional<double> lat = number(latText, -90, 90);
        const std::optional<double> lon = number(lonText, -180, 180);
        std::optional<double> peak;
        // An absent peak current is fine and stays unset, but one that is present and unreadable
        // costs the whole line.
        if (!peakText.trimmed().isEmpty()) {
            peak = number(peakText, -1e6, 1e6);
            if (!peak) {
                skip(load, path, lineNumber,
                     tr("the peak current \"%1\" is no number").arg(QString::fromUtf8(peakText)));
                return true;
            }
        }
        if (!time)
            skip(load, path, lineNumber, tr("the time \"%1\" is not ISO 8601").arg(timeText));
        else if (!lat || !lon)
            skip(load, path, lineNumber, tr("no latitude and longitude in degrees"));
        else
            load.strokes.append({*time, *lat, *lon, peak});
        return true;
    };
    if (!eachLine(path, load, take))
        load.strokes.clear();
    return load;
}

// The format comes from the path here, not from the content as for strokes. Each distinct settings
// object is stored once, and events refer to it by index.
ReferenceInputs::Journal ReferenceInputs::readJournal(const QString &path)
{
    Journal load;
    const StormJournal::Format format = StormJournal::formatOf(path);
    QHash<QString, int> settingsIndex;
    const auto take = [&](const QByteArray &line, int lineNumber, bool tooLong) {
        if (format == StormJournal::Format::Csv && lineNumber == 1) {
            // The header must match exactly, since no column mapping exists for journals. A first
            // line that was too long arrives empty and fails here too.
            if (line == StormJournal::csvHeader().toUtf8())
                return true;
            load.error = tr("%1 is not a lightning journal: its first line is not \"%2\"")
                             .arg(QDir::toNativeSeparators(path), StormJournal::csvHeader());
            return false;
        }
        const std::optional<QJsonObject> record = tooLong ? std::nullopt : StormJournal::parseLine(line, format);
        if (!record) {
            skip(load, path, lineNumber, tr("not an event record"));
            return true;
        }
        // No problem pointer is passed, so a time without an offset skips just this record instead
        // of ending the load.
        const std::optional<qint64> time = parseTime(record->value(QLatin1String("time")).toString());
        const QJsonValue distance = record->value(QLatin1String("distance_km"));
        const QString kindText = record->value(QLatin1String("kind")).toString();
        const int distanceKm = distance.toInt(-1);
        std::optional<ReferenceCheck::Kind> kind;
        if (kindText == QLatin1String("lightning"))
            kind = ReferenceCheck::Kind::Lightning;
        else if (kindText == QLatin1String("disturber"))
            kind = ReferenceCheck::Kind::Disturber;
        else if (kindText == QLatin1String("noise"))
            kind = ReferenceCheck::Kind::Noise;
        // A distance that is missing or not a number has become -1, and the last comparison
        // refuses fractions, so what remains is a whole number from 0 to 255.
        if (!time || !kind || distanceKm < 0 || distanceKm > 255 || distance.toDouble() != distanceKm) {
            skip(load, path, lineNumber, tr("not an event record"));
            return true;
        }
        int settings = -1;
        const QJsonObject settingsObject = record->value(QLatin1String("settings")).toObject();
        if (!settingsObject.isEmpty()) {
            // QJsonObject keeps its keys sorted, so equal settings give the same compact text
            // whatever order the journal wrote them in.
            const QString key = QString::fromUtf8(QJsonDocument(settingsObject).toJson(QJsonDocument::Compact));
            settings = settingsIndex.value(key, -1);
            if (settings < 0) {
                // The size before appending is the new entry's index: the first object gets 0, a
                // repeat of it 0 again, and the next different one 1.
                settings = load.settings.size();
                settingsIndex.insert(key, settings);
                load.settings.append(settingsObject);
            }
        }
        load.events.append({*time, distanceKm, *kind, settings});
        return true;
    };
    if (!eachLine(path, load, take)) {
        // Events and table are emptied together, because the events' indexes mean nothing without
        // the table.
        load.events.clear();
        load.settings.clear();
    }
    return load;
}

// The counts are taken from the vectors as they are now, so call this before moving them
// elsewhere; skipped lines are counted apart from the records read.
QJsonObject ReferenceInputs::describe(const QString &referencePath, const Strokes &strokes, const QString &journalPath,
                                      const Journal &journal)
{
    return {
        {QStringLiteral("reference"), QJsonObject{{QStringLiteral("file"), QDir::toNativeSeparators(referencePath)},
                                                  {QStringLiteral("strokes_read"), strokes.strokes.size()},
                                                  {QStringLiteral("skipped_lines"), strokes.skipped}}},
        {QStringLiteral("journal"), QJsonObject{{QStringLiteral("file"), QDir::toNativeSeparators(journalPath)},
                                                {QStringLiteral("events_read"), journal.events.size()},
                                                {QStringLiteral("skipped_lines"), journal.skipped}}},
    };
}
