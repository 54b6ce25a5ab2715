#include "regmap/RegisterMap.h"

#include "base/KOVUserSettings.h"
#include "framework/KOVPrompts.h"
#include "framework/KOVWindowGeometry.h"
#include "framework/KOVWrappingStatusBar.h"
#include "comm/KOVCommunication.h"
#include "regmap/RegisterSettingsDock.h"
#include "regmap/RegisterTable.h"
#include "regmap/RegisterValueDialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QMutex>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>

namespace {
QString settingsGroup()
{
    return QStringLiteral("RegMap_Window");
}
QString notLiveText()
{
    return RegisterMap::tr("No chip identified: the values shown are the last ones read, and nothing can be written.");
}

uchar writableMask(const RegisterDescription &reg)
{
    uchar mask = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (!reg.bits.at(bit).ro)
            mask |= uchar(1u << bit);
    }
    return mask;
}

// An entry without an address (a comment in the file) has no register to write.
bool acceptsValues(const RegisterDescription &reg)
{
    return !reg.readOnly && !reg.address.isEmpty();
}

bool isSelectedSubRegister(const RegisterDescription &reg)
{
    return reg.control && reg.address.contains(QLatin1Char('-'));
}

QString writeFailureText(const RegisterDescription &reg, int status)
{
    return RegisterMap::tr("Register %1 was not written: %2.").arg(reg.address, KOVCommunication::statusText(status));
}

QString chipGoneText()
{
    return RegisterMap::tr("The chip no longer answers.");
}

// The working directory first, then beside the program, for a start from another folder (a
// shortcut's own, a script's, the Run dialog's). Where it is in neither, the error names both.
void loadFromWorkingDirectoryOrBeside(RegisterDescriptionFile &description, const QString &registerFile)
{
    const QString name = registerFile.isEmpty() ? QStringLiteral("register_map.xml") : registerFile;
    const QString beside = QCoreApplication::applicationDirPath();
    const bool here = QFileInfo::exists(name);
    const bool besideProgram = !QFileInfo(name).isAbsolute() && QFileInfo::exists(beside + QLatin1Char('/') + name);
    try {
        description.loadRegisterFile(here || !besideProgram ? QStringLiteral(".") : beside, registerFile);
    } catch (const QString &error) {
        if (here || besideProgram)
            throw;
        throw error + QLatin1Char(' ')
            + RegisterMap::tr("It is neither in the working directory (%1) nor beside the program (%2).")
                  .arg(QDir::toNativeSeparators(QDir::currentPath()), QDir::toNativeSeparators(beside));
    }
}
}

RegisterMap::RegisterMap(QObject *modeSource, KOVCommunication *com, const QString &registerFile, QMutex *mutex)
    : QMainWindow(nullptr)
    , com(com)
{
    loadFromWorkingDirectoryOrBeside(description, registerFile);
    if (!mutex) {
        ownMutex = std::make_unique<QMutex>();
        mutex = ownMutex.get();
    }
    this->mutex = mutex;
    readoutList = description.buildReadoutList();

    table = new RegisterTable(&description, this);
    setCentralWidget(table);
    // Its explanations are longer than the table is wide.
    setStatusBar(new KOVWrappingStatusBar);
    setWindowTitle(tr("YW3108 Register Map"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint);

    readoutAct = new QAction(tr("&Readout Registers"), this);
    readoutAct->setShortcut(QKeySequence(tr("Ctrl+R")));
    connect(readoutAct, SIGNAL(triggered()), this, SLOT(readOnce()));
    hexAction = new QAction(tr("&Toggle Value Hex/Dec"), this);
    hexAction->setShortcut(QKeySequence(tr("Ctrl+V")));
    hexAction->setCheckable(true);
    connect(hexAction, &QAction::triggered, this, &RegisterMap::changeValueBase);
    stayOnTopAction = new QAction(tr("&Stay On Top"), this);
    stayOnTopAction->setShortcut(QKeySequence(tr("Ctrl+S")));
    stayOnTopAction->setCheckable(true);
    connect(stayOnTopAction, &QAction::triggered, this, &RegisterMap::stayOnTop);
    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(readoutAct);
    viewMenu = menuBar()->addMenu(tr("&View"));
    viewMenu->addAction(hexAction);
    viewMenu->addAction(stayOnTopAction);
    changeValueBase();

    connect(com, qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged), this,
            &RegisterMap::onDataChanged);
    connect(table, &QTableWidget::itemPressed, this, &RegisterMap::onItemPressed);
    if (modeSource)
        connect(modeSource, SIGNAL(modeChanged(bool)), this, SLOT(onModeChanged(bool)));
    if (description.isValueEditable()) {
        // A double click opens the value dialog; an in-place editor opened by the same click
        // would stay open behind it. Typing into the value cell still edits it in place.
        table->setEditTriggers(table->editTriggers() & ~QAbstractItemView::DoubleClicked);
        connect(table, &QTableWidget::itemDoubleClicked, this, &RegisterMap::onItemDoubleClick);
    }
    // Queued, so that a row is redrawn after the handler that changed the register finishes.
    connect(this, &RegisterMap::registerChanged, this, &RegisterMap::onUpdateThreadChanged, Qt::QueuedConnection);

    setMinimumHeight(200);
    setMinimumWidth(200);
    // Without stored settings the whole table between the menu and status bars, as far as the
    // screen has room.
    resize(table->fullWidth(), menuBar()->sizeHint().height() + table->fullHeight() + 2 * table->frameWidth()
                                   + statusBar()->sizeHint().height());
    KOVUserSettings settings(QStringLiteral("RIR IDU"));
    settings.beginGroup(settingsGroup());
    KOVWindowGeometry::restore(settings, this);

    connect(table, &QTableWidget::cellChanged, this, &RegisterMap::onItemChanged);
}

