// The board service's operations that are sequences of the board's: dump, restore and run in one
// step each; tune and flash as jobs that take many turns of the event loop.

#include "boardservice/BoardService.h"

#include "comm/hid/DemoBoardList.h"
#include "firmware/FirmwareImageCheck.h"
#include "program/ProgramRun.h"
#include "sensor/RegisterDump.h"
#include "sensor/YW3108Communication.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>

using ServiceProtocol::Error;
using ServiceProtocol::Request;

namespace {

// After a flash the application comes back on the bus; it is looked for this often, this long.
constexpr int reattachPollMs = 100;
// The first look comes at once and the later ones 100 ms apart, so 100 looks span about 10
// seconds.
constexpr int reattachTries = 100;

} // namespace

// Gives the paths a request may name, boards being flashed first. Such a board is off the bus or
// there as a bootloader, so its path comes from its entry. While a flash runs no bootloader is
// listed, as it may be that same board. With A in its flash, application B and a bootloader C on
// the bus, the result is A, B.
QStringList BoardService::presentPaths() const
{
    QStringList flashed;
    // A job without a sweep is a flash: startTune sets the sweep and startFlash does not. A board
    // being tuned stays on the bus and is found there.
    for (const auto &board : boards)
        if (board->job && !board->job->sweep)
            flashed.append(board->path);
    QStringList paths;
    for (const HidDeviceInfo &board : presentDemoBoards())
        if (!(runsBootloader(board) && !flashed.isEmpty()) && !flashed.contains(board.path))
            paths.append(board.path);
    return flashed + paths;
}

// Loads the register description on first use and keeps it for later requests. A failed load
// leaves the map unset, so the next request that needs it tries the file again.
bool BoardService::loadMap(Error &error)
{
    if (map)
        return true;
    // Kept apart from the map because dumpOperation hands the path on with the dump.
    mapPath = RegisterDescriptionFile::installedPath();
    const QFileInfo file(mapPath);
    RegisterDescriptionFile description;
    QString message;
    const RegisterDescriptionFile::LoadFailure failure = description.load(file.absolutePath(), file.fileName(), message);
    if (failure != RegisterDescriptionFile::LoadFailure::None) {
        error = {ServiceProtocol::File, QStringLiteral("register description %1: %2")
                                            .arg(QDir::toNativeSeparators(file.absoluteFilePath()),
                                                 failure == RegisterDescriptionFile::LoadFailure::NotWellFormed
                                                     ? QStringLiteral("not well-formed XML")
                                                     : message)};
        return false;
    }
    map = std::move(description);
    return true;
}

// A failure with a status came from talking to the board and is worded by communicationFailure;
// one without a status already carries a service error code and its own text.
Error BoardService::coreFailure(const Board &board, const RegisterTarget::Failure &failure) const
{
    return failure.status ? communicationFailure(board, failure.message, failure.status)
                          : Error{failure.code, failure.message};
}

// Returns a null value with error set when it fails, which is how runQueues tells a failure from
// an answer. The map is loaded before the board is opened, so an unreadable description file costs
// no access to the board.
QJsonValue BoardService::dumpOperation(Board &board, const Request &, Error &error)
{
    if (!loadMap(error) || !open(board, error))
        return {};
    QJsonObject dump;
    if (const RegisterDump::Failure failure =
            RegisterDump::read(*board.communication, *map, QDir::toNativeSeparators(mapPath), dump)) {
        error = coreFailure(board, failure);
        return {};
    }
    return dump;
}

// Checked whole before the board is touched, then written in one step: no other request runs
// between its registers.
QJsonValue BoardService::restoreOperation(Board &board, const Request &request, Error &error)
{
    // An absent argument gives an undefined value, which is no object either, so a missing dump
    // and one of the wrong type get the same refusal.
    const QJsonValue dumped = request.arguments.value(QLatin1String("dump"));
    if (!dumped.isObject()) {
        error = {ServiceProtocol::Usage, QStringLiteral("restore takes \"dump\": a register dump as dump gives it")};
        return {};
    }
    const QString name = QStringLiteral("the dump");
    QVector<RegisterDump::Entry> entries;
    // The checks go from cheap to costly: the shape needs only the dump, its entries need the
    // register map as well. Each later step is skipped once failure is set, so the first problem
    // found is the one reported.
    RegisterDump::Failure failure = RegisterDump::checkShape(dumped.toObject(), name);
    if (!failure && !loadMap(error))
        return {};
    if (!failure)
        failure = RegisterDump::entries(dumped.toObject(), *map, name, entries);
    if (failure) {
        error = coreFailure(board, failure);
        return {};
    }
    if (!open(board, error))
        return {};
    // Filled by the callback as restore goes along. If the restore fails part way, the error is
    // returned without these lines.
    QJsonArray restored;
    failure = RegisterDump::restore(*board.communication, dumped.toObject(), entries, name,
                                    [&restored](const QJsonObject &line) { restored.append(line); });
    if (failure) {
        error = coreFailure(board, failure);
        return {};
    }
    // An array without lines is still not a null value, so a dump that restores nothing is
    // answered as a success.
    return restored;
}

