#include "comm/KovComObjectFactory.h"

#include "comm/EnterBootloaderObject.h"
#include "comm/FirmwareNumberObject.h"
#include "comm/GetFirmwareInfoObject.h"
#include "comm/I2cBlockObject.h"
#include "comm/I2cConfigObject.h"
#include "comm/I2cRegisterObject.h"
#include "comm/KovFlushObject.h"
#include "comm/ResetObject.h"
#include "comm/SpiConfigObject.h"
#include "comm/SpiRegisterObject.h"

#include <QXmlStreamReader>

namespace {
// Moves the reader onto the first child element; empty when there is none or on a read error.
QStringRef firstChild(QXmlStreamReader &reader)
{
    return reader.readNextStartElement() ? reader.name() : QStringRef();
}

KovComObject *createObject(quint8 pid, QXmlStreamReader &reader)
{
    switch (pid) {
    case 0x00:
        return new KovFlushObject;
    case 0x01:
    case 0x81: {
        const QStringRef name = firstChild(reader);
        if (name == QLatin1String("register"))
            return new I2cRegisterObject(0xFFFFFFFFu);
        if (name == QLatin1String("block"))
            return new I2cBlockObject;
        if (name == QLatin1String("config"))
            return new I2cConfigObject;
        return nullptr;
    }
    case 0x02:
    case 0x82: {
        const QStringRef name = firstChild(reader);
        if (name == QLatin1String("register"))
            return new SpiRegisterObject(0xFFFFFFFFu);
        if (name == QLatin1String("config"))
            return new SpiConfigObject;
        return nullptr;
    }
    case 0x03: {
        const QStringRef name = firstChild(reader);
        if (name == QLatin1String("reset"))
            return new ResetObject;
        if (name == QLatin1String("firmwareinformation"))
            return new GetFirmwareInfoObject;
        if (name == QLatin1String("firmwarenumber"))
            return new FirmwareNumberObject;
        if (name == QLatin1String("enablebootloader"))
            return new EnterBootloaderObject;
        return nullptr;
    }
    default:
        return nullptr;
    }
}
} // namespace

KovComObject *KovComObjectFactory::create(quint8 pid, bool split, QXmlStreamReader &reader)
{
    KovComObject *object = createObject(pid, reader);
    if (object)
        object->split = split ? 1 : 0;
    return object;
}

bool KovComObjectFactory::builds(quint8 pid)
{
    return pid == 0x00 || pid == 0x01 || pid == 0x81 || pid == 0x02 || pid == 0x82 || pid == 0x03;
}
