// The board service from another machine: yw3108d listening on TLS at 127.0.0.1 with a CA,
// certificate and key the test makes with openssl, its clients the tool and raw TLS sockets, each
// authenticated by a token with a role.

#include "support/CtlProcess.h"
#include "support/ServiceProcess.h"
#include "support/TestCertificates.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The log is searched for these texts after each test, so they are long and distinctive enough not
// to turn up there by chance.
constexpr const char *writeToken = "w-6f1c2e0b9a7d4c3e8f5a1b2c";
constexpr const char *readToken = "r-0d9e8c7b6a5f4e3d2c1b0a99";
constexpr const char *wrongToken = "x-not-a-token-of-this-service";

// Compact JSON has no line breaks of its own and escapes those inside strings, so the newline
// added here is the one that ends the request.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The contents go in before the mode is changed, and an existing file is truncated by the open. A
// failed open, a short write or a refused change of mode gives false.
bool writeFile(const QString &path, const QByteArray &contents, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size()
           && file.setPermissions(permissions);
}

constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// Port 0 lets the system pick a number. The probe stops listening as it goes out of scope, which
// frees the port for the service to bind; a result of 0 means that listening failed.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHost), 0) ? probe.serverPort() : 0;
}

// A raw TLS client that trusts the test's CA.
class RemoteClient
{
public:
    QSslSocket socket;
    QJsonObject hello;

    // True takes both a completed TLS handshake and a hello that is not empty, so false covers an
    // untrusted certificate as well as a peer that closes at once or stays silent.
    bool connectTo(quint16 port, const QString &caFile)
    {
        QSslConfiguration configuration = socket.sslConfiguration();
        // The test's CA replaces the default list instead of joining it. The configuration has to
        // be in place before the connection starts, since the handshake uses it.
        configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForEncrypted(5000))
            return false;
        // The service speaks first. Its hello is consumed here, so that the next line read after a
        // request is the answer to it.
        hello = next().value(QLatin1String("hello")).toObject();
        return !hello.isEmpty();
    }
    // Returns one line for each call and keeps what came after it: if "A\nB\n" arrives in one
    // read, the first call takes A and the second finds B without touching the socket. A timeout,
    // a closed connection and a line that is no JSON object all give an empty object.
    QJsonObject next(int timeoutMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!buffer.contains('\n')) {
            buffer += socket.readAll();
            // The limit holds for the whole line, not for each wait: with 5000 ms allowed and 1200
            // ms gone, the next wait lasts at most 3800 ms, however many pieces the line comes in.
            const qint64 left = timeoutMs - waited.elapsed();
            if (!buffer.contains('\n') && (left <= 0 || !socket.waitForReadyRead(int(left)))) {
                // The wait also fails when the peer closes, and an answer may have come in just
                // before that. This last read picks it up, which the tests of a refusal followed
                // by a close depend on.
                buffer += socket.readAll();
                if (!buffer.contains('\n'))
                    return {};
            }
        }
        const int end = buffer.indexOf('\n');
        const QByteArray text = buffer.left(end);
        buffer.remove(0, end + 1);
        return QJsonDocument::fromJson(text).object();
    }
    // Takes the very next line as the answer, so no answer to an earlier request may still be
    // outstanding.
    QJsonObject request(const QByteArray &text)
    {
        socket.write(text);
        socket.flush();
        return next();
    }
    // Uses id 1, which is why the requests that follow it in the tests start at 2. The whole
    // answer is returned, so callers can check the role or the error code.
    QJsonObject authenticate(const char *token)
    {
        return request(line({{"id", 1}, {"op", "authenticate"}, {"token", token}}));
    }
    // The state is checked first because next() may already have seen the peer close, and waiting
    // on an unconnected socket gives false. It is checked again because the close can also come to
    // light during the wait.
    bool waitForClose()
    {
        return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(5000)
               || socket.state() == QAbstractSocket::UnconnectedState;
    }

