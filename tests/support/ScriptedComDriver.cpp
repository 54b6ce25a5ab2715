#include "support/ScriptedComDriver.h"

#include <algorithm>
#include <cstring>

bool ScriptedComDriver::open()
{
    isOpen = openResult;
    status = openResult ? 0 : -1;
    return openResult;
}

bool ScriptedComDriver::close()
{
    isOpen = false;
    status = 0;
    return true;
}

int ScriptedComDriver::flush()
{
    ++flushCount;
    flushMarks.append(written.size());
    return flushStatus;
}

int ScriptedComDriver::write(const unsigned char *data, int length)
{
    if (writeStatus)
        return writeStatus;
    const QByteArray bytes(reinterpret_cast<const char *>(data), length);
    written += bytes;
    writes.append(bytes);
    return 0;
}

int ScriptedComDriver::read(unsigned char *data, int length)
{
    readLengths.append(length);
    if (readStatus)
        return readStatus;
    const int available = std::min(length, int(answers.size()));
    std::memcpy(data, answers.constData(), available);
    answers.remove(0, available);
    return available == length ? 0 : -3;
}

int ScriptedComDriver::discardInput()
{
    const int dropped = staleReports;
    staleReports = 0;
    return dropped;
}

void ScriptedComDriver::queueAnswer(const QByteArray &bytes)
{
    answers += bytes;
}
