/*
 * Checks how version strings are looked up and when a product version counts as internal. The
 * compiled-in data is tested through the shared instance; the other tests build a small data
 * table, construct a KOVVersionInfo on its address and query it. The translation list selects a
 * string block, and the strings come from that block.
 */
#include "base/KOVVersionInfo.h"

#include "yw3108_version.h"

#include <QtTest>

namespace {
// A block is named by its translation in eight lower-case hex digits: {0x0009, 0x04B0} becomes
// "000904b0". The block argument does not alter the translation, so a caller can make the two
// disagree.
KOVVersionInfo::Data table(const QString &version, const QString &block = QStringLiteral("000904b0"),
                           bool withTranslation = true)
{
    KOVVersionInfo::Data data;
    if (withTranslation)
        data.translations.append({0x0009, 0x04B0});
    // The first access creates the block, the second adds to it.
    data.stringTables[block].insert(QStringLiteral("ProductVersion"), version);
    data.stringTables[block].insert(QStringLiteral("ProductName"), QStringLiteral("Probe"));
    return data;
}
}

class tst_VersionInfo : public QObject
{
    Q_OBJECT
private slots:
    void compiledInData()
    {
        const KOVVersionInfo *info = KOVVersionInfo::instance();
        // Repeated calls must hand out the same object.
        QCOMPARE(KOVVersionInfo::instance(), info);
        QCOMPARE(info->getProductVersion(), QStringLiteral("1.1.2.0"));
        QCOMPARE(info->getProductName(), QStringLiteral("YW3108 Evaluation Software"));
        QCOMPARE(info->getCompanyName(), QStringLiteral(YW3108_COMPANY_NAME));
        QVERIFY(!info->getCompanyName().isEmpty());
        QVERIFY(!info->isInternalRelease());
    }

    void internalRelease_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("internal");
        QTest::newRow("release 1.1.2.0") << "1.1.2.0" << false;
        QTest::newRow("odd third 1.1.3.0") << "1.1.3.0" << true;
        QTest::newRow("three parts 1.1.2") << "1.1.2" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("even multi-digit 2.10.14.7") << "2.10.14.7" << false;
        QTest::newRow("odd multi-digit 2.10.15.0") << "2.10.15.0" << true;
        QTest::newRow("letters 1.1.a.0") << "1.1.a.0" << true;
        QTest::newRow("third beyond 16 bits 1.1.65536.0") << "1.1.65536.0" << true;
    }
    void internalRelease()
    {
        QFETCH(QString, version);
        QFETCH(bool, internal);
        // Declared before info, so it outlives the object that is given its address.
        const KOVVersionInfo::Data data = table(version);
        const KOVVersionInfo info(&data);
        QCOMPARE(info.getProductVersion(), version);
        QCOMPARE(info.isInternalRelease(), internal);
    }

    // With a translation only the block it names is read, and there is no falling back when that
    // block is absent. Without one, "041904b0" is read instead, so even "000904b0" goes unnoticed.
    void translationChoosesTheBlock_data()
    {
        QTest::addColumn<bool>("withTranslation");
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("expected");
        QTest::newRow("translation names the block") << true << "000904b0"
                                                     << "Probe";
        QTest::newRow("translation names another block") << true << "041904b0"
                                                         << "";
        QTest::newRow("no translation: fallback block") << false << "041904b0"
                                                        << "Probe";
        QTest::newRow("no translation: other block unread") << false << "000904b0"
                                                            << "";
    }
    void translationChoosesTheBlock()
    {
        QFETCH(bool, withTranslation);
        QFETCH(QString, block);
        QFETCH(QString, expected);
        const KOVVersionInfo::Data data = table(QStringLiteral("1.1.2.0"), block, withTranslation);
        const KOVVersionInfo info(&data);
        QCOMPARE(info.getProductName(), expected);
    }

    void firstTranslationIsUsed()
    {
        KOVVersionInfo::Data data;
        // Both translations have a block holding the key, so the result depends on their order
        // alone.
        data.translations = {{0x0407, 0x04E4}, {0x0009, 0x04B0}};
        data.stringTables[QStringLiteral("040704e4")].insert(QStringLiteral("CompanyName"), QStringLiteral("first"));
        data.stringTables[QStringLiteral("000904b0")].insert(QStringLiteral("CompanyName"), QStringLiteral("second"));
        const KOVVersionInfo info(&data);
        QCOMPARE(info.getCompanyName(), QStringLiteral("first"));
    }

    void missingDataOrKeyGivesEmpty()
    {
        const KOVVersionInfo none(nullptr);
        QCOMPARE(none.getProductName(), QString());
        QCOMPARE(none.getProductVersion(), QString());
        // Without data the version is empty, and an empty version counts as internal.
        QVERIFY(none.isInternalRelease());

        const KOVVersionInfo::Data data = table(QStringLiteral("1.1.2.0"));
        const KOVVersionInfo info(&data);
        // The table has a matching block but no such key. QString compares null and empty as
        // equal, so these checks accept either.
        QCOMPARE(info.getCompanyName(), QString());
        QCOMPARE(info.getStringValue(QStringLiteral("NoSuchKey")), QString());
    }
};

QTEST_GUILESS_MAIN(tst_VersionInfo)
#include "tst_versioninfo.moc"
