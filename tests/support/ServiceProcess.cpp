#include "support/ServiceProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <csignal>

ServiceProcess::ServiceProcess(const QString &board)
    : board(board)
{
}

ServiceProcess::~ServiceProcess()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool ServiceProcess::start(const QStringList &options, const QStringList &program, const QStringList &added)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    for (const char *name : {"YW3108_BOARD", "YW3108_EMULATED_BOARDS", "YW3108_EMULATED_HELD",
                             "YW3108_EMULATED_MUTE_AFTER", "YW3108_EMULATED_FRAME_TIMING", "YW3108_SERVICE"})
        environment.remove(QLatin1String(name));
    for (const QString &variable : added)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    // Its log is what the tests wait on.
    process.setReadChannel(QProcess::StandardError);
    const int socketOption = options.indexOf(QStringLiteral("--socket"));
    givenSocket = socketOption >= 0 ? options.value(socketOption + 1) : QString();
    QStringList arguments = program;
    arguments << QStringLiteral(YW3108D_PATH) << QStringLiteral("--board") << board << options;
    process.start(arguments.takeFirst(), arguments);
    if (!process.waitForStarted(5000))
        return false;
    // The socket appears once the service listens; a real process needs a few milliseconds.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(100))
            return true;
        if (process.waitForFinished(5))
            return false;
    }
    return false;
}

QString ServiceProcess::socketPath() const
{
    if (!givenSocket.isEmpty())
        return givenSocket;
    return QDir(dir.path()).filePath(QStringLiteral("yw3108/service.sock"));
}

void ServiceProcess::signal(int number)
{
    ::kill(pid_t(process.processId()), number);
}

int ServiceProcess::waitForExit(int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return -1;
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

bool ServiceProcess::logShows(const QByteArray &text, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!log().contains(text)) {
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0 || !process.waitForReadyRead(int(left)))
            return log().contains(text);
    }
    return true;
}

bool ServiceClient::connectTo(const QString &path)
{
    socket.connectToServer(path);
    if (!socket.waitForConnected(5000))
        return false;
    hello = next().value(QLatin1String("hello")).toObject();
    return !hello.isEmpty();
}

void ServiceClient::send(const QByteArray &line)
{
    socket.write(line);
    socket.flush();
}

QJsonObject ServiceClient::next(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int end = buffer.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            return QJsonDocument::fromJson(line).object();
        }
        buffer += socket.readAll();
        if (buffer.contains('\n'))
            continue;
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0 || socket.state() != QLocalSocket::ConnectedState || !socket.waitForReadyRead(int(left))) {
            buffer += socket.readAll();
            if (!buffer.contains('\n'))
                return {};
        }
    }
}

QJsonObject ServiceClient::request(const QJsonObject &request)
{
    send(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    return next();
}

bool ServiceClient::waitForClose(int timeoutMs)
{
    if (socket.state() == QLocalSocket::UnconnectedState)
        return true;
    return socket.waitForDisconnected(timeoutMs) || socket.state() == QLocalSocket::UnconnectedState;
}
