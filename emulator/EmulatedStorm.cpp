#include "emulator/EmulatedStorm.h"

#include "base/KOVRegularFile.h"
#include "emulator/EmulatedClock.h"
#include "emulator/EmulatedLogMemory.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace {
// Ten years of board time: beyond it a number is a typing error, not a storm.
constexpr double longestSeconds = 10.0 * 366 * 24 * 3600;
constexpr quint8 lightningSource = 0x08;
constexpr quint8 disturberSource = 0x04;
constexpr quint8 noiseSource = 0x01;
} // namespace

bool EmulatedStorm::load(const QString &fileName, QString &error)
{
    KOVRegularFile file(fileName);
    if (!file.openForReading(QIODevice::ReadOnly | QIODevice::Text)) {
        error = tr("cannot read the storm file %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    if (file.size() > KOVRegularFile::maxLoadBytes) {
        error = tr("the storm file %1 is larger than %2 bytes")
                    .arg(QDir::toNativeSeparators(fileName))
                    .arg(KOVRegularFile::maxLoadBytes);
        return false;
    }
    const QByteArray bytes = file.read(KOVRegularFile::maxLoadBytes + 1);
    if (!parse(QString::fromUtf8(bytes), error)) {
        error = QDir::toNativeSeparators(fileName) + QStringLiteral(": ") + error;
        return false;
    }
    return true;
}

bool EmulatedStorm::parse(const QString &text, QString &error)
{
    QVector<Strike> strikes;
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool firstLine = true;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        const bool header = firstLine && !fields.first().trimmed().isEmpty()
                            && fields.first().trimmed().at(0).isLetter();
        firstLine = false;
        if (header)
            continue;
        const QString where = tr("line %1").arg(i + 1);
        if (fields.size() < 2 || fields.size() > 3) {
            error = tr("%1: expected seconds,distance_km[,kind]").arg(where);
            return false;
        }
        bool secondsOk = false;
        const double seconds = fields.at(0).trimmed().toDouble(&secondsOk);
        if (!secondsOk || !std::isfinite(seconds) || seconds < 0 || seconds > longestSeconds) {
            error = tr("%1: \"%2\" is no time in seconds from 0 on").arg(where, fields.at(0).trimmed());
            return false;
        }
        bool kmOk = false;
        const int km = fields.at(1).trimmed().toInt(&kmOk);
        if (!kmOk || km < 1 || km > 63) {
            error = tr("%1: \"%2\" is no distance the sensor gives (1 to 63 km)").arg(where, fields.at(1).trimmed());
            return false;
        }
        Strike strike;
        strike.ms = qint64(std::llround(seconds * 1000));
        strike.distanceKm = quint8(km);
        strike.source = lightningSource;
        const QString kind = fields.size() == 3 ? fields.at(2).trimmed() : QString();
        if (kind == QLatin1String("disturber"))
            strike.source = disturberSource;
        else if (kind == QLatin1String("noise"))
            strike.source = noiseSource;
        else if (!kind.isEmpty() && kind != QLatin1String("lightning")) {
            error = tr("%1: \"%2\" is no kind of event (lightning, disturber or noise)").arg(where, kind);
            return false;
        }
        strikes.append(strike);
    }
    std::stable_sort(strikes.begin(), strikes.end(), [](const Strike &a, const Strike &b) { return a.ms < b.ms; });
    m_strikes = strikes;
    m_playing = false;
    return true;
}

void EmulatedStorm::start(const EmulatedClock &clock)
{
    m_startMs = clock.runningMs();
    m_next = 0;
    m_playing = true;
}

void EmulatedStorm::logDue(const EmulatedClock &clock, EmulatedLogMemory &log)
{
    if (!m_playing)
        return;
    const qint64 ran = clock.runningMs() - m_startMs;
    const QDateTime now = clock.now();
    for (; m_next < m_strikes.size() && m_strikes.at(m_next).ms <= ran; ++m_next) {
        const Strike &strike = m_strikes.at(m_next);
        log.appendEvent(strike.distanceKm, now.addMSecs(strike.ms - ran), strike.source);
    }
}