// One program line ("line") or a whole program file's text ("program"), each line played in
// turn as the tool's run plays a file.
QJsonValue BoardService::runOperation(Board &board, const Request &request, Error &error)
{
    const QJsonValue line = request.arguments.value(QLatin1String("line"));
    const QJsonValue program = request.arguments.value(QLatin1String("program"));
    bool verify = false;
    // The two undefined tests are equal when both arguments are given or neither is, and both
    // cases are refused. What remains is exactly one argument, which must be a string.
    if (line.isUndefined() == program.isUndefined() || (!line.isUndefined() && !line.isString())
        || (!program.isUndefined() && !program.isString())) {
        error = {ServiceProtocol::Usage,
                 QStringLiteral("run takes \"line\", one program line, or \"program\", a program file's text")};
        return {};
    }
    if (!ServiceProtocol::boolArgument(request, QStringLiteral("verify"), false, verify, error))
        return {};
    QList<QStringList> rows;
    // The whole text is parsed before the board is opened, so a mistake in the last line of a
    // program is refused before its first line is played.
    const QString refusal = line.isString() ? ProgramRun::parseLine(line.toString(), rows)
                                            : ProgramRun::parse(program.toString(), QStringLiteral("the program"), rows);
    if (!refusal.isEmpty()) {
        error = {ServiceProtocol::File, refusal};
        return {};
    }
    if (!open(board, error))
        return {};
    ProgramRun run(rows, board.communication.get(), verify);
    QJsonArray lines;
    // The loop does not stop at a line that failed; the exit code is asked for once, after the
    // last row, so the report has an entry for each line.
    for (int row = 0; row < run.lineCount(); ++row)
        lines.append(run.play(row));
    // A line that failed fails the run as the tool's does, every line's report with the error.
    if (run.exitCode()) {
        error = {run.exitCode(), QStringLiteral("a line of the program failed")};
        // The details travel through this member because the return value must be null to mark the
        // failure. runQueues takes them out when it writes the failure, so they cannot reach a
        // later request's error.
        failureDetails = {{QStringLiteral("lines"), lines}};
        return {};
    }
    return lines;
}

// Puts a job on the board and gives its requester the lease for as long as it runs. The caller
// must have made sure that no job is there and that no other client holds the lease, as execute
// does before it calls a start function.
BoardService::Job &BoardService::startJob(Board &board, Client *client, const Request &request, bool exclusive)
{
    board.job = std::make_unique<Job>();
    Job &job = *board.job;
    job.client = client;
    // The name is copied because the client pointer is cleared when the requester leaves, while
    // logs and refusals still have to say who started the job.
    job.holder = client->name;
    job.id = request.id;
    // The lease as it stood is recorded before the lines below overwrite it. A client without a
    // lease gets ownLease true and loses the lease at the end; one that held it gets false and
    // keeps it.
    job.ownLease = board.leaseHolder != client;
    job.wasExclusive = board.exclusiveLease;
    board.leaseHolder = client;
    board.exclusiveLease = board.exclusiveLease || exclusive;
    log(QStringLiteral("%1 started %2 on %3").arg(client->name, request.op, board.path));
    return job;
}

