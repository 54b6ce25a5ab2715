// tune: the antenna's curve over the 16 tuning capacitor steps and its verdict.

#include "ctl/YW3108Ctl.h"

#include "ctl/StandardOutput.h"
#include "sensor/YW3108Communication.h"
#include "tuning/AntennaTuningSweep.h"

#include <QEventLoop>

int YW3108Ctl::tune()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("tune takes no arguments"));
    int repeats = AntennaTuningSweep::DefaultRepeats;
    if (!options.repeats.isNull()
        && (!RegisterTarget::parseNumber(options.repeats, AntennaTuningSweep::MaxRepeats, repeats) || repeats < 1))
        return fail(Usage, QStringLiteral("--repeats takes 1 to %1 measurements, not \"%2\"")
                               .arg(AntennaTuningSweep::MaxRepeats)
                               .arg(options.repeats));
    int settleMs = AntennaTuningSweep::DefaultSettleMs;
    if (!options.settle.isNull()
        && !RegisterTarget::parseNumber(options.settle, AntennaTuningSweep::MaxSettleMs, settleMs))
        return fail(Usage, QStringLiteral("--settle takes 0 to %1 milliseconds, not \"%2\"")
                               .arg(AntennaTuningSweep::MaxSettleMs)
                               .arg(options.settle));
    if (const int code = connect())
        return code;

    AntennaTuningSweep sweep(communication.get());
    sweep.setRepeats(repeats);
    sweep.setSettleMs(settleMs);
    QEventLoop loop;
    QObject::connect(&sweep, &AntennaTuningSweep::finished, &loop, &QEventLoop::quit);
    sweep.start();
    loop.exec();
    if (sweep.outcome() != AntennaTuningSweep::Outcome::Done)
        return fail(Communication, sweep.message());
    if (options.apply) {
        if (const int status = sweep.applyBestStep())
            return communicationFailure(QStringLiteral("writing the best tuning step"), status);
    }

    const AntennaTuningReport &report = sweep.report();
    const int code = report.isTuned() ? Ok : Verify;
    if (options.json) {
        print(sweep.json());
        return code;
    }
    if (options.csv) {
        StandardOutput::write(report.csv());
        // The table stays CSV alone: an antenna out of tune is said where errors go.
        if (code != Ok)
            fail(code, report.sentence());
        return code;
    }

    printLine(QStringLiteral("step    pF     mean Hz   spread Hz   deviation"));
    for (const AntennaTuningReport::Step &step : report.steps) {
        const double deviation = step.deviationPercent();
        const QString signedDeviation = QStringLiteral("%1%2 %")
                                            .arg(deviation >= 0 ? QStringLiteral("+") : QString())
                                            .arg(deviation, 0, 'f', 2);
        printLine(QStringLiteral("%1%2 %3 %4 %5 %6")
                      .arg(step.step == report.best().step ? QLatin1Char('*') : QLatin1Char(' '))
                      .arg(step.step, 3)
                      .arg(step.capacitancePf(), 5)
                      .arg(step.meanHz(), 11, 'f', 1)
                      .arg(step.spreadHz(), 11)
                      .arg(signedDeviation, 11));
    }
    printLine(QString());
    printLine(report.sentence());
    printLine(report.estimated
                  ? QStringLiteral("antenna: %1 uH, %2 pF of its own; 500 kHz needs %3 pF of tuning")
                        .arg(report.inductanceUh, 0, 'f', 1)
                        .arg(report.antennaCapacitancePf, 0, 'f', 1)
                        .arg(report.neededTuningPf, 0, 'f', 1)
                  : QStringLiteral("antenna: the curve gives no estimate of its inductance and capacitance"));
    if (sweep.applied())
        printLine(QStringLiteral("applied: step %1 written to register 0x08; `yw3108ctl store` keeps it on the board")
                      .arg(report.best().step));
    return code;
}
