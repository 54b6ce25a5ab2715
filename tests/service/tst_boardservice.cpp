// The board service as its clients meet it: the real yw3108d on the emulated board, spoken to
// over its local socket by several clients at once.

#include "support/CtlProcess.h"
#include "support/ServiceProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <memory>

namespace {

// One message of the service's protocol. Compact JSON holds no line break of its own, and one
// inside a string is written as an escape, so the newline added here is the message's only one.
// Results can therefore be strung together and sent in one piece, as readFlood() does.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Every key of expected is in actual with the same value (objects compared the same way).
bool contains(const QJsonObject &actual, const QJsonObject &expected)
{
    // Walks the expected keys, so whatever else the answer holds is ignored: {"ok": true,
    // "result": {"value": 66}} is contained in an answer whose result also has "address": 52.
    // Arrays are not searched this way; they have to be equal as a whole, order included.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonValue value = actual.value(it.key());
        // A key that is missing from actual gives an undefined value. That is no object and
        // differs from every JSON value, null too, so an expected "id": null asks for an answer
        // that really carries a null id.
        if (it.value().isObject() ? !value.isObject() || !contains(value.toObject(), it.value().toObject())
                                  : value != it.value())
            return false;
    }
    return true;
}

// Text that does not parse, or whose top level is no object, gives an empty object, and contains()
// finds an empty object in anything. The JSON written into the tests and their rows therefore has
// to be valid.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// count reads of register 3 in one piece, their ids 0 to count - 1.
QByteArray readFlood(int count)
{
    // The ids count up so that a reader can check that the answers come in the order of the
    // requests, as clientsTakeTurns() and unplugFailsWaitingRequests() do.
    QByteArray requests;
    for (int i = 0; i < count; ++i)
        requests += line({{QStringLiteral("id"), i},
                          {QStringLiteral("op"), QStringLiteral("read")},
                          {QStringLiteral("address"), 3}});
    return requests;
}

// The event without its "by", when that names this process as busy messages name a client.
QJsonObject byThisProcess(QJsonObject event)
{
    // The space and the bracket before the number matter: for PID 11 the ending is " (PID 11)",
    // which a client with PID 4711 does not have. An event that names someone else is returned
    // with its "by", so comparing it with an expected event that has none fails.
    if (!event.value(QLatin1String("by"))
             .toString()
             .endsWith(QStringLiteral(" (PID %1)").arg(QCoreApplication::applicationPid())))
        return event;
    event.remove(QStringLiteral("by"));
    return event;
}

// What tells one journal entry from another.
QString entryKey(const QJsonObject &entry)
{
    // The slot is taken together with the start of the log it belongs to, the time and the
    // distance, with a bar between them so that neighbouring numbers cannot run together. A field
    // that is missing counts as empty text or 0. The same key is made from a journaled event and
    // from a line of the journal file, which lets the two be compared.
    return QStringList{entry.value(QLatin1String("log_started")).toString(),
                       QString::number(entry.value(QLatin1String("slot")).toInt()),
                       entry.value(QLatin1String("board_time")).toString(),
                       QString::number(entry.value(QLatin1String("distance_km")).toInt())}
        .join(QLatin1Char('|'));
}

// Registers changed, as address and value.
using Changes = QList<QPair<int, int>>;

// Writes 0x52 to register 1 under the mask 0x7F, delays, and reads the register back.
// sequencesAreTheToolsJson_data() sends this text inside a request and also saves it as a file for
// the tool, so both sides run the same program.
const char program[] = "<!DOCTYPE LogFile>\n<LogFile Version=\"1.0.1\">\n"
                       "<LOG><Command>Write</Command><Register>1</Register><Mask>0x7F</Mask><Value>0x52</Value>"
                       "<Status></Status><Comment></Comment></LOG>\n"
                       "<LOG><Command>Delay</Command><Register></Register><Mask></Mask><Value>1</Value>"
                       "<Status></Status><Comment></Comment></LOG>\n"
                       "<LOG><Command>Read</Command><Register>1</Register><Mask>0xFF</Mask><Value></Value>"
                       "<Status></Status><Comment></Comment></LOG>\n</LogFile>\n";

// The identification 66 is 0x42, the value the emulated board's register 52 reads, so restore
// accepts the dump. Addresses are strings here and values are numbers; the second entry has no
// name.
const char thisChipsDump[] = R"({"chip": "YW3108", "identification": 66, "registers": [)"
                             R"({"address": "1", "name": "THRESHOLD", "value": 82}, {"address": "3", "value": 224}]})";

// The file is closed as the function returns, so its contents are written out before the caller
// hands the path to another process. The path is returned even if the file could not be opened;
// the caller then meets a missing file.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &contents)
{
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    return file.fileName();
}

// Reads from a client until the answer to id comes; the events before it are kept in events.
QJsonObject answerTo(ServiceClient &client, const QJsonValue &id, QList<QJsonObject> *events = nullptr,
                     int timeoutMs = 20000)
{
    // The time-out holds for each line and not for the whole wait: a flash that keeps sending
    // progress may take far longer than 20 s. An empty object from next() ends the wait and is
    // returned, so a caller that checks "ok" or an error code fails on it.
    for (;;) {
        const QJsonObject line = client.next(timeoutMs);
        // An event has no id, and a missing id equals no id a test waits for, so events fall
        // through to the list. Ids are compared with their type: 1 and "1" are different.
        if (line.isEmpty() || line.value(QLatin1String("id")) == id)
            return line;
        // Without a list the lines before the answer are dropped.
        if (events)
            events->append(line);
    }
}

} // namespace

// Each test function, and each data row of one, gets a fresh service: init() makes the
// ServiceProcess, the test starts it with what it needs and talks to it through ServiceClient
// objects, and cleanup() takes it away again. Register values, leases, subscriptions and a running
// watch therefore do not carry over from one row to the next.
class TestBoardService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void helloNamesTheBoards();
    void answers_data();
    void answers();
    void historyIsTheToolsJson();
    void sequencesAreTheToolsJson_data();
    void sequencesAreTheToolsJson();
    void flashIsExclusiveAndTheBoardComesBack();
    void failedFlashTellsTheUpgradersCode();
    void tuneKeepsOtherBoardsServed();
    void antennaOutOfTuneFailsAsTheTools();
    void killedHolderMidTuneFreesTheBoard();
    void oversizedLineIsAnsweredAndClosed();
    void clientsTakeTurns();
    void fourClientsSetTheirOwnBits();
    void leases_data();
    void leases();
    void killedHolderFreesTheBoard();
    void unplugFailsWaitingRequests();
    void subscribersSeeEachChangeOnce_data();
    void subscribersSeeEachChangeOnce();
    void leaseEventsAreSeen();
    void everyClientIsToldTheBoardLeft();
    void watchedStormReachesEachClientOnce();
    void watchAnswersWithTheSettingsInForce_data();
    void watchAnswersWithTheSettingsInForce();
    void watchFromTheStart();
    void exclusiveLeaseHoldsTheWatchBack();
    void requestsTakeTurnsWithTheWatchsPoll_data();
    void requestsTakeTurnsWithTheWatchsPoll();
    void watchOptionsRefused_data();
    void watchOptionsRefused();
    void clientThatStopsReadingIsDropped();
    void clientsBeyondTheLimitAreRefused();
    void anotherUserIsRefused();
    void endsCleanlyOnSigterm();
    void socketInTheWay_data();
    void socketInTheWay();
    void servesTheSocketItIsPassed();

private:
    // Made by init() but started by the test itself, since the tests differ in arguments,
    // environment and the command that launches the service.
    std::unique_ptr<ServiceProcess> service;
    QTemporaryDir dir; // the files that dump, run and flash take
    // A client that has been let in, or null when the service did not accept it; callers check the
    // pointer before they use it.
    std::unique_ptr<ServiceClient> connected();
};

void TestBoardService::init()
{
    // No process runs yet. The object already gives its runtime folder and socket path, and
    // several tests need them first, to write a configuration file or to put something in the
    // socket's way.
    service = std::make_unique<ServiceProcess>();
}

void TestBoardService::cleanup()
{
    // The log has to be printed before the reset, which destroys the object it is read from. It is
    // shown for failed tests alone, to keep a passing run short.
    if (QTest::currentTestFailed())
        qWarning("service log:\n%s", service->log().constData());
    service.reset();
}

std::unique_ptr<ServiceClient> TestBoardService::connected()
{
    // The tests read client->hello straight after this call. Tests in which the service is to turn
    // a client away connect the bare socket instead, because such a client gets an error line in
    // place of the hello.
    auto client = std::make_unique<ServiceClient>();
    if (!client->connectTo(service->socketPath()))
        return nullptr;
    return client;
}

void TestBoardService::helloNamesTheBoards()
{
    QVERIFY(service->start());
    const QFileInfo folder(QFileInfo(service->socketPath()).path());
    // Masks out the owner's bits and wants nothing left: neither the group nor others may read,
    // write or enter the folder that holds the socket.
    QCOMPARE(folder.permissions()
                 & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeOther),
             QFile::Permissions());
    const auto client = connected();
    QVERIFY(client);
    QCOMPARE(client->hello.value(QLatin1String("protocol")).toInt(), 1);
    QVERIFY(!client->hello.value(QLatin1String("version")).toString().isEmpty());
    const QJsonArray boards = client->hello.value(QLatin1String("boards")).toArray();
    QCOMPARE(boards.size(), 1);
    // The path is not among the keys compared, because it is the service's to choose; a board's
    // position in the list is counted from 1.
    QVERIFY(contains(boards.at(0).toObject(),
                     object(R"({"index": 1, "mode": "application", "vendor_id": "04d8", "product_id": "d001"})")));
    // Compared whole, unlike the line before: list has to give exactly what the hello gave as long
    // as no board came or left.
    QCOMPARE(client->request(object(R"({"id": 1, "op": "list"})")).value(QLatin1String("result")).toArray(), boards);
}

