#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The virtual demo board (build/yw3108-virtual-board) as a child process: the demo board on the
// kernel's HID stack through /dev/uhid. Its path comes from YW3108_VIRTUAL_BOARD.
class VirtualBoardProcess
{
public:
    VirtualBoardProcess() = default;
    // Stops the board (SIGTERM) and waits for it.
    ~VirtualBoardProcess();
    VirtualBoardProcess(const VirtualBoardProcess &) = delete;
    VirtualBoardProcess &operator=(const VirtualBoardProcess &) = delete;

    // Why the kernel tests cannot run here, or empty when /dev/uhid can be opened and the
    // virtual board exists.
    static QString unavailableReason();

    // Starts the board with these options (its flash goes to a file on exit) and waits for the
    // hidraw node of its first device. False when it does not come up.
    bool start(const QStringList &options = {});
    // The hidraw node of the device it created last.
    QString node() const { return m_node; }
    // Waits for the board's next device (after a re-enumeration); empty when none comes.
    QString waitForNextNode(int timeoutMs = 10000);

    // Makes the board leave right after the next output report / stop answering.
    void leaveAfterNextReport();
    void stopAnswering();
    // Sends the board a signal.
    void signal(int number);
    // Kills the board (SIGKILL) and waits until the kernel has removed its device.
    void kill();
    // Stops it as a user does (SIGTERM) and waits; true when it ended cleanly.
    bool stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // The bootloader's flash as the board wrote it on a clean exit.
    QByteArray flash() const;
    // Stops the board (it must end cleanly) and checks the flash it wrote: that image at that word
    // address, erased flash right after it.
    void verifyStopsWithImage(const QByteArray &image, int address);
    // What the board wrote to its standard error.
    QByteArray errors() { return m_errors += m_process.readAllStandardError(); }

    // Waits for the board to end by itself; true when it ended cleanly.
    bool waitForExit(int timeoutMs = 10000);

private:
    QProcess m_process;
    QTemporaryDir m_dir;
    QString m_node;
    QByteArray m_errors;
};

// For the fixture's lifetime, pauses on the GUI thread (splash, attach) are instant, and pauses on
// other threads (the upgrade worker's bootloader connection retries) end as soon as a hidraw node
// comes or goes, at the latest after their length: they wait for the kernel's re-enumeration,
// not for the full time.
class DeviceChangePauses
{
public:
    DeviceChangePauses();
    ~DeviceChangePauses();
};
