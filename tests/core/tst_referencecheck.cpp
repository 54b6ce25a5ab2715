#include "verify/ReferenceCheck.h"
#include "verify/ReferenceInputs.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A kilometre along the meridian, on which the haversine distance is exactly R times the angle.
constexpr double kmPerDegree = 111.19492664455873;
constexpr qint64 hour = 3600 * 1000;
// 2020-06-01T00:00:00Z
constexpr qint64 day = 1590969600000;

// Strokes north of a station at 0,0: "TIME_MS@KM" separated by spaces.
QVector<ReferenceCheck::Stroke> strokes(const QString &text)
{
    QVector<ReferenceCheck::Stroke> result;
    for (const QString &item : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split('@');
        result.append({day + parts.at(0).toLongLong(), parts.at(1).toDouble() / kmPerDegree, 0, std::nullopt});
    }
    return result;
}

// Chip events: "SECONDS:KM[:disturber|noise]".
QVector<ReferenceCheck::ChipEvent> events(const QString &text)
{
    QVector<ReferenceCheck::ChipEvent> result;
    for (const QString &item : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(':');
        ReferenceCheck::Kind kind = ReferenceCheck::Kind::Lightning;
        if (parts.value(2) == "disturber")
            kind = ReferenceCheck::Kind::Disturber;
        else if (parts.value(2) == "noise")
            kind = ReferenceCheck::Kind::Noise;
        result.append({day + qint64(parts.at(0).toDouble() * 1000), parts.at(1).toInt(), kind, -1});
    }
    return result;
}

ReferenceCheck::Settings station(double windowSeconds = 10)
{
    ReferenceCheck::Settings settings;
    settings.windowSeconds = windowSeconds;
    return settings;
}

QString optional(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 6) : QStringLiteral("-");
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return QJsonDocument::fromJson(file.readAll()).object();
}
} // namespace

class TestReferenceCheck : public QObject
{
    Q_OBJECT

private slots:
    void haversineOnTheEarthSphere_data();
    void haversineOnTheEarthSphere();
    void strokesIntoFlashes_data();
    void strokesIntoFlashes();
    void flashesAcrossTheDateLineAndAtThePole_data();
    void flashesAcrossTheDateLineAndAtThePole();
    void strokesAtOneInstantFarApart();
    void hitsFalseAlarmsAndErrors_data();
    void hitsFalseAlarmsAndErrors();
    void detectionByBand_data();
    void detectionByBand();
    void hourlyAlertCells_data();
    void hourlyAlertCells();
    void stormLeadTimes_data();
    void stormLeadTimes();
    void times_data();
    void times();
    void strokeFiles_data();
    void strokeFiles();
    void refusedStrokeFiles_data();
    void refusedStrokeFiles();
    void fileOverTheCapIsRefusedUnread();
    void columnMappings_data();
    void columnMappings();
    void journals_data();
    void journals();
    void samplePairHasItsKnownFigures();
};

void TestReferenceCheck::haversineOnTheEarthSphere_data()
{
    QTest::addColumn<double>("lat1");
    QTest::addColumn<double>("lon1");
    QTest::addColumn<double>("lat2");
    QTest::addColumn<double>("lon2");
    QTest::addColumn<double>("km");
    QTest::newRow("same place") << 52.5 << 13.4 << 52.5 << 13.4 << 0.0;
    QTest::newRow("a degree of latitude: 6371 pi / 180") << 0.0 << 0.0 << 1.0 << 0.0 << 111.19492664455873;
    QTest::newRow("a degree of longitude on the equator") << 0.0 << 10.0 << 0.0 << 11.0 << 111.19492664455873;
    // 2 R asin(sin(0.5 deg) cos(60 deg)).
    QTest::newRow("a degree of longitude at 60 N") << 60.0 << 0.0 << 60.0 << 1.0 << 55.596934071140865;
    QTest::newRow("a quarter of a great circle") << 0.0 << 0.0 << 0.0 << 90.0 << 10007.543398010286;
    QTest::newRow("antipodes: 6371 pi") << 0.0 << 0.0 << 0.0 << 180.0 << 20015.086796020572;
}