RegisterMap::~RegisterMap() = default;

QList<uchar> RegisterMap::readableRegisters() const
{
    QList<uchar> addresses;
    for (const ReadoutEntry &entry : readoutList)
        addresses.append(uchar(entry.address));
    return addresses;
}

bool RegisterMap::hasAddress(const QString &address) const
{
    return description.hasAddress(address);
}

bool RegisterMap::sendRegisterValue(const QString &address, int value, QString *failure)
{
    // Refused before anything else, so that no command counts as done while nothing can be written.
    if (!acceptsEdits()) {
        if (failure)
            *failure = notLiveText();
        return false;
    }
    const int row = description.indexOfAddress(address);
    if (row < 0 || value < 0 || value > 0xFF)
        return false;
    const RegisterDescription reg = description.registerDescription(row);
    if (!acceptsValues(reg))
        return false;
    const int status = writeRow(reg, uchar(value), writableMask(reg));
    showWriteResult(reg, status);
    if (status != 0 && failure)
        *failure = writeFailureText(reg, status);
    return status == 0;
}

void RegisterMap::saveAndClose()
{
    // closeEvent stores the settings; a hidden window gets its close event too.
    close();
}

void RegisterMap::setChipIdentified(bool identified)
{
    readoutAct->setEnabled(identified);
    table->setLive(identified);
    const QString shown = statusBar()->currentMessage();
    if (!identified) {
        // A write that just failed is why the chip was checked: both stay told until the next edit.
        if (shown.isEmpty() || shown != lostText) {
            lostText = !shown.isEmpty() && shown == writeFailure ? shown + QLatin1Char(' ') + chipGoneText()
                                                                 : notLiveText();
            statusBar()->showMessage(lostText);
        }
    } else if (shown == notLiveText() || shown == lostText) {
        statusBar()->clearMessage();
    }
    emit chipIdentifiedChanged(identified);
}

bool RegisterMap::isChipIdentified() const
{
    return table->isLive();
}

bool RegisterMap::acceptsEdits()
{
    if (table->isLive())
        return true;
    statusBar()->showMessage(notLiveText());
    return false;
}

void RegisterMap::showWriteResult(const RegisterDescription &reg, int status)
{
    writeFailure = status == 0 ? QString() : writeFailureText(reg, status);
    if (status == 0)
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(writeFailure);
}

int RegisterMap::writeRow(const RegisterDescription &reg, uchar value, uchar mask)
{
    const uchar address = uchar(RegisterDescriptionFile::addressPart(reg.address));
    if (isSelectedSubRegister(reg)) {
        const uchar subAddress = uchar(RegisterDescriptionFile::subAddressPart(reg.address));
        com->setControlRegister(reg.control->address, reg.control->mask());
        return mask == 0xFF ? com->writeSubRegister(address, value, subAddress, true, true, 1)
                            : com->modifySubRegister(address, mask, value, subAddress, true, true, 1);
    }
    return mask == 0xFF ? com->writeRegister(address, value, verifyWrites, true, 1)
                        : com->modifyRegister(address, mask, value, verifyWrites, true, 1);
}

void RegisterMap::onUpdateThreadChanged(QString regAddress, unsigned char regValue, bool isSubRegister,
                                        unsigned char regSubaddress)
{
    if (isSubRegister)
        regAddress += QLatin1Char('-') + QString::number(regSubaddress);
    const int row = description.indexOfAddress(regAddress);
    if (row >= 0)
        table->showValue(row, regValue);
}

void RegisterMap::onItemPressed(QTableWidgetItem *item)
{
    if (!table->isWritableBit(item) || !acceptsEdits())
        return;
    table->flipBit(item);
    const int row = item->row();
    const uchar value = uchar(table->cellValue(row, 0xFF));
    const RegisterDescription reg = description.registerDescription(row);
    const int status = writeRow(reg, value, 0xFF);
    showWriteResult(reg, status);
    if (status != 0) {
        table->flipBit(item);
        return;
    }
    emit registerChanged(reg.address, value, reg.control != nullptr,
                         uchar(RegisterDescriptionFile::subAddressPart(reg.address)));
}

