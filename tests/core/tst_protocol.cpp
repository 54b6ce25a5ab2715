/*
 * Drives a KovComStream and its protocol objects against a scripted driver, without a device, and
 * checks the bytes sent, the answers taken in and the XML description of each telegram. Tests
 * queue answer bytes in the driver, call readObject or writeObject on the stream, then inspect the
 * driver's log, the object's members and the descriptions that Bench has parsed. Other tests call
 * the objects or the factory directly, with raw payloads or with XML that is turned back into
 * objects. The stream keeps state between calls, namely its status, its lock depth and the split
 * phase stored in the object, so the order of calls inside a test matters.
 */
#include "comm/protocol/EnterBootloaderObject.h"
#include "comm/protocol/FirmwareNumberObject.h"
#include "comm/protocol/GetFirmwareInfoObject.h"
#include "comm/protocol/I2cBlockObject.h"
#include "comm/protocol/I2cConfigObject.h"
#include "comm/protocol/I2cRegisterObject.h"
#include "comm/protocol/KovComObjectFactory.h"
#include "comm/protocol/KovComPolicy.h"
#include "comm/protocol/KovComStream.h"
#include "comm/protocol/KovFlushObject.h"
#include "comm/protocol/ResetObject.h"
#include "comm/protocol/SpiConfigObject.h"
#include "comm/protocol/SpiRegisterObject.h"
#include "support/ScriptedComDriver.h"
#include "support/TestSeams.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

#include <memory>
#include <thread>

namespace {
QByteArray bytes(const char *hexText)
{
    // fromHex skips characters that are not hex digits, so expected telegrams may contain spaces
    // to set their parts apart, as in "020200 8f 3c".
    return QByteArray::fromHex(hexText);
}

// One telegram description as the stream hands it to the trace core.
struct Telegram
{
    QString status;
    QMap<QString, QString> attributes;
    QString child;                 // name of the object's element, empty when there is none
    QMap<QString, QString> fields; // texts of the child's elements
};

// Goes through the description once, from front to back. When the root is not a telegram element,
// only the status is filled in, so a later comparison of attributes or child fails instead of
// matching by chance.
Telegram parseTelegram(const QString &xml, int status)
{
    Telegram telegram;
    telegram.status = QString::number(status);
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("telegram"))
        return telegram;
    // The attributes belong to the start element the reader stands on, so they have to be
    // collected before the reader moves on to the child.
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        telegram.attributes.insert(attribute.name().toString(), attribute.value().toString());
    // Only the first child is looked at. A telegram without one, such as the flush, leaves child
    // and fields empty.
    if (reader.readNextStartElement()) {
        telegram.child = reader.name().toString();
        while (reader.readNextStartElement()) {
            // The name is copied first because readElementText moves the reader on to the end tag.
            // From there the loop finds the next sibling, and it stops at the end of the child
            // element. A repeated name keeps its last text.
            const QString name = reader.name().toString();
            telegram.fields.insert(name, reader.readElementText());
        }
    }
    return telegram;
}

// Builds the complete attribute map in the form parseTelegram returns. Tests compare whole maps,
// so a missing or an additional attribute fails as well as a wrong value. The pid and trace values
// are hexadecimal text without a prefix.
QMap<QString, QString> attributes(const char *pid, const char *direction, const char *split, const char *trace)
{
    return {{"pid", pid}, {"direction", direction}, {"split", split}, {"trace", trace}};
}

// A stream over a scripted driver that keeps every telegram description it hands off.
struct Bench
{
    Bench()
    {
        // The handler captures this, so a Bench has to stay where it was built: a copy would still
        // report into the lists of the original.
        stream.telegramHandler = [this](const QString &xml, int status) {
            telegrams.append(parseTelegram(xml, status));
            xmlTexts.append(xml);
        };
    }
    // Declared before the stream, which takes its address. Members are destroyed in reverse order,
    // so the driver outlives the stream.
    ScriptedComDriver driver;
    KovComStream stream{&driver};
    QList<Telegram> telegrams;
    QStringList xmlTexts;
};

// Tells whether the mutex is free as seen from outside. The test's own thread cannot find out,
// because a recursive mutex lets its owner lock it again and tryLock would succeed there even
// while a split read holds it.
bool otherThreadCanLock(QRecursiveMutex &mutex)
{
    bool locked = false;
    // The lock is given back in the thread that took it, as a mutex requires. Joining before the
    // return makes the write to the local variable complete before it is read.
    std::thread([&] {
        locked = mutex.tryLock();
        if (locked)
            mutex.unlock();
    }).join();
    return locked;
}

// Describes the object's write request as the stream would, for XML round trips.
QString describeWrite(KovComObject &object)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    // The order is fixed by the XML writer: attributes can only follow their start element
    // directly, and serializeWrite adds the object's element, which has to lie inside the telegram
    // element.
    writer.writeStartElement("telegram");
    writer.writeAttribute("pid", QString::number(object.pid, 16));
    writer.writeAttribute("direction", "write");
    writer.writeAttribute("split", "0");
    writer.writeAttribute("trace", QString::number(object.trace, 16));
    // A payload length fits in one byte, so 256 bytes hold the longest payload of 255.
    unsigned char buffer[256];
    object.serializeWrite(buffer, sizeof buffer, &writer);
    writer.writeEndElement();
    return xml;
}

