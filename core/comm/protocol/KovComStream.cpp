/*
 * Carries out object transactions in one shared buffer: the object serialises into payload, the
 * header goes into the three bytes before it, and the driver gets both in one write. readObject is
 * made of sendReadRequest and receiveAnswer, which run in one call or in two, with a mutex level
 * and a count in pendingRequests carried between them. Driver writes, flushes and reads leave
 * their result in status, and handOff passes that on with the telegram's XML, so handOff must
 * follow the transfer.
 */
#include "comm/protocol/KovComStream.h"

#include "comm/protocol/KovComDriver.h"
#include "comm/protocol/KovComObject.h"
#include "comm/protocol/KovComPolicy.h"
#include "comm/protocol/KovFlushObject.h"
#include "trace/KOVTrace.h"

#include <QElapsedTimer>
#include <QString>
#include <QXmlStreamWriter>

namespace {
// Describes one telegram for the trace core; the object adds its own element.
class TelegramWriter
{
public:
    TelegramWriter(const KovComObject &object, const char *direction)
        : writer(&xml)
    {
        writer.setAutoFormatting(true);
        writer.writeStartElement(QStringLiteral("telegram"));
        // Masking with 0xBF clears bit 6, which marks a read in the header, so the trace shows one
        // identifier for both directions: 0x41 and 0x01 are both written as 1.
        writer.writeAttribute(QStringLiteral("pid"), QString::number(object.pid & 0xBF, 16));
        writer.writeAttribute(QStringLiteral("direction"), QLatin1String(direction));
        writer.writeAttribute(QStringLiteral("split"), object.split ? QStringLiteral("1") : QStringLiteral("0"));
        writer.writeAttribute(QStringLiteral("trace"), QString::number(object.trace, 16));
    }
    const QString &text()
    {
        writer.writeEndElement();
        return xml;
    }

    // Declared before writer because writer keeps a pointer to it, and members are built in this
    // order and destroyed in reverse.
    QString xml;
    QXmlStreamWriter writer;
};

// The header carries each length in one byte.
bool fitsHeader(int length, int capacity)
{
    return length >= 0 && length <= 255 && length <= capacity;
}
} // namespace

KovComStream::KovComStream(KovComDriver *driver)
    : driver(driver)
    , policy(&ImmediateFlushPolicy::instance())
{
}

KovComStream::~KovComStream()
{
    while (lockDepth > 0)
        unlock();
}

void KovComStream::lock()
{
    streamMutex.lock();
    ++lockDepth;
}

void KovComStream::unlock()
{
    // The depth is changed while the mutex is still held, since the mutex guards it.
    --lockDepth;
    streamMutex.unlock();
}

void KovComStream::handOff(const QString &xml)
{
    if (telegramHandler)
        telegramHandler(xml, status);
    else
        kovTrace.traceTelegram(xml, status);
}

void KovComStream::writeObject(KovComObject *object)
{
    lock();
    if (object->pid == 0) {
        flush();
    } else {
        TelegramWriter telegram(*object, "write");
        const bool serialized = object->serializeWrite(payload, capacity, &telegram.writer);
        // Asked after serialising, which may set the length, as SpiRegisterObject does.
        const int length = object->getWriteLength();
        if (serialized && fitsHeader(length, capacity)) {
            dropStaleInput();
            buffer[0] = object->pid & 0xBF;
            buffer[1] = static_cast<unsigned char>(length);
            buffer[2] = 0;
            status = driver->write(buffer, length + 3);
            handOff(telegram.text());
            // A failed write is not flushed, as flush would overwrite its status.
            if (status == 0 && policy->flushImmediately())
                flush();
        }
    }
    unlock();
}

void KovComStream::flush()
{
    lock();
    KovFlushObject &flushObject = KovFlushObject::instance();
    TelegramWriter telegram(flushObject, "write");
    flushObject.serializeWrite(payload, capacity, &telegram.writer);
    status = driver->flush();
    handOff(telegram.text());
    unlock();
}

