#include "trace/KOVTrace.h"

#include "trace/KOVTraceStandardDataProcessor.h"

#include <QDebug>

KOVTrace kovTrace;

namespace {
// Serialises text output from every thread; made on first use so that it exists whenever a
// message is traced, also during static initialisation.
QMutex &messageMutex()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

KOVTrace::KOVTrace()
    : dataProcessor(new KOVTraceStandardDataProcessor)
{
}

KOVTrace::~KOVTrace()
{
    delete dataProcessor;
}

void KOVTrace::traceOperation(int trcLevel, const QStringList &operation)
{
    if (!(outputOptions & 0x10) || trcLevel > traceLevel)
        return;
    QStringList row;
    if (dataProcessor->processOperation(trcLevel, operation, row))
        trace(trcLevel, row);
}

void KOVTrace::trace(int trcLevel, QString msg)
{
    if (trcLevel > traceLevel)
        return;
    QMutexLocker lock(&messageMutex());
    if (outputOptions & 0x04)
        emit traceSignal(msg);
    if (outputOptions & 0x01)
        qDebug().noquote() << msg;
}

void KOVTrace::trace(int, QStringList msgs)
{
    QMutexLocker lock(&rowMutex);
    if (!rowSink)
        return;
    // The buffer does not scroll: when full it is emptied as a whole by the receiver.
    if (rowSink->rowCount() >= bufferSize)
        emit clearTrace();
    rowSink->appendRow(msgs);
}
