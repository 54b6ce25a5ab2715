// The board commands: list, info, the clock, the oscillators, the buzzer and the settings.

#include "ctl/YW3108Ctl.h"

#include "comm/hid/DemoBoardList.h"
#include "service/ServiceCommunication.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108Identification.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {
const char *const buzzerModes[] = {"off", "lightning", "all"};
} // namespace

int YW3108Ctl::list()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("list takes no arguments"));
    // With a selector, the boards it would match; the index stays the one in the whole list.
    if (const int code = openService())
        return code;
    const QVector<HidDeviceInfo> present = service ? service->boards() : presentDemoBoards();
    const QVector<HidDeviceInfo> selected = selectedBoards(present);
    QJsonArray boards;
    for (int i = 0; i < present.size(); ++i) {
        const HidDeviceInfo &board = present.at(i);
        if (std::none_of(selected.cbegin(), selected.cend(),
                         [&board](const HidDeviceInfo &chosen) { return chosen.path == board.path; }))
            continue;
        const QJsonObject json = demoBoardJson(board, i + 1);
        boards.append(json);
        if (!options.json)
            printLine(QStringLiteral("%1 %2 %3:%4 %5 %6")
                          .arg(i + 1)
                          .arg(json.value(QLatin1String("mode")).toString(), -11)
                          .arg(json.value(QLatin1String("vendor_id")).toString(),
                               json.value(QLatin1String("product_id")).toString(), board.path,
                               board.serial.isEmpty() ? QStringLiteral("-") : board.serial));
    }
    if (options.json)
        print(boards);
    return boards.isEmpty() ? fail(NoBoard, noBoardText(present)) : Ok;
}

int YW3108Ctl::info()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("info takes no arguments"));
    if (const int code = connect())
        return code;
    quint8 identity = 0;
    if (const int code = identification(identity))
        return code;
    QString firmware;
    if (const int status = communication->getFirmwareInformation(firmware))
        return communicationFailure(QStringLiteral("reading the firmware information"), status);
    quint32 number = 0;
    if (const int status = communication->getFirmwareNumber(number))
        return communicationFailure(QStringLiteral("reading the firmware number"), status);
    const int major = int(number >> 16 & 0xFF);
    const int minor = int(number >> 8 & 0xFF);
    const int marker = int(number & 0xFF);
    const bool identified = identity == YW3108Identification::Value;
    if (options.json) {
        print(QJsonObject{{QStringLiteral("identification"), identity},
                          {QStringLiteral("identified"), identified},
                          {QStringLiteral("firmware"), firmware},
                          {QStringLiteral("firmware_major"), major},
                          {QStringLiteral("firmware_minor"), minor},
                          {QStringLiteral("firmware_marker"), marker}});
    } else {
        printLine(QStringLiteral("chip: %1 (register 0x34 reads %2)")
                      .arg(identified ? QStringLiteral("YW3108") : QStringLiteral("not identified"), hex(identity)));
        printLine(QStringLiteral("firmware: %1").arg(firmware));
        printLine(QStringLiteral("firmware number: %1.%2 (marker %3)").arg(major).arg(minor).arg(marker));
    }
    return Ok;
}

int YW3108Ctl::syncClock()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("sync-clock takes no arguments"));
    if (!options.yes)
        return fail(Usage, QStringLiteral("sync-clock deletes the board's lightning log: give --yes to go ahead"));
    if (const int code = connect())
        return code;
    const QDateTime now = QDateTime::currentDateTime();
    if (const int status = communication->setRTCTime(now))
        return service && service->errorCode() ? communicationFailure(QStringLiteral("setting the board clock"), status)
                                               : fail(Communication, QStringLiteral("could not set the board clock"));
    if (const int code = confirmCommand("setting the board clock"))
        return code;
    if (options.json)
        print(QJsonObject{{QStringLiteral("clock"), dateTimeText(now)}});
    else
        printLine(QStringLiteral("board clock set to %1; the lightning log is cleared")
                      .arg(LightningHistory::timeText(now.toSecsSinceEpoch())));
    return Ok;
}

