// The telegram half of the trace core: renders the XML that the protocol stream writes for each
// transfer into at most one trace row.

#include "trace/KOVTrace.h"
#include "trace/KOVTraceInterface.h"

#include "comm/GetFirmwareInfoObject.h"
#include "comm/I2cBlockObject.h"
#include "comm/I2cConfigObject.h"
#include "comm/I2cRegisterObject.h"
#include "comm/KovComObjectFactory.h"
#include "comm/ResetObject.h"

#include <QXmlStreamReader>

#include <memory>

namespace {
// The top bit of a trace class hides a telegram whatever the mask.
constexpr quint32 shownClasses = 0x7FFFFFFF;

// Lower case and unpadded: 10 gives "0xa".
QString hex(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// Named bits come first, leftovers follow as one number: 0x87 gives "Peripheral MCU Communication
// 0x4". Zero gives an empty text, for which processTelegram adds no row.
QString resetTargets(quint8 objects)
{
    QString names;
    if (objects & 0x02)
        names += QLatin1String("Peripheral ");
    if (objects & 0x01)
        names += QLatin1String("MCU ");
    if (objects & 0x80)
        names += QLatin1String("Communication ");
    const quint8 others = objects & ~0x83;
    if (others)
        names += hex(others);
    return names;
}
} // namespace

// One row is shared by all telegrams in the XML, so a second accepted one would add its cells to
// the same row. It is handed to trace() once, after the loop, and only if something was put in it.
void KOVTrace::traceTelegram(const QString &xml, int status)
{
    // With no class shown, every telegram would fail the mask: spare the parse.
    if (!(traceMask & shownClasses))
        return;
    QStringList row;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement
            || reader.name() != QLatin1String("telegram"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString direction = attributes.value(QLatin1String("direction")).toString();
        const QStringRef pidText = attributes.value(QLatin1String("pid"));
        const QStringRef traceText = attributes.value(QLatin1String("trace"));
        // A missing attribute reads as empty, so such a telegram is skipped.
        if (pidText.isEmpty() || direction.isEmpty() || traceText.isEmpty())
            continue;
        bool pidValid = false;
        const uint pid = pidText.toUInt(&pidValid, 16);
        const quint32 traceClass = traceText.toUInt(nullptr, 16);
        // Class 6 with mask 4 leaves 4 and passes; class 0, or one that is not a hex number,
        // leaves 0 and is skipped.
        if (!pidValid || pid > 0xFF || !(traceClass & traceMask & shownClasses))
            continue;
        const bool split = attributes.value(QLatin1String("split")).toInt() != 0;
        // The object reads from the same reader, so the loop goes on from wherever it stops. It is
        // deleted at the end of this pass; the data processor must not keep the pointer.
        const std::unique_ptr<KovComObject> object(
            KovComObjectFactory::create(static_cast<quint8>(pid), split, reader));
        if (object && object->readXml(reader))
            dataProcessor->processTelegram(direction, status, object.get(), row);
    }
    if (!row.isEmpty())
        trace(0, row);
}

// The direction gives the command for registers and blocks, while the other types replace it but
// still need a valid direction. The object's dynamic type selects how the value is built; an
// unknown type leaves it empty.
void KOVTraceInterface::processTelegram(const QString &direction, int status, KovComObject *object,
                                        QStringList &row)
{
    QString command;
    if (direction == QLatin1String("write"))
        command = QStringLiteral("Write");
    else if (direction == QLatin1String("result"))
        command = QStringLiteral("Read");
    else
        return;

    QString registerText;
    QString value;
    if (const auto *i2cRegister = dynamic_cast<const I2cRegisterObject *>(object)) {
        registerText = hex(i2cRegister->address);
        value = hex(i2cRegister->data);
    } else if (const auto *block = dynamic_cast<const I2cBlockObject *>(object)) {
        command += QLatin1String("Block");
        registerText = hex(block->address);
        value = QStringLiteral("{");
        // Clamped so that a negative size reads nothing and an oversized one stops at the block
        // capacity.
        const int size = qBound(0, block->blockSize, I2cBlockObject::blockCapacity);
        // Each byte brings a trailing comma, which the chop below removes: 10 and 255 become
        // "{0x0a,0xff}".
        for (int i = 0; i < size; ++i)
            value += QStringLiteral("0x%1,").arg(block->data[i], 2, 16, QLatin1Char('0'));
        // An empty block thus loses its opening brace: "}".
        value.chop(1);
        value += QLatin1Char('}');
    } else if (const auto *config = dynamic_cast<const I2cConfigObject *>(object)) {
        command = QStringLiteral("I2CConfig");
        value = QStringLiteral("Module=%1, Frequency=%2")
                    .arg(config->module)
                    .arg(I2cConfigObject::clockModeName(config->clockMode));
    } else if (const auto *reset = dynamic_cast<const ResetObject *>(object)) {
        command = QStringLiteral("Reset");
        value = resetTargets(reset->objects);
    } else if (const auto *info = dynamic_cast<const GetFirmwareInfoObject *>(object)) {
        command = QStringLiteral("Version");
        // The length is bounded by the field's size, so a text filling it without a terminating
        // zero is not read past its end.
        value = QString::fromLocal8Bit(info->info, int(qstrnlen(info->info, sizeof info->info)));
    }
    // Leaves the row untouched, which lets traceTelegram tell that there is nothing to show.
    if (value.isEmpty())
        return;
    // Always six cells, with blanks holding the third and sixth places so that the columns stay
    // aligned. Any nonzero status shows as NOK.
    row << command << registerText << QString() << value
        << (status ? QStringLiteral("NOK") : QStringLiteral("OK")) << QString();
}
