#pragma once

#include <QRecursiveMutex>
#include <QString>

#include <functional>

class KovComDriver;
class KovComObject;
class KovComPolicy;

// Runs protocol objects over a driver as telegrams: a 3-byte header (identifier, payload length,
// expected answer length) and the payload. Every transfer is handed to the trace core as the XML
// description of its telegram. Transactions lock streamMutex; a split read holds it from its
// request to its answer, so both halves must run on the same thread.
//
// An answer is taken only by the request it belongs to: input left from before a request (a late
// answer, one nobody asked for) is dropped before the request goes out, and an answer that
// arrives with another identifier, or that its object does not own, is passed over while the
// right one may still come.
class KovComStream
{
public:
    explicit KovComStream(KovComDriver *driver);
    ~KovComStream();
    KovComStream(const KovComStream &) = delete;
    KovComStream &operator=(const KovComStream &) = delete;

    void writeObject(KovComObject *object);
    // With split 1 only the request is sent; the next read of the object (split 2) receives its
    // answer.
    void readObject(KovComObject *object);
    void flush();

    int status = 0;       // result of the last transfer; the caller clears it
    KovComDriver *driver; // not owned
    KovComPolicy *policy;
    unsigned char buffer[259]; // header and payload of one telegram
    int capacity = 256;
    unsigned char *payload = buffer + 3;
    int lockDepth = 0;       // levels of streamMutex held, released by the destructor
    int pendingRequests = 0; // read requests whose answer has not been received yet
    QRecursiveMutex streamMutex;
    // Receives the XML description and status of every transfer instead of the trace core;
    // tests listen here. Empty: the trace core's traceTelegram.
    std::function<void(const QString &xml, int status)> telegramHandler;

    // status, beside the driver's: answers came, but none of them the request's.
    static constexpr int WrongIdentifier = -4;

    // How long answers that belong to no request are passed over before the read gives up: as
    // long as the driver waits for one report.
    static constexpr int foreignAnswersMs = 1000;

private:
    void lock();
    void unlock();
    // Takes a lock level that the matching receiveAnswer releases; false (and no level kept)
    // when the request did not fit and nothing was sent.
    bool sendReadRequest(KovComObject *object);
    void receiveAnswer(KovComObject *object);
    // Before a request, unless a split read's answer is still to come.
    void dropStaleInput();
    void handOff(const QString &xml);
};