void TestReferenceCheck::haversineOnTheEarthSphere()
{
    QFETCH(double, lat1);
    QFETCH(double, lon1);
    QFETCH(double, lat2);
    QFETCH(double, lon2);
    QFETCH(double, km);
    QVERIFY2(std::abs(ReferenceCheck::distanceKm(lat1, lon1, lat2, lon2) - km) < 1e-6,
             qPrintable(QString::number(ReferenceCheck::distanceKm(lat1, lon1, lat2, lon2), 'f', 9)));
}

void TestReferenceCheck::strokesIntoFlashes_data()
{
    QTest::addColumn<QString>("strokes");
    QTest::addColumn<QString>("flashes"); // "TIME_MS:STROKES@KM" each
    QTest::newRow("one flash from three strokes") << "0@5 400@8 900@14.9"
                                                  << "0:3@5";
    QTest::newRow("1 s after the first stroke is the same flash") << "0@5 1000@5"
                                                                  << "0:2@5";
    QTest::newRow("a millisecond later is another") << "0@5 1001@5"
                                                    << "0:1@5 1001:1@5";
    QTest::newRow("measured from the first stroke, not the last") << "0@5 600@5 1200@5"
                                                                  << "0:2@5 1200:1@5";
    QTest::newRow("10 km from the first stroke is the same flash") << "0@20 100@30"
                                                                   << "0:2@20";
    QTest::newRow("10.5 km is another") << "0@20 100@30.5"
                                        << "0:1@20 100:1@30.5";
    QTest::newRow("two flashes at once, apart") << "0@5 200@40 300@6 400@41"
                                                << "0:2@5 200:2@40";
    QTest::newRow("out of order in the file") << "500@7 0@5"
                                              << "0:2@5";
}

void TestReferenceCheck::flashesAcrossTheDateLineAndAtThePole_data()
{
    QTest::addColumn<QVector<double>>("places"); // lat, lon of strokes 100 ms apart
    QTest::addColumn<int>("flashes");
    // 0.02 degrees of longitude on the equator: 2.2 km.
    QTest::newRow("across the date line") << QVector<double>({0, 179.99, 0, -179.99}) << 1;
    QTest::newRow("over the pole: 2.2 km") << QVector<double>({89.99, 0, 89.99, 180}) << 1;
    QTest::newRow("far apart at the pole") << QVector<double>({89.9, 0, 89.9, 180}) << 2;
}

void TestReferenceCheck::flashesAcrossTheDateLineAndAtThePole()
{
    QFETCH(QVector<double>, places);
    QFETCH(int, flashes);
    QVector<ReferenceCheck::Stroke> strokes;
    for (int i = 0; i + 1 < places.size(); i += 2)
        strokes.append({day + i * 50, places.at(i), places.at(i + 1), std::nullopt});
    QCOMPARE(ReferenceCheck::flashes(strokes, 0, 0).size(), flashes);
}

void TestReferenceCheck::strokesAtOneInstantFarApart()
{
    // A thousand strokes at one instant on a line, 10.5 km apart, then each again 0.5 s later 1 km
    // off: a thousand flashes of two strokes.
    QVector<ReferenceCheck::Stroke> strokes;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 1000; ++i)
            strokes.append({day + pass * 500, (i * 10.5 + pass) / kmPerDegree, 0, std::nullopt});
    const QVector<ReferenceCheck::Flash> flashes = ReferenceCheck::flashes(strokes, 0, 0);
    QCOMPARE(flashes.size(), 1000);
    for (const ReferenceCheck::Flash &flash : flashes)
        QCOMPARE(flash.strokes, 2);
}

void TestReferenceCheck::strokesIntoFlashes()
{
    QFETCH(QString, strokes);
    QFETCH(QString, flashes);
    QStringList found;
    for (const ReferenceCheck::Flash &flash : ReferenceCheck::flashes(::strokes(strokes), 0, 0))
        found << QStringLiteral("%1:%2@%3")
                     .arg(flash.timeMs - day)
                     .arg(flash.strokes)
                     .arg(std::round(flash.distanceKm * 1000) / 1000);
    QCOMPARE(found.join(' '), flashes);
}

