/*
 * Checks how kovTrace turns telegram texts in XML form into rows of the table behind
 * kovTraceTable(). A data-driven slot feeds one text with a status and a trace mask to
 * traceTelegram() and compares the whole table with the expected rows. Other slots call the data
 * processor directly, let a KovComStream on a scripted driver produce the telegrams, and overfill
 * the buffer. They share the global kovTrace and its table, so init() empties the table and opens
 * the mask before each run, while bufferSize is set once and has to be put back by a slot that
 * changes it.
 */
#include "comm/protocol/EnterBootloaderObject.h"
#include "comm/protocol/GetFirmwareInfoObject.h"
#include "comm/protocol/I2cRegisterObject.h"
#include "comm/protocol/KovComStream.h"
#include "comm/protocol/ResetObject.h"
#include "support/ScriptedComDriver.h"
#include "trace/KOVTrace.h"
#include "trace/KOVTraceTable.h"
#include "trace/KOVTraceInterface.h"

#include <QStandardItemModel>
#include <QtTest>

namespace {
using Rows = QList<QStringList>;

// The pid and trace attributes are hexadecimal text, so pid 81 means 0x81 and trace ffffffff sets
// all 32 bits. The four strings go into one arg() call, which replaces the markers in a single
// pass, so a percent sign inside body is not taken for another marker.
QString telegram(const QString &pid, const QString &direction, const QString &trace, const QString &body)
{
    return QString("<telegram pid=\"%1\" direction=\"%2\" split=\"0\" trace=\"%3\">%4</telegram>")
        .arg(pid, direction, trace, body);
}

// The field texts are hexadecimal without a prefix: address 12 has to show up as 0x12 and data ab
// as 0xab.
const QString i2cRegister = "<register><slaveaddress>50</slaveaddress><addresssize>1</addresssize>"
                            "<address>12</address><datasize>1</datasize><data>ab</data></register>";

// The data text holds two digits per byte, so size 2 with 0aff stands for the bytes 0x0a and 0xff.
// Size and data are passed separately, which lets a case make them disagree.
QString block(const QString &size, const QString &data)
{
    return QString("<block><slaveaddress>50</slaveaddress><addresssize>1</addresssize>"
                   "<address>20</address><maxblocksize>100</maxblocksize><blocksize>%1</blocksize>"
                   "<data>%2</data></block>")
        .arg(size, data);
}

// objects is a hexadecimal bit mask. In the cases below 0x01 renders as MCU, 0x02 as Peripheral
// and 0x80 as Communication.
QString reset(const QString &objects)
{
    return QString("<reset><objects>%1</objects></reset>").arg(objects);
}

// The third and the last of the six cells stay empty in telegram rows, but they still count in the
// comparison, since an item with empty text is not a missing item.
QStringList row(const QString &command, const QString &reg, const QString &value, const QString &status = "OK")
{
    return {command, reg, QString(), value, status, QString()};
}

// Missing items are left out rather than read as empty text, so a row shorter than the widest one
// keeps its own length.
Rows traceRows()
{
    Rows rows;
    QStandardItemModel *model = kovTraceTable();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) {
            const QStandardItem *item = model->item(r, c);
            if (item)
                cells << item->text();
        }
        rows << cells;
    }
    return rows;
}
} // namespace

class tst_TelegramTrace : public QObject
{
    Q_OBJECT
private slots:
    // A new KOVTrace has bufferSize 0, which asks for a clear before every row. 1000 is far above
    // what a single case writes.
    void initTestCase() { kovTrace.bufferSize = 1000; }
    // Qt Test calls this before each data row too, so no case sees the rows or the mask of the one
    // before it.
    void init()
    {
        kovTraceTable()->clear();
        kovTrace.traceMask = 0xFFFFFFFF;
    }