// Lines sent in order on one connection, and what the answer to the last one holds.
void TestBoardService::answers_data()
{
    // A row's lines go out one at a time, each after the answer to the one before. Only the last
    // answer is compared, and by contains(), so a row names just the keys it cares about. An error
    // row gives the code and leaves the wording to the check in answers().
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("expected");

    // Register 52 is 0x34 and reads 66, that is 0x42. Several tests use it as a value that is
    // known without writing anything first.
    QTest::newRow("read at reset") << QStringList{R"({"id": 1, "op": "read", "address": 52})"}
                                   << R"({"id": 1, "ok": true, "result": {"address": 52, "value": 66}})";
    // Numbers may come as hex text: "0x24" is stored as 36 and read back as a plain number. The
    // ids are strings here and come back as strings.
    QTest::newRow("write then read, hex in a string")
        << QStringList{R"({"id": "w", "op": "write", "address": "0x03", "value": "0x24", "verify": true})",
                       R"({"id": "r", "op": "read", "address": 3})"}
        << R"({"id": "r", "ok": true, "result": {"address": 3, "value": 36}})";
    // 240 is 0xF0. Under the mask 0x0F the upper four bits stay and the lower four become 5: (240
    // & ~15) | 5 = 245.
    QTest::newRow("modify keeps the other bits")
        << QStringList{R"({"id": 1, "op": "write", "address": 3, "value": 240})",
                       R"({"id": 2, "op": "modify", "address": 3, "mask": 15, "value": 5})",
                       R"({"id": 3, "op": "read", "address": 3})"}
        << R"({"id": 3, "ok": true, "result": {"value": 245}})";
    // The first line lacks its closing brace. It gets an error answer of its own, which the loop
    // in answers() consumes, and the read after it shows that the connection is still in use.
    QTest::newRow("malformed line keeps the connection")
        << QStringList{R"({"id": 1, "op": "read", "address": 3)", R"({"id": 2, "op": "read", "address": 52})"}
        << R"({"id": 2, "ok": true, "result": {"value": 66}})";
    QTest::newRow("malformed line") << QStringList{"read 3"} << R"({"id": null, "ok": false, "error": {"code": 64}})";
    QTest::newRow("not an object") << QStringList{"[1, 2]"} << R"({"id": null, "ok": false, "error": {"code": 64}})";
    // The request is otherwise complete. Without an id the answer has nothing to repeat, so its id
    // is null, as for a line that cannot be parsed.
    QTest::newRow("no id") << QStringList{R"({"op": "read", "address": 3})"}
                           << R"({"id": null, "ok": false, "error": {"code": 64}})";
    QTest::newRow("unknown operation") << QStringList{R"({"id": 7, "op": "fly"})"}
                                       << R"({"id": 7, "ok": false, "error": {"code": 64}})";
    QTest::newRow("no op") << QStringList{R"({"id": 7})"} << R"({"id": 7, "ok": false, "error": {"code": 64}})";
    QTest::newRow("address out of range") << QStringList{R"({"id": 8, "op": "read", "address": 256})"}
                                          << R"({"id": 8, "ok": false, "error": {"code": 64}})";
    QTest::newRow("address not whole") << QStringList{R"({"id": 8, "op": "read", "address": 1.5})"}
                                       << R"({"id": 8, "ok": false, "error": {"code": 64}})";
    // The number is whole, but no integer type holds it, so the range has to be checked before the
    // value is converted.
    QTest::newRow("address beyond any integer") << QStringList{R"({"id": 8, "op": "read", "address": 1.5e300})"}
                                                << R"({"id": 8, "ok": false, "error": {"code": 64}})";
    QTest::newRow("write without value") << QStringList{R"({"id": 9, "op": "write", "address": 3})"}
                                         << R"({"id": 9, "ok": false, "error": {"code": 64}})";
    // A board that is not there gives 69, apart from the 64 of a request that is wrong in itself.
    QTest::newRow("board not present") << QStringList{R"({"id": 10, "op": "read", "address": 3, "board": "/dev/none"})"}
                                       << R"({"id": 10, "ok": false, "error": {"code": 69}})";
    QTest::newRow("release without lease")
        << QStringList{R"({"id": 11, "op": "release"})"} << R"({"id": 11, "ok": false, "error": {"code": 64}})";
    QTest::newRow("measure") << QStringList{R"({"id": 12, "op": "measure"})"} << R"({"id": 12, "ok": true})";
    QTest::newRow("measure one oscillator") << QStringList{R"({"id": 13, "op": "measure", "oscillator": "lco"})"}
                                            << R"({"id": 13, "ok": true, "result": {"lco_hz": 615996}})";
    QTest::newRow("measure unknown oscillator") << QStringList{R"({"id": 13, "op": "measure", "oscillator": "xo"})"}
                                                << R"({"id": 13, "ok": false, "error": {"code": 64}})";
    // Only the rco is asked for, yet the answer also carries the lco's frequency, the same 615996
    // that measuring the lco gives.
    QTest::newRow("calibrate rco measures all three")
        << QStringList{R"({"id": 1, "op": "calibrate", "oscillator": "rco"})"}
        << R"({"id": 1, "ok": true, "result": {"lco_hz": 615996}})";
    // An unwritten block reads 255 in every place. The demo storm's events do not reach as far as
    // block 7.
    QTest::newRow("read-log, an empty block")
        << QStringList{R"({"id": 1, "op": "read-log", "block": 7, "count": 4})"}
        << R"({"id": 1, "ok": true, "result": {"block": 7, "values": [255, 255, 255, 255]}})";
    QTest::newRow("read-log of nothing") << QStringList{R"({"id": 1, "op": "read-log", "block": 0, "count": 0})"}
                                         << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    QTest::newRow("read-log without block") << QStringList{R"({"id": 1, "op": "read-log", "count": 4})"}
                                            << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    // Registers 2 and 3 come back from one request as a list under "values", where a read without
    // a count gives a single "value". The two writes share the id 1: the service does not ask for
    // ids to be unique.
    QTest::newRow("registers in one read") << QStringList{R"({"id": 1, "op": "write", "address": 2, "value": 8})",
                                                          R"({"id": 1, "op": "write", "address": 3, "value": 9})",
                                                          R"({"id": 2, "op": "read", "address": 2, "count": 2})"}
                                           << R"({"id": 2, "ok": true, "result": {"address": 2, "values": [8, 9]}})";
    // Address 255 by itself is in range; with a count of 2 the read would end at 256, which the
    // service refuses before it reads anything.
    QTest::newRow("count past the last register")
        << QStringList{R"({"id": 2, "op": "read", "address": 255, "count": 2})"}
        << R"({"id": 2, "ok": false, "error": {"code": 64}})";
    // Register 3 shows its sub-register 2 once the bits under the mask 3 in register 2 select it,
    // so a read or write names the control register and mask as well. The answer repeats "sub",
    // which tells it from a read of plain register 3.
    QTest::newRow("sub-register through its control register")
        << QStringList{R"({"id": 1, "op": "write", "address": 3, "sub": 2, "control": 2, "control_mask": 3, "value": 7})",
                       R"({"id": 2, "op": "read", "address": 3, "sub": 2, "control": 2, "control_mask": 3})"}
        << R"({"id": 2, "ok": true, "result": {"address": 3, "sub": 2, "value": 7}})";
    QTest::newRow("sub-register without its control")
        << QStringList{R"({"id": 2, "op": "read", "address": 5, "sub": 2})"}
        << R"({"id": 2, "ok": false, "error": {"code": 64}})";
    QTest::newRow("info") << QStringList{R"({"id": 1, "op": "info"})"}
                          << R"({"id": 1, "ok": true, "result": {"identification": 66, "identified": true}})";
    // The mode is set by name and read back by name and number. The second request has no "mode"
    // and therefore asks instead of setting.
    QTest::newRow("buzzer set") << QStringList{R"({"id": 1, "op": "buzzer", "mode": "all"})",
                                               R"({"id": 2, "op": "buzzer"})"}
                                << R"({"id": 2, "ok": true, "result": {"buzzer": "all", "mode": 2}})";
    QTest::newRow("buzzer mode unknown") << QStringList{R"({"id": 1, "op": "buzzer", "mode": "loud"})"}
                                         << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    QTest::newRow("calibrate lco")
        << QStringList{R"({"id": 1, "op": "calibrate", "oscillator": "lco"})"}
        << R"({"id": 1, "ok": true, "result": {"tuning_step": 5, "tuning_capacitor_pf": 40}})";
    QTest::newRow("calibrate what") << QStringList{R"({"id": 1, "op": "calibrate"})"}
                                    << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    // Without the sync-clock the emulated board's history is not empty, as historyIsTheToolsJson()
    // checks, so the empty list here shows that setting the clock cleared the log.
    QTest::newRow("history, cleared by sync-clock")
        << QStringList{R"({"id": 1, "op": "sync-clock"})", R"({"id": 2, "op": "history"})"}
        << R"({"id": 2, "ok": true, "result": {"events": []}})";
    QTest::newRow("restore without a dump")
        << QStringList{R"({"id": 1, "op": "restore"})"} << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    // The dump would set register 1 to 34. Its identification is 65 where the board reads 66, so
    // it is refused before a register is touched, and the 85 written first is still there.
    QTest::newRow("restore of another chip's dump") << QStringList{
        R"({"id": 1, "op": "write", "address": 1, "value": 85})",
        R"({"id": 2, "op": "restore", "dump": {"chip": "YW3108", "identification": 65, "registers": [{"address": "1", "value": 34}]}})",
        R"({"id": 3, "op": "read", "address": 1})"} << R"({"id": 3, "ok": true, "result": {"value": 85}})";
    // The message ends in a bracket followed by a quote, which would close a raw string with the
    // plain delimiter; hence the x in it.
    QTest::newRow("restore refused as the tool refuses")
        << QStringList{R"({"id": 2, "op": "restore", "dump": {"chip": "YW3108", "identification": 65, "registers": [{"address": "1", "value": 34}]}})"}
        << R"x({"id": 2, "ok": false, "error": {"code": 66, "message": "the dump was dumped from another chip )x"
           R"x((identification 0x41, this board's reads 0x42)"}})x";
    // The identification fits this board, but the dump names another kind of chip, and that alone
    // is enough to refuse it with 66.
    QTest::newRow("restore of another chip's kind")
        << QStringList{R"({"id": 1, "op": "restore", "dump": {"chip": "AS3935", "identification": 66, "registers": []}})"}
        << R"({"id": 1, "ok": false, "error": {"code": 66}})";
    QTest::newRow("restore of an entry it does not know")
        << QStringList{R"({"id": 1, "op": "restore", "dump": {"chip": "YW3108", "identification": 66, "registers": [{"address": "0x99", "value": 1}]}})"}
        << R"({"id": 1, "ok": false, "error": {"code": 66}})";
    // The numbers in a line are hex: 0x52 written under the mask 0x7F reads back as 82. In the
    // answer the register stays as the line wrote it, in text, while register_value is a decimal
    // number. The line number is 1 again since each request is a run of its own.
    QTest::newRow("run one line")
        << QStringList{R"({"id": 1, "op": "run", "line": "Write 1 7F 52"})",
                       R"({"id": 2, "op": "run", "line": "Read 1"})"}
        << R"({"id": 2, "ok": true, "result": [{"line": 1, "command": "Read", "register": "1",)"
           R"( "mask": "", "value": "", "result": "OK", "register_value": 82}]})";
    // Register 34 in hex is 52, which keeps reading 66 whatever is written to it, so the
    // verification of a 0 fails. The error carries the lines that were run with their results, and
    // not just a code.
    QTest::newRow("run a line that fails its verification")
        << QStringList{R"({"id": 1, "op": "run", "line": "Write 34 FF 00", "verify": true})"}
        << R"({"id": 1, "ok": false, "error": {"code": 65, "lines": [{"line": 1, "command": "Write", "register": "34", )"
           R"("mask": "FF", "value": "00", "result": "Verify Error"}]}})";
    // The misspelt command makes the line itself bad input, 66, where a request without a line
    // gives 64.
    QTest::newRow("run a line the player does not know")
        << QStringList{R"({"id": 1, "op": "run", "line": "Wrte 1 7F 52"})"}
        << R"({"id": 1, "ok": false, "error": {"code": 66}})";
    QTest::newRow("run a program that is no XML") << QStringList{R"({"id": 1, "op": "run", "program": "<LogFile>"})"}
                                                  << R"({"id": 1, "ok": false, "error": {"code": 66}})";
    QTest::newRow("run without a line") << QStringList{R"({"id": 1, "op": "run"})"}
                                        << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    // Each of the two would do alone; together they leave open what to run, so the request is
    // refused and not even the harmless line is run.
    QTest::newRow("run a line and a program")
        << QStringList{R"({"id": 1, "op": "run", "line": "Read 1", "program": "<LogFile/>"})"}
        << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    QTest::newRow("tune without repeats") << QStringList{R"({"id": 1, "op": "tune", "repeats": 0})"}
                                          << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    // One above what is accepted; tune without repeats, in the row before, marks the lower end in
    // the same way.
    QTest::newRow("tune settling too long") << QStringList{R"({"id": 1, "op": "tune", "settle": 1001})"}
                                            << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    QTest::newRow("tune then read") << QStringList{R"({"id": 1, "op": "tune", "repeats": 1, "settle": 0})",
                                                   R"({"id": 2, "op": "read", "address": 8})"}
                                    << R"({"id": 2, "ok": true})";
    // The service is another process with a working directory of its own, so a relative name is
    // refused as a bad request. An absolute path that leads nowhere, in the next row, is a problem
    // of the input and gives 66.
    QTest::newRow("flash of a relative path") << QStringList{R"({"id": 1, "op": "flash", "file": "image.hex"})"}
                                              << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    QTest::newRow("flash of a missing file")
        << QStringList{R"({"id": 1, "op": "flash", "file": "/nonexistent/image.hex"})"}
        << R"({"id": 1, "ok": false, "error": {"code": 66}})";
    QTest::newRow("clock after sync") << QStringList{R"({"id": 1, "op": "sync-clock"})", R"({"id": 2, "op": "clock"})"}
                                      << R"({"id": 2, "ok": true})";
    QTest::newRow("subscribe, narrowed")
        << QStringList{R"({"id": 1, "op": "subscribe", "events": ["board-left", "lease-taken"]})"}
        << R"({"id": 1, "ok": true, "result": {"events": ["board-left", "lease-taken"]}})";
    // Takes nine of the events away again and leaves board-left. The list has to name each other
    // event the service knows: a new kind of event would turn up in this answer until it is added
    // here.
    QTest::newRow("subscribe a board, then unsubscribe some")
        << QStringList{R"({"id": 1, "op": "subscribe", "board": "emulated-hid-1"})",
                       R"({"id": 2, "op": "unsubscribe", "board": "emulated-hid-1", "events": ["register-changed", )"
                       R"("journaled", "tracker", "alert", "notice", "board-arrived", "lease-taken", )"
                       R"("lease-released", "flash-progress"]})"}
        << R"({"id": 2, "ok": true, "result": {"events": ["board-left"]}})";
    // An unsubscribe that names no events takes back everything.
    QTest::newRow("unsubscribe all") << QStringList{R"({"id": 1, "op": "subscribe"})",
                                                    R"({"id": 2, "op": "unsubscribe"})"}
                                     << R"({"id": 2, "ok": true, "result": {"events": []}})";
    QTest::newRow("subscribe an unknown event") << QStringList{R"({"id": 1, "op": "subscribe", "events": ["strike"]})"}
                                                << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    QTest::newRow("subscribe events not a list") << QStringList{R"({"id": 1, "op": "subscribe", "events": "alert"})"}
                                                 << R"({"id": 1, "ok": false, "error": {"code": 64}})";
    QTest::newRow("subscribe a board not present")
        << QStringList{R"({"id": 1, "op": "subscribe", "board": "/dev/hidraw99"})"}
        << R"({"id": 1, "ok": false, "error": {"code": 69}})";
}

