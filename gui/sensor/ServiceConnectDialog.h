#pragma once

#include <QDialog>

class QLineEdit;

// "Connect to Service...": the board service's address (a local socket's path, or
// tls://HOST:PORT with a token file and the CA file that signed the service's certificate). OK
// takes an address only once it is well formed, a remote one with its token file; a refusal
// names what is wrong and leaves the dialog open to mend it.
class ServiceConnectDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ServiceConnectDialog(QWidget *parent = nullptr);

    QLineEdit *address = nullptr;
    QLineEdit *tokenFile = nullptr;
    QLineEdit *caFile = nullptr;

public slots:
    void accept() override;

private:
    void browse(QLineEdit *edit, const QString &title, const QString &kind);
};
