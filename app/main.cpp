#include "app/KOVVersionInfo.h"
#include "sensor/MainWindowYW3108.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    const KOVVersionInfo *versionInfo = KOVVersionInfo::instance();
    QCoreApplication::setApplicationName(versionInfo->getProductName());
    QCoreApplication::setOrganizationName(versionInfo->getCompanyName());

    // Each product version keeps its own files beside the user's settings.
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                             QCoreApplication::applicationName());
    QDir().mkpath(QFileInfo(settings.fileName()).absolutePath() + QLatin1Char('/') + versionInfo->getProductVersion()
                  + QLatin1Char('/'));

    Q_INIT_RESOURCE(framework);
    Q_INIT_RESOURCE(application);

    // With YW3108_BOARD=emulated the HID backend is the emulated bus with a demo board plugged in.
    MainWindowYW3108 *window = new MainWindowYW3108;
    QCoreApplication::processEvents();
    window->show();
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    app.exec();

    delete window;
    return 0;
}
