#pragma once

#include "ui_YW3108GUI.h"

#include <QButtonGroup>
#include <QIcon>
#include <QWidget>

class AntennaTuningDialog;
class SiteSurveyDialog;
class YW3108Communication;

// The sensor control panel: the settings in registers 0x00 to 0x03, the buzzer, oscillator
// calibration and measurement, and the board's settings storage. The owner gives it the
// communication, connects buzzerGroup's buttonClicked(int) to the communication's
// setBuzzer(int), its register reports to update and the communication's dataChanged to
// dataChanged; the panel shows only what those report.
class YW3108GUI : public QWidget
{
    Q_OBJECT

public:
    explicit YW3108GUI(QWidget *parent = nullptr);

    // Sets the communication used by the panel's slots and binds the four register-bound combo
    // boxes to their fields.
    void setCommunication(YW3108Communication *communication);

    Ui_YW3108GUI ui;

private:
    YW3108Communication *communication = nullptr;

public:
    // Identifiers are the buzzer modes: 0 off, 1 lightning only, 2 lightning and disturber.
    QButtonGroup buzzerGroup;

    // The register slot update(QString, ...) would hide the widget's repaint requests.
    using QWidget::update;

signals:
    // The board changed its registers by itself: all registers want reading.
    void updateRegisterMap();
    void setTempStatusMsg(QString msg);

public slots:
    // true: the chip is there to configure (enables the panel); false: it is not. Either way
    // what was measured belongs to the chip as it was and is forgotten.
    void deviceConnected(bool connected);
    void dataChanged(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char value);

private slots:
    void on_rbInDoor_toggled(bool toggled);
    void on_rbMask_toggled(bool toggled);
    // regAddress: decimal register address; the sub-register arguments are not used, the
    // panel's settings live in plain registers.
    void update(QString regAddress, unsigned char regValue, bool isSubreg, unsigned char regSubAddress);
    void on_pbPower_clicked();
    void on_pbCalLCO_pressed();
    void on_pbCalRCO_pressed();
    void on_pbRestoreDefaultSettings_pressed();
    void on_pbSaveSettings_pressed();
    void on_pbMeasureFrequency_pressed();
    // Opens the antenna tuning report, made on first use and kept with its last sweep.
    void on_pbAntennaTuning_clicked();
    // Opens the site survey, made on first use and kept with its last survey.
    void on_pbSiteSurvey_clicked();

private:
    // Checks the buzzer button of the board's mode (Off when the read fails, none for an
    // unknown mode) without sending it back.
    void showBuzzerState();
    // The oscillator displays and the tuning capacitor as before any measurement.
    void showUnmeasured();
    // A pair of radio buttons written through writer's slot goes back to what it showed when
    // the write failed.
    void showUnwritten(QRadioButton *writer, QRadioButton *other, bool toggled);
    // A chip just powered up calibrates its LCO first, which then enables the RCO calibration;
    // a powered-down chip calibrates nothing.
    void showCalibrationSteps(bool poweredUp);

    // What the next click of the power button writes to the power-down bit: true while the
    // chip reports being powered up.
    bool nextPowerDown = false;
    // Made once: an icon made from its file at every register 0 report would leave one more
    // pixmap in Qt's cache each time.
    const QIcon powerOnIcon;
    const QIcon powerOffIcon;
    AntennaTuningDialog *tuningDialog = nullptr;
    SiteSurveyDialog *surveyDialog = nullptr;
};
