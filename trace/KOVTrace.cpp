#include "trace/KOVTrace.h"

#include "trace/KOVTraceStandardDataProcessor.h"

#include <QDebug>
#include <QStandardItemModel>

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
    : dataProcessor(new KOVTraceStandardDataProcessor), traceModel(createTraceTable(this))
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
    if (!traceModel)
        return;
    QMutexLocker lock(&rowMutex);
    // Asked as a Qt Core model: sanitizer builds check each call against the class it is made
    // through, which would bring the GUI module's type information in.
    const QAbstractItemModel *table = traceModel;
    // The buffer does not scroll: when full it is emptied as a whole by the receiver.
    if (table->rowCount() >= bufferSize)
        emit clearTrace();
    appendTraceRow(traceModel, msgs);
}

// Compiled here rather than in the library's collected moc file, which would tie every class
// of the library to any one of them.
#include "moc_KOVTrace.cpp"