void TestReferenceCheck::hitsFalseAlarmsAndErrors_data()
{
    QTest::addColumn<QString>("strokes");
    QTest::addColumn<QString>("events");
    QTest::addColumn<double>("window");
    QTest::addColumn<QString>("figures"); // hits, false alarms, out of range, median, mean_abs
    QTest::newRow("hit at the window's edge after the flash") << "0@20"
                                                              << "10:17" << 10.0 << "1 0 0 -3 3";
    QTest::newRow("hit at the window's edge before it") << "10000@20"
                                                        << "0:24" << 10.0 << "1 0 0 4 4";
    QTest::newRow("a second past the window: false alarm") << "0@20"
                                                           << "11:17" << 10.0 << "0 1 0 - -";
    QTest::newRow("a narrower window") << "0@20"
                                       << "6:17" << 5.0 << "0 1 0 - -";
    QTest::newRow("a flash at 60 km makes a hit") << "0@60"
                                                  << "1:40" << 10.0 << "1 0 0 -20 20";
    QTest::newRow("one beyond 60 km does not") << "0@60.5"
                                               << "1:40" << 10.0 << "0 1 0 - -";
    QTest::newRow("the nearest flash in the window counts") << "0@30 2000@12"
                                                            << "1:10" << 10.0 << "1 0 0 -2 2";
    QTest::newRow("out of range counted apart") << "0@20"
                                                << "1:63" << 10.0 << "0 0 1 - -";
    QTest::newRow("disturbers and noise are no lightning") << "0@20"
                                                           << "1:20:disturber 2:20:noise" << 10.0 << "0 0 0 - -";
    QTest::newRow("median of two errors and their mean") << "0@10 60000@20"
                                                         << "1:8 61:24" << 10.0 << "2 0 0 1 3";
    QTest::newRow("no strokes: all false alarms") << ""
                                                  << "1:8 61:24" << 10.0 << "0 2 0 - -";
}

void TestReferenceCheck::hitsFalseAlarmsAndErrors()
{
    QFETCH(QString, strokes);
    QFETCH(QString, events);
    QFETCH(double, window);
    QFETCH(QString, figures);
    const ReferenceCheck::Result result = ReferenceCheck::check(station(window), ::events(events), ::strokes(strokes),
                                                                {});
    QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                 .arg(result.hits)
                 .arg(result.falseAlarms)
                 .arg(result.outOfRange)
                 .arg(optional(result.medianErrorKm), optional(result.meanAbsErrorKm)),
             figures);
    QCOMPARE(result.pairs.size(), result.hits);
}

void TestReferenceCheck::detectionByBand_data()
{
    // Flashes at 5, 15, 25, 35 and 45 km, 100 s apart.
    QTest::addColumn<QString>("strokes");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("efficiency"); // 0-10, 10-20, 20-30, 30-40
    const QString five = "0@5 100000@15 200000@25 300000@35 400000@45";
    QTest::newRow("each seen") << five << "2:5 101:14 199:24 303:34 402:63"
                               << "1 1 1 1";
    QTest::newRow("a miss in 0-10") << five << "101:14 199:24 303:34"
                                    << "0 1 1 1";
    QTest::newRow("a miss in 10-20") << five << "2:5 199:24 303:34"
                                     << "1 0 1 1";
    QTest::newRow("a miss in 20-30") << five << "2:5 101:14 303:34"
                                     << "1 1 0 1";
    QTest::newRow("a miss in 30-40") << five << "2:5 101:14 199:24"
                                     << "1 1 1 0";
    QTest::newRow("an event out of range sees nothing") << five << "2:63 101:63 199:63 303:63"
                                                        << "0 0 0 0";
    QTest::newRow("past the window is a miss") << five << "11:5 89:14 199:24 303:34"
                                               << "0 0 1 1";
    QTest::newRow("just past 10 km lies in 10-20, just short of 40 km in 30-40") << "0@10.01 100000@39.99"
                                                                                 << "1:10"
                                                                                 << "- 1 - 0";
    QTest::newRow("two of three in a band") << "0@12 100000@15 200000@19"
                                            << "1:12 201:17"
                                            << "- 0.666667 - -";
}