private:
    // Bytes read beyond the last returned line; they have to survive from one next() to the
    // following one.
    QByteArray buffer;
};

// Each missing step falls through to an empty object and then to 0, so an answer without an error
// and no answer at all both give 0 and cannot pass for a refusal.
int errorCode(const QJsonObject &answer)
{
    return answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt();
}

} // namespace

// The certificates and token files are made once and shared by all tests, while each data row gets
// its own ServiceProcess and port. The tests start the service themselves, because they need
// different options and some need it not to run.
class TestRemoteService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void toolThroughTls_data();
    void toolThroughTls();
    void remoteOptionsChecked_data();
    void remoteOptionsChecked();
    void firstRequestMustAuthenticate_data();
    void firstRequestMustAuthenticate();
    void wrongTokensWaitLongerEachTime();
    void remoteClientIsNamedByItsAddress();
    void readTokenCannotLease();
    void remoteWatchKeepsItsSettings_data();
    void remoteWatchKeepsItsSettings();
    void silentPeersDoNotTakeClientsPlaces();
    void tlsLoadedForRemoteOnly_data();
    void tlsLoadedForRemoteOnly();
    void refusesToStart_data();
    void refusesToStart();

private:
    bool startService(const QStringList &extra = {});
    // Joins the path without looking for the file, so it also serves to name files that do not
    // exist.
    QString file(const char *name) const { return certificates.filePath(QLatin1String(name)); }
    QStringList remoteOptions() const;

    QTemporaryDir certificates;
    std::unique_ptr<ServiceProcess> service;
    quint16 port = 0;
};

void TestRemoteService::initTestCase()
{
    // A skip in initTestCase skips the whole suite, so a machine without the means to make
    // certificates reports no failures.
    if (!TestCertificates::missing().isEmpty())
        QSKIP(qPrintable(TestCertificates::missing()));
    QString error;
    QVERIFY2(TestCertificates::make(certificates.path(), error), qPrintable(error));
    // A second CA, which the service's certificate is not from.
    QDir().mkpath(file("other"));
    QVERIFY2(TestCertificates::make(file("other"), error), qPrintable(error));
    // The comment, the blank line and the uneven spaces are there on purpose: the tests that
    // authenticate with either token also show that the service reads past them.
    QVERIFY(writeFile(file("tokens"),
                      QByteArray("# the bench's tokens\n\nwrite ") + writeToken + "\n  read   " + readToken + "  \n",
                      ownerOnly));
    // The tool's files hold a bare token without a role; the role comes from the service's own
    // file. The wrong token is in none of the service's lines.
    for (const auto &[name, token] : {std::pair{"write.token", writeToken}, std::pair{"read.token", readToken},
                                      std::pair{"wrong.token", wrongToken}})
        QVERIFY(writeFile(file(name), QByteArray(token) + '\n', ownerOnly));
    // Holds the valid write token, so its mode is all that sets it apart from write.token and the
    // reason it is refused.
    QVERIFY(writeFile(file("open.token"), QByteArray(writeToken) + '\n', ownerOnly | QFile::ReadOther));
}

void TestRemoteService::init()
{
    service = std::make_unique<ServiceProcess>();
    // Chosen before any start, because the service's options and the clients' addresses are both
    // built from it.
    port = freePort();
    QVERIFY(port);
}

void TestRemoteService::cleanup()
{
    // Whatever a test did, no token reached the log.
    const QByteArray log = service->log();
    if (QTest::currentTestFailed())
        qWarning("service log:\n%s", log.constData());
    for (const char *token : {writeToken, readToken, wrongToken})
        QVERIFY2(!log.contains(token), token);
    // If the check above fails, this is not reached, and the assignment in init() disposes of the
    // old service instead.
    service.reset();
}

QStringList TestRemoteService::remoteOptions() const
{
    // Each option is followed directly by its value; refusesToStart() relies on this to replace a
    // single value.
    return {"--listen",      QStringLiteral("tls://127.0.0.1:%1").arg(port),
            "--certificate", file("server.crt"),
            "--key",         file("server.key"),
            "--token-file",  file("tokens")};
}

