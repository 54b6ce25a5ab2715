#include "verify/ReferenceCheck.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace {
// M_PI is no standard name: MinGW leaves it out in strict C++.
constexpr double degree = 3.14159265358979323846 / 180.0;

QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonValue optionalTime(const std::optional<qint64> &ms)
{
    return ms ? QJsonValue(ReferenceCheck::timeText(*ms)) : QJsonValue();
}

template <typename T>
void sortByTime(QVector<T> &items)
{
    const auto earlier = [](const T &a, const T &b) { return a.timeMs < b.timeMs; };
    // Files come in time order as a rule; a stable sort keeps a file's order among equal times.
    if (!std::is_sorted(items.begin(), items.end(), earlier))
        std::stable_sort(items.begin(), items.end(), earlier);
}
} // namespace

double ReferenceCheck::distanceKm(double lat1, double lon1, double lat2, double lon2)
{
    const double dLat = (lat2 - lat1) * degree;
    const double dLon = (lon2 - lon1) * degree;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
                     + std::cos(lat1 * degree) * std::cos(lat2 * degree) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * earthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

QVector<ReferenceCheck::Flash> ReferenceCheck::flashes(QVector<Stroke> strokes, double stationLat, double stationLon)
{
    sortByTime(strokes);
    QVector<Flash> result;
    result.reserve(strokes.size());
    // The flashes whose first stroke lies within flashMs of the stroke at hand, oldest first, and
    // the same by cubes of flashKm on the sphere (3-D, so that no pole or date line bends them):
    // a stroke within flashKm of a flash lies in its cube or one of the 26 around it. Open flashes
    // lie more than flashKm apart, so each cube holds few, and a file of strokes all at one time
    // takes no longer than one spread over a year.
    std::deque<std::pair<int, qint64>> open; // flash, its cube
    QHash<qint64, QVector<int>> cubes;
    const auto cellsOf = [](const Stroke &stroke) {
        const double lat = stroke.lat * degree;
        const double lon = stroke.lon * degree;
        const auto cell = [](double km) { return qint64(std::floor(km / flashKm)) + 1024; };
        return std::array<qint64, 3>{cell(earthRadiusKm * std::cos(lat) * std::cos(lon)),
                                     cell(earthRadiusKm * std::cos(lat) * std::sin(lon)),
                                     cell(earthRadiusKm * std::sin(lat))};
    };
    const auto cubeKey = [](const std::array<qint64, 3> &cells, int dx, int dy, int dz) {
        return ((cells[0] + dx) << 42) | ((cells[1] + dy) << 21) | (cells[2] + dz);
    };
    for (const Stroke &stroke : strokes) {
        while (!open.empty() && result.at(open.front().first).timeMs < stroke.timeMs - flashMs) {
            QVector<int> &cube = cubes[open.front().second];
            cube.removeOne(open.front().first);
            if (cube.isEmpty())
                cubes.remove(open.front().second);
            open.pop_front();
        }
        const std::array<qint64, 3> cells = cellsOf(stroke);
        int joined = -1;
        for (int dx = -1; dx <= 1 && !open.empty(); ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const auto cube = cubes.constFind(cubeKey(cells, dx, dy, dz));
                    if (cube == cubes.constEnd())
                        continue;
                    for (const int index : *cube) {
                        const Flash &flash = result.at(index);
                        if ((joined < 0 || index < joined)
                            && distanceKm(flash.lat, flash.lon, stroke.lat, stroke.lon) <= flashKm)
                            joined = index;
                    }
                }
            }
        }
        if (joined >= 0) {
            ++result[joined].strokes;
            continue;
        }
        const qint64 cube = cubeKey(cells, 0, 0, 0);
        open.emplace_back(result.size(), cube);
        cubes[cube].append(result.size());
        result.append({stroke.timeMs, stroke.lat, stroke.lon, stroke.peakCurrentKa,
                       distanceKm(stationLat, stationLon, stroke.lat, stroke.lon), 1});
    }
    return result;
}

