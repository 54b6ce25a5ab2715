// The journal checked against a reference lightning network.

#include "ctl/YW3108Ctl.h"

#include "ctl/StandardOutput.h"
#include "ctl/StandardStreams.h"
#include "verify/ReferenceCheck.h"
#include "verify/ReferenceInputs.h"
#include "watch/StormJournal.h"

#include <QDir>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

namespace {
// Each listed warning gets its own line, and the closing line counts only the skipped lines that
// have none: with 5 warnings and 12 skipped it reports 7 more. When every skipped line has its
// warning, the closing line is left out.
void warn(const QStringList &warnings, int skipped, const QString &path, bool quiet)
{
    if (quiet)
        return;
    for (const QString &warning : warnings)
        StandardStreams::write(stderr, QStringLiteral("yw3108ctl: %1\n").arg(warning));
    if (skipped > warnings.size())
        StandardStreams::write(stderr, QStringLiteral("yw3108ctl: %1: %2 more lines skipped\n")
                                           .arg(QDir::toNativeSeparators(path))
                                           .arg(skipped - int(warnings.size())));
}
} // namespace

// Checks all the options before it opens a file, so a usage error costs no reading.
int YW3108Ctl::verify()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("verify takes no argument \"%1\"").arg(options.arguments.first()));
    if (options.reference.isEmpty())
        return fail(Usage, QStringLiteral("verify needs --reference FILE, the reference network's strokes"));
    ReferenceCheck::Settings settings;
    // An empty --station splits into one empty part, so both flags stay false and the refusal
    // below covers it, as it does a third part.
    const QStringList station = options.station.split(QLatin1Char(','));
    bool latOk = false;
    bool lonOk = false;
    if (station.size() == 2) {
        settings.stationLat = station.at(0).trimmed().toDouble(&latOk);
        settings.stationLon = station.at(1).trimmed().toDouble(&lonOk);
    }
    if (!latOk || !lonOk || std::abs(settings.stationLat) > 90 || std::abs(settings.stationLon) > 180)
        return fail(Usage, QStringLiteral("--station takes the station's LAT,LON in degrees (52.52,13.40), not \"%1\"")
                               .arg(options.station));
    if (!options.window.isNull()) {
        bool ok = false;
        settings.windowSeconds = options.window.toDouble(&ok);
        if (!ok || !std::isfinite(settings.windowSeconds) || settings.windowSeconds < 0
            || settings.windowSeconds > 3600)
            return fail(Usage, QStringLiteral("--window takes seconds from 0 to 3600, not \"%1\"").arg(options.window));
    }
    // A time that was not given counts as success and leaves its bound unset. For a bad one the
    // message is printed here, so the caller only has to return the code.
    const auto instant = [](const QString &text, const char *name, std::optional<qint64> &ms) {
        if (text.isNull())
            return true;
        ms = ReferenceInputs::parseTime(text);
        if (!ms)
            fail(Usage, QStringLiteral("--%1 takes an ISO 8601 time with its offset (2020-06-01T14:00:00+02:00 or "
                                       "...Z), not \"%2\"")
                            .arg(QLatin1String(name), text));
        return bool(ms);
    };
    // The second time is not parsed once the first has failed, so one run reports one bad time.
    if (!instant(options.from, "from", settings.fromMs) || !instant(options.to, "to", settings.toMs))
        return Usage;
    // Equal times are refused too, as they would leave no span between them.
    if (settings.fromMs && settings.toMs && *settings.toMs <= *settings.fromMs)
        return fail(Usage, QStringLiteral("--to must come after --from"));
    QHash<QString, QString> columns;
    QString error;
    if (!ReferenceInputs::parseColumns(options.columns, columns, error))
        return fail(Usage, error);

    const QString journalPath = options.journal.isEmpty() ? StormJournal::defaultPath() : options.journal;
    const ReferenceInputs::Strokes strokes = ReferenceInputs::readStrokes(options.reference, columns);
    if (!strokes.error.isEmpty())
        return fail(File, strokes.error);
    const ReferenceInputs::Journal journal = ReferenceInputs::readJournal(journalPath);
    if (!journal.error.isEmpty())
        return fail(File, journal.error);
    // Both files have been read by now: if either fails, its error is the only thing told and no
    // warnings come before it.
    warn(strokes.warnings, strokes.skipped, options.reference, options.quiet);
    warn(journal.warnings, journal.skipped, journalPath, options.quiet);

    const ReferenceCheck::Result result = ReferenceCheck::check(settings, journal.events, strokes.strokes,
                                                                journal.settings);
    // JSON is tested before CSV, so it wins if both are set; the summary is what remains when
    // neither is.
    if (options.json) {
        print(ReferenceCheck::toJson(result, settings,
                                     ReferenceInputs::describe(options.reference, strokes, journalPath, journal)));
    } else if (options.csv) {
        StandardOutput::write(ReferenceCheck::pairsCsv(result).toUtf8());
    } else {
        for (const QString &line : ReferenceCheck::summary(result))
            printLine(line);
    }
    // The code says that the check ran, not how well the journal agreed with the reference.
    return Ok;
}
