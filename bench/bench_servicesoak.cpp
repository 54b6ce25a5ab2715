#include "support/ServiceProcess.h"
#include "watch/StormJournal.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

// The board service under the load of a lab day, on the frame-timed emulated board playing a
// storm: six scripts each doing ten read-modify-writes a second on their own bit of one register
// and reading it back once a second, a window subscribed to the register's changes reading the
// panel's registers now and then, and a client that starts the service's watch and takes its
// journaled events.
//
// The floor of a read is two 1 ms frames, or what a lone read takes at the 99th percentile on the
// idle service where the machine's scheduling makes it more. One request's time is the longest
// request another client makes the board serve: a lone modify's for the scripts, a lone history
// read's for the watch (an upper bound: its polls take one log block per turn). read_p99_ms is to be held
// against p99_target_ms, floor plus one request: with the clients' turns falling independently, a
// read finds two requests ahead of it about once in a hundred on any board that serves one
// request at a time, so that target is reported, not enforced. The run fails when a script's bit
// is not as it set it, when the window missed a change, when a strike is not journaled and told
// exactly once, when a read waited longer than one request of every other client (what the fair
// queue promises), or when the service's memory clearly grows.
//
// A run lasts YW3108_SOAK_SECONDS (20 unless set): the full soak is
//   YW3108_SOAK_SECONDS=600 build/bench/yw3108-bench --benchmark_filter=Soak
namespace {

using Clock = std::chrono::steady_clock;

constexpr int scripts = 6;
// THRESHOLD: its bits 0 to 6 are writable; the scripts take 0 to 5.
constexpr int soakRegister = 1;
constexpr auto scriptPeriod = std::chrono::milliseconds(100);
constexpr int readBackEvery = 10;
constexpr auto windowPeriod = std::chrono::milliseconds(50);
// The panel's registers, which the window reads one at a time, and all at once now and then.
constexpr int panelRegisters = 9;
constexpr int panelRefreshEvery = 40;
// The storm's strikes, on the board's clock, and how long the watch may take to tell the last.
constexpr int firstStrikeS = 10;
constexpr int strikeSpacingS = 2;
constexpr int strikesEndBeforeS = 6;
constexpr int watchGraceS = 10;
// A single read is one request report and one answer report: two 1 ms frames.
constexpr double framesMs = 2.0;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    return 0;
}

// One client's requests, each answered before the next; the events between them go to onEvent.
class SoakClient
{
public:
    bool connectTo(const QString &path) { return client.connectTo(path); }
    std::function<void(const QJsonObject &)> onEvent = [](const QJsonObject &) {};

    // Takes the events that come within timeoutMs; false when the connection ended or an answer
    // came that no request waits for.
    bool takeEvents(int timeoutMs)
    {
        const QJsonObject line = client.next(timeoutMs);
        if (line.contains(QLatin1String("id")))
            return false;
        if (!line.isEmpty())
            onEvent(line);
        return client.socket.state() == QLocalSocket::ConnectedState;
    }

    // The answer's result, with its time in milliseconds; empty with error set when it failed.
    QJsonObject request(QJsonObject request, double &ms, QString &error)
    {
        const int id = ++lastId;
        request.insert(QStringLiteral("id"), id);
        const auto start = Clock::now();
        client.send(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        for (;;) {
            const QJsonObject answer = client.next(10000);
            if (answer.isEmpty()) {
                error = QStringLiteral("no answer to %1").arg(request.value(QLatin1String("op")).toString());
                return {};
            }
            if (!answer.contains(QLatin1String("id"))) {
                onEvent(answer);
                continue;
            }
            ms = millisecondsSince(start);
            if (answer.value(QLatin1String("id")).toInt() != id) {
                error = QStringLiteral("an answer to request %1 came for %2")
                            .arg(answer.value(QLatin1String("id")).toInt())
                            .arg(id);
                return {};
            }
            if (!answer.value(QLatin1String("ok")).toBool()) {
                error = answer.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
                return {};
            }
            return answer.value(QLatin1String("result")).toObject();
        }
    }

private:
    ServiceClient client;
    int lastId = 0;
};

QJsonObject readRequest(int address, int count = 1)
{
    QJsonObject request{{QStringLiteral("op"), QStringLiteral("read")}, {QStringLiteral("address"), address}};
    if (count > 1)
        request.insert(QStringLiteral("count"), count);
    return request;
}

QJsonObject modifyRequest(int bit, bool set)
{
    return {{QStringLiteral("op"), QStringLiteral("modify")},
            {QStringLiteral("address"), soakRegister},
            {QStringLiteral("mask"), 1 << bit},
            {QStringLiteral("value"), set ? 1 << bit : 0}};
}

// What the clients found, shared by their threads.
struct SoakRecord
{
    QMutex mutex;
    QStringList failures;
    std::vector<double> windowReadMs;
    std::vector<double> scriptRequestMs;
    long updates = 0;
    long lostUpdates = 0;
    long lateTurns = 0;
    int finalBits = 0;
    long changesSeen = 0;
    QStringList journaled;

