#pragma once

#include "regmap/RegisterTarget.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

#include <functional>

class KOVCommunication;
class RegisterDescriptionFile;

// The register dump of yw3108ctl and the board service: the chip, its identification and every
// register the description lets be read in bulk; and a dump written back, checked whole before
// anything is written. Messages name the dump (a file's path) and the description as the caller
// gives them.
namespace RegisterDump {

using Failure = RegisterTarget::Failure;
constexpr int FileRefused = 66;

// The rows of the registers the description lets be read in bulk, in file order.
QVector<int> readableRows(const RegisterDescriptionFile &map);
// Reads each register of readableRows(), handing it on as it comes; stops at the first failure.
Failure readEach(KOVCommunication &chip, const RegisterDescriptionFile &map, const QString &mapName,
                 const std::function<void(const RegisterTarget &, quint8)> &each);
Failure identification(KOVCommunication &chip, quint8 &value);
// The dump's JSON object.
Failure read(KOVCommunication &chip, const RegisterDescriptionFile &map, const QString &mapName, QJsonObject &dump);

// One register of a dump to write back.
struct Entry
{
    RegisterTarget target;
    quint8 value;
    int index; // in the dump, from 1
};
// The keys of a dump, before the description is needed.
Failure checkShape(const QJsonObject &dumped, const QString &dumpName);
// Every entry understood, each register once.
Failure entries(const QJsonObject &dumped, const RegisterDescriptionFile &map, const QString &dumpName,
                QVector<Entry> &entries);
// Writes the entries (verified) to a board whose chip reads the dump's identification; each
// restored register is handed on as restore --json reports it, as it is written.
Failure restore(KOVCommunication &chip, const QJsonObject &dumped, QVector<Entry> entries, const QString &dumpName,
                const std::function<void(const QJsonObject &)> &each);

} // namespace RegisterDump
