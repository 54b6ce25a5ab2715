#pragma once

#include "survey/SiteSurveyReport.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class YW3108Communication;

// Surveys the place the board stands in, in fair weather, for as long as it may: for each
// setting SiteSurveySearch asks for, it writes noise floor, watchdog, spike rejection and an unmasked disturber interrupt,
// clears the board's log by setting its clock, lets the board time the step asks for pass and
// counts the events the log then holds by kind, looking at the log every few board seconds
// meanwhile so that an event which makes the setting noisy ends the measurement at once. The
// board clock says when the time is over, so a board whose time runs faster is surveyed as fast. Waits go through KOVPause::later: the event loop
// runs meanwhile and cancel() takes effect at the next look at the board.
//
// The sensor settings the chip had (registers 0x01 to 0x03) are written back when the survey
// ends, is cancelled or fails; applyRecommended() writes the recommendation instead, and
// storeSettings() then asks the board to keep it. The log's events are lost to the survey's
// clearing: the survey is for a board set up at a new place, before it watches.
class SiteSurvey : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Idle, Running, Done, Cancelled, BoardLost };

    static constexpr int DefaultMinutes = 30;
    static constexpr int MaxMinutes = 24 * 60;
    // Board seconds a measurement is given at least; an event that makes its setting noisy
    // ends it sooner.
    static constexpr int MeasurementSeconds = 60;

    explicit SiteSurvey(YW3108Communication *communication, QObject *parent = nullptr);
    // Restores the settings of a survey that still runs.
    ~SiteSurvey() override;

    // The board time the survey may take, in minutes; clamped to 1..MaxMinutes.
    void setMinutes(int minutes);
    int minutes() const { return allowedMinutes; }

    void start();
    void cancel();

    bool isRunning() const { return state == Outcome::Running; }
    Outcome outcome() const { return state; }
    QString message() const { return ending; }
    // The measurements so far; the verdict once Done.
    const SiteSurveyReport &report() const { return surveyReport; }
    bool restored() const { return settingsRestored; }

    // Writes the recommended settings of a Done survey; the communication status, -1 without one.
    int applyRecommended();
    bool applied() const { return recommendationApplied; }
    // Asks the board to store its settings; -1 before applyRecommended.
    int storeSettings();

    // Writes noise floor, watchdog, spike rejection and the disturber mask, leaving the registers'
    // other bits; the first failing status, 0 when all were taken.
    static int writeSettings(YW3108Communication &communication, const SiteSurveyReport::Settings &settings);
    // The same settings as the chip holds them; false when they could not be read.
    static bool readSettings(YW3108Communication &communication, SiteSurveyReport::Settings &settings);

signals:
    // minutesDone of the board minutes allowed have been measured; settings is what runs now.
    void progress(double minutesDone, int minutesAllowed, const SiteSurveyReport::Settings &settings);
    void measured(const SiteSurveyReport::Measurement &measurement);
    void finished();

private:
    void measureNext();
    void look();
    bool restore();
    void lost(const QString &when);
    void finish(Outcome outcome, const QString &message = QString());

    YW3108Communication *const communication;
    int allowedMinutes = DefaultMinutes;
    Outcome state = Outcome::Idle;
    QString ending;
    SiteSurveyReport surveyReport;
    QVector<SiteSurveyReport::Measurement> measurements;
    SiteSurveyReport::Settings current;
    QByteArray original;
    QDateTime windowStart;
    qint64 pcAtWindowStart = 0;
    qint64 plannedSeconds = MeasurementSeconds;
    qint64 secondsRead = 0;
    bool disturbersMatter = true;
    int waitMs = 0;
    double minutesUsed = 0;
    bool cancelRequested = false;
    bool settingsRestored = false;
    bool recommendationApplied = false;
};
