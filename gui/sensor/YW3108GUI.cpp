#include "sensor/YW3108GUI.h"

#include "sensor/AntennaTuningDialog.h"
#include "survey/SiteSurveyDialog.h"
#include "sensor/YW3108Communication.h"

#include <QSignalBlocker>

namespace {

constexpr uchar GainMask = 0x3E;
constexpr uchar GainInDoor = 0x24;
constexpr uchar GainOutDoor = 0x1C;
constexpr uchar PowerDownBit = 0x01;
constexpr uchar DisturberMaskBit = 0x20;

} // namespace

YW3108GUI::YW3108GUI(QWidget *parent)
    : QWidget(parent)
    , powerOnIcon(QStringLiteral(":/Application/power_on.png"))
    , powerOffIcon(QStringLiteral(":/Application/power_off.png"))
{
    ui.setupUi(this);
    for (int i = 0; i < 8; ++i)
        ui.coNoiseFloorLevel->addItem(QString::number(i));
    for (int i = 0; i < 16; ++i) {
        ui.coWDTHLevel->addItem(QString::number(i));
        ui.coSREJ->addItem(QString::number(i));
    }
    buzzerGroup.addButton(ui.rbBuzzerOff, 0);
    buzzerGroup.addButton(ui.rbBuzzerLightning, 1);
    buzzerGroup.addButton(ui.rbBuzzerLightningDisturber, 2);
    ui.fBase->setEnabled(false);
}

void YW3108GUI::setCommunication(YW3108Communication *communication)
{
    this->communication = communication;
    ui.coSREJ->setRegister(communication, 2, 0x0F, 0);
    ui.coWDTHLevel->setRegister(communication, 1, 0x0F, 0);
    ui.coNoiseFloorLevel->setRegister(communication, 1, 0x07, 4);
    ui.coMinLightnings->setRegister(communication, 2, 0x03, 4);
}

void YW3108GUI::deviceConnected(bool connected)
{
    showUnmeasured();
    if (tuningDialog)
        tuningDialog->setChipIdentified(connected);
    if (surveyDialog)
        surveyDialog->setChipIdentified(connected);
    if (connected) {
        showBuzzerState();
        ui.fBase->setEnabled(true);
    } else {
        ui.pbCalRCO->setEnabled(false);
        ui.fBase->setEnabled(false);
    }
}

void YW3108GUI::dataChanged(unsigned char reg, unsigned char, bool, unsigned char value)
{
    update(QString::number(reg), value, false, 0);
}

void YW3108GUI::on_rbInDoor_toggled(bool toggled)
{
    // Only this button's slot writes: checking "Out-door" unchecks "In-door", so one modify.
    if (communication
        && communication->modifyRegister(0x00, GainMask, toggled ? GainInDoor : GainOutDoor, true, true, 1) != 0)
        showUnwritten(ui.rbInDoor, ui.rbOutDoor, toggled);
}

void YW3108GUI::on_rbMask_toggled(bool toggled)
{
    if (communication
        && communication->modifyRegister(0x03, DisturberMaskBit, toggled ? DisturberMaskBit : 0, true, true, 1) != 0)
        showUnwritten(ui.rbMask, ui.rbDisplay, toggled);
}

void YW3108GUI::showUnwritten(QRadioButton *writer, QRadioButton *other, bool toggled)
{
    // The choice was not written: the buttons show again what the board holds.
    const QSignalBlocker blocker(writer);
    (toggled ? other : writer)->setChecked(true);
}

void YW3108GUI::update(QString regAddress, unsigned char regValue, bool, unsigned char)
{
    bool isNumber = false;
    const uint address = regAddress.toUInt(&isNumber);
    if (!isNumber)
        return;
    switch (address) {
    case 0: {
        {
            const QSignalBlocker inDoor(ui.rbInDoor);
            const QSignalBlocker outDoor(ui.rbOutDoor);
            const uchar gain = regValue & GainMask;
            if (gain == GainInDoor)
                ui.rbInDoor->setChecked(true);
            else if (gain == GainOutDoor)
                ui.rbOutDoor->setChecked(true);
        }
        const bool poweredDown = regValue & PowerDownBit;
        const bool wasPoweredUp = nextPowerDown;
        nextPowerDown = !poweredDown;
        ui.pbPower->setIcon(poweredDown ? powerOffIcon : powerOnIcon);
        ui.pbPower->setToolTip(poweredDown ? tr("The chip is powered down: click to power it up")
                                           : tr("The chip is powered up: click to power it down"));
        // The chip may be switched from elsewhere (the register map); a readout of a chip that
        // stays powered up keeps the calibration reached so far.
        if (poweredDown || !wasPoweredUp)
            showCalibrationSteps(!poweredDown);
        break;
    }
    case 1:
        ui.coWDTHLevel->showRegister(regValue);
        ui.coNoiseFloorLevel->showRegister(regValue);
        break;
    case 2:
        ui.coSREJ->showRegister(regValue);
        ui.coMinLightnings->showRegister(regValue);
        break;
    case 3:
        // Not blocked: when the check moves, on_rbMask_toggled writes the same bit back once.
        if (regValue & DisturberMaskBit)
            ui.rbMask->setChecked(true);
        else
            ui.rbDisplay->setChecked(true);
        break;
    default:
        break;
    }
}

