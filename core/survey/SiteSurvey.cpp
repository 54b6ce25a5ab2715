/*
 * Runs a survey as a chain of short steps on the event loop. start() queues measureNext(), which
 * saves the chip's registers once, asks the search for the next settings, writes them and
 * schedules look(). look() comes back until the planned board time is over or the events have
 * settled the matter, then appends the measurement and queues measureNext() again. The
 * measurements gathered so far steer the search, and original is what restore() writes back before
 * an ending is reported through finish().
 */
#include "survey/SiteSurvey.h"

#include "base/KOVPause.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "survey/SiteSurveySearch.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace {
// The registers from here on are read in one call, so bytes 0, 1 and 2 of the answer belong to
// 0x01, 0x02 and 0x03.
constexpr quint8 firstRegister = 0x01;
constexpr int registerCount = 3;
constexpr quint8 maskDisturberBit = 0x20;
constexpr int firstLookMs = 20;
constexpr int longestLookMs = 5000;
// Board seconds between looks at the log while a measurement runs.
constexpr qint64 lookSeconds = 5;
} // namespace

SiteSurvey::SiteSurvey(YW3108Communication *communication, QObject *parent)
    : QObject(parent)
    , communication(communication)
{
    qRegisterMetaType<SiteSurveyReport::Settings>();
}

// A survey that has ended already tried to restore; doing so again here would undo a
// recommendation applied since.
SiteSurvey::~SiteSurvey()
{
    if (isRunning())
        restore();
}

void SiteSurvey::setMinutes(int minutes)
{
    allowedMinutes = std::clamp(minutes, 1, int(MaxMinutes));
}

int SiteSurvey::writeSettings(YW3108Communication &communication, const SiteSurveyReport::Settings &settings)
{
    // Noise floor 2 and watchdog 3 give 0x23. The mask 0x7F below leaves bit 7 out of the change.
    const quint8 thresholds = quint8((std::clamp(settings.noiseFloor, 0, 7) << 4)
                                     | std::clamp(settings.watchdog, 0, 15));
    if (const int status = communication.modifyRegister(0x01, 0x7F, thresholds))
        return status;
    if (const int status = communication.modifyRegister(0x02, 0x0F, quint8(std::clamp(settings.spikeRejection, 0, 15))))
        return status;
    return communication.modifyRegister(0x03, maskDisturberBit, settings.maskDisturbers ? maskDisturberBit : 0);
}

bool SiteSurvey::readSettings(YW3108Communication &communication, SiteSurveyReport::Settings &settings)
{
    QByteArray values;
    if (communication.hwReadMultiRegister(firstRegister, registerCount, values) != 0 || values.size() < registerCount)
        return false;
    // The cast comes before the shift because char may be signed. 0x23 gives back noise floor 2
    // and watchdog 3, the inverse of writeSettings().
    settings.noiseFloor = (quint8(values.at(0)) >> 4) & 0x07;
    settings.watchdog = quint8(values.at(0)) & 0x0F;
    settings.spikeRejection = quint8(values.at(1)) & 0x0F;
    settings.maskDisturbers = quint8(values.at(2)) & maskDisturberBit;
    return true;
}

void SiteSurvey::start()
{
    if (isRunning())
        return;
    state = Outcome::Running;
    ending.clear();
    surveyReport = SiteSurveyReport();
    measurements.clear();
    // Emptied so that measureNext() reads the chip afresh: settings applied after an earlier
    // survey are then the ones to go back to.
    original.clear();
    minutesUsed = 0;
    cancelRequested = false;
    settingsRestored = false;
    recommendationApplied = false;
    QMetaObject::invokeMethod(this, &SiteSurvey::measureNext, Qt::QueuedConnection);
}

void SiteSurvey::cancel()
{
    if (isRunning())
        cancelRequested = true;
}

void SiteSurvey::lost(const QString &when)
{
    const bool back = restore();
    finish(Outcome::BoardLost,
           tr("The board left or stopped answering %1: the survey stopped and nothing was applied%2.")
               .arg(when,
                    back ? tr("; the settings are back as they were") : tr("; the settings could not be restored")));
}

