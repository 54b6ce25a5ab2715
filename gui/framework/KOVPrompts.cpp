#include "framework/KOVPrompts.h"

#include "base/KOVUserSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
KOVPrompts::Script &script()
{
    static KOVPrompts::Script s;
    return s;
}

QString folderKey(const QString &kind)
{
    return QStringLiteral("KOVPrompts/folder_") + kind;
}

QString askFile(QWidget *parent, const KOVPrompts::FileRequest &request)
{
    QString fileName;
    if (script().file)
        fileName = script().file(request);
    else if (!request.save)
        fileName = QFileDialog::getOpenFileName(parent, request.caption, request.dir, request.filter);
    else
        fileName = QFileDialog::getSaveFileName(parent, request.caption, request.dir, request.filter, nullptr,
                                                request.confirmOverwrite ? QFileDialog::Options()
                                                                         : QFileDialog::DontConfirmOverwrite);
    // A typed pattern names no file, but the folder it was typed in is still the one in use.
    if (!fileName.isEmpty() && !request.kind.isEmpty())
        KOVUserSettings(QCoreApplication::applicationName())
            .setValue(folderKey(request.kind), QFileInfo(fileName).absolutePath());
    return fileName;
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

QString KOVPrompts::startFolder(const QString &kind)
{
    const QString stored = KOVUserSettings(QCoreApplication::applicationName()).value(folderKey(kind)).toString();
    // A folder removed since falls back as if none was stored.
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        return stored;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString KOVPrompts::getOpenFileName(QWidget *parent, const QString &caption, const QString &kind, const QString &filter)
{
    return askFile(parent, FileRequest{false, caption, startFolder(kind), filter, true, kind});
}

QString KOVPrompts::getSaveFileName(QWidget *parent, const QString &caption, const QString &kind,
                                    const QString &fileName, const QString &filter, bool confirmOverwrite)
{
    const QString folder = startFolder(kind);
    return askFile(parent, FileRequest{true, caption, fileName.isEmpty() ? folder : QDir(folder).filePath(fileName),
                                       filter, confirmOverwrite, kind});
}

QString KOVPrompts::getSaveFileNameWithSuffix(QWidget *parent, const QString &caption, const QString &kind,
                                              const QString &proposed, const QString &filter, const QString &suffix,
                                              QString *pattern)
{
    // The dialog's own question would cover only the name typed, and it would come as another
    // box than the one for the completed name: one question, this one, for every name.
    QString fileName = getSaveFileName(parent, caption, kind, proposed, filter, false);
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
                       QCoreApplication::translate("KOVPrompts", "%1 already exists.\nDo you want to replace it?")
                           .arg(QDir::toNativeSeparators(fileName)),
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
