#include "framework/KOVPrompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {
KOVPrompts::Script &script()
{
    static KOVPrompts::Script s;
    return s;
}

QString askFile(QWidget *parent, const KOVPrompts::FileRequest &request)
{
    if (script().file)
        return script().file(request);
    if (!request.save)
        return QFileDialog::getOpenFileName(parent, request.caption, request.dir, request.filter);
    return QFileDialog::getSaveFileName(parent, request.caption, request.dir, request.filter, nullptr,
                                        request.confirmOverwrite ? QFileDialog::Options()
                                                                 : QFileDialog::DontConfirmOverwrite);
}

KOVPrompts::Message makeMessage(QMessageBox::Icon icon, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    KOVPrompts::Message m;
    m.icon = icon;
    m.title = title;
    m.text = text;
    m.buttons = buttons;
    m.defaultButton = defaultButton;
    return m;
}
}

QString KOVPrompts::getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return askFile(parent, FileRequest{false, caption, dir, filter});
}

QString KOVPrompts::getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                                   bool confirmOverwrite)
{
    return askFile(parent, FileRequest{true, caption, dir, filter, confirmOverwrite});
}

QString KOVPrompts::getSaveFileNameWithSuffix(QWidget *parent, const QString &caption, const QString &dir,
                                              const QString &filter, const QString &suffix, QString *pattern)
{
    // The dialog's own question would cover only the name typed, and it would come as another
    // box than the one for the completed name: one question, this one, for every name.
    QString fileName = getSaveFileName(parent, caption, dir, filter, false);
    if (fileName.isEmpty())
        return QString();
    const QString name = QFileInfo(fileName).fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        if (pattern)
            *pattern = fileName;
        return QString();
    }
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QLatin1Char('.') + suffix;
    return confirmReplace(parent, caption, fileName) ? fileName : QString();
}

bool KOVPrompts::confirmReplace(QWidget *parent, const QString &caption, const QString &fileName)
{
    return !QFileInfo::exists(fileName)
        || question(parent, caption,
                    QCoreApplication::translate("KOVPrompts", "%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(fileName)),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes;
}

QMessageBox::StandardButton KOVPrompts::message(QWidget *parent, const Message &m)
{
    if (script().message)
        return script().message(m);
    QMessageBox box(m.icon, m.title, m.text, m.buttons, parent);
    box.setDefaultButton(m.defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton KOVPrompts::information(QWidget *parent, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons)
{
    return message(parent, makeMessage(QMessageBox::Information, title, text, buttons));
}

QMessageBox::StandardButton KOVPrompts::warning(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons)
{
    return message(parent, makeMessage(QMessageBox::Warning, title, text, buttons));
}

QMessageBox::StandardButton KOVPrompts::critical(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons)
{
    return message(parent, makeMessage(QMessageBox::Critical, title, text, buttons));
}

QMessageBox::StandardButton KOVPrompts::question(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    return message(parent, makeMessage(QMessageBox::Question, title, text, buttons, defaultButton));
}

void KOVPrompts::setScript(Script s)
{
    script() = std::move(s);
}