// Checks the arguments, opens the board and starts a sweep that runs on in the event loop. True
// means that endJob will send the answer later; false means that error is set and the request is
// answered at once.
bool BoardService::startTune(Board &board, Client *client, const Request &request, Error &error)
{
    int repeats = AntennaTuningSweep::DefaultRepeats;
    int settleMs = AntennaTuningSweep::DefaultSettleMs;
    bool apply = false;
    const QJsonValue givenRepeats = request.arguments.value(QLatin1String("repeats"));
    const QJsonValue givenSettle = request.arguments.value(QLatin1String("settle"));
    if (!givenRepeats.isUndefined()
        && (!givenRepeats.isDouble() || givenRepeats.toDouble() != givenRepeats.toInt() || givenRepeats.toInt() < 1
            || givenRepeats.toInt() > AntennaTuningSweep::MaxRepeats)) {
        error = {ServiceProtocol::Usage,
                 QStringLiteral("\"repeats\" of tune is 1 to %1 measurements").arg(AntennaTuningSweep::MaxRepeats)};
        return false;
    }
    // Unlike repeats, zero is accepted here: it asks for no settling time.
    if (!givenSettle.isUndefined()
        && (!givenSettle.isDouble() || givenSettle.toDouble() != givenSettle.toInt() || givenSettle.toInt() < 0
            || givenSettle.toInt() > AntennaTuningSweep::MaxSettleMs)) {
        error = {ServiceProtocol::Usage,
                 QStringLiteral("\"settle\" of tune is 0 to %1 milliseconds").arg(AntennaTuningSweep::MaxSettleMs)};
        return false;
    }
    if (!ServiceProtocol::boolArgument(request, QStringLiteral("apply"), false, apply, error))
        return false;
    // An argument that was left out is undefined, and toInt then returns the default passed to it.
    repeats = givenRepeats.toInt(repeats);
    settleMs = givenSettle.toInt(settleMs);
    if (!open(board, error))
        return false;
    Job &job = startJob(board, client, request, false);
    job.apply = apply;
    // The sweep works through the board's own connection by a plain pointer, so that connection
    // must stay in place for as long as the sweep exists.
    job.sweep = std::make_unique<AntennaTuningSweep>(board.communication.get());
    job.sweep->setRepeats(repeats);
    job.sweep->setSettleMs(settleMs);
    // Board entries are owned by pointer and keep their address when more are added, so the lambda
    // may hold this one. The sweep pointer is only compared, which tells this sweep from that of a
    // later job.
    Board *tuned = &board;
    const AntennaTuningSweep *sweep = job.sweep.get();
    connect(job.sweep.get(), &AntennaTuningSweep::finished, this, [this, tuned, sweep] {
        // A cancelled sweep's job ended already.
        if (tuned->job && tuned->job->sweep.get() == sweep)
            tuneFinished(*tuned);
    });
    // Started after the job is filled in and the signal connected, so that no finish can be
    // missed.
    job.sweep->start();
    return true;
}

// Turns the sweep's outcome into the requester's answer. The best step is written, where apply
// asked for it, before the tuned check, so it is applied even when the report then says the
// antenna is out of tune.
void BoardService::tuneFinished(Board &board)
{
    AntennaTuningSweep &sweep = *board.job->sweep;
    if (sweep.outcome() != AntennaTuningSweep::Outcome::Done) {
        endJob(board, {}, {ServiceProtocol::Communication, sweep.message()});
        return;
    }
    if (board.job->apply) {
        if (const int status = sweep.applyBestStep()) {
            endJob(board, {}, communicationFailure(board, QStringLiteral("writing the best tuning step"), status));
            return;
        }
    }
    // An antenna out of tune fails as the tool's tune does (65), its report with the error.
    if (!sweep.report().isTuned()) {
        // Set before endJob, which takes the job off the board and sends these details along with
        // the error.
        board.job->errorDetails = {{QStringLiteral("report"), sweep.json()}};
        endJob(board, {}, {ServiceProtocol::Verify, sweep.report().sentence()});
        return;
    }
    endJob(board, sweep.json(), {});
}

