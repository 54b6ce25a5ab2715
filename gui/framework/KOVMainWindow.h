#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>

class KOVAboutDialog;
class KOVVersionInfo;
class QAction;
class QCloseEvent;
class QLabel;
class QMenu;
class QProcess;
class QSplashScreen;

// The framework main window: splash and start-up sequence, standard actions and menus, the two
// permanent status bar labels, the stored window position, help, about box and super-user switch.
// Chip windows derive from it and supply the behaviour behind the actions.
class KOVMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    KOVMainWindow();
    // Runs the start-up over the given version information instead of the build's own
    // (not owned; must outlive the window).
    explicit KOVMainWindow(const KOVVersionInfo *versionInfo);
    ~KOVMainWindow() override;

protected:
    QMenu *fileMenu = nullptr;
    QMenu *settingsMenu = nullptr;
    QMenu *viewMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QLabel *chipLabel = nullptr;
    QLabel *usbLabel = nullptr;
    QString statusText;
    QAction *exitAct = nullptr;
    QAction *aboutAct = nullptr;
    QAction *superUserAct = nullptr;
    QAction *resetAct = nullptr;
    QAction *regMapAct = nullptr;
    QAction *traceWindowAct = nullptr;
    QAction *autoUpdateAct = nullptr;
    QAction *readoutAct = nullptr;
    QAction *traceOnOffAct = nullptr;
    QAction *firmwareUpdateAct = nullptr;
    QAction *chipDetectionAct = nullptr;
    QString title;
    QWidget *centralArea = nullptr;
    QPointer<QProcess> helpProcess;
    std::unique_ptr<QSplashScreen> splash;
    int splashAlignment = Qt::AlignBottom | Qt::AlignHCenter;
    QString productVersion;
    bool internalRelease = false;
    std::unique_ptr<KOVAboutDialog> aboutDialog;
    bool superUser = false;

signals:
    void modeChanged(bool newMode);

    // The slots come first so that the hooks follow them in the virtual table.
protected slots:
    virtual void reset();
    virtual void onOffTrace(bool on);
    virtual void updateStatusBar();
    virtual void readoutRegisters();
    virtual void autoUpdate(bool status);
    virtual void viewRegMap();
    virtual void viewTraceWindow();
    virtual void upgradeFirmware();
    virtual void showHelp();
    void initKOVMainWindow();

protected:
    virtual void createMenus();
    virtual void createActions();
    virtual void writeSettings();
    virtual void readSettings();
    virtual void createStatusBar();
    virtual void closeSplash();

    void closeEvent(QCloseEvent *event) override;

private slots:
    void exit();
    void about();
    void superUserMode();

private:
    void showSplashMessage(const QString &message);

    const KOVVersionInfo *versionInfo;
};