// Runs one row. Each line is answered before the next is sent, so a row needs requests that give
// exactly one line back: an event in between would be taken for the answer.
void TestBoardService::answers()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    QVERIFY(service->start());
    const auto client = connected();
    QVERIFY(client);
    QJsonObject answer;
    for (const QString &text : lines) {
        client->send(text.toUtf8() + '\n');
        answer = client->next();
    }
    QVERIFY2(contains(answer, object(expected.toUtf8())), QJsonDocument(answer).toJson().constData());
    // Whatever a row expects, a failure has to explain itself in words too.
    if (!answer.value(QLatin1String("ok")).toBool())
        QVERIFY(!answer.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString().isEmpty());
}

// The emulated board's demo storm, as history --json gives it.
void TestBoardService::historyIsTheToolsJson()
{
    QVERIFY(service->start());
    const auto client = connected();
    QVERIFY(client);
    const QJsonObject
        log = client->request(object(R"({"id": 1, "op": "history"})")).value(QLatin1String("result")).toObject();
    // An empty log would make the comparison below pass without comparing anything.
    QVERIFY(!log.value(QLatin1String("events")).toArray().isEmpty());
    verifyCtlHistoryAsWindow(log);
}

// dump, restore, run and tune answer with what the tool prints with --json for the same
// sequence on a board of its own.
void TestBoardService::sequencesAreTheToolsJson_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("tool");

    // The files lie in dir, which belongs to the test object and so outlives the rows that refer
    // to them.
    const QString dump = writeFile(dir, QStringLiteral("dump.json"), thisChipsDump);
    const QString programFile = writeFile(dir, QStringLiteral("program.xml"), program);
    QTest::newRow("dump") << R"({"id": 1, "op": "dump"})" << QStringList{"dump"};
    QTest::newRow("restore")
        << QStringLiteral(R"({"id": 1, "op": "restore", "dump": %1})").arg(QString::fromLatin1(thisChipsDump))
        << QStringList{"restore", dump, "--json"};
    // The program has to become a JSON string, with its quotes and line breaks escaped, and a
    // QJsonDocument takes an array or object but no bare string. So it is wrapped in an array,
    // written out as ["..."], and the outer brackets are cut off with mid(1) and chopped(1).
    QTest::newRow("run a program") << QStringLiteral(R"({"id": 1, "op": "run", "program": %1})")
                                          .arg(QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromLatin1(program)})
                                                                     .toJson(QJsonDocument::Compact)
                                                                     .mid(1)
                                                                     .chopped(1)))
                                   << QStringList{"run", programFile, "--json"};
    QTest::newRow("tune") << R"({"id": 1, "op": "tune", "repeats": 2, "settle": 0})"
                          << QStringList{"tune", "--repeats", "2", "--settle", "0", "--json"};
    // The one row in which the tune also changes the board, so that the report of an applied
    // result is compared too.
    QTest::newRow("tune applied") << R"({"id": 1, "op": "tune", "repeats": 1, "settle": 0, "apply": true})"
                                  << QStringList{"tune", "--repeats", "1", "--settle", "0", "--apply", "--json"};
}

void TestBoardService::sequencesAreTheToolsJson()
{
    QFETCH(QString, request);
    QFETCH(QStringList, tool);
    QVERIFY(service->start());
    const auto client = connected();
    QVERIFY(client);
    client->send(request.toUtf8() + '\n');
    // Waits by id, so that lines that come before the answer do not disturb the comparison.
    const QJsonObject answer = answerTo(*client, 1);
    QVERIFY2(answer.value(QLatin1String("ok")).toBool(), QJsonDocument(answer).toJson().constData());
    // The tool gets an emulated board inside its own process and not the service's. Both start
    // from the same state, so what the service's sequence did to its board cannot influence what
    // the tool prints.
    const CtlResult direct = runCtl(QStringList{"--board=emulated"} + tool);
    QCOMPARE(direct.code, 0);
    const QJsonDocument printed = direct.json();
    // A run answers with an array of lines and the other sequences with an object, so the printed
    // document is turned into the matching kind of value before the two are compared. The
    // comparison is exact: a key that one side lacks fails it.
    QCOMPARE(answer.value(QLatin1String("result")),
             printed.isArray() ? QJsonValue(printed.array()) : QJsonValue(printed.object()));
}

// A flash holds the board exclusively: another client's read is busy, naming the holder, while
// progress comes to the requester. The board comes back at a path of its own, which the answer
// names, and is served there.
void TestBoardService::flashIsExclusiveAndTheBoardComesBack()
{
    // On USB frame timing the flash takes its packets' frames, and still runs when the other
    // client asks.
    QVERIFY(service->start({}, {}, {QStringLiteral("YW3108_EMULATED_FRAME_TIMING=1")}));
    // 10000 bytes are enough for the flash to be still under way when the other client asks; the
    // byte count comes back in the upgrader's output below.
    const QString image = writeFile(dir, QStringLiteral("large.bin"), QByteArray(10000, char(0x5A)));
    const auto flasher = connected();
    const auto other = connected();
    QVERIFY(flasher && other);
    // The path has to be noted now, since the flash may bring the board back under another one.
    // The progress events still name this old path.
    const QString
        before = flasher->hello.value(QLatin1String("boards")).toArray().at(0)[QLatin1String("path")].toString();
    // Sent twice with the same id: first against the other client's lease, then after its release.
    const QJsonObject flash{{QStringLiteral("id"), 1},
                            {QStringLiteral("op"), QStringLiteral("flash")},
                            {QStringLiteral("file"), image}};
    // Under another client's lease a flash is refused before it begins.
    QVERIFY(other->request(object(R"({"id": 1, "op": "lease"})")).value(QLatin1String("ok")).toBool());
    QCOMPARE(flasher->request(flash).value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), 75);
    QVERIFY(other->request(object(R"({"id": 1, "op": "release"})")).value(QLatin1String("ok")).toBool());
    flasher->send(line(flash));
    // Sending the request does not mean that the service has begun it. Without this wait the other
    // client's read could be handled first and be served.
    QVERIFY(service->logShows("started flash"));
    const QJsonObject refused = other->request(object(R"({"id": 1, "op": "read", "address": 1})"));
    const QJsonObject error = refused.value(QLatin1String("error")).toObject();
    QCOMPARE(error.value(QLatin1String("code")).toInt(), 75);
    QVERIFY2(error.value(QLatin1String("message"))
                 .toString()
                 .contains(
                     QStringLiteral("is being flashed by tst_boardservic").arg(QCoreApplication::applicationPid())),
             qPrintable(error.value(QLatin1String("message")).toString()));

    // The progress lines that arrived while the other client was being refused are still waiting
    // in the flasher's connection; answerTo() gathers them with the later ones.
    QList<QJsonObject> events;
    const QJsonObject flashed = answerTo(*flasher, 1, &events);
    QVERIFY2(flashed.value(QLatin1String("ok")).toBool(), QJsonDocument(flashed).toJson().constData());
    const QJsonObject result = flashed.value(QLatin1String("result")).toObject();
    QCOMPARE(result.value(QLatin1String("flashed")).toBool(), true);
    QCOMPARE(result.value(QLatin1String("image")).toString(), image);
    QVERIFY2(result.value(QLatin1String("output")).toString().contains("Done! Successfully wrote 10000 bytes"),
             qPrintable(result.value(QLatin1String("output")).toString()));
    QVERIFY(!events.isEmpty());
    int done = 0;
    // Progress may stand still between two events but not go back, so 40, 40, 55 would pass and
    // 55, 40 would fail. done keeps the last value, which has to reach the total of 100.
    for (const QJsonObject &event : qAsConst(events)) {
        QCOMPARE(event.value(QLatin1String("event")).toString(), QStringLiteral("flash-progress"));
        QCOMPARE(event.value(QLatin1String("board")).toString(), before);
        QCOMPARE(event.value(QLatin1String("total")).toInt(), 100);
        QVERIFY(event.value(QLatin1String("done")).toInt() >= done);
        done = event.value(QLatin1String("done")).toInt();
    }
    QCOMPARE(done, 100);

    const QString after = result.value(QLatin1String("board")).toString();
    QVERIFY(!after.isEmpty());
    const QJsonArray
        boards = other->request(object(R"({"id": 2, "op": "list"})")).value(QLatin1String("result")).toArray();
    QCOMPARE(boards.size(), 1);
    // A single board, at the new path and back in application mode: the old entry does not linger
    // in the list beside the new one.
    QCOMPARE(boards.at(0)[QLatin1String("path")].toString(), after);
    QCOMPARE(boards.at(0)[QLatin1String("mode")].toString(), QStringLiteral("application"));
    // The path may stay the same; the log line is wanted just when it changed.
    QVERIFY(after == before || service->logShows("came back from its flash at " + after.toUtf8()));
    // Names the board by the path the answer gave, which shows that a client can carry on with it
    // without asking for the list again.
    const QJsonObject read = other->request({{QStringLiteral("id"), 3},
                                             {QStringLiteral("op"), QStringLiteral("read")},
                                             {QStringLiteral("address"), 52},
                                             {QStringLiteral("board"), after}});
    QVERIFY2(contains(read, object(R"({"ok": true, "result": {"value": 66}})")),
             QJsonDocument(read).toJson().constData());
    // Its exclusive lease ended with the flash.
    QVERIFY(other->request(object(R"({"id": 4, "op": "write", "address": 1, "value": 85})"))
                .value(QLatin1String("ok"))
                .toBool());
}