bool TestRemoteService::startService(const QStringList &extra)
{
    // The log line is asked for only after a successful start. Tests connect once it is there, as
    // a connection made before the remote listener is up would be refused.
    return service->start(remoteOptions() + extra) && service->logShows("listening for remote clients");
}

// The tool's commands through the remote service, with each token and trust.
void TestRemoteService::toolThroughTls_data()
{
    QTest::addColumn<QString>("tokenFile");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QStringList>("command");
    // In these rows 77 goes with a refused token, role, file mode or certificate, 66 with a token
    // file that is not there, and 64 with options that do not fit a remote service.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output"); // on the standard output for 0, else in the error

    const QString ca = "ca.crt";
    QTest::newRow("write token reads") << "write.token" << ca << QStringList{"read", "0x00"} << 0 << "0x24";
    QTest::newRow("write token writes") << "write.token" << ca << QStringList{"write", "0x00", "0x22"} << 0 << "";
    QTest::newRow("read token reads") << "read.token" << ca << QStringList{"list"} << 0 << "04d8:d001";
    QTest::newRow("read token cannot write")
        << "read.token" << ca << QStringList{"write", "0x00", "0x22"} << 77 << "read-only token";
    QTest::newRow("wrong token") << "wrong.token" << ca << QStringList{"read", "0x00"} << 77
                                 << "the token is not accepted";
    QTest::newRow("token file open to others")
        << "open.token" << ca << QStringList{"read", "0x00"} << 77 << "can be read or changed by other users";
    QTest::newRow("missing token file") << "none.token" << ca << QStringList{"read", "0x00"} << 66 << "none.token";
    // This is a well-formed CA file from the second set, so the failure comes from the trust and
    // not from an unreadable file.
    QTest::newRow("CA that did not sign it")
        << "write.token"
        << "other/ca.crt" << QStringList{"read", "0x00"} << 77 << "certificate is not trusted";
    QTest::newRow("the watch with settings")
        << "write.token" << ca << QStringList{"watch", "--no-config", "--journal", "/tmp/elsewhere.jsonl", "--for", "1"}
        << 64 << "keeps its own settings";
    QTest::newRow("the system's CAs") << "write.token"
                                      << "" << QStringList{"read", "0x00"} << 77 << "certificate is not trusted";
}

void TestRemoteService::toolThroughTls()
{
    QFETCH(QString, tokenFile);
    QFETCH(QString, caFile);
    QFETCH(QStringList, command);
    QFETCH(int, code);
    QFETCH(QString, output);
    QVERIFY(startService());
    // These options go before the command, whose own options follow it in the row.
    QStringList arguments{"--service", QStringLiteral("tls://127.0.0.1:%1").arg(port), "--token-file",
                          file(qPrintable(tokenFile))};
    // Without a CA file the option is left out altogether, so the tool's default trust is what
    // gets tested.
    if (!caFile.isEmpty())
        arguments << "--cafile" << file(qPrintable(caFile));
    const CtlResult result = runCtl(arguments + command);
    if (code != 0) {
        // A failed check inside the helper ends just the helper, so the message is still compared
        // after it.
        verifyCtlFailure(result, code);
        QVERIFY2(result.err.contains(output.toUtf8()), result.err.constData());
        return;
    }
    QVERIFY2(result.code == 0, result.err.constData());
    QVERIFY2(result.out.contains(output.toUtf8()), result.out.constData());
}