    void fail(const QString &what)
    {
        QMutexLocker locker(&mutex);
        failures << what;
    }
};

// The next turn of a client that runs every period on average: independent programs' turns fall
// at any time, not in step with each other's.
Clock::time_point nextTurn(Clock::time_point turn, Clock::duration period, std::mt19937 &random)
{
    std::uniform_int_distribution<Clock::rep> spread(period.count() / 2, period.count() * 3 / 2);
    return turn + Clock::duration(spread(random));
}

// Script bit: toggles its bit now and then and reads the register back from time to time, which
// must show the bit as it set it whatever the other scripts did meanwhile.
void runScript(int bit, const QString &socket, Clock::time_point start, Clock::time_point end, SoakRecord &record)
{
    SoakClient client;
    if (!client.connectTo(socket)) {
        record.fail(QStringLiteral("script %1 did not connect").arg(bit));
        return;
    }
    std::vector<double> requestMs;
    long updates = 0;
    long lost = 0;
    long late = 0;
    bool set = false;
    int turns = 0;
    QString error;
    std::mt19937 random{unsigned(bit)};
    for (auto turn = nextTurn(start, scriptPeriod, random); turn < end; turn = nextTurn(turn, scriptPeriod, random)) {
        std::this_thread::sleep_until(turn);
        if (Clock::now() > turn + scriptPeriod)
            ++late;
        set = !set;
        double ms = 0;
        if (client.request(modifyRequest(bit, set), ms, error).isEmpty()) {
            record.fail(QStringLiteral("script %1: modify: %2").arg(bit).arg(error));
            return;
        }
        requestMs.push_back(ms);
        ++updates;
        if (++turns % readBackEvery)
            continue;
        const QJsonObject read = client.request(readRequest(soakRegister), ms, error);
        if (read.isEmpty()) {
            record.fail(QStringLiteral("script %1: read: %2").arg(bit).arg(error));
            return;
        }
        requestMs.push_back(ms);
        if (bool(read.value(QLatin1String("value")).toInt() & (1 << bit)) != set)
            ++lost;
    }
    QMutexLocker locker(&record.mutex);
    record.scriptRequestMs.insert(record.scriptRequestMs.end(), requestMs.begin(), requestMs.end());
    record.updates += updates;
    record.lostUpdates += lost;
    record.lateTurns += late;
    if (set)
        record.finalBits |= 1 << bit;
}

// The window: subscribed to the register's changes, a register of the panel at a time, and the
// whole panel now and then. Once the scripts are done, one more read brings the last changes
// before it (events come in the order they happened).
void runWindow(const QString &socket, Clock::time_point start, Clock::time_point end,
               const std::atomic<bool> &scriptsDone, SoakRecord &record)
{
    SoakClient client;
    if (!client.connectTo(socket)) {
        record.fail(QStringLiteral("the window did not connect"));
        return;
    }
    long changes = 0;
    client.onEvent = [&changes](const QJsonObject &event) {
        if (event.value(QLatin1String("event")).toString() == QLatin1String("register-changed")
            && event.value(QLatin1String("address")).toInt() == soakRegister)
            ++changes;
    };
    std::vector<double> readMs;
    QString error;
    double ms = 0;
    if (client
            .request({{QStringLiteral("op"), QStringLiteral("subscribe")},
                      {QStringLiteral("events"), QJsonArray{QStringLiteral("register-changed")}}},
                     ms, error)
            .isEmpty()) {
        record.fail(QStringLiteral("the window: subscribe: %1").arg(error));
        return;
    }
    int turns = 0;
    std::mt19937 random{unsigned(scripts)};
    for (auto turn = nextTurn(start, windowPeriod, random); turn < end;
         turn = nextTurn(turn, windowPeriod, random), ++turns) {
        std::this_thread::sleep_until(turn);
        const bool whole = turns % panelRefreshEvery == panelRefreshEvery - 1;
        if (client.request(whole ? readRequest(0, panelRegisters) : readRequest(turns % panelRegisters), ms, error)
                .isEmpty()) {
            record.fail(QStringLiteral("the window: read: %1").arg(error));
            return;
        }
        if (!whole)
            readMs.push_back(ms);
    }
    while (!scriptsDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (client.request(readRequest(soakRegister), ms, error).isEmpty())
        record.fail(QStringLiteral("the window: read: %1").arg(error));
    QMutexLocker locker(&record.mutex);
    record.windowReadMs = std::move(readMs);
    record.changesSeen = changes;
}

// The watch's client: starts the service's watch of the board on a journal of its own and takes
// the journaled events until the storm's strikes are all there or the time is up.
void runWatch(const QString &socket, const QString &journal, int strikes, Clock::time_point until, SoakRecord &record)
{
    SoakClient client;
    if (!client.connectTo(socket)) {
        record.fail(QStringLiteral("the watch did not connect"));
        return;
    }
    QStringList journaled;
    client.onEvent = [&journaled](const QJsonObject &event) {
        if (event.value(QLatin1String("event")).toString() == QLatin1String("journaled"))
            journaled << StormJournal::key(event.value(QLatin1String("entry")).toObject());
    };
    QString error;
    double ms = 0;
    if (client
            .request({{QStringLiteral("op"), QStringLiteral("subscribe")},
                      {QStringLiteral("events"), QJsonArray{QStringLiteral("journaled")}}},
                     ms, error)
            .isEmpty()
        || client
               .request({{QStringLiteral("op"), QStringLiteral("watch")},
                         {QStringLiteral("journal"), journal},
                         {QStringLiteral("interval"), 1},
                         {QStringLiteral("clear"), true}},
                        ms, error)
               .isEmpty()) {
        record.fail(QStringLiteral("the watch: %1").arg(error));
        return;
    }
    while (journaled.size() < strikes && Clock::now() < until)
        if (!client.takeEvents(100)) {
            record.fail(QStringLiteral("the watch's connection ended"));
            break;
        }
    QMutexLocker locker(&record.mutex);
    record.journaled = journaled;
}

// The times of lone requests on the idle board, at any phase of the frames, as far apart as the
// window's: how long the service and the emulated board take to wake up is part of the floor.
std::vector<double> loneTimes(SoakClient &client, const QJsonObject &request, int count, QString &error)
{
    std::mt19937 random{unsigned(count)};
    std::vector<double> times;
    for (auto turn = Clock::now(); int(times.size()) < count; turn = nextTurn(turn, windowPeriod, random)) {
        std::this_thread::sleep_until(turn);
        double ms = 0;
        if (client.request(request, ms, error).isEmpty())
            return {};
        times.push_back(ms);
    }
    return times;
}

void BM_ServiceSoakFrameTimed(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIsSet("YW3108_SOAK_SECONDS")
                            ? qEnvironmentVariableIntValue("YW3108_SOAK_SECONDS")
                            : 20;
    if (seconds <= 0) {
        state.SkipWithError("YW3108_SOAK_SECONDS takes a number of seconds");
        return;
    }
    // The storm: a strike every two seconds of the board's clock, which starts with the service,
    // from a little after the setup below until a few seconds before the end.
    QTemporaryDir dir;
    QFile storm(dir.filePath(QStringLiteral("storm.csv")));
    const int strikes = std::max(1, (seconds - strikesEndBeforeS) / strikeSpacingS);
    QByteArray lines;
    for (int i = 0; i < strikes; ++i)
        lines += QByteArray::number(firstStrikeS + i * strikeSpacingS) + ',' + QByteArray::number(5 + i % 36) + '\n';
    if (!storm.open(QIODevice::WriteOnly) || storm.write(lines) != lines.size()) {
        state.SkipWithError("the storm's file could not be written");
        return;
    }
    storm.close();
    ServiceProcess service;
    SoakClient setup;
    if (!service.start({}, {},
                       {QStringLiteral("YW3108_EMULATED_FRAME_TIMING=1"),
                        QStringLiteral("YW3108_EMULATED_STORM=") + storm.fileName()})
        || !setup.connectTo(service.socketPath())) {
        state.SkipWithError("the service did not start");
        return;
    }
    QString error;
    double ms = 0;
    // One request's time: a modify's, the longest the scripts send; the watch's poll reads the
    // board's log as a history request does.
    const std::vector<double> modifies = loneTimes(setup, modifyRequest(6, false), 20, error);
    const std::vector<double> histories = loneTimes(setup, {{QStringLiteral("op"), QStringLiteral("history")}}, 5,
                                                    error);
    const std::vector<double> reads = loneTimes(setup, readRequest(soakRegister), 100, error);
    const double requestMs = percentile(modifies, 0.5);
    const double pollMs = percentile(histories, 0.5);
    const double floorMs = std::max(framesMs, percentile(reads, 0.99));
    if (modifies.empty() || histories.empty() || reads.empty()
        || setup
               .request(QJsonObject{{QStringLiteral("op"), QStringLiteral("write")},
                                    {QStringLiteral("address"), soakRegister},
                                    {QStringLiteral("value"), 0}},
                        ms, error)
               .isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("setting the board up: %1").arg(error)));
        return;
    }
    const double startKiB = residentKiB(service.pid());
    double peakKiB = startKiB;
    SoakRecord record;
    for (auto _ : state) {
        // The window subscribes before the scripts' first turn.
        const auto start = Clock::now() + std::chrono::milliseconds(500);
        const auto end = start + std::chrono::seconds(seconds);
        std::atomic<bool> scriptsDone{false};
        std::vector<std::thread> scriptClients;
        for (int bit = 0; bit < scripts; ++bit)
            scriptClients.emplace_back(runScript, bit, service.socketPath(), start, end, std::ref(record));
        std::thread window(runWindow, service.socketPath(), start, end, std::cref(scriptsDone), std::ref(record));
        std::thread watch(runWatch, service.socketPath(), dir.filePath(QStringLiteral("lightning.jsonl")), strikes,
                          end + std::chrono::seconds(watchGraceS), std::ref(record));
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            peakKiB = std::max(peakKiB, residentKiB(service.pid()));
        }
        for (std::thread &client : scriptClients)
            client.join();
        scriptsDone = true;
        window.join();
        watch.join();
    }
    const double endKiB = residentKiB(service.pid());
    const QJsonObject last = setup.request(readRequest(soakRegister), ms, error);
    if (last.isEmpty())
        record.fail(QStringLiteral("the last read: %1").arg(error));
    else if ((last.value(QLatin1String("value")).toInt() & ((1 << scripts) - 1)) != record.finalBits)
        record.fail(QStringLiteral("the register ends as 0x%1, the scripts left it 0x%2")
                        .arg(last.value(QLatin1String("value")).toInt(), 2, 16, QLatin1Char('0'))
                        .arg(record.finalBits, 2, 16, QLatin1Char('0')));

    QFile journal(dir.filePath(QStringLiteral("lightning.jsonl")));
    const int journalLines = journal.open(QIODevice::ReadOnly) ? int(journal.readAll().count('\n')) : 0;
    const int distinct = int(QSet<QString>(record.journaled.cbegin(), record.journaled.cend()).size());
    if (record.journaled.size() != strikes || distinct != strikes || journalLines != strikes)
        record.fail(QStringLiteral("the storm's %1 strikes were told %2 times (%3 distinct) and journaled in %4 lines")
                        .arg(strikes)
                        .arg(record.journaled.size())
                        .arg(distinct)
                        .arg(journalLines));
    if (record.changesSeen != record.updates)
        record.fail(
            QStringLiteral("the window saw %1 changes of the scripts' %2").arg(record.changesSeen).arg(record.updates));

    const double p99 = percentile(record.windowReadMs, 0.99);
    const double targetMs = floorMs + std::max(requestMs, pollMs);
    const double fairMs = floorMs + scripts * requestMs + pollMs;
    const double slowest = percentile(record.windowReadMs, 1.0);
    state.counters["updates"] = double(record.updates);
    state.counters["changes_seen"] = double(record.changesSeen);
    state.counters["strikes"] = strikes;
    state.counters["journaled"] = double(record.journaled.size());
    state.counters["lost_updates"] = double(record.lostUpdates);
    state.counters["late_turns"] = double(record.lateTurns);
    state.counters["window_reads"] = double(record.windowReadMs.size());
    state.counters["read_p50_ms"] = percentile(record.windowReadMs, 0.5);
    state.counters["read_p99_ms"] = p99;
    state.counters["read_max_ms"] = slowest;
    state.counters["request_ms"] = requestMs;
    state.counters["watch_poll_ms"] = pollMs;
    state.counters["floor_ms"] = floorMs;
    state.counters["p99_target_ms"] = targetMs;
    state.counters["max_bound_ms"] = fairMs;
    state.counters["script_p99_ms"] = percentile(record.scriptRequestMs, 0.99);
    state.counters["rss_start_KiB"] = startKiB;
    state.counters["rss_end_KiB"] = endKiB;
    state.counters["rss_peak_KiB"] = peakKiB;

    if (record.lostUpdates)
        record.fail(QStringLiteral("%1 of %2 bit updates were not read back as set")
                        .arg(record.lostUpdates)
                        .arg(record.updates));
    if (slowest > fairMs)
        record.fail(QStringLiteral("a read took %1 ms, more than one request of each other client above the floor "
                                   "(%2 ms)")
                        .arg(slowest, 0, 'f', 2)
                        .arg(fairMs, 0, 'f', 2));
    // Allocators keep some of what they once took: only a clear growth is a leak.
    if (endKiB > startKiB + std::max(8192.0, startKiB / 2))
        record.fail(QStringLiteral("the service grew from %1 KiB to %2 KiB").arg(startKiB).arg(endKiB));
    if (!record.failures.isEmpty())
        state.SkipWithError(qPrintable(record.failures.join(QLatin1String("; "))));
}
BENCHMARK(BM_ServiceSoakFrameTimed)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
