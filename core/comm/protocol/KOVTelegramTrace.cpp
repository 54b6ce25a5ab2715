// The telegram half of the trace core: renders the XML that the protocol stream writes for each
// transfer into at most one trace row.

#include "trace/KOVTrace.h"
#include "trace/KOVTraceInterface.h"

#include "comm/protocol/GetFirmwareInfoObject.h"
#include "comm/protocol/I2cBlockObject.h"
#include "comm/protocol/I2cConfigObject.h"
#include "comm/protocol/I2cRegisterObject.h"
#include "comm/protocol/KovComObject.h"
#include "comm/protocol/KovComObjectFactory.h"
#include "comm/protocol/ResetObject.h"

#include <QXmlStreamReader>

#include <memory>

namespace {
// The top bit of a trace class hides a telegram whatever the mask.
constexpr quint32 shownClasses = 0x7FFFFFFF;

// A trace class that is missing or no number is 0, which no mask shows.
bool traceClassShown(const QStringRef &traceText, quint32 traceMask)
{
    quint32 traceClass = 0;
    KovComObject::parseHex(traceText, traceClass);
    return traceClass & traceMask & shownClasses;
}

// Whether a telegram element with these attributes can give a row at all; decided before any
// object is made.
bool telegramSelected(const QStringRef &pidText, const QStringRef &directionText, const QStringRef &traceText,
                      quint32 traceMask, quint8 &pid)
{
    quint32 value = 0;
    if (pidText.isEmpty() || directionText.isEmpty() || traceText.isEmpty() || !KovComObject::parseHex(pidText, value)
        || value > 0xFF || !traceClassShown(traceText, traceMask) || !KovComObjectFactory::builds(quint8(value)))
        return false;
    pid = quint8(value);
    return true;
}

// True only when the text is certainly one telegram element that telegramSelected rejects,
// judged from its start tag without an XML parse. Anything unusual (entity references, another
// mention of "telegram", text before the element) leaves the decision to the full parse.
bool singleRejectedTelegram(const QString &xml, quint32 traceMask)
{
    const int length = xml.size();
    int pos = 0;
    while (pos < length && xml.at(pos).isSpace())
        ++pos;
    static const QLatin1String start("<telegram");
    if (!xml.midRef(pos).startsWith(start))
        return false;
    pos += start.size();
    QStringRef pidText;
    QStringRef directionText;
    QStringRef traceText;
    for (;;) {
        const int attributeStart = pos;
        while (pos < length && xml.at(pos).isSpace())
            ++pos;
        if (pos >= length)
            return false;
        const QChar c = xml.at(pos);
        if (c == QLatin1Char('>') || c == QLatin1Char('/'))
            break;
        if (pos == attributeStart)
            return false;
        const int equals = xml.indexOf(QLatin1Char('='), pos);
        if (equals < 0 || equals + 1 >= length)
            return false;
        const QChar quote = xml.at(equals + 1);
        if (quote != QLatin1Char('"') && quote != QLatin1Char('\''))
            return false;
        const int valueEnd = xml.indexOf(quote, equals + 2);
        if (valueEnd < 0)
            return false;
        // XML allows blanks before the "=".
        const QStringRef name = xml.midRef(pos, equals - pos).trimmed();
        const QStringRef value = xml.midRef(equals + 2, valueEnd - equals - 2);
        if (value.contains(QLatin1Char('&')) || value.contains(QLatin1Char('<')))
            return false;
        if (name == QLatin1String("pid"))
            pidText = value;
        else if (name == QLatin1String("direction"))
            directionText = value;
        else if (name == QLatin1String("trace"))
            traceText = value;
        pos = valueEnd + 1;
    }
    quint8 pid = 0;
    if (telegramSelected(pidText, directionText, traceText, traceMask, pid))
        return false;
    // No other telegram element may follow: "telegram" appears again at most in the end tag.
    const int next = xml.indexOf(QLatin1String("telegram"), pos);
    return next < 0
           || (xml.midRef(next - 2, 2) == QLatin1String("</") && xml.indexOf(QLatin1String("telegram"), next + 1) < 0);
}

QString hex(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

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

void KOVTrace::traceTelegram(const QString &xml, int status)
{
    // Most telegrams of a readout give no row: spare them the parse.
    if (!(traceMask & shownClasses) || singleRejectedTelegram(xml, traceMask))
        return;
    QStringList row;
    // Every transfer passes here: one reader per thread spares its set-up on each call.
    thread_local QXmlStreamReader reader;
    reader.clear();
    reader.setNamespaceProcessing(false);
    reader.addData(xml);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("telegram"))
            continue;
        const QXmlStreamAttributes &attributes = reader.attributes();
        const QStringRef directionText = attributes.value(QLatin1String("direction"));
        quint8 pid = 0;
        if (!telegramSelected(attributes.value(QLatin1String("pid")), directionText,
                              attributes.value(QLatin1String("trace")), traceMask, pid))
            continue;
        const QString direction = directionText.toString();
        const bool split = attributes.value(QLatin1String("split")).toInt() != 0;
        const std::unique_ptr<KovComObject> object = KovComObjectFactory::create(pid, split, reader);
        if (object && object->readXml(reader))
            dataProcessor->processTelegram(direction, status, object.get(), row);
    }
    if (!row.isEmpty())
        trace(0, row);
}

void KOVTraceInterface::processTelegram(const QString &direction, int status, KovComObject *object, QStringList &row)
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
        const int size = qBound(0, block->blockSize, I2cBlockObject::blockCapacity);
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
        value = QString::fromLocal8Bit(info->info, int(qstrnlen(info->info, sizeof info->info)));
    }
    if (value.isEmpty())
        return;
    row << command << registerText << QString() << value << (status ? QStringLiteral("NOK") : QStringLiteral("OK"))
        << QString();
}