// A bootloader that refuses every packet: the upgrader's code and its diagnostics, as the tool's.
void TestBoardService::failedFlashTellsTheUpgradersCode()
{
    QVERIFY(service->start({}, {}, {QStringLiteral("YW3108_EMULATED_BOOTLOADER_REFUSES=1")}));
    const QString image = writeFile(dir, QStringLiteral("image.bin"), QByteArray(1000, char(0x5A)));
    const auto client = connected();
    QVERIFY(client);
    client->send(line(
        {{QStringLiteral("id"), 1}, {QStringLiteral("op"), QStringLiteral("flash")}, {QStringLiteral("file"), image}}));
    const QJsonObject error = answerTo(*client, 1).value(QLatin1String("error")).toObject();
    // The 3 is the upgrader's own exit code passed through, unlike the 64 to 77 the service gives
    // for its own refusals.
    QCOMPARE(error.value(QLatin1String("code")).toInt(), 3);
    QVERIFY2(error.value(QLatin1String("message")).toString().startsWith("flash: Can't program flash memory"),
             qPrintable(error.value(QLatin1String("message")).toString()));
    // The output is kept line by line as the upgrader wrote it, so a client can show how far the
    // flash came: the erase succeeded and the first packet failed.
    QVERIFY(
        error.value(QLatin1String("output")).toString().contains("Erasing flash ... OK!\nProgramming flash\n.FAILED!"));
}

// A tune runs through the event loop: another board's client is served meanwhile, and this
// board's others read but are refused changes, naming the tuner.
void TestBoardService::tuneKeepsOtherBoardsServed()
{
    QVERIFY(service->start({}, {}, {QStringLiteral("YW3108_EMULATED_BOARDS=2")}));
    const auto tuner = connected();
    const auto other = connected();
    QVERIFY(tuner && other);
    const QJsonArray boards = tuner->hello.value(QLatin1String("boards")).toArray();
    QCOMPARE(boards.size(), 2);
    // With two boards the requests in this test name the one they mean by its path.
    const QString tuned = boards.at(0)[QLatin1String("path")].toString();
    const QString second = boards.at(1)[QLatin1String("path")].toString();
    // 100 repeats with a settling time of 5 make the sweep long enough for three requests of
    // another client to be answered while it runs.
    tuner->send(line({{QStringLiteral("id"), 1},
                      {QStringLiteral("op"), QStringLiteral("tune")},
                      {QStringLiteral("repeats"), 100},
                      {QStringLiteral("settle"), 5},
                      {QStringLiteral("board"), tuned}}));
    // The tune has to hold its board before the other client asks, or the refusal below would
    // depend on timing.
    QVERIFY(service->logShows("started tune"));
    const QJsonObject served = other->request({{QStringLiteral("id"), 1},
                                               {QStringLiteral("op"), QStringLiteral("write")},
                                               {QStringLiteral("address"), 1},
                                               {QStringLiteral("value"), 85},
                                               {QStringLiteral("board"), second}});
    QVERIFY2(served.value(QLatin1String("ok")).toBool(), QJsonDocument(served).toJson().constData());
    const QJsonObject read = other->request({{QStringLiteral("id"), 2},
                                             {QStringLiteral("op"), QStringLiteral("read")},
                                             {QStringLiteral("address"), 52},
                                             {QStringLiteral("board"), tuned}});
    QVERIFY2(read.value(QLatin1String("ok")).toBool(), QJsonDocument(read).toJson().constData());
    // The same write that the second board has just accepted. The board being tuned refuses it
    // with 75, though it answered the read before.
    const QJsonObject refused = other->request({{QStringLiteral("id"), 3},
                                                {QStringLiteral("op"), QStringLiteral("write")},
                                                {QStringLiteral("address"), 1},
                                                {QStringLiteral("value"), 85},
                                                {QStringLiteral("board"), tuned}});
    QCOMPARE(refused.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), 75);
    // Makes the test mean what it says: the three answers came while the tune was running. Had it
    // ended by now, they would prove nothing about the event loop.
    QVERIFY(!service->log().contains("ended"));
    // Waits up to 60 s for a line instead of the usual 20, since the answer comes after all 100
    // repeats and the events before it are of no interest here.
    const QJsonObject report = answerTo(*tuner, 1, nullptr, 60000);
    QVERIFY2(report.value(QLatin1String("ok")).toBool(), QJsonDocument(report).toJson().constData());
    QCOMPARE(report.value(QLatin1String("result")).toObject().value(QLatin1String("repeats")).toInt(), 100);
}

// The tool's tune exits 65 for an antenna out of tune; the service's fails so, with the report.
void TestBoardService::antennaOutOfTuneFailsAsTheTools()
{
    QVERIFY(service->start({}, {}, {QStringLiteral("YW3108_EMULATED_ANTENNA=845,200")}));
    const auto client = connected();
    QVERIFY(client);
    client->send(R"({"id": 1, "op": "tune", "repeats": 1, "settle": 0})"
                 "\n");
    const QJsonObject error = answerTo(*client, 1).value(QLatin1String("error")).toObject();
    QCOMPARE(error.value(QLatin1String("code")).toInt(), 65);
    const QJsonObject report = error.value(QLatin1String("report")).toObject();
    // The default of true is the failing one: a report without "tuned" does not pass as one that
    // says false.
    QCOMPARE(report.value(QLatin1String("tuned")).toBool(true), false);
    // The error's message is the report's own sentence, so a client that shows nothing but
    // messages still tells its user the result.
    QCOMPARE(error.value(QLatin1String("message")).toString(), report.value(QLatin1String("sentence")).toString());
}

// The tuner killed mid-sweep: the sweep stops, the tuning register is as before, and others may
// change the board at once.
void TestBoardService::killedHolderMidTuneFreesTheBoard()
{
    QVERIFY(service->start());
    const auto other = connected();
    QVERIFY(other);
    // The sweep changes this register, so its value is kept from before for the comparison after
    // the kill.
    const QJsonObject before = other->request(object(R"({"id": 1, "op": "read", "address": 8})"));
    QVERIFY(before.value(QLatin1String("ok")).toBool());
    // The holder has to be a process of its own, because SIGKILL cannot end a single connection of
    // the test. The helper takes the socket's path and the line to send.
    QProcess holder;
    holder.start(QStringLiteral(YW3108_SERVICE_LINE_CLIENT),
                 {service->socketPath(), QStringLiteral(R"({"id": 1, "op": "tune", "repeats": 100, "settle": 20})")});
    QVERIFY(holder.waitForStarted(5000));
    QVERIFY(service->logShows("started tune"));
    const QJsonObject refused = other->request(object(R"({"id": 2, "op": "write", "address": 8, "value": 1})"));
    // Shows that the tune really holds the board at this moment; otherwise the write at the end
    // would succeed for the wrong reason.
    QCOMPARE(refused.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), 75);
    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    // The service learns of the kill when the connection closes, a little after the process has
    // ended. Reading before this log line could meet the register in the middle of the sweep.
    QVERIFY(service->logShows("during its tune"));
    QCOMPARE(other->request(object(R"({"id": 3, "op": "read", "address": 8})")).value(QLatin1String("result")),
             before.value(QLatin1String("result")));
    QVERIFY(other->request(object(R"({"id": 4, "op": "write", "address": 8, "value": 1})"))
                .value(QLatin1String("ok"))
                .toBool());
}

void TestBoardService::oversizedLineIsAnsweredAndClosed()
{
    QVERIFY(service->start());
    const auto client = connected();
    QVERIFY(client);
    // 64 * 1024 + 1 = 65537 bytes and no newline among them: the service has to answer on length
    // alone, as the end of such a line may never come.
    client->send(QByteArray(64 * 1024 + 1, 'x'));
    const QJsonObject answer = client->next();
    QCOMPARE(answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), 64);
    // The connection cannot be used any further, since what follows would still belong to the
    // oversized line; a line that is merely malformed keeps it, as a row of answers_data() shows.
    QVERIFY(client->waitForClose());
    // The service serves the next client as before.
    const auto other = connected();
    QVERIFY(other);
    QVERIFY(other->request(object(R"({"id": 1, "op": "read", "address": 52})")).value(QLatin1String("ok")).toBool());
}

