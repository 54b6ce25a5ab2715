#include "framework/KOVMainWindow.h"

#include "base/KOVUserSettings.h"
#include "framework/KOVAboutDialog.h"
#include "base/KOVPause.h"
#include "framework/KOVPrompts.h"
#include "framework/KOVTextFit.h"
#include "base/KOVVersionInfo.h"
#include "framework/KOVWindowGeometry.h"
#include "trace/KOVTrace.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProcess>
#include <QSettings>
#include <QSplashScreen>
#include <QStatusBar>

KOVMainWindow::KOVMainWindow()
    : KOVMainWindow(KOVVersionInfo::instance())
{
}

KOVMainWindow::KOVMainWindow(const KOVVersionInfo *versionInfo)
    : versionInfo(versionInfo)
{
    initKOVMainWindow();
}

KOVMainWindow::~KOVMainWindow() = default;

void KOVMainWindow::reset() {}

void KOVMainWindow::onOffTrace(bool on)
{
    // Off uses level -1, which no trace call passes, and masks every telegram class.
    kovTrace.traceLevel = on ? 10 : -1;
    kovTrace.traceMask = on ? 0x7FFFFFFFu : 0u;
}

void KOVMainWindow::updateStatusBar() {}

void KOVMainWindow::readoutRegisters() {}

void KOVMainWindow::autoUpdate(bool) {}

void KOVMainWindow::viewRegMap() {}

void KOVMainWindow::viewTraceWindow() {}

void KOVMainWindow::upgradeFirmware() {}

void KOVMainWindow::showHelp()
{
    helpProcess = new QProcess;
    // The viewer may outlive the window; the object goes once the viewer has ended or never started.
    QProcess *process = helpProcess;
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process, &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start(QStringLiteral("assistant"),
                   {QStringLiteral("-collectionFile"), QStringLiteral("help/help.qhc"),
                    QStringLiteral("-enableRemoteControl")},
                   QIODevice::ReadWrite);
}

void KOVMainWindow::initKOVMainWindow()
{
    title = versionInfo->getProductName();
    if (productVersion.isEmpty())
        productVersion = versionInfo->getProductVersion();
    internalRelease = versionInfo->isInternalRelease();

    const QPixmap picture(QStringLiteral(":/kovlogo.png"));

    if (internalRelease) {
        title += QStringLiteral(" \nINTERNAL RELEASE!!!");
        qApp->setStyleSheet(QStringLiteral("QTabWidget > *, .QWidget {background-image:url(:/internal_bg.png);"
                                           "background-position: center center;background-repeat: none;}"));
    }

    aboutDialog = std::make_unique<KOVAboutDialog>();
    aboutDialog->applicationNameLabel->setText(title);
    aboutDialog->setWindowTitle(title);
    aboutDialog->applicationVersionLabel->setText(QStringLiteral("Product Version: ") + productVersion);

    splashAlignment = Qt::AlignBottom | Qt::AlignHCenter;
    splash = std::make_unique<QSplashScreen>(picture);
    splash->setWindowOpacity(0);

    if (internalRelease) {
        KOVPrompts::critical(this, QStringLiteral("I N T E R N A L  R E L E A S E !!!"),
                             QStringLiteral("Please note that you're using an internal version of this software!<br>")
                                 + QStringLiteral(" ") + QString(9, QLatin1Char('\t'))
                                 + QStringLiteral("This version <b>MUST NOT</b> be sent to any customer!"),
                             QMessageBox::Ok);
    } else {
        splash->show();
        for (int step = 0; step < 20; ++step) {
            splash->setWindowOpacity(step * 0.05);
            // Let the splash paint at its new opacity before the GUI thread blocks again.
            QCoreApplication::processEvents();
            KOVPause::wait(75);
        }
    }

    showSplashMessage(tr("Initializing trace module..."));
    createActions();
    createMenus();
    createStatusBar();

    showSplashMessage(tr("Initializing communication module..."));
    if (!internalRelease)
        KOVPause::wait(1000);

    setWindowTitle(title);
    showSplashMessage(tr("Initializing GUI..."));

    centralArea = new QWidget(this);
    setCentralWidget(centralArea);
}

void KOVMainWindow::createMenus()
{
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(resetAct);
    fileMenu->addSeparator();
    fileMenu->addAction(readoutAct);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAct);

    viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    viewMenu->addAction(regMapAct);
    viewMenu->addAction(traceWindowAct);

    settingsMenu = menuBar()->addMenu(tr("&Settings"));
    settingsMenu->addAction(traceOnOffAct);
    settingsMenu->addSeparator();
    settingsMenu->addAction(autoUpdateAct);
    settingsMenu->addAction(chipDetectionAct);

    helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(aboutAct);
    helpMenu->addSeparator();
    helpMenu->addAction(firmwareUpdateAct);

    // Not in any menu: the shortcut works through the window itself.
    addAction(superUserAct);
    statusBar()->showMessage(tr("Ready"));
}