void KovComStream::readObject(KovComObject *object)
{
    lock();
    const int split = object->split;
    // Advances the split state before the transfer: 1 becomes 2, any other nonzero value becomes
    // 1, and 0 stays.
    object->split = split == 0 ? 0 : split == 1 ? 2 : 1;
    if (split == 0) {
        if (sendReadRequest(object)) {
            flush();
            receiveAnswer(object);
        }
    } else if (split == 1) {
        if (!sendReadRequest(object))
            object->split = 1; // no request is outstanding, so the next call sends again
        else if (status == 0 && policy->flushImmediately())
            flush();
    } else {
        // Under a late policy the request may still wait in the driver, and without this no answer
        // could come.
        flush();
        receiveAnswer(object);
    }
    unlock();
}

bool KovComStream::sendReadRequest(KovComObject *object)
{
    // This level outlasts the call: in a split read readObject takes level 1, this makes 2, and
    // readObject's unlock leaves 1 held until the answer.
    lock();
    TelegramWriter telegram(*object, "read");
    // The header follows the serialisation, which may adapt the object's lengths.
    const bool serialized = object->serializeReadRequest(payload, capacity, &telegram.writer);
    const int length = object->getReadRequestLength();
    const int answerLength = object->getAnswerLength();
    if (!serialized || !fitsHeader(length, capacity) || !fitsHeader(answerLength, capacity)) {
        // Nothing went out, so no answer is waited for: that would only time out and leave the
        // driver failing until it is closed.
        object->result = KovComObject::TransportFailed;
        unlock();
        return false;
    }
    dropStaleInput();
    ++pendingRequests;
    buffer[0] = object->pid | 0x40;
    buffer[1] = static_cast<unsigned char>(length);
    buffer[2] = static_cast<unsigned char>(answerLength);
    status = driver->write(buffer, length + 3);
    handOff(telegram.text());
    return true;
}

void KovComStream::dropStaleInput()
{
    // With a request outstanding, waiting input may be its answer and must stay.
    if (pendingRequests > 0)
        return;
    const int dropped = driver->discardInput();
    if (dropped > 0)
        kovTrace.trace(2, QStringLiteral("%1 unread input report(s) dropped before the request").arg(dropped));
}

void KovComStream::receiveAnswer(KovComObject *object)
{
    const unsigned char identifier = static_cast<unsigned char>(object->pid | 0x40);
    QElapsedTimer passingOver;
    for (;;) {
        // An answer's header holds identifier, board status and payload length. The length is one
        // byte, so at most 255 bytes go into the 256 of payload.
        status = driver->read(buffer, 3);
        const int length = buffer[2];
        if (status == 0 && length > 0)
            status = driver->read(payload, length);
        if (status != 0) {
            // Answers came, only not this one: that, not the transport, is what failed.
            object->result = passingOver.isValid() ? KovComObject::WrongIdentifier : KovComObject::TransportFailed;
            if (passingOver.isValid())
                status = WrongIdentifier;
            break;
        }
        if (buffer[0] == identifier && object->answerBelongs(payload, length)) {
            object->result = buffer[1];
            TelegramWriter telegram(*object, "result");
            object->deserializeAnswer(payload, length, &telegram.writer);
            handOff(telegram.text());
            break;
        }
        kovTrace.trace(2, QStringLiteral("answer with identifier %1 passed over: it does not answer the request")
                              .arg(buffer[0], 2, 16, QLatin1Char('0')));
        // The clock starts at the first foreign answer and is looked at only when another arrives:
        // with such answers at 0, 400 and 1100 ms the third ends the read, 1100 being over 1000.
        if (!passingOver.isValid()) {
            passingOver.start();
        } else if (passingOver.elapsed() > foreignAnswersMs) {
            object->result = KovComObject::WrongIdentifier;
            status = WrongIdentifier;
            break;
        }
    }
    // Only a level taken by a request is released: an answer without a request releases none.
    if (pendingRequests > 0) {
        --pendingRequests;
        unlock();
    }
}