// Flashes in the background; true means that the answer comes through endJob. Whatever can be
// refused is checked before enterBootloader, so a refusal leaves the application running.
bool BoardService::startFlash(Board &board, Client *client, const Request &request, Error &error)
{
    const QJsonValue file = request.arguments.value(QLatin1String("file"));
    // A relative path would be resolved against the service's working directory and not the
    // requester's, so it is refused.
    if (!file.isString() || !QFileInfo(file.toString()).isAbsolute()) {
        error = {ServiceProtocol::Usage, QStringLiteral("flash takes \"file\": the absolute path of the image")};
        return false;
    }
    const QString image = file.toString();
    const FirmwareImageCheck check = checkFirmwareImage(image);
    if (!check.ok()) {
        error = {ServiceProtocol::File, check.problem};
        return false;
    }
    // The application restarts into its bootloader; a board that already runs it is flashed as
    // it stands. The bootloader client takes the one bootloader present, so none other may wait.
    const QVector<HidDeviceInfo> present = presentDemoBoards();
    const auto info = std::find_if(present.cbegin(), present.cend(),
                                   [&board](const HidDeviceInfo &each) { return each.path == board.path; });
    // A board not found on the bus counts as running its application, so it has to pass open
    // before anything else is done to it.
    const bool fromApplication = info == present.cend() || !runsBootloader(*info);
    if (const QString conflict = bootloaderConflict(fromApplication); !conflict.isEmpty()) {
        error = {ServiceProtocol::NoBoard, QStringLiteral("flash: %1").arg(conflict)};
        return false;
    }
    if (fromApplication) {
        if (!open(board, error))
            return false;
        board.communication->enterBootloader();
    }
    // The board leaves the bus; what comes back after the update is opened anew.
    board.communication = std::make_unique<YW3108Communication>();
    board.communication->setDevicePath(board.path);

    Job &job = startJob(board, client, request, true);
    job.image = image;
    // Remembered to recognise the board afterwards. Without a serial number, reattach can only
    // accept a candidate that is the only one.
    job.serial = info == present.cend() ? QString() : info->serial;
    job.flash = std::make_unique<FirmwareUpdateRun>(image, qint32(PicUSBBootloader::ApplicationAddress));
    Board *flashed = &board;
    KOVFirmwareUpgrader &upgrader = job.flash->upgrader();
    upgrader.textToSignal = true;
    // The text is gathered in the job and goes out once, with the result or with the error. The
    // job is tested first because text that arrives after its end has nowhere to go.
    connect(&upgrader, &KOVFirmwareUpgrader::textWritten, this,
            [flashed](const QByteArray &text) {
                if (flashed->job)
                    flashed->job->output += text;
            });
    // Progress goes to the requester alone, without a subscription. It stops when the requester
    // has left and the job's client is null, and it is held to 0 to 100, so 104 would be sent as
    // 100.
    connect(&upgrader, &KOVFirmwareUpgrader::updateProgress, this, [this, flashed](int progress) {
        if (flashed->job && flashed->job->client)
            send(flashed->job->client, ServiceProtocol::event(QStringLiteral("flash-progress"),
                                                              {{QStringLiteral("board"), flashed->path},
                                                               {QStringLiteral("done"), qBound(0, progress, 100)},
                                                               {QStringLiteral("total"), 100}}));
    });
    // A flash job is not ended when its client leaves, so flashFinished can rely on the job still
    // being there.
    connect(&job.flash->upgrader(), &KOVFirmwareUpgrader::updateFinished, this,
            [this, flashed](int code) { flashFinished(*flashed, code); });
    job.flash->start();
    return true;
}

// A failed flash ends the job here. After a successful one the job stays on the board until
// reattach ends it, so requests are still refused while the application restarts.
void BoardService::flashFinished(Board &board, int code)
{
    Job &job = *board.job;
    // Read before the reset below, which destroys the upgrader along with its text.
    const QString outcome = job.flash->upgrader().outcomeText();
    // The worker is done: its thread ends here.
    job.flash.reset();
    if (code != KOVFirmwareUpgrader::Success) {
        log(QStringLiteral("flash of %1 failed: %2").arg(board.path, outcome));
        // Its diagnostics go with the error, as the tool prints them.
        job.errorDetails = {{QStringLiteral("output"), QString::fromLocal8Bit(job.output)}};
        endJob(board, {}, {code, QStringLiteral("flash: %1").arg(outcome)});
        return;
    }
    log(QStringLiteral("flashed %1 with %2").arg(board.path, job.image));
    job.result = QJsonObject{{QStringLiteral("flashed"), true},
                             {QStringLiteral("image"), job.image},
                             {QStringLiteral("output"), QString::fromLocal8Bit(job.output)}};
    reattach(board);
}