void KOVMainWindow::createActions()
{
    exitAct = new QAction(tr("E&xit"), this);
    exitAct->setShortcut(QKeySequence(tr("Ctrl+Q")));
    exitAct->setStatusTip(tr("Exit the application"));
    connect(exitAct, &QAction::triggered, this, &KOVMainWindow::exit);

    aboutAct = new QAction(QIcon(QStringLiteral(":/about.png")), tr("&About"), this);
    aboutAct->setStatusTip(tr("Show application about box"));
    connect(aboutAct, &QAction::triggered, this, &KOVMainWindow::about);

    superUserAct = new QAction(this);
    superUserAct->setShortcut(QKeySequence(tr("Ctrl+Alt+S")));
    connect(superUserAct, &QAction::triggered, this, &KOVMainWindow::superUserMode);

    resetAct = new QAction(tr("Re&set"), this);
    resetAct->setStatusTip(tr("Chip reset"));
    resetAct->setVisible(false);
    connect(resetAct, &QAction::triggered, this, &KOVMainWindow::reset);

    traceOnOffAct = new QAction(tr("Switch Trace on/off"), this);
    traceOnOffAct->setShortcut(QKeySequence(tr("Ctrl+Shift+T")));
    traceOnOffAct->setStatusTip(tr("Use to turn on/off tracer"));
    traceOnOffAct->setEnabled(true);
    traceOnOffAct->setCheckable(true);
    traceOnOffAct->setChecked(true);
    connect(traceOnOffAct, &QAction::triggered, this, &KOVMainWindow::onOffTrace);

    regMapAct = new QAction(QIcon(QStringLiteral(":/registry.png")), tr("Register &Map"), this);
    regMapAct->setShortcut(QKeySequence(tr("Ctrl+M")));
    regMapAct->setStatusTip(tr("Show the register map window"));
    connect(regMapAct, &QAction::triggered, this, &KOVMainWindow::viewRegMap);

    traceWindowAct = new QAction(QIcon(QStringLiteral(":/form_blue.png")), tr("Trace &Window"), this);
    traceWindowAct->setShortcut(QKeySequence(tr("Ctrl+T")));
    traceWindowAct->setStatusTip(tr("Show trace window"));
    connect(traceWindowAct, &QAction::triggered, this, &KOVMainWindow::viewTraceWindow);

    autoUpdateAct = new QAction(tr("Automatic &Update"), this);
    autoUpdateAct->setShortcut(QKeySequence(tr("Ctrl+U")));
    autoUpdateAct->setStatusTip(tr("Turn on/off automatic GUI update functionality"));
    autoUpdateAct->setCheckable(true);
    connect(autoUpdateAct, &QAction::triggered, this, &KOVMainWindow::autoUpdate);

    readoutAct = new QAction(QIcon(QStringLiteral(":/RefreshArrow_Green_32x32.png")), tr("&Readout Registers"), this);
    readoutAct->setShortcut(QKeySequence(tr("Ctrl+R")));
    readoutAct->setStatusTip(tr("Readout all the registers once"));
    connect(readoutAct, &QAction::triggered, this, &KOVMainWindow::readoutRegisters);

    firmwareUpdateAct = new QAction(QIcon(QStringLiteral(":/cpu.png")), tr("&Firmware Update"), this);
    firmwareUpdateAct->setShortcut(QKeySequence(tr("Ctrl+F")));
    firmwareUpdateAct->setStatusTip(tr("Start update procedure for connected Demo Board"));

    chipDetectionAct = new QAction(QIcon(QStringLiteral(":/cpu.png")), tr("&Enable Chip Detection"), this);
    chipDetectionAct->setShortcut(QKeySequence(tr("Ctrl+Shift+C")));
    chipDetectionAct->setStatusTip(tr("En/Disable automatic chip detection"));
    chipDetectionAct->setCheckable(true);
    chipDetectionAct->setChecked(false);
}

void KOVMainWindow::writeSettings()
{
    KOVUserSettings settings(title);
    settings.beginGroup(QStringLiteral("KOVMainWindow"));
    KOVWindowGeometry::save(settings, this);
    settings.endGroup();
}

void KOVMainWindow::readSettings()
{
    KOVUserSettings settings(title);
    settings.beginGroup(QStringLiteral("KOVMainWindow"));
    KOVWindowGeometry::restore(settings, this);
    settings.endGroup();
}

void KOVMainWindow::createStatusBar()
{
    usbLabel = new QLabel(QStringLiteral(" USB "), this);
    setFixedWidthForTexts(usbLabel, {usbLabel->text()}, 40);
    usbLabel->setAlignment(Qt::AlignHCenter);
    statusBar()->addPermanentWidget(usbLabel);

    chipLabel = new QLabel(QStringLiteral("Not identified"), this);
    // Derived windows show their chip's name here, which is shorter than "Not identified".
    setFixedWidthForTexts(chipLabel, {chipLabel->text()}, 80);
    chipLabel->setAlignment(Qt::AlignHCenter);
    statusBar()->addPermanentWidget(chipLabel);
}

void KOVMainWindow::closeSplash()
{
    showSplashMessage(tr("Starting up..."));
    KOVPause::wait(1000);
    splash->close();
}

void KOVMainWindow::closeEvent(QCloseEvent *event)
{
    writeSettings();
    event->accept();
}

void KOVMainWindow::exit()
{
    close();
}

void KOVMainWindow::about()
{
    if (aboutDialog)
        aboutDialog->exec();
}

void KOVMainWindow::superUserMode()
{
    superUser = !superUser;
    emit modeChanged(superUser);
}

void KOVMainWindow::showSplashMessage(const QString &message)
{
    splash->showMessage(message, splashAlignment, Qt::white);
}