ReferenceCheck::Result ReferenceCheck::check(const Settings &settings, QVector<ChipEvent> events,
                                             QVector<Stroke> strokes, const QVector<QJsonObject> &settingsTable)
{
    Result result;
    sortByTime(events);
    const QVector<Flash> all = flashes(std::move(strokes), settings.stationLat, settings.stationLon);

    // The period: as given, else the whole hours (UTC) from the first record to the last.
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = std::numeric_limits<qint64>::min();
    if (!events.isEmpty()) {
        first = events.first().timeMs;
        last = events.last().timeMs;
    }
    if (!all.isEmpty()) {
        first = std::min(first, all.first().timeMs);
        last = std::max(last, all.last().timeMs);
    }
    const auto floorHour = [](qint64 ms) { return ms - (((ms % hourMs) + hourMs) % hourMs); };
    result.fromMs = settings.fromMs ? *settings.fromMs : (first <= last ? floorHour(first) : 0);
    result.toMs = settings.toMs ? *settings.toMs : (first <= last ? floorHour(last) + hourMs : result.fromMs);
    result.hours = result.toMs > result.fromMs ? int((result.toMs - result.fromMs + hourMs - 1) / hourMs) : 0;
    const auto inPeriod = [&result](qint64 ms) { return ms >= result.fromMs && ms < result.toMs; };
    const auto hourOf = [&result](qint64 ms) { return (ms - result.fromMs) / hourMs; };

    QVector<Flash> flashesIn;
    for (const Flash &flash : all) {
        if (inPeriod(flash.timeMs)) {
            flashesIn.append(flash);
            result.strokes += flash.strokes;
        }
    }
    result.flashCount = flashesIn.size();
    QVector<Flash> near;
    for (const Flash &flash : flashesIn)
        if (flash.distanceKm <= matchKm)
            near.append(flash);

    // The chip's lightning events within its range, in time order: these are hits or false alarms.
    QVector<ChipEvent> told;
    QHash<int, int> useOf; // settings index -> settingsUsed row
    for (const ChipEvent &event : events) {
        if (!inPeriod(event.timeMs))
            continue;
        const int row = useOf.value(event.settings, -1);
        if (row < 0) {
            useOf.insert(event.settings, result.settingsUsed.size());
            result.settingsUsed.append({event.settings >= 0 && event.settings < settingsTable.size()
                                            ? settingsTable.at(event.settings)
                                            : QJsonObject(),
                                        1, event.timeMs, event.timeMs});
        } else {
            SettingsUse &use = result.settingsUsed[row];
            ++use.events;
            use.lastMs = event.timeMs;
        }
        if (event.kind == Kind::Disturber) {
            ++result.disturbers;
        } else if (event.kind == Kind::Noise) {
            ++result.noise;
        } else {
            ++result.lightning;
            if (event.distanceKm >= outOfRangeKm)
                ++result.outOfRange;
            else
                told.append(event);
        }
    }

    const qint64 windowMs = qint64(std::llround(settings.windowSeconds * 1000));
    // Hits: the nearest flash within matchKm and the window; one sweep, both lists in time order.
    QVector<double> errors;
    int low = 0;
    for (const ChipEvent &event : told) {
        while (low < near.size() && near.at(low).timeMs < event.timeMs - windowMs)
            ++low;
        const Flash *best = nullptr;
        for (int i = low; i < near.size() && near.at(i).timeMs <= event.timeMs + windowMs; ++i) {
            const Flash &flash = near.at(i);
            if (!best || flash.distanceKm < best->distanceKm
                || (flash.distanceKm == best->distanceKm
                    && std::abs(flash.timeMs - event.timeMs) < std::abs(best->timeMs - event.timeMs)))
                best = &flash;
        }
        if (best) {
            result.pairs.append({event.timeMs, event.distanceKm, *best});
            errors.append(event.distanceKm - best->distanceKm);
        } else {
            ++result.falseAlarms;
        }
    }
    result.hits = result.pairs.size();
    if (!errors.isEmpty()) {
        std::sort(errors.begin(), errors.end());
        const int n = errors.size();
        result.medianErrorKm = n % 2 ? errors.at(n / 2) : (errors.at(n / 2 - 1) + errors.at(n / 2)) / 2;
        double sum = 0;
        for (const double error : errors)
            sum += std::abs(error);
        result.meanAbsErrorKm = sum / n;
    }

    // Detection by band: a flash is seen when any lightning event within range lies in its window.
    low = 0;
    for (const Flash &flash : near) {
        if (flash.distanceKm > rangeKm)
            continue;
        while (low < told.size() && told.at(low).timeMs < flash.timeMs - windowMs)
            ++low;
        Band &band = result.bands[std::min(bandCount - 1, int(flash.distanceKm / bandKm))];
        ++band.flashes;
        if (low < told.size() && told.at(low).timeMs <= flash.timeMs + windowMs)
            ++band.detected;
    }

    // Hourly alerts: the hours with a chip event, and with a flash, within each distance.
    QMap<qint64, Hour> hours;
    for (std::size_t d = 0; d < std::size(alertDistancesKm); ++d) {
        QSet<qint64> chip;
        QSet<qint64> reference;
        for (const ChipEvent &event : told)
            if (event.distanceKm <= alertDistancesKm[d])
                chip.insert(hourOf(event.timeMs));
        for (const Flash &flash : near)
            if (flash.distanceKm <= alertDistancesKm[d])
                reference.insert(hourOf(flash.timeMs));
        AlertCells &cells = result.alerts[d];
        for (const qint64 hour : chip)
            ++(reference.contains(hour) ? cells.hits : cells.falseAlarms);
        for (const qint64 hour : reference)
            if (!chip.contains(hour))
                ++cells.misses;
        cells.correctNegatives = result.hours - cells.hits - cells.falseAlarms - cells.misses;
    }
    for (const ChipEvent &event : told) {
        Hour &hour = hours[hourOf(event.timeMs)];
        ++hour.chipEvents;
    }
    for (const Flash &flash : near) {
        if (flash.distanceKm <= rangeKm)
            ++hours[hourOf(flash.timeMs)].flashes;
    }
    for (auto hour = hours.begin(); hour != hours.end(); ++hour) {
        hour->startMs = result.fromMs + hour.key() * hourMs;
        result.timeline.append(*hour);
    }

    // Storms: the flashes within range, split at gaps of stormGapMs or more.
    std::optional<Storm> storm;
    for (const Flash &flash : near) {
        if (flash.distanceKm > rangeKm)
            continue;
        if (storm && flash.timeMs - storm->endMs >= stormGapMs) {
            result.storms.append(*storm);
            storm.reset();
        }
        if (!storm)
            storm = Storm{flash.timeMs, flash.timeMs, 0, std::nullopt, std::nullopt};
        storm->endMs = flash.timeMs;
        ++storm->flashes;
        if (!storm->firstNearFlashMs && flash.distanceKm <= leadKm)
            storm->firstNearFlashMs = flash.timeMs;
    }
    if (storm)
        result.storms.append(*storm);
    for (Storm &storm : result.storms) {
        const auto chip = std::lower_bound(told.cbegin(), told.cend(), storm.startMs - windowMs,
                                           [](const ChipEvent &event, qint64 ms) { return event.timeMs < ms; });
        if (chip != told.cend() && chip->timeMs <= storm.endMs + windowMs)
            storm.firstChipMs = chip->timeMs;
    }
    return result;
}

