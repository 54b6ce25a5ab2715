// What a station checks before it publishes (the broker address, the credentials file, the
// names in topics), the state message and the Prometheus metrics file.

#include "publish/MqttSettings.h"
#include "publish/PrometheusTextfile.h"
#include "publish/StationReport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <memory>
#include <vector>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

class TestPublishing : public QObject
{
    Q_OBJECT

private slots:
    void brokerAddress_data();
    void brokerAddress();
    void credentialsFile_data();
    void credentialsFile();
    void credentialsFileNotRegular();
    void credentialsFileAccessList_data();
    void credentialsFileAccessList();
    void topicNames_data();
    void topicNames();
    void stateMessageKeepsItsKeys();
    void metricsInTheExpositionFormat();
    void metricsFileReplacedWhole();
};

void TestPublishing::brokerAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("plain") << "mqtt://127.0.0.1" << true << "127.0.0.1" << 1883 << false << "";
    QTest::newRow("plain, port") << "mqtt://127.0.0.1:1884" << true << "127.0.0.1" << 1884 << false << "";
    QTest::newRow("TLS") << "mqtts://localhost" << true << "localhost" << 8883 << true << "";
    QTest::newRow("TLS, slash") << "MQTTS://broker.example:9883/" << true << "broker.example" << 9883 << true << "";
    QTest::newRow("IPv6") << "mqtt://[::1]:1883" << true << "::1" << 1883 << false << "";
    QTest::newRow("user in it") << "mqtt://station@127.0.0.1" << false << "" << 0 << false << "process list";
    QTest::newRow("password in it") << "mqtt://station:secret@127.0.0.1" << false << "" << 0 << false
                                    << "credentials file";
    QTest::newRow("other scheme") << "http://127.0.0.1" << false << "" << 0 << false << "mqtt://HOST";
    QTest::newRow("no scheme") << "127.0.0.1:1883" << false << "" << 0 << false << "mqtt://HOST";
    QTest::newRow("no host") << "mqtt://" << false << "" << 0 << false << "mqtt://HOST";
    QTest::newRow("path") << "mqtt://127.0.0.1/topic" << false << "" << 0 << false << "no path";
    QTest::newRow("port 0") << "mqtt://127.0.0.1:0" << false << "" << 0 << false << "port 0";
    QTest::newRow("port too large") << "mqtt://127.0.0.1:65536" << false << "" << 0 << false << "mqtt://HOST";
}

void TestPublishing::brokerAddress()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    QFETCH(QString, errorPart);
    MqttSettings settings;
    QString error;
    QCOMPARE(settings.setUrl(url, error), valid);
    if (!valid) {
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        return;
    }
    QCOMPARE(settings.host, host);
    QCOMPARE(int(settings.port), port);
    QCOMPARE(settings.tls, tls);
    MqttSettings again;
    QVERIFY(again.setUrl(settings.url(), error));
    QCOMPARE(again.url(), settings.url());
}

void TestPublishing::credentialsFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("user and password") << QByteArray("user=station\npassword=s3cret\n") << 0600 << "station"
                                       << "s3cret"
                                       << "";
    QTest::newRow("comments, blanks, spaces, CR LF")
        << QByteArray("# broker\r\n\r\n  user = station \r\npassword = a=b c \r\n") << 0400 << "station"
        << "a=b c"
        << "";
    QTest::newRow("user only") << QByteArray("user=station") << 0600 << "station"
                               << ""
                               << "";
    QTest::newRow("readable by the group") << QByteArray("user=station\n") << 0640 << ""
                                           << ""
                                           << "mode 0640";
    QTest::newRow("readable by all") << QByteArray("user=station\n") << 0644 << ""
                                     << ""
                                     << "chmod 600";
    QTest::newRow("writable by others") << QByteArray("user=station\n") << 0602 << ""
                                        << ""
                                        << "mode 0602";
    QTest::newRow("no user") << QByteArray("password=s3cret\n") << 0600 << ""
                             << ""
                             << "names no user";
    // The mistyped line is not repeated: it may be the password.
    QTest::newRow("unknown key") << QByteArray("user=station\npasswrd=s3cret\n") << 0600 << ""
                                 << ""
                                 << "line 2: expected user=NAME or password=SECRET";
    QTest::newRow("no key") << QByteArray("user=station\ns3cret\n") << 0600 << ""
                            << ""
                            << "line 2";
}

