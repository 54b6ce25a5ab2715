#pragma once

#include "framework/KOVMainWindow.h"
#include "comm/KOVDeviceDetector.h"
#include "comm/hid/HidBackend.h"
#include "ui_YW3108MainWindow.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class KOVTraceWindow;
class QActionGroup;
class QMenu;
class RegisterMap;
class ServiceCommunication;
class YW3108Communication;
class YW3108History;

// The application's main window and the owner of the chip communication, the register map,
// history and trace windows and the device detector. It connects and identifies the demo board
// when it arrives, shows the connection state in the status bar, reads all registers on request
// and runs the firmware update.
class MainWindowYW3108 : public KOVMainWindow, public Ui_YW3108MainWindow
{
    Q_OBJECT

public:
    // Direct: the window opens the board itself, as with the emulated board of the entry point;
    // otherwise it works through the board service where one answers.
    enum class BoardAccess { ServiceWhenRunning, Direct };
    explicit MainWindowYW3108(BoardAccess access = BoardAccess::ServiceWhenRunning);
    ~MainWindowYW3108() override;

    // The message shown for an upgrader error code.
    static QString firmwareResultText(int code);

signals:
    // regAddress is the decimal register address.
    void registerUpdate(QString regAddress, unsigned char regValue, bool isSubreg = false,
                        unsigned char regSubAddress = 0);
    void deviceConnected(bool connected);
    // The user chose a board service: the entry point makes the window anew, which starts with it.
    void reopenRequested();

protected slots:
    void reset() override;
    void viewRegMap() override;
    void viewTraceWindow() override;
    void setPermanentStatusMsg(QString msg);
    void setTempStatusMsg(QString msg);

private slots:
    void autoUpdate(bool status) override;
    void readoutRegisters() override;
    void upgradeFirmware() override;
    void hidDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID);
    void hidDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID);
    void on_pbShowHistory_clicked();
    // A board picked in the Board menu: remembered, and the window moves over to it.
    void chooseBoard(QAction *action);
    // "Connect to Service...": asks for the service's address and connects the window to it.
    void connectToService();

protected:
    void updateStatusBar() override;
    void createMenus() override;
    void createActions() override;
    void createStatusBar() override;
    void closeEvent(QCloseEvent *event) override;
    // The board in use, shown in the status bar.
    void showBoardInUse();

private:
    // Reads the identity register and shows the result; quiet keeps a failure of the read from
    // asking for another check.
    void identifyChip(bool quiet);
    // After a failed transfer: the board may have gone, or its chip stopped answering.
    void recheckChip();
    // While the board is attached and its chip unidentified, the identification is tried again,
    // quietly, after 1, 2, 4 ... and then every 30 s; an identification or a removal ends that.
    void scheduleChipRecheck();
    void stopChipRecheck();
    // Enables the panel and the readout actions only while the chip is identified.
    void showChipState(bool wasUnidentified);
    void showBootloaderNotice();
    // While upgrading, the boards present beside the one being updated are bystanders: the
    // board being updated comes back at another path, and they must not be taken for it.
    void setUpgrading(bool on);
    // The wait cursor while the board is talked to: a transfer holds the window until the board
    // answers or its time-out ends.
    void showBusy();
    // A board there in its bootloader: USB green, "Bootloader" for the chip, nothing connected.
    void showBootloaderState();
    // Whether a demo board that runs its application (not one standing beside an update) is present.
    bool applicationBoardPresent() const;
    // The connection step of the attach sequence: the board remembered from the Board menu when
    // it is present, else the first present that opens; during a firmware update never one of
    // the boards that stood beside the one being updated.
    void connectBoard();
    // The window is connected to a board that is still present (leaving is gone already, whatever
    // the system lists): events of other boards then change only the menu.
    bool boardInUse(const QString &leaving) const;
    // The Board menu shows while more than one demo board is present; leaving is gone already.
    void updateBoardMenu(const QString &leaving = QString());
    // The demo boards the window can work with: the service's, else those on this machine.
    QVector<HidDeviceInfo> boardsPresent() const;
    // The path of the board the window works with; empty while none.
    QString boardPathInUse() const;
    // Through the service: the board of the service the window works with, taken as the
    // direct window takes a board that arrives.
    void attachServiceBoards();
    // Events from the service: other clients' changes, boards arriving and leaving; the
    // connection's end.
    void takeServiceEvents();
    // The service ended the connection: the board is shown as gone until the service is back.
    void serviceLost();
    // Tries to connect again after 1, 2, 4 ... and then every 30 s.
    void scheduleServiceReconnect();
    void reconnectService();
    // Connected (again): subscribed, the status bar says so, and the board is read again.
    void serviceConnected();
    void showServiceState(bool connected);

    KOVDeviceDetector deviceDetector;
    // The windows are top-level, so owned here; declared after the communication they use, they
    // go before it.
    std::unique_ptr<YW3108Communication> communication;
    std::unique_ptr<KOVTraceWindow> traceWindow;
    std::unique_ptr<RegisterMap> registerMap;
    std::unique_ptr<YW3108History> historyWindow;
    QList<uchar> registerAddresses;
    // chipLabel shows "Not identified".
    bool chipUnidentified = true;
    bool bootloaderAttached = false;
    bool upgrading = false;
    bool busy = false;
    // The delay of the last re-check asked for (0: the next starts the backoff over), whether one
    // waits, and the round it belongs to: a re-check of an ended round does nothing.
    int recheckDelayMs = 0;
    bool recheckPending = false;
    quint32 recheckRound = 0;
    QMenu *boardMenu = nullptr;
    QActionGroup *boardActions = nullptr;
    // While upgrading: the application boards present beside the one being updated.
    QStringList bystanders;
    // What the status bar says of a board waiting in its bootloader: after a failed update,
    // what failed.
    QString waitingNotice;
    // The board in use, at the left of the USB label: its serial number, else its path.
    QLabel *boardLabel = nullptr;
    QAction *historyAct = nullptr;
    QAction *connectServiceAct = nullptr;
    // The service the window works through (communication itself), or none.
    ServiceCommunication *service = nullptr;
    // "Through the board service", at the left of the board label.
    QLabel *serviceLabel = nullptr;
    int serviceRetryMs = 0;
    bool serviceRetryPending = false;
};