// The tool's remote options are checked before anything is connected to.
void TestRemoteService::remoteOptionsChecked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // No service runs for these rows. An attempt to connect to port 1 would end in a different
    // message, so the expected one shows that the options were checked first.
    QTest::newRow("no token file") << QStringList{"--service", "tls://127.0.0.1:1", "read", "0"} << "give --token-file";
    QTest::newRow("token file for a local service")
        << QStringList{"--service", "/tmp/none.sock", "--token-file", "t", "read", "0"} << "for a remote service";
    QTest::newRow("CA file without a service")
        << QStringList{"--cafile", "ca.crt", "read", "0"} << "for a remote service";
    // A port that is left out and port 0 are turned down alike, with the form of address that is
    // wanted.
    QTest::newRow("no port") << QStringList{"--service", "tls://127.0.0.1", "--token-file", "t", "read", "0"}
                             << "tls://HOST:PORT";
    QTest::newRow("port 0") << QStringList{"--service", "tls://127.0.0.1:0", "--token-file", "t", "read", "0"}
                            << "tls://HOST:PORT";
}

void TestRemoteService::remoteOptionsChecked()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The file names in the rows are relative and are not made by the test, so a tool that opened
    // them before checking its options would report something else.
    const CtlResult result = runCtl(arguments);
    verifyCtlFailure(result, 64);
    QVERIFY2(result.err.contains(message.toUtf8()), result.err.constData());
}

void TestRemoteService::firstRequestMustAuthenticate_data()
{
    // The rows hold raw bytes with their newline, since line() could not produce the malformed
    // one.
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("a read") << QByteArray(R"({"id":1,"op":"read","address":0})"
                                          "\n");
    QTest::newRow("list") << QByteArray(R"({"id":1,"op":"list"})"
                                        "\n");
    QTest::newRow("authenticate without a token") << QByteArray(R"({"id":1,"op":"authenticate"})"
                                                                "\n");
    // The JSON is cut off but the line is complete, so the service has something to answer and
    // does not just wait for more.
    QTest::newRow("a malformed line") << QByteArray("{\"id\":1,\n");
}

// No request is served before a token was: the answer is 77 and the connection closes; the hello
// names no boards.
void TestRemoteService::firstRequestMustAuthenticate()
{
    QFETCH(QByteArray, first);
    QVERIFY(startService());
    RemoteClient client;
    QVERIFY(client.connectTo(port, file("ca.crt")));
    QCOMPARE(client.hello.value(QLatin1String("protocol")).toInt(), 1);
    // Checked before any token is sent: what the hello tells a stranger must not include the
    // boards.
    QVERIFY(client.hello.value(QLatin1String("boards")).toArray().isEmpty());
    const QJsonObject answer = client.request(first);
    QCOMPARE(errorCode(answer), 77);
    // Comes after the answer has been read, so the test asks for both in this order: first the
    // error, then the close.
    QVERIFY(client.waitForClose());
}