void TestPublishing::credentialsFile()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: a file's owner and mode (chmod 600) keep its secret");
#else
    QFETCH(QByteArray, contents);
    QFETCH(int, mode);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, errorPart);
    QTemporaryDir dir;
    const QString path = dir.filePath("mqtt.credentials");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    MqttSettings settings;
    QString error;
    QCOMPARE(settings.loadCredentials(path, error), errorPart.isEmpty());
    if (!errorPart.isEmpty()) {
        QVERIFY2(error.startsWith("credentials file " + path) && error.contains(errorPart), qPrintable(error));
        QVERIFY(!error.contains("s3cret"));
        QVERIFY(settings.user.isEmpty() && settings.password.isEmpty());
        return;
    }
    QCOMPARE(settings.user, user);
    QCOMPARE(settings.password, password);
#endif
}

void TestPublishing::credentialsFileNotRegular()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: a file's owner and mode (chmod 600) keep its secret");
#else
    QTemporaryDir dir;
    MqttSettings settings;
    QString error;
    QVERIFY(!settings.loadCredentials(dir.filePath("missing"), error));
    QVERIFY2(error.contains("cannot be read: No such file or directory"), qPrintable(error));
    QVERIFY(!settings.loadCredentials(dir.path(), error));
    QVERIFY2(error.contains("is not a regular file"), qPrintable(error));
    // A named pipe would block a reader that opens it waiting for a writer.
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!settings.loadCredentials(fifo, error));
    QVERIFY2(error.contains("is not a regular file"), qPrintable(error));
#endif
}

#ifdef Q_OS_WIN
namespace {

struct LocalMemory
{
    void operator()(void *memory) const { LocalFree(memory); }
};
using LocalPointer = std::unique_ptr<void, LocalMemory>;

LocalPointer tokenUser()
{
    HANDLE token = nullptr;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    LocalPointer user(size ? LocalAlloc(LPTR, size) : nullptr);
    if (user && !GetTokenInformation(token, TokenUser, user.get(), size, &size))
        user.reset();
    CloseHandle(token);
    return user;
}

// Gives the file a protected access list: the user's full access and the rights to the others,
// or none at all. What the system kept is read back: false, with the reason, when it differs.
bool setAccessList(const QString &path, const QStringList &others, ACCESS_MASK rights, bool none, QString &reason)
{
    const LocalPointer user = tokenUser();
    if (!user)
        return (reason = "no token user"), false;
    const PSID userSid = static_cast<TOKEN_USER *>(user.get())->User.Sid;
    std::vector<LocalPointer> sids;
    DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(userSid);
    for (const QString &text : others) {
        PSID sid = nullptr;
        if (!ConvertStringSidToSidW(reinterpret_cast<LPCWSTR>(text.utf16()), &sid))
            return (reason = "bad SID " + text), false;
        sids.emplace_back(sid);
        size += sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    }
    std::vector<char> listBytes(size);
    auto *list = reinterpret_cast<PACL>(listBytes.data());
    if (!InitializeAcl(list, size, ACL_REVISION) || !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, userSid))
        return (reason = "cannot build the list"), false;
    for (const LocalPointer &sid : sids)
        if (!AddAccessAllowedAce(list, ACL_REVISION, rights, sid.get()))
            return (reason = "cannot build the list"), false;
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                              READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return (reason = "cannot open the file"), false;
    DWORD code = SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, none ? nullptr : list, nullptr);
    PACL kept = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (code == ERROR_SUCCESS)
        code = GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &kept, nullptr,
                               &descriptor);
    CloseHandle(file);
    const LocalPointer held(descriptor);
    if (code != ERROR_SUCCESS)
        return (reason = QString("the access list cannot be set (error %1)").arg(code)), false;
    if (none != !kept)
        return (reason = "the system keeps no file without an access list"), false;
    // What the system kept must give the rights that read or change the contents as asked: the
    // given SIDs theirs, no other SID but the user and SYSTEM any.
    constexpr ACCESS_MASK contentRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER
                                          | GENERIC_READ | GENERIC_WRITE | GENERIC_ALL;
    PSID system = nullptr;
    ConvertStringSidToSidW(L"S-1-5-18", &system);
    const LocalPointer heldSystem(system);
    std::vector<ACCESS_MASK> given(sids.size());
    std::vector<bool> present(sids.size());
    for (DWORD index = 0; kept && index < kept->AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(kept, index, &entry) || static_cast<ACE_HEADER *>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        std::size_t which = 0;
        while (which < sids.size() && !EqualSid(sid, sids[which].get()))
            ++which;
        if (which < sids.size()) {
            present[which] = true;
            given[which] |= allowed->Mask & contentRights;
        } else if ((allowed->Mask & contentRights) && !EqualSid(sid, userSid) && !EqualSid(sid, system))
            return (reason = "the system grants more than it was given (Wine 8 keeps no access list that a program "
                             "sets: it shows the file's Unix mode)"),
                   false;
    }
    for (std::size_t which = 0; which < sids.size(); ++which)
        if (!present[which] || given[which] != (rights & contentRights))
            return (reason = "the system did not keep the access list it was given"), false;
    return true;
}

} // namespace
#endif