    // An empty Rows means that the table must stay empty, not that a blank row is added.
    void rows_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<int>("status");
        QTest::addColumn<uint>("mask");
        QTest::addColumn<Rows>("rows");
        const uint all = 0xFFFFFFFF;
        QTest::newRow("i2c register write")
            << telegram("1", "write", "ffffffff", i2cRegister) << 0 << all << Rows{row("Write", "0x12", "0xab")};
        QTest::newRow("i2c register result")
            << telegram("1", "result", "1", i2cRegister) << 0 << all << Rows{row("Read", "0x12", "0xab")};
        // A read request carries no answer yet, so it leaves no row; the result telegram does.
        QTest::newRow("i2c register read request") << telegram("1", "read", "1", i2cRegister) << 0 << all << Rows{};
        QTest::newRow("direction none") << telegram("1", "none", "1", i2cRegister) << 0 << all << Rows{};
        QTest::newRow("failed write") << telegram("1", "write", "1", i2cRegister) << -2 << all
                                      << Rows{row("Write", "0x12", "0xab", "NOK")};
        QTest::newRow("block") << telegram("1", "result", "ffffffff", block("2", "0aff")) << 0 << all
                               << Rows{row("ReadBlock", "0x20", "{0x0a,0xff}")};
        QTest::newRow("block write") << telegram("1", "write", "ffffffff", block("1", "07")) << 0 << all
                                     << Rows{row("WriteBlock", "0x20", "{0x07}")};
        QTest::newRow("empty block") << telegram("1", "result", "ffffffff", block("0", "")) << 0 << all
                                     << Rows{row("ReadBlock", "0x20", "}")};
        QTest::newRow("i2c config")
            << telegram("81", "write", "ffffffff",
                        "<config><module>2</module><addresssize>1</addresssize><clockmode>2</clockmode></config>")
            << 0 << all << Rows{row("I2CConfig", "", "Module=2, Frequency=400KHz")};
        // The module is read as hexadecimal and shown in decimal, so a becomes 10. Clock mode 2
        // shows as 400KHz in the case above, while mode 9 keeps its row and shows unknown.
        QTest::newRow("i2c config unknown speed")
            << telegram("81", "write", "ffffffff",
                        "<config><module>a</module><addresssize>1</addresssize><clockmode>9</clockmode></config>")
            << 0 << all << Rows{row("I2CConfig", "", "Module=10, Frequency=unknown")};
        // 0x83 is 0x80 + 0x02 + 0x01. The names do not follow the bit order, as Peripheral stands
        // before MCU, and each name brings its own trailing blank.
        QTest::newRow("reset all") << telegram("3", "write", "1", reset("83")) << 0 << all
                                   << Rows{row("Reset", "", "Peripheral MCU Communication ")};
        QTest::newRow("failed reset") << telegram("3", "write", "1", reset("1")) << -3 << all
                                      << Rows{row("Reset", "", "MCU ", "NOK")};
        // 0x45 is 0x01 + 0x44: the named bit shows as MCU, and the remaining bits follow as one
        // hexadecimal number without a blank after it.
        QTest::newRow("reset other bits")
            << telegram("3", "write", "1", reset("45")) << 0 << all << Rows{row("Reset", "", "MCU 0x44")};
        QTest::newRow("reset nothing") << telegram("3", "write", "1", reset("0")) << 0 << all << Rows{};
        QTest::newRow("version") << telegram("3", "result", "1",
                                             "<firmwareinformation><data>YW3108 1.1</data></firmwareinformation>")
                                 << 0 << all << Rows{row("Version", "", "YW3108 1.1")};
        QTest::newRow("version request") << telegram("3", "read", "1", "<firmwareinformation/>") << 0 << all << Rows{};
        QTest::newRow("firmware number") << telegram(
            "3", "result", "1", "<firmwarenumber><major>1</major><minor>2</minor><marker>3</marker></firmwarenumber>")
                                         << 0 << all << Rows{};
        QTest::newRow("enter bootloader") << telegram("3", "write", "1", "<enablebootloader/>") << 0 << all << Rows{};
        QTest::newRow("spi register") << telegram(
            "2", "write", "1",
            "<register><addresssize>1</addresssize><address>3</address><datasize>1</datasize><data>4</data></register>")
                                      << 0 << all << Rows{};
        QTest::newRow("flush") << "<telegram pid=\"0\" direction=\"write\" split=\"0\" trace=\"80000000\"/>" << 0 << all
                               << Rows{};
        // Mask and telegram share the top bit here, yet no row may appear: class 80000000 alone
        // does not make a register telegram visible.
        QTest::newRow("flush class on an i2c register")
            << telegram("1", "write", "80000000", i2cRegister) << 0 << all << Rows{};
        // The trace value and the mask need a bit in common. Mask 0 blocks even ffffffff,
        // 0x7FFFFFFF lets it through, and class 2 against mask 1 gives 2 & 1 = 0, so no row.
        QTest::newRow("trace off") << telegram("1", "write", "ffffffff", i2cRegister) << 0 << 0u << Rows{};
        QTest::newRow("trace on") << telegram("1", "write", "ffffffff", i2cRegister) << 0 << 0x7FFFFFFFu
                                  << Rows{row("Write", "0x12", "0xab")};
        QTest::newRow("other class") << telegram("1", "write", "2", i2cRegister) << 0 << 1u << Rows{};
        QTest::newRow("chip register") << telegram("4", "result", "1", "") << 0 << all << Rows{};
        QTest::newRow("chip register with element") << telegram("5", "write", "1", i2cRegister) << 0 << all << Rows{};
        // Both telegrams arrive in one traceTelegram() call, so their cells are joined into a
        // single row of 12 instead of two rows of six.
        QTest::newRow("two telegrams, one row")
            << "<t>" + telegram("1", "write", "1", i2cRegister) + telegram("3", "write", "1", reset("2")) + "</t>" << 0
            << all << Rows{row("Write", "0x12", "0xab") + row("Reset", "", "Peripheral ")};

