#pragma once

#include <QObject>
#include <QString>

class KOVBootloader;
class QFile;

// Writes a firmware image into the device through a bootloader client: connects with retries,
// updates the bootloader first when the client asks for it, erases, programs packet by packet
// and starts the new application. Meant to live in a worker thread: invoke upgradeSlot()
// queued, watch updateProgress and updateFinished (queued to the GUI), read errorCode after
// updateFinished, and quit and wait for the thread before deleting the upgrader.
class KOVFirmwareUpgrader : public QObject
{
    Q_OBJECT

public:
    // The error code of an upgrade, an int as errorCode and updateFinished carry it; 7 is not
    // used.
    enum ErrorCode : int {
        Success = 0,
        NoConnection = 1, // no connection to the bootloader
        EraseFailed = 2,
        ProgramFailed = 3,
        StartFailed = 4,     // the programmed application did not start
        ImageUnreadable = 5, // the image file cannot be read
        NoBuffer = 6,        // no packet buffer
        Incompatible = 8,    // the image does not fit the device's bootloader
    };

    static constexpr int ConnectAttempts = 16;
    static constexpr int ConnectRetryMs = 1000;

    explicit KOVFirmwareUpgrader(KOVBootloader *bootloader, QObject *parent = nullptr);

    // What an error code means for the user ("Firmware successfully updated!" for 0).
    static QString resultText(int code);
    // What follows the result text when the bootloader refused the erase or a packet.
    static QString refusedText();
    // The last upgrade's result text, with the file that could not be read and the refusal.
    QString outcomeText() const;

    KOVBootloader *bootloader;  // not owned
    QString fileName;           // image for upgradeSlot()
    qint32 address = 0;         // programming address for upgradeSlot()
    qint32 errorCode = Success; // of the last upgrade
    // After ImageUnreadable: the absolute path of the file that could not be read, which is the
    // bootloader's update image when that update was needed first.
    QString unreadableFile;
    // After EraseFailed or ProgramFailed: the bootloader answered without confirming; it is still there, and the
    // upgrade left the board in it.
    bool refused = false;
    // Its diagnostics go to the standard output, as the command-line tools of the bootloader
    // do; set, they are sent as textWritten instead.
    bool textToSignal = false;

signals:
    void updateProgress(int progress);
    void textWritten(const QByteArray &text);
    void updateFinished(int errorCode);

public slots:
    void upgradeSlot();
    // Returns the error code; the final success is announced only when emitSuccess is set (a
    // nested bootloader update leaves that to the upgrade around it).
    int doUpgrade(QString filename, int address, bool emitSuccess);
    int doUpgrade(QString filename, int address);

private:
    // now: flushed at once, for a line that is still being written.
    void say(bool now, const QByteArray &text);
    bool connectWithRetries();
    int finish(int code);
    // After a failed erase or packet: notes and says whether the bootloader refused it.
    void noteRefusal();
    // Finds the bootloader update image in the working directory, else beside the program.
    QString bootloaderImagePath();
    // address is the device address as the reports carry it: unsigned 32 bits.
    int programImage(QFile &file, unsigned address, char *buffer);
};
