#include "sensor/LightningHistory.h"

#include "sensor/YW3108Communication.h"

#include <QJsonArray>
#include <cstdlib>

namespace {
constexpr int recordSize = 8;
constexpr quint8 disturberSource = 0x04;
constexpr quint8 noiseSource = 0x01;

constexpr char isoFieldsFormat[] = "yyyy-MM-dd'T'HH:mm:ss";

// Bytes 2 to 7 of a record: day, month, year - 2000, hour, minute, second, kept as fields in UTC
// so that no local rule finds them invalid or moves them. Erased or empty slots give an invalid
// date-time.
QDateTime recordTime(const QByteArray &image, int offset)
{
    const auto byte = [&](int i) { return int(quint8(image.at(offset + i))); };
    const QDate date(2000 + byte(4), byte(3), byte(2));
    const QTime time(byte(5), byte(6), byte(7));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

int localOffsetAt(qint64 secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(secondsSince1970).offsetFromUtc();
}

// The UTC offset under which the local zone shows the wall-clock fields `wall` (counted as
// seconds since 1970 UTC). Fields it shows twice, in the hour a clock goes back, take the offset
// whose moment lies nearer `near` (without one, the offset before); fields it skips, in the hour
// a clock goes forward, the offset in force before. No zone changes its offset twice in two days.
int offsetShowing(qint64 wall, const qint64 *near)
{
    constexpr qint64 day = 24 * 3600;
    const int before = localOffsetAt(wall - day);
    const int after = localOffsetAt(wall + day);
    const auto shows = [wall](int offset) { return localOffsetAt(wall - offset) == offset; };
    if (before == after || !shows(after))
        return before;
    if (!shows(before))
        return after;
    if (near && std::llabs(wall - after - *near) < std::llabs(wall - before - *near))
        return after;
    return before;
}
} // namespace

bool LightningHistory::LogRead::step(YW3108Communication &communication)
{
    if (blocksRead == 0) {
        QDateTime time;
        if (communication.getRTCTime(time) == 0 && time.isValid())
            clock = QDateTime(time.date().addYears(2000), time.time(), Qt::UTC);
        log.reserve(logBlocks * logBlockSize);
    }
    if (done() || communication.readLogMemory(log, quint8(blocksRead), logBlockSize) != 0)
        return false;
    ++blocksRead;
    return true;
}

bool LightningHistory::read(YW3108Communication &communication, const QDateTime &pcNow)
{
    LogRead log;
    while (!log.done())
        if (!log.step(communication))
            return false;
    evaluate(log.image(), log.boardNow(), pcNow);
    return true;
}

void LightningHistory::evaluate(const QByteArray &image, const QDateTime &boardNow, const QDateTime &pcNow)
{
    eventList.clear();
    board = boardNow.isValid() ? QDateTime(boardNow.date(), boardNow.time(), Qt::UTC) : QDateTime();
    reference = image.size() >= recordSize ? recordTime(image, 0) : QDateTime();
    const bool clocksKnown = board.isValid() && pcNow.isValid();
    const qint64 boardSeconds = board.isValid() ? board.toSecsSinceEpoch() : 0;

    // The clock was set when the log started, about as long before the PC's "now" as the board
    // clock has run since. A log without its start is read at the offset of the PC's "now".
    const qint64 t0 = reference.isValid() ? reference.toSecsSinceEpoch() : 0;
    if (reference.isValid()) {
        const qint64 started = pcNow.toSecsSinceEpoch() - (boardSeconds - t0);
        logOffset = offsetShowing(t0, clocksKnown ? &started : nullptr);
    } else {
        logOffset = localOffsetAt(pcNow.isValid() ? pcNow.toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch());
    }

    // The board clock drifts linearly since the reference record was written: stretch every
    // event's distance from the reference so that the board's "now" lands on the PC's "now".
    // A board clock ahead of the PC, or one that stands before the reference, is not corrected.
    factor = 0;
    if (clocksKnown && reference.isValid()) {
        const qint64 drift = pcNow.toSecsSinceEpoch() - (boardSeconds - logOffset);
        const qint64 elapsed = boardSeconds - t0;
        if (elapsed > 0 && drift >= 0 && drift <= elapsed)
            factor = double(drift) / double(elapsed);
    }

    for (int k = 1; k <= eventSlots && (k + 1) * recordSize <= image.size(); ++k) {
        const int offset = k * recordSize;
        const QDateTime time = recordTime(image, offset);
        if (!time.isValid())
            continue;
        Event event;
        event.recordedTime = time.toSecsSinceEpoch();
        event.correctedTime = corrected(event.recordedTime);
        event.distance = quint8(image.at(offset));
        event.slot = k;
        const quint8 source = quint8(image.at(offset + 1));
        event.kind = source == disturberSource ? Kind::Disturber
                     : source == noiseSource   ? Kind::Noise
                                               : Kind::Lightning;
        eventList.append(event);
    }
}

qint64 LightningHistory::corrected(qint64 boardSeconds) const
{
    // The correction is added to the whole-second offset so that rounding of the factor cannot
    // cost a second; times before the reference keep their sign.
    const qint64 t0 = reference.isValid() ? reference.toSecsSinceEpoch() : 0;
    const qint64 sinceStart = boardSeconds - t0;
    return t0 - logOffset + sinceStart + qint64(double(sinceStart) * factor);
}

QDateTime LightningHistory::boardMoment(qint64 boardSeconds) const
{
    return QDateTime::fromSecsSinceEpoch(boardSeconds - logOffset, Qt::OffsetFromUTC, logOffset);
}

QString LightningHistory::distanceText(int distance)
{
    if (distance == farAwayKm)
        return tr("Storm Far Away");
    if (distance == overheadKm)
        return tr("Storm Overhead");
    return QString::number(distance) + QLatin1String("km");
}

QString LightningHistory::kindText(Kind kind)
{
    switch (kind) {
    case Kind::Disturber:
        return QStringLiteral("disturber");
    case Kind::Noise:
        return QStringLiteral("noise");
    case Kind::Lightning:
        break;
    }
    return QStringLiteral("lightning");
}

int LightningHistory::plotDistance(int distance)
{
    constexpr int farAwayPlotKm = 48;
    return distance == farAwayKm ? farAwayPlotKm : distance;
}

QString LightningHistory::timeText(qint64 secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(secondsSince1970).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QString LightningHistory::isoTimeText(qint64 secondsSince1970)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secondsSince1970);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QLatin1String(isoFieldsFormat)) + QLatin1Char(offset < 0 ? '-' : '+')
           + QStringLiteral("%1:%2")
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString LightningHistory::boardTimeText(qint64 boardSeconds)
{
    return QDateTime::fromSecsSinceEpoch(boardSeconds, Qt::UTC).toString(QLatin1String(isoFieldsFormat));
}

