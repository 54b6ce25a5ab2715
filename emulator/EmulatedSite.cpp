#include "emulator/EmulatedSite.h"

#include "base/KOVRegularFile.h"
#include "emulator/EmulatedChip.h"
#include "emulator/EmulatedClock.h"
#include "emulator/EmulatedLogMemory.h"

#include <QDir>
#include <QStringList>

#include <cmath>

namespace {
constexpr double longestSeconds = 10.0 * 366 * 24 * 3600;
// Beyond this the chip itself would be flooded; more per minute is a typing error.
constexpr double mostPerMinute = 60000;
constexpr quint8 lightningSource = 0x08;
constexpr quint8 disturberSource = 0x04;
constexpr quint8 noiseSource = 0x01;
constexpr quint8 maskDisturberBit = 0x20;

const char *const kindNames[] = {"noise", "disturber", "false-strike", "strike"};
} // namespace

QString EmulatedSite::header()
{
    return QStringLiteral("from_s,to_s,kind,per_minute,distance_km,watchdog,spike_rejection,noise_floor");
}

bool EmulatedSite::load(const QString &fileName, QString &error)
{
    KOVRegularFile file(fileName);
    if (!file.openForReading(QIODevice::ReadOnly | QIODevice::Text)) {
        error = tr("cannot read the site file %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    if (file.size() > KOVRegularFile::maxLoadBytes) {
        error = tr("the site file %1 is larger than %2 bytes")
                    .arg(QDir::toNativeSeparators(fileName))
                    .arg(KOVRegularFile::maxLoadBytes);
        return false;
    }
    if (!parse(QString::fromUtf8(file.read(KOVRegularFile::maxLoadBytes + 1)), error)) {
        error = QDir::toNativeSeparators(fileName) + QStringLiteral(": ") + error;
        return false;
    }
    return true;
}

bool EmulatedSite::parse(const QString &text, QString &error)
{
    QVector<Source> sources;
    bool headerSeen = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = tr("line %1").arg(i + 1);
        if (!headerSeen) {
            if (QString(line).remove(QLatin1Char(' ')) != header()) {
                error = tr("%1: a site file begins with the header %2").arg(where, header());
                return false;
            }
            headerSeen = true;
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() != 8) {
            error = tr("%1: expected the 8 columns %2").arg(where, header());
            return false;
        }
        const auto cell = [&fields](int column) { return fields.at(column).trimmed(); };
        const auto number = [&](int column, double low, double high, std::optional<double> &value) {
            value.reset();
            if (cell(column).isEmpty())
                return true;
            bool ok = false;
            const double parsed = cell(column).toDouble(&ok);
            if (!ok || !std::isfinite(parsed) || parsed < low || parsed > high) {
                error = tr("%1: \"%2\" is no %3 from %4 to %5")
                            .arg(where, cell(column), header().split(QLatin1Char(',')).at(column))
                            .arg(low)
                            .arg(high);
                return false;
            }
            value = parsed;
            return true;
        };
        const auto whole = [&](int column, int low, int high, std::optional<int> &value) {
            std::optional<double> parsed;
            if (!number(column, low, high, parsed))
                return false;
            if (parsed && *parsed != std::floor(*parsed)) {
                error = tr("%1: \"%2\" is no whole number").arg(where, cell(column));
                return false;
            }
            value = parsed ? std::optional<int>(int(*parsed)) : std::nullopt;
            return true;
        };
        Source source;
        std::optional<double> from, perMinute;
        std::optional<int> distance;
        if (!number(0, 0, longestSeconds, from) || !number(1, 0, longestSeconds, source.toSeconds)
            || !number(3, 0, mostPerMinute, perMinute) || !whole(4, 1, 63, distance)
            || !whole(5, 0, 16, source.watchdog) || !whole(6, 0, 16, source.spikeRejection)
            || !whole(7, 0, 8, source.noiseFloor))
            return false;
        source.fromSeconds = from.value_or(0);
        int kind = 0;
        while (kind < 4 && cell(2) != QLatin1String(kindNames[kind]))
            ++kind;
        if (kind == 4) {
            error = tr("%1: \"%2\" is no kind of source (noise, disturber, false-strike or strike)")
                        .arg(where, cell(2));
            return false;
        }
        source.kind = Kind(kind);
        if (!perMinute || *perMinute <= 0) {
            error = tr("%1: per_minute needs a rate above 0").arg(where);
            return false;
        }
        source.perMinute = *perMinute;
        const bool lightning = source.kind == Kind::FalseStrike || source.kind == Kind::Strike;
        if (lightning && !distance) {
            error = tr("%1: a %2 needs its distance_km").arg(where, cell(2));
            return false;
        }
        source.distanceKm = distance.value_or(0);
        if (source.kind == Kind::Noise && !source.noiseFloor) {
            error = tr("%1: a noise source needs its noise_floor").arg(where);
            return false;
        }
        if (source.toSeconds && *source.toSeconds < source.fromSeconds) {
            error = tr("%1: to_s lies before from_s").arg(where);
            return false;
        }
        sources.append(source);
    }
    if (!headerSeen) {
        error = tr("a site file begins with the header %1").arg(header());
        return false;
    }
    sourceList = sources;
    playing = false;
    return true;
}

