#pragma once

#include "ui_MqttSettingsDialog.h"

#include <QDialog>

// The history window's MQTT settings: the broker, the credentials file, the base topic and the
// station's name. OK takes them only once they can be used, as the watch will use them; a
// refusal names what is wrong and leaves the dialog open to mend it.
class MqttSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MqttSettingsDialog(QWidget *parent = nullptr);

    Ui_MqttSettingsDialog ui;

public slots:
    void accept() override;

private slots:
    void on_pbMqttCredentialsBrowse_clicked();
};