// Each wrong token from an address doubles the wait of the next attempt from there, which waits
// on a timer: the service answers its other clients meanwhile. A right token ends the waiting.
void TestRemoteService::wrongTokensWaitLongerEachTime()
{
    // A base of 100 ms keeps the test short: the first refusal sets a wait of 100 ms, the second
    // one of 200 ms.
    QVERIFY(startService({"--refusal-delay", "100"}));
    // Started before an attempt, so before the service refused it: the wait runs from its refusal,
    // on a timer that may fire up to 5 % early.
    QElapsedTimer sinceAttempt;
    // A new connection for each round, because the service closes a refused one. The count still
    // goes on, as it belongs to the address.
    for (const int waits : {100, 200}) {
        RemoteClient client;
        QVERIFY(client.connectTo(port, file("ca.crt")));
        // Keeps the start of the previous attempt before the timer is restarted. In the first
        // round it was never started, and it is not read there.
        const QElapsedTimer sincePrevious = sinceAttempt;
        sinceAttempt.start();
        QCOMPARE(errorCode(client.authenticate(wrongToken)), 77);
        // The first wrong token is answered at once, the second no sooner than the first one's wait.
        if (waits == 200)
            QVERIFY2(sincePrevious.elapsed() >= 95, qPrintable(QString::number(sincePrevious.elapsed())));
        QVERIFY(client.waitForClose());
        QVERIFY2(service->logShows(QByteArray("waits ") + QByteArray::number(waits) + " ms"), service->log());
    }
    RemoteClient waiting;
    QVERIFY(waiting.connectTo(port, file("ca.crt")));
    // Sent by hand because authenticate() would block until the answer, and the local client has
    // to be served during the wait. The flush sends the request before the test turns to that
    // client.
    waiting.socket.write(line({{"id", 1}, {"op", "authenticate"}, {"token", writeToken}}));
    waiting.socket.flush();
    ServiceClient local;
    QVERIFY(local.connectTo(service->socketPath()));
    QVERIFY(local.request({{"id", 2}, {"op", "read"}, {"address", 0}}).value(QLatin1String("ok")).toBool());
    // Served while the remote attempt waits (on a slow run the wait may be over by now).
    if (sinceAttempt.elapsed() < 190)
        QCOMPARE(waiting.socket.bytesAvailable(), qint64(0));
    const QJsonObject answer = waiting.next();
    // The second refusal set 200 ms, and 5 % off leaves 190. Even the right token has to sit out
    // this wait before it gets its role.
    QVERIFY2(sinceAttempt.elapsed() >= 190, qPrintable(QString::number(sinceAttempt.elapsed())));
    QCOMPARE(answer.value(QLatin1String("result")).toObject().value(QLatin1String("role")).toString(),
             QStringLiteral("write"));
    // Forgotten: the next wrong one is the first again.
    RemoteClient again;
    QVERIFY(again.connectTo(port, file("ca.crt")));
    QCOMPARE(errorCode(again.authenticate(wrongToken)), 77);
    // One entry is from the first round and one from this attempt. Had the count not been reset,
    // this would be the third in a row and the number would stay at 1. The log can trail the
    // answer, hence the retries.
    QTRY_COMPARE(service->log().count("1 in a row"), 2);
}

// Busy messages and the log name a remote client by its address and port.
void TestRemoteService::remoteClientIsNamedByItsAddress()
{
    QVERIFY(startService());
    RemoteClient holder;
    QVERIFY(holder.connectTo(port, file("ca.crt")));
    QVERIFY(holder.authenticate(writeToken).value(QLatin1String("ok")).toBool());
    // The lease stays with this connection, so the holder must remain open while the local client
    // tries to write.
    QVERIFY(holder.request(line({{"id", 2}, {"op", "lease"}})).value(QLatin1String("ok")).toBool());
    ServiceClient local;
    QVERIFY(local.connectTo(service->socketPath()));
    const QJsonObject refused = local.request({{"id", 3}, {"op", "write"}, {"address", 0}, {"value", 0x22}});
    QCOMPARE(errorCode(refused), 75);
    // The client's own port is the one the service sees as its peer's, since nothing on the
    // loopback translates it.
    const QString name = QStringLiteral("tls 127.0.0.1:%1").arg(holder.socket.localPort());
    QVERIFY2(refused.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString().contains(name),
             qPrintable(QJsonDocument(refused).toJson()));
    QTRY_VERIFY(service->log().contains(name.toUtf8() + " authenticated with a write token"));
}

// A lease would keep the board from the writers: not for a client that may not write itself.
void TestRemoteService::readTokenCannotLease()
{
    QVERIFY(startService());
    RemoteClient reader;
    QVERIFY(reader.connectTo(port, file("ca.crt")));
    QCOMPARE(reader.authenticate(readToken).value(QLatin1String("result")).toObject().value(QLatin1String("role")),
             QJsonValue("read"));
    const QJsonObject refused = reader.request(line({{"id", 2}, {"op", "lease"}, {"exclusive", true}}));
    QCOMPARE(errorCode(refused), 77);
    // Unlike a failed authentication, a refused operation leaves the connection open and the
    // client able to read.
    QVERIFY(reader.request(line({{"id", 3}, {"op", "read"}, {"address", 0}})).value(QLatin1String("ok")).toBool());
}

