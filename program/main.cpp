#include "base/KOVVersionInfo.h"
#include "emulator/InstalledDemoBoard.h"
#include "sensor/MainWindowYW3108.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <functional>
#include <memory>

int main(int argc, char *argv[])
{
    // The forms' pixel sizes and the pictures are made for 96 DPI: on a denser screen (144 DPI on
    // Windows at 150 %) Qt scales them, and the window geometry saved in the same units, with it.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // At 150 % the scale is 1.5, not rounded up to 2 (the window would then not fit the screen).
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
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

    // With YW3108_BOARD=emulated the HID backend is an emulated bus with a demo board plugged in,
    // answering in a real board's time; it goes after the window and before the application.
    std::unique_ptr<InstalledDemoBoard> demoBoard;
    if (qgetenv("YW3108_BOARD") == "emulated") {
        demoBoard = std::make_unique<InstalledDemoBoard>(true);
        if (!demoBoard->setupError.isEmpty()) {
            std::fprintf(stderr, "YW3108: %s\n", demoBoard->setupError.toLocal8Bit().constData());
            return 1;
        }
        if (!demoBoard->isPlugged()) {
            std::fputs("YW3108: the emulated demo board could not be plugged in\n", stderr);
            return 1;
        }
    }

    // The emulated board is the window's own: a service running on the machine owns others.
    const MainWindowYW3108::BoardAccess access = demoBoard ? MainWindowYW3108::BoardAccess::Direct
                                                           : MainWindowYW3108::BoardAccess::ServiceWhenRunning;
    std::unique_ptr<MainWindowYW3108> window;
    std::function<void()> open = [&] {
        window = std::make_unique<MainWindowYW3108>(access);
        QCoreApplication::processEvents();
        window->show();
        // Queued: the window that asks is in its own slot.
        QObject::connect(
            window.get(), &MainWindowYW3108::reopenRequested, &app,
            [&] {
                // Its closing must not end the program; a close the user declines keeps it.
                app.setQuitOnLastWindowClosed(false);
                if (window->close()) {
                    window.reset();
                    open();
                }
                app.setQuitOnLastWindowClosed(true);
            },
            Qt::QueuedConnection);
    };
    open();
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, [&app] {
        if (app.quitOnLastWindowClosed())
            app.quit();
    });
    return app.exec();
}
