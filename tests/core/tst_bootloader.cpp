/*
 * Drives the bootloader client, and in one test the upgrader above it, against devices on an
 * emulated HID bus, and compares report bytes, result codes and decisions about an image. Before
 * each test row a new bus gets one recording device, whose fields set how it answers and whose
 * list shows what was sent. Tests that need flash and a bootloader version behind the replies take
 * that device off and attach an emulated demo board bootloader, whose memory they share so they
 * can look into it afterwards. The last test leaves out the client and sends raw requests, so that
 * malformed ones reach the emulated bootloader too.
 */
#include "comm/DemoBoardVendor.h"
#include "comm/hid/USBHIDCommunication.h"
#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoardBootloader.h"
#include "support/LinuxOnly.h"
#include "support/TestSeams.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"
#include "support/InstalledBus.h"

#include <QTemporaryDir>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// The bootloader's place on the bus: records output reports and answers each with reply, by
// default the confirmation of the request's command.
class RecordingBootloader : public EmulatedHidDevice
{
public:
    // Both report lengths are 65 bytes; padded() fills expected reports to the same length, so the
    // two must change together.
    RecordingBootloader()
        : EmulatedHidDevice(demoBoardVendorId(), demoBoardBootloaderProductId, 65, 65)
    {
    }
    // Whole reports in order of arrival, refused ones included.
    QList<QByteArray> outputs;
    // When false the report is still accepted, so the sender gets as far as waiting for a reply
    // that does not come.
    bool answers = true;
    QByteArray reply; // empty: 55, the command, ff
    // When true the output report itself fails and no reply is queued, whatever the other fields
    // say.
    bool refuse = false;
    int junkAhead = 0; // reports of random bytes before each reply

protected:
    // Records before it decides, so a test can tell "nothing was sent" from "sent and refused".
    // The junk goes out ahead of the reply, which puts it first in the reader's queue.
    bool outputReport(const QByteArray &report) override
    {
        outputs << report;
        if (refuse)
            return false;
        // Byte 2 of this junk is 1c, not ff, so a program packet judged by it fails.
        for (int i = 0; i < junkAhead; ++i)
            sendInputReport(QByteArray::fromHex("8f3a1c77e0"));
        // The default echoes the command at byte 1: an erase request 55 03 ... is answered with 55
        // 03 ff.
        if (answers)
            sendInputReport(reply.isEmpty() ? QByteArray::fromHex("55") + report.mid(1, 1) + QByteArray::fromHex("ff")
                                            : reply);
        return true;
    }
};

// The zero fill takes part in the comparison, so stray bytes after a request's own fields fail the
// test. The head must not be longer than 65 bytes.
QByteArray padded(const QByteArray &head)
{
    return head + QByteArray(65 - head.size(), '\0');
}

// Returns a null string when the file cannot be opened or is written short, which callers can test
// with isEmpty(). The file is closed on return, so the content is on disk before the client reads
// it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// An image of size bytes with the two bytes marker at the marker offset, where they fit.
QByteArray image(int size, const QByteArray &marker)
{
    // The filler 5A is neither of the marker's bytes, so only the loop below can make an image
    // marked.
    QByteArray data(size, '\x5A');
    // Stops at the end of the image, so a size one past the marker offset gets the first marker
    // byte alone, and a smaller one gets none.
    for (int i = 0; i < marker.size() && PicUSBBootloader::MarkerOffset + i < size; ++i)
        data[int(PicUSBBootloader::MarkerOffset) + i] = marker[i];
    return data;
}

} // namespace

// The installed bus owns the device, while the tests reach both through plain pointers. The
// temporary directory lives as long as the test object, so files written by one row are still
// there in the next.
class tst_Bootloader : public QObject
{
    Q_OBJECT

    std::unique_ptr<InstalledBus> installed;
    // Borrowed from installed; valid from init() to cleanup().
    EmulatedHidBus *bus = nullptr;
    // Borrowed from the bus. A test that removes the device sets this to null at once, since the
    // bus was its owner.
    RecordingBootloader *device = nullptr;
    QTemporaryDir dir;

private slots:
    // Qt Test calls this before every data row, so recorded reports and reply settings do not
    // carry over.
    void init()
    {
        installed = std::make_unique<InstalledBus>();
        bus = &installed->bus;
        auto recording = std::make_unique<RecordingBootloader>();
        // Taken before the move, after which the unique_ptr is empty.
        device = recording.get();
        bus->attach(std::move(recording));
    }
    void cleanup()
    {
        // Ends the bus and the devices it owns; the two pointers are cleared because they would
        // dangle from here on.
        installed.reset();
        bus = nullptr;
        device = nullptr;
    }

