#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The board service (build/yw3108d) as a child process on the emulated board (or on the real bus:
// board "real"), with a runtime folder of its own, so its socket is
// $XDG_RUNTIME_DIR/yw3108/service.sock there.
class ServiceProcess
{
public:
    explicit ServiceProcess(const QString &board = QStringLiteral("emulated"));
    // Stops the service (SIGTERM) and waits for it.
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    // Starts it with these options and waits until its socket answers; false when it does not.
    // program runs before yw3108d (for example setpriv and its options), empty for none;
    // environment adds NAME=VALUE variables.
    bool start(const QStringList &options = {}, const QStringList &program = {}, const QStringList &environment = {});
    // Its socket: --socket's where the options give one.
    QString socketPath() const;
    QString runtimeFolder() const { return dir.path(); }
    qint64 pid() const { return process.processId(); }
    void signal(int number);
    // Waits for it to end; its exit code, -1 when it crashed or did not end.
    int waitForExit(int timeoutMs = 10000);
    // What it logged on the standard error so far.
    QByteArray log() { return errors += process.readAllStandardError(); }
    // Waits until its log holds text.
    bool logShows(const QByteArray &text, int timeoutMs = 5000);

private:
    QProcess process;
    QTemporaryDir dir;
    QByteArray errors;
    QString givenSocket;
    QString board;
};

// One client of the service speaking its JSON lines.
class ServiceClient
{
public:
    // Connects and reads the hello; false when either fails.
    bool connectTo(const QString &path);
    QJsonObject hello;
    QLocalSocket socket;

    void send(const QByteArray &line);
    // The next line the service sends, as an object; empty when none comes or the connection ends.
    QJsonObject next(int timeoutMs = 5000);
    // Sends the request and returns the next line.
    QJsonObject request(const QJsonObject &request);
    // Waits until the service closes the connection.
    bool waitForClose(int timeoutMs = 5000);

private:
    QByteArray buffer;
};
