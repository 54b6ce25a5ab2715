#pragma once

#include <QPair>
#include <QString>
#include <QStringView>
#include <QVector>

#include <functional>

class QXmlStreamReader;
class QXmlStreamWriter;

// A protocol object: serialises itself into the payload of a telegram, parses the answer
// payload and describes itself to the trace as a child element of a "telegram" element. The
// stream writes the telegram header and the "telegram" element itself; the objects write only
// their own element, and only when the payload fits.
class KovComObject
{
public:
    KovComObject(quint32 trace, int writeLength, int readRequestLength, int answerLength, quint8 pid);
    virtual ~KovComObject() = default;

    virtual int getWriteLength() const;
    virtual int getReadRequestLength() const;
    virtual int getAnswerLength() const;
    // Each returns false, and sends nothing, when the object has no such request or its
    // payload does not fit capacity. writer may be null.
    virtual bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) = 0;
    virtual bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) = 0;
    virtual bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) = 0;
    // Whether an answer payload under the object's identifier answers this object's request; the
    // stream passes over one that does not. By default every such answer does: an answer that
    // carries nothing of its request cannot be told apart.
    virtual bool answerBelongs(const unsigned char *buffer, int length) const;
    // The reader stands on the object's start element; reads up to its end element.
    virtual bool readXml(QXmlStreamReader &reader) = 0;

    quint32 trace;         // trace classes, matched against the trace core's traceMask
    int writeLength;       // payload length of the write request
    int readRequestLength; // payload length of the read request
    int answerLength;      // answer payload length expected (byte 2 of the read request)
    quint8 pid;            // protocol identifier, bit 6 clear
    quint8 result = 0;     // board status on success, else one of the two below
    int split = 0;         // 0 whole read transaction, 1 send request only, 2 receive answer only

    // result of a read transaction that failed: the transport failed, or answers came but none
    // of them this object's.
    static constexpr quint8 TransportFailed = 1;
    static constexpr quint8 WrongIdentifier = 2;

    // Numbers in the XML: up to 32 bits of hexadecimal digits, optionally surrounded by
    // whitespace. False, leaving value alone, for anything else.
    static bool parseHex(QStringView text, quint32 &value);

protected:
    // Integers travel most significant byte first; sizes 0, 1, 2 and 4 are valid.
    static bool validSize(int size);
    static void putBigEndian(unsigned char *buffer, quint32 value, int size);
    static quint32 getBigEndian(const unsigned char *buffer, int size);
    // Numbers in the XML are lowercase hexadecimal without prefix.
    static void writeHexElement(QXmlStreamWriter *writer, const char *name, quint32 value);
    // Name and text of every child of the current element, read up to its end element.
    static QVector<QPair<QString, QString>> readChildTexts(QXmlStreamReader &reader);
    // Hands every child with a hexadecimal text to store, which returns whether the name is one
    // of its fields. True when at least one field was read and the XML is sound.
    static bool readHexChildren(QXmlStreamReader &reader,
                                const std::function<bool(const QString &name, quint32 value)> &store);
};
