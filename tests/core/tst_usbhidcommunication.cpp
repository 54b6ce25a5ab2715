/*
 * Drives USBHIDCommunication against an emulated HID bus and checks the bytes that reach the
 * device, the answer string and the return code. Before each test and each data row a fresh bus
 * gets one recording device with product ID 0x1234; the test points the communication at it,
 * optionally sets a reply or a refusal, then sends a command string or accesses a register. The
 * codes expected here are 0 for success, -1 when no device is connected, -2 for a failed register
 * read and -3 for a failed transfer or register write.
 */
#include "comm/DemoBoardVendor.h"
#include "comm/hid/USBHIDCommunication.h"
#include "emulator/EmulatedHidBus.h"
#include "support/InstalledBus.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// A HID device that records its output reports and answers each with the queued reply, if any.
class RecordingDevice : public EmulatedHidDevice
{
public:
    // The product ID is fixed at construction, so a test that needs another one must remove the
    // device and attach a new one. The same length serves for input and output reports.
    RecordingDevice(quint16 productId, quint16 reportLength = 65)
        : EmulatedHidDevice(demoBoardVendorId(), productId, reportLength, reportLength)
    {
    }
    QList<QByteArray> outputs;
    // Sent after each accepted output report. Left empty, the device accepts output but never
    // answers, which is how the tests provoke a failed read.
    QByteArray reply;
    // Makes output reports fail and suppresses the reply; the refused report is still recorded.
    bool refuse = false;
    // First byte of every input report request, in order of arrival.
    QList<quint8> requestedIds;

protected:
    bool outputReport(const QByteArray &report) override
    {
        // Recorded before the refusal is decided, so the tests can tell a refused report from one
        // that was never sent.
        outputs << report;
        if (refuse)
            return false;
        // The reply goes out before the output call returns, so a test sets it beforehand and
        // needs no thread or event loop to deliver it.
        if (!reply.isEmpty())
            sendInputReport(reply);
        return true;
    }
    bool inputReportRequest(QByteArray &report) override
    {
        // Only notes the ID; the answer itself is left to the base class.
        requestedIds << quint8(report.at(0));
        return EmulatedHidDevice::inputReportRequest(report);
    }
};

// Reaches the command hook below the base's connect-on-demand.
class ExposedCommunication : public USBHIDCommunication
{
public:
    using USBHIDCommunication::hwSendCommand;
};

QByteArray bytes(const char *hex)
{
    // fromHex skips characters that are not hex digits, so a typing error in a literal shortens
    // the expected bytes instead of failing.
    return QByteArray::fromHex(hex);
}

// Fills head with zeros up to a whole report: three bytes get 62 zeros at the default length. A
// head longer than length comes back unchanged.
QByteArray padded(const QByteArray &head, int length = 65)
{
    return head + QByteArray(length - head.size(), '\0');
}

} // namespace

class tst_USBHIDCommunication : public QObject
{
    Q_OBJECT

    std::unique_ptr<InstalledBus> installed;
    // Neither pointer owns anything: the bus lives inside installed, and the device was moved into
    // the bus. After bus->remove(device) the old pointer must be replaced or cleared.
    EmulatedHidBus *bus = nullptr;
    RecordingDevice *device = nullptr;

    // Points comm at the recording device with the given product ID and transfer mode.
    void target(USBHIDCommunication &comm, int productId, int transferMode)
    {
        // Reads the current properties first so that only two fields change; the vendor ID keeps
        // its default, which is the one the recording device carries. In the register tests mode 1
        // is interrupt, while 0 and 2 are control.
        USBHIDConnection connection;
        comm.getConnectionProperties(&connection);
        connection.productId = productId;
        connection.transferMode = transferMode;
        comm.setConnectionProperties(&connection);
    }

private slots:
    void init()
    {
        installed = std::make_unique<InstalledBus>();
        bus = &installed->bus;
        auto recording = std::make_unique<RecordingDevice>(0x1234);
        // Taken before the move, which leaves recording empty.
        device = recording.get();
        bus->attach(std::move(recording));
    }
    void cleanup()
    {
        // Ends the bus, so the two raw pointers are cleared with it and cannot carry over into the
        // next test.
        installed.reset();
        bus = nullptr;
        device = nullptr;
    }