void SiteSurvey::measureNext()
{
    if (!isRunning())
        return;
    if (!communication->isConnected()) {
        lost(tr("before a measurement"));
        return;
    }
    if (cancelRequested) {
        restore();
        finish(Outcome::Cancelled, tr("The survey was cancelled; the settings are back as they were."));
        return;
    }
    // Read once, before the first write; a later round would save the survey's own trial values.
    // If the read fails nothing has been changed, so the settings count as restored.
    if (original.isEmpty()) {
        QByteArray values;
        if (communication->hwReadMultiRegister(firstRegister, registerCount, values) != 0
            || values.size() < registerCount) {
            settingsRestored = true;
            finish(Outcome::BoardLost,
                   tr("The board left or did not answer before the survey began; nothing was written."));
            return;
        }
        original = values.left(registerCount);
    }
    const std::optional<SiteSurveySearch::Step> next = SiteSurveySearch::next(measurements);
    // A measurement lasts its board seconds and the board clock's second or so beyond.
    const qint64 secondsLeft = std::llround((allowedMinutes - minutesUsed) * 60);
    const bool outOfTime = next && secondsLeft < MeasurementSeconds;
    if (!next || outOfTime) {
        // The second argument is true when the search had come to its end or lacked time only for
        // its confirming step; a search cut short earlier passes false.
        surveyReport = SiteSurveyReport::evaluate(measurements, !next || next->confirming);
        if (restore())
            finish(Outcome::Done);
        else
            finish(Outcome::BoardLost, tr("The board left or stopped answering when the settings were to be restored "
                                          "after the survey; nothing was applied."));
        return;
    }
    current = next->settings;
    disturbersMatter = next->disturbersMatter;
    // A step that asks for 2.5 minutes gets 150 seconds, or what is left if that is less. The
    // confirming step gets all the time left.
    plannedSeconds = next->confirming ? secondsLeft : std::min(secondsLeft, qint64(std::ceil(next->minutes * 60)));
    // Setting the clock starts the log over: what it holds afterwards came at these settings.
    if (writeSettings(*communication, current) != 0 || communication->setRTCTime() != 0
        || communication->getRTCTime(windowStart) != 0 || !windowStart.isValid()) {
        lost(tr("while the settings were written"));
        return;
    }
    // Taken together with windowStart, so that look() can work out how fast board time runs
    // against the computer's.
    pcAtWindowStart = QDateTime::currentMSecsSinceEpoch();
    secondsRead = 0;
    waitMs = firstLookMs;
    emit progress(minutesUsed, allowedMinutes, current);
    KOVPause::later(waitMs, this, [this] { look(); });
}

