#pragma once

#include "emulator/EmulatedHidBus.h"

#include <QByteArray>

class DemoBoard;

// The demo board's application firmware on the emulated bus. Output report payloads (byte 2
// counts them) form one byte stream of telegrams; a report whose sequence number does not follow
// the previous one drops a telegram begun before it. Read requests are answered with telegrams
// packed into as few input reports as possible; write requests get no answer.
class EmulatedApplicationFirmware : public EmulatedHidDevice
{
public:
    // Status byte of an answer.
    enum Status : quint8 { Ok = 0, Unknown = 1, Malformed = 2 };

    explicit EmulatedApplicationFirmware(DemoBoard &board);
    ~EmulatedApplicationFirmware() override;

    // Complete telegrams taken so far.
    int telegramsReceived() const { return m_telegrams; }

protected:
    bool outputReport(const QByteArray &report) override;

private:
    void handleTelegram(quint8 pid, const QByteArray &payload);
    // Runs a request; returns the answer payload and sets status.
    QByteArray runControl(const QByteArray &payload, quint8 &status);
    QByteArray runChipCommand(const QByteArray &payload, quint8 &status);
    QByteArray runRegister(quint8 object, const QByteArray &payload, quint8 &status);
    // Queues an answer telegram (faults applied) for the input reports.
    void answer(quint8 pid, quint8 status, QByteArray payload);
    // Fills the room left in the last input report of the pending answers with register answers
    // nobody asked for.
    void appendStrayAnswers();
    // Packs the queued answer bytes into input reports; firstCount >= 0 overrides the count
    // byte of the first one.
    void sendPending(int firstCount = -1);

    DemoBoard &m_board;
    QByteArray m_stream;
    QByteArray m_pending;
    // An answer held back by the late-answer fault.
    QByteArray m_late;
    // Byte 2 of the request being handled: the answer length the host expects.
    int m_answerLength = 0;
    int m_lastSequence = -1;
    quint8 m_inSequence = 0;
    int m_telegrams = 0;
};
