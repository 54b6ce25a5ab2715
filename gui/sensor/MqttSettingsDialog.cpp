/*
 * Checks the broker settings typed into the form by building MqttSettings from them, and closes
 * with OK only when that succeeds. The settings built are dropped again; the result stays in the
 * form's fields.
 */
#include "sensor/MqttSettingsDialog.h"

#include "framework/KOVPrompts.h"
#include "framework/KOVWindowGeometry.h"
#include "publish/MqttSettings.h"

#include <QDir>

MqttSettingsDialog::MqttSettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);
    KOVWindowGeometry::fit(this);
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &MqttSettingsDialog::accept);
}

void MqttSettingsDialog::accept()
{
    MqttSettings::Choice choice;
    choice.url = ui.leMqttUrl->text().trimmed();
    choice.credentialsFile = ui.leMqttCredentials->text().trimmed();
    choice.baseTopic = ui.leMqttBase->text().trimmed();
    // Without a name the board's serial number names the station, which the watch checks.
    choice.station = ui.leMqttStation->text().trimmed();
    // The name only fills the local choice so that an empty station passes the check; the field
    // itself stays empty.
    if (choice.station.isEmpty())
        choice.station = QStringLiteral("station");
    MqttSettings settings;
    QString error;
    if (MqttSettings::fromChoice(choice, settings, error) != MqttSettings::Fault::None) {
        KOVPrompts::warning(this, windowTitle(), tr("These settings cannot be used: %1.").arg(error));
        return;
    }
    QDialog::accept();
}

void MqttSettingsDialog::on_pbMqttCredentialsBrowse_clicked()
{
    // The chosen path only replaces the field's text; the file is not opened until accept hands
    // its name to fromChoice.
    const QString fileName = KOVPrompts::getOpenFileName(this, tr("YW3108 Credentials File"),
                                                         QStringLiteral("credentials"), tr("All Files (*)"));
    if (!fileName.isEmpty())
        ui.leMqttCredentials->setText(QDir::toNativeSeparators(fileName));
}