void SiteSurvey::look()
{
    if (!isRunning())
        return;
    if (!communication->isConnected()) {
        lost(tr("during a measurement"));
        return;
    }
    if (cancelRequested) {
        restore();
        finish(Outcome::Cancelled, tr("The survey was cancelled; the settings are back as they were."));
        return;
    }
    QDateTime boardNow;
    if (communication->getRTCTime(boardNow) != 0 || !boardNow.isValid()) {
        lost(tr("during a measurement"));
        return;
    }
    const qint64 elapsed = std::max<qint64>(0, windowStart.secsTo(boardNow));
    SiteSurveyReport::Measurement measurement;
    measurement.settings = current;
    measurement.minutes = elapsed / 60.0;
    // The log is read once a board second has passed since it was last: an event that makes
    // the setting noisy ends the measurement, there being nothing more it could show.
    const bool over = elapsed >= plannedSeconds;
    if (over || elapsed > secondsRead) {
        LightningHistory history;
        if (!history.read(*communication, QDateTime::currentDateTime())) {
            lost(tr("while its log was read"));
            return;
        }
        secondsRead = elapsed;
        // The whole log is counted into a new measurement at each reading, because events seen at
        // an earlier look are still in it.
        for (const LightningHistory::Event &event : history.events()) {
            switch (event.kind) {
            case LightningHistory::Kind::Lightning:
                ++measurement.lightning;
                break;
            case LightningHistory::Kind::Disturber:
                ++measurement.disturbers;
                break;
            case LightningHistory::Kind::Noise:
                ++measurement.noise;
                break;
            }
        }
    }
    // Disturbers at once a minute over the whole spell are let be: only more settle it. Noise
    // at the highest noise floor tells nothing more.
    const bool settled = (!measurement.noiseQuiet() && current.noiseFloor < SiteSurveyReport::MaxNoiseFloor)
                         || !measurement.strikeQuiet()
                         || (disturbersMatter && measurement.disturbers > std::max(plannedSeconds / 60.0, 1.0));
    // With 150 seconds planned the disturber limit is 2.5, so the third one ends the measurement;
    // with 60 it is 1 and the second does.
    if (!over && !settled) {
        emit progress(minutesUsed + elapsed / 60.0, allowedMinutes, current);
        // The board's pace as seen so far decides the next look, which comes within
        // lookSeconds of board time; a clock that seems to stand (one second's resolution)
        // is looked at less and less often.
        const qint64 pcElapsed = QDateTime::currentMSecsSinceEpoch() - pcAtWindowStart;
        const qint64 ahead = std::min<qint64>(plannedSeconds - elapsed, lookSeconds);
        // If 2 board seconds took 500 ms, the next 5 are due in 1250 ms. While the clock stands,
        // the waits go 20, 40, 80 and so on up to 5000.
        waitMs = elapsed > 0 && pcElapsed > 0
                     ? int(std::clamp<qint64>(ahead * pcElapsed / elapsed, firstLookMs, longestLookMs))
                     : std::min(2 * waitMs, longestLookMs);
        KOVPause::later(waitMs, this, [this] { look(); });
        return;
    }
    measurements.append(measurement);
    // Up to a second more passed than the board clock's whole seconds say.
    minutesUsed += measurement.minutes + 1.0 / 60;
    surveyReport = SiteSurveyReport::evaluate(measurements, false);
    emit measured(measurement);
    emit progress(minutesUsed, allowedMinutes, current);
    // Queued rather than called, so the rounds do not nest on the stack, and a cancel() made in a
    // directly connected slot above is seen before anything more is written.
    QMetaObject::invokeMethod(this, &SiteSurvey::measureNext, Qt::QueuedConnection);
}

// An empty original means that the survey wrote nothing, which counts as restored. Otherwise the
// registers go back under the same masks writeSettings() uses, and the first failure stops the
// rest and makes the result false.
bool SiteSurvey::restore()
{
    if (original.isEmpty()) {
        settingsRestored = true;
        return true;
    }
    settingsRestored = communication->isConnected()
                       && communication->modifyRegister(0x01, 0x7F, quint8(original.at(0))) == 0
                       && communication->modifyRegister(0x02, 0x0F, quint8(original.at(1))) == 0
                       && communication->modifyRegister(0x03, maskDisturberBit, quint8(original.at(2))) == 0;
    return settingsRestored;
}

// State and message are set before the signal, so a slot can read the outcome or start a new
// survey at once. Callers restore first and return right after, since the state may have changed
// again by then.
void SiteSurvey::finish(Outcome outcome, const QString &message)
{
    state = outcome;
    ending = message;
    emit finished();
}

// Done is reached only after restore() succeeded, so the recommendation goes on top of the chip's
// earlier settings. A failed write also clears the mark of an earlier success, and storeSettings()
// then refuses.
int SiteSurvey::applyRecommended()
{
    if (state != Outcome::Done || !communication->isConnected())
        return -1;
    const int status = writeSettings(*communication, surveyReport.recommended);
    recommendationApplied = status == 0;
    return status;
}

// Without an applied recommendation the board would be asked to keep whatever settings it happens
// to hold; start() clears the mark as well.
int SiteSurvey::storeSettings()
{
    if (!recommendationApplied || !communication->isConnected())
        return -1;
    return communication->saveSettings();
}