// The application re-enumerates: the board that comes back is the application board of the
// same serial number that no other entry of the service's has, or else the only one such (a new
// firmware may report another serial number).
void BoardService::reattach(Board &board)
{
    Job &job = *board.job;
    QVector<HidDeviceInfo> candidates;
    // A path that belongs to another entry is another board, even if it looks right. This board's
    // own path is allowed, since the board may come back where it was.
    for (const HidDeviceInfo &each : presentDemoBoards())
        if (!runsBootloader(each)
            && std::none_of(boards.cbegin(), boards.cend(), [&each, &board](const std::unique_ptr<Board> &other) {
                   return other.get() != &board && other->path == each.path;
               }))
            candidates.append(each);
    // An empty serial number is not matched, or two boards without one would pass for the same
    // board.
    auto back = std::find_if(candidates.cbegin(), candidates.cend(), [&job](const HidDeviceInfo &each) {
        return !job.serial.isEmpty() && each.serial == job.serial;
    });
    // With two or more unmatched candidates none is taken, and the next look decides again.
    if (back == candidates.cend() && candidates.size() == 1)
        back = candidates.cbegin();
    Error error;
    // The entry moves to the new path instead of being replaced, so its lease, its waiting clients
    // and its job, which all hang on this Board, carry over.
    if (back != candidates.cend() && back->path != board.path) {
        log(QStringLiteral("%1 came back from its flash at %2").arg(board.path, back->path));
        board.path = back->path;
        board.communication = std::make_unique<YW3108Communication>();
        board.communication->setDevicePath(board.path);
    }
    // The count rises only when the board was not found or did not open. The 100th such look ends
    // the job too, and as a success, because the flash itself worked; the connection test below
    // tells the two endings apart in the log.
    if ((back != candidates.cend() && open(board, error)) || ++job.reattachTries >= reattachTries) {
        if (!board.communication->isConnected())
            log(QStringLiteral("%1 is not back after its flash: it is opened when a request asks for it")
                    .arg(board.path));
        // The path in the answer may differ from the one asked for, and it is the one the client
        // must name from now on.
        job.result.insert(QStringLiteral("board"), board.path);
        endJob(board, job.result, {});
        return;
    }
    Board *flashed = &board;
    QTimer::singleShot(reattachPollMs, this, [this, flashed] { reattach(*flashed); });
}

// Ends a job on each path but a cancelled tune: a null result sends the error with the job's
// details, any other value is sent as the answer.
void BoardService::endJob(Board &board, const QJsonValue &result, const Error &error)
{
    // Taken off the board first, so the board counts as free and a signal that comes late finds no
    // job. The job itself lives until this function returns.
    std::unique_ptr<Job> job = std::move(board.job);
    // The requester's own lease, where it had one, is as before the job.
    if (job->client && board.leaseHolder == job->client) {
        if (job->ownLease)
            board.leaseHolder = nullptr;
        // False when the lease was just given up, otherwise as it was before. A client with an
        // ordinary lease that flashes has an exclusive one during the flash and its ordinary one
        // again after.
        board.exclusiveLease = board.leaseHolder && job->wasExclusive;
    }
    if (job->client) {
        send(job->client, result.isNull() ? ServiceProtocol::failure(job->id, error, job->errorDetails)
                                          : ServiceProtocol::answer(job->id, result));
    }
    log(QStringLiteral("%1 of %2 by %3 ended").arg(job->sweep ? QStringLiteral("tune") : QStringLiteral("flash"),
                                                    board.path, job->holder));
    // The sweep is inside its own signal here.
    if (job->sweep)
        job->sweep.release()->deleteLater();
    scheduleRun();
}

// Called from forget before the client is freed, so the pointer must not outlive this call. A
// flash goes on without a client, as a half-written application would not run; a tune has nobody
// left to report to and is cancelled.
void BoardService::abandonJob(Board &board)
{
    Job &job = *board.job;
    job.client = nullptr;
    if (!job.sweep) {
        log(QStringLiteral("%1 left during the flash of %2, which goes on to its end").arg(job.holder, board.path));
        return;
    }
    log(QStringLiteral("%1 left during its tune of %2: cancelled").arg(job.holder, board.path));
    // Cancelling puts the tuning register back before the board serves another client.
    std::unique_ptr<Job> ended = std::move(board.job);
    // The job is off the board already, so a finished signal sent by cancel fails the test in
    // startTune's lambda and ends nothing twice.
    ended->sweep->cancel();
    ended->sweep.release()->deleteLater();
}