    void connectionRecordDefaultsAndRoundTrip()
    {
        USBHIDCommunication comm;
        USBHIDConnection record;
        // Zeroed so that the values compared below must have been written by
        // getConnectionProperties.
        record.productId = 0;
        record.vendorId = 0;
        comm.getConnectionProperties(&record);
        QCOMPARE(record.productId, 0xC446);
        QCOMPARE(record.vendorId, int(demoBoardVendorId()));
        QCOMPARE(record.inReportId, quint8(0x01));
        QCOMPARE(record.outReportId, quint8(0x02));
        QCOMPARE(record.readCommand, quint8(0x02));
        QCOMPARE(record.writeCommand, quint8(0x01));
        QCOMPARE(record.transferMode, 0);

        // The values differ from one another, so two fields swapped on the way in or out would
        // show.
        const USBHIDConnection wanted{0x1111, 0x2222, 0x81, 0x91, 0x07, 0x08, 1};
        USBHIDConnection copy = wanted;
        comm.setConnectionProperties(&copy);
        USBHIDConnection back;
        comm.getConnectionProperties(&back);
        QCOMPARE(back.productId, wanted.productId);
        QCOMPARE(back.vendorId, wanted.vendorId);
        QCOMPARE(back.inReportId, wanted.inReportId);
        QCOMPARE(back.outReportId, wanted.outReportId);
        QCOMPARE(back.readCommand, wanted.readCommand);
        QCOMPARE(back.writeCommand, wanted.writeCommand);
        QCOMPARE(back.transferMode, wanted.transferMode);
    }

