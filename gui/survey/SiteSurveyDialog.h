#pragma once

#include "survey/SiteSurvey.h"

#include <QDialog>
#include <QStandardItemModel>

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotMarker;
class YW3108Communication;

// The site survey: runs it with a progress bar and Cancel, plots the rates of noise,
// disturbers and lightning per setting tried, lists the measurements, says the verdict, the
// recommendation and its cost; applies the recommendation and, as a second choice, has the
// board store it; exports the measurements (CSV) with the report (JSON) and the plot (PNG).
class SiteSurveyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SiteSurveyDialog(YW3108Communication *communication, QWidget *parent = nullptr);
    ~SiteSurveyDialog() override;

    // Start and the board actions need an identified chip; a survey that runs when the chip
    // goes ends by itself at its next look at the board.
    void setChipIdentified(bool identified);

    SiteSurvey survey;
    QSpinBox *sbMinutes;
    QPushButton *pbStart;
    QPushButton *pbCancel;
    QPushButton *pbApply;
    QPushButton *pbStore;
    QPushButton *pbExport;
    QPushButton *pbSavePicture;
    QPushButton *pbClose;
    QProgressBar *pgSurvey;
    QLabel *lbVerdict;
    QLabel *lbRecommended;
    QLabel *lbCost;
    QLabel *lbStatus;
    QwtPlot *plot;
    QTableView *tvMeasurements;

public slots:
    // Cancels a running survey; the settings are restored before it ends.
    void reject() override;

private:
    void start();
    void cancel();
    void apply();
    void store();
    void exportReport();
    void savePicture();
    void showProgress(double minutesDone, int minutesAllowed, const SiteSurveyReport::Settings &settings);
    // The measurements so far in plot and table.
    void showMeasurements();
    void showOutcome();
    void updateButtons();

    // The board's, held for the survey's run.
    YW3108Communication *communication;
    bool chipIdentified = false;
    QStandardItemModel model;
    QwtPlotCurve *noiseCurve = nullptr;
    QwtPlotCurve *disturberCurve = nullptr;
    QwtPlotCurve *lightningCurve = nullptr;
    QwtPlotMarker *floodLine = nullptr;
    QwtPlotMarker *recommendedMarker = nullptr;
};
