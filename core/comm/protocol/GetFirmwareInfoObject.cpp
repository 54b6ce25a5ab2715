#include "comm/protocol/GetFirmwareInfoObject.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>

GetFirmwareInfoObject::GetFirmwareInfoObject()
    : CtrlComObject(0, 1, 2, 255)
{
}

bool GetFirmwareInfoObject::serializeWrite(unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool GetFirmwareInfoObject::serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (capacity < readRequestLength)
        return false;
    buffer[0] = code;
    if (writer)
        writer->writeEmptyElement(QLatin1String("firmwareinformation"));
    return true;
}

bool GetFirmwareInfoObject::deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer)
{
    if (length < 2 || !answerBelongs(buffer, length))
        return false;
    const int count = std::min(length - 1, int(sizeof info));
    std::memset(info, 0, sizeof info);
    std::memcpy(info, buffer + 1, count);
    info[sizeof info - 1] = 0;
    if (writer) {
        // The board's bytes may hold characters that XML cannot carry; the trace shows the rest.
        QString text = QString::fromLocal8Bit(info);
        text.remove(QRegularExpression(QStringLiteral("[\\x00-\\x08\\x0b\\x0c\\x0e-\\x1f]")));
        writer->writeStartElement(QLatin1String("firmwareinformation"));
        writer->writeTextElement(QLatin1String("data"), text);
        writer->writeEndElement();
    }
    return true;
}

bool GetFirmwareInfoObject::readXml(QXmlStreamReader &reader)
{
    for (const auto &child : readChildTexts(reader)) {
        if (child.first != QLatin1String("data"))
            continue;
        const QByteArray text = child.second.toLocal8Bit();
        const int count = std::min(text.size(), int(sizeof info) - 1);
        std::memset(info, 0, sizeof info);
        std::memcpy(info, text.constData(), count);
    }
    return !reader.hasError();
}
