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
    // Keeps the answer without its first byte, the echo of the command code.
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    // The board answers a command with its command code first; an answer to another command
    // (a late one, or one nobody asked for) begins otherwise.
    bool answerBelongs(const unsigned char *buffer, int length) const override;
    bool readXml(QXmlStreamReader &reader) override;

    virtual QByteArray getAnswer() const;
    // Also sets both request lengths to 2 plus the argument count.
    virtual void setArguments(const QByteArray &arguments);

    quint8 commandCode;
    QByteArray arguments;
    QByteArray answer;

private:
    bool serialize(unsigned char *buffer, int capacity) const;
};
