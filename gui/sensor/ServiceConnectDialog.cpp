/*
 * Builds its form in code and holds the dialog open until the address can be used. The address
 * field's placeholder doubles as the default that accept fills in, and both file fields share one
 * browse routine. Nothing is connected here: the result is the text left in the three public
 * fields.
 */
#include "sensor/ServiceConnectDialog.h"

#include "framework/KOVPrompts.h"
#include "framework/KOVWindowGeometry.h"
#include "service/ServiceProtocol.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include <tuple>

ServiceConnectDialog::ServiceConnectDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Connect to Service"));
    address = new QLineEdit(this);
    address->setObjectName(QStringLiteral("leServiceAddress"));
    address->setPlaceholderText(ServiceProtocol::localSocketPath());
    address->setToolTip(tr("The path of the board service's local socket, or tls://HOST:PORT for a service on "
                           "another machine"));
    tokenFile = new QLineEdit(this);
    tokenFile->setObjectName(QStringLiteral("leServiceToken"));
    tokenFile->setToolTip(tr("A remote service only: the file holding the token it gave you"));
    caFile = new QLineEdit(this);
    caFile->setObjectName(QStringLiteral("leServiceCa"));
    caFile->setToolTip(tr("A remote service only: the certificate of the authority that signed the service's "
                          "certificate (empty: the system's authorities)"));

    auto *form = new QFormLayout(this);
    form->addRow(tr("&Address:"), address);
    // Each pass builds one row of field and button. The lambda copies the bindings by init-capture
    // because the tuples, with their title and kind, are gone once the loop ends, while the click
    // comes later; the field itself lives on as a child of the dialog.
    for (const auto &[edit, label, title, kind] :
         {std::make_tuple(tokenFile, tr("&Token file:"), tr("YW3108 Service Token File"), QStringLiteral("token")),
          std::make_tuple(caFile, tr("&CA file:"), tr("YW3108 Service CA File"), QStringLiteral("certificate"))}) {
        auto *row = new QHBoxLayout;
        row->addWidget(edit);
        auto *button = new QPushButton(tr("Browse..."), this);
        connect(button, &QPushButton::clicked, this,
                [this, edit = edit, title = title, kind = kind] { browse(edit, title, kind); });
        row->addWidget(button);
        form->addRow(label, row);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ServiceConnectDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    KOVWindowGeometry::fit(this);
}

void ServiceConnectDialog::accept()
{
    // Blanks alone count as empty. This copy is taken before the default is filled in, so with an
    // empty field the remote checks below see an empty text and only the local path is taken.
    const QString text = address->text().trimmed();
    if (text.isEmpty()) {
        address->setText(address->placeholderText());
        // Reached with an empty text only when localSocketPath gave no path for the placeholder,
        // so there is no default to fall back on.
        if (address->text().isEmpty()) {
            KOVPrompts::warning(this, windowTitle(), tr("Give the board service's address."));
            return;
        }
    }
    // Any other text is taken as a local socket path and passes without a check.
    if (ServiceProtocol::isTlsAddress(text)) {
        QString host;
        quint16 port = 0;
        QString error;
        if (!ServiceProtocol::parseTlsAddress(text, host, port, error)) {
            KOVPrompts::warning(this, windowTitle(), tr("%1 is no remote address: %2.").arg(text, error));
            return;
        }
        // Only the presence of a name is asked for; the file is not opened here. The CA file may
        // stay empty.
        if (tokenFile->text().trimmed().isEmpty()) {
            KOVPrompts::warning(this, windowTitle(),
                                tr("A remote board service takes a token: give the file that holds it."));
            return;
        }
    }
    QDialog::accept();
}

void ServiceConnectDialog::browse(QLineEdit *edit, const QString &title, const QString &kind)
{
    const QString fileName = KOVPrompts::getOpenFileName(this, title, kind, tr("All Files (*)"));
    if (!fileName.isEmpty())
        edit->setText(QDir::toNativeSeparators(fileName));
}