int YW3108Ctl::calibrate()
{
    const QString which = options.arguments.value(0);
    if (options.arguments.size() != 1 || (which != QLatin1String("lco") && which != QLatin1String("rco")))
        return fail(Usage, QStringLiteral("calibrate takes lco or rco"));
    if (const int code = connect())
        return code;
    if (which == QLatin1String("rco")) {
        if (const int status = communication->calibrateRCOs())
            return communicationFailure(QStringLiteral("calibrating the RC oscillators"), status);
        return printFrequencies();
    }
    quint8 step = 0;
    quint32 frequency = 0;
    if (const int status = communication->calibrateLCO(step, frequency))
        return communicationFailure(QStringLiteral("calibrating the LC oscillator"), status);
    if (options.json)
        print(QJsonObject{{QStringLiteral("lco_hz"), qint64(frequency)},
                          {QStringLiteral("tuning_step"), step},
                          {QStringLiteral("tuning_capacitor_pf"), step * 8}});
    else
        printLine(QStringLiteral("LCO %1 Hz, tuning capacitor %2 pF").arg(frequency).arg(step * 8));
    return Ok;
}

int YW3108Ctl::measure()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("measure takes no arguments"));
    if (const int code = connect())
        return code;
    return printFrequencies();
}

int YW3108Ctl::printFrequencies()
{
    static const char *const names[] = {"TRCO", "SRCO", "LCO"};
    QJsonObject json;
    QStringList lines;
    for (quint8 oscillator = 1; oscillator <= 3; ++oscillator) {
        quint32 frequency = 0;
        const QString name = QLatin1String(names[oscillator - 1]);
        if (const int status = communication->getFrequencyResult(oscillator, frequency))
            return communicationFailure(QStringLiteral("measuring %1").arg(name), status);
        json.insert(name.toLower() + QStringLiteral("_hz"), qint64(frequency));
        lines << QStringLiteral("%1 %2 Hz").arg(name, -4).arg(frequency);
    }
    if (options.json)
        print(json);
    else
        for (const QString &line : qAsConst(lines))
            printLine(line);
    return Ok;
}

int YW3108Ctl::buzzer()
{
    if (options.arguments.size() > 1)
        return fail(Usage, QStringLiteral("buzzer takes off, lightning or all"));
    int mode = -1;
    if (!options.arguments.isEmpty()) {
        for (int i = 0; i < 3; ++i)
            if (options.arguments.at(0) == QLatin1String(buzzerModes[i]))
                mode = i;
        if (mode < 0)
            return fail(Usage,
                        QStringLiteral("buzzer takes off, lightning or all, not \"%1\"").arg(options.arguments.at(0)));
    }
    if (const int code = connect())
        return code;
    if (mode >= 0)
        communication->setBuzzer(mode);
    // The mode command brings no answer: the board's own state tells whether it took it.
    int state = 0;
    if (const int status = communication->getBuzzerState(state))
        return communicationFailure(QStringLiteral("reading the buzzer mode"), status);
    if (mode >= 0 && state != mode)
        return fail(Verify, QStringLiteral("the board's buzzer mode is %1 after setting %2").arg(state).arg(mode));
    const QString text = state >= 0 && state <= 2 ? QLatin1String(buzzerModes[state]) : QString::number(state);
    if (options.json)
        print(QJsonObject{{QStringLiteral("buzzer"), text}, {QStringLiteral("mode"), state}});
    else
        printLine(text);
    return Ok;
}

int YW3108Ctl::store()
{
    return settingsCommand(&YW3108Communication::saveSettings, "storing the settings", "stored");
}

int YW3108Ctl::restoreDefaults()
{
    return settingsCommand(&YW3108Communication::restoreDefaultSettings, "restoring the default settings",
                           "defaults_restored");
}

int YW3108Ctl::settingsCommand(int (YW3108Communication::*command)(), const char *what, const char *jsonKey)
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("%1 takes no arguments").arg(options.command));
    if (const int code = connect())
        return code;
    (communication.get()->*command)();
    if (const int code = confirmCommand(what))
        return code;
    if (options.json)
        print(QJsonObject{{QLatin1String(jsonKey), true}});
    return Ok;
}
