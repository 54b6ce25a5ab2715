#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

struct USBHIDConnection;

// Abstract register communication. Owns what every transport shares: connecting on demand,
// serialising the hardware steps of one operation under accessMutex, read-back verification,
// status codes and texts, change signals and one trace entry per register operation. The
// transfers themselves are the hw* hooks of the derived classes.
//
// Defaults of the common arguments: verify true, doEmit true, trcLevel 1, which is what the
// register-bound controls and the program player pass.
class KOVCommunication : public QObject
{
    Q_OBJECT

public:
    // The status every operation returns, an int: 0 ("OK") when it succeeded, else one of these;
    // statusText gives "Unknown Error" for any other value.
    enum Status : int {
        ConnectionError = -1, // "Connection Error": not connected, or the device does not open
        ReadError = -2,       // "Read Error"
        WriteError = -3,      // "Write Error"
        VerifyError = -4,     // "Verify Error": the value read back differs
    };

    KOVCommunication();
    ~KOVCommunication() override = default;

    static QString statusText(int status);

signals:
    void beforeDisconnect();
    void connectionChanged(bool isConnected);
    // A register (isSubreg false, subreg 0) or a sub-register now holds value.
    void dataChanged(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char value);
    // Detailed access report. access: 0 sub-register read, 1 sub-register write, 2 sub-register
    // modify, 3 command (any holds the command text), 4 control-register setting.
    void dataChanged(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char mask, unsigned char value,
                     unsigned char access, int err, QString any);

public slots:
    virtual int writeRegister(uchar reg, uchar value, bool verify = true, bool doEmit = true, uchar trcLevel = 1);
    virtual int writeSubRegister(uchar reg, uchar value, uchar subreg, bool verify = true, bool doEmit = true,
                                 uchar trcLevel = 1);
    virtual int modifySubRegister(uchar reg, uchar mask, uchar value, uchar subreg, bool verify = true,
                                  bool doEmit = true, uchar trcLevel = 1);
    // subreg arguments are given in the position of the mask bits, not shifted. Until a control
    // register with a non-zero mask is set, sub-register operations select nothing and access
    // the plain register.
    virtual void setControlRegister(quint16 controlRegister, uchar controlMask);
    // value is written only when the read succeeds.
    virtual int readRegister(uchar reg, uchar *value, bool doEmit = true, uchar trcLevel = 1);
    virtual int readSubRegister(uchar reg, uchar *value, uchar subreg, bool doEmit = true, uchar trcLevel = 1);
    virtual int modifyRegister(uchar reg, uchar mask, uchar value, bool verify = true, bool doEmit = true,
                               uchar trcLevel = 1);
    virtual int connectDevice();
    virtual void disconnectDevice();
    virtual bool isConnected();
    virtual int sendCommand(QString command, QString *answer);
    virtual void setConnectionProperties(USBHIDConnection *properties) = 0;
    virtual void getConnectionProperties(USBHIDConnection *properties);
    virtual void notifySubRegisterChanged(uchar reg, uchar subreg, uchar value);
    virtual void notifyRegisterChanged(uchar reg, uchar value);
    // Text of the status of the most recent plain register operation.
    virtual QString errorString();
    // The board's device node was replaced: reconnect if connected, else make sure of the
    // disconnected state.
    virtual void deviceNodeChanged();

public:
    // Keeps other programs' changes off the board during a sequence of the caller's (a sweep, a
    // survey, a program's run) until endSequence(); false with the reason when another program
    // keeps it. A board opened here is the caller's alone already.
    virtual bool beginSequence(QString & /*error*/) { return true; }
    virtual void endSequence() {}

protected:
    virtual int hwReadRegister(uchar reg, uchar *value) = 0;
    virtual int hwWriteRegister(uchar reg, uchar value) = 0;
    virtual int hwSendCommand(QString command, QString *answer) = 0;
    virtual int hwConnect() = 0;
    virtual void hwDisconnect() = 0;

    bool connected = false;
    QMutex accessMutex;          // held around the hardware steps of one operation
    quint16 controlRegister = 0; // low byte: address of the sub-register selection register
    uchar controlMask = 0;       // bits of the control register that carry the sub-register
    int lastError = 0;           // status of the most recent plain register operation

private:
    // Before the first setControlRegister there is no control register; any mask set by it,
    // 0 included, selects through the control register.
    bool controlRegisterSet = false;

    int ensureConnected();
    int selectSubRegister(uchar subreg, uchar *selection);
    int reselectSubRegister(uchar selection);
    int verifyValue(uchar reg, uchar expected);
    void traceAccess(uchar trcLevel, const QString &operation, const QString &reg, uchar mask, uchar value, int status);
};