QString ReferenceCheck::bandName(int band)
{
    return QStringLiteral("%1-%2").arg(int(band * bandKm)).arg(int((band + 1) * bandKm));
}

std::optional<double> ReferenceCheck::fraction(int part, int whole)
{
    if (whole == 0)
        return std::nullopt;
    return double(part) / whole;
}

QString ReferenceCheck::timeText(qint64 ms)
{
    // UTC as the journal writes an offset, +00:00.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return time.toString(ms % 1000 ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'+00:00'")
                                   : QStringLiteral("yyyy-MM-ddTHH:mm:ss'+00:00'"));
}

QJsonObject ReferenceCheck::toJson(const Result &result, const Settings &settings, const QJsonObject &inputs)
{
    QJsonObject efficiency;
    QJsonObject bands;
    for (int band = 0; band < bandCount; ++band) {
        const Band &b = result.bands.at(band);
        efficiency.insert(bandName(band), optionalNumber(fraction(b.detected, b.flashes)));
        bands.insert(bandName(band),
                     QJsonObject{{QStringLiteral("flashes"), b.flashes}, {QStringLiteral("detected"), b.detected}});
    }
    QJsonObject skill;
    for (std::size_t d = 0; d < std::size(alertDistancesKm); ++d) {
        const AlertCells &c = result.alerts.at(d);
        skill.insert(
            QString::number(alertDistancesKm[d]),
            QJsonObject{{QStringLiteral("hits"), c.hits},
                        {QStringLiteral("misses"), c.misses},
                        {QStringLiteral("false_alarms"), c.falseAlarms},
                        {QStringLiteral("correct_negatives"), c.correctNegatives},
                        {QStringLiteral("pod"), optionalNumber(fraction(c.hits, c.hits + c.misses))},
                        {QStringLiteral("far"), optionalNumber(fraction(c.falseAlarms, c.hits + c.falseAlarms))},
                        {QStringLiteral("csi"), optionalNumber(fraction(c.hits, c.hits + c.misses + c.falseAlarms))}});
    }
    QJsonArray storms;
    for (const Storm &storm : result.storms) {
        std::optional<double> lead;
        std::optional<double> delay;
        if (storm.firstChipMs && storm.firstNearFlashMs) {
            const double seconds = (*storm.firstNearFlashMs - *storm.firstChipMs) / 1000.0;
            (seconds >= 0 ? lead : delay) = std::abs(seconds);
        }
        storms.append(QJsonObject{{QStringLiteral("start"), timeText(storm.startMs)},
                                  {QStringLiteral("end"), timeText(storm.endMs)},
                                  {QStringLiteral("flashes"), storm.flashes},
                                  {QStringLiteral("first_flash_20km"), optionalTime(storm.firstNearFlashMs)},
                                  {QStringLiteral("first_chip_event"), optionalTime(storm.firstChipMs)},
                                  {QStringLiteral("lead_s"), optionalNumber(lead)},
                                  {QStringLiteral("delay_s"), optionalNumber(delay)}});
    }
    QJsonArray settingsUsed;
    for (const SettingsUse &use : result.settingsUsed)
        settingsUsed.append(
            QJsonObject{{QStringLiteral("settings"), use.settings.isEmpty() ? QJsonValue() : QJsonValue(use.settings)},
                        {QStringLiteral("events"), use.events},
                        {QStringLiteral("first"), timeText(use.firstMs)},
                        {QStringLiteral("last"), timeText(use.lastMs)}});
    return {
        {QStringLiteral("station"),
         QJsonObject{{QStringLiteral("lat"), settings.stationLat}, {QStringLiteral("lon"), settings.stationLon}}},
        {QStringLiteral("window_s"), settings.windowSeconds},
        {QStringLiteral("from"), timeText(result.fromMs)},
        {QStringLiteral("to"), timeText(result.toMs)},
        {QStringLiteral("hours"), result.hours},
        {QStringLiteral("inputs"), inputs},
        {QStringLiteral("strokes"), result.strokes},
        {QStringLiteral("flashes"), result.flashCount},
        {QStringLiteral("lightning_events"), result.lightning},
        {QStringLiteral("disturbers"), result.disturbers},
        {QStringLiteral("noise"), result.noise},
        {QStringLiteral("hits"), result.hits},
        {QStringLiteral("false_alarms"), result.falseAlarms},
        {QStringLiteral("out_of_range"), result.outOfRange},
        {QStringLiteral("distance_error_km"),
         QJsonObject{{QStringLiteral("median"), optionalNumber(result.medianErrorKm)},
                     {QStringLiteral("mean_abs"), optionalNumber(result.meanAbsErrorKm)},
                     {QStringLiteral("pairs"), result.hits}}},
        {QStringLiteral("detection_efficiency"), efficiency},
        {QStringLiteral("flashes_by_band"), bands},
        {QStringLiteral("alert_skill"), skill},
        {QStringLiteral("storms"), storms},
        {QStringLiteral("settings_in_force"), settingsUsed},
    };
}