// A client with a thousand reads queued holds back another's write by one request at most once
// the service has read it: the reads see the new value from their third answer on. (One read may
// run before the service reads the second socket at all, as the event loop orders them.)
void TestBoardService::clientsTakeTurns()
{
    QVERIFY(service->start());
    const auto flooding = connected();
    const auto single = connected();
    QVERIFY(flooding && single);
    // Gives the register a known 0, so that a read's value tells whether it ran before or after
    // the write of 1.
    QVERIFY(single->request(object(R"({"id": 0, "op": "write", "address": 3, "value": 0})"))
                .value(QLatin1String("ok"))
                .toBool());
    constexpr int reads = 1000;
    const QByteArray flood = readFlood(reads);
    // Both arrive while the service is stopped, so neither is ahead of the other by timing.
    service->signal(SIGSTOP);
    // The writes succeed although the service is stopped, because the system holds the bytes: a
    // thousand requests of about 35 bytes each.
    flooding->send(flood);
    single->send(line(object(R"({"id": "w", "op": "write", "address": 3, "value": 1})")));
    service->signal(SIGCONT);
    // The write's answer is the single client's next line; the flood's answers stay on the other
    // connection until the loop below reads them.
    QVERIFY(single->next().value(QLatin1String("ok")).toBool());
    // Counts the reads that still saw 0. Two are allowed, one before the second socket is read and
    // one as the turn of the flooding client. A service that emptied one client's queue first
    // would give 1000.
    int before = 0;
    for (int i = 0; i < reads; ++i) {
        const QJsonObject answer = flooding->next();
        QCOMPARE(answer.value(QLatin1String("id")).toInt(), i);
        if (answer.value(QLatin1String("result")).toObject().value(QLatin1String("value")).toInt() == 0)
            ++before;
    }
    QVERIFY2(before <= 2, qPrintable(QStringLiteral("%1 reads ran before the write").arg(before)));
}

// Four clients each set and clear their own bit of one register 200 times, ending set: no
// update is lost to another client's.
void TestBoardService::fourClientsSetTheirOwnBits()
{
    QVERIFY(service->start());
    std::vector<std::unique_ptr<ServiceClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connected());
        QVERIFY(clients.back());
    }
    QVERIFY(clients[0]
                ->request(object(R"({"id": 0, "op": "write", "address": 3, "value": 0})"))
                .value(QLatin1String("ok"))
                .toBool());
    // An even number, so the last round, 199, is odd and sets the bit. With an odd number each
    // client would end with its bit cleared and the sum below would be 0.
    constexpr int rounds = 200;
    for (int i = 0; i < 4; ++i) {
        QByteArray requests;
        // The client with index 2 sends the mask 4 with the values 0, 4, 0, 4 and so on. If the
        // service let another client in between reading the register and writing it back, the
        // older value would undo that client's bit.
        for (int round = 0; round < rounds; ++round)
            requests += line({{QStringLiteral("id"), round},
                              {QStringLiteral("op"), QStringLiteral("modify")},
                              {QStringLiteral("address"), 3},
                              {QStringLiteral("mask"), 1 << i},
                              {QStringLiteral("value"), round % 2 ? 1 << i : 0}});
        // The whole batch goes out at once, so the requests of the four clients are queued side by
        // side and interleave on the one register.
        clients[i]->send(requests);
    }
    // All 800 answers are fetched before the last read, so no modify is still waiting when the
    // register is looked at.
    for (int i = 0; i < 4; ++i)
        for (int round = 0; round < rounds; ++round)
            QVERIFY(clients[i]->next().value(QLatin1String("ok")).toBool());
    const QJsonObject answer = clients[0]->request(object(R"({"id": 1, "op": "read", "address": 3})"));
    // The four bits together: 1 + 2 + 4 + 8 = 15.
    QCOMPARE(answer.value(QLatin1String("result")).toObject().value(QLatin1String("value")).toInt(), 0x0F);
}

// What another client may do while one holds a lease, and after the holder is gone.
void TestBoardService::leases_data()
{
    // whileHeld is the error code the other client gets while the lease lasts, with 0 for being
    // served. Under a shared lease others may look but not change; under an exclusive one they may
    // not look either.
    QTest::addColumn<bool>("exclusive");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("whileHeld");

    QTest::newRow("write, shared") << false << R"({"id": 1, "op": "write", "address": 3, "value": 1})" << 75;
    QTest::newRow("modify, shared") << false << R"({"id": 1, "op": "modify", "address": 3, "mask": 1, "value": 1})"
                                    << 75;
    QTest::newRow("store, shared") << false << R"({"id": 1, "op": "store"})" << 75;
    QTest::newRow("read, shared") << false << R"({"id": 1, "op": "read", "address": 3})" << 0;
    QTest::newRow("read, exclusive") << true << R"({"id": 1, "op": "read", "address": 3})" << 75;
    // Shared refers to reading and not to the lease: a second client cannot take one beside the
    // first.
    QTest::newRow("lease, shared") << false << R"({"id": 1, "op": "lease"})" << 75;
    QTest::newRow("dump, shared") << false << R"({"id": 1, "op": "dump"})" << 0;
    QTest::newRow("dump, exclusive") << true << R"({"id": 1, "op": "dump"})" << 75;
    QTest::newRow("restore, shared") << false
                                     << R"({"id": 1, "op": "restore", "dump": {"chip": "YW3108", "identification": 66,)"
                                        R"( "registers": [{"address": "1", "value": 34}]}})"
                                     << 75;
    // The line just reads, but a run is refused as a whole, whatever its lines do. A dump, which
    // also reads, is served under the same lease.
    QTest::newRow("run, shared") << false << R"({"id": 1, "op": "run", "line": "Read 1"})" << 75;
    QTest::newRow("tune, shared") << false << R"({"id": 1, "op": "tune", "repeats": 1})" << 75;
}

void TestBoardService::leases()
{
    // Two clients on one board: the holder takes the lease and works, the other tries the row's
    // request, the holder goes away without releasing, and the same request has to succeed.
    QFETCH(bool, exclusive);
    QFETCH(QString, request);
    QFETCH(int, whileHeld);
    QVERIFY(service->start());
    // Not const, unlike the other client, because it is given up before the test ends.
    auto holder = connected();
    const auto other = connected();
    QVERIFY(holder && other);
    QVERIFY(holder
                ->request({{QStringLiteral("id"), 1},
                           {QStringLiteral("op"), QStringLiteral("lease")},
                           {QStringLiteral("exclusive"), exclusive}})
                .value(QLatin1String("ok"))
                .toBool());
    // The holder itself is served.
    QVERIFY(holder->request(object(R"({"id": 2, "op": "write", "address": 3, "value": 2})"))
                .value(QLatin1String("ok"))
                .toBool());

    // The one request that is judged by the row's code; the same text is sent again after the
    // holder has left.
    const QJsonObject held = other->request(object(request.toUtf8()));
    if (whileHeld) {
        const QJsonObject error = held.value(QLatin1String("error")).toObject();
        QCOMPARE(error.value(QLatin1String("code")).toInt(), whileHeld);
        // The holder is named by its program and PID.
        QVERIFY2(error.value(QLatin1String("message"))
                     .toString()
                     .contains(QStringLiteral("PID %1").arg(QCoreApplication::applicationPid())),
                 qPrintable(error.value(QLatin1String("message")).toString()));
    } else {
        QVERIFY(held.value(QLatin1String("ok")).toBool());
    }

    // The lease ends with its holder's connection, as when the holder is killed.
    holder->socket.abort();
    // The abort closes the connection without a release, and the client goes with it, so nothing
    // of the holder is left on this side.
    holder.reset();
    QJsonObject freed;
    // The service notices the closed connection in its own time, so the first tries may still be
    // refused. A hundred tries with 5 ms between them give it at least half a second; a row that
    // was served all along succeeds at the first.
    for (int attempt = 0; attempt < 100; ++attempt) {
        freed = other->request(object(request.toUtf8()));
        if (freed.value(QLatin1String("ok")).toBool())
            break;
        QTest::qWait(5);
    }
    QVERIFY2(freed.value(QLatin1String("ok")).toBool(), QJsonDocument(freed).toJson().constData());
}

// A lease held by another process, refused to this one, and freed at once when its holder is
// killed with SIGKILL.
void TestBoardService::killedHolderFreesTheBoard()
{
    QVERIFY(service->start());
    QProcess holder;
    holder.start(QStringLiteral(YW3108_SERVICE_LINE_CLIENT),
                 {service->socketPath(), QStringLiteral(R"({"id": 1, "op": "lease", "exclusive": true})")});
    QVERIFY(holder.waitForStarted(5000));
    QByteArray said;
    // The helper's output may come in pieces, so it is gathered until the lease's answer is in it.
    // If nothing comes for 5 s, or the helper ends, the loop stops and the check below shows what
    // there was.
    while (!said.contains("\"exclusive\":true") && holder.waitForReadyRead(5000))
        said += holder.readAllStandardOutput();
    QVERIFY2(said.contains("\"ok\":true"), said.constData());
    const auto other = connected();
    QVERIFY(other);
    const QJsonObject refused = other->request(object(R"({"id": 1, "op": "read", "address": 3})"));
    const QJsonObject error = refused.value(QLatin1String("error")).toObject();
    QCOMPARE(error.value(QLatin1String("code")).toInt(), 75);
    // Named by its program (as far as the system keeps the name) and its PID.
    const QString message = error.value(QLatin1String("message")).toString();
    // The PID is the helper's and not this test's, which shows that the service asks the system
    // who is at the other end of each connection.
    QVERIFY2(message.contains(QStringLiteral("yw3108-service"))
                 && message.contains(QStringLiteral("(PID %1)").arg(holder.processId())),
             qPrintable(message));
    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    QJsonObject freed;
    // As in leases(): the process is gone, but the service may need a moment to see its connection
    // close.
    for (int attempt = 0; attempt < 100; ++attempt) {
        freed = other->request(object(R"({"id": 2, "op": "write", "address": 3, "value": 1})"));
        if (freed.value(QLatin1String("ok")).toBool())
            break;
        QTest::qWait(5);
    }
    QVERIFY2(freed.value(QLatin1String("ok")).toBool(), QJsonDocument(freed).toJson().constData());
}

// The board leaves while a client's requests wait: each fails with 74, later ones with 69, and
// the service serves on.
void TestBoardService::unplugFailsWaitingRequests()
{
    // The emulated board leaves by itself after a fixed amount of traffic, less than the 50 reads
    // ask of it, so some of them are still waiting when it goes.
    QVERIFY(service->start({}, {}, {QStringLiteral("YW3108_EMULATED_UNPLUG_AFTER=20")}));
    const auto client = connected();
    QVERIFY(client);
    constexpr int reads = 50;
    const QByteArray requests = readFlood(reads);
    client->send(requests);
    int answered = 0;
    int lost = 0;
    // No request may go without an answer, and the order stays that of the requests, whether they
    // succeed or fail.
    for (int i = 0; i < reads; ++i) {
        const QJsonObject answer = client->next();
        QCOMPARE(answer.value(QLatin1String("id")).toInt(), i);
        if (answer.value(QLatin1String("ok")).toBool()) {
            // Once one read has failed no later one may succeed: the answers fall into a served
            // part and a lost part.
            QCOMPARE(lost, 0);
            ++answered;
        } else {
            QCOMPARE(answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), 74);
            ++lost;
        }
    }
    // Both parts have to be there. Where the change comes is left open, since the count of 20 is
    // the board's and not the service's.
    QVERIFY(answered > 0);
    QVERIFY(lost > 0);
    const QJsonObject after = client->request(object(R"({"id": "after", "op": "read", "address": 3})"));
    // The board was known when the 50 reads came in and lost while they waited, hence 74. This
    // request finds no board at all, hence 69, and the empty list below agrees.
    QCOMPARE(after.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), 69);
    QVERIFY(client->request(object(R"({"id": 1, "op": "list"})")).value(QLatin1String("result")).toArray().isEmpty());
}

