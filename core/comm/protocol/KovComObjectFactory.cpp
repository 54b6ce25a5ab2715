/*
 * Chooses which protocol object a traced telegram becomes and returns it with its split state set
 * but its other fields still at their defaults. createObject switches on the identifier and, where
 * it needs the element name too, moves the reader to the first child and compares that. The
 * object's readXml has to continue on the same reader from exactly that position.
 */
#include "comm/protocol/KovComObjectFactory.h"

#include "comm/protocol/EnterBootloaderObject.h"
#include "comm/protocol/FirmwareNumberObject.h"
#include "comm/protocol/GetFirmwareInfoObject.h"
#include "comm/protocol/I2cBlockObject.h"
#include "comm/protocol/I2cConfigObject.h"
#include "comm/protocol/I2cRegisterObject.h"
#include "comm/protocol/KovFlushObject.h"
#include "comm/protocol/ResetObject.h"
#include "comm/protocol/SpiConfigObject.h"
#include "comm/protocol/SpiRegisterObject.h"

#include <QXmlStreamReader>

namespace {
// Moves the reader onto the first child element; empty when there is none or on a read error.
QStringRef firstChild(QXmlStreamReader &reader)
{
    return reader.readNextStartElement() ? reader.name() : QStringRef();
}

std::unique_ptr<KovComObject> createObject(quint8 pid, QXmlStreamReader &reader)
{
    switch (pid) {
    case 0x00:
        // The reader is not moved here, so it still stands on the telegram element itself.
        return std::make_unique<KovFlushObject>();
    case 0x01:
    case 0x81: {
        const QStringRef name = firstChild(reader);
        if (name == QLatin1String("register"))
            return std::make_unique<I2cRegisterObject>(0xFFFFFFFFu);
        if (name == QLatin1String("block"))
            return std::make_unique<I2cBlockObject>();
        if (name == QLatin1String("config"))
            return std::make_unique<I2cConfigObject>();
        return nullptr;
    }
    case 0x02:
    case 0x82: {
        // The identifier only selects the branch: a register gets 2 and a config 0x82 from its own
        // constructor, whichever of the two was read.
        const QStringRef name = firstChild(reader);
        if (name == QLatin1String("register"))
            return std::make_unique<SpiRegisterObject>(0xFFFFFFFFu);
        if (name == QLatin1String("config"))
            return std::make_unique<SpiConfigObject>();
        return nullptr;
    }
    case 0x03: {
        const QStringRef name = firstChild(reader);
        if (name == QLatin1String("reset"))
            return std::make_unique<ResetObject>();
        if (name == QLatin1String("firmwareinformation"))
            return std::make_unique<GetFirmwareInfoObject>();
        if (name == QLatin1String("firmwarenumber"))
            return std::make_unique<FirmwareNumberObject>();
        if (name == QLatin1String("enablebootloader"))
            return std::make_unique<EnterBootloaderObject>();
        return nullptr;
    }
    default:
        return nullptr;
    }
}
} // namespace

std::unique_ptr<KovComObject> KovComObjectFactory::create(quint8 pid, bool split, QXmlStreamReader &reader)
{
    std::unique_ptr<KovComObject> object = createObject(pid, reader);
    // Split 1 makes the first readObject send only the request; the stream then switches the
    // object to 2 for the answer.
    if (object)
        object->split = split ? 1 : 0;
    return object;
}

bool KovComObjectFactory::builds(quint8 pid)
{
    // Must list the same identifiers as the cases of createObject; true still promises no object,
    // since the child name may match nothing.
    return pid == 0x00 || pid == 0x01 || pid == 0x81 || pid == 0x02 || pid == 0x82 || pid == 0x03;
}