// A remote client names no file or broker of the service's machine, and a read token starts no
// watch and no operation that changes the board.
void TestRemoteService::remoteWatchKeepsItsSettings_data()
{
    // Rows with the write token are refused for the file they name, as the role would allow the
    // operation. Rows with the read token are refused for the role.
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QJsonObject>("request");
    QTest::newRow("a journal of its choosing")
        << QByteArray(writeToken) << QJsonObject{{"id", 2}, {"op", "watch"}, {"journal", "/tmp/elsewhere.jsonl"}};
    QTest::newRow("a textfile of its choosing")
        << QByteArray(writeToken)
        << QJsonObject{{"id", 2}, {"op", "watch"}, {"publish", QJsonObject{{"prometheus_textfile", "/tmp/x.prom"}}}};
    // The service is new for each row, so no watch is running that the client could merely follow:
    // this request would have to start one.
    QTest::newRow("read token, no watch running") << QByteArray(readToken) << QJsonObject{{"id", 2}, {"op", "watch"}};
    QTest::newRow("a flash of a file there")
        << QByteArray(writeToken) << QJsonObject{{"id", 2}, {"op", "flash"}, {"file", "/tmp/image.bin"}};
    QTest::newRow("read token, a tune") << QByteArray(readToken) << QJsonObject{{"id", 2}, {"op", "tune"}};
    QTest::newRow("read token, a restore")
        << QByteArray(readToken) << QJsonObject{{"id", 2}, {"op", "restore"}, {"dump", QJsonObject()}};
    QTest::newRow("read token, a program line")
        << QByteArray(readToken) << QJsonObject{{"id", 2}, {"op", "run"}, {"line", "Write 00 22"}};
}

void TestRemoteService::remoteWatchKeepsItsSettings()
{
    QFETCH(QByteArray, token);
    QFETCH(QJsonObject, request);
    QVERIFY(startService());
    RemoteClient client;
    QVERIFY(client.connectTo(port, file("ca.crt")));
    QVERIFY(client.authenticate(token.constData()).value(QLatin1String("ok")).toBool());
    // The token was accepted just before, so this 77 is about the request and not about the
    // authentication.
    QCOMPARE(errorCode(client.request(line(request))), 77);
}

// Connections that never send a token are held apart from the clients: beyond their limit the
// next is closed at once, and a local client and one that authenticates are served meanwhile.
void TestRemoteService::silentPeersDoNotTakeClientsPlaces()
{
    QVERIFY(startService());
    // Held by pointer because a socket can be neither copied nor moved, and kept to the end so
    // that the connections stay open.
    std::vector<std::unique_ptr<RemoteClient>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<RemoteClient>());
        QVERIFY(silent.back()->connectTo(port, file("ca.crt")));
    }
    RemoteClient beyond;
    // The ninth connection gets no hello, which connectTo() reports as false whether the close
    // comes during the handshake or after it.
    QVERIFY(!beyond.connectTo(port, file("ca.crt")));
    QVERIFY(service->logShows("already 8 connections waiting to authenticate"));
    ServiceClient local;
    QVERIFY(local.connectTo(service->socketPath()));
    // The port must be read before the abort, after which the socket no longer has one.
    const QByteArray first = "client tls 127.0.0.1:" + QByteArray::number(silent.front()->socket.localPort()) + " left";
    silent.front()->socket.abort();
    // The service has to notice the departure first. Then 7 silent connections are left and the
    // writer takes the eighth place; without this wait it could be turned away as the ninth.
    QTRY_VERIFY(service->log().contains(first));
    RemoteClient writer;
    QVERIFY(writer.connectTo(port, file("ca.crt")));
    QVERIFY(writer.authenticate(writeToken).value(QLatin1String("ok")).toBool());
}

// The tool opens its TLS module, and with it Qt Network and libssl, for a tls:// service alone.
void TestRemoteService::tlsLoadedForRemoteOnly_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("local service") << false;
    QTest::newRow("remote service") << true;
}

