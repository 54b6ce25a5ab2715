#pragma once

#include "comm/hid/HidBackend.h"
#include "service/ServiceClientSocket.h"
#include "sensor/YW3108Communication.h"

#include <QJsonObject>
#include <QVector>

#include <functional>

// The board through yw3108d: each register access and board command is one request of the
// service's protocol, sent and answered in turn on the calling thread, so the tool's commands
// run unchanged and need no event loop. The service's own error (its code is the tool's exit
// code for the failure) stays for the caller to tell.
class ServiceCommunication : public YW3108Communication
{
public:
    explicit ServiceCommunication(const QString &socketPath);

    // Connects and reads the hello; false with error set when the service does not answer.
    bool open(QString &error);
    QString socketPath() const { return path; }
    // The boards the hello listed, in its order.
    const QVector<HidDeviceInfo> &boards() const { return present; }
    // The board that requests name; empty: the service's only one.
    void setBoard(const QString &boardPath) { board = boardPath; }
    QString boardPath() const { return board; }
    bool isOpen() const { return socket.isConnected(); }
    // Ends the connection, and with it the client's lease and subscriptions.
    void close();

    // Subscribes to the events of every board; false with the error kept.
    bool subscribe();
    // The events that arrived, in order, those that came while a request waited among them;
    // reads what is there without waiting. The boards' list follows their arrivals and leaving.
    QVector<QJsonObject> takeEvents();
    // Called from this object's event loop when events wait to be taken or the service ended
    // the connection.
    void whenEventsArrive(std::function<void()> arrived);

    // Keeps the board from other clients' changes until the connection ends; false with the
    // error kept (busy names the holder).
    bool lease();

    // A request refused as busy (another client's lease) is sent again for up to that long.
    void setBusyWait(qint64 ms) { busyWaitMs = ms; }

    // Sends op with its arguments (and the board set) and waits for its answer; true with result
    // set on success, otherwise false with the error kept (a lost or silent service is 74).
    bool request(const QString &op, QJsonObject arguments, QJsonValue &result);
    // The next event of the client's subscriptions, also one that came while a request waited
    // for its answer; false when none came within the time or the connection ended.
    bool nextEvent(QJsonObject &event, int timeoutMs);

    // The last request's error; code 0 after a success.
    int errorCode() const { return lastCode; }
    QString errorMessage() const { return lastMessage; }

    int modifyRegister(uchar reg, uchar mask, uchar value, bool verify = true, bool doEmit = true,
                       uchar trcLevel = 1) override;
    int getFrequencyResult(quint8 oscillator, quint32 &frequency) override;
    int calibrateRCOs() override;
    int calibrateLCO(quint8 &step, quint32 &frequency) override;
    int restoreDefaultSettings() override;
    int saveSettings() override;
    int hwReadMultiRegister(quint8 address, quint8 count, QByteArray &values) override;
    int getBuzzerState(int &mode) override;
    int setRTCTime() override;
    int setRTCTime(const QDateTime &localTime) override;
    int getRTCTime(QDateTime &time) override;
    int readLogMemory(QByteArray &log, quint8 block, quint8 count) override;
    int getFirmwareInformation(QString &text) override;
    int getFirmwareNumber(quint32 &number) override;
    void setBuzzer(int mode) override;
    // A lease of the board, released at the end.
    bool beginSequence(QString &error) override;
    void endSequence() override;

protected:
    int hwReadRegister(uchar reg, uchar *value) override;
    int hwWriteRegister(uchar reg, uchar value) override;
    int hwConnect() override;
    void hwDisconnect() override;

private:
    bool requestOnce(const QString &op, QJsonObject arguments, QJsonValue &result);
    // A status of the communication's for the error kept.
    int failed(int status) const;
    bool readLine(QByteArray &line, int timeoutMs);
    void keepEvent(const QJsonObject &event);
    void announceEvents();

    QString path;
    QString board;
    ServiceClientSocket socket;
    QByteArray received;
    QVector<QJsonObject> events;
    QVector<HidDeviceInfo> present;
    qint64 nextId = 1;
    qint64 busyWaitMs = 0;
    int lastCode = 0;
    QString lastMessage;
    std::function<void()> eventsArrived;
    bool announced = false;
};
