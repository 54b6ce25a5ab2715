#pragma once

#include "comm/hid/HidBackend.h"
#include "service/ServiceLink.h"
#include "sensor/YW3108Communication.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

#include <functional>
#include <memory>

// The board through yw3108d: each register access and board command is one request of the
// service's protocol, sent and answered in turn on the calling thread, so the tool's commands
// run unchanged and need no event loop. The service's own error (its code is the tool's exit
// code for the failure) stays for the caller to tell.
class ServiceCommunication : public YW3108Communication
{
public:
    // address: the local socket's path, or tls://HOST:PORT for a remote service, which takes the
    // token in tokenFile (a file only this user may read) and is verified against the CA
    // certificates in caFile (the system's when empty).
    explicit ServiceCommunication(const QString &address, const QString &tokenFile = QString(),
                                  const QString &caFile = QString());

    // Connects and reads the hello (a remote service: authenticates, then asks for its boards);
    // false with error set when the service does not answer, errorCode() then 0, or refuses
    // (errorCode() the tool's exit code: 77 a token refused or a certificate not trusted).
    bool open(QString &error);
    QString socketPath() const { return path; }
    // What the token let this client do: "write", or "read" (changes are refused with 77).
    QString role() const { return grantedRole; }
    // The boards the hello listed, in its order.
    const QVector<HidDeviceInfo> &boards() const { return present; }
    // The board that requests name; empty: the service's only one.
    void setBoard(const QString &boardPath) { board = boardPath; }
    QString boardPath() const { return board; }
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

    // Writes the image (an absolute path the service can read) onto the board, each step of the
    // progress (percent) handed on as the service tells it; false with the error kept, whose
    // code is the upgrader's for a failed update. output receives the upgrader's diagnostics,
    // also of a failed update.
    bool flash(const QString &image, const std::function<void(int)> &progress, QByteArray &output);

    // A request refused as busy (another client's lease) is sent again for up to that long.
    void setBusyWait(qint64 ms) { busyWaitMs = ms; }

    // Sends op with its arguments (and the board set) and waits for its answer; true with result
    // set on success, otherwise false with the error kept (a lost or silent service is 74).
    // Events that come before the answer go to onEvent when given, else wait for nextEvent.
    bool request(const QString &op, QJsonObject arguments, QJsonValue &result,
                 const std::function<void(const QJsonObject &)> &onEvent = {});
    // The next event of the client's subscriptions, also one that came while a request waited
    // for its answer; false when none came within the time or the connection ended.
    bool nextEvent(QJsonObject &event, int timeoutMs);
    bool isOpen() const { return link->isConnected(); }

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
    bool requestOnce(const QString &op, QJsonObject arguments, QJsonValue &result,
                     const std::function<void(const QJsonObject &)> &onEvent);
    // A status of the communication's for the error kept.
    int failed(int status) const;
    bool readLine(QByteArray &line, int timeoutMs);
    bool connectLink(QString &error);
    // A remote service's token, from the token file.
    bool readToken(QByteArray &token, QString &error);
    // After a remote service's hello: sends the token (then wiped) and asks for the boards.
    bool authenticate(QByteArray &token, QJsonArray &boards, QString &error);
    void keepEvent(const QJsonObject &event);
    void announceEvents();

    QString path;
    QString board;
    QString tokenFile;
    QString caFile;
    QString grantedRole = QStringLiteral("write");
    std::unique_ptr<ServiceLink> link;
    QByteArray received;
    QVector<QJsonObject> events;
    QVector<HidDeviceInfo> present;
    qint64 nextId = 1;
    qint64 busyWaitMs = 0;
    int lastCode = 0;
    QString lastMessage;
    QJsonObject lastError; // the whole error object
    std::function<void()> eventsArrived;
    bool announced = false;
    // A request waits for its answer: one from inside it (a progress shown that runs the event
    // loop) would take the other's lines.
    bool requesting = false;
};