void RegisterMap::onItemChanged(int row, int column)
{
    lastChangedColumn = column;
    if (column != RegisterTable::ValueColumn)
        return;
    // An editor opened while the chip was identified can still close after it was lost.
    const uchar shown = table->shownValue(row);
    if (!acceptsEdits()) {
        table->showValue(row, shown);
        return;
    }
    const QString typed = table->item(row, column)->text();
    uchar value = 0;
    if (!table->applyEditedValue(row, &value)) {
        // A number beyond 8 bits is refused like any other text the register cannot hold, not
        // cut to its low byte (300 would write 44).
        uint typedValue = 0;
        KOVPrompts::warning(this, tr("YW3108 Register Map"),
                            RegisterTable::valueRefusal(typed, table->isHexMode(), &typedValue) + QLatin1Char('\n')
                                + tr("Nothing was written."));
        return;
    }
    // The cell already shows what was typed, so the map's own echo of the write is held back;
    // the other views of the register (the sensor panel) follow it through dataChanged.
    const QSignalBlocker blocker(this);
    const RegisterDescription reg = description.registerDescription(row);
    const int status = writeRow(reg, value, 0xFF);
    showWriteResult(reg, status);
    if (status != 0)
        table->showValue(row, shown);
}

void RegisterMap::onItemDoubleClick(QTableWidgetItem *item)
{
    if (!item || item->column() != RegisterTable::ValueColumn)
        return;
    const RegisterDescription reg = description.registerDescription(item->row());
    if (!acceptsValues(reg) || !acceptsEdits())
        return;
    RegisterValueDialog dialog(int(table->cellValue(item->row(), 0)), table->isHexMode(), this);
    if (dialog.exec() == QDialog::Accepted)
        showWriteResult(reg, writeRow(reg, dialog.value(), writableMask(reg)));
}

void RegisterMap::onModeChanged(bool on)
{
    if (commandsDock) {
        removeDockWidget(commandsDock);
        delete commandsDock;
        commandsDock = nullptr;
    }
    if (on) {
        commandsDock = new RegisterSettingsDock(this);
        addDockWidget(Qt::BottomDockWidgetArea, commandsDock);
    }
}

void RegisterMap::readOnce(bool doemit)
{
    if (!com->isConnected() || !mutex->tryLock())
        return;
    for (const ReadoutEntry &entry : readoutList) {
        uchar value = 0;
        int status = 0;
        if (entry.isSubRegister) {
            // Without its control the sub-register cannot be selected; reading would give the
            // value of whatever sub-register is selected now.
            if (!entry.control)
                continue;
            com->setControlRegister(entry.control->address, entry.control->mask());
            status = com->readSubRegister(uchar(entry.address), &value, entry.subAddress, true, 1);
        } else {
            status = com->readRegister(uchar(entry.address), &value, doemit, 1);
        }
        // A failed read has no value to show.
        if (status == 0)
            emit registerChanged(QString::number(entry.address), value, entry.isSubRegister, entry.subAddress);
    }
    mutex->unlock();
    emit readOnceFinished();
}

void RegisterMap::onGuiChanged(unsigned short address, unsigned char subAddress)
{
    uchar value = 0;
    if (!subAddress) {
        com->readRegister(uchar(address), &value, true, 1);
        return;
    }
    const QString key = QString::number(address) + QLatin1Char('-') + QString::number(subAddress);
    const std::unique_ptr<RegisterControl> control = description.controlOf(description.indexOfAddress(key));
    if (!control)
        return;
    com->setControlRegister(control->address, control->mask());
    com->readSubRegister(uchar(address), &value, subAddress, true, 1);
}

void RegisterMap::changeValueBase()
{
    table->toggleBase();
    hexAction->setChecked(table->isHexMode());
}

void RegisterMap::stayOnTop(bool on)
{
    const QPoint position = pos();
    setWindowFlags(on ? Qt::Window | Qt::WindowStaysOnTopHint : Qt::Window);
    move(position);
    show();
}

void RegisterMap::onDataChanged(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char val)
{
    emit registerChanged(QString::number(reg), val, isSubreg, subreg);
}

void RegisterMap::writeSettings()
{
    KOVUserSettings settings(QStringLiteral("RIR IDU"));
    settings.beginGroup(settingsGroup());
    KOVWindowGeometry::save(settings, this);
    // Kept for earlier versions of the program, which restore from it.
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("visible"), isVisible());
}

void RegisterMap::closeEvent(QCloseEvent *event)
{
    writeSettings();
    event->accept();
}

void RegisterMap::showEvent(QShowEvent *event)
{
    setMaximumWidth(table->fullWidth());
    readoutAct->trigger();
    QMainWindow::showEvent(event);
}
