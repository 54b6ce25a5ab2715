#include "base/KOVPause.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {
QMutex handlerMutex;
KOVPause::Handler &handlerSlot()
{
    static KOVPause::Handler handler;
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

void KOVPause::setHandler(Handler handler)
{
    QMutexLocker lock(&handlerMutex);
    handlerSlot() = std::move(handler);
}