void TestReferenceCheck::detectionByBand()
{
    QFETCH(QString, strokes);
    QFETCH(QString, events);
    QFETCH(QString, efficiency);
    const ReferenceCheck::Result result = ReferenceCheck::check(station(), ::events(events), ::strokes(strokes), {});
    QStringList found;
    for (const ReferenceCheck::Band &band : result.bands)
        found << optional(ReferenceCheck::fraction(band.detected, band.flashes));
    QCOMPARE(found.join(' '), efficiency);
    const QJsonObject json = ReferenceCheck::toJson(result, station(), {});
    const QJsonObject bands = json.value("detection_efficiency").toObject();
    QCOMPARE(bands.keys(), QStringList({"0-10", "10-20", "20-30", "30-40"}));
    for (int band = 0; band < ReferenceCheck::bandCount; ++band)
        QCOMPARE(bands.value(ReferenceCheck::bandName(band)).isNull(), found.at(band) == "-");
}

void TestReferenceCheck::hourlyAlertCells_data()
{
    // Four hours: 0 a flash at 5 km and an event at 8 km; 1 a flash at 15 km, no event; 2 an event at
    // 25 km, no flash; 3 quiet. An event after the period's end counts nowhere.
    QTest::addColumn<int>("distance");
    QTest::addColumn<QString>("cells"); // hits misses false_alarms correct_negatives pod far csi
    QTest::newRow("10 km") << 10 << "1 0 0 3 1 0 1";
    QTest::newRow("20 km") << 20 << "1 1 0 2 0.5 0 0.5";
    QTest::newRow("30 km") << 30 << "1 1 1 1 0.5 0.5 0.333333";
    QTest::newRow("40 km") << 40 << "1 1 1 1 0.5 0.5 0.333333";
}

void TestReferenceCheck::hourlyAlertCells()
{
    QFETCH(int, distance);
    QFETCH(QString, cells);
    ReferenceCheck::Settings settings = station();
    settings.fromMs = day;
    settings.toMs = day + 4 * hour;
    const ReferenceCheck::Result result = ReferenceCheck::check(settings, events("600:8 7800:25 14401:5"),
                                                                strokes("600000@5 3700000@15"), {});
    QCOMPARE(result.hours, 4);
    QCOMPARE(result.lightning, 2);
    const QJsonObject skill = ReferenceCheck::toJson(result, settings, {}).value("alert_skill").toObject();
    QCOMPARE(skill.keys(), QStringList({"10", "20", "30", "40"}));
    const QJsonObject row = skill.value(QString::number(distance)).toObject();
    QStringList found;
    for (const char *key : {"hits", "misses", "false_alarms", "correct_negatives", "pod", "far", "csi"}) {
        const QJsonValue value = row.value(key);
        found << (value.isNull() ? QStringLiteral("-") : QString::number(value.toDouble(), 'g', 6));
    }
    QCOMPARE(found.join(' '), cells);
}

void TestReferenceCheck::stormLeadTimes_data()
{
    QTest::addColumn<QString>("strokes");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("storms"); // "FLASHES lead|delay SECONDS" each, ";" between storms
    // Flashes at 0 (35 km), 10 min (25 km), 20 min (15 km); the chip's first event at 12 min.
    QTest::newRow("the chip tells first: lead") << "0@35 600000@25 1200000@15"
                                                << "720:24 1201:14"
                                                << "3 lead 480";
    QTest::newRow("the chip tells later: delay") << "0@35 600000@15 800000@16"
                                                 << "700:14"
                                                 << "3 delay 100";
    QTest::newRow("an event after the storm's last flash is not its") << "0@35 600000@15"
                                                                      << "700:14"
                                                                      << "2 - -";
    QTest::newRow("at once") << "0@35 600000@15"
                             << "600:14"
                             << "2 lead 0";
    QTest::newRow("no chip event") << "0@35 600000@15"
                                   << ""
                                   << "2 - -";
    QTest::newRow("never within 20 km") << "0@35 600000@25"
                                        << "601:24"
                                        << "2 - -";
    QTest::newRow("a gap just under 30 minutes is one storm") << "0@15 1799999@15"
                                                              << "1:14"
                                                              << "2 delay 1";
    QTest::newRow("30 minutes apart are two storms") << "0@15 1800000@15 2000000@15"
                                                     << "1:14 1900:14"
                                                     << "1 delay 1;2 delay 100";
    QTest::newRow("beyond 40 km is no storm") << "0@45 600000@15"
                                              << "599:14"
                                              << "1 lead 1";
}

