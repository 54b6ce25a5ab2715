#pragma once

// Byte-stream driver under the protocol stream: requests are written and flushed, answers read
// with exact lengths. A failure is sticky until close().
class KovComDriver
{
public:
    // The status of every operation, an int: 0 when it succeeded, else one of these.
    enum Status : int {
        NotOpen = -1,
        WriteFailed = -2, // writing a report failed
        ReadFailed = -3,  // reading a report failed or gave no bytes
    };

    virtual ~KovComDriver() = default;

    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual int flush() = 0;
    virtual int write(const unsigned char *data, int length) = 0;
    virtual int read(unsigned char *data, int length) = 0;
    // Drops, without waiting, every input report already received and not yet read; returns how
    // many. A driver that keeps no input of its own has nothing to drop.
    virtual int discardInput() { return 0; }

    bool isOpen = false;
    int status = 0;
};