// Turns a description back into an object, or returns null when either the factory or readXml
// refuses it. The identifier comes from the argument and not from the pid attribute, which is why
// many test texts leave that attribute out.
std::unique_ptr<KovComObject> rebuild(const QString &xml, quint8 pid)
{
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    // One reader serves both steps. It has to stand on the telegram element when the factory
    // chooses by the first child, and readXml then goes on from where the factory left it.
    std::unique_ptr<KovComObject> object(KovComObjectFactory::create(pid, false, reader));
    if (!object || !object->readXml(reader))
        return nullptr;
    return object;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot named with the suffix _data fills the table
// for the slot of the same name, which then runs once per row. QFETCH looks a column up by its
// name and its exact type, so both have to agree with addColumn. Each test builds its own streams
// and objects, so no state passes from one test or row to the next.
class tst_Protocol : public QObject
{
    Q_OBJECT
private slots:
    void enterBootloaderWritesFlushesAndTracesTwoTelegrams()
    {
        Bench bench;
        EnterBootloaderObject object;
        bench.stream.writeObject(&object);
        // A write telegram is a header of three bytes and the payload. Here 03 is the identifier,
        // 01 the payload length, 00 the third header byte, and eb the one payload byte.
        QCOMPARE(bench.driver.written, bytes("030100eb"));
        // The single mark equals the four bytes written, so the flush came once and after the
        // complete telegram.
        QCOMPARE(bench.driver.flushMarks, QList<int>{4});
        QCOMPARE(bench.stream.status, 0);
        QCOMPARE(bench.stream.lockDepth, 0);
        QCOMPARE(bench.telegrams.size(), 2);
        QCOMPARE(bench.telegrams[0].attributes, attributes("3", "write", "0", "1"));
        QCOMPARE(bench.telegrams[0].child, QString("enablebootloader"));
        QVERIFY(bench.telegrams[0].fields.isEmpty());
        // The flush is described as a telegram of its own, with identifier 0, a trace value with
        // only the top bit set, and no child element.
        QCOMPARE(bench.telegrams[1].attributes, attributes("0", "write", "0", "80000000"));
        QCOMPARE(bench.telegrams[1].child, QString());
        // No document header, one element per line.
        QVERIFY(bench.xmlTexts[0].trimmed().startsWith("<telegram "));
        QVERIFY(bench.xmlTexts[0].contains("\n"));
    }

    void firmwareNumberReadTransaction()
    {
        Bench bench;
        // An answer also starts with three bytes: the identifier with the read bit 0x40, the
        // board's status, and the payload length. Here 43 00 04 is followed by the control code 04
        // and the number bytes 01 02 03.
        bench.driver.queueAnswer(bytes("43000404010203"));
        FirmwareNumberObject object;
        bench.stream.readObject(&object);
        // In a read request the second byte is the length of the request payload and the third the
        // length expected of the answer. So 43 01 04 04 sends one byte, the code 04, and expects
        // four bytes back, the code and three number bytes.
        QCOMPARE(bench.driver.written, bytes("43010404"));
        QCOMPARE(bench.driver.flushMarks, QList<int>{4});
        // The answer is fetched in two steps, because its payload length is known only from the
        // header: three bytes first, then the four which that header announces.
        QCOMPARE(bench.driver.readLengths, (QList<int>{3, 4}));
        QCOMPARE(bench.stream.status, 0);
        QCOMPARE(int(object.result), 0);
        // The first number byte is the most significant: 01 02 03 becomes 0x010203, traced as
        // major 1, minor 2 and marker 3.
        QCOMPARE(object.number, 0x10203u);
        QCOMPARE(bench.stream.lockDepth, 0);
        // The descriptions come in the order request, flush, answer. The request's element carries
        // no fields, since the number is known only with the answer.
        QCOMPARE(bench.telegrams.size(), 3);
        QCOMPARE(bench.telegrams[0].attributes, attributes("3", "read", "0", "1"));
        QCOMPARE(bench.telegrams[0].child, QString("firmwarenumber"));
        QVERIFY(bench.telegrams[0].fields.isEmpty());
        QCOMPARE(bench.telegrams[1].attributes["pid"], QString("0"));
        QCOMPARE(bench.telegrams[2].attributes, attributes("3", "result", "0", "1"));
        QCOMPARE(bench.telegrams[2].fields, (QMap<QString, QString>{{"major", "1"}, {"minor", "2"}, {"marker", "3"}}));
    }

    // Keeps two outcomes apart: status is the stream's own view of the transfer, and result is
    // what the object is told. They differ when the board itself reports an error.
    void answerFailures_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("readStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("leftInDriver");
        // Passed over whole: the next answer would start where it ends.
        QTest::newRow("other identifier") << bytes("44000404010203") << 0 << -4 << 2 << QByteArray();
        // The identifier fits, but the payload starts with 05 instead of the requested code 04.
        // After it is passed over nothing is left to read, which gives status -4 and result 2.
        // Bytes that break off inside an answer give -3 and 1 instead.
        QTest::newRow("answer to another control code") << bytes("43000405010203") << 0 << -4 << 2 << QByteArray();
        QTest::newRow("driver fails") << QByteArray() << -3 << -3 << 1 << QByteArray();
        QTest::newRow("no header") << bytes("4300") << 0 << -3 << 1 << QByteArray();
        // The header announces four payload bytes and only two follow. Those two are taken from
        // the driver all the same.
        QTest::newRow("short payload") << bytes("4300040401") << 0 << -3 << 1 << QByteArray();
        // The second header byte, 07, becomes the result. The transfer itself worked, so the
        // status stays 0 and the answer is traced like a good one.
        QTest::newRow("board status") << bytes("43070404010203") << 0 << 0 << 7 << QByteArray();
    }
    void answerFailures()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, readStatus);
        QFETCH(int, status);
        QFETCH(int, result);
        QFETCH(QByteArray, leftInDriver);
        Bench bench;
        bench.driver.queueAnswer(answer);
        bench.driver.readStatus = readStatus;
        FirmwareNumberObject object;
        object.number = 0xFFFFFF;
        bench.stream.readObject(&object);
        QCOMPARE(bench.stream.status, status);
        QCOMPARE(int(object.result), result);
        QCOMPARE(bench.driver.answers, leftInDriver);
        QCOMPARE(bench.stream.lockDepth, 0);
        // A failed read has to give back each lock level it took, or other threads would stay shut
        // out of the stream.
        QVERIFY(otherThreadCanLock(bench.stream.streamMutex));
        // Only a received answer is traced: request and flush otherwise.
        QCOMPARE(bench.telegrams.size(), status == 0 ? 3 : 2);
    }

    // Answers that belong to no request of this object, then its own: the own one is taken.
    void foreignAnswersArePassedOver_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("register answer") << bytes("44000142");
        QTest::newRow("answer to another control code") << bytes("43000302aabb");
        // With a payload length of zero there is no control code to compare, so such an answer
        // cannot be the object's own either.
        QTest::newRow("answer without payload") << bytes("430000");
        // Three answers in a row: 44 00 01 42, then 43 00 03 05 01 02, then 43 00 02 06 ff. Each
        // is skipped by the length in its own header; a wrong step would make the next header
        // start in the middle of a payload.
        QTest::newRow("several") << bytes("4400014243000305010243000206ff");
    }
    void foreignAnswersArePassedOver()
    {
        QFETCH(QByteArray, before);
        TraceMessages trace;
        Bench bench;
        bench.driver.queueAnswer(before + bytes("43000404010203"));
        FirmwareNumberObject object;
        bench.stream.readObject(&object);
        QCOMPARE(bench.stream.status, 0);
        QCOMPARE(int(object.result), 0);
        QCOMPARE(object.number, 0x10203u);
        QVERIFY(bench.driver.answers.isEmpty());
        // Request, flush and the own answer; each passed-over answer says so in the trace.
        QCOMPARE(bench.telegrams.size(), 3);
        QVERIFY(!trace.messages.isEmpty());
        for (const QString &message : trace.messages)
            QVERIFY2(message.contains("passed over"), qPrintable(message));
    }

    // Input that came before a request belongs to no request: it goes before the request does,
    // and the trace says how much; between the halves of a split read nothing is dropped.
    void staleInputIsDroppedBeforeEachRequest()
    {
        // Collects the trace output while the test runs, so that both the wording and the number
        // of messages can be checked.
        TraceMessages trace;
        Bench bench;
        bench.driver.staleReports = 3;
        bench.driver.queueAnswer(bytes("43000404010203"));
        FirmwareNumberObject number;
        bench.stream.readObject(&number);
        QCOMPARE(bench.driver.staleReports, 0);
        QCOMPARE(number.number, 0x10203u);
        QCOMPARE(trace.messages, QStringList{"3 unread input report(s) dropped before the request"});

        bench.driver.staleReports = 1;
        ResetObject reset;
        bench.stream.writeObject(&reset);
        QCOMPARE(bench.driver.staleReports, 0);
        QCOMPARE(trace.messages.size(), 2);

        // With split set to 1 this call only sends the request. Nothing stale is waiting at this
        // point, so no message is added.
        number.split = 1;
        bench.stream.readObject(&number);
        bench.driver.staleReports = 2;
        // A write between the two halves leaves the input alone, because what arrives now may be
        // the answer the split read is still waiting for. Dropping it here would lose that answer.
        bench.stream.writeObject(&reset);
        QCOMPARE(bench.driver.staleReports, 2);
        bench.driver.queueAnswer(bytes("43000404010203"));
        bench.stream.readObject(&number);
        QCOMPARE(bench.driver.staleReports, 2);
        QCOMPARE(bench.stream.status, 0);

        // Nothing stale, nothing said.
        bench.driver.staleReports = 0;
        bench.driver.queueAnswer(bytes("43000404010203"));
        // The second half above has put split back to 1, so it takes two calls again: the first
        // sends the request and the second reads the queued answer.
        bench.stream.readObject(&number);
        bench.stream.readObject(&number);
        QCOMPARE(trace.messages.size(), 2);
    }

    void splitReadHoldsTheStreamUntilTheAnswer()
    {
        Bench bench;
        FirmwareNumberObject object;
        // The member split carries the phase of the read. 1 means that the next call sends the
        // request, 2 that the next call fetches the answer, and each successful half moves it to
        // the other value.
        object.split = 1;
        bench.stream.readObject(&object);
        QCOMPARE(bench.driver.written, bytes("43010404"));
        QCOMPARE(bench.driver.flushCount, 1);
        QVERIFY(bench.driver.readLengths.isEmpty());
        QCOMPARE(object.split, 2);
        QCOMPARE(bench.telegrams[0].attributes["split"], QString("1"));
        // One lock level stays taken after the first half, so that no other thread can put a
        // telegram between the request and its answer. The owning thread can still use the stream,
        // since the mutex is recursive.
        QCOMPARE(bench.stream.lockDepth, 1);
        QVERIFY(!otherThreadCanLock(bench.stream.streamMutex));

        bench.driver.queueAnswer(bytes("43000404010203"));
        bench.stream.readObject(&object);
        // The second half does not repeat the request, so the written bytes are unchanged, but it
        // does flush once more before the answer is taken.
        QCOMPARE(bench.driver.written, bytes("43010404"));
        QCOMPARE(bench.driver.flushCount, 2);
        QCOMPARE(object.number, 0x10203u);
        QCOMPARE(object.split, 1);
        QCOMPARE(bench.stream.lockDepth, 0);
        QVERIFY(otherThreadCanLock(bench.stream.streamMutex));
    }

    void answerWithoutRequestReleasesNoOtherLevel()
    {
        Bench bench;
        bench.driver.queueAnswer(bytes("43000404010203"));
        FirmwareNumberObject object;
        // Starts in the second phase with no request sent, so no lock level is being held for this
        // object. The answer is still read, but the depth must stay at 0 and not go below it,
        // since unlocking here would release a level that was never taken.
        object.split = 2;
        bench.stream.readObject(&object);
        QCOMPARE(object.number, 0x10203u);
        QCOMPARE(bench.stream.lockDepth, 0);
        QVERIFY(otherThreadCanLock(bench.stream.streamMutex));
    }

    // A stream may be destroyed between the halves of a split read. Its mutex is then still locked
    // once by this thread, and Qt leaves the destruction of a locked mutex undefined, so the
    // pending level has to go first.
    void destructionReleasesAPendingSplitRead()
    {
        // The stream is created on the heap so that it can be destroyed at a chosen moment, while
        // the driver it points to still exists.
        ScriptedComDriver driver;
        auto stream = std::make_unique<KovComStream>(&driver);
        stream->telegramHandler = [](const QString &, int) {};
        FirmwareNumberObject object;
        object.split = 1;
        stream->readObject(&object);
        QCOMPARE(stream->lockDepth, 1);
        stream.reset();
    }

    void writeOfPidZeroOnlyFlushes()
    {
        Bench bench;
        ResetObject object;
        // Identifier 0 stands for the flush, so the reset object's payload is not sent although
        // the object could supply one. Only the flush appears in the trace.
        object.pid = 0;
        bench.stream.writeObject(&object);
        QVERIFY(bench.driver.written.isEmpty());
        QCOMPARE(bench.driver.flushCount, 1);
        QCOMPARE(bench.telegrams.size(), 1);
        QCOMPARE(bench.telegrams[0].attributes, attributes("0", "write", "0", "80000000"));
    }

    void flushFollowsOnlyASuccessfulWriteUnderTheImmediatePolicy_data()
    {
        QTest::addColumn<bool>("late");
        QTest::addColumn<int>("writeStatus");
        QTest::addColumn<int>("flushes");
        QTest::newRow("immediate") << false << 0 << 1;
        // After a failed write there is no flush, yet the telegram is still described, with the
        // driver's -2 as its status.
        QTest::newRow("immediate, write fails") << false << -2 << 0;
        QTest::newRow("late") << true << 0 << 0;
    }
    void flushFollowsOnlyASuccessfulWriteUnderTheImmediatePolicy()
    {
        QFETCH(bool, late);
        QFETCH(int, writeStatus);
        QFETCH(int, flushes);
        Bench bench;
        if (late)
            bench.stream.policy = &LateFlushPolicy::instance();
        bench.driver.writeStatus = writeStatus;
        ResetObject object;
        bench.stream.writeObject(&object);
        QCOMPARE(bench.stream.status, writeStatus);
        QCOMPARE(bench.driver.flushCount, flushes);
        QCOMPARE(bench.telegrams[0].status, QString::number(writeStatus));
    }

    void payloadThatDoesNotFitSendsNothing()
    {
        Bench bench;
        // A value that no transfer here would produce. It is still there at the end only if the
        // calls that send nothing leave the status alone.
        bench.stream.status = 7;
        I2cBlockObject block;
        block.blockSize = 255; // 1 + 1 + 255 bytes exceed a one-byte length
        bench.stream.writeObject(&block);
        I2cRegisterObject registerObject(1);
        // An address size of 3 makes the object refuse to serialize, which is a second way for a
        // request to fail besides a payload that is too long.
        registerObject.addressSize = 3;
        bench.stream.writeObject(&registerObject);
        QCOMPARE(bench.stream.status, 7);
        QCOMPARE(bench.driver.flushCount, 0);
        QVERIFY(bench.telegrams.isEmpty());
        // A read whose request did not fit waits for no answer: nothing is flushed or read.
        bench.stream.readObject(&registerObject);
        QVERIFY(bench.driver.written.isEmpty());
        QCOMPARE(bench.stream.status, 7);
        QCOMPARE(bench.driver.flushCount, 0);
        QVERIFY(bench.driver.readLengths.isEmpty());
        // The object still learns that it got no answer: its result is 1, as after a broken
        // transfer, while the stream's status keeps the old value.
        QCOMPARE(int(registerObject.result), 1);
        QCOMPARE(bench.stream.lockDepth, 0);
        // Split: the first half sends nothing, so the next call tries the request again.
        registerObject.split = 1;
        bench.stream.readObject(&registerObject);
        // Had the phase moved on to 2, the next call would wait for the answer to a request that
        // was never sent. The lock level is not kept either.
        QCOMPARE(registerObject.split, 1);
        QVERIFY(bench.driver.readLengths.isEmpty());
        QCOMPARE(bench.stream.lockDepth, 0);

        Bench fits;
        // The largest block that fits: one byte of slave address, one of register address and 253
        // of data make 255, the highest value of the length byte. With the three header bytes that
        // is 258 bytes on the wire.
        block.blockSize = 253;
        fits.stream.writeObject(&block);
        QCOMPARE(fits.driver.written.size(), 3 + 255);
        QCOMPARE(quint8(fits.driver.written[1]), quint8(255));
    }

    void controlObjectBytes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("write");
        QTest::addColumn<QByteArray>("telegram");
        QTest::newRow("reset") << 0 << true << bytes("03020001a5");
        // The third byte, ff, allows an answer of up to 255 bytes, because the length of the text
        // is not known beforehand.
        QTest::newRow("firmware info") << 1 << false << bytes("4301ff02");
        QTest::newRow("firmware number") << 2 << false << bytes("43010404");
        QTest::newRow("enter bootloader") << 3 << true << bytes("030100eb");
    }
    void controlObjectBytes()
    {
        QFETCH(int, kind);
        QFETCH(bool, write);
        QFETCH(QByteArray, telegram);
        std::unique_ptr<KovComObject> object;
        switch (kind) {
        case 0: {
            auto reset = std::make_unique<ResetObject>();
            reset->objects = 0xA5;
            object = std::move(reset);
            break;
        }
        case 1:
            object = std::make_unique<GetFirmwareInfoObject>();
            break;
        case 2:
            object = std::make_unique<FirmwareNumberObject>();
            break;
        default:
            object = std::make_unique<EnterBootloaderObject>();
            break;
        }
        // The control objects share identifier 3 and the trace value 1; the first payload byte
        // tells them apart.
        QCOMPARE(object->trace, 1u);
        QCOMPARE(object->pid, quint8(3));
        Bench bench;
        bench.stream.policy = &LateFlushPolicy::instance();
        if (write)
            bench.stream.writeObject(object.get());
        else
            bench.stream.readObject(object.get());
        // No answer is queued, so the read cases end without one. The request has been written by
        // then, and it is all that is compared.
        QCOMPARE(bench.driver.written, telegram);
        // Control objects have only the one kind of request.
        unsigned char buffer[256];
        if (write)
            QVERIFY(!object->serializeReadRequest(buffer, sizeof buffer, nullptr));
        else
            QVERIFY(!object->serializeWrite(buffer, sizeof buffer, nullptr));
    }

    void firmwareInfoAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("info");
        // The first byte is the control code and the rest is the text. The escape \x02 ends here
        // only because Y is not a hex digit; a text starting with a digit or with A to F would be
        // drawn into the escape.
        QTest::newRow("text") << QByteArray("\x02YW3108 FW 1.1") << true << QByteArray("YW3108 FW 1.1");
        QTest::newRow("wrong code") << QByteArray("\x04YW3108") << false << QByteArray("old");
        // A code without any text is refused and the previous text is kept.
        QTest::newRow("code only") << QByteArray("\x02") << false << QByteArray("old");
        // The longest possible payload: 255 bytes, less the code, leave 254 characters, and the
        // terminating zero still has to fit behind them.
        QTest::newRow("full") << (QByteArray("\x02") + QByteArray(254, 'x')) << true << QByteArray(254, 'x');
    }
    void firmwareInfoAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, info);
        GetFirmwareInfoObject object;
        qstrcpy(object.info, "old and longer");
        // Cuts the text to "old" but leaves "and longer" behind the zero. An accepted answer
        // therefore has to write its own terminator: the 13 characters of "YW3108 FW 1.1" would
        // otherwise be followed by the old r at index 13.
        object.info[3] = 0;
        QCOMPARE(object.deserializeAnswer(reinterpret_cast<const unsigned char *>(answer.constData()), answer.size(),
                                          nullptr),
                 accepted);
        QCOMPARE(QByteArray(object.info), info);
    }

    void firmwareNumberAnswerIsClearedFirst_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<uint>("number");
        QTest::newRow("accepted") << bytes("04aabbcc") << true << 0xAABBCCu;
        // Only the first four bytes count; what follows them is ignored.
        QTest::newRow("longer") << bytes("04010203ff") << true << 0x10203u;
        // A refused answer leaves 0 and not the 0x123456 set before, so an old number cannot pass
        // for a new one. The firmware text behaves the other way round and keeps its old value.
        QTest::newRow("wrong code") << bytes("05010203") << false << 0u;
        QTest::newRow("short") << bytes("040102") << false << 0u;
    }
    void firmwareNumberAnswerIsClearedFirst()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, accepted);
        QFETCH(uint, number);
        FirmwareNumberObject object;
        object.number = 0x123456;
        QCOMPARE(object.deserializeAnswer(reinterpret_cast<const unsigned char *>(answer.constData()), answer.size(),
                                          nullptr),
                 accepted);
        QCOMPARE(object.number, number);
    }

    void readXmlOfControlObjects()
    {
        auto info = rebuild(QString("<telegram pid=\"3\"><firmwareinformation><data>%1</data>"
                                    "</firmwareinformation></telegram>")
                                .arg(QString(300, 'v')),
                            3);
        QVERIFY(info);
        // The text of 300 characters is cut to 255, which leaves room for the terminating zero.
        QCOMPARE(QByteArray(static_cast<GetFirmwareInfoObject *>(info.get())->info), QByteArray(255, 'v'));

        auto number = rebuild("<telegram><firmwarenumber><major>1</major><minor>a2</minor>"
                              "<marker>ff</marker></firmwarenumber></telegram>",
                              3);
        QVERIFY(number);
        // The parts are read as hexadecimal and joined with the major part on top: 1, a2 and ff
        // give 0x01A2FF.
        QCOMPARE(static_cast<FirmwareNumberObject *>(number.get())->number, 0x1A2FFu);

        auto reset = rebuild("<telegram><reset><objects>83</objects></reset></telegram>", 3);
        QVERIFY(reset);
        QCOMPARE(static_cast<ResetObject *>(reset.get())->objects, quint8(0x83));
        // An unknown element name and a value that is not a number each make readXml fail, so
        // rebuild returns null.
        QVERIFY(!rebuild("<telegram><reset><other>83</other></reset></telegram>", 3));
        QVERIFY(!rebuild("<telegram><reset><objects>zz</objects></reset></telegram>", 3));
        // This object has no fields to read, so a child element inside it is no reason to refuse
        // it.
        QVERIFY(rebuild("<telegram><enablebootloader><x/></enablebootloader></telegram>", 3));
    }

    void factoryChoosesByIdentifierAndFirstChild_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("kind");
        // Identifier 0 is enough on its own; for the other kinds the name of the child decides as
        // well.
        QTest::newRow("flush") << 0 << "<telegram/>"
                               << "KovFlushObject";
        QTest::newRow("i2c register") << 1 << "<telegram><register/></telegram>"
                                      << "I2cRegisterObject";
        QTest::newRow("i2c block") << 1 << "<telegram><block/></telegram>"
                                   << "I2cBlockObject";
        QTest::newRow("i2c config") << 0x81 << "<telegram><config/></telegram>"
                                    << "I2cConfigObject";
        // The child's name has to match as a whole; "registers" only begins like a known one.
        QTest::newRow("i2c other") << 1 << "<telegram><registers/></telegram>"
                                   << "";
        QTest::newRow("spi register") << 2 << "<telegram><register/></telegram>"
                                      << "SpiRegisterObject";
        QTest::newRow("spi config") << 0x82 << "<telegram><config/></telegram>"
                                    << "SpiConfigObject";
        QTest::newRow("spi block") << 2 << "<telegram><block/></telegram>"
                                   << "";
        // White space in front of the child is skipped, which matters because the stream writes
        // its descriptions with line breaks.
        QTest::newRow("reset") << 3 << "<telegram>\n <reset/></telegram>"
                               << "ResetObject";
        QTest::newRow("info") << 3 << "<telegram><firmwareinformation/></telegram>"
                              << "GetFirmwareInfoObject";
        QTest::newRow("number") << 3 << "<telegram><firmwarenumber/></telegram>"
                                << "FirmwareNumberObject";
        QTest::newRow("bootloader") << 3 << "<telegram><enablebootloader/></telegram>"
                                    << "EnterBootloaderObject";
        QTest::newRow("application") << 3 << "<telegram><application/></telegram>"
                                     << "";
        QTest::newRow("no child") << 3 << "<telegram></telegram>"
                                  << "";
        QTest::newRow("chip read") << 4 << "<telegram><register/></telegram>"
                                   << "";
        QTest::newRow("chip write") << 5 << "<telegram><register/></telegram>"
                                    << "";
        QTest::newRow("unknown") << 0x42 << "<telegram><reset/></telegram>"
                                 << "";
        QTest::newRow("broken") << 3 << "<telegram><re"
                                << "";
    }
    void factoryChoosesByIdentifierAndFirstChild()
    {
        QFETCH(int, pid);
        QFETCH(QString, xml);
        QFETCH(QString, kind);
        QXmlStreamReader reader(xml);
        QVERIFY(reader.readNextStartElement());
        // Passing true for the second argument yields an object whose split is 1, ready to send
        // its request as the first half of a split read.
        std::unique_ptr<KovComObject> object(KovComObjectFactory::create(quint8(pid), true, reader));
        // GCC and Clang put the length of the name in front of it, as in 11ResetObject, so the
        // leading digits are removed before the comparison. A null object is compared as an empty
        // string.
        QCOMPARE(object ? QString(typeid(*object).name()).remove(QRegularExpression("^[0-9]+")) : QString(), kind);
        if (object)
            QCOMPARE(object->split, 1);
    }

    void i2cRegisterTelegrams()
    {
        Bench bench;
        I2cRegisterObject object(1);
        object.slaveAddress = 0x50;
        object.addressSize = 2;
        object.address = 0x1234;
        object.data = 0xAB;
        bench.stream.writeObject(&object);
        // The slave address goes out shifted left by one, the lowest bit being the direction: 0x50
        // becomes a0 for writing. The two address bytes follow with the high one first, then the
        // data, which makes a payload of four bytes.
        QCOMPARE(bench.driver.written, bytes("010400a01234ab"));
        QCOMPARE(bench.telegrams[0].child, QString("register"));
        QCOMPARE(bench.telegrams[0].fields, (QMap<QString, QString>{{"slaveaddress", "50"},
                                                                    {"addresssize", "2"},
                                                                    {"address", "1234"},
                                                                    {"datasize", "1"},
                                                                    {"data", "ab"}}));

        bench.driver.written.clear();
        bench.driver.queueAnswer(bytes("410001cd"));
        bench.stream.readObject(&object);
        // Reading sends the slave address twice: a0 to write the register address 12 34, then a1,
        // with the direction bit set, to read. The third header byte asks for one data byte.
        QCOMPARE(bench.driver.written, bytes("410401a01234a1"));
        QCOMPARE(object.data, 0xCDu);
        // The write left descriptions 0 and 1, so the read's request is number 2, its flush 3 and
        // its answer 4. The value is shown only with the answer, since in the request it would be
        // the one left over from the write.
        QVERIFY(!bench.telegrams[2].fields.contains("data"));
        QCOMPARE(bench.telegrams[4].fields["data"], QString("cd"));

        object.dataSize = 4;
        // With dataSize at 4, an answer of two bytes is too short and is refused. Four bytes are
        // joined with the first as the highest.
        QVERIFY(!object.deserializeAnswer(reinterpret_cast<const unsigned char *>("\1\2"), 2, nullptr));
        QVERIFY(object.deserializeAnswer(reinterpret_cast<const unsigned char *>("\1\2\3\4"), 4, nullptr));
        QCOMPARE(object.data, 0x01020304u);
    }

    void i2cBlockAnswerResizesTheBlock()
    {
        Bench bench;
        I2cBlockObject block;
        block.slaveAddress = 0x50;
        block.address = 0x10;
        block.maxBlockSize = 16;
        bench.driver.queueAnswer(bytes("4100081122334455667788"));
        bench.stream.readObject(&block);
        // The request announces one byte, following the block size before the answer, but the
        // eight bytes that come are accepted because they stay within maxBlockSize.
        QCOMPARE(bench.driver.written, bytes("410301a010a1"));
        QCOMPARE(block.blockSize, 8);
        // The sum is the slave address plus the rest of the payload. Writing needs 1 + 9 bytes,
        // the 9 being the register address and eight data bytes; the read request needs 1 + 2,
        // with the register address and the second slave address.
        QCOMPARE(block.getWriteLength(), 1 + 9);
        QCOMPARE(block.getReadRequestLength(), 1 + 2);
        QCOMPARE(block.getAnswerLength(), 8);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(block.data), 8), bytes("1122334455667788"));
        QCOMPARE(bench.telegrams[2].fields["data"], QString("1122334455667788"));

        bench.driver.written.clear();
        bench.stream.writeObject(&block);
        // The write takes its length from the block size the answer has set: 0a is 10, for the
        // slave address, the register address and eight data bytes.
        QCOMPARE(bench.driver.written, bytes("010a00a0101122334455667788"));

        // One byte more than maxBlockSize allows. The refusal must also leave the size of the
        // block as it was.
        const QByteArray tooLong(17, '\0');
        QVERIFY(!block.deserializeAnswer(reinterpret_cast<const unsigned char *>(tooLong.constData()), tooLong.size(),
                                         nullptr));
        QCOMPARE(block.blockSize, 8);
    }

    void configAndSpiPayloads_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("writeTelegram");
        QTest::addColumn<QByteArray>("readTelegram");
        QTest::newRow("i2c config") << 0 << bytes("810300020103") << QByteArray();
        // The clock comes first in four bytes, high byte first: 10000000 is 0x00989680. Module,
        // device, polarity and phase follow with one byte each. The empty second column means that
        // a read sends nothing.
        QTest::newRow("spi config") << 1 << bytes("820800 00989680 03 02 00 01") << QByteArray();
        QTest::newRow("spi register") << 2 << bytes("020200 8f 3c") << bytes("420101 8e");
        // A slave address size of 1 puts one more byte in front of the register address, 01 for
        // writing and 02 for reading. The data size of 2 widens 3c to 003c and raises the expected
        // answer length to 2.
        QTest::newRow("spi with slave") << 3 << bytes("020400 01 8f 003c") << bytes("420202 02 8e");
    }
    void configAndSpiPayloads()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, writeTelegram);
        QFETCH(QByteArray, readTelegram);
        std::unique_ptr<KovComObject> object;
        if (kind == 0) {
            auto config = std::make_unique<I2cConfigObject>();
            config->module = 2;
            config->clockMode = 3;
            object = std::move(config);
        } else if (kind == 1) {
            auto config = std::make_unique<SpiConfigObject>();
            config->module = 3;
            config->device = 2;
            config->polarity = 0;
            config->phase = 1;
            config->clock = 10000000;
            object = std::move(config);
        } else {
            auto spi = std::make_unique<SpiRegisterObject>(1);
            spi->writeAddress = 0x8F;
            spi->readAddress = 0x8E;
            spi->data = 0x3C;
            if (kind == 3) {
                spi->slaveAddressSize = 1;
                spi->writeSlaveAddress = 1;
                spi->readSlaveAddress = 2;
                spi->dataSize = 2;
            }
            object = std::move(spi);
        }
        Bench bench;
        bench.stream.writeObject(object.get());
        QCOMPARE(bench.driver.written, writeTelegram);
        bench.driver.written.clear();
        bench.driver.queueAnswer(bytes("42000200aa"));
        bench.stream.readObject(object.get());
        // Reads and writes use separate addresses, 8e and 8f, so a mix-up of the two members would
        // show here. The values taken from the queued answer are not checked.
        QCOMPARE(bench.driver.written, readTelegram);
    }

    void objectXmlRoundTrip_data()
    {
        QTest::addColumn<int>("kind");
        for (int kind = 0; kind < 6; ++kind)
            QTest::newRow(QByteArray::number(kind)) << kind;
    }
    void objectXmlRoundTrip()
    {
        QFETCH(int, kind);
        std::unique_ptr<KovComObject> object;
        switch (kind) {
        case 0: {
            auto o = std::make_unique<I2cRegisterObject>(0xFFFFFFFFu);
            o->slaveAddress = 0x3A;
            o->addressSize = 2;
            o->dataSize = 4;
            o->address = 0xBEEF;
            // Uses all four data bytes, with the top bit set, so a value cut short or read as
            // signed on its way through the XML would show.
            o->data = 0xDEADBEEF;
            object = std::move(o);
            break;
        }
        case 1: {
            auto o = std::make_unique<I2cBlockObject>();
            o->slaveAddress = 0x21;
            o->address = 0x40;
            o->blockSize = 3;
            o->maxBlockSize = 32;
            o->data[0] = 0x0A;
            o->data[1] = 0xFF;
            // A zero as the last data byte has to survive the trip, so the data cannot be treated
            // as text that ends at a zero.
            o->data[2] = 0x00;
            object = std::move(o);
            break;
        }
        case 2: {
            auto o = std::make_unique<I2cConfigObject>();
            o->module = 1;
            o->clockMode = 4;
            object = std::move(o);
            break;
        }
        case 3: {
            auto o = std::make_unique<SpiRegisterObject>(0xFFFFFFFFu);
            o->slaveAddressSize = 1;
            o->writeSlaveAddress = 7;
            o->writeAddress = 0x55;
            o->data = 0x99;
            object = std::move(o);
            break;
        }
        case 4: {
            // Polarity and phase each come back into the member of their own name.
            auto o = std::make_unique<SpiConfigObject>();
            o->polarity = 1;
            o->phase = 0;
            o->clock = 250000;
            o->device = 3;
            object = std::move(o);
            break;
        }
        default: {
            auto o = std::make_unique<ResetObject>();
            o->objects = 0x82;
            object = std::move(o);
            break;
        }
        }
        const QString xml = describeWrite(*object);
        auto copy = rebuild(xml, object->pid);
        QVERIFY(copy);
        // Equal descriptions alone would not reveal a member that the XML leaves out, so the
        // serialized payloads are compared as well.
        QCOMPARE(describeWrite(*copy), xml);
        unsigned char original[256];
        unsigned char rebuilt[256];
        QVERIFY(object->serializeWrite(original, sizeof original, nullptr));
        QVERIFY(copy->serializeWrite(rebuilt, sizeof rebuilt, nullptr));
        // Only the first writeLength bytes are compared, because serializeWrite does not fill the
        // rest of the buffers and their content is undefined.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(rebuilt), copy->writeLength),
                 QByteArray(reinterpret_cast<char *>(original), object->writeLength));
    }

    void readXmlOfI2cAndSpiObjects()
    {
        auto config = rebuild("<telegram><config><module>1</module><addresssize>2</addresssize>"
                              "<clockmode>1</clockmode></config></telegram>",
                              0x81);
        // The factory does create an object for identifier 0x81 with a config element, so the null
        // comes from readXml.
        QVERIFY(!config);
        auto spi = rebuild("<telegram><register><slaveaddress>5</slaveaddress><address>6</address>"
                           "</register></telegram>",
                           2);
        QVERIFY(spi);
        auto *spiRegister = static_cast<SpiRegisterObject *>(spi.get());
        // The XML has a single slave address and a single register address, while the object keeps
        // separate ones for reading and writing. Each value goes into both members.
        QCOMPARE(spiRegister->readSlaveAddress, 5u);
        QCOMPARE(spiRegister->writeSlaveAddress, 5u);
        QCOMPARE(spiRegister->readAddress, 6u);
        QCOMPARE(spiRegister->writeAddress, 6u);
        QVERIFY(!rebuild("<telegram><register><unknown>5</unknown></register></telegram>", 1));
        // The block stays within its 256 bytes whatever the trace claims.
        auto block = rebuild("<telegram><block><blocksize>1000</blocksize><data>0a0b</data></block></telegram>", 1);
        QVERIFY(block);
        // The claimed size is not cut down to the limit but leaves a block of one byte, although
        // two data bytes are given.
        QCOMPARE(static_cast<I2cBlockObject *>(block.get())->blockSize, 1);
        QCOMPARE(static_cast<I2cBlockObject *>(block.get())->data[0], quint8(0x0A));
    }
};

// Supplies a main with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Protocol)
#include "tst_protocol.moc"
