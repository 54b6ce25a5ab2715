#include "tuning/AntennaTuningSweep.h"

#include "base/KOVPause.h"
#include "sensor/YW3108Communication.h"

#include <QMetaObject>

#include <algorithm>

namespace {
constexpr quint8 antennaOscillator = 3;
}

AntennaTuningSweep::AntennaTuningSweep(YW3108Communication *communication, QObject *parent)
    : QObject(parent)
    , communication(communication)
{
}

AntennaTuningSweep::~AntennaTuningSweep()
{
    // Its owner may go in the middle of a sweep: the register is not left at some step.
    if (isRunning())
        restore();
}

void AntennaTuningSweep::setRepeats(int repeats)
{
    m_repeats = std::clamp(repeats, 1, MaxRepeats);
}

void AntennaTuningSweep::setSettleMs(int settleMs)
{
    m_settleMs = std::clamp(settleMs, 0, MaxSettleMs);
}

void AntennaTuningSweep::start()
{
    if (isRunning())
        return;
    m_outcome = Outcome::Running;
    m_message.clear();
    m_report = AntennaTuningReport();
    m_steps.clear();
    m_originalRead = false;
    m_stepWritten = false;
    m_cancelRequested = false;
    m_restored = false;
    m_applied = false;
    QMetaObject::invokeMethod(this, &AntennaTuningSweep::next, Qt::QueuedConnection);
}

void AntennaTuningSweep::cancel()
{
    if (isRunning())
        m_cancelRequested = true;
}

void AntennaTuningSweep::next()
{
    if (!isRunning())
        return;
    // A board that was disconnected is not reconnected behind its owner's back.
    if (!communication->isConnected()) {
        finish(Outcome::BoardLost, tr("The board left during the sweep; nothing was applied."));
        return;
    }
    if (m_cancelRequested) {
        restore();
        finish(Outcome::Cancelled, tr("The sweep was cancelled; nothing was applied."));
        return;
    }
    const int step = m_steps.size() - (m_stepWritten ? 1 : 0);
    const auto lost = [this, step] {
        const bool back = restore();
        finish(Outcome::BoardLost,
               tr("The board left or stopped answering at step %1: the sweep stopped and nothing was applied%2.")
                   .arg(step)
                   .arg(back ? tr("; the tuning register is back as it was")
                             : tr("; the tuning register could not be restored")));
    };

    if (!m_originalRead) {
        if (communication->readRegister(TuningRegister, &m_original, true, 1) != 0) {
            // Nothing was written yet: there is nothing to restore.
            m_restored = true;
            finish(Outcome::BoardLost,
                   tr("The board left or did not answer before the sweep began; nothing was written."));
            return;
        }
        m_originalRead = true;
    } else if (!m_stepWritten) {
        const quint8 value = quint8((m_original & ~TuningMask) | step);
        if (communication->writeRegister(TuningRegister, value, false, true, 1) != 0) {
            lost();
            return;
        }
        KOVPause::wait(m_settleMs);
        m_steps.append(AntennaTuningReport::Step{step, {}});
        m_stepWritten = true;
    } else {
        quint32 frequency = 0;
        if (communication->getFrequencyResult(antennaOscillator, frequency) != 0) {
            lost();
            return;
        }
        if (frequency == 0) {
            const bool back = restore();
            finish(Outcome::NoOscillation,
                   tr("The antenna oscillator gave 0 Hz at step %1: is the chip powered down? Nothing was applied%2.")
                       .arg(step)
                       .arg(back ? QString() : tr("; the tuning register could not be restored")));
            return;
        }
        AntennaTuningReport::Step &current = m_steps.last();
        current.samplesHz.append(frequency);
        const int total = AntennaTuningReport::StepCount * m_repeats;
        const int measured = (m_steps.size() - 1) * m_repeats + current.samplesHz.size();
        emit progress(measured, total);
        if (current.samplesHz.size() == m_repeats) {
            m_stepWritten = false;
            if (m_steps.size() == AntennaTuningReport::StepCount) {
                m_report = AntennaTuningReport::evaluate(m_steps, m_settleMs);
                if (restore())
                    finish(Outcome::Done);
                else
                    finish(Outcome::BoardLost, tr("The board left or stopped answering when the tuning register "
                                                  "was to be restored after the sweep; nothing was applied."));
                return;
            }
        }
    }
    QMetaObject::invokeMethod(this, &AntennaTuningSweep::next, Qt::QueuedConnection);
}

bool AntennaTuningSweep::restore()
{
    m_restored = !m_originalRead
                 || (communication->isConnected()
                     && communication->writeRegister(TuningRegister, m_original, false, true, 1) == 0);
    return m_restored;
}

void AntennaTuningSweep::finish(Outcome outcome, const QString &message)
{
    m_outcome = outcome;
    m_message = message;
    emit finished();
}

QJsonObject AntennaTuningSweep::json() const
{
    QJsonObject json = m_report.json();
    json.insert(QStringLiteral("repeats"), m_repeats);
    json.insert(QStringLiteral("applied"), m_applied);
    return json;
}

int AntennaTuningSweep::applyBestStep()
{
    if (m_outcome != Outcome::Done || !communication->isConnected())
        return -1;
    const quint8 value = quint8((m_original & ~TuningMask) | m_report.best().step);
    const int status = communication->writeRegister(TuningRegister, value, true, true, 1);
    m_applied = status == 0;
    return status;
}

int AntennaTuningSweep::storeSettings()
{
    if (!m_applied || !communication->isConnected())
        return -1;
    return communication->saveSettings();
}
