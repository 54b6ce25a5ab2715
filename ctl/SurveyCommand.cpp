// survey: the site survey's measurements and recommended settings.

#include "ctl/YW3108Ctl.h"

#include "base/StopSignals.h"
#include "ctl/StandardStreams.h"
#include "sensor/YW3108Communication.h"
#include "survey/SiteSurvey.h"

#include <QEventLoop>

#include <cstdio>

namespace {

// Words one group of settings for both the progress lines and the recommendation; the fourth
// marker becomes empty when disturbers are not masked.
QString settingsText(const SiteSurveyReport::Settings &settings)
{
    return QStringLiteral("noise floor %1, watchdog %2, spike rejection %3%4")
        .arg(settings.noiseFloor)
        .arg(settings.watchdog)
        .arg(settings.spikeRejection)
        .arg(settings.maskDisturbers ? QStringLiteral(", disturbers masked") : QString());
}

} // namespace

// Runs the survey in a local event loop, then writes or stores the recommended settings if asked,
// and reports last, so that the output can say what was applied.
int YW3108Ctl::survey()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("survey takes no arguments"));
    int minutes = SiteSurvey::DefaultMinutes;
    // A null text means the option was not given and keeps the default. parseNumber is handed only
    // the maximum, so the lower bound of 1 is tested here.
    if (!options.minutes.isNull()
        && (!RegisterTarget::parseNumber(options.minutes, SiteSurvey::MaxMinutes, minutes) || minutes < 1))
        return fail(Usage, QStringLiteral("--minutes takes 1 to %1 minutes of board time, not \"%2\"")
                               .arg(SiteSurvey::MaxMinutes)
                               .arg(options.minutes));
    // Created before connect: a signal that arrives while connecting is kept, and cancels the
    // survey once the loop runs.
    StopSignals stopSignals;
    if (const int code = connect())
        return code;

    SiteSurvey survey(communication.get());
    survey.setMinutes(minutes);
    QEventLoop loop;
    QObject::connect(&survey, &SiteSurvey::finished, &loop, &QEventLoop::quit);
    // A signal cancels: the survey puts the settings back before it ends.
    stopSignals.onSignal([&survey] { survey.cancel(); });
    // Progress goes to the standard error, which keeps it out of the table on the standard output.
    if (!options.json && !options.quiet)
        QObject::connect(&survey, &SiteSurvey::measured, [](const SiteSurveyReport::Measurement &m) {
            StandardStreams::write(stderr, QStringLiteral("yw3108ctl: measured %1: %2 noise, %3 disturbers, "
                                                          "%4 lightning in %5 min\n")
                                               .arg(settingsText(m.settings))
                                               .arg(m.noise)
                                               .arg(m.disturbers)
                                               .arg(m.lightning)
                                               .arg(m.minutes, 0, 'f', 1));
        });
    // finished has to be emitted from within exec: a quit that came before exec would have no
    // effect, and the loop would go on waiting.
    survey.start();
    loop.exec();
    // Cancelled by a signal, or the board went: the settings are back as they were where it can be.
    if (survey.outcome() != SiteSurvey::Outcome::Done)
        return fail(Communication, survey.message());
    // --store implies --apply, because the settings are written to the board first and stored from
    // there.
    const bool apply = options.apply || options.store;
    if (apply) {
        if (const int status = survey.applyRecommended())
            return communicationFailure(QStringLiteral("writing the recommended settings"), status);
        if (options.store) {
            if (const int status = survey.storeSettings())
                return communicationFailure(QStringLiteral("storing the settings on the board"), status);
        }
    }

    const SiteSurveyReport &report = survey.report();
    // An unusable site is a result and not a failure of the survey: the report is still printed in
    // full, and only the exit code differs.
    const int code = report.verdict == SiteSurveyReport::Verdict::Unusable ? Verify : Ok;
    if (options.json) {
        QJsonObject json = report.json();
        // The limit the survey was given, default included. "stored" can repeat the option, since
        // a failed store has already returned above.
        json.insert(QStringLiteral("minutes_allowed"), minutes);
        json.insert(QStringLiteral("applied"), survey.applied());
        json.insert(QStringLiteral("stored"), options.store);
        print(json);
        return code;
    }
    printLine(QStringLiteral("noise floor  watchdog  spike rej.  minutes  noise/min  disturbers/min  lightning/min"));
    // The widths follow the header: "noise floor" is 11 characters wide, and "  watchdog" is the
    // separating space plus 9. A changed heading needs its width changed too. The last three
    // columns are rates per minute, so that measurements of different length compare.
    for (const SiteSurveyReport::Measurement &m : report.measurements)
        printLine(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                      .arg(m.settings.noiseFloor, 11)
                      .arg(m.settings.watchdog, 9)
                      .arg(m.settings.spikeRejection, 11)
                      .arg(m.minutes, 8, 'f', 1)
                      .arg(m.perMinute(m.noise), 10, 'f', 1)
                      .arg(m.perMinute(m.disturbers), 15, 'f', 1)
                      .arg(m.perMinute(m.lightning), 14, 'f', 1));
    printLine(QString());
    printLine(QStringLiteral("verdict: %1").arg(SiteSurveyReport::verdictText(report.verdict)));
    printLine(QStringLiteral("recommended: %1").arg(settingsText(report.recommended)));
    printLine(report.sentence());
    printLine(report.costSentence());
    if (survey.applied())
        printLine(options.store ? QStringLiteral("applied and stored on the board")
                                : QStringLiteral("applied; `yw3108ctl store` keeps them on the board"));
    return code;
}
