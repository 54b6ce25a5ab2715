#pragma once

#include "verify/ReferenceCheck.h"

#include <QDialog>
#include <QJsonObject>
#include <QThread>

#include <memory>
#include <optional>

class QDoubleSpinBox;
class QImage;
class QLabel;
class QLineEdit;
class QPushButton;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotHistogram;

// "Check Against Reference...": the journal held against a reference lightning network's strokes,
// as yw3108ctl verify does, with three plots: the chip's distance against the reference's for each
// hit (each chip distance step a row of points), detection efficiency by distance band, and the
// hourly timeline of chip events and flashes within range. Save Report writes a PDF or an HTML page
// with the figures, the plots, the files and the chip settings in force.
class ReferenceCheckWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ReferenceCheckWindow(QWidget *parent = nullptr);
    ~ReferenceCheckWindow() override;

    // Starts reading both files in the background, to show the figures when done (checkFinished);
    // false with the reason shown when the settings are refused or a check still runs.
    bool check();
    // The report of the last check, after the file's suffix: ".pdf" or else HTML.
    bool saveReport(const QString &fileName, QString &error);
    const std::optional<ReferenceCheck::Result> &result() const { return lastResult; }

signals:
    // A check ended: its figures are shown, or (false) its reason.
    void checkFinished(bool ok);

private slots:
    void saveReportAs();

private:
    // What the worker found.
    struct Outcome
    {
        QString error;
        ReferenceCheck::Result result;
        QJsonObject inputs;
        int skipped = 0;
        QString firstWarning;
        QString summary;
    };
    void finish(const Outcome &outcome, const ReferenceCheck::Settings &settings);
    QString reportHtml(bool embedImages) const;
    QImage plotImage(QwtPlot *plot) const;
    void showResult();
    void showMessage(const QString &text, bool problem);

    QLineEdit *reference = nullptr;
    QLineEdit *columns = nullptr;
    QLineEdit *journal = nullptr;
    QDoubleSpinBox *lat = nullptr;
    QDoubleSpinBox *lon = nullptr;
    QDoubleSpinBox *window = nullptr;
    QLineEdit *from = nullptr;
    QLineEdit *to = nullptr;
    QPushButton *checkButton = nullptr;
    QPushButton *saveButton = nullptr;
    QLabel *message = nullptr;
    QLabel *figures = nullptr;
    QwtPlot *distancePlot = nullptr;
    QwtPlot *efficiencyPlot = nullptr;
    QwtPlot *timelinePlot = nullptr;
    QwtPlotCurve *pairsCurve = nullptr;
    QwtPlotCurve *equalCurve = nullptr;
    QwtPlotHistogram *efficiencyBars = nullptr;
    QwtPlotCurve *chipHours = nullptr;
    QwtPlotCurve *flashHours = nullptr;

    std::optional<ReferenceCheck::Result> lastResult;
    ReferenceCheck::Settings lastSettings;
    QJsonObject lastInputs;
    std::unique_ptr<QThread> worker;
};
