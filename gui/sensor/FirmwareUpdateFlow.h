#pragma once

#include "firmware/KOVFirmwareUpgrader.h"

#include <QCoreApplication>
#include <QString>

class QWidget;
class ServiceCommunication;

// The window's firmware update, in two steps around the board's switch into its bootloader: the
// image asked for, checked and confirmed; then written by the upgrader on its worker thread
// behind a modal progress dialog, and its result put in words.
class FirmwareUpdateFlow
{
    Q_DECLARE_TR_FUNCTIONS(FirmwareUpdateFlow)

public:
    // Through service, the service writes the image onto its board.
    explicit FirmwareUpdateFlow(QWidget *window, ServiceCommunication *service = nullptr);

    // Asks for the image, checks it and the boards present (connected: the window's board runs
    // its application) and asks the user to go on. False when the update does not start: the file
    // dialog cancelled, the user said no, or a problem, which has been shown.
    bool choose(bool connected);
    // Writes the chosen image; returns once the upgrader has finished and its worker and the
    // progress dialog are gone.
    void write();

    bool succeeded() const { return code == KOVFirmwareUpgrader::Success; }
    // The result over the window, brought to the front.
    void showResult() const;
    // For the status bar after a failed update that left the board in its bootloader: what
    // failed and what to do, not a blame of the image.
    QString waitingText() const;

private:
    // The upgrader's text for its code, with why the bootloader refused and which file could not
    // be read.
    QString resultText() const;

    QWidget *const window;
    ServiceCommunication *const service;
    QString fileName;
    // The service's refusal, where it did not get to the upgrader.
    QString serviceProblem;
    int code = KOVFirmwareUpgrader::Success;
    QString unreadableFile;
    bool refused = false;
};
