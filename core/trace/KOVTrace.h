#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class KOVTraceInterface;

// Where trace rows are kept: the table the trace window shows. A program without windows
// attaches none, and rows are then dropped.
class KOVTraceRowSink
{
public:
    virtual ~KOVTraceRowSink() = default;
    virtual int rowCount() const = 0;
    virtual void appendRow(const QStringList &cells) = 0;
};

// The trace core: every part of the program reports register operations, telegrams and text
// messages here. One process-wide instance, kovTrace. Safe to call from any thread; it never
// calls back into the communication classes.
class KOVTrace : public QObject
{
    Q_OBJECT

public:
    KOVTrace();
    ~KOVTrace() override;

    // Renders the telegram XML written by the protocol stream into at most one row. Defined with
    // the telegram rendering (comm/protocol/KOVTelegramTrace.cpp).
    void traceTelegram(const QString &xml, int status);

    // operation: command ("Read", "Write", "Modify"), register, mask, value (decimal text),
    // status text. Makes a row only with output option 0x10 and a passing level.
    void traceOperation(int trcLevel, const QStringList &operation);

    KOVTraceInterface *dataProcessor;   // owned, never replaced
    quint32 traceMask = 0xFFFFFFFF;     // telegram trace classes shown (top bit never)
    qint8 traceLevel = 1;               // messages and operations of a higher level are dropped
    quint32 outputOptions = 0;          // 0x01 debug output, 0x04 traceSignal, 0x10 operation rows
    qint32 bufferSize = 0;              // rows kept before the table is emptied
    QMutex rowMutex;                    // held while a row is appended (and the clear before it)
                                        // and while the sink is attached or detached
    KOVTraceRowSink *rowSink = nullptr; // not owned; null while no table is attached

signals:
    void traceSignal(QString msg);
    void traceBufferClear(bool clear = true);
    // The table holds bufferSize rows or more; the receiver empties it before returning.
    void clearTrace();

public slots:
    void trace(int trcLevel, QString msg);
    // Appends msgs as one row; the caller has already tested the level.
    void trace(int trcLevel, QStringList msgs);
};

extern KOVTrace kovTrace;