void TestPublishing::credentialsFileAccessList_data()
{
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<uint>("rights");
    QTest::addColumn<bool>("none");
    QTest::addColumn<QString>("errorPart");
#ifndef Q_OS_WIN
    QSKIP("Windows only: a file's access list keeps its secret there");
#else
    QTest::newRow("yours alone") << QStringList() << uint(0) << false << "";
    QTest::newRow("SYSTEM and Administrators too")
        << QStringList{"S-1-5-18", "S-1-5-32-544"} << uint(FILE_ALL_ACCESS) << false << "";
    QTest::newRow("Everyone sees its attributes")
        << QStringList{"S-1-1-0"} << uint(FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE) << false << "";
    QTest::newRow("Everyone reads") << QStringList{"S-1-1-0"} << uint(FILE_GENERIC_READ) << false << "(S-1-1-0)";
    QTest::newRow("Users read") << QStringList{"S-1-5-32-545"} << uint(FILE_GENERIC_READ) << false << "(S-1-5-32-545)";
    QTest::newRow("Users write") << QStringList{"S-1-5-32-545"} << uint(FILE_WRITE_DATA) << false << "(S-1-5-32-545)";
    QTest::newRow("Users change its rules")
        << QStringList{"S-1-5-32-545"} << uint(WRITE_DAC) << false << "(S-1-5-32-545)";
    QTest::newRow("Users hold GENERIC_ALL")
        << QStringList{"S-1-5-32-545"} << uint(GENERIC_ALL) << false << "(S-1-5-32-545)";
    QTest::newRow("no access list") << QStringList() << uint(0) << true << "no access list: everyone";
#endif
}

void TestPublishing::credentialsFileAccessList()
{
#ifdef Q_OS_WIN
    QFETCH(QStringList, others);
    QFETCH(uint, rights);
    QFETCH(bool, none);
    QFETCH(QString, errorPart);
    QTemporaryDir dir;
    const QString path = dir.filePath("mqtt.credentials");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("user=station\npassword=s3cret\n");
    file.close();
    QString reason;
    if (!setAccessList(path, others, rights, none, reason))
        QSKIP(qPrintable("the file's access list cannot be set as the row needs: " + reason));

    MqttSettings settings;
    QString error;
    QVERIFY2(settings.loadCredentials(path, error) == errorPart.isEmpty(), qPrintable(error));
    if (!errorPart.isEmpty()) {
        QVERIFY2(error.startsWith("credentials file " + path) && error.contains(errorPart)
                     && error.contains("icacls \"" + QDir::toNativeSeparators(path) + "\" /inheritance:r"),
                 qPrintable(error));
        QVERIFY(!error.contains("s3cret"));
        QVERIFY(settings.user.isEmpty() && settings.password.isEmpty());
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(settings.user, QString("station"));
    QCOMPARE(settings.password, QString("s3cret"));
#endif
}

void TestPublishing::topicNames_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("valid");
    QTest::newRow("one level") << "yw3108" << true;
    QTest::newRow("levels") << "site/roof/yw3108" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("empty level") << "site//yw3108" << false;
    QTest::newRow("leading slash") << "/yw3108" << false;
    QTest::newRow("trailing slash") << "yw3108/" << false;
    QTest::newRow("single-level wildcard") << "site/+" << false;
    QTest::newRow("multi-level wildcard") << "site/#" << false;
    QTest::newRow("broker's own") << "$SYS" << false;
}

void TestPublishing::topicNames()
{
    QFETCH(QString, prefix);
    QFETCH(bool, valid);
    QCOMPARE(MqttSettings::validTopicPrefix(prefix), valid);
    QCOMPARE(MqttSettings::topicId(" Roof #2/north+ "), QString("Roof__2_north_"));
    QCOMPARE(MqttSettings::topicId("A1b2-c_3"), QString("A1b2-c_3"));
}

