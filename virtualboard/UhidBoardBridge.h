#pragma once

#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"
#include "virtualboard/UhidDevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <vector>

// The emulated demo board behind a kernel HID device. The board sits on a private emulated bus;
// whatever device it shows there (application firmware or bootloader) is mirrored as one uhid
// device with the same identity. Output reports from the host go to that device, the input
// reports it queues go back to the host, and when the board re-enumerates on its bus (enter
// bootloader, start) the uhid device is destroyed and created again with the new identity.
class UhidBoardBridge
{
public:
    struct Faults
    {
        // The board leaves after taking this many output reports (the last one unanswered);
        // negative: never.
        int leaveAfter = -1;
        // The board takes output reports but answers none after this many; negative: always
        // answers.
        int muteAfter = -1;
        // The answer to this output report (1 or more) comes LateAnswerMs after it, and what the
        // board answers meanwhile comes after it, in order; negative: never.
        int lateOnce = -1;
        // Every answer is followed by well-formed answers that nobody asked for.
        bool strayAnswers = false;
        // The bootloader answers every erase and program with a failure status.
        bool bootloaderRefuses = false;
    };
    // Half a second past the host's 1 s time-out.
    static constexpr int LateAnswerMs = 1500;

    UhidBoardBridge(UhidDevice &uhid, const Faults &faults);
    ~UhidBoardBridge();

    // Plugs the board in, as its application or, with inBootloader, as its bootloader.
    bool start(bool inBootloader);
    // Faults armed while running: leave right after the next output report; stop answering.
    void leaveAfterNextReport() { m_faults.leaveAfter = m_outputReports + 1; }
    void stopAnswering() { m_faults.muteAfter = m_outputReports; }
    // One output report from the host (report ID first).
    void outputReport(const QByteArray &report);
    // Milliseconds until the held-back answers are due; -1 when none are held.
    int msUntilLateAnswers() const;
    // Hands the host the held-back answers once they are due.
    void sendLateAnswers();
    // True once the board has left for good (leave fault); the device is then destroyed.
    bool hasLeft() const { return m_left; }
    // The board behind the device: its clock, log and chip, to set up before start.
    DemoBoard &board() { return m_board; }
    // The bootloader's flash: image bytes, two per device address unit.
    QByteArray flash() const { return m_board.bootloader->flash; }

private:
    struct Change
    {
        bool arrived;
        QString path;
    };

    // Mirrors the bus's arrivals and removals, in order, on the uhid device.
    void applyChanges();
    // Hands the host every input report the device has queued.
    void forwardInput();

    UhidDevice &m_uhid;
    Faults m_faults;
    // The bus goes after the board, which leaves it on destruction.
    EmulatedHidBus m_bus;
    DemoBoard m_board;
    std::unique_ptr<HidHandle> m_device;
    std::vector<Change> m_changes;
    int m_outputReports = 0;
    bool m_left = false;
    // Running while answers are held back for the late-answer fault.
    QElapsedTimer m_lateSince;
    std::vector<QByteArray> m_held;
};
