#include "base/KOVPause.h"
#include "emulator/DemoBoard.h"
#include "emulator/EmulatedHidBus.h"
#include "framework/KOVPrompts.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108GUI.h"
#include "sensor/YW3108History.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>

// How long the main window stays away from its event loop when the demo board stops answering
// (a board whose chip or firmware hangs), with the program's real time-outs and a real board's
// USB timing: the board answers the window's start, then nothing. A thread posts an event every
// 10 ms while the user's operation and the window's checks of the chip that follow run; the
// longest that one of them waited to be handled is the longest the window could not answer
// (counter longest_hold_ms). Holds less than 50 ms apart count as one in longest_busy_ms: so short
// a gap lets through the queued events, but not a repaint or the window manager's ping, so the
// user sees one freeze. Argument: the operation, 0 the panel's measurement (three
// requests), 1 the readout, 2 the history read (nine requests).
namespace {

class Stamp : public QEvent
{
public:
    explicit Stamp(qint64 postedNs)
        : QEvent(QEvent::User)
        , postedNs(postedNs)
    {
    }
    const qint64 postedNs;
};

class HoldMeter : public QObject
{
public:
    explicit HoldMeter(const QElapsedTimer &clock)
        : clock(clock)
    {
    }
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        const qint64 now = clock.nsecsElapsed();
        const qint64 posted = static_cast<Stamp *>(event)->postedNs;
        longestNs = std::max(longestNs, now - posted);
        if (now - posted > heldNs) {
            if (busySinceNs < 0)
                busySinceNs = posted;
            busyUntilNs = now;
        } else if (busySinceNs >= 0 && now - busyUntilNs >= freeNs) {
            endBusy();
        }
        return true;
    }
    void endBusy()
    {
        if (busySinceNs >= 0)
            longestBusyNs = std::max(longestBusyNs, busyUntilNs - busySinceNs);
        busySinceNs = -1;
    }
    static constexpr qint64 heldNs = 20'000'000;
    static constexpr qint64 freeNs = 50'000'000;
    const QElapsedTimer &clock;
    qint64 longestNs = 0;
    qint64 longestBusyNs = 0;
    qint64 busySinceNs = -1;
    qint64 busyUntilNs = 0;
};

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_WindowSilentBoardLongestHold(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    if (!dir.isValid()
        || !QFile::copy(QStringLiteral(YW3108_SOURCE_DIR "/resources/register_map.xml"),
                        dir.filePath(QStringLiteral("register_map.xml")))) {
        state.SkipWithError("no working directory with the register description");
        return;
    }
    QDir::setCurrent(dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    // The start-up's splash and pauses are not what is measured; the board's time-outs are.
    KOVPause::setHandler([](int) {});
    KOVPrompts::Script prompts;
    prompts.message = [](const KOVPrompts::Message &message) { return message.defaultButton; };
    KOVPrompts::setScript(prompts);

    for (auto _ : state) {
        state.PauseTiming();
        EmulatedHidBus bus;
        bus.setFrameTiming(true);
        setHidBackend(&bus);
        DemoBoard board;
        board.plugIn(bus);
        // The emulated board's: a board service running on the machine must not stand in.
        auto window = std::make_unique<MainWindowYW3108>(MainWindowYW3108::BoardAccess::Direct);
        runEventLoopFor(50);
        board.stopAnsweringAfterOutputReports(0);
        YW3108History *history = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            history = history ? history : qobject_cast<YW3108History *>(widget);
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        HoldMeter meter(clock);
        std::atomic<bool> measuring{true};
        std::unique_ptr<QThread> poster(QThread::create([&] {
            while (measuring) {
                QCoreApplication::postEvent(&meter, new Stamp(clock.nsecsElapsed()));
                QThread::msleep(10);
            }
        }));
        poster->start();
        QThread::msleep(20);
        if (state.range(0) == 0)
            emit window->wYW3108GUI->ui.pbMeasureFrequency->pressed();
        else if (state.range(0) == 1)
            QMetaObject::invokeMethod(window.get(), "readoutRegisters");
        else
            QMetaObject::invokeMethod(history, "on_pbReadHistory_pressed");
        // The check of the chip after the failure, and the first of the checks repeated after it.
        runEventLoopFor(3500);
        measuring = false;
        poster->wait();
        QCoreApplication::sendPostedEvents(&meter);
        meter.endBusy();
        state.counters["longest_hold_ms"] = double(meter.longestNs) / 1e6;
        state.counters["longest_busy_ms"] = double(meter.longestBusyNs) / 1e6;

        state.PauseTiming();
        window.reset();
        board.unplug();
        setHidBackend(nullptr);
        state.ResumeTiming();
    }
    KOVPrompts::setScript({});
    KOVPause::setHandler({});
    QDir::setCurrent(previous);
}
BENCHMARK(BM_WindowSilentBoardLongestHold)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
