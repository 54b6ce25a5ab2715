/*
 * Feeds StormTracker made-up strikes and checks the alerts it returns and the state it reports.
 * The current time comes in as an argument, so hours of storm pass at once and no test waits.
 * addStrike() takes the strike's time, its distance and the current time, while advance() moves
 * time on without a strike. Both return the alerts that have just come due; state() gives the
 * figures and the summary line for a moment.
 */
#include "watch/StormTracker.h"

#include <QDateTime>
#include <QtTest>

namespace {
constexpr qint64 minute = 60;
const qint64 start = QDateTime(QDate(2024, 6, 1), QTime(2, 0)).toSecsSinceEpoch();

// An alert distance of 0 keeps the Nearby alert off, as even strikes at 1 km raise none, but the
// all-clear still comes.
StormTracker::Settings settings(int alertKm, int allClearMinutes = 30)
{
    StormTracker::Settings s;
    s.alertKm = alertKm;
    s.allClearMinutes = allClearMinutes;
    return s;
}

QString clock(qint64 time)
{
    return QDateTime::fromSecsSinceEpoch(time).toString("hh:mm");
}

// Strikes as they come in while watching: each one seen at its own time.
QVector<StormTracker::Alert> feed(StormTracker &tracker, const QVector<QPair<qint64, int>> &strikes)
{
    QVector<StormTracker::Alert> alerts;
    for (const auto &strike : strikes)
        alerts += tracker.addStrike(strike.first, strike.second, strike.first);
    return alerts;
}
} // namespace

class TestStormTracker : public QObject
{
    Q_OBJECT

private slots:
    void figuresOfAKnownStorm_data();
    void figuresOfAKnownStorm();
    void strikeCountsByWindow();
    void allClearComesOnceAfterTheSetTime();
    void eachAlertOncePerStorm();
    void allClearFollowsOnlyAStormThatCameNear();
    void oldStrikesRaiseNoAlert();
    void outOfRangeStrikesStartNoStorm();
    void stateForAnotherConsumer();
};

void TestStormTracker::figuresOfAKnownStorm_data()
{
    QTest::addColumn<QVector<int>>("distances"); // one strike a minute
    QTest::addColumn<int>("trend");
    QTest::addColumn<double>("kmPerMinute");
    QTest::addColumn<QString>("summary");
    QTest::newRow("approaching 2 km a minute")
        << QVector<int>{30, 28, 26, 24, 22, 20} << int(StormTracker::Trend::Approaching) << -2.0
        << "Storm 20 km, approaching 2.0 km/min, 6 strikes in 15 min";
    // From 5 to 11 km in 4 minutes is 6 / 4 = 1.5 km/min, and a straight line fitted to the five
    // points has the same slope. Positive means leaving, negative approaching.
    QTest::newRow("leaving 1.5 km a minute") << QVector<int>{5, 6, 8, 9, 11} << int(StormTracker::Trend::Leaving) << 1.5
                                             << "Storm 11 km, leaving 1.5 km/min, 5 strikes in 15 min";
    QTest::newRow("steady") << QVector<int>{12, 12, 12, 12} << int(StormTracker::Trend::Steady) << 0.0
                            << "Storm 12 km, steady, 4 strikes in 15 min";
    QTest::newRow("overhead") << QVector<int>{1, 1, 1} << int(StormTracker::Trend::Steady) << 0.0
                              << "Storm overhead, steady, 3 strikes in 15 min";
    // 14 to 10 km would give a rate, but two strikes are too few: the trend is unknown, the rate
    // stays 0 and the summary leaves the trend out.
    QTest::newRow("too few strikes for a trend")
        << QVector<int>{14, 10} << int(StormTracker::Trend::Unknown) << 0.0 << "Storm 10 km, 2 strikes in 15 min";
    QTest::newRow("one strike") << QVector<int>{24} << int(StormTracker::Trend::Unknown) << 0.0
                                << "Storm 24 km, 1 strike in 15 min";
}