void YW3108GUI::on_pbPower_clicked()
{
    if (!communication)
        return;
    // The dataChanged of this modify runs update for register 0, which sets nextPowerDown anew.
    communication->modifyRegister(0x00, PowerDownBit, nextPowerDown ? 1 : 0, true, true, 1);
    showCalibrationSteps(nextPowerDown);
    if (nextPowerDown)
        emit setTempStatusMsg(tr("RCO calibration required ..."));
}

void YW3108GUI::on_pbCalLCO_pressed()
{
    if (!communication)
        return;
    quint8 step = 0;
    quint32 frequency = 0;
    const bool calibrated = communication->calibrateLCO(step, frequency) == 0;
    ui.leFreq_3->setText(tr("%1kHz").arg(frequency / 1000));
    ui.lbTuningCap->setText(tr("%1pF").arg(step * 8));
    ui.pbCalRCO->setEnabled(true);
    // Told as Measure and Calibrate RCOs tell theirs: the calibration's answer is the LCO's
    // measured frequency.
    emit setTempStatusMsg(calibrated ? tr("Frequencies measured ...") : tr("could not measure frequencies!"));
}

void YW3108GUI::on_pbCalRCO_pressed()
{
    if (!communication)
        return;
    communication->calibrateRCOs();
    on_pbMeasureFrequency_pressed();
}

void YW3108GUI::on_pbRestoreDefaultSettings_pressed()
{
    if (!communication)
        return;
    const int status = communication->restoreDefaultSettings();
    // Read back either way: what the board holds now is what the panel shows.
    showBuzzerState();
    emit updateRegisterMap();
    emit setTempStatusMsg(status == 0 ? tr("Default settings restored ...")
                                      : tr("could not restore default settings!"));
}

void YW3108GUI::on_pbSaveSettings_pressed()
{
    if (!communication)
        return;
    emit setTempStatusMsg(communication->saveSettings() == 0 ? tr("Settings saved on the board ...")
                                                             : tr("could not save settings!"));
}

void YW3108GUI::on_pbMeasureFrequency_pressed()
{
    if (!communication)
        return;
    // Each request starts from 0 so that a failed one shows 0 rather than the frequency of the
    // oscillator measured before it.
    quint32 frequency = 0;
    bool measured = communication->getFrequencyResult(1, frequency) == 0;
    ui.leFreq_1->setText(tr("%1kHz").arg(frequency / 1000.0, 0, 'f', 3));
    frequency = 0;
    measured = communication->getFrequencyResult(2, frequency) == 0 && measured;
    ui.leFreq_2->setText(tr("%1MHz").arg(frequency / 1000000.0, 0, 'f', 3));
    frequency = 0;
    measured = communication->getFrequencyResult(3, frequency) == 0 && measured;
    ui.leFreq_3->setText(tr("%1kHz").arg(frequency / 1000.0, 0, 'f', 1));
    emit setTempStatusMsg(measured ? tr("Frequencies measured ...") : tr("could not measure frequencies!"));
}

void YW3108GUI::on_pbAntennaTuning_clicked()
{
    if (!communication)
        return;
    if (!tuningDialog)
        tuningDialog = new AntennaTuningDialog(communication, this);
    // The button stands in the frame that is enabled only while the chip is identified.
    tuningDialog->setChipIdentified(ui.fBase->isEnabled());
    tuningDialog->show();
    tuningDialog->raise();
    tuningDialog->activateWindow();
}

void YW3108GUI::on_pbSiteSurvey_clicked()
{
    if (!communication)
        return;
    if (!surveyDialog)
        surveyDialog = new SiteSurveyDialog(communication, this);
    surveyDialog->setChipIdentified(ui.fBase->isEnabled());
    surveyDialog->show();
    surveyDialog->raise();
    surveyDialog->activateWindow();
}

void YW3108GUI::showUnmeasured()
{
    // The texts the form starts with.
    ui.leFreq_1->setText(QStringLiteral("0"));
    ui.leFreq_2->setText(QStringLiteral("0"));
    ui.leFreq_3->setText(QStringLiteral("0"));
    ui.lbTuningCap->setText(QStringLiteral("---"));
}

void YW3108GUI::showCalibrationSteps(bool poweredUp)
{
    ui.pbCalLCO->setEnabled(poweredUp);
    ui.pbCalRCO->setEnabled(false);
}

void YW3108GUI::showBuzzerState()
{
    if (!communication)
        return;
    int mode = 0;
    communication->getBuzzerState(mode);
    const QSignalBlocker blocker(&buzzerGroup);
    if (QAbstractButton *button = buzzerGroup.button(mode))
        button->setChecked(true);
}