void TestRemoteService::tlsLoadedForRemoteOnly()
{
    QFETCH(bool, remote);
    QVERIFY(startService());
    QTemporaryDir logs;
    // Both rows talk to the same running service and differ in the way to it, so a difference in
    // the loaded libraries comes from the address.
    const QStringList through = remote ? QStringList{"--service",    QStringLiteral("tls://127.0.0.1:%1").arg(port),
                                                     "--token-file", file("read.token"),
                                                     "--cafile",     file("ca.crt")}
                                       : QStringList{"--service", service->socketPath()};
    // Loader logging is set for the tool alone; the service has its TLS listener in both rows and
    // would blur the result.
    const CtlResult result = runCtl(through + QStringList{"read", "0x00"}, loaderLogging(logs));
    QVERIFY2(result.code == 0, result.err.constData());
    // The remote row shows that the log does name these libraries, which gives their absence in
    // the local row its meaning. The names stop before any version suffix, so they match whichever
    // one is installed.
    for (const QByteArray library : {"libQt5Network.so", "libssl.so", "libcrypto.so"})
        QVERIFY2(libraryOpened(logs, library) == remote, library.constData());
}

// The service does not start on files that would leak or cannot serve: each with its code.
void TestRemoteService::refusesToStart_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("ownerAlone");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("token file readable by others") << "--token-file"
                                                   << "open-tokens" << QByteArray("write abc\n") << false << 77
                                                   << QByteArray("can be read or changed by other users");
    QTest::newRow("missing token file") << "--token-file"
                                        << "" << QByteArray() << true << 66 << QByteArray("none");
    QTest::newRow("a line without a role")
        << "--token-file"
        << "bad-tokens" << QByteArray("# ok\nabc\n") << true << 65 << QByteArray("line 2");
    QTest::newRow("an unknown role") << "--token-file"
                                     << "bad-tokens" << QByteArray("admin abc\n") << true << 65 << QByteArray("line 1");
    QTest::newRow("no token") << "--token-file"
                              << "empty-tokens" << QByteArray("# none yet\n") << true << 65
                              << QByteArray("holds no token");
    // The contents are no real key, yet the mode is what gets reported: it is checked before the
    // key is put to use.
    QTest::newRow("key readable by others")
        << "--key"
        << "open.key" << QByteArray("key") << false << 77 << QByteArray("can be read or changed by other users");
    QTest::newRow("no certificate") << "--certificate"
                                    << "empty.crt" << QByteArray("nothing\n") << true << 65
                                    << QByteArray("holds no PEM certificate");
    // There is no file here, so the contents column carries the option's value itself.
    QTest::newRow("a plain address") << "--listen"
                                     << "" << QByteArray("tcp://127.0.0.1:1") << true << 64
                                     << QByteArray("tls://HOST:PORT");
}

void TestRemoteService::refusesToStart()
{
    QFETCH(QString, option);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(bool, ownerAlone);
    QFETCH(int, code);
    QFETCH(QByteArray, message);
    QStringList options = remoteOptions();
    // The file "none" is never made, so a row without a file name points its option at something
    // missing.
    QString value = fileName.isEmpty() ? file("none") : file(qPrintable(fileName));
    if (!fileName.isEmpty()) {
        // Two rows share the name bad-tokens, so each begins with a new file and not with what an
        // earlier row left.
        QFile::remove(value);
        QVERIFY(writeFile(value, contents, ownerAlone ? ownerOnly : ownerOnly | QFile::ReadOther));
    } else if (option == QLatin1String("--listen")) {
        value = QString::fromUtf8(contents);
    }
    // Just one value is spoiled and the rest stay valid, so the exit code belongs to it. For
    // --key, found at index 4, this replaces the path at index 5.
    options[options.indexOf(option) + 1] = value;
    QVERIFY(!service->start(options));
    QCOMPARE(service->waitForExit(), code);
    QVERIFY2(service->log().contains(message), service->log().constData());
}

// Sockets and processes need an application object but no display, so the suite also runs without
// one.
QTEST_GUILESS_MAIN(TestRemoteService)
#include "tst_remoteservice.moc"
