#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's mosquitto, started by the test on a free port of 127.0.0.1 with a configuration in a
// temporary folder: anonymous or with a password file, plain or TLS with a CA the test makes with
// openssl, keeping its sessions and retained messages across a restart.
class MosquittoBroker
{
public:
    struct Options
    {
        bool password = false;
        bool tls = false;
    };
    static constexpr const char *user = "station";
    static constexpr const char *password = "correct horse battery staple";

    // Empty when mosquitto (or, for TLS, openssl) is not installed: the reason to skip.
    static QString missing(const Options &options);

    MosquittoBroker();
    explicit MosquittoBroker(const Options &options);
    ~MosquittoBroker();

    // Starts the broker and waits until it listens; false with the reason in error.
    bool start(QString &error);
    // SIGTERM: the broker saves its sessions and retained messages and ends.
    void stop();

    quint16 port() const { return listenPort; }
    QString url() const;
    QString caFile() const;
    QString folder() const { return dir.path(); }
    QString log() const;

private:
    bool prepare(QString &error);

    const Options options;
    QTemporaryDir dir;
    quint16 listenPort = 0;
    bool prepared = false;
    QProcess process;
};

// In a test function: skips it when the broker cannot run here, with the reason.
#define REQUIRE_BROKER(options)                                                                                        \
    do {                                                                                                               \
        const QString reason = MosquittoBroker::missing(options);                                                      \
        if (!reason.isEmpty())                                                                                         \
            QSKIP(qPrintable(reason));                                                                                 \
    } while (false)

// In a test function: starts the broker or fails with the reason.
#define START(broker)                                                                                                  \
    do {                                                                                                               \
        QString error;                                                                                                 \
        QVERIFY2((broker).start(error), qPrintable(error));                                                            \
    } while (false)