void TestStormTracker::figuresOfAKnownStorm()
{
    QFETCH(QVector<int>, distances);
    QFETCH(int, trend);
    QFETCH(double, kmPerMinute);
    QFETCH(QString, summary);
    StormTracker tracker(settings(0));
    QVector<QPair<qint64, int>> strikes;
    for (int i = 0; i < distances.size(); ++i)
        strikes.append({start + i * minute, distances.at(i)});
    QVERIFY(feed(tracker, strikes).isEmpty());
    const qint64 now = strikes.last().first + 10;
    const StormTracker::State state = tracker.state(now);
    QVERIFY(state.storm);
    QCOMPARE(int(state.trend), trend);
    // A fixed tolerance, because Qt's relative comparison of doubles does not suit an expected 0.
    QVERIFY2(qAbs(state.kmPerMinute - kmPerMinute) < 1e-9, qPrintable(QString::number(state.kmPerMinute)));
    QCOMPARE(state.distanceKm, distances.last());
    const int nearest = *std::min_element(distances.begin(), distances.end());
    QCOMPARE(state.nearestKm, nearest);
    // indexOf() finds the first match, so among equally near strikes the earliest sets the time:
    // for 12, 12, 12, 12 that is start.
    QCOMPARE(state.nearestTime, start + distances.indexOf(nearest) * minute);
    QCOMPARE(state.summary(), summary);
}

void TestStormTracker::strikeCountsByWindow()
{
    StormTracker tracker(settings(0));
    // 70, 50, 20, 10, 4 and 1 minutes before now.
    const qint64 now = start + 100 * minute;
    // Strikes at 63 are out of range but count all the same. Those 4 and 1 minutes ago are within
    // 5 minutes, 10 joins them within 15, 20 and 50 within 60, and 70 is too old.
    for (const int ago : {70, 50, 20, 10, 4, 1})
        tracker.addStrike(now - ago * minute, 63, now);
    const StormTracker::State state = tracker.state(now);
    QCOMPARE(state.strikes5, 2);
    QCOMPARE(state.strikes15, 3);
    QCOMPARE(state.strikes60, 5);
}

void TestStormTracker::allClearComesOnceAfterTheSetTime()
{
    StormTracker tracker(settings(0, 30));
    // The strike at minute 6 is out of range and must not put off the all-clear, which is counted
    // from minute 5.
    feed(tracker, {{start, 20}, {start + 5 * minute, 15}, {start + 6 * minute, 63}});
    const qint64 last = start + 5 * minute; // the last strike within range
    QVERIFY(tracker.advance(last + 29 * minute + 59).isEmpty());
    QVERIFY(tracker.state(last + 29 * minute + 59).storm);

    const QVector<StormTracker::Alert> alerts = tracker.advance(last + 31 * minute);
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first().kind, StormTracker::Alert::AllClear);
    // Dated when the 30 minutes ran out, not when advance() was called a minute later.
    QCOMPARE(alerts.first().time, last + 30 * minute);
    QVERIFY(tracker.advance(last + 40 * minute).isEmpty());
    const StormTracker::State state = tracker.state(last + 40 * minute);
    QVERIFY(!state.storm);
    QCOMPARE(state.allClearSince, last + 30 * minute);
    QCOMPARE(state.summary(), "All clear since " + clock(last + 30 * minute));
}

void TestStormTracker::eachAlertOncePerStorm()
{
    StormTracker tracker(settings(10));
    // 9 km is the first strike within 10 km and the one that alerts. 6 and 5 are nearer but add
    // nothing, and the 12 in between does not arm the alert again.
    QVector<StormTracker::Alert> alerts = feed(
        tracker,
        {{start, 14}, {start + minute, 9}, {start + 2 * minute, 6}, {start + 3 * minute, 12}, {start + 4 * minute, 5}});
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first().kind, StormTracker::Alert::Nearby);
    QCOMPARE(alerts.first().distanceKm, 9);
    QCOMPARE(alerts.first().time, start + minute);
    QCOMPARE(alerts.first().text, "Lightning 9 km away at " + clock(start + minute));

    alerts = tracker.advance(start + 40 * minute);
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first().kind, StormTracker::Alert::AllClear);

    // The next storm is alerted again, the all-clear found by its first strike.
    alerts = feed(tracker, {{start + 90 * minute, 1}, {start + 91 * minute, 3}});
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first().text, "Lightning overhead at " + clock(start + 90 * minute));
    // The last strike was at minute 91, so this storm ended at 121 and the strike at 125 brings
    // the all-clear out. At 30 km it is beyond the alert distance and adds no alert of its own.
    alerts = tracker.addStrike(start + 125 * minute, 30, start + 125 * minute);
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first().kind, StormTracker::Alert::AllClear);
    QCOMPARE(alerts.first().time, start + 121 * minute);
}

