#include "base/KOVPause.h"
#include "emulator/DemoBoard.h"
#include "emulator/EmulatedHidBus.h"
#include "emulator/EmulatedSite.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"
#include "survey/AutoSettings.h"
#include "survey/SiteSurvey.h"
#include "survey/StrikeReach.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>

// The settings that follow the place, against two published rules, on scripted sites of eight
// hours of board time: interference that comes and goes (noise, disturbers and false strikes at
// 40 km), and a storm of real strikes at 5, 10, 15 and 20 km from the third to the fourth hour,
// partly during interference. Ours is the site survey at the start, its recommendation applied,
// then the watch with auto settings; the baselines start at the common defaults (noise floor 2,
// watchdog 2, spike rejection 2) and follow their rules on the events the same watch journals.
// All of it is counted from the end of the survey's half hour on:
// - false_per_hour: lightning at 40 km per hour of fair weather (the storm's hour left out);
// - kept_percent: of the storm's strikes within 20 km, those logged;
// - settled_min: board minutes from the start to the last change of settings.
namespace {

constexpr qint64 runSeconds = 8 * 3600;
constexpr qint64 pollSeconds = 30;
constexpr qint64 countFrom = 1800;
constexpr qint64 stormFrom = 3 * 3600;
constexpr qint64 stormTo = 4 * 3600;
constexpr int falseKm = 40;
const int stormKm[] = {5, 10, 15, 20};
constexpr double stormPerMinute = 0.5;

struct Episode
{
    qint64 from;
    qint64 to;
};

// Rows repeated for every episode: "kind,per_minute,distance_km,watchdog,spike_rejection,noise_floor".
QString siteText(const QVector<Episode> &episodes, const QStringList &rows)
{
    QString text = EmulatedSite::header() + QLatin1Char('\n');
    for (const Episode &episode : episodes)
        for (const QString &row : rows)
            text += QStringLiteral("%1,%2,%3\n").arg(episode.from).arg(episode.to).arg(row);
    const auto threshold = [](int level) { return level > 15 ? QString() : QString::number(level); };
    for (const int km : stormKm)
        text += QStringLiteral("%1,%2,strike,%3,%4,%5,%6,\n")
                    .arg(stormFrom)
                    .arg(stormTo)
                    .arg(stormPerMinute)
                    .arg(km)
                    .arg(threshold(StrikeReach::rejectingWatchdog(km)),
                         threshold(StrikeReach::rejectingSpikeRejection(km)));
    return text;
}

QString site(int index)
{
    switch (index) {
    case 0: // A workshop: motors and a welder for 90 minutes three times a day, once during the storm.
        return siteText({{0, 5400}, {10800, 16200}, {21600, 27000}},
                        {"noise,10,,,,3", "disturber,20,,5,7,", "false-strike,0.5,40,4,9,"});
    case 1: // A flat: switching supplies an hour in every two, a fridge's disturbers and sparks.
        return siteText({{0, 3600}, {7200, 10800}, {14400, 18000}, {21600, 25200}},
                        {"noise,30,,,,5", "disturber,6,,2,2,", "false-strike,0.2,40,3,4,"});
    default: // An appliance: 45 minutes every two and a half hours, its disturbers strong.
        return siteText({{0, 2700}, {9000, 11700}, {18000, 20700}},
                        {"disturber,40,,6,6,", "false-strike,0.3,40,7,5,", "noise,5,,,,4"});
    }
}

const char *const siteNames[] = {"workshop", "flat", "appliance"};
const char *const policyNames[] = {"ours", "firmware", "library"};

// The watcher on the benchmark's PC clock, which runs with the board's.
class Watcher : public StormWatcher
{
public:
    Watcher(YW3108Communication &communication, StormJournal &journal, const Options &options, const QDateTime &pc)
        : StormWatcher(communication, journal, options)
        , pc(pc)
    {
    }
    QDateTime pc;

protected:
    QDateTime currentDateTime() const override { return pc; }
};

// The firmware's rule: a step of noise floor on each noise interrupt, a step back after 4
// quiet minutes; disturbers masked for a minute after one; 10 interrupts within a second are
// flicker, to which it does not react.
struct FirmwareRule
{
    std::deque<qint64> recent;
    qint64 lastNoise = 0;
    qint64 lastLowering = 0;
    qint64 maskedUntil = 0;

    bool flicker(qint64 at)
    {
        recent.push_back(at);
        while (recent.front() <= at - 1)
            recent.pop_front();
        return recent.size() >= 10;
    }
    void event(LightningHistory::Kind kind, qint64 at, SiteSurveyReport::Settings &s)
    {
        if (flicker(at))
            return;
        if (kind == LightningHistory::Kind::Noise) {
            s.noiseFloor = std::min(s.noiseFloor + 1, 7);
            lastNoise = at;
        } else if (kind == LightningHistory::Kind::Disturber) {
            s.maskDisturbers = true;
            maskedUntil = at + 60;
        }
    }
    void time(qint64 now, SiteSurveyReport::Settings &s)
    {
        if (s.maskDisturbers && now >= maskedUntil)
            s.maskDisturbers = false;
        if (s.noiseFloor > 0 && now - std::max(lastNoise, lastLowering) >= 4 * 60) {
            --s.noiseFloor;
            lastLowering = now;
        }
    }
};

// The library's rule: on a disturber, a step up of whichever of spike rejection and watchdog
// is lower (the watchdog on a tie); after 15 quiet seconds, a step down of the higher.
struct LibraryRule
{
    qint64 lastDisturber = 0;
    qint64 lastLowering = 0;