// A writer's request, and the register-changed events three subscribers (every board's events,
// the board's, register changes alone) get of it: each exactly once, naming the writer.
void TestBoardService::subscribersSeeEachChangeOnce_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("request");
    QTest::addColumn<Changes>("changes"); // address, value

    QTest::newRow("write") << QStringList() << R"({"id": "c", "op": "write", "address": 1, "value": 36})"
                           << Changes{{1, 36}};
    // The event tells the register's value as a whole, 245, and neither the 5 nor the mask of the
    // request, so a subscriber need not read the register to know it.
    QTest::newRow("modify gives the register's new value")
        << QStringList{R"({"id": 1, "op": "write", "address": 3, "value": 240})"}
        << R"({"id": "c", "op": "modify", "address": 3, "mask": 15, "value": 5})" << Changes{{3, 245}};
    // 36 goes back to 34 and 7 to 0. The other registers were at their defaults already and give
    // no event, and the two that changed come in the order of their addresses.
    QTest::newRow("restore-defaults: each register it changed")
        << QStringList{R"({"id": 1, "op": "write", "address": 1, "value": 36})",
                       R"({"id": 2, "op": "write", "address": 3, "value": 7})"}
        << R"({"id": "c", "op": "restore-defaults"})" << Changes{{1, 34}, {3, 0}};
    QTest::newRow("a read changes nothing")
        << QStringList() << R"({"id": "c", "op": "read", "address": 1})" << Changes();
    // 300 does not fit a register, so the request fails and there is nothing to tell.
    QTest::newRow("a refused write changes nothing")
        << QStringList() << R"({"id": "c", "op": "write", "address": 1, "value": 300})" << Changes();
}

void TestBoardService::subscribersSeeEachChangeOnce()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, request);
    QFETCH(Changes, changes);
    QVERIFY(service->start());
    const auto writer = connected();
    QVERIFY(writer);
    // The preparing writes come before anyone subscribes; otherwise their events would arrive
    // first and be taken for those of the request.
    for (const QString &text : setup)
        QVERIFY(writer->request(object(text.toUtf8())).value(QLatin1String("ok")).toBool());
    std::vector<std::unique_ptr<ServiceClient>> subscribers;
    // The three ways to ask: for everything, for one board, and for one kind of event. Each has to
    // deliver the same register changes.
    for (const char *subscribe :
         {R"({"id": "s", "op": "subscribe"})", R"({"id": "s", "op": "subscribe", "board": "emulated-hid-1"})",
          R"({"id": "s", "op": "subscribe", "events": ["register-changed"]})"}) {
        subscribers.push_back(connected());
        QVERIFY(subscribers.back());
        QVERIFY(subscribers.back()->request(object(subscribe)).value(QLatin1String("ok")).toBool());
    }
    // The answer is not checked because one row's request is meant to fail; what counts is what
    // the subscribers see.
    writer->request(object(request.toUtf8()));
    for (const auto &subscriber : subscribers) {
        for (const auto &[address, value] : changes) {
            const QJsonObject event = subscriber->next();
            // Compared whole after the "by" of this process is taken off, so an additional key or
            // a change by someone else fails as much as a wrong value.
            QVERIFY2(byThisProcess(event)
                         == QJsonObject({{QStringLiteral("event"), QStringLiteral("register-changed")},
                                         {QStringLiteral("board"), QStringLiteral("emulated-hid-1")},
                                         {QStringLiteral("address"), address},
                                         {QStringLiteral("value"), value}}),
                     QJsonDocument(event).toJson().constData());
        }
        // No other event comes before the answer to a request sent after the change.
        QCOMPARE(subscriber->request(object(R"({"id": "after", "op": "list"})")).value(QLatin1String("id")).toString(),
                 QStringLiteral("after"));
    }
}

// A subscriber sees a lease taken, released, and ended by its holder's leaving.
void TestBoardService::leaseEventsAreSeen()
{
    QVERIFY(service->start());
    const auto subscriber = connected();
    auto holder = connected();
    QVERIFY(subscriber && holder);
    QVERIFY(subscriber->request(object(R"({"id": 1, "op": "subscribe", "events": ["lease-taken", "lease-released"]})"))
                .value(QLatin1String("ok"))
                .toBool());
    // Gives empty text when the next event is the expected one and the event itself otherwise, so
    // that QCOMPARE with an empty QByteArray prints what came instead. The keys in more are added
    // to the two that both lease events have.
    const auto expect = [&](const char *name, const QJsonObject &more) {
        QJsonObject expected{{QStringLiteral("event"), QLatin1String(name)},
                             {QStringLiteral("board"), QStringLiteral("emulated-hid-1")}};
        for (auto it = more.begin(); it != more.end(); ++it)
            expected.insert(it.key(), it.value());
        const QJsonObject event = subscriber->next();
        return byThisProcess(event) == expected ? QByteArray() : QJsonDocument(event).toJson();
    };
    QVERIFY(
        holder->request(object(R"({"id": 1, "op": "lease", "exclusive": true})")).value(QLatin1String("ok")).toBool());
    QCOMPARE(expect("lease-taken", {{QStringLiteral("exclusive"), true}}), QByteArray());
    QVERIFY(holder->request(object(R"({"id": 2, "op": "release"})")).value(QLatin1String("ok")).toBool());
    QCOMPARE(expect("lease-released", {}), QByteArray());
    QVERIFY(holder->request(object(R"({"id": 3, "op": "lease"})")).value(QLatin1String("ok")).toBool());
    // A lease that does not ask to be exclusive is shared, and its event says so with false
    // instead of leaving the key out.
    QCOMPARE(expect("lease-taken", {{QStringLiteral("exclusive"), false}}), QByteArray());
    // No release is sent this time: closing the connection has to give the same event as the
    // release above, still naming the client that has gone.
    holder.reset();
    QCOMPARE(expect("lease-released", {}), QByteArray());
}

// The board leaves while one client's requests wait: every subscribed client is told, once.
void TestBoardService::everyClientIsToldTheBoardLeft()
{
    QVERIFY(service->start({}, {}, {QStringLiteral("YW3108_EMULATED_UNPLUG_AFTER=20")}));
    std::vector<std::unique_ptr<ServiceClient>> subscribers;
    for (const char *subscribe :
         {R"({"id": "s", "op": "subscribe"})", R"({"id": "s", "op": "subscribe", "board": "emulated-hid-1"})",
          R"({"id": "s", "op": "subscribe", "events": ["board-left"]})"}) {
        subscribers.push_back(connected());
        QVERIFY(subscribers.back());
        QVERIFY(subscribers.back()->request(object(subscribe)).value(QLatin1String("ok")).toBool());
    }
    const auto reader = connected();
    QVERIFY(reader);
    constexpr int reads = 50;
    const QByteArray requests = readFlood(reads);
    reader->send(requests);
    // Served or failed, each of the 50 reads has its answer by the end of this loop, so the board
    // has left before the subscribers are asked.
    for (int i = 0; i < reads; ++i)
        QVERIFY(!reader->next().isEmpty());
    // There is no "by" in it and none is removed below: a board that leaves is nobody's doing.
    const QJsonObject left{{QStringLiteral("event"), QStringLiteral("board-left")},
                           {QStringLiteral("board"), QStringLiteral("emulated-hid-1")}};
    for (const auto &subscriber : subscribers) {
        QCOMPARE(subscriber->next(), left);
        // If the event had been sent twice, the second one would come here in place of the answer,
        // and the id would not be "after".
        QCOMPARE(subscriber->request(object(R"({"id": "after", "op": "list"})")).value(QLatin1String("id")).toString(),
                 QStringLiteral("after"));
    }
}

// A scripted storm watched by the service while the three clients that asked for the watch
// hammer the board with reads: each of its events is in the journal once and reaches each client
// once.
void TestBoardService::watchedStormReachesEachClientOnce()
{
    // Board seconds for each second of the test: an hour of storm takes 3600 / 1200 = 3 s.
    constexpr int timeScale = 1200;
    const QString stormFile = QStringLiteral(YW3108_TEST_DATA "/storms/approaching-leaving.csv");
    QFile storm(stormFile);
    QVERIFY(storm.open(QIODevice::ReadOnly | QIODevice::Text));
    int rows = 0;
    int lastSecond = 0;
    // Counts the strikes in the file, leaving out comments, the heading and empty lines. Each one
    // has to become an entry of the journal, and the latest time decides how long the test
    // watches.
    for (const QByteArray &row : storm.readAll().split('\n')) {
        if (row.isEmpty() || row.startsWith('#') || row.startsWith("seconds"))
            continue;
        ++rows;
        lastSecond = std::max(lastSecond, row.split(',').first().toInt());
    }
    // In the service's own folder, so the test leaves a journal of the user alone and starts
    // without one.
    const QString journal = service->runtimeFolder() + QStringLiteral("/lightning.jsonl");
    QVERIFY(service->start({}, {},
                           {QStringLiteral("YW3108_EMULATED_STORM=") + stormFile,
                            QStringLiteral("YW3108_EMULATED_TIME_SCALE=%1").arg(timeScale)}));
    std::vector<std::unique_ptr<ServiceClient>> clients;
    // All three subscribe before the first of them asks for the watch, so none can miss an early
    // event.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connected());
        QVERIFY(clients.back());
        QVERIFY(clients.back()
                    ->request(object(R"({"id": "s", "op": "subscribe", "events": ["journaled"]})"))
                    .value(QLatin1String("ok"))
                    .toBool());
    }
    int started = 0;
    for (const auto &client : clients) {
        const QJsonObject answer = client->request(
            {{"id", "w"}, {"op", "watch"}, {"journal", journal}, {"interval", 0.2}});
        QVERIFY2(answer.value(QLatin1String("ok")).toBool(), QJsonDocument(answer).toJson().constData());
        // Adds 1 for a client whose request started the watch. The sum has to be 1: the first
        // starts it, and the other two join the one that runs.
        started += answer.value(QLatin1String("result")).toObject().value(QLatin1String("started")).toBool();
    }
    QCOMPARE(started, 1);

    std::vector<QStringList> seen(clients.size());
    // Reads each client's lines up to the answer to id, keeping the events among them.
    const auto collect = [&](size_t i, const QJsonValue &id) {
        // False means that the line did not come or that the answer to id was a failure. Answers
        // to other ids are passed over, so waiting for the last id of a batch also consumes those
        // before it.
        for (;;) {
            const QJsonObject message = clients[i]->next();
            if (message.isEmpty())
                return false;
            if (message.contains(QLatin1String("event")))
                seen[i].append(entryKey(message.value(QLatin1String("entry")).toObject()));
            else if (message.value(QLatin1String("id")) == id)
                return message.value(QLatin1String("ok")).toBool();
        }
    };
    QElapsedTimer hammering;
    hammering.start();
    int round = 0;
    // The storm's length on the test's clock and 1.5 s more for the last polls: for a last strike
    // at 3600 s that is 3600 * 1000 / 1200 + 1500 = 4500 ms. The product is made in 64 bits
    // because as an int it would overflow for times above 2147483 s.
    while (hammering.elapsed() < qint64(lastSecond) * 1000 / timeScale + 1500) {
        ++round;
        // The ids of a round are its number times 100 plus 0 to 9, so round 3 uses 300 to 309 and
        // none comes back in a later round.
        for (const auto &client : clients)
            for (int read = 0; read < 10; ++read)
                client->send(line({{QStringLiteral("id"), round * 100 + read},
                                   {QStringLiteral("op"), QStringLiteral("read")},
                                   {QStringLiteral("address"), read}}));
        // Waiting for each client's tenth answer keeps at most ten of its reads outstanding. The
        // board stays busy while the queues cannot grow without end.
        for (size_t i = 0; i < clients.size(); ++i)
            QVERIFY(collect(i, round * 100 + 9));
    }
    QFile kept(journal);
    QVERIFY(kept.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList journaled;
    for (const QByteArray &entry : kept.readAll().split('\n'))
        if (!entry.isEmpty())
            journaled.append(entryKey(QJsonDocument::fromJson(entry).object()));
    // The count alone could hide one entry written twice and another lost; together with the
    // number of different keys it shows that each strike is there once.
    QCOMPARE(journaled.size(), rows);
    QCOMPARE(QSet<QString>(journaled.cbegin(), journaled.cend()).size(), rows);
    for (size_t i = 0; i < clients.size(); ++i) {
        // A last request for each client: events still on their way arrive before its answer, and
        // collect() picks them up.
        clients[i]->send(line(object(R"({"id": "last", "op": "list"})")));
        QVERIFY(collect(i, QStringLiteral("last")));
        // Compares order as well as contents: each client got the events in the order of the
        // journal's lines.
        QCOMPARE(seen[i], journaled);
    }
}

