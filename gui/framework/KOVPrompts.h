#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// File dialogs and message boxes of the program go through here, so that tests can script the
// answers instead of blocking on a modal window.
//
// A file dialog starts in the folder of the file last chosen in a dialog of its kind ("history",
// "firmware", ...), kept in the user's settings, and before any in the user's documents folder,
// never in the working directory (which the launcher sets to the program's own folder).
class KOVPrompts
{
public:
    struct FileRequest
    {
        bool save = false;
        QString caption;
        // Where the dialog starts: the kind's folder, with the proposed file name when saving.
        QString dir;
        QString filter;
        // False when the caller asks before replacing an existing file itself.
        bool confirmOverwrite = true;
        QString kind;
    };

    struct Message
    {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    // A script answers instead of the real dialogs; an unset function falls back to the real one.
    struct Script
    {
        std::function<QString(const FileRequest &)> file;
        std::function<QMessageBox::StandardButton(const Message &)> message;
    };

    static QString getOpenFileName(QWidget *parent, const QString &caption, const QString &kind,
                                   const QString &filter = QString());
    // fileName: the name proposed, in the kind's folder; empty proposes none.
    static QString getSaveFileName(QWidget *parent, const QString &caption, const QString &kind,
                                   const QString &fileName, const QString &filter = QString(),
                                   bool confirmOverwrite = true);
    // The folder a dialog of this kind starts in.
    static QString startFolder(const QString &kind);

    // A file to write: the save dialog's answer, with suffix added to a name typed without one.
    // Empty when the user cancels, or declines to replace an existing file of that name (asked
    // here, with the whole path and No as the default, never by the dialog), or typed a pattern,
    // which filters the dialog's list and names no file: pattern then holds what was typed.
    static QString getSaveFileNameWithSuffix(QWidget *parent, const QString &caption, const QString &kind,
                                             const QString &fileName, const QString &filter, const QString &suffix,
                                             QString *pattern = nullptr);
    // True when fileName does not exist or the user agrees to replace it.
    static bool confirmReplace(QWidget *parent, const QString &caption, const QString &fileName);

    // Shows a modal message box and returns the button the user chose.
    static QMessageBox::StandardButton message(QWidget *parent, const Message &message);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes
                                                                                       | QMessageBox::No,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    static void setScript(Script script);
};
