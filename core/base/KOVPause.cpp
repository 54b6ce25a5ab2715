#include "base/KOVPause.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
QMutex handlerMutex;
KOVPause::Handler &handlerSlot()
{
    static KOVPause::Handler handler;
    return handler;
}
KOVPause::LaterHandler &laterSlot()
{
    static KOVPause::LaterHandler handler;
    return handler;
}
}

void KOVPause::wait(int ms)
{
    Handler handler;
    {
        QMutexLocker lock(&handlerMutex);
        handler = handlerSlot();
    }
    if (handler) {
        handler(ms);
        return;
    }
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void KOVPause::later(int ms, QObject *context, std::function<void()> step)
{
    LaterHandler handler;
    {
        QMutexLocker lock(&handlerMutex);
        handler = laterSlot();
    }
    if (!handler) {
        QTimer::singleShot(qMax(ms, 0), context, std::move(step));
        return;
    }
    const QPointer<QObject> guard(context);
    handler(ms, [guard, step] {
        if (guard)
            step();
    });
}

void KOVPause::setLaterHandler(LaterHandler handler)
{
    QMutexLocker lock(&handlerMutex);
    laterSlot() = std::move(handler);
}

void KOVPause::setHandler(Handler handler)
{
    QMutexLocker lock(&handlerMutex);
    handlerSlot() = std::move(handler);
}