QString ReferenceCheck::pairsCsv(const Result &result)
{
    QString text = QStringLiteral(
        "event_time,chip_km,flash_time,reference_km,offset_s,error_km,strokes,peak_current_ka\n");
    for (const Pair &pair : result.pairs) {
        text += QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8\n")
                    .arg(timeText(pair.eventMs))
                    .arg(pair.chipKm)
                    .arg(timeText(pair.flash.timeMs))
                    .arg(pair.flash.distanceKm, 0, 'f', 2)
                    .arg((pair.eventMs - pair.flash.timeMs) / 1000.0, 0, 'f', 3)
                    .arg(pair.chipKm - pair.flash.distanceKm, 0, 'f', 2)
                    .arg(pair.flash.strokes)
                    .arg(pair.flash.peakCurrentKa ? QString::number(*pair.flash.peakCurrentKa) : QString());
    }
    return text;
}

QStringList ReferenceCheck::summary(const Result &result)
{
    const auto number = [](const std::optional<double> &value, int decimals) {
        return value ? QString::number(*value, 'f', decimals) : QStringLiteral("-");
    };
    QStringList lines;
    lines << QStringLiteral(
                 "Period %1 to %2 (%3 hours): %4 strokes in %5 flashes; %6 lightning events, %7 disturbers, %8 noise")
                 .arg(timeText(result.fromMs), timeText(result.toMs))
                 .arg(result.hours)
                 .arg(result.strokes)
                 .arg(result.flashCount)
                 .arg(result.lightning)
                 .arg(result.disturbers)
                 .arg(result.noise);
    lines << QStringLiteral("Hits %1, false alarms %2, out of range %3")
                 .arg(result.hits)
                 .arg(result.falseAlarms)
                 .arg(result.outOfRange);
    lines << QStringLiteral("Distance error: median %1 km, mean absolute %2 km")
                 .arg(number(result.medianErrorKm, 1), number(result.meanAbsErrorKm, 1));
    QStringList bands;
    for (int band = 0; band < bandCount; ++band) {
        const Band &b = result.bands.at(band);
        bands << QStringLiteral("%1 km %2 (%3 of %4)")
                     .arg(bandName(band), number(fraction(b.detected, b.flashes), 2))
                     .arg(b.detected)
                     .arg(b.flashes);
    }
    lines << QStringLiteral("Detection efficiency: ") + bands.join(QStringLiteral(", "));
    for (std::size_t d = 0; d < std::size(alertDistancesKm); ++d) {
        const AlertCells &c = result.alerts.at(d);
        lines << QStringLiteral("Hourly alert within %1 km: %2 hits, %3 misses, %4 false alarms, %5 quiet; "
                                "POD %6, FAR %7, CSI %8")
                     .arg(alertDistancesKm[d])
                     .arg(c.hits)
                     .arg(c.misses)
                     .arg(c.falseAlarms)
                     .arg(c.correctNegatives)
                     .arg(number(fraction(c.hits, c.hits + c.misses), 2),
                          number(fraction(c.falseAlarms, c.hits + c.falseAlarms), 2),
                          number(fraction(c.hits, c.hits + c.misses + c.falseAlarms), 2));
    }
    for (const Storm &storm : result.storms) {
        QString told = QStringLiteral("no chip event");
        if (storm.firstChipMs && storm.firstNearFlashMs) {
            const qint64 seconds = (*storm.firstNearFlashMs - *storm.firstChipMs) / 1000;
            told = seconds >= 0 ? QStringLiteral("chip %1 s before the first flash within 20 km").arg(seconds)
                                : QStringLiteral("chip %1 s after the first flash within 20 km").arg(-seconds);
        } else if (storm.firstChipMs) {
            told = QStringLiteral("chip event, no flash within 20 km");
        }
        lines << QStringLiteral("Storm %1 to %2, %3 flashes: %4")
                     .arg(timeText(storm.startMs), timeText(storm.endMs))
                     .arg(storm.flashes)
                     .arg(told);
    }
    return lines;
}