// The watch a client asks for when one runs: the settings in force, and which of those it asked
// for differ.
void TestBoardService::watchAnswersWithTheSettingsInForce_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("expected");

    // Settings that were not asked for cannot differ, so the list is empty although the request
    // names neither the journal nor the interval.
    QTest::newRow("nothing asked") << R"({"id": 2, "op": "watch"})"
                                   << R"({"id": 2, "ok": true, "result": {"watching": true, "started": false,
                                         "clear": true, "interval": 5, "alert_km": 0, "publish": {},
                                         "differs": []}})";
    QTest::newRow("the same") << R"({"id": 2, "op": "watch", "clear": true, "interval": 5})"
                              << R"({"id": 2, "ok": true, "result": {"started": false, "differs": []}})";
    // The interval is asked for as it is and so stays out of the list. The order of the names
    // counts, since contains() compares an array as a whole.
    QTest::newRow("others") << R"({"id": 2, "op": "watch", "clear": false, "alert_km": 10, "interval": 5,
                                  "publish": {"prometheus_textfile": "/tmp/yw3108.prom"}})"
                            << R"({"id": 2, "ok": true, "result": {"started": false, "clear": true,
                                  "differs": ["alert_km", "clear", "publish"]}})";
    QTest::newRow("another journal") << R"({"id": 2, "op": "watch", "journal": "/tmp/other.jsonl"})"
                                     << R"({"id": 2, "ok": true, "result": {"differs": ["journal"]}})";
    // The name ends like the journal in force, but as a relative path it is not the same file and
    // is told as a difference.
    QTest::newRow("a relative journal") << R"({"id": 2, "op": "watch", "journal": "lightning.jsonl"})"
                                        << R"({"id": 2, "ok": true, "result": {"differs": ["journal"]}})";
}

void TestBoardService::watchAnswersWithTheSettingsInForce()
{
    QFETCH(QString, asked);
    QFETCH(QString, expected);
    const QString journal = service->runtimeFolder() + QStringLiteral("/lightning.jsonl");
    QVERIFY(service->start());
    const auto first = connected();
    const auto second = connected();
    QVERIFY(first && second);
    // Starts the watch whose settings the rows are compared with: this journal, clearing on, an
    // interval of 5. The second client's request comes when it is running.
    const QJsonObject start = first->request(
        {{"id", 1}, {"op", "watch"}, {"journal", journal}, {"clear", true}, {"interval", 5}});
    QVERIFY2(contains(start,
                      QJsonObject{{"ok", true}, {"result", QJsonObject{{"started", true}, {"journal", journal}}}}),
             QJsonDocument(start).toJson().constData());
    const QJsonObject answer = second->request(object(asked.simplified().toUtf8()));
    QVERIFY2(contains(answer, object(expected.simplified().toUtf8())), QJsonDocument(answer).toJson().constData());
    // The journal in force is told in each row, including those that asked for another one: a
    // later request does not move a running watch.
    QCOMPARE(answer.value(QLatin1String("result")).toObject().value(QLatin1String("journal")).toString(), journal);
}

// yw3108d --watch watches the board before any client asks, with its options over watch.conf's.
void TestBoardService::watchFromTheStart()
{
    const QString journal = service->runtimeFolder() + QStringLiteral("/lightning.jsonl");
    QFile config(service->runtimeFolder() + QStringLiteral("/watch.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The interval of 3 is there to be overridden by the option's 2, while clear-when-full is
    // given here and nowhere else, so that it has to come from the file.
    config.write("interval=3\nclear-when-full=true\njsonl=true\n");
    config.close();
    // The configuration file has to be closed by now, or its text might still be in this process's
    // buffer when the service reads it.
    QVERIFY(service->start({"--watch", "--config", config.fileName(), "--interval", "2", "--journal", journal}));
    const auto client = connected();
    QVERIFY(client);
    // Asks for nothing in particular, so the answer just describes the watch. "started": false
    // shows that it was running before this client came.
    const QJsonObject answer = client->request(object(R"({"id": 1, "op": "watch"})"));
    QVERIFY2(contains(answer, QJsonObject{{"ok", true},
                                          {"result", QJsonObject{{"started", false},
                                                                 {"journal", journal},
                                                                 {"interval", 2},
                                                                 {"clear", true},
                                                                 {"differs", QJsonArray()}}}}),
             QJsonDocument(answer).toJson().constData());
    QVERIFY(QFileInfo::exists(journal));
}

// While a client holds an exclusive lease, the watch reads nothing of the board: the demo
// storm's events are journaled only after the lease ends.
void TestBoardService::exclusiveLeaseHoldsTheWatchBack()
{
    QVERIFY(service->start());
    const auto holder = connected();
    const auto watcher = connected();
    QVERIFY(holder && watcher);
    QVERIFY(
        holder->request(object(R"({"id": 1, "op": "lease", "exclusive": true})")).value(QLatin1String("ok")).toBool());
    // Both kinds of event go to one connection, because their order there is what the test
    // compares.
    QVERIFY(watcher->request(object(R"({"id": 1, "op": "subscribe", "events": ["journaled", "lease-released"]})"))
                .value(QLatin1String("ok"))
                .toBool());
    // The lease does not stop the watch from being set up, only from reading the board: the
    // request succeeds at once.
    const QJsonObject started = watcher->request(
        {{"id", 2}, {"op", "watch"}, {"interval", 0.2}, {"journal", service->runtimeFolder() + "/lightning.jsonl"}});
    QVERIFY2(started.value(QLatin1String("ok")).toBool(), QJsonDocument(started).toJson().constData());
    // The holder works on the board for more than one interval of the watch.
    QElapsedTimer held;
    // 300 ms are more than the watch's interval of 0.2 s, so at least one poll falls due while the
    // lease is held. The reads show that the holder is served the whole time.
    held.start();
    for (int id = 2; held.elapsed() < 300; ++id)
        QVERIFY(holder->request({{"id", id}, {"op", "read"}, {"address", 1}}).value(QLatin1String("ok")).toBool());
    QVERIFY(holder->request(object(R"({"id": "r", "op": "release"})")).value(QLatin1String("ok")).toBool());
    // Had the watch read the log during the lease, a journaled event would already be waiting and
    // come first here.
    QCOMPARE(watcher->next().value(QLatin1String("event")).toString(), QStringLiteral("lease-released"));
    QCOMPARE(watcher->next().value(QLatin1String("event")).toString(), QStringLiteral("journaled"));
}

// The watch's poll reads the log a block per turn of the board's queue: reads and register
// writes queued behind it are answered between its blocks, before its events are journaled, while
// a request that could clear or rewrite the log waits for the poll's last block. The watch and the
// requests come in one line each, read at once, so the order of the turns is known.
void TestBoardService::requestsTakeTurnsWithTheWatchsPoll_data()
{
    // waits says whether the request has to stay behind the poll: true for the two that could
    // clear or rewrite the log while it is being read.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("waits");

    QTest::newRow("read") << QByteArray(R"({"id": "x", "op": "read", "address": 1})") << false;
    QTest::newRow("modify") << QByteArray(R"({"id": "x", "op": "modify", "address": 3, "mask": 1, "value": 1})")
                            << false;
    QTest::newRow("sync-clock") << QByteArray(R"({"id": "x", "op": "sync-clock"})") << true;
    QTest::newRow("restore-defaults") << QByteArray(R"({"id": "x", "op": "restore-defaults"})") << true;
}

void TestBoardService::requestsTakeTurnsWithTheWatchsPoll()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, waits);

    QVERIFY(service->start({}, {}, {QStringLiteral("YW3108_EMULATED_FRAME_TIMING=1")}));
    const auto client = connected();
    QVERIFY(client);
    QVERIFY(client->request(object(R"({"id": 1, "op": "subscribe", "events": ["journaled"]})"))
                .value(QLatin1String("ok"))
                .toBool());
    // With an interval of 5 a second poll does not mix into the order that is being observed.
    const QJsonObject watch{{QStringLiteral("id"), QStringLiteral("w")},
                            {QStringLiteral("op"), QStringLiteral("watch")},
                            {QStringLiteral("interval"), 5},
                            {QStringLiteral("journal"), service->runtimeFolder() + "/lightning.jsonl"}};
    const QByteArray read = R"({"id": "r", "op": "read", "address": 1})";
    // Five lines in one write: the watch, two reads, the row's request and one more read. Sent one
    // by one, the service might finish the poll before it saw the later ones.
    client->send(line(watch) + read + '\n' + read + '\n' + request + '\n' + read + '\n');

    // Where each answer came among the lines, and the first journaled event.
    QStringList order;
    // Goes on until the three reads, the request and a journaled event have been seen, in whatever
    // order they come. The ids are the entries, so a passing order may read "w r r x r journaled"
    // for a request that does not wait.
    while (order.count(QStringLiteral("r")) < 3 || !order.contains(QStringLiteral("x"))
           || !order.contains(QStringLiteral("journaled"))) {
        const QJsonObject next = client->next(20000);
        QVERIFY2(!next.isEmpty(), qPrintable(order.join(QLatin1Char(' '))));
        if (next.value(QLatin1String("event")).toString() == QLatin1String("journaled")) {
            // The storm gives many of these events, and the first one marks the end of the poll's
            // reading.
            if (!order.contains(QStringLiteral("journaled")))
                order.append(QStringLiteral("journaled"));
            continue;
        }
        QVERIFY2(next.value(QLatin1String("ok")).toBool(), QJsonDocument(next).toJson().constData());
        order.append(next.value(QLatin1String("id")).toString());
    }
    // Both reads queued before the request: one goes before the poll's first block, the other
    // between its blocks.
    const QString seen = order.join(QLatin1Char(' '));
    const int journaled = int(order.indexOf(QStringLiteral("journaled")));
    QVERIFY2(order.mid(0, journaled).count(QStringLiteral("r")) >= 2, qPrintable(seen));
    // For a request that has to wait, the event comes before its answer; for one that does not,
    // the answer comes first. One comparison covers both, with the row's flag as the expected
    // outcome.
    QVERIFY2((journaled < order.indexOf(QStringLiteral("x"))) == waits, qPrintable(seen));
}

