#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Debian's mosquitto, started by the test on a free port of 127.0.0.1 with a configuration in a
// temporary folder: anonymous or with a password file, plain or TLS with a CA the test makes with
// openssl, keeping its sessions and retained messages across a restart. Under Wine it is the same
// Linux broker on the same loopback: the broker is not what is tested.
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
    // Debian's program of that name, empty when it is not installed (under Wine: Linux's).
    static QString program(const QString &name);
    // Runs the program in the folder to its end; false with its output when it fails.
    static bool run(const QString &program, const QStringList &arguments, const QString &folder, QString &error);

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

    // How Debian's programs run, one file per platform: as children on Linux; under Wine as Linux
    // programs that Wine starts and does not track (MosquittoBrokerWindows.cpp).
    struct Native;
    // The Linux user who runs the broker; empty when unknown.
    static QByteArray account();
    // A path as the Linux programs name it.
    static QByteArray hostPath(const QString &path);
    bool launch(QString &error);
    bool running() const;
    // What the broker printed.
    QString output() const;
    // Asks the broker to end (SIGTERM) and waits for it, killing it when it takes too long.
    void end();
    // SIGKILL, and waits.
    void kill();

    const Options options;
    QTemporaryDir dir;
    quint16 listenPort = 0;
    bool prepared = false;
    std::unique_ptr<Native> native;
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