void TestReferenceCheck::stormLeadTimes()
{
    QFETCH(QString, strokes);
    QFETCH(QString, events);
    QFETCH(QString, storms);
    const ReferenceCheck::Result result = ReferenceCheck::check(station(), ::events(events), ::strokes(strokes), {});
    const QJsonArray json = ReferenceCheck::toJson(result, station(), {}).value("storms").toArray();
    QStringList found;
    for (const QJsonValue &storm : json) {
        const QJsonObject object = storm.toObject();
        const QString told = !object.value("lead_s").isNull()
                                 ? QStringLiteral("lead %1").arg(object.value("lead_s").toDouble())
                             : !object.value("delay_s").isNull()
                                 ? QStringLiteral("delay %1").arg(object.value("delay_s").toDouble())
                                 : QStringLiteral("- -");
        found << QStringLiteral("%1 %2").arg(object.value("flashes").toInt()).arg(told);
    }
    QCOMPARE(found.join(';'), storms);
}

void TestReferenceCheck::times_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms");  // -1 malformed, -2 without offset
    const qint64 at = 1591020187000; // 2020-06-01T14:03:07Z
    QTest::newRow("Z") << "2020-06-01T14:03:07Z" << at;
    QTest::newRow("offset east") << "2020-06-01T16:03:07+02:00" << at;
    QTest::newRow("offset without colon") << "2020-06-01T16:03:07+0200" << at;
    QTest::newRow("offset of hours only") << "2020-06-01T16:03:07+02" << at;
    QTest::newRow("offset west, half an hour") << "2020-06-01T08:33:07-05:30" << at;
    QTest::newRow("milliseconds") << "2020-06-01T14:03:07.125Z" << at + 125;
    QTest::newRow("microseconds cut to milliseconds") << "2020-06-01T14:03:07.125999Z" << at + 125;
    QTest::newRow("space for T") << "2020-06-01 14:03:07Z" << at;
    QTest::newRow("across midnight") << "2020-06-02T00:03:07+10:00" << at;
    QTest::newRow("leap day") << "2020-02-29T00:00:00Z" << qint64(1582934400000);
    QTest::newRow("no offset") << "2020-06-01T14:03:07" << qint64(-2);
    QTest::newRow("no offset, fraction") << "2020-06-01T14:03:07.5" << qint64(-2);
    QTest::newRow("no seconds") << "2020-06-01T14:03Z" << qint64(-1);
    QTest::newRow("a date only") << "2020-06-01" << qint64(-1);
    QTest::newRow("February 30th") << "2020-02-30T00:00:00Z" << qint64(-1);
    QTest::newRow("hour 24") << "2020-06-01T24:00:00Z" << qint64(-1);
    QTest::newRow("trailing text") << "2020-06-01T14:03:07Zx" << qint64(-1);
    QTest::newRow("offset of 25 hours") << "2020-06-01T14:03:07+25:00" << qint64(-1);
    QTest::newRow("epoch seconds") << "1591020187" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestReferenceCheck::times()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    ReferenceInputs::TimeProblem problem = ReferenceInputs::TimeProblem::None;
    const std::optional<qint64> parsed = ReferenceInputs::parseTime(text, &problem);
    QCOMPARE(parsed.value_or(problem == ReferenceInputs::TimeProblem::NoOffset ? -2 : -1), ms);
}