    // Reads the connection record without connecting first: the values must be in place once the
    // client is constructed.
    void transportPointsAtBootloader()
    {
        PicUSBBootloader client;
        USBHIDConnection record;
        client.communication()->getConnectionProperties(&record);
        QCOMPARE(record.productId, 0);
        QCOMPARE(record.vendorId, int(demoBoardVendorId()));
        QCOMPARE(record.inReportId, quint8(0x81));
        QCOMPARE(record.outReportId, quint8(0x91));
        QCOMPARE(record.transferMode, 1);
        // Left as the transport had them.
        QCOMPARE(record.readCommand, quint8(0x02));
        QCOMPARE(record.writeCommand, quint8(0x01));
        // With the 7 bytes ahead of the data, a full packet makes a report of 63 bytes, which fits
        // the 65 of the device.
        QCOMPARE(client.packetSize(), 56);
        QCOMPARE(client.addressStep(), 2);
        QCOMPARE(client.bootloaderImageName, QString("PIC24F_USB_HID_Bootloader_Upgrade.bin"));
        QCOMPARE(client.bootloaderImageAddress, 0x2000);
    }

    // A request is 55, the command, and a little-endian address of 4 bytes. An erase adds a length
    // of 4 bytes; a program packet adds a count of 1 byte and then the data.
    void reportLayouts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("sent");
        QByteArray data;
        // Counting up from 1 makes each byte differ from its neighbours and from the zero padding,
        // so a shifted or dropped byte shows. reportLayouts() builds the same data and must stay
        // in step.
        for (int i = 0; i < 56; ++i)
            data.append(char(i + 1));
        // 00 1e 00 00 is address 0x1E00, which is the 7680 passed to erase(), and 00 01 00 00 is
        // length 256.
        QTest::newRow("erase 256 bytes at 0x1E00") << "erase" << QByteArray::fromHex("5503001e000000010000");
        // left(7) drops the last 00 of the literal, so the data follows straight after the count
        // 38, which is 56: 7 + 56 = 63 bytes.
        QTest::newRow("program 56 bytes: 63-byte report")
            << "program56" << QByteArray::fromHex("5501341200003800").left(7) + data;
        // Four different address bytes prove the byte order: 0x12345678 goes out as 78 56 34 12,
        // followed by count 1 and the data byte 1.
        QTest::newRow("program 1 byte") << "program1"
                                        << QByteArray::fromHex("550178563412"
                                                               "01"
                                                               "01");
        QTest::newRow("start") << "start" << QByteArray::fromHex("5502");
    }
    void reportLayouts()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, sent);
        PicUSBBootloader client;
        QCOMPARE(client.connectBootloader(), 0);
        QByteArray data;
        for (int i = 0; i < 56; ++i)
            data.append(char(i + 1));
        if (operation == "erase")
            QCOMPARE(client.erase(7680, 256), 0);
        else if (operation == "program56")
            QCOMPARE(client.program(data.constData(), 0x1234, 56), 0);
        else if (operation == "program1")
            QCOMPARE(client.program(data.constData(), 0x12345678, 1), 0);
        else
            QCOMPARE(client.startApplication(), 0);
        // Comparing the whole list also proves that connecting sends nothing and that one
        // operation sends one report.
        QCOMPARE(device->outputs, QList<QByteArray>{padded(sent)});
        // lastReply() is hex text, so three bytes are six characters: "5503ff" after an erase,
        // "5502ff" after a start.
        QCOMPARE(client.lastReply().left(6), QString::fromLatin1("55" + sent.mid(1, 1).toHex() + "ff"));
        QCOMPARE(client.disconnectBootloader(), 0);
        QVERIFY(!client.communication()->isConnected());
    }

    // Each row breaks the exchange at another point: finding the device, opening it, sending the
    // report, or waiting for the reply.
    void transferFailures_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("held");
        QTest::newRow("no device") << false << false << true << false;
        QTest::newRow("output report refused") << true << true << true << false;
        QTest::newRow("no reply") << true << false << false << false;
        QTest::newRow("held by another program") << true << false << true << true;
    }
    void transferFailures()
    {
        QFETCH(bool, present);
        QFETCH(bool, refuse);
        QFETCH(bool, answers);
        QFETCH(bool, held);
        // Done while the device is still attached in every row, because the next step may remove
        // it.
        bus->setHeldElsewhere(device, held);
        if (!present) {
            bus->remove(device);
            device = nullptr;
        } else {
            device->refuse = refuse;
            device->answers = answers;
        }
        PicUSBBootloader client;
        // A device that refuses reports or stays silent still connects; only an absent or held one
        // gives 1.
        QCOMPARE(client.connectBootloader(), present && !held ? 0 : 1);
        const char data[1] = {1};
        // Called even when connecting failed: each operation reports the failure with its own
        // code, 2 for an erase and 3 for a program packet.
        QCOMPARE(client.erase(0, 1), 2);
        // Without a reply the flag stays false, which lets a caller tell a broken transfer from an
        // answer that turned the step down.
        QVERIFY(!client.refused);
        QCOMPARE(client.program(data, 0, 1), 3);
        QVERIFY(!client.refused);
        // Returns 0 in all four rows, even with no device there, so this result does not tell
        // whether the application started.
        QCOMPARE(client.startApplication(), 0);
    }

    // An erase counts once its reply has arrived, whatever it holds; a program packet when its
    // reply carries 0xFF at byte 2, whatever else it holds. A packet's reply without it fails
    // the step and says the bootloader answered.
    void whatEachReplyMustCarry_data()
    {
        // The replies are hex text, decoded by the test; an empty one selects the device's default
        // confirmation.
        QTest::addColumn<bool>("erase");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("junkAhead");
        QTest::addColumn<bool>("counts");
        QTest::newRow("erase, the demo board's reply") << true << QByteArray("5503ff") << 0 << true;
        QTest::newRow("erase, the newer bootloader's") << true << QByteArray("55fcff") << 0 << true;
        QTest::newRow("erase, plain older reply") << true << QByteArray("000000") << 0 << true;
        QTest::newRow("erase, plain newer reply") << true << QByteArray("00fc00") << 0 << true;
        // The same 00 at byte 2 that fails a packet below does not fail an erase.
        QTest::newRow("erase, failure status") << true << QByteArray("550300") << 0 << true;
        QTest::newRow("erase, random bytes") << true << QByteArray("8f3a1c77e0") << 0 << true;
        QTest::newRow("packet, the demo board's reply") << false << QByteArray("5501ff") << 0 << true;
        QTest::newRow("packet, plain reply") << false << QByteArray("0000ff") << 0 << true;
        QTest::newRow("packet, other bytes around 0xff") << false << QByteArray("8f3aff77e0") << 0 << true;
        QTest::newRow("packet, failure status") << false << QByteArray("550100") << 0 << false;
        QTest::newRow("packet, plain failure") << false << QByteArray("000000") << 0 << false;
        // Here ff is present but one byte early: the position counts, not the value alone.
        QTest::newRow("packet, 0xff at byte 1") << false << QByteArray("55ff00") << 0 << false;
        QTest::newRow("packet, 0xfe") << false << QByteArray("5501fe") << 0 << false;
        QTest::newRow("packet, random bytes") << false << QByteArray("8f3a1c77e0") << 0 << false;
        // The right confirmation, 55 01 ff, is queued behind three junk reports and does not
        // rescue the packet.
        QTest::newRow("packet, junk ahead of the reply") << false << QByteArray() << 3 << false;
    }
    void whatEachReplyMustCarry()
    {
        QFETCH(bool, erase);
        QFETCH(QByteArray, reply);
        QFETCH(int, junkAhead);
        QFETCH(bool, counts);
        device->reply = QByteArray::fromHex(reply);
        device->junkAhead = junkAhead;
        PicUSBBootloader client;
        QCOMPARE(client.connectBootloader(), 0);
        const char data[2] = {1, 2};
        // Two bytes at the same address for both operations, so that only the kind of request and
        // the reply decide the result.
        const qint32 result = erase ? client.erase(0x1E00, 2) : client.program(data, 0x1E00, 2);
        // Success is 0 for both; a failure is 2 from an erase and 3 from a program packet.
        QCOMPARE(result, counts ? 0 : erase ? 2 : 3);
        // A reply arrives in every row, so the flag is set exactly when the step fails, unlike in
        // transferFailures().
        QCOMPARE(client.refused, !counts);
    }

    // A bootloader that another program holds open cannot be reached: the upgrade tries its 16
    // connections and ends with code 1, sending nothing.
    void heldBootloaderEndsTheUpgrade()
    {
        InstantPauses pauses;
        bus->setHeldElsewhere(device, true);
        const QString image = dir.filePath("image.bin");
        QFile file(image);
        // 112 bytes are two full packets of 56, so the image gives the upgrade something to send
        // and the empty output list means something.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(112, 'x')) == 112);
        // Closed so that the buffered bytes are on disk before the upgrader opens the file.
        file.close();
        PicUSBBootloader client;
        KOVFirmwareUpgrader upgrader(&client);
        // Has to watch before doUpgrade() runs, as the signal is checked as soon as that call
        // returns.
        QSignalSpy finished(&upgrader, &KOVFirmwareUpgrader::updateFinished);
        QCOMPARE(upgrader.doUpgrade(image, 7680), 1);
        QCOMPARE(finished.size(), 1);
        // The signal carries the same code as the return value, and is sent once rather than once
        // per attempt.
        QCOMPARE(finished[0][0].toInt(), 1);
        // One pause of 1000 ms for each of the 16 attempts, not 15 between them.
        QCOMPARE(pauses.durations, QVector<int>(16, 1000).toList());
        QVERIFY(device->outputs.isEmpty());
    }

    // Packets outside 0 to 56 bytes are refused before anything is sent.
    void oversizedPacketRefused()
    {
        PicUSBBootloader client;
        // Longer than either count asks for, so the buffer's size plays no part in the refusal.
        QByteArray data(300, '\1');
        // 57 is the first count above packetSize(); it gives the same code as a packet that failed
        // in transfer.
        QCOMPARE(client.program(data.constData(), 0, 57), 3);
        QCOMPARE(client.program(data.constData(), 0, -1), 3);
        QVERIFY(device->outputs.isEmpty());
    }

    // Two facts decide: whether the image carries the marker and whether the bootloader is the
    // newer one. The marker alone sets the address, 0 with it and 7680 without. Marked on older
    // asks for a bootloader update, unmarked on newer is incompatible, and the other two pairs go
    // ahead.
    void checkImageDecision_data()
    {
        QTest::addColumn<int>("bootloader"); // 0 older, 1 newer, -1 absent
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind"); // "file", "missing" or "pipe"
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("incompatible");
        QTest::addColumn<int>("address");
        QTest::addColumn<bool>("plainReplies");
        const QByteArray mark = QByteArray::fromHex("aeba");
        const QByteArray marked = image(80000, mark);
        // The marker's bytes swapped, at the same offset: both must match in order for an image to
        // count as marked.
        const QByteArray plain = image(80000, QByteArray::fromHex("baae"));
        QTest::newRow("newer, marked: from address 0") << 1 << marked << "file" << false << false << 0 << false;
        QTest::newRow("newer, unmarked: incompatible") << 1 << plain << "file" << false << true << 7680 << false;
        QTest::newRow("older, marked: update needed") << 0 << marked << "file" << true << false << 0 << false;
        QTest::newRow("older, unmarked: as it is") << 0 << plain << "file" << false << false << 7680 << false;
        // The marker's bytes are the last two, at 73718 and 73719, just short of where the client
        // looks.
        QTest::newRow("newer, exactly 73720 bytes is unmarked")
            << 1 << QByteArray(73718, '\0') + mark << "file" << false << true << 7680 << false;
        // One byte too short: only ae fits, and half a marker counts as none.
        QTest::newRow("newer, marker cut short") << 1 << image(73721, mark) << "file" << false << true << 7680 << false;
        // One byte more than the row above, so both marker bytes fit and end the file.
        QTest::newRow("newer, smallest marked image")
            << 1 << image(73722, mark) << "file" << false << false << 0 << false;
        QTest::newRow("newer, missing file is unmarked")
            << 1 << QByteArray() << "missing" << false << true << 7680 << false;
        // Opening a pipe for reading normally blocks until a writer comes, and none does here, so
        // a client that simply opened it would hang the test.
        QTest::newRow("newer, named pipe is unmarked, not waited on")
            << 1 << QByteArray() << "pipe" << false << true << 7680 << false;
        // With no device the probe gets no answer, and the outcome equals that of "older, marked".
        QTest::newRow("failed probe counts as older") << -1 << marked << "file" << true << false << 0 << false;
        // Replies with nothing but 0xFC, or 0, at byte 1 of the probe's.
        QTest::newRow("plain newer, marked: from address 0") << 1 << marked << "file" << false << false << 0 << true;
        QTest::newRow("plain newer, unmarked: incompatible") << 1 << plain << "file" << false << true << 7680 << true;
        QTest::newRow("plain older, marked: update needed") << 0 << marked << "file" << true << false << 0 << true;
        QTest::newRow("plain older, unmarked: as it is") << 0 << plain << "file" << false << false << 7680 << true;
    }
    void checkImageDecision()
    {
        QFETCH(int, bootloader);
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(bool, result);
        QFETCH(bool, incompatible);
        QFETCH(int, address);
        QFETCH(bool, plainReplies);
        // The recording device makes room, so that the emulated bootloader, or nothing at all for
        // -1, is what the client finds.
        bus->remove(device);
        device = nullptr;
        // Shared with the device, so the erase count can still be read here after the bus has
        // taken the device over.
        auto memory = std::make_shared<DemoBoardBootloader::Memory>();
        memory->plainReplies = plainReplies;
        if (bootloader >= 0) {
            memory->version = bootloader ? DemoBoardBootloader::Version::Newer : DemoBoardBootloader::Version::Older;
            bus->attach(std::make_unique<DemoBoardBootloader>(demoBoardVendorId(), memory, nullptr));
        }
        QString path;
        if (kind == "missing") {
            path = dir.filePath("absent.bin");
        } else if (kind == "pipe") {
            path = dir.filePath("pipe.bin");
            // The directory outlasts a row, and mkfifo fails if the name already exists.
            QFile::remove(path);
            LINUX_ONLY("mkfifo makes a named pipe", QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0));
        } else {
            path = writeFile(dir, "image.bin", content);
        }
        QVERIFY(!path.isEmpty());

        PicUSBBootloader client;
        // The result is left unchecked because the row without a bootloader cannot connect, and
        // checkImage() must still decide there.
        client.connectBootloader();
        // 7680 is the address for unmarked images, so marked rows prove that it is changed to 0.
        // The flag starts true, so rows expecting false prove that it is written.
        int at = 7680;
        bool isIncompatible = true;
        QCOMPARE(client.checkImage(path, &at, &isIncompatible), result);
        QCOMPARE(isIncompatible, incompatible);
        QCOMPARE(at, address);
        // The bootloader's version is found out with a single erase, and this holds for unmarked
        // and unreadable images as well.
        if (bootloader >= 0)
            QCOMPARE(memory->erases, 1); // the probe
    }

    // Neither row creates its file: the name without its directory is enough to recognise the
    // bootloader's own image.
    void checkImageSkipsBootloaderImage_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("own name") << "PIC24F_USB_HID_Bootloader_Upgrade.bin";
        QTest::newRow("own name in another directory") << "/opt/yw3108/PIC24F_USB_HID_Bootloader_Upgrade.bin";
    }
    void checkImageSkipsBootloaderImage()
    {
        QFETCH(QString, fileName);
        PicUSBBootloader client;
        client.connectBootloader();
        // The address that goes with the bootloader image; it must come back untouched, while the
        // incompatible flag is cleared.
        int at = 0x2000;
        bool incompatible = true;
        QCOMPARE(client.checkImage(fileName, &at, &incompatible), false);
        QCOMPARE(incompatible, false);
        QCOMPARE(at, 0x2000);
        // No probe is sent for this image, so the check erases nothing.
        QVERIFY(device->outputs.isEmpty());
    }

    // An empty image name turns the check off. The image is marked, which gives address 0 in
    // checkImageDecision(), yet here the address stays 7680 and no probe goes out.
    void checkImageWithoutUpdateImageName()
    {
        PicUSBBootloader client;
        client.bootloaderImageName.clear();
        int at = 7680;
        bool incompatible = true;
        QCOMPARE(client.checkImage(writeFile(dir, "m.bin", image(80000, QByteArray::fromHex("aeba"))), &at,
                                   &incompatible),
                 false);
        QCOMPARE(incompatible, false);
        QCOMPARE(at, 7680);
        QVERIFY(device->outputs.isEmpty());
    }

    // Requests are raw hex. Status 0 means the output report was taken, -3 that the device refused
    // it; a refused request must leave no reply to read.
    void emulatedBootloaderRequests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("replies"); // empty: the demo board's
        // Address 0 and length 10 00 00 00, which is 16 bytes.
        QTest::newRow("erase, older") << "5503"
                                         "00000000"
                                         "10000000"
                                      << 0 << "5503ff"
                                      << "";
        QTest::newRow("program") << "5501"
                                    "00000000"
                                    "02"
                                    "abcd"
                                 << 0 << "5501ff"
                                 << "";
        QTest::newRow("erase, plain older") << "5503"
                                               "00000000"
                                               "10000000"
                                            << 0 << "000000"
                                            << "plain-older";
        QTest::newRow("erase, plain newer") << "5503"
                                               "00000000"
                                               "10000000"
                                            << 0 << "00fc00"
                                            << "plain-newer";
        // A plain reply drops the 55 and the command but keeps ff at byte 2, the byte by which the
        // client judges a packet.
        QTest::newRow("program, plain") << "5501"
                                           "00000000"
                                           "02"
                                           "abcd"
                                        << 0 << "0000ff"
                                        << "plain-older";
        QTest::newRow("wrong prefix") << "5603"
                                         "00000000"
                                         "10000000"
                                      << -3 << ""
                                      << "";
        QTest::newRow("unknown command") << "5504" << -3 << ""
                                         << "";
        // The start is 0x1FFFF and the length 4, so the range would end at 0x20003.
        QTest::newRow("erase past the flash") << "5503"
                                                 "ffff0100"
                                                 "04000000"
                                              << -3 << ""
                                              << "";
        // Starts inside the flash, so the length has to be checked as well as the address.
        QTest::newRow("erase length past the flash") << "5503"
                                                        "00000000"
                                                        "ffffffff"
                                                     << -3 << ""
                                                     << "";
        QTest::newRow("program without data") << "5501"
                                                 "00000000"
                                                 "00"
                                              << -3 << ""
                                              << "";
        // 39 is 57, one above the largest packet. No data follows, so the count must be rejected
        // before any data is used.
        QTest::newRow("program of 57 bytes") << "5501"
                                                "00000000"
                                                "39"
                                             << -3 << ""
                                             << "";
        QTest::newRow("program past the flash") << "5501"
                                                   "ffff0100"
                                                   "03"
                                                   "abcdef"
                                                << -3 << ""
                                                << "";
        // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which looks like an end inside the flash; the
        // range check must not be fooled by that sum.
        QTest::newRow("program at an address that wraps") << "5501"
                                                             "ffffffff"
                                                             "02"
                                                             "abcd"
                                                          << -3 << ""
                                                          << "";
    }
    void emulatedBootloaderRequests()
    {
        QFETCH(QString, request);
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(QString, replies);
        bus->remove(device);
        device = nullptr;
        auto memory = std::make_shared<DemoBoardBootloader::Memory>();
        QString error;
        // Fills in the memory before the device is attached, so the first request already meets
        // the chosen kind of replies.
        QVERIFY(replies.isEmpty() || DemoBoardBootloader::parseReplies(replies, *memory, error));
        bus->attach(std::make_unique<DemoBoardBootloader>(demoBoardVendorId(), memory, nullptr));
        USBHIDCommunication comm;
        USBHIDConnection record;
        // Reads the record, changes two fields and writes it back, so the rest keeps the
        // transport's values. The two values are those the bootloader client uses.
        comm.getConnectionProperties(&record);
        record.productId = 0;
        record.transferMode = 1;
        comm.setConnectionProperties(&record);
        QString answer;
        QCOMPARE(comm.sendCommand("SetOutputReport_Interrupt(" + request + ")", &answer), status);
        const int got = comm.sendCommand("GetInputReport_Interrupt()", &answer);
        // Reading must succeed exactly when a reply is expected; after a refused request it has to
        // fail.
        QCOMPARE(got == 0, !reply.isEmpty());
        if (got == 0)
            QCOMPARE(answer.left(6), reply);
        // The flash starts out as ff. Only an accepted program request changes its first two
        // bytes, so this also proves that refused ones write nothing there.
        QCOMPARE(memory->flash.left(2),
                 status == 0 && request.startsWith("5501") ? QByteArray::fromHex("abcd") : QByteArray(2, '\xFF'));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_Bootloader)
#include "tst_bootloader.moc"
