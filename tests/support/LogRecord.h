#pragma once

#include <QByteArray>
#include <QDateTime>

// Writes one record of the board's lightning log into a log image at that index: the distance in
// km, a zero byte, then day, month, year - 2000, hour, minute and second.
void writeLogRecord(QByteArray &image, int index, int km, const QDateTime &time, quint8 source = 0);