    void connectFindsDeviceByIds()
    {
        USBHIDCommunication comm;
        QSignalSpy changes(&comm, &KOVCommunication::connectionChanged);
        target(comm, 0x9999, 1);
        QCOMPARE(comm.connectDevice(), -1);
        QString answer = "kept";
        // sendCommand tries to connect by itself, so with no matching device it reports -1 and
        // leaves the answer alone.
        QCOMPARE(comm.sendCommand("SetOutputReport_Interrupt(01)", &answer), -1);
        QCOMPARE(answer, QString("kept"));
        target(comm, 0x1234, 1);
        QCOMPARE(comm.connectDevice(), 0);
        QVERIFY(comm.isConnected());
        // The count matches the three attempts: the failed connect, the one made by sendCommand,
        // and the successful connect.
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.last().at(0).toBool(), true);
    }

    // A device that left after the connect keeps the connection; its transfers fail.
    void departedDeviceFailsTransfersUntilDisconnect()
    {
        USBHIDCommunication comm;
        target(comm, 0x1234, 1);
        QCOMPARE(comm.connectDevice(), 0);
        bus->remove(device);
        device = nullptr;
        // Still 0, because the existing connection counts and the bus is not searched again.
        QCOMPARE(comm.connectDevice(), 0);
        QString answer;
        QCOMPARE(comm.sendCommand("SetOutputReport_Interrupt(0102)", &answer), -3);
        QCOMPARE(comm.sendCommand("GetInputReport_Interrupt(00)", &answer), -3);
        uchar value = 0;
        // A register read reports -2 whichever half of its exchange fails, while the write below
        // reports -3.
        QCOMPARE(comm.readRegister(1, &value, false, 99), -2);
        QCOMPARE(comm.writeRegister(1, 2, false, false, 99), -3);
        comm.disconnectDevice();
        // Once disconnected, connecting has to find the device again, and it is gone.
        QCOMPARE(comm.connectDevice(), -1);
    }

    // The answer is the whole 1000-byte buffer as 2000 hex digits, however short the report. For
    // Control the first two digits of the argument are the requested ID; -1 marks the row where no
    // ID is checked.
    void getInputReportAnswersWholeBuffer_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("requestedId");
        QTest::newRow("interrupt") << "GetInputReport_Interrupt(00)" << -1;
        QTest::newRow("control") << "GetInputReport_Control(81)" << 0x81;
        QTest::newRow("control, id from first two digits") << "GetInputReport_Control(8123)" << 0x81;
    }
    void getInputReportAnswersWholeBuffer()
    {
        QFETCH(QString, command);
        QFETCH(int, requestedId);
        USBHIDCommunication comm;
        target(comm, 0x1234, 1);
        QVERIFY(comm.connectDevice() == 0);
        QByteArray report(65, '\0');
        // Runs from 0xA0 to 0xE0, so no byte is zero and the report stands out from the zero fill
        // behind it.
        for (int i = 0; i < report.size(); ++i)
            report[i] = char(0xA0 + i);
        device->reply = report;
        QString answer;
        // The device sends its reply only in response to an output report, so one must go out
        // before there is anything to get.
        QCOMPARE(comm.sendCommand("SetOutputReport_Interrupt(00)", &answer), 0);
        QCOMPARE(comm.sendCommand(command, &answer), 0);
        QCOMPARE(answer.size(), 2000);
        QCOMPARE(answer.left(130), QString::fromLatin1(report.toHex()));
        // 65 bytes take 130 digits; the remaining 2000 - 130 = 1870 are zeros.
        QCOMPARE(answer.mid(130), QString(1870, QLatin1Char('0')));
        if (requestedId >= 0)
            QCOMPARE(device->requestedIds, QList<quint8>{quint8(requestedId)});
    }

    // The argument is read in pairs of characters. "0g" is not hex and gives 0, yet the pairs
    // after it still count; "+1 2" splits into "+1" and " 2", both 0; "123" gives 0x12 and then
    // 0x03 from the single digit. Only the first parenthesis is read, and a missing argument sends
    // a report of zeros.
    void setOutputReportParsesHexPairs_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("interrupt") << "SetOutputReport_Interrupt(0011aa)" << bytes("0011aa");
        QTest::newRow("upper case digits") << "SetOutputReport_Interrupt(00FFAb)" << bytes("00ffab");
        QTest::newRow("pair that is not hex is 0") << "SetOutputReport_Interrupt(0g1122)" << bytes("001122");
        QTest::newRow("sign is not hex") << "SetOutputReport_Interrupt(+1 2)" << bytes("0000");
        QTest::newRow("trailing single digit") << "SetOutputReport_Interrupt(123)" << bytes("1203");
        QTest::newRow("empty argument") << "SetOutputReport_Interrupt()" << QByteArray();
        QTest::newRow("no parenthesis") << "SetOutputReport_Interrupt" << QByteArray();
        QTest::newRow("unclosed argument") << "SetOutputReport_Interrupt(0102" << bytes("0102");
        QTest::newRow("text after the argument") << "x SetOutputReport_Interrupt(05)(06) y" << bytes("05");
        QTest::newRow("control") << "SetOutputReport_Control(0255)" << bytes("0255");
    }
    void setOutputReportParsesHexPairs()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, sent);
        USBHIDCommunication comm;
        target(comm, 0x1234, 1);
        QString answer = "kept";
        QCOMPARE(comm.sendCommand(command, &answer), 0);
        QCOMPARE(answer, QString("kept"));
        // Exactly one report, zero-filled to the device's 65 bytes.
        QCOMPARE(device->outputs, QList<QByteArray>{padded(sent)});
    }

    // Bytes beyond the buffer are dropped, never written past it.
    void setOutputReportTakesAtMostThousandBytes()
    {
        // The usual device takes 65 bytes, too few to reach the limit, so one with 1000-byte
        // reports replaces it.
        bus->remove(device);
        auto big = std::make_unique<RecordingDevice>(0x4321, 1000);
        device = big.get();
        bus->attach(std::move(big));
        USBHIDCommunication comm;
        target(comm, 0x4321, 1);
        QString data;
        // The mask keeps each byte at two digits; without it, 256 and up would take three and
        // shift the pairs.
        for (int i = 0; i < 1200; ++i)
            data += QString("%1").arg(i & 0xFF, 2, 16, QLatin1Char('0'));
        QString answer;
        QCOMPARE(comm.sendCommand("SetOutputReport_Interrupt(" + data + ")", &answer), 0);
        QCOMPARE(device->outputs.size(), 1);
        // Of 1200 bytes the first 1000 arrive, which are the first 2000 digits.
        QCOMPARE(device->outputs[0], QByteArray::fromHex(data.left(2000).toLatin1()));
    }

    // One command sends the first argument and returns the reply as a full 2000-digit answer, with
    // no separate get.
    void combinationIsOneExchange()
    {
        USBHIDCommunication comm;
        target(comm, 0x1234, 1);
        device->reply = padded(bytes("00c0ffee"));
        QString answer;
        QCOMPARE(comm.sendCommand("SetOutputGetInputCombinationReport_Interrupt(0011AA)(00)", &answer), 0);
        QCOMPARE(device->outputs, QList<QByteArray>{padded(bytes("0011aa"))});
        QCOMPARE(answer.size(), 2000);
        QVERIFY(answer.startsWith("00c0ffee00"));
    }

    // With the output accepted, the exchange fails because reply is empty. Either way the answer
    // stays as it was, unlike a failed plain get, which overwrites it.
    void combinationFailureLeavesAnswer_data()
    {
        QTest::addColumn<bool>("refuseOutput");
        QTest::newRow("output refused") << true;
        QTest::newRow("no input report") << false;
    }
    void combinationFailureLeavesAnswer()
    {
        QFETCH(bool, refuseOutput);
        USBHIDCommunication comm;
        target(comm, 0x1234, 1);
        device->refuse = refuseOutput;
        QString answer = "kept";
        QCOMPARE(comm.sendCommand("SetOutputGetInputCombinationReport_Interrupt(0011AA)(00)", &answer), -3);
        QCOMPARE(answer, QString("kept"));
        QCOMPARE(device->outputs.size(), 1);
    }

    // An unrecognised command returns 0, so success does not prove that anything was sent; the
    // empty outputs list shows it was not.
    void otherCommandsDoNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("unknown") << "Frobnicate(0011)";
        QTest::newRow("names are case-sensitive") << "getinputreport_interrupt(00)";
        QTest::newRow("empty") << "";
    }
    void otherCommandsDoNothing()
    {
        QFETCH(QString, command);
        USBHIDCommunication comm;
        target(comm, 0x1234, 1);
        device->reply = padded(bytes("01"));
        QString answer = "kept";
        QCOMPARE(comm.sendCommand(command, &answer), 0);
        QCOMPARE(answer, QString("kept"));
        QVERIFY(device->outputs.isEmpty());
    }

    // A failed get leaves 2000 zeros in the answer, a failed set leaves the answer untouched.
    void failedTransfersAreWriteErrors_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("answerCleared");
        QTest::newRow("interrupt set refused") << "SetOutputReport_Interrupt(01)" << false;
        QTest::newRow("control set refused") << "SetOutputReport_Control(01)" << false;
        QTest::newRow("interrupt get, nothing queued") << "GetInputReport_Interrupt(00)" << true;
        QTest::newRow("control get, nothing queued") << "GetInputReport_Control(00)" << true;
    }
    void failedTransfersAreWriteErrors()
    {
        QFETCH(QString, command);
        QFETCH(bool, answerCleared);
        USBHIDCommunication comm;
        target(comm, 0x1234, 1);
        // Matters to the set commands only; the gets fail because no output report has prompted a
        // reply.
        device->refuse = true;
        QString answer = "kept";
        QCOMPARE(comm.sendCommand(command, &answer), -3);
        QCOMPARE(answer, answerCleared ? QString(2000, QLatin1Char('0')) : QString("kept"));
    }

    // Calling the hook directly skips the connect that sendCommand would try first. Even then a
    // get replaces the answer with zeros, while a set does not touch it.
    void commandHookWhileDisconnected()
    {
        ExposedCommunication comm;
        QString answer = "kept";
        QCOMPARE(comm.hwSendCommand("SetOutputReport_Interrupt(01)", &answer), -1);
        QCOMPARE(answer, QString("kept"));
        QCOMPARE(comm.hwSendCommand("GetInputReport_Control(01)", &answer), -1);
        QCOMPARE(answer, QString(2000, QLatin1Char('0')));
        QVERIFY(device->outputs.isEmpty());
    }

    // The register value sits at a different place in the reply depending on the product ID, not
    // on the transfer mode: with reply 11 22 33 44, product 0xC42A yields 0x33 and the other
    // product 0x11.
    void readRegisterValueByte_data()
    {
        QTest::addColumn<int>("productId");
        QTest::addColumn<int>("transferMode");
        QTest::addColumn<int>("expected");
        QTest::newRow("0xC42A, interrupt: byte 2") << 0xC42A << 1 << 0x33;
        QTest::newRow("0xC42A, control: byte 2") << 0xC42A << 0 << 0x33;
        QTest::newRow("other product, interrupt: byte 0") << 0x1234 << 1 << 0x11;
        QTest::newRow("other product, control: byte 0") << 0x1234 << 2 << 0x11;
    }
    void readRegisterValueByte()
    {
        QFETCH(int, productId);
        QFETCH(int, transferMode);
        QFETCH(int, expected);
        bus->remove(device);
        auto recording = std::make_unique<RecordingDevice>(quint16(productId));
        device = recording.get();
        bus->attach(std::move(recording));
        device->reply = padded(bytes("11223344"));

        USBHIDCommunication comm;
        target(comm, productId, transferMode);
        uchar value = 0;
        QCOMPARE(comm.readRegister(0x34, &value, false, 99), 0);
        QCOMPARE(int(value), expected);
        // outReportId 0x02, readCommand 0x02, the register, zeros.
        QCOMPARE(device->outputs, QList<QByteArray>{padded(bytes("020234"))});
        // Outside interrupt mode the answer is requested under inReportId, 0x01 by default.
        if (transferMode != 1)
            QCOMPARE(device->requestedIds, QList<quint8>{0x01});
    }

    void registerFailures()
    {
        USBHIDCommunication comm;
        target(comm, 0x1234, 1);
        uchar value = 0x77;
        // No answer report: read error.
        QCOMPARE(comm.readRegister(5, &value, false, 99), -2);
        // A failed read leaves the caller's variable unchanged.
        QCOMPARE(value, uchar(0x77));
        // Succeeds although the device sends no reply, so a write does not depend on one.
        QCOMPARE(comm.writeRegister(5, 0xA5, false, false, 99), 0);
        // outReportId 0x02, writeCommand 0x01, register 0x05, value 0xA5, then zeros. The failed
        // read sent a report too, hence last().
        QCOMPARE(device->outputs.last(), padded(bytes("020105a5")));
        device->refuse = true;
        QCOMPARE(comm.writeRegister(5, 0xA5, false, false, 99), -3);
        // Here it is the request that is refused, and the result is still a read error.
        QCOMPARE(comm.readRegister(5, &value, false, 99), -2);
    }
};

QTEST_GUILESS_MAIN(tst_USBHIDCommunication)
#include "tst_usbhidcommunication.moc"
