/*
 * Checks how RegisterDescriptionFile turns a register map in XML into rows, bit descriptions,
 * control fields and the list for a bulk read. Most tests query one shared document, edge, which
 * is loaded once before them and must stay unchanged; tests that need another file, or a failing
 * load, make their own object. Load errors arrive as a thrown QString, which loadError turns into
 * a return value so that it can be compared. The last tests run against the chip's own register
 * map instead of the test data.
 */
#include "regmap/RegisterDescriptionFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Lets the enum travel through QVariant, which addColumn and QFETCH in loadTellsWhatFailed rely
// on. It has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(RegisterDescriptionFile::LoadFailure)

namespace {

// The macro has to expand to a string literal, because it is joined to "/regmap" at compile time.
const QString dataDir = QStringLiteral(YW3108_TEST_DATA "/regmap");

// Gives the thrown text, or an empty string when the load succeeded, so one QCOMPARE covers both
// outcomes. Only a QString is caught; any other exception type passes on to the test.
QString loadError(RegisterDescriptionFile &file, const QString &directory, const QString &name)
{
    try {
        file.loadRegisterFile(directory, name);
    } catch (const QString &text) {
        return text;
    }
    return QString();
}

// The tests compare the whole message, so a change of wording in the loader has to be repeated
// here. Only the file name appears in it, not the directory searched.
QString notFoundText(const QString &name)
{
    return "The file " + name
           + " could not be found. This file is needed to describe the register map of your chip. "
             "Without this file the Register Map feature can not be used. Please contact your contact "
             "at kov for advice.";
}

// The path is built from the working directory of the process, not from the directory given to the
// loader. A file loaded from a temporary directory is therefore still expected to be reported
// under the current path.
QString parseErrorText(const QString &name)
{
    return "XML parse error in file: " + QDir::currentPath() + "/" + name + "!";
}

// An environment variable that is unset or empty selects the fallback, a path relative to the test
// data directory.
QString chipFileDirectory()
{
    const QString sourceDir = qEnvironmentVariable("YW3108_SOURCE_DIR");
    return sourceDir.isEmpty() ? QStringLiteral(YW3108_TEST_DATA "/../../resources") : sourceDir + "/resources";
}

} // namespace

class tst_RegisterDescription : public QObject
{
    Q_OBJECT

private:
    // Qt Test runs all test functions on one object, so whatever a test loaded into this would be
    // seen by those after it.
    RegisterDescriptionFile edge;

private slots:
    // Qt Test calls this before the first test and runs none of them if it fails, so the others
    // may take the document as loaded.
    void initTestCase() { QCOMPARE(loadError(edge, dataDir, "edge_cases.xml"), QString()); }

    // A document without entries still loads without error. Row 0 is then out of range, and the
    // description returned for it is blank but has its eight bits.
    void rootWithoutChildElementHasNoRegisters()
    {
        RegisterDescriptionFile file;
        QCOMPARE(loadError(file, dataDir, "no_registers.xml"), QString());
        QCOMPARE(file.registerCount(), 0);
        QVERIFY(file.buildReadoutList().empty());
        QCOMPARE(file.indexOfAddress("0"), -1);
        QVERIFY(!file.isValueEditable());
        const RegisterDescription missing = file.registerDescription(0);
        QVERIFY(missing.address.isEmpty() && missing.name.isEmpty() && !missing.control);
        QCOMPARE(missing.bits.size(), 8);
    }

    void entriesAndCommentsAreRows()
    {
        // Valid rows are 0 to 14. Row 5 is a comment and row 14 an element without an address;
        // both count, so row numbers follow the position in the document.
        QCOMPARE(edge.registerCount(), 15);
        QVERIFY(edge.isValueEditable());
        const RegisterDescription comment = edge.registerDescription(5);
        QVERIFY(comment.address.isEmpty() && comment.name.isEmpty());
        QCOMPARE(edge.registerDescription(14).name, QString("NO_ADDRESS"));
        // One past the last row and -1 give a blank description instead of failing. It keeps eight
        // bits, so a caller can index bits 0 to 7 without checking the row first.
        const RegisterDescription beyond = edge.registerDescription(15);
        QVERIFY(beyond.address.isEmpty());
        QCOMPARE(beyond.bits.size(), 8);
        QVERIFY(edge.registerDescription(-1).address.isEmpty());
        QVERIFY(!edge.controlOf(-1) && !edge.controlOf(99));
    }

