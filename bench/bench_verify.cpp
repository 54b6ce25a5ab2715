/*
 * Makes a CSV of strokes and a JSON-lines journal for each size, then times three stages on them
 * in every iteration: reading the raw bytes, parsing through ReferenceInputs, and
 * ReferenceCheck::check. BM_ReferenceCheck gets the paths from files(), which keeps what it wrote
 * in a static map, so repeated calls for one size share the same input and the making stays
 * outside the timed loop. A failed write or read, or a wrong record count, ends the run before any
 * counter is set.
 */
#include "verify/ReferenceCheck.h"
#include "verify/ReferenceInputs.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <memory>
#include <random>

// The journal against a reference network's strokes: reading both files and checking them,
// at two sizes ten times apart, so that the time per record shows the check to be linear.
namespace {
// Both the centre the strokes are scattered around and the station handed to the check.
constexpr double stationLat = 52.0;
constexpr double stationLon = 13.0;
constexpr qint64 periodMs = 30LL * 24 * 3600 * 1000; // the records spread over 30 days
const qint64 startMs = QDateTime(QDate(2020, 6, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();

struct Files
{
    // Removes the folder and both files when destroyed, so the two paths are good only as long as
    // this object lives.
    QTemporaryDir dir;
    QString strokes;
    QString journal;
};

// Milliseconds are kept because a million strokes over the period lie only 2592 ms apart.
QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Strokes within 100 km of the station, in time order, and journal records as the watch writes
// them, a tenth of them at the time of a stroke.
const Files *files(int events, int strokes)
{
    // Entries live until the program ends, and the unique_ptr keeps each Files at a fixed address,
    // so returned pointers stay valid as the map grows.
    static std::map<std::pair<int, int>, std::unique_ptr<Files>> made;
    auto &entry = made[{events, strokes}];
    if (entry)
        return entry.get();
    auto result = std::make_unique<Files>();
    // The fixed seed repeats the same sequence on each run, which keeps timings and hits
    // comparable.
    std::mt19937_64 random(3108);
    // Degrees: about 100 km north or south and, with the factor 1.5 at this latitude, about 92 km
    // east or west.
    std::uniform_real_distribution<double> offset(-0.9, 0.9);
    QByteArray csv = "time,lat,lon,peak_current_ka\n";
    csv.reserve(strokes * 48);
    QVector<qint64> times;
    for (int i = 0; i < strokes; ++i) {
        // Multiplying before dividing keeps the spacing even, and periodMs makes it 64-bit: with
        // 100000 strokes, stroke 10 falls 259200 ms after the start.
        const qint64 at = startMs + periodMs * i / strokes;
        times.append(at);
        csv += isoUtc(at).toLatin1() + ',' + QByteArray::number(stationLat + offset(random), 'f', 5) + ','
               + QByteArray::number(stationLon + offset(random) * 1.5, 'f', 5) + ",-12.5\n";
    }
    QByteArray jsonl;
    jsonl.reserve(events * 260);
    static const int steps[] = {1, 5, 6, 8, 10, 12, 14, 17, 20, 24, 27, 31, 34, 37, 40, 63};
    for (int i = 0; i < events; ++i) {
        // Takes evenly spread strokes and moves to the next whole second: with 10000 events and
        // 100000 strokes, event 1 uses stroke 10 at 259200 ms and gets 260000 ms. The product
        // needs 64 bits, as it nears 10^11 at the larger size.
        const qint64 at = times.value(int(qint64(i) * strokes / events), startMs) / 1000 * 1000 + 1000;
        const QByteArray
            time = QDateTime::fromMSecsSinceEpoch(at, Qt::OffsetFromUTC, 7200).toString(Qt::ISODate).toLatin1();
        const int km = steps[random() % std::size(steps)];
        // board_time is the same local time without its +02:00 offset, which starts after 19
        // characters.
        jsonl +=
            "{\"time\":\"" + time + "\",\"board_time\":\"" + time.left(19)
            + "\",\"distance_km\":" + QByteArray::number(km) + ",\"distance\":\"" + QByteArray::number(km)
            + " km\",\"kind\":\"lightning\",\"slot\":" + QByteArray::number(i % 198 + 1)
            + ",\"log_started\":\"2020-06-01T00:00:00\",\"settings\":{\"gain\":\"outdoor\",\"noise_floor\":2,\"watchdog\":2,"
              "\"spike_rejection\":2,\"minimum_strikes\":1}}\n";
    }
    result->strokes = result->dir.filePath(QStringLiteral("strokes.csv"));
    result->journal = result->dir.filePath(QStringLiteral("lightning.jsonl"));
    // The map entry stays null here, so a later call tries again.
    if (!write(result->strokes, csv) || !write(result->journal, jsonl))
        return nullptr;
    entry = std::move(result);
    return entry.get();
}

// Arguments: journal events, reference strokes. Counters: the seconds of reading the bytes of both
// files, of reading them as records (parsed) and of the check itself, the whole over the reading, and nanoseconds per record.
void BM_ReferenceCheck(benchmark::State &state)
{
    const int events = int(state.range(0));
    const int strokes = int(state.range(1));
    const Files *input = files(events, strokes);
    if (!input) {
        state.SkipWithError("cannot write the files");
        return;
    }
    ReferenceCheck::Settings settings;
    settings.stationLat = stationLat;
    settings.stationLon = stationLon;
    double bytesSeconds = 0;
    double readSeconds = 0;
    double checkSeconds = 0;
    int hits = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &path : {input->strokes, input->journal}) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.readAll().isEmpty()) {
                state.SkipWithError("cannot read the files");
                return;
            }
        }
        bytesSeconds += timer.nsecsElapsed() / 1e9;
        timer.restart();
        // Opens the files anew, so read_s includes fetching the bytes again, while bytes_s stands
        // apart as a baseline.
        const ReferenceInputs::Strokes reference = ReferenceInputs::readStrokes(input->strokes);
        const ReferenceInputs::Journal journal = ReferenceInputs::readJournal(input->journal);
        readSeconds += timer.nsecsElapsed() / 1e9;
        timer.restart();
        const ReferenceCheck::Result result = ReferenceCheck::check(settings, journal.events, reference.strokes,
                                                                    journal.settings);
        checkSeconds += timer.nsecsElapsed() / 1e9;
        // Records dropped in parsing would make the time per record look too good.
        if (reference.strokes.size() != strokes || journal.events.size() != events) {
            state.SkipWithError("the files were not read whole");
            return;
        }
        hits = result.hits;
        benchmark::DoNotOptimize(hits);
    }
    const double n = double(state.iterations());
    state.counters["bytes_s"] = bytesSeconds / n;
    state.counters["read_s"] = readSeconds / n;
    state.counters["check_s"] = checkSeconds / n;
    // Equals 1 plus check time over read time: 2 s of reading and 1 s of checking give 1.5.
    state.counters["whole_over_read"] = (readSeconds + checkSeconds) / readSeconds;
    state.counters["ns_per_record"] = (readSeconds + checkSeconds) / n * 1e9 / (events + strokes);
    state.counters["hits"] = hits;
}
} // namespace

BENCHMARK(BM_ReferenceCheck)
    ->Args({10000, 100000})
    ->Args({100000, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
