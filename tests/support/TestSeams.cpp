#include "support/TestSeams.h"

#include "base/KOVPause.h"
#include "trace/KOVTrace.h"

#include <QMutexLocker>
#include <QSettings>

InstantPauses::InstantPauses()
{
    KOVPause::setHandler([this](int ms) {
        QMutexLocker lock(&mutex);
        durations.append(ms);
    });
}

InstantPauses::~InstantPauses()
{
    KOVPause::setHandler({});
}

HeldSteps::HeldSteps()
{
    KOVPause::setLaterHandler([this](int ms, std::function<void()> step) {
        delays.append(ms);
        steps.append(std::move(step));
    });
}

HeldSteps::~HeldSteps()
{
    KOVPause::setLaterHandler({});
}

bool HeldSteps::runNext()
{
    if (steps.isEmpty())
        return false;
    steps.takeFirst()();
    return true;
}

TraceMessages::TraceMessages()
    : traceLevel(kovTrace.traceLevel)
    , outputOptions(kovTrace.outputOptions)
{
    kovTrace.traceLevel = 100;
    kovTrace.outputOptions |= 0x04;
    connection = QObject::connect(&kovTrace, &KOVTrace::traceSignal,
                                  [this](const QString &message) { messages.append(message); });
}

TraceMessages::~TraceMessages()
{
    QObject::disconnect(connection);
    kovTrace.traceLevel = traceLevel;
    kovTrace.outputOptions = outputOptions;
}

TemporarySettings::TemporarySettings()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

QByteArray dataHomeVariable()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("LOCALAPPDATA");
#else
    return QByteArrayLiteral("XDG_DATA_HOME");
#endif
}

QByteArray textFileBytes(QByteArray text)
{
#ifdef Q_OS_WIN
    text.replace("\n", "\r\n");
#endif
    return text;
}

TraceCapture::TraceCapture()
    : installed(kovTrace.dataProcessor)
    , traceLevel(kovTrace.traceLevel)
    , outputOptions(kovTrace.outputOptions)
{
    kovTrace.dataProcessor = this;
    kovTrace.outputOptions = 0x10;
    kovTrace.traceLevel = 100;
}

TraceCapture::~TraceCapture()
{
    kovTrace.dataProcessor = installed;
    kovTrace.outputOptions = outputOptions;
    kovTrace.traceLevel = traceLevel;
}

bool TraceCapture::processOperation(int trcLevel, const QStringList &operation, QStringList &)
{
    QMutexLocker lock(&mutex);
    levels << trcLevel;
    entries << operation;
    return false;
}
