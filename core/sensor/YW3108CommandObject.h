#pragma once

#include "comm/protocol/CtrlComObject.h"

#include <QByteArray>

// One board command of the chip firmware: control code 3, then the command code and its
// argument bytes, in both the write and the read request. Its telegrams carry trace class 1
// but describe nothing.
class YW3108CommandObject : public CtrlComObject
{
public:
    YW3108CommandObject(quint8 commandCode, const QByteArray &arguments, int answerLength);

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    // Keeps the answer without its first byte, whose meaning is the firmware's.
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    // Every answer of the chip commands' identifier belongs, unless echoRequired is set: then
    // only one that leads with the command code does.
    bool answerBelongs(const unsigned char *buffer, int length) const override;
    bool readXml(QXmlStreamReader &reader) override;

    virtual QByteArray getAnswer() const;
    // Also sets both request lengths to 2 plus the argument count.
    virtual void setArguments(const QByteArray &arguments);

    quint8 commandCode;
    QByteArray arguments;
    QByteArray answer;
    // For a board known to lead its answers with the command code: an answer that leads
    // otherwise is then one nobody asked for (a late or stray one) and is passed over.
    bool echoRequired = false;
    // The first byte of the answer taken; -1 before one, or when it was empty.
    int leadingByte = -1;

private:
    bool serialize(unsigned char *buffer, int capacity) const;
};
