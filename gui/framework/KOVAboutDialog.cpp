#include "framework/KOVAboutDialog.h"

#include "framework/KOVPrompts.h"
#include "framework/KOVWindowGeometry.h"

#include "yw3108_version.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

KOVAboutDialog::KOVAboutDialog()
{
    setupUi(this);
    KOVWindowGeometry::fit(this);
}

void KOVAboutDialog::on_btShowDetailInfo_clicked()
{
    QString info = QStringLiteral("<b>Parent/Main repository:</b> <br>Hash: ") + QStringLiteral(YW3108_REPO_PARENT)
                   + QStringLiteral("  <br><br><b>Common repository:</b> <br>Hash: ")
                   + QStringLiteral(YW3108_REPO_COMMON)
                   + QStringLiteral("  <br><br><b>Project repository:</b> <br>Hash: ")
                   + QStringLiteral(YW3108_REPO_PROJECT);

    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString plain = info;
    plain.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    plain.remove(tag);

    info += QStringLiteral("  <br><br><small>This information has been copied to your clipboard</small>");
    QGuiApplication::clipboard()->setText(plain);
    KOVPrompts::information(this, tr("Build Info"), info, QMessageBox::Close);
}