    void event(LightningHistory::Kind kind, qint64 at, SiteSurveyReport::Settings &s)
    {
        if (kind != LightningHistory::Kind::Disturber)
            return;
        int &lower = s.spikeRejection < s.watchdog ? s.spikeRejection : s.watchdog;
        lower = std::min(lower + 1, 15);
        lastDisturber = at;
    }
    void time(qint64 now, SiteSurveyReport::Settings &s)
    {
        for (qint64 t = std::max(lastDisturber, lastLowering) + 15; t <= now; t += 15) {
            int &higher = s.watchdog >= s.spikeRejection ? s.watchdog : s.spikeRejection;
            if (higher == 0)
                break;
            --higher;
            lastLowering = t;
        }
    }
};

struct Outcome
{
    int falseStrikes = 0;
    int kept = 0;
    qint64 lastChange = 0;
};

Outcome runSite(int siteIndex, int policy)
{
    EmulatedHidBus bus;
    setHidBackend(&bus);
    qint64 hostMs = 1'800'000'000'000;
    DemoBoard board;
    board.clock().setHostClock([&hostMs] { return hostMs; });
    board.clock().setDriftPpm(0);
    EmulatedSite emulated;
    QString error;
    emulated.parse(site(siteIndex), error);
    QDateTime pc = QDateTime::fromMSecsSinceEpoch(hostMs, Qt::UTC);
    board.setClock(pc);
    board.placeAt(emulated);
    board.setClock(pc);
    board.plugIn(bus);
    Outcome outcome;
    {
        YW3108Communication communication;
        communication.connectDevice();
        // Waits pass at once on the board's clock.
        KOVPause::setLaterHandler([&hostMs](int ms, std::function<void()> step) {
            hostMs += std::max(ms, 0);
            QTimer::singleShot(0, std::move(step));
        });
        qint64 ran = 0;
        if (policy == 0) {
            SiteSurvey survey(&communication);
            QEventLoop loop;
            QObject::connect(&survey, &SiteSurvey::finished, &loop, &QEventLoop::quit);
            survey.start();
            loop.exec();
            survey.applyRecommended();
            outcome.lastChange = (hostMs - 1'800'000'000'000) / 1000;
        } else {
            SiteSurvey::writeSettings(communication, {2, 2, 2, false});
        }
        KOVPause::setLaterHandler({});
        ran = (hostMs - 1'800'000'000'000) / 1000;
        pc = QDateTime::fromMSecsSinceEpoch(hostMs, Qt::UTC);
        communication.setRTCTime(pc);

        QTemporaryDir dir;
        StormJournal journal;
        journal.open(dir.filePath("lightning.jsonl"), error);
        StormWatcher::Options options;
        options.clearWhenFull = true;
        Watcher watcher(communication, journal, options, pc);
        std::unique_ptr<AutoSettings> autoSettings;
        if (policy == 0) {
            autoSettings = std::make_unique<AutoSettings>(communication, watcher, AutoSettings::Rules{});
            QObject::connect(autoSettings.get(), &AutoSettings::changed, [&] { outcome.lastChange = ran; });
        }
        FirmwareRule firmware;
        LibraryRule library;
        SiteSurveyReport::Settings settings{2, 2, 2, false};
        QObject::connect(&watcher, &StormWatcher::eventJournaled, [&](const LightningHistory::Event &event) {
            // Journaled at the poll at ran + pollSeconds: logged in the half minute before it.
            const qint64 polled = ran + pollSeconds;
            const bool fair = polled < stormFrom || polled >= stormTo + pollSeconds;
            if (event.kind == LightningHistory::Kind::Lightning && polled > countFrom) {
                if (event.distance == falseKm && fair)
                    ++outcome.falseStrikes;
                else if (event.distance <= 20 && !fair)
                    ++outcome.kept;
            }
            if (policy == 1)
                firmware.event(event.kind, event.correctedTime, settings);
            else if (policy == 2)
                library.event(event.kind, event.correctedTime, settings);
        });
        for (; ran < runSeconds; ran += pollSeconds) {
            hostMs += pollSeconds * 1000;
            pc = pc.addSecs(pollSeconds);
            watcher.pc = pc;
            const SiteSurveyReport::Settings before = settings;
            watcher.poll();
            if (policy == 1)
                firmware.time(watcher.trackerState().now, settings);
            else if (policy == 2)
                library.time(watcher.trackerState().now, settings);
            if (policy != 0 && !(settings == before)) {
                SiteSurvey::writeSettings(communication, settings);
                outcome.lastChange = ran;
            }
        }
    }
    board.unplug();
    setHidBackend(nullptr);
    return outcome;
}

// Arguments: the site, the policy (0 ours, 1 the firmware's rule, 2 the library's).
void BM_SettingsPolicy(benchmark::State &state)
{
    const int siteIndex = int(state.range(0));
    const int policy = int(state.range(1));
    Outcome outcome;
    for (auto _ : state)
        outcome = runSite(siteIndex, policy);
    const double fairHours = double(runSeconds - countFrom - (stormTo - stormFrom)) / 3600;
    const double sent = std::size(stormKm) * stormPerMinute * (stormTo - stormFrom) / 60;
    state.counters["false_per_hour"] = outcome.falseStrikes / fairHours;
    state.counters["kept_percent"] = 100.0 * outcome.kept / sent;
    state.counters["settled_min"] = outcome.lastChange / 60.0;
    state.SetLabel(std::string(siteNames[siteIndex]) + " " + policyNames[policy]);
}

} // namespace

BENCHMARK(BM_SettingsPolicy)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
