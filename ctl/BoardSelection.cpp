// Which board a command works with: --device, --serial or --index, or the only one present;
// --any for a read among several; --wait for a board that is not there yet or held by another
// program.

#include "ctl/YW3108Ctl.h"

#include "base/KOVPause.h"
#include "comm/hid/DemoBoardList.h"
#include "comm/DemoBoardVendor.h"
#include "service/ServiceCommunication.h"
#include "service/ServiceSelection.h"
#include "sensor/YW3108Communication.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <iterator>

#include <cstdio>

namespace {

// How often a waiting command looks again.
constexpr int pollMs = 50;

QString boardsText(const QVector<HidDeviceInfo> &boards)
{
    QStringList texts;
    for (int i = 0; i < boards.size(); ++i)
        texts << QStringLiteral("%1: %2%3")
                     .arg(i + 1)
                     .arg(demoBoardLabel(boards.at(i)))
                     .arg(runsBootloader(boards.at(i)) ? QStringLiteral(" in its bootloader") : QString());
    return texts.join(QStringLiteral("; "));
}

// -v: each report to and from the board on the standard error, with the time to the millisecond,
// which tells a board's answer time and a time-out apart.
void traceReport(bool sent, quint8 sequence, const unsigned char *payload, int count, bool ok)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += QByteArray::number(payload[i], 16).rightJustified(2, '0') + ' ';
    const QByteArray time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    if (sent)
        std::fprintf(stderr, "yw3108ctl: %s sent report %u, %d bytes: %s%s\n", time.constData(), unsigned(sequence),
                     count, bytes.constData(), ok ? "" : "(failed)");
    else if (ok)
        std::fprintf(stderr, "yw3108ctl: %s received report %u, %d bytes: %s\n", time.constData(), unsigned(sequence),
                     count, bytes.constData());
    else
        std::fprintf(stderr, "yw3108ctl: %s no report received (timed out, failed or empty)\n", time.constData());
}

} // namespace

// Why one attempt found no board to work with.
struct YW3108Ctl::Refusal
{
    int code = YW3108Ctl::Ok;
    QString message;
    bool worthWaiting = false; // --wait may see it change
};

bool YW3108Ctl::hasSelector() const
{
    return !options.device.isEmpty() || !options.serial.isEmpty() || options.index > 0;
}

QString YW3108Ctl::selectorText() const
{
    if (!options.device.isEmpty())
        return QStringLiteral("--device %1").arg(options.device);
    if (!options.serial.isEmpty())
        return QStringLiteral("--serial %1").arg(options.serial);
    return QStringLiteral("--index %1").arg(options.index);
}

QVector<HidDeviceInfo> YW3108Ctl::selectedBoards(const QVector<HidDeviceInfo> &boards) const
{
    if (!hasSelector())
        return boards;
    QVector<HidDeviceInfo> selected;
    for (int i = 0; i < boards.size(); ++i) {
        const HidDeviceInfo &board = boards.at(i);
        if ((!options.device.isEmpty() && board.path == options.device)
            || (!options.serial.isEmpty() && board.serial == options.serial) || options.index == i + 1)
            selected.append(board);
    }
    return selected;
}

int YW3108Ctl::openService()
{
    if (service || options.direct || (options.service.isEmpty() && emulatedBoard(options)))
        return Ok;
    ServiceSelection selection = selectService(options.service, QStringLiteral("the tool"), options.tokenFile,
                                               options.caFile);
    if (selection.code != 0)
        return fail(selection.code, selection.message);
    if (!selection.service)
        return Ok;
    service = selection.service.get();
    communication = std::move(selection.service);
    return Ok;
}

QString YW3108Ctl::severalBoardsText(const QVector<HidDeviceInfo> &boards) const
{
    const QString how = command->board == BoardUse::Changes
                            ? QStringLiteral("%1 changes the board: say which one with --device PATH, --serial S "
                                             "or --index N")
                                  .arg(options.command)
                            : QStringLiteral("say which one with --device PATH, --serial S or --index N, or let "
                                             "it take any that is free with --any");
    return QStringLiteral("%1 demo boards are present (%2): %3").arg(boards.size()).arg(boardsText(boards), how);
}

int YW3108Ctl::chooseServiceBoard(bool bootloaderToo, HidDeviceInfo *chosen)
{
    const QVector<HidDeviceInfo> present = service->boards();
    const QVector<HidDeviceInfo> boards = selectedBoards(present);
    if (boards.isEmpty())
        return fail(NoBoard, noBoardText(present));
    if (boards.size() > 1 && !options.any)
        return fail(Usage, severalBoardsText(boards));
    const auto usable = std::find_if(boards.cbegin(), boards.cend(), [bootloaderToo](const HidDeviceInfo &board) {
        return bootloaderToo || !runsBootloader(board);
    });
    if (usable == boards.cend())
        return fail(NoBoard, QStringLiteral("the demo board at %1 runs its bootloader: flash an image to bring its "
                                            "application back")
                                 .arg(boards.first().path));
    service->setBoard(usable->path);
    service->setBusyWait(qint64(options.waitSeconds * 1000));
    // A sequence of changes is not interleaved with another client's: the tool holds a lease of
    // the board while it runs, which ends with its connection.
    static const char *const sequences[] = {"restore", "run", "tune", "survey"};
    if (std::any_of(std::begin(sequences), std::end(sequences),
                    [this](const char *name) { return options.command == QLatin1String(name); })
        && !service->lease())
        return fail(service->errorCode(), service->errorMessage());
    if (chosen)
        *chosen = *usable;
    communication->connectDevice();
    return Ok;
}