QString LightningHistory::exportText(const QVector<Event> &events)
{
    QString text = QStringLiteral("YW3108 Lightning Sensor History\n"
                                  "Date Time [dd.mm.yyyy hh:mm:ss];distance [km]\n");
    for (const Event &event : events)
        text += timeText(event.correctedTime) + QLatin1Char(';') + QString::number(event.distance) + QLatin1Char('\n');
    return text;
}

QJsonObject LightningHistory::json(const QDateTime &pcNow) const
{
    // As the journal has them: PC times with their offset from UTC, the board clock's readings as
    // it shows them, since it knows no time zone.
    QJsonArray list;
    for (const Event &event : eventList)
        list.append(QJsonObject{{QStringLiteral("time"), isoTimeText(event.correctedTime)},
                                {QStringLiteral("board_time"), boardTimeText(event.recordedTime)},
                                {QStringLiteral("distance_km"), event.distance},
                                {QStringLiteral("distance"), distanceText(event.distance)}});
    const auto boardText = [](const QDateTime &time) {
        return time.isValid() ? boardTimeText(time.toSecsSinceEpoch()) : QString();
    };
    return {{QStringLiteral("pc"), pcNow.isValid() ? isoTimeText(pcNow.toSecsSinceEpoch()) : QString()},
            {QStringLiteral("board_time"), boardText(board)},
            {QStringLiteral("log_started"), boardText(reference)},
            {QStringLiteral("drift_factor"), factor},
            {QStringLiteral("events"), list}};
}