void TestStormTracker::allClearFollowsOnlyAStormThatCameNear()
{
    StormTracker tracker(settings(10));
    QVERIFY(feed(tracker, {{start, 30}, {start + minute, 25}, {start + 2 * minute, 20}}).isEmpty());
    // No strike came within 10 km, so no alert was raised and no all-clear is due. The state still
    // has the storm ending at minute 2 + 30 = 32.
    QVERIFY(tracker.advance(start + 60 * minute).isEmpty());
    QCOMPARE(tracker.state(start + 60 * minute).summary(), "All clear since " + clock(start + 32 * minute));
}

void TestStormTracker::oldStrikesRaiseNoAlert()
{
    // A log read long after its storm: the strikes count, nothing is alerted.
    StormTracker tracker(settings(10));
    const qint64 now = start + 5 * 60 * minute;
    // It is minute 300 and the storm ended at 1 + 30 = 31, so even 4 and 2 km come too late to
    // alert.
    QVERIFY(tracker.addStrike(start, 4, now).isEmpty());
    QVERIFY(tracker.addStrike(start + minute, 2, now).isEmpty());
    QVERIFY(tracker.advance(now).isEmpty());
    QCOMPARE(tracker.state(now).allClearSince, start + 31 * minute);

    // A storm still going on when its strikes come in is alerted.
    StormTracker live(settings(10));
    // 10 minutes is within the 30 of the all-clear time, so the strike is alerted although it
    // arrives late.
    QCOMPARE(live.addStrike(now - 10 * minute, 4, now).size(), 1);
}

void TestStormTracker::outOfRangeStrikesStartNoStorm()
{
    StormTracker tracker(settings(0));
    feed(tracker, {{start, 63}, {start + minute, 63}});
    const StormTracker::State state = tracker.state(start + 2 * minute);
    QVERIFY(!state.storm);
    QCOMPARE(state.strikes15, 2);
    QCOMPARE(state.summary(), QString("Lightning out of range, 2 strikes in 15 min"));
    QVERIFY(tracker.advance(start + 100 * minute).isEmpty());
    // The strikes are 99 and 100 minutes old, beyond even the 60-minute window, so the summary no
    // longer speaks of them.
    QCOMPARE(tracker.state(start + 100 * minute).summary(), QString("No lightning"));
}

void TestStormTracker::stateForAnotherConsumer()
{
    StormTracker tracker(settings(0));
    // Three strikes are enough for a trend: 30 to 26 km in 2 minutes is -2.0 km/min.
    feed(tracker, {{start, 30}, {start + minute, 28}, {start + 2 * minute, 26}});
    const QJsonObject json = tracker.state(start + 3 * minute).toJson();
    QCOMPARE(json.value("storm").toBool(), true);
    QCOMPARE(json.value("distance_km").toInt(), 26);
    QCOMPARE(json.value("nearest_km").toInt(), 26);
    QCOMPARE(json.value("trend").toString(), QString("approaching"));
    QCOMPARE(json.value("km_per_min").toDouble(), -2.0);
    QCOMPARE(json.value("strikes_15_min").toInt(), 3);
    QCOMPARE(QDateTime::fromString(json.value("nearest_time").toString(), Qt::ISODate).toSecsSinceEpoch(),
             start + 2 * minute);
    QCOMPARE(json.value("summary").toString(), QString("Storm 26 km, approaching 2.0 km/min, 3 strikes in 15 min"));
}

QTEST_GUILESS_MAIN(TestStormTracker)
#include "tst_stormtracker.moc"
