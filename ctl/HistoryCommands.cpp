// The lightning history and the register programs of the trace window.

#include "ctl/YW3108Ctl.h"

#include "service/ServiceCommunication.h"
#include "ctl/StandardOutput.h"
#include "ctl/StandardStreams.h"

#include "base/KOVRegularFile.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "program/KOVProgramFile.h"
#include "program/ProgramRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

int YW3108Ctl::history()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("history takes no arguments"));
    if (const int code = connect())
        return code;
    LightningHistory log;
    const QDateTime now = QDateTime::currentDateTime();
    if (!log.read(*communication, now))
        return service && service->errorCode()
                   ? communicationFailure(QStringLiteral("reading the lightning log"), KOVCommunication::ReadError)
                   : fail(Communication, QStringLiteral("could not read the lightning log"));
    if (options.csv) {
        StandardOutput::write(StandardStreams::encode(LightningHistory::exportText(log.events())));
        return Ok;
    }
    if (options.json) {
        print(log.json(now));
        return Ok;
    }
    for (const LightningHistory::Event &event : log.events())
        printLine(LightningHistory::timeText(event.correctedTime) + QLatin1Char('\t')
                  + LightningHistory::distanceText(event.distance));
    return Ok;
}

int YW3108Ctl::runProgram()
{
    if (options.arguments.size() != 1)
        return fail(Usage, QStringLiteral("run takes one PROGRAM_FILE"));
    const QString fileName = options.arguments.at(0);
    const QString shownName = QDir::toNativeSeparators(fileName);
    // Opened here only for the reason of a refusal, which the reader keeps to itself.
    KOVRegularFile file(fileName);
    if (!file.openForReading())
        return fail(File, QStringLiteral("cannot read %1: %2").arg(shownName, file.errorString()));
    file.close();
    QString text;
    QString refusal;
    QList<QStringList> rows;
    if (!readTraceFile(fileName, text, &refusal) && !refusal.isEmpty())
        return fail(File, QStringLiteral("cannot read %1: %2").arg(shownName, refusal));
    if (const QString problem = ProgramRun::parse(text, shownName, rows); !problem.isEmpty())
        return fail(File, problem);
    if (const int code = connect())
        return code;

    ProgramRun program(rows, communication.get(), options.verify);
    QJsonArray lines;
    for (int row = 0; row < program.lineCount(); ++row) {
        const QJsonObject line = program.play(row);
        if (options.json)
            lines.append(line);
        else
            printLine(ProgramRun::text(line));
    }
    if (options.json)
        print(lines);
    if (program.exitCode() != Ok)
        fail(program.exitCode(), QStringLiteral("a line of %1 failed").arg(shownName));
    return program.exitCode();
}