void TestReferenceCheck::strokeFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("strokes"); // "MS_AFTER_14:03:07Z@LAT,LON[,KA]" each
    QTest::addColumn<int>("skipped");
    QTest::addColumn<QStringList>("namedLines");
    QTest::newRow("CSV in our order") << "s.csv"
                                      << QByteArray("time,lat,lon,peak_current_ka\n"
                                                    "2020-06-01T14:03:07Z,52.5,13.25,-12.5\n"
                                                    "2020-06-01T16:03:08.250+02:00,52.75,13,\n")
                                      << "0@52.5,13.25,-12.5 1250@52.75,13" << 0 << QStringList();
    QTest::newRow("CSV, other order, extra columns, CRLF, BOM, quotes, any case")
        << "s.txt"
        << QByteArray("\xEF\xBB\xBF"
                      "Station,LON,Time,Lat\r\n"
                      "\"Berlin, Mitte\",13.5,2020-06-01T14:03:07Z,52\r\n"
                      "\r\n"
                      "x,-0.5,2020-06-01T14:03:09Z,-33.25\r\n")
        << "0@52,13.5 2000@-33.25,-0.5" << 0 << QStringList();
    QTest::newRow("malformed lines skipped, named and counted")
        << "s.csv"
        << QByteArray("time,lat,lon\n"
                      "2020-06-01T14:03:07Z,52,13\n"
                      "2020-06-01T14:03:08Z,91,13\n"
                      "2020-06-01T14:03:09Z,52\n"
                      "yesterday,52,13\n"
                      "2020-06-01T14:03:10Z,north,13\n"
                      "\"2020-06-01T14:03:11Z,52,13\n"
                      "2020-06-01T14:03:12Z,52,-13\n")
        << "0@52,13 5000@52,-13" << 5 << QStringList({"3", "4", "5", "6", "7"});
    QTest::newRow("JSON Lines")
        << "s.jsonl"
        << QByteArray("{\"time\":\"2020-06-01T14:03:07Z\",\"lat\":52.5,\"lon\":13.25,\"peak_current_ka\":8}\n"
                      "{\"time\":\"2020-06-01T14:03:07.5Z\",\"lat\":\"52\",\"lon\":\"13\"}\n"
                      "[1,2]\n"
                      "{\"time\":\"2020-06-01T14:03:09Z\",\"lat\":52}\n"
                      "{\"time\":\"2020-06-01T14:03:10Z\",\"lat\":52,\"lon\":1\n")
        << "0@52.5,13.25,8 500@52,13" << 3 << QStringList({"3", "4", "5"});
    QTest::newRow("a line longer than any stroke") << "s.csv"
                                                   << QByteArray("time,lat,lon\n" + QByteArray(70000, 'x')
                                                                 + "\n"
                                                                   "2020-06-01T14:03:07Z,52,13\n")
                                                   << "0@52,13" << 1 << QStringList({"2"});
    QTest::newRow("a last line without its line end")
        << "s.csv" << QByteArray("time,lat,lon\n2020-06-01T14:03:07Z,52,13") << "0@52,13" << 0 << QStringList();
}

void TestReferenceCheck::strokeFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, strokes);
    QFETCH(int, skipped);
    QFETCH(QStringList, namedLines);
    const QTemporaryDir dir;
    const ReferenceInputs::Strokes load = ReferenceInputs::readStrokes(writeFile(dir, name, content));
    QCOMPARE(load.error, QString());
    QStringList found;
    for (const ReferenceCheck::Stroke &stroke : load.strokes)
        found << QStringLiteral("%1@%2,%3").arg(stroke.timeMs - 1591020187000).arg(stroke.lat).arg(stroke.lon)
                     + (stroke.peakCurrentKa ? QStringLiteral(",%1").arg(*stroke.peakCurrentKa) : QString());
    QCOMPARE(found.join(' '), strokes);
    QCOMPARE(load.skipped, skipped);
    QCOMPARE(load.warnings.size(), namedLines.size());
    for (int i = 0; i < namedLines.size(); ++i)
        QVERIFY2(load.warnings.at(i).contains(QStringLiteral(", line %1: ").arg(namedLines.at(i))),
                 qPrintable(load.warnings.at(i)));
}