        // Telegrams that only a full parse judges rightly.
        QTest::newRow("inside a hidden telegram")
            << telegram("4", "read", "0", telegram("1", "write", "1", i2cRegister)) << 0 << all
            << Rows{row("Write", "0x12", "0xab")};
        QTest::newRow("single quotes") << "<telegram pid='1' direction='write' split='0' trace='1'>" + i2cRegister
                                              + "</telegram>"
                                       << 0 << all << Rows{row("Write", "0x12", "0xab")};
        // The reference stands for the digit 1, so the trace class is known only after the XML
        // reader has resolved it.
        QTest::newRow("character reference")
            << telegram("1", "write", "&#x31;", i2cRegister) << 0 << all << Rows{row("Write", "0x12", "0xab")};
        QTest::newRow("spaces around equals")
            << "<telegram pid = \"1\" direction=\"write\" trace =\"1\">" + i2cRegister + "</telegram>" << 0 << all
            << Rows{row("Write", "0x12", "0xab")};
        QTest::newRow("blank before equals")
            << "<telegram pid =\"1\" direction=\"write\" split=\"0\" trace=\"1\">" + i2cRegister + "</telegram>" << 0
            << all << Rows{row("Write", "0x12", "0xab")};
        QTest::newRow("hidden, then more text")
            << telegram("1", "write", "0", i2cRegister) + "<telegram/>" << 0 << all << Rows{};

