#pragma once

#include "regmap/RegisterDescriptionFile.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <memory>
#include <vector>

class KOVCommunication;
class QAction;
class QMenu;
class QMutex;
class QTableWidgetItem;
class RegisterSettingsDock;
class RegisterTable;

// The register map window: one row per register of the description file, bits that write the
// register when clicked, an editable value and, when the file allows it, a value dialog. Shows
// every change the communication object reports and every value pushed to
// onUpdateThreadChanged.
class RegisterMap : public QMainWindow
{
    Q_OBJECT

public:
    // Throws the loader's error text (a QString) when the description cannot be loaded. An empty
    // registerFile means "register_map.xml" in the working directory; without a mutex the window
    // makes its own. modeSource, when given, is a QObject with a modeChanged(bool) signal.
    RegisterMap(QObject *modeSource, KOVCommunication *com, const QString &registerFile, QMutex *mutex);
    ~RegisterMap() override;

    // Low byte of the address of every register that bulk reads include, in file order.
    QList<uchar> readableRegisters() const;
    QAction *readoutAction() const { return readoutAct; }
    bool hasAddress(const QString &address) const;
    // Writes value to the register with this address text, leaving its read-only bits as the
    // chip has them. False for an unknown or read-only register; false, with failure set to the
    // text the status bar then shows, for a write refused while no chip is identified or failed.
    bool sendRegisterValue(const QString &address, int value, QString *failure = nullptr);
    void saveAndClose();
    // Whether the board's chip is identified. Without one the map keeps the last values read,
    // greyed, reads nothing and refuses every edit with a message in its status bar.
    void setChipIdentified(bool identified);
    bool isChipIdentified() const;

signals:
    void registerChanged(QString regAddress, unsigned char regValue, bool isSubRegister, unsigned char regSubAddress);
    void readOnceFinished();
    void chipIdentifiedChanged(bool identified);

public slots:
    void onUpdateThreadChanged(QString regAddress, unsigned char regValue, bool isSubRegister,
                               unsigned char regSubaddress);
    virtual void onItemPressed(QTableWidgetItem *item);
    void onItemChanged(int row, int column);
    void onItemDoubleClick(QTableWidgetItem *item);
    void onModeChanged(bool on);
    virtual void readOnce(bool doemit = true);
    void onGuiChanged(unsigned short address, unsigned char subAddress);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void changeValueBase();
    void stayOnTop(bool on);
    virtual void onDataChanged(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char val);

private:
    // Writes the bits of mask (all of them for 0xFF) through the row's control register when it
    // is a sub-register with a valid control, as a plain register otherwise.
    int writeRow(const RegisterDescription &reg, uchar value, uchar mask);
    // False, after telling so in the status bar, while no chip is identified.
    bool acceptsEdits();
    // Tells in the status bar how a write of the row ended: failures stay until the next write.
    void showWriteResult(const RegisterDescription &reg, int status);
    void writeSettings();

    KOVCommunication *com;
    std::vector<ReadoutEntry> readoutList;
    RegisterDescriptionFile description;
    RegisterTable *table = nullptr;
    bool verifyWrites = false;
    std::unique_ptr<QMutex> ownMutex;
    QMutex *mutex;
    RegisterSettingsDock *commandsDock = nullptr;
    int lastChangedColumn = 0;
    QAction *hexAction = nullptr;
    QAction *readoutAct = nullptr; // named apart from readoutAction(), which hands it out
    QAction *stayOnTopAction = nullptr;
    QMenu *fileMenu = nullptr;
    QMenu *viewMenu = nullptr;
    // The failure of the latest write, and what the status bar told when the chip was lost.
    QString writeFailure;
    QString lostText;
};