void TestReferenceCheck::refusedStrokeFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("error");
    QTest::newRow("a time without offset, named by its line")
        << QByteArray("time,lat,lon\n2020-06-01T14:03:07Z,52,13\n2020-06-01T14:03:08,52,13\n") << ""
        << "line 3: the time \"2020-06-01T14:03:08\" has no offset from UTC";
    QTest::newRow("the same in JSON Lines")
        << QByteArray("{\"time\":\"2020-06-01 14:03:08\",\"lat\":1,\"lon\":2}\n") << ""
        << "line 1: the time \"2020-06-01 14:03:08\" has no offset from UTC";
    QTest::newRow("a header without lon") << QByteArray("time,lat,long\n2020-06-01T14:03:07Z,52,13\n") << ""
                                          << "the header line names no column \"lon\" (time,lat,long)";
    QTest::newRow("a mapping to a column the header lacks") << QByteArray("time,lat,lon\n") << "lat=Breite"
                                                            << "the header line names no column \"Breite\"";
}

void TestReferenceCheck::refusedStrokeFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, columns);
    QFETCH(QString, error);
    const QTemporaryDir dir;
    QHash<QString, QString> mapping;
    QString problem;
    QVERIFY(ReferenceInputs::parseColumns(columns, mapping, problem));
    const ReferenceInputs::Strokes load = ReferenceInputs::readStrokes(writeFile(dir, "s.csv", content), mapping);
    QVERIFY2(load.error.contains(error), qPrintable(load.error));
    QVERIFY(load.strokes.isEmpty());
}

void TestReferenceCheck::fileOverTheCapIsRefusedUnread()
{
    const QTemporaryDir dir;
    const QString path = writeFile(dir, "big.csv", "time,lat,lon\n");
    // Sparse: no disk is spent on it.
    QVERIFY(QFile::resize(path, ReferenceInputs::maxBytes + 1));
    QVERIFY(ReferenceInputs::readStrokes(path).error.contains("larger than 256 MiB"));
    QVERIFY(ReferenceInputs::readJournal(path).error.contains("larger than 256 MiB"));
    QVERIFY(ReferenceInputs::readStrokes(dir.path()).error.startsWith("cannot read"));
}

void TestReferenceCheck::columnMappings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mapped"); // "ours=theirs" sorted, or the error's start
    QTest::newRow("none") << ""
                          << "";
    QTest::newRow("three") << "time=Zeit,lat=Breite,lon=Laenge"
                           << "lat=Breite lon=Laenge time=Zeit";
    QTest::newRow("spaces and the current") << " time = t , peak_current_ka=kA"
                                            << "peak_current_ka=kA time=t";
    QTest::newRow("an unknown key") << "depth=z"
                                    << "--columns takes";
    QTest::newRow("no name") << "time="
                             << "--columns takes";
    QTest::newRow("no equals sign") << "time"
                                    << "--columns takes";
}

void TestReferenceCheck::columnMappings()
{
    QFETCH(QString, text);
    QFETCH(QString, mapped);
    QHash<QString, QString> columns;
    QString error;
    if (!ReferenceInputs::parseColumns(text, columns, error)) {
        QVERIFY2(error.startsWith(mapped), qPrintable(error));
        return;
    }
    QStringList found;
    for (auto column = columns.cbegin(); column != columns.cend(); ++column)
        found << column.key() + '=' + column.value();
    found.sort();
    QCOMPARE(found.join(' '), mapped);
}

