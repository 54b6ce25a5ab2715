#pragma once

#include "ui_KOVAboutDialog.h"

#include <QDialog>

class KOVAboutDialog : public QDialog, public Ui_KOVAboutDialog
{
    Q_OBJECT
public:
    KOVAboutDialog();

protected slots:
    // Shows the repository identifiers of the build and copies them, as plain text, to the clipboard.
    void on_btShowDetailInfo_clicked();
};
