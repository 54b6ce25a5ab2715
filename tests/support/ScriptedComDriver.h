#pragma once

#include "comm/protocol/KovComDriver.h"

#include <QByteArray>
#include <QList>

// A driver for communication tests: records what is written, counts flushes and plays back
// queued answer bytes. A non-zero writeStatus, flushStatus or readStatus makes that operation
// fail with it; a read of more bytes than are queued takes what is there and fails with -3, as
// a time-out would. staleReports stands for input reports that arrived before a request:
// discardInput drops them.
class ScriptedComDriver : public KovComDriver
{
public:
    bool open() override;
    bool close() override;
    int flush() override;
    int write(const unsigned char *data, int length) override;
    int read(unsigned char *data, int length) override;
    int discardInput() override;

    void queueAnswer(const QByteArray &bytes);

    QByteArray written;       // every byte written, in order
    QList<QByteArray> writes; // the bytes of each write call
    int flushCount = 0;
    QList<int> flushMarks;  // written.size() at each flush
    QByteArray answers;     // bytes still to be read
    QList<int> readLengths; // the length asked by each read call
    bool openResult = true;
    int writeStatus = 0;
    int flushStatus = 0;
    int readStatus = 0;
    int staleReports = 0;
};
