#include <QCoreApplication>

// The floor of a command-line start: a Qt application that starts and exits, nothing else.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
