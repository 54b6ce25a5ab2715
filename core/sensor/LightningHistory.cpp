#include "sensor/LightningHistory.h"

#include "sensor/YW3108Communication.h"

#include <QJsonArray>
#include <cstdlib>

namespace {
constexpr int recordSize = 8;
constexpr quint8 disturberSource = 0x04;
constexpr quint8 noiseSource = 0x01;

// Bytes 2 to 7 of a record: day, month, year - 2000, hour, minute, second. Erased or empty slots
// give an invalid date-time.
QDateTime recordTime(const QByteArray &image, int offset)
{
    const auto byte = [&](int i) { return int(quint8(image.at(offset + i))); };
    const QDate date(2000 + byte(4), byte(3), byte(2));
    const QTime time(byte(5), byte(6), byte(7));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}
} // namespace

bool LightningHistory::read(YW3108Communication &communication, const QDateTime &pcNow)
{
    QDateTime clock;
    const bool clockKnown = communication.getRTCTime(clock) == 0 && clock.isValid();
    const QDateTime boardNow =
        clockKnown ? QDateTime(clock.date().addYears(2000), clock.time()) : QDateTime();

    QByteArray image;
    image.reserve(logBlocks * logBlockSize);
    for (int block = 0; block < logBlocks; ++block) {
        if (communication.readLogMemory(image, quint8(block), logBlockSize) != 0)
            return false;
    }
    evaluate(image, boardNow, pcNow);
    return true;
}

void LightningHistory::evaluate(const QByteArray &image, const QDateTime &boardNow, const QDateTime &pcNow)
{
    eventList.clear();
    board = boardNow;
    reference = image.size() >= recordSize ? recordTime(image, 0) : QDateTime();

    // The board clock drifts linearly since the reference record was written: stretch every
    // event's distance from the reference so that the board's "now" lands on the PC's "now".
    // A board clock ahead of the PC, or one that stands before the reference, is not corrected.
    const qint64 t0 = reference.isValid() ? reference.toSecsSinceEpoch() : 0;
    factor = 0;
    if (boardNow.isValid() && reference.isValid() && pcNow.isValid()) {
        const qint64 boardSeconds = boardNow.toSecsSinceEpoch();
        const qint64 drift = pcNow.toSecsSinceEpoch() - boardSeconds;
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
        event.kind = source == disturberSource ? Kind::Disturber : source == noiseSource ? Kind::Noise : Kind::Lightning;
        eventList.append(event);
    }
}

qint64 LightningHistory::corrected(qint64 boardSecondsSince1970) const
{
    // The correction is added to the whole-second offset so that rounding of the factor cannot
    // cost a second; times before the reference keep their sign.
    const qint64 t0 = reference.isValid() ? reference.toSecsSinceEpoch() : 0;
    const qint64 offsetSeconds = boardSecondsSince1970 - t0;
    return t0 + offsetSeconds + qint64(double(offsetSeconds) * factor);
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
    return boardTimeText(secondsSince1970) + QLatin1Char(offset < 0 ? '-' : '+')
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString LightningHistory::boardTimeText(qint64 secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(secondsSince1970).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QString LightningHistory::exportText(const QVector<Event> &events)
{
    QString text = QStringLiteral("YW3108 Lightning Sensor History\n"
                                  "Date Time [dd.mm.yyyy hh:mm:ss];distance [km]\n");
    for (const Event &event : events)
        text += timeText(event.correctedTime) + QLatin1Char(';') + QString::number(event.distance)
                + QLatin1Char('\n');
    return text;
}

QString LightningHistory::isoText(const QDateTime &time)
{
    // With its offset from UTC, also for a local time, so that it means one moment anywhere.
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate) : QString();
}

QJsonObject LightningHistory::json(const QDateTime &pcNow) const
{
    const auto secondsText = [](qint64 secondsSince1970) { return isoText(QDateTime::fromSecsSinceEpoch(secondsSince1970)); };
    QJsonArray list;
    for (const Event &event : eventList)
        list.append(QJsonObject {{QStringLiteral("time"), secondsText(event.correctedTime)},
                                 {QStringLiteral("recorded"), secondsText(event.recordedTime)},
                                 {QStringLiteral("distance"), event.distance},
                                 {QStringLiteral("text"), distanceText(event.distance)}});
    return {{QStringLiteral("pc"), isoText(pcNow)},
            {QStringLiteral("board"), isoText(board)},
            {QStringLiteral("reference"), isoText(reference)},
            {QStringLiteral("driftFactor"), factor},
            {QStringLiteral("events"), list}};
}
