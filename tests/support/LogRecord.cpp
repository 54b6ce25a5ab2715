#include "support/LogRecord.h"

void writeLogRecord(QByteArray &image, int index, int km, const QDateTime &time, quint8 source)
{
    const QDate d = time.date();
    const QTime t = time.time();
    const char record[8] = {char(km),       char(source),     char(d.day()),   char(d.month()), char(d.year() - 2000),
                            char(t.hour()), char(t.minute()), char(t.second())};
    image.replace(index * 8, 8, QByteArray(record, 8));
}