void TestReferenceCheck::journals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("events"); // "SECONDS_AFTER_14:03:07Z:KM:KIND:SETTINGS_INDEX" or the error
    QTest::addColumn<int>("skipped");
    const QByteArray settings =
        R"("settings":{"gain":"outdoor","noise_floor":2,"watchdog":2,"spike_rejection":2,"minimum_strikes":1})";
    const QByteArray
        other = R"("settings":{"gain":"indoor","noise_floor":2,"watchdog":2,"spike_rejection":2,"minimum_strikes":1})";
    const auto line = [](const char *time, int km, const char *kind, const QByteArray &settings) {
        return QByteArray(R"({"time":")") + time + R"(","board_time":"x","distance_km":)" + QByteArray::number(km)
               + R"(,"distance":"x","kind":")" + kind + R"(","slot":1,"log_started":"x",)" + settings + "}\n";
    };
    QTest::newRow("JSON Lines, settings told apart")
        << "j.jsonl"
        << line("2020-06-01T16:03:07+02:00", 14, "lightning", settings)
               + line("2020-06-01T14:03:08Z", 63, "disturber", settings)
               + line("2020-06-01T14:03:09Z", 5, "noise", other)
               + line("2020-06-01T14:03:10Z", 5, "lightning", "\"settings\":null")
        << "0:14:0:0 1:63:1:0 2:5:2:1 3:5:0:-1" << 0;
    QTest::newRow("bad records skipped") << "j.jsonl"
                                         << line("2020-06-01T14:03:07Z", 14, "lightning", settings) + "{cut\n"
                                                + line("2020-06-01T14:03:08", 5, "lightning", settings)
                                                + line("2020-06-01T14:03:09Z", 5, "ball lightning", settings)
                                                + line("2020-06-01T14:03:09Z", 300, "lightning", settings)
                                         << "0:14:0:0" << 4;
    QTest::newRow("the watch's CSV")
        << "j.csv"
        << QByteArray(
               "time,board_time,distance_km,distance,kind,slot,log_started,gain,noise_floor,watchdog,spike_rejection,minimum_strikes\n"
               "2020-06-01T16:03:07+02:00,2020-06-01T16:03:07,17,17 km,lightning,1,2020-06-01T15:00:00,outdoor,2,2,2,1\n")
        << "0:17:0:0" << 0;
    QTest::newRow("a CSV that is no journal")
        << "j.csv" << QByteArray("time,lat,lon\n") << "is not a lightning journal" << 0;
}

void TestReferenceCheck::journals()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, events);
    QFETCH(int, skipped);
    const QTemporaryDir dir;
    const ReferenceInputs::Journal load = ReferenceInputs::readJournal(writeFile(dir, name, content));
    if (!load.error.isEmpty()) {
        QVERIFY2(load.error.contains(events), qPrintable(load.error));
        return;
    }
    QStringList found;
    for (const ReferenceCheck::ChipEvent &event : load.events)
        found << QStringLiteral("%1:%2:%3:%4")
                     .arg((event.timeMs - 1591020187000) / 1000)
                     .arg(event.distanceKm)
                     .arg(int(event.kind))
                     .arg(event.settings);
    QCOMPARE(found.join(' '), events);
    QCOMPARE(load.skipped, skipped);
}

void TestReferenceCheck::samplePairHasItsKnownFigures()
{
    const QString folder = QStringLiteral(YW3108_TEST_DATA "/reference/");
    const QJsonObject expected = readJson(folder + "expected.json");
    const ReferenceInputs::Strokes strokes = ReferenceInputs::readStrokes(folder + "strokes.csv");
    const ReferenceInputs::Journal journal = ReferenceInputs::readJournal(folder + "journal.jsonl");
    QVERIFY(strokes.error.isEmpty() && journal.error.isEmpty());
    ReferenceCheck::Settings settings = station();
    settings.stationLat = 52;
    settings.stationLon = 13;
    const QJsonObject report = ReferenceCheck::toJson(ReferenceCheck::check(settings, journal.events, strokes.strokes,
                                                                            journal.settings),
                                                      settings, {});
    for (const char *key : {"hits", "false_alarms", "out_of_range", "disturbers", "flashes", "strokes", "hours"})
        QCOMPARE(report.value(key).toInt(), expected.value(key).toInt());
    QCOMPARE(report.value("storms").toArray().size(), expected.value("storms").toInt());
    for (const char *key : {"median", "mean_abs"})
        QVERIFY(std::abs(report.value("distance_error_km")[key].toDouble()
                         - expected.value("distance_error_km")[key].toDouble())
                < 1e-9);
    QCOMPARE(report.value("flashes_by_band"), expected.value("flashes_by_band"));
    const QJsonObject skill = report.value("alert_skill").toObject();
    for (const QString &distance : expected.value("alert_skill").toObject().keys())
        for (const char *key : {"hits", "misses", "false_alarms", "correct_negatives"})
            QCOMPARE(skill.value(distance)[key].toInt(), expected.value("alert_skill")[distance][key].toInt());
    QCOMPARE(report.value("settings_in_force").toArray().size(), 2);
}

QTEST_GUILESS_MAIN(TestReferenceCheck)
#include "tst_referencecheck.moc"