void EmulatedSite::start(const EmulatedClock &clock)
{
    startMs = clock.runningMs();
    sent = QVector<qint64>(sourceList.size(), 0);
    playing = true;
}

bool EmulatedSite::logs(const Source &source, int noiseFloor, int watchdog, int spikeRejection, bool masked)
{
    if (source.kind == Kind::Noise)
        return noiseFloor < *source.noiseFloor;
    const bool rejected = (source.watchdog && watchdog >= *source.watchdog)
                          || (source.spikeRejection && spikeRejection >= *source.spikeRejection);
    return !rejected && !(source.kind == Kind::Disturber && masked);
}

void EmulatedSite::logDue(const EmulatedClock &clock, const EmulatedChip &chip, EmulatedLogMemory &log)
{
    if (!playing)
        return;
    const qint64 ran = clock.runningMs() - startMs;
    const QDateTime now = clock.now();
    const int noiseFloor = (chip.readRegister(0x01) >> 4) & 0x07;
    const int watchdog = chip.readRegister(0x01) & 0x0F;
    const int spikeRejection = chip.readRegister(0x02) & 0x0F;
    const bool masked = chip.readRegister(0x03) & maskDisturberBit;
    for (int i = 0; i < sourceList.size(); ++i) {
        const Source &source = sourceList.at(i);
        const double periodMs = 60000.0 / source.perMinute;
        const double endMs = source.toSeconds ? *source.toSeconds * 1000 : double(ran) + 1;
        const double untilMs = std::min(double(ran) + 1, endMs);
        // The events due since the last call, from the first not yet sent.
        const double firstMs = source.fromSeconds * 1000;
        const qint64 due = untilMs > firstMs ? qint64(std::ceil((untilMs - firstMs) / periodMs)) : 0;
        const bool logged = logs(source, noiseFloor, watchdog, spikeRejection, masked);
        for (qint64 k = sent.at(i); k < due; ++k) {
            if (!logged || log.eventCount() >= EmulatedLogMemory::MaxEvents)
                break;
            const qint64 atMs = qint64(firstMs + k * periodMs);
            const quint8 kind = source.kind == Kind::Noise       ? noiseSource
                                : source.kind == Kind::Disturber ? disturberSource
                                                                 : lightningSource;
            const quint8 km = source.kind == Kind::Noise || source.kind == Kind::Disturber
                                  ? EmulatedLogMemory::OutOfRangeKm
                                  : quint8(source.distanceKm);
            log.appendEvent(km, now.addMSecs(atMs - ran), kind);
        }
        sent[i] = std::max(sent.at(i), due);
    }
}