        // Malformed or unexpected text: no row, no crash.
        QTest::newRow("empty text") << "" << 0 << all << Rows{};
        QTest::newRow("not xml") << "telegram pid=1" << 0 << all << Rows{};
        QTest::newRow("binary") << QString::fromLatin1("\x01\x02<\xff>&&", 7) << 0 << all << Rows{};
        // The first 120 characters end inside the closing tag of addresssize, before address and
        // data, so there is no complete object to show.
        QTest::newRow("cut in the object") << telegram("1", "write", "1", i2cRegister).left(120) << 0 << all << Rows{};
        // Dropping five characters damages only the closing telegram tag. The register element is
        // already complete, so its row is kept.
        QTest::newRow("cut after the object")
            << telegram("1", "write", "1", i2cRegister).chopped(5) << 0 << all << Rows{row("Write", "0x12", "0xab")};
        QTest::newRow("mismatched tags") << telegram("1", "write", "1", "<register><data>1</datum></register>") << 0
                                         << all << Rows{};
        QTest::newRow("no pid") << "<telegram direction=\"write\" trace=\"1\">" + i2cRegister + "</telegram>" << 0
                                << all << Rows{};
        QTest::newRow("no trace") << "<telegram pid=\"1\" direction=\"write\">" + i2cRegister + "</telegram>" << 0
                                  << all << Rows{};
        QTest::newRow("no direction") << "<telegram pid=\"1\" trace=\"1\">" + i2cRegister + "</telegram>" << 0 << all
                                      << Rows{};
        QTest::newRow("pid no number") << telegram("zz", "write", "1", i2cRegister) << 0 << all << Rows{};
        // 0x101 is 257, beyond the 255 that one byte can hold.
        QTest::newRow("pid too large") << telegram("101", "write", "1", i2cRegister) << 0 << all << Rows{};
        QTest::newRow("trace no number") << telegram("1", "write", "x", i2cRegister) << 0 << all << Rows{};
        QTest::newRow("unknown identifier") << telegram("7f", "write", "1", i2cRegister) << 0 << all << Rows{};
        QTest::newRow("wrong element") << telegram("1", "write", "1", "<registers><data>1</data></registers>") << 0
                                       << all << Rows{};
        QTest::newRow("application") << telegram("3", "write", "1", "<application/>") << 0 << all << Rows{};
        QTest::newRow("no known field") << telegram("1", "write", "1", "<register><size>1</size></register>") << 0
                                        << all << Rows{};
        QTest::newRow("config address size 2")
            << telegram("81", "write", "1", "<config><module>1</module><addresssize>2</addresssize></config>") << 0
            << all << Rows{};
        // The declared size is far larger than the 600 digits, or 300 bytes, that follow it. The
        // expected row shows a single byte.
        QTest::newRow("huge block size") << telegram("1", "result", "1", block("ffffffff", QString(600, 'f'))) << 0
                                         << all << Rows{row("ReadBlock", "0x20", "{0xff}")};
        // Text inside a nested element does not belong to the field, so address reads 5 and not
        // 15. The data field is absent and shows as 0x0.
        QTest::newRow("nested fields") << telegram("1", "write", "1",
                                                   "<register><address><x>1</x>5</address></register>")
                                       << 0 << all << Rows{row("Write", "0x5", "0x0")};
    }
    void rows()
    {
        QFETCH(QString, xml);
        QFETCH(int, status);
        QFETCH(uint, mask);
        QFETCH(Rows, rows);
        // init() has just opened the mask, so the mask of the case must be set before the telegram
        // is traced.
        kovTrace.traceMask = mask;
        kovTrace.traceTelegram(xml, status);
        QCOMPARE(traceRows(), rows);
    }

    // Calls the processor without XML or mask. cells is filled in place: it has to stay empty
    // after read and none, and result then adds exactly one set of six cells.
    void processTelegramNeedsAWriteOrAnAnswer()
    {
        ResetObject object;
        object.objects = 2;
        QStringList cells;
        kovTrace.dataProcessor->processTelegram("read", 0, &object, cells);
        kovTrace.dataProcessor->processTelegram("none", 0, &object, cells);
        QVERIFY(cells.isEmpty());
        kovTrace.dataProcessor->processTelegram("result", 0, &object, cells);
        QCOMPARE(cells, row("Reset", "", "Peripheral "));
    }

    // What the stream writes is what the trace renders.
    void streamTelegramsGiveTheirRows()
    {
        ScriptedComDriver driver;
        KovComStream stream(&driver);
        I2cRegisterObject i2c(1);
        i2c.address = 0x34;
        i2c.data = 0x42;
        stream.writeObject(&i2c);
        // Entering the bootloader leaves no row, so the expected list goes straight from the
        // register write to the version.
        EnterBootloaderObject bootloader;
        stream.writeObject(&bootloader);
        GetFirmwareInfoObject info;
        // The length 8 is given because the second byte is zero and would end a plain C string.
        // The literal is split before FW, since F is a hexadecimal digit and would otherwise be
        // read as part of the escape before it.
        driver.queueAnswer(QByteArray("\x43\x00\x05\x02"
                                      "FW 2",
                                      8));
        stream.readObject(&info);
        ResetObject resetObject;
        resetObject.objects = 0x80;
        // Set only now, so the earlier telegrams keep status OK and the reset alone ends in NOK.
        driver.writeStatus = -2;
        stream.writeObject(&resetObject);
        QCOMPARE(traceRows(), (Rows{row("Write", "0x34", "0x42"), row("Version", "", "FW 2"),
                                    row("Reset", "", "Communication ", "NOK")}));
    }

    void fullBufferStartsAgain()
    {
        // With room for 2 rows the third telegram finds the table full: clearTrace fires, the
        // lambda empties the table and the new row goes in, which leaves 1.
        kovTrace.bufferSize = 2;
        // As the context object of the connection, it ends the clearing when the slot returns.
        QObject receiver;
        connect(&kovTrace, &KOVTrace::clearTrace, &receiver, [] { kovTraceTable()->clear(); });
        const QString xml = telegram("1", "write", "1", i2cRegister);
        for (int i = 0; i < 3; ++i)
            kovTrace.traceTelegram(xml, 0);
        // Restored before the comparison, because a failing QCOMPARE leaves the slot at once.
        kovTrace.bufferSize = 1000;
        QCOMPARE(traceRows().size(), 1);
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it.
QTEST_MAIN(tst_TelegramTrace)
#include "tst_telegramtrace.moc"
