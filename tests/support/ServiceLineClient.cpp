// A client of the board service in a process of its own, for tests that kill or stop one:
// connects to the socket given, sends each further argument as a line, prints every line the
// service sends on the standard output, and stays connected until the service closes.

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: yw3108-service-line-client SOCKET [LINE...]\n", stderr);
        return 64;
    }
    QLocalSocket socket;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&socket] {
        const QByteArray bytes = socket.readAll();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, &app, &QCoreApplication::quit);
    socket.connectToServer(arguments.at(1));
    if (!socket.waitForConnected(5000)) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(arguments.at(1)));
        return 69;
    }
    for (const QString &line : arguments.mid(2))
        socket.write(line.toUtf8() + '\n');
    return app.exec();
}
