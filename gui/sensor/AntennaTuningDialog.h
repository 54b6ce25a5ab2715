#pragma once

#include "tuning/AntennaTuningSweep.h"
#include "ui_AntennaTuningDialog.h"

#include <QDialog>
#include <QImage>
#include <QStandardItemModel>

class QwtPlotCurve;
class QwtPlotIntervalCurve;
class QwtPlotMarker;
class YW3108Communication;

// The antenna tuning report: runs the sweep with a progress bar and Cancel, plots frequency
// against tuning capacitance with the target band, the spread as error bars and the best step
// marked, says the verdict, lists the steps, applies the best step and, as a second choice,
// has the board store it; exports the steps (CSV) with the report (JSON) and the plot (PNG).
class AntennaTuningDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AntennaTuningDialog(YW3108Communication *communication, QWidget *parent = nullptr);
    ~AntennaTuningDialog() override;

    // What the curve says of the antenna, and what to do when the steps cannot reach 500 kHz.
    static QString estimateText(const AntennaTuningReport &report);

    // Start and the board actions need an identified chip; a sweep that runs when the chip goes
    // ends by itself at its next step.
    void setChipIdentified(bool identified);

    Ui_AntennaTuningDialog ui;
    // The dialog's sweep, for its owner to watch.
    AntennaTuningSweep sweep;

public slots:
    // Cancels a running sweep; the register is restored before the sweep ends.
    void reject() override;

private slots:
    void on_pbStart_clicked();
    void on_pbCancel_clicked();
    void on_pbApply_clicked();
    void on_pbStore_clicked();
    void on_pbExport_clicked();
    void on_pbSavePicture_clicked();
    void on_pbClose_clicked();
    void showProgress(int measured, int total);
    void showOutcome();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setupPlot();
    // The report of the last whole sweep in plot, table, verdict and estimate; a sweep that ended
    // early leaves them empty and says why.
    void showReport();
    void clearReport();
    void updateButtons();
    // The whole table in sight beside the plot, its columns as wide as their headers and cells.
    void fitTableWidth();
    // The saved picture: the plot, the verdict and the estimate.
    QImage picture() const;
    // Writes bytes through a QSaveFile; false (the user told) when that fails.

    // The board's, held for the sweep's run.
    YW3108Communication *communication;
    bool chipIdentified = false;
    QStandardItemModel model;
    QwtPlotCurve *curve = nullptr;
    QwtPlotIntervalCurve *spread = nullptr;
    QwtPlotMarker *bestMarker = nullptr;
};
