/*
 * Gives protocol objects their default lengths and the conversions they share between payload
 * bytes, fields and trace XML. A subclass writes its integers with putBigEndian and reports them
 * with writeHexElement; on the way back readHexChildren collects the child elements through
 * readChildTexts, turns each text into a number with parseHex and offers it to the subclass's
 * store function. The lengths are plain members that a subclass may change while serialising, so
 * the getters are to be asked afterwards.
 */
#include "comm/protocol/KovComObject.h"

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

KovComObject::KovComObject(quint32 trace, int writeLength, int readRequestLength, int answerLength, quint8 pid)
    : trace(trace)
    , writeLength(writeLength)
    , readRequestLength(readRequestLength)
    , answerLength(answerLength)
    , pid(pid)
{
}

int KovComObject::getWriteLength() const
{
    return writeLength;
}

int KovComObject::getReadRequestLength() const
{
    return readRequestLength;
}

int KovComObject::getAnswerLength() const
{
    return answerLength;
}

bool KovComObject::answerBelongs(const unsigned char *, int) const
{
    return true;
}

bool KovComObject::validSize(int size)
{
    return size == 0 || size == 1 || size == 2 || size == 4;
}

void KovComObject::putBigEndian(unsigned char *buffer, quint32 value, int size)
{
    // Filling from the last byte lets each shift expose the next higher one: 0x1234 with size 2
    // becomes 12 34. Bits above size bytes are dropped, and size 0 writes nothing.
    for (int i = size - 1; i >= 0; --i) {
        buffer[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

quint32 KovComObject::getBigEndian(const unsigned char *buffer, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | buffer[i];
    return value;
}

void KovComObject::writeHexElement(QXmlStreamWriter *writer, const char *name, quint32 value)
{
    writer->writeTextElement(QLatin1String(name), QString::number(value, 16));
}

bool KovComObject::parseHex(QStringView text, quint32 &value)
{
    text = text.trimmed();
    if (text.isEmpty())
        return false;
    quint64 number = 0;
    for (const QChar c : text) {
        const int digit = c >= QLatin1Char('0') && c <= QLatin1Char('9')   ? c.unicode() - '0'
                          : c >= QLatin1Char('a') && c <= QLatin1Char('f') ? c.unicode() - 'a' + 10
                          : c >= QLatin1Char('A') && c <= QLatin1Char('F') ? c.unicode() - 'A' + 10
                                                                           : -1;
        if (digit < 0)
            return false;
        number = number << 4 | quint64(digit);
        // Testing inside the loop keeps a long text from overflowing number; the limit is on the
        // value, so leading zeros may exceed eight digits.
        if (number > 0xFFFFFFFFu)
            return false;
    }
    value = quint32(number);
    return true;
}

bool KovComObject::readHexChildren(QXmlStreamReader &reader,
                                   const std::function<bool(const QString &name, quint32 value)> &store)
{
    bool found = false;
    for (const auto &child : readChildTexts(reader)) {
        quint32 value = 0;
        if (parseHex(child.second, value) && store(child.first, value))
            found = true;
    }
    // Fields stored before an XML error keep their new values although the result is false.
    return found && !reader.hasError();
}

QVector<QPair<QString, QString>> KovComObject::readChildTexts(QXmlStreamReader &reader)
{
    QVector<QPair<QString, QString>> children;
    children.reserve(8);
    while (reader.readNextStartElement()) {
        QString name = reader.name().toString();
        // Nested elements are no field of ours; their text is skipped, not an error.
        QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        children.append({name, text});
    }
    return children;
}