void TestPublishing::stateMessageKeepsItsKeys()
{
    StationReport quiet;
    StationReport storm;
    storm.boardUp = true;
    storm.alertKm = 15;
    storm.noiseFloorLevel = 2;
    storm.tuningCapacitorPf = 96;
    storm.tracker.storm = true;
    storm.tracker.now = 1717272000;
    storm.tracker.nearestKm = 12;
    storm.tracker.nearestTime = 1717271900;
    storm.tracker.distanceKm = 14;
    storm.tracker.trend = StormTracker::Trend::Approaching;
    storm.tracker.kmPerMinute = -1.5;
    storm.tracker.lastStrikeTime = 1717271990;
    const QJsonObject quietJson = quiet.toJson();
    const QJsonObject stormJson = storm.toJson();
    // The same keys whatever the storm does, so a template or a script can rely on them.
    QCOMPARE(quietJson.keys(), stormJson.keys());
    for (const char *key : {"nearest_km", "distance_km", "km_per_min", "last_strike_time", "noise_floor_level",
                            "tuning_capacitor_pf", "alert_distance_km"})
        QVERIFY2(quietJson.value(key).isNull(), key);
    QCOMPARE(quietJson.value("all_clear").toBool(), true);
    QCOMPARE(quietJson.value("storm_within_alert").toBool(), false);
    QCOMPARE(stormJson.value("nearest_km").toInt(), 12);
    QCOMPARE(stormJson.value("km_per_min").toDouble(), -1.5);
    QCOMPARE(stormJson.value("all_clear").toBool(), false);
    QCOMPARE(stormJson.value("storm_within_alert").toBool(), true);
    QCOMPARE(stormJson.value("tuning_capacitor_pf").toInt(), 96);
    storm.alertKm = 10;
    QCOMPARE(storm.toJson().value("storm_within_alert").toBool(), false);
}

void TestPublishing::metricsInTheExpositionFormat()
{
    StationReport report;
    report.boardUp = true;
    report.strikesTotal = 42;
    report.alertKm = 10;
    report.tracker.storm = true;
    report.tracker.strikes5 = 3;
    report.tracker.strikes15 = 7;
    report.tracker.strikes60 = 42;
    report.tracker.nearestKm = 8;
    report.tracker.distanceKm = 9;
    report.tracker.trend = StormTracker::Trend::Leaving;
    report.tracker.kmPerMinute = 0.75;
    report.tracker.lastStrikeTime = 1717271990;
    const QByteArray text = PrometheusTextfile::render(report, "roof \"north\"",
                                                       PrometheusTextfile::Publishing{true, 40});
    const QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    for (const char *sample :
         {"yw3108_board_up{board=\"roof \\\"north\\\"\"} 1", "yw3108_strikes_total{board=\"roof \\\"north\\\"\"} 42",
          "yw3108_recent_strikes{board=\"roof \\\"north\\\"\",minutes=\"15\"} 7",
          "yw3108_nearest_distance_km{board=\"roof \\\"north\\\"\"} 8",
          "yw3108_trend_km_per_minute{board=\"roof \\\"north\\\"\"} 0.75",
          "yw3108_last_strike_timestamp_seconds{board=\"roof \\\"north\\\"\"} 1717271990",
          "yw3108_storm_within_alert{board=\"roof \\\"north\\\"\"} 1",
          "yw3108_noise_floor_level{board=\"roof \\\"north\\\"\"} NaN",
          "yw3108_mqtt_acknowledged_strikes_total{board=\"roof \\\"north\\\"\"} 40"})
        QVERIFY2(lines.contains(QString::fromUtf8(sample)), sample);
    // Every family is introduced by its help and type, once.
    QStringList families;
    for (const QString &line : lines) {
        if (line.startsWith("# TYPE "))
            families << line.section(' ', 2, 2);
        else if (!line.startsWith("# HELP "))
            QVERIFY2(families.contains(line.section(QRegularExpression("[{ ]"), 0, 0)), qPrintable(line));
    }
    QCOMPARE(families.removeDuplicates(), 0);
    QVERIFY(families.contains("yw3108_mqtt_connected"));
    // Without a board name the samples have no label; without MQTT its figures are left out.
    const QByteArray alone = PrometheusTextfile::render(report, {}, std::nullopt);
    QVERIFY(alone.contains("\nyw3108_board_up 1\n"));
    QVERIFY(!alone.contains("yw3108_mqtt_"));

    // Prometheus' own check, where its package is installed.
    const QString promtool = QStandardPaths::findExecutable("promtool");
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus): the format is checked by this test alone");
    for (const QByteArray &metrics : {text, PrometheusTextfile::render(StationReport(), {}, std::nullopt)}) {
        QProcess check;
        check.start(promtool, {"check", "metrics"});
        QVERIFY(check.waitForStarted());
        check.write(metrics);
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0, check.readAll().constData());
    }
}

void TestPublishing::metricsFileReplacedWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("textfile/yw3108.prom");
    QString error;
    QVERIFY2(PrometheusTextfile::write(path, "yw3108_board_up 1\n", error), qPrintable(error));
    QVERIFY2(PrometheusTextfile::write(path, "yw3108_board_up 0\n", error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("yw3108_board_up 0\n"));
    // Only the file itself is left: the collector reads *.prom and never sees a half one.
    QCOMPARE(QDir(dir.filePath("textfile")).entryList(QDir::Files), QStringList{"yw3108.prom"});
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!PrometheusTextfile::write(dir.filePath("blocker/yw3108.prom"), "x 1\n", error));
    QVERIFY2(error.contains("cannot be written"), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestPublishing)
#include "tst_publishing.moc"
