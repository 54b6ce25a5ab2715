#pragma once

#include "tuning/AntennaTuningReport.h"

#include <QObject>
#include <QString>
#include <QVector>

class YW3108Communication;

// Measures the antenna's curve on the board: for each of the 16 tuning capacitor steps
// (register 0x08, bits 3 to 0) it writes the step, waits for the oscillator to settle and
// measures the LC oscillator repeats times, then puts the register back as it was. Each write
// and each measurement is one turn of the event loop, so a window stays responsive and cancel()
// takes effect at the next measurement; the sweep needs a running event loop.
//
// The best step is written only by applyBestStep(), and the board stores it only through
// storeSettings() after that: two explicit choices. A board that leaves or stops answering ends
// the sweep; nothing is applied then.
class AntennaTuningSweep : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Idle,
        Running,
        Done, // every step measured; report() holds the verdict
        Cancelled,
        BoardLost,     // a write or measurement failed, or the board was disconnected
        NoOscillation, // a measurement gave 0 Hz: the oscillator does not run
    };

    static constexpr quint8 TuningRegister = 0x08;
    static constexpr quint8 TuningMask = 0x0F;
    static constexpr int DefaultRepeats = 3;
    static constexpr int MaxRepeats = 100;
    // Measured: the emulated and the virtual board give the same curve with no settle time as
    // with any, the new step's frequency coming with the first measurement after the write. A
    // real tank reaches its new frequency within a few time constants Q / (pi f), about 13 us at
    // Q 20 and 500 kHz; 2 ms is over a hundred of them, time also for the oscillator driver's
    // amplitude control to follow, and adds only 32 ms to a sweep of 16 steps.
    static constexpr int DefaultSettleMs = 2;
    static constexpr int MaxSettleMs = 1000;

    explicit AntennaTuningSweep(YW3108Communication *communication, QObject *parent = nullptr);
    // Restores the register of a sweep that still runs.
    ~AntennaTuningSweep() override;

    // Taken at the start of a sweep; clamped to 1..MaxRepeats and 0..MaxSettleMs.
    void setRepeats(int repeats);
    int repeats() const { return m_repeats; }
    void setSettleMs(int settleMs);
    int settleMs() const { return m_settleMs; }

    // Starts a sweep unless one runs; the first step goes out from the event loop.
    void start();
    // Stops a running sweep before its next measurement and restores the register.
    void cancel();

    bool isRunning() const { return m_outcome == Outcome::Running; }
    Outcome outcome() const { return m_outcome; }
    // What ended a sweep that is not Done, in a sentence; empty otherwise.
    QString message() const { return m_message; }
    // The steps measured so far, the last one possibly still being measured.
    const QVector<AntennaTuningReport::Step> &steps() const { return m_steps; }
    // The measurements and verdict of a Done sweep.
    const AntennaTuningReport &report() const { return m_report; }
    // The report with the repeats and whether its best step was applied, as tune --json gives it.
    QJsonObject json() const;
    // The register holds its value of before the sweep again.
    bool restored() const { return m_restored; }

    // Writes the best step of a Done sweep (the register's other bits as before the sweep);
    // returns the communication status, or -1 without a Done sweep.
    int applyBestStep();
    bool applied() const { return m_applied; }
    // Asks the board to store its settings, the applied step with them; -1 before applyBestStep.
    int storeSettings();

signals:
    // measured of total (16 x repeats) measurements are done.
    void progress(int measured, int total);
    void finished();

private:
    void next();
    // Writes the register back as it was; false when the board did not take it.
    bool restore();
    void finish(Outcome outcome, const QString &message = QString());

    YW3108Communication *const communication;
    int m_repeats = DefaultRepeats;
    int m_settleMs = DefaultSettleMs;
    Outcome m_outcome = Outcome::Idle;
    QString m_message;
    AntennaTuningReport m_report;
    QVector<AntennaTuningReport::Step> m_steps;
    quint8 m_original = 0;
    bool m_originalRead = false;
    bool m_stepWritten = false;
    bool m_cancelRequested = false;
    bool m_restored = false;
    bool m_applied = false;
};