    // Addresses are matched as text, not as numbers: "05" is row 1 while "5" finds nothing,
    // although the bulk read list gives that same entry the number 5.
    void addressLookup_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("row");
        QTest::newRow("sub-register by its full text") << "5-2" << 0;
        QTest::newRow("register part alone finds nothing") << "5" << -1;
        QTest::newRow("leading zero is another address") << "05" << 1;
        QTest::newRow("plain register") << "3" << 2;
        QTest::newRow("interrupt register is a row") << "4" << 3;
        QTest::newRow("unknown") << "99" << -1;
    }
    void addressLookup()
    {
        QFETCH(QString, address);
        QFETCH(int, row);
        QCOMPARE(edge.indexOfAddress(address), row);
        QCOMPARE(edge.hasAddress(address), row != -1);
    }

    // One address written twice or more: its row is the first entry with it, the later ones
    // are rows that no address finds.
    void duplicateAddressFindsTheFirst_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::newRow("register three times") << "2" << 1 << "FIRST_TWO";
        QTest::newRow("sub-register twice") << "3-1" << 2 << "FIRST_SUB";
        QTest::newRow("address once") << "1" << 0 << "ONE";
    }
    void duplicateAddressFindsTheFirst()
    {
        QFETCH(QString, address);
        QFETCH(int, row);
        QFETCH(QString, name);
        RegisterDescriptionFile file;
        QCOMPARE(loadError(file, dataDir, "duplicate_addresses.xml"), QString());
        // The duplicates are kept as rows: three for "2", two for "3-1" and one for "1" make 6.
        QCOMPARE(file.registerCount(), 6);
        QCOMPARE(file.indexOfAddress(address), row);
        QCOMPARE(file.registerDescription(row).name, name);
    }

    void readOnlyRegisterWithWritableBit()
    {
        const RegisterDescription reg = edge.registerDescription(2);
        QCOMPARE(reg.address, QString("3"));
        QCOMPARE(reg.name, QString("READ_ONLY"));
        QCOMPARE(reg.tooltip, QString("Read-only but for bit 4"));
        QVERIFY(!reg.bits[4].ro);
        QCOMPARE(reg.bits[4].tooltip, QString("writable"));
        // All bits but 4 stay read-only, including those that have no entry of their own and so
        // take the register's setting.
        for (int i : {0, 1, 2, 3, 5, 6, 7})
            QVERIFY2(reg.bits[i].ro, qPrintable(QString::number(i)));
        // One writable bit is enough for the register as a whole not to count as read-only.
        QVERIFY(!reg.readOnly);
    }

    // Being unused and being read-only are separate flags; setting one must not clear the other.
    void notUsedBitEvenWhenReadOnly()
    {
        const BitDescription bit = edge.registerDescription(2).bits[2];
        QVERIFY(!bit.used);
        QVERIFY(bit.ro);
        QCOMPARE(bit.tooltip, QString("unused"));
    }

    // For two entries with the same bit number the last one counts, the reverse of duplicate
    // addresses, where the first is found.
    void laterBitEntryWins()
    {
        const BitDescription bit = edge.registerDescription(2).bits[7];
        QVERIFY(bit.used);
        QCOMPARE(bit.tooltip, QString("later wins"));
    }

    // The entries with no 8, 9 and -1 describe no bit; 8 lies just past the bit vector, so a
    // bound of 8 writes past it (which the sanitizer run reports).
    void bitNumberOutsideRegisterIsIgnored()
    {
        const RegisterDescription reg = edge.registerDescription(2);
        QCOMPARE(reg.bits.size(), 8);
        for (const BitDescription &bit : reg.bits)
            QVERIFY(bit.tooltip != QLatin1String("outside"));
        // These are the bits without an entry, as 2, 4 and 7 have their own. They keep their index
        // as number, count as used and have no tooltip.
        for (int i : {0, 1, 3, 5, 6}) {
            QCOMPARE(reg.bits[i].number, quint16(i));
            QVERIFY(reg.bits[i].ro && reg.bits[i].used && reg.bits[i].tooltip.isEmpty());
        }
    }

    void onlyElementsDescribeBits()
    {
        const BitDescription bit = edge.registerDescription(13).bits[0];
        QVERIFY(!bit.used);
        QVERIFY(bit.ro);
        QCOMPARE(bit.tooltip, QString("bit zero"));
    }

    void firstBitsElementInDocumentOrder()
    {
        const RegisterDescription reg = edge.registerDescription(11);
        QCOMPARE(reg.bits[1].tooltip, QString("first bits element"));
        QVERIFY(reg.bits[1].ro);
        // Bit 2 stays writable and without a tooltip, so nothing from another bits element may be
        // merged into the first.
        QVERIFY(!reg.bits[2].ro && reg.bits[2].tooltip.isEmpty());
        QCOMPARE(reg.block, quint16(3));
    }

    // The mask is the sum of 1 << bit over the listed bits: "0-2" gives 1 + 2 + 4 = 0x07 and "4-6"
    // gives 16 + 32 + 64 = 0x70. A missing ctrlregister reads as 0.
    void control_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("ctrlRegister");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QVector<quint16>>("bits");
        QTest::newRow("0-2") << "5-2" << true << 10 << 0x07 << QVector<quint16>{0, 1, 2};
        QTest::newRow("7-7") << "7-1" << true << 20 << 0x80 << QVector<quint16>{7};
        // A descending range still yields a control, only with no bits and mask 0. The next row
        // differs: a text of four characters yields no control at all.
        QTest::newRow("6-2 gives no bits") << "8-3" << true << 20 << 0 << QVector<quint16>{};
        QTest::newRow("four characters") << "9-4" << false << 0 << 0 << QVector<quint16>{};
        QTest::newRow("4-6, no ctrlregister") << "10-5" << true << 0 << 0x70 << QVector<quint16>{4, 5, 6};
        QTest::newRow("no ctrlbits") << "11-1" << true << 12 << 0 << QVector<quint16>{};
        // The range runs from 0 to 9, so the bit list keeps 8 and 9, while the mask loses them:
        // 0x3FF becomes 0xFF.
        QTest::newRow("non-digits read as 0, bits above 7 dropped from the mask")
            << "13-300" << true << 0 << 0xFF << QVector<quint16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("plain register without control") << "3" << false << 0 << 0 << QVector<quint16>{};
    }
    void control()
    {
        QFETCH(QString, address);
        QFETCH(bool, present);
        QFETCH(int, ctrlRegister);
        QFETCH(int, mask);
        QFETCH(QVector<quint16>, bits);
        const int row = edge.indexOfAddress(address);
        QVERIFY(row >= 0);
        const std::unique_ptr<RegisterControl> control = edge.controlOf(row);
        QCOMPARE(bool(control), present);
        QCOMPARE(bool(edge.registerDescription(row).control), present);
        // Without a control the pointer is null and must not be dereferenced; the other columns of
        // such rows are only fillers.
        if (!present)
            return;
        QCOMPARE(int(control->address), ctrlRegister);
        QCOMPARE(int(control->mask()), mask);
        QCOMPARE(control->bits, bits);
    }

    // The comment and the element without an address are rows but no registers: reading them
    // would read register 0.
    void bulkReadLeavesOutInterruptWriteOnlyAndEntriesWithoutAddress()
    {
        struct Expected
        {
            int address;
            bool sub;
            int subAddress;
            bool control;
        };
        // Of the 15 rows 11 remain, in document order. A plain register carries 0xFF as its
        // sub-address. The sub-address is cut to 8 bits, so 300 becomes 44.
        const QVector<Expected> expected = {
            {5, true, 2, true},       {5, false, 0xFF, false},      {3, false, 0xFF, false},  {7, true, 1, true},
            {8, true, 3, true},       {9, true, 4, false},          {10, true, 5, true},      {11, true, 1, true},
            {12, false, 0xFF, false}, {13, true, 300 & 0xFF, true}, {14, false, 0xFF, false},
        };
        const std::vector<ReadoutEntry> list = edge.buildReadoutList();
        QCOMPARE(int(list.size()), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const ReadoutEntry &entry = list[size_t(i)];
            QCOMPARE(int(entry.address), expected[i].address);
            QCOMPARE(entry.isSubRegister, expected[i].sub);
            QCOMPARE(int(entry.subAddress), expected[i].subAddress);
            QCOMPARE(bool(entry.control), expected[i].control);
        }
        QCOMPARE(int(list[8].block), 3);
        QCOMPARE(int(list[0].control->mask()), 0x07);
    }

    // Text that is no number gives 0. In "5-2-1" the part after the first dash is "2-1", hence 0.
    // 70000 exceeds 65535 and also gives 0, not the wrapped 4464. A plain address has sub part 0
    // here, unlike the 0xFF in the bulk read list.
    void addressParts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("main");
        QTest::addColumn<int>("sub");
        QTest::newRow("sub-register") << "5-2" << 5 << 2;
        QTest::newRow("plain") << "12" << 12 << 0;
        QTest::newRow("only the first dash splits") << "5-2-1" << 5 << 0;
        QTest::newRow("not a number") << "abc" << 0 << 0;
        QTest::newRow("leading dash") << "-3" << 0 << 3;
        QTest::newRow("empty") << "" << 0 << 0;
        QTest::newRow("beyond 16 bits") << "70000-1" << 0 << 1;
    }
    void addressParts()
    {
        QFETCH(QString, address);
        QFETCH(int, main);
        QFETCH(int, sub);
        QCOMPARE(int(RegisterDescriptionFile::addressPart(address)), main);
        QCOMPARE(int(RegisterDescriptionFile::subAddressPart(address)), sub);
    }

    void missingFileThrowsNotFoundText()
    {
        RegisterDescriptionFile file;
        QCOMPARE(loadError(file, dataDir, "absent.xml"), notFoundText("absent.xml"));
        QTemporaryDir empty;
        // With an empty name the message has to show the default name that was looked for.
        QCOMPARE(loadError(file, empty.path(), ""), notFoundText("register_map.xml"));
    }

    void malformedFileThrowsParseErrorText()
    {
        RegisterDescriptionFile file;
        QCOMPARE(loadError(file, dataDir, "malformed.xml"), parseErrorText("malformed.xml"));
    }

    // What failed, for a caller that words its own message; the text stays the window's.
    void loadTellsWhatFailed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<RegisterDescriptionFile::LoadFailure>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("loaded") << "edge_cases.xml" << RegisterDescriptionFile::LoadFailure::None << QString();
        QTest::newRow("missing") << "absent.xml" << RegisterDescriptionFile::LoadFailure::Unreadable
                                 << notFoundText("absent.xml");
        // A directory exists but cannot be read as a file, so it is reported like a missing one.
        QTest::newRow("a directory") << "." << RegisterDescriptionFile::LoadFailure::Unreadable << notFoundText(".");
        QTest::newRow("not well-formed") << "malformed.xml" << RegisterDescriptionFile::LoadFailure::NotWellFormed
                                         << parseErrorText("malformed.xml");
    }
    // Unlike loadRegisterFile, load reports through its return value and the message argument,
    // which has to be empty after a success.
    void loadTellsWhatFailed()
    {
        QFETCH(QString, name);
        QFETCH(RegisterDescriptionFile::LoadFailure, failure);
        QFETCH(QString, message);
        RegisterDescriptionFile file;
        QString told;
        QCOMPARE(file.load(dataDir, name, told), failure);
        QCOMPARE(told, message);
    }

    void unsafeXmlIsAParseError_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The tags are balanced, so the depth of 100000 alone has to make the parser refuse it.
        QTest::newRow("deep nesting") << QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000);
        QByteArray bomb = "<!DOCTYPE m [<!ENTITY e0 \"xxxxxxxxxxxxxxxx\">";
        // Each entity holds the previous one ten times, so e9 would expand to a billion copies of
        // e0.
        for (int i = 1; i < 10; ++i)
            bomb += "<!ENTITY e" + QByteArray::number(i) + " \"" + ("&e" + QByteArray::number(i - 1) + ";").repeated(10)
                    + "\">";
        QTest::newRow("entity expansion") << bomb + "]><m><l><r address=\"&e9;\"/></l></m>";
    }
    void unsafeXmlIsAParseError()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile unsafe(dir.filePath("unsafe.xml"));
        QVERIFY(unsafe.open(QIODevice::WriteOnly));
        unsafe.write(content);
        // Closing writes out buffered data, so the loader sees the complete file.
        unsafe.close();
        RegisterDescriptionFile file;
        QCOMPARE(loadError(file, dir.path(), "unsafe.xml"), parseErrorText("unsafe.xml"));
    }

    // A new document may replace the old one only after it has parsed; here the 15 rows of the
    // first load must survive the second.
    void failedLoadKeepsLoadedDocument()
    {
        RegisterDescriptionFile file;
        QCOMPARE(loadError(file, dataDir, "edge_cases.xml"), QString());
        QVERIFY(!loadError(file, dataDir, "malformed.xml").isEmpty());
        QCOMPARE(file.registerCount(), 15);
    }

    void emptyFileNameLoadsRegisterMapXml()
    {
        QTemporaryDir dir;
        // The copy is the only file in the directory, so 15 rows prove that the default name was
        // used.
        QVERIFY(QFile::copy(dataDir + "/edge_cases.xml", dir.filePath("register_map.xml")));
        RegisterDescriptionFile file;
        QCOMPARE(loadError(file, dir.path(), ""), QString());
        QCOMPARE(file.registerCount(), 15);
    }

    void chipFileReadsRegisters0To8InBulk()
    {
        RegisterDescriptionFile chip;
        QCOMPARE(loadError(chip, chipFileDirectory(), "register_map.xml"), QString());
        const std::vector<ReadoutEntry> list = chip.buildReadoutList();
        QCOMPARE(int(list.size()), 9);
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(int(list[size_t(i)].address), i);
            QVERIFY(!list[size_t(i)].isSubRegister);
        }
        // As many rows as bulk read entries means that no row is left out: the file has no comment
        // rows, interrupt registers or write-only registers among its entries.
        QCOMPARE(chip.registerCount(), 9);
        for (int row = 0; row < chip.registerCount(); ++row) {
            const RegisterDescription reg = chip.registerDescription(row);
            QVERIFY(!reg.name.isEmpty() && !reg.tooltip.isEmpty());
            for (const BitDescription &bit : reg.bits)
                QVERIFY2(!bit.tooltip.isEmpty(), qPrintable(reg.name));
        }
        for (int row = 4; row <= 7; ++row)
            QVERIFY(chip.registerDescription(row).readOnly);
    }

    // Each mask marks the bits one field occupies in its register, for example 0x3E for bits 1 to
    // 5 of register 0.
    void chipFileHasPanelFields_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("mask");
        QTest::newRow("power-down") << 0 << 0x01;
        QTest::newRow("AFE gain") << 0 << 0x3E;
        QTest::newRow("noise floor level") << 1 << 0x70;
        QTest::newRow("watchdog threshold") << 1 << 0x0F;
        QTest::newRow("minimum number of lightning") << 2 << 0x30;
        QTest::newRow("spike rejection") << 2 << 0x0F;
        QTest::newRow("mask disturber") << 3 << 0x20;
    }
    void chipFileHasPanelFields()
    {
        QFETCH(int, reg);
        QFETCH(int, mask);
        RegisterDescriptionFile chip;
        chip.loadRegisterFile(chipFileDirectory(), "register_map.xml");
        const int row = chip.indexOfAddress(QString::number(reg));
        QVERIFY(row >= 0);
        const RegisterDescription description = chip.registerDescription(row);
        for (int bit = 0; bit < 8; ++bit) {
            // Only bits inside the mask have to be used and writable; the rest of the register may
            // be anything.
            if (mask & (1 << bit))
                QVERIFY2(description.bits[bit].used && !description.bits[bit].ro, qPrintable(QString::number(bit)));
        }
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included after the
// class because a Q_OBJECT class defined in a source file must be complete at that point.
QTEST_GUILESS_MAIN(tst_RegisterDescription)
#include "tst_registerdescription.moc"