// A watch the service cannot run ends it at once with the tool's exit code, saying why.
void TestBoardService::watchOptionsRefused_data()
{
    // The word FOLDER in an option stands for the service's runtime folder, which is not yet known
    // when the rows are made.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("a setting without --watch") << QStringList{"--interval", "5"} << 64 << "go with --watch";
    // --no-config keeps the machine's own watch.conf out of the test. 0.1 lies below the smallest
    // interval of 0.2, and the message tells the limit.
    QTest::newRow("too short an interval")
        << QStringList{"--watch", "--no-config", "--interval", "0.1"} << 64 << "--interval needs seconds, 0.2 or more";
    QTest::newRow("a journal that is a folder")
        << QStringList{"--watch", "--no-config", "--journal", "FOLDER"} << 66 << "";
    QTest::newRow("a config file missing")
        << QStringList{"--watch", "--config", "FOLDER/none.conf"} << 66 << "cannot be read";
    // The value is refused as a bad setting, 64, and the message names the key so that the user
    // finds it in the file; a file that is missing gives 66.
    QTest::newRow("a bad value in the config file")
        << QStringList{"--watch", "--config", "FOLDER/bad.conf"} << 64 << "key \"alert-km\"";
}

void TestBoardService::watchOptionsRefused()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFile bad(service->runtimeFolder() + QStringLiteral("/bad.conf"));
    // Written for each row, though one row uses it, and closed before the start so that the
    // service finds the whole line.
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("alert-km=100\n");
    bad.close();
    options.replaceInStrings(QStringLiteral("FOLDER"), service->runtimeFolder());
    // The service must not come up at all: start() has to fail, and the process then ends by
    // itself with the row's code.
    QVERIFY(!service->start(options));
    QCOMPARE(service->waitForExit(), exitCode);
    QVERIFY2(service->log().contains(message.toUtf8()), service->log().constData());
}

// A client that sends and never reads fills the service's buffer of its answers and is dropped,
// with a line in the log; another client is served meanwhile and after.
void TestBoardService::clientThatStopsReadingIsDropped()
{
    QVERIFY(service->start());
    const auto stalled = connected();
    const auto other = connected();
    QVERIFY(stalled && other);
    QByteArray requests;
    // Each answer holds 200 values, at least 400 bytes of text, so the 20000 of them come to more
    // than 8 MB that nobody reads.
    for (int i = 0; i < 20000; ++i)
        requests += line({{QStringLiteral("id"), i},
                          {QStringLiteral("op"), QStringLiteral("read")},
                          {QStringLiteral("address"), 0},
                          {QStringLiteral("count"), 200}});
    // Its socket takes no more from the system than this: the answers stay with the service.
    stalled->socket.setReadBufferSize(1024);
    // Written to the socket directly: Qt queues the bytes and sends them as its events are
    // processed, so the test does not get stuck on a service that has stopped taking them.
    stalled->socket.write(requests);
    bool dropped = false;
    // Each turn lets the stalled client send some more and then looks at the log for a moment.
    // Without processEvents() the requests would stay in this process and the service's buffer
    // would not fill.
    for (int turn = 0; turn < 1000 && !dropped; ++turn) {
        QCoreApplication::processEvents();
        dropped = service->logShows("answers unread", 10);
    }
    QVERIFY(dropped);
    QVERIFY(other->request(object(R"({"id": 1, "op": "read", "address": 52})")).value(QLatin1String("ok")).toBool());
}

void TestBoardService::clientsBeyondTheLimitAreRefused()
{
    QVERIFY(service->start());
    std::vector<std::unique_ptr<ServiceClient>> clients;
    // The limit is 32 clients at once; each is kept in the list so that its connection stays open.
    for (int i = 0; i < 32; ++i) {
        clients.push_back(connected());
        QVERIFY(clients.back());
    }
    ServiceClient beyond;
    // connected() would give null here and lose the reason, so the socket is connected by hand and
    // the first line read from it. The connection itself succeeds: the service accepts it, says
    // why it cannot serve it, and closes it.
    beyond.socket.connectToServer(service->socketPath());
    QVERIFY(beyond.socket.waitForConnected(5000));
    const QJsonObject refusal = beyond.next();
    QCOMPARE(refusal.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), 75);
    QVERIFY(beyond.waitForClose());
    // One leaves: the next is served.
    clients.front()->socket.disconnectFromServer();
    clients.erase(clients.begin());
    std::unique_ptr<ServiceClient> next;
    // The place becomes free when the service has seen the first client leave, which may take a
    // few tries; a refused try gives null and is repeated after 5 ms.
    for (int attempt = 0; attempt < 100 && !next; ++attempt) {
        next = connected();
        if (!next)
            QTest::qWait(5);
    }
    QVERIFY(next);
}

// The service run as nobody: this process's user is another, and is refused with 77.
void TestBoardService::anotherUserIsRefused()
{
    // Changing to another user takes root's rights, and the test has to run as a user other than
    // the service's.
    if (getuid() != 0)
        QSKIP("needs root, to run the service as another user");
    // The folder belongs to root, who runs this test. Opened to everyone, it lets the service make
    // its socket there as nobody.
    QVERIFY(QFile::setPermissions(service->runtimeFolder(), QFileDevice::Permissions(0x7777)));
    // The second argument is the command the service is launched through: setpriv changes user and
    // group and then becomes the service. A machine without it or without these names skips the
    // test.
    if (!service->start({}, {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                             QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")}))
        QSKIP(qPrintable(QStringLiteral("the service does not start as nobody here: %1")
                             .arg(QString::fromLocal8Bit(service->log()))));
    // Connected by hand because this client gets no hello, which is checked below: the refusal
    // comes before the service tells anything about its boards.
    ServiceClient client;
    client.socket.connectToServer(service->socketPath());
    QVERIFY(client.socket.waitForConnected(5000));
    const QJsonObject answer = client.next();
    QCOMPARE(answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), 77);
    QVERIFY(!answer.contains(QLatin1String("hello")));
    QVERIFY(client.waitForClose());
    QVERIFY(service->logShows("refused a client of user 0"));
}

void TestBoardService::endsCleanlyOnSigterm()
{
    QVERIFY(service->start());
    const auto client = connected();
    QVERIFY(client);
    // The client is still connected, so the service has to end although it is in use, close the
    // connection and take its socket file away. An exit code of 0 tells a manager that this was no
    // failure.
    service->signal(SIGTERM);
    QCOMPARE(service->waitForExit(), 0);
    QVERIFY(client->waitForClose());
    QVERIFY(!QFileInfo::exists(service->socketPath()));
}

// What the service finds at its socket's path: another service answering there is left alone,
// and so is anything that is no socket; a socket nobody answers on is taken over.
void TestBoardService::socketInTheWay_data()
{
    // An exit code of 0 marks the row in which the service has to come up and serve; in the other
    // two it has to give up with 69 and leave what it found.
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("another service") << "service" << 69;
    QTest::newRow("a regular file") << "file" << 69;
    QTest::newRow("a stale socket") << "stale" << 0;
}

void TestBoardService::socketInTheWay()
{
    QFETCH(QString, inTheWay);
    QFETCH(int, exitCode);
    // A second ServiceProcess beside the one from init(), started in one row only. It lives to the
    // end of the function, so it can still be asked whether it serves after the other one has
    // given up.
    ServiceProcess first;
    QString path = QDir(service->runtimeFolder()).filePath(QStringLiteral("board.sock"));
    if (inTheWay == QLatin1String("service")) {
        QVERIFY(first.start());
        path = first.socketPath();
    } else if (inTheWay == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep me") == 7);
    } else {
        // Bound and closed without being removed, as by a service that was killed.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind() makes the socket file and close() leaves it, so afterwards the path exists but
        // nobody listens there. The service can tell this from a living one only by trying to
        // connect.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The name has to be shorter than sun_path, so that one of the zeros from the
        // initialisation is left to end it.
        QVERIFY(stale >= 0 && size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::close(stale);
        QVERIFY(QFileInfo::exists(path));
    }
    // The result is not checked here because it differs from row to row; the exit code or a
    // connection below decides.
    service->start({QStringLiteral("--socket"), path});
    if (exitCode) {
        QCOMPARE(service->waitForExit(), exitCode);
    } else {
        ServiceClient client;
        QVERIFY(client.connectTo(path));
    }
    // The service that was there first still has its socket and answers on it.
    if (inTheWay == QLatin1String("service")) {
        ServiceClient client;
        QVERIFY(client.connectTo(path));
    }
    // The file was neither removed nor written to, although it lay where the socket was wanted.
    if (inTheWay == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }
}

// Started by its socket, as systemd's yw3108d.socket starts it: the first client is served on
// the socket the service manager made.
void TestBoardService::servesTheSocketItIsPassed()
{
    // The tool stands in for systemd: it makes the socket, waits for a connection and then starts
    // the service with the socket already open.
    const QString activate = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
    if (activate.isEmpty())
        QSKIP("systemd-socket-activate is not installed");
    // The socket is bound before the service runs, so the service cannot make the folder for it
    // and the test has to.
    QVERIFY(QDir(service->runtimeFolder()).mkpath(QStringLiteral("yw3108")));
    QVERIFY(service->start({}, {activate, QStringLiteral("--listen=") + service->socketPath()}));
    const auto client = connected();
    QVERIFY(client);
    QVERIFY(client->request(object(R"({"id": 1, "op": "read", "address": 52})")).value(QLatin1String("ok")).toBool());
    // The read above would succeed on a socket of the service's own as well; this line of its log
    // shows that it took the one it was given.
    QVERIFY(service->logShows("serving on the socket passed by the service manager"));
}

// Gives the tests a QCoreApplication without a display: the sockets, qWait() and processEvents()
// need its event loop.
QTEST_GUILESS_MAIN(TestBoardService)
#include "tst_boardservice.moc"