int YW3108Ctl::connect(bool bootloaderToo, HidDeviceInfo *chosen)
{
    if (const int code = openService())
        return code;
    if (service)
        return chooseServiceBoard(bootloaderToo, chosen);
    communication = std::make_unique<YW3108Communication>();
    if (options.verbose)
        communication->observeReports(traceReport);
    QElapsedTimer waited;
    waited.start();
    const qint64 waitMs = qint64(options.waitSeconds * 1000);
    for (;;) {
        const Refusal refusal = openSelected(bootloaderToo, chosen);
        if (refusal.code == Ok)
            return Ok;
        const qint64 left = waitMs - waited.elapsed();
        if (!refusal.worthWaiting || left <= 0)
            return fail(refusal.code, refusal.message);
        KOVPause::wait(int(qMin<qint64>(left, pollMs)));
    }
}

QString YW3108Ctl::noBoardText(const QVector<HidDeviceInfo> &present) const
{
    if (hasSelector())
        return present.isEmpty()
                   ? QStringLiteral("no demo board matches %1: none is present").arg(selectorText())
                   : QStringLiteral("no demo board matches %1 (present: %2)").arg(selectorText(), boardsText(present));
    return QStringLiteral("no demo board found (USB ID %1:%2)")
        .arg(demoBoardVendorId(), 4, 16, QLatin1Char('0'))
        .arg(demoBoardApplicationProductId, 4, 16, QLatin1Char('0'));
}

YW3108Ctl::Refusal YW3108Ctl::openSelected(bool bootloaderToo, HidDeviceInfo *chosen)
{
    const QVector<HidDeviceInfo> present = presentDemoBoards();
    const QVector<HidDeviceInfo> boards = selectedBoards(present);
    if (boards.isEmpty())
        return {NoBoard, noBoardText(present), true};
    if (boards.size() > 1 && !options.any)
        return {Usage, severalBoardsText(boards), false};
    // With --any the first that opens; what the first refused is told when none does.
    Refusal first;
    for (const HidDeviceInfo &board : boards) {
        const Refusal refusal = openBoard(board, bootloaderToo);
        if (refusal.code == Ok) {
            if (chosen)
                *chosen = board;
            return {};
        }
        if (first.code == Ok)
            first = refusal;
    }
    return first;
}

YW3108Ctl::Refusal YW3108Ctl::openBoard(const HidDeviceInfo &board, bool bootloaderToo)
{
    if (runsBootloader(board))
        return bootloaderToo ? Refusal{}
                             : Refusal{NoBoard,
                                       QStringLiteral("the demo board at %1 runs its bootloader: flash an image to "
                                                      "bring its application back")
                                           .arg(board.path),
                                       true};
    communication->setDevicePath(board.path);
    if (communication->connectDevice() == 0) {
        // A later connection (watch's, after the board came back) follows --device only: a board
        // plugged in again gets another path.
        communication->setDevicePath(options.device);
        return {};
    }
    const HidComDriver::OpenProblem &problem = communication->openProblem();
    switch (problem.kind) {
    case HidComDriver::OpenProblem::Held:
        return {Busy,
                QStringLiteral("the demo board at %1 is held by another program%2 (--wait SECONDS waits for it)")
                    .arg(board.path, problem.holder.isEmpty() ? QString() : QStringLiteral(": ") + problem.holder),
                true};
    case HidComDriver::OpenProblem::Denied:
        return {Denied,
                QStringLiteral("no permission to open the demo board at %1: the package's udev rule gives it to the "
                               "logged-in user, or run as root")
                    .arg(board.path),
                false};
    case HidComDriver::OpenProblem::NoUsableReports:
        return {NoBoard,
                QStringLiteral("the device at %1 has no usable reports: its input or output reports are missing or "
                               "shorter than %2 bytes (input %3, output %4)")
                    .arg(board.path)
                    .arg(HidComDriver::ReportLength)
                    .arg(problem.inputReportLength)
                    .arg(problem.outputReportLength),
                false};
    case HidComDriver::OpenProblem::None:
    case HidComDriver::OpenProblem::NoDevice:
        break;
    }
    return {NoBoard, QStringLiteral("the demo board at %1 left before it could be opened").arg(board.path), true};
}
