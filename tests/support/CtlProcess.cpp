#include "support/CtlProcess.h"

#include "sensor/LightningHistory.h"
#include "support/LogRecord.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// Far above any command's board time-outs: only a hung tool reaches it.
constexpr int finishTimeoutMs = 60000;

// The tool's process, its standard output set up in the child as CtlOutput asks.
class CtlProcess : public QProcess
{
public:
    explicit CtlProcess(CtlOutput output)
        : output(output)
    {
    }

protected:
    void setupChildProcess() override
    {
#ifndef Q_OS_WIN
        if (output == CtlOutput::Closed) {
            ::close(STDOUT_FILENO);
        } else if (output == CtlOutput::UnreadPipe) {
            int ends[2];
            if (::pipe(ends) == 0) {
                ::dup2(ends[1], STDOUT_FILENO);
                ::close(ends[0]);
                ::close(ends[1]);
            }
        }
#endif
    }

private:
    const CtlOutput output;
};

} // namespace

CtlResult runCtl(const QStringList &arguments, const QStringList &environment, const QString &errorFile,
                 const QString &outputFile, CtlOutput output)
{
    CtlProcess process(output);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("YW3108_BOARD"));
    env.remove(QStringLiteral("YW3108_EMULATED_UNPLUG_AFTER"));
    env.remove(QStringLiteral("YW3108_EMULATED_MUTE_AFTER"));
    env.remove(QStringLiteral("YW3108_EMULATED_BOOTLOADER_REFUSES"));
    env.remove(QStringLiteral("YW3108_EMULATED_ANTENNA"));
    env.remove(QStringLiteral("YW3108_EMULATED_LEADING_BYTE"));
    env.remove(QStringLiteral("YW3108_EMULATED_BOOTLOADER_REPLIES"));
    for (const QString &variable : environment)
        env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    process.setProcessEnvironment(env);
    if (!errorFile.isEmpty())
        process.setStandardErrorFile(errorFile, QIODevice::Append);
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile, QIODevice::Append);
    CtlResult result;
    QElapsedTimer elapsed;
    elapsed.start();
    // Wine now and then fails to create a process at all ("Internal error"); that says nothing
    // of the tool, so the start is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        process.start(QStringLiteral(YW3108CTL_PATH), arguments);
        if (process.waitForStarted(finishTimeoutMs) || process.error() != QProcess::FailedToStart)
            break;
    }
    if (!process.waitForFinished(finishTimeoutMs)) {
        qWarning("yw3108ctl %s did not end: %s", qPrintable(arguments.join(' ')), qPrintable(process.errorString()));
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.elapsedMs = elapsed.elapsed();
    const bool exited = process.exitStatus() == QProcess::NormalExit;
    result.code = exited ? process.exitCode() : -1;
    // Qt gives the signal that ended a process as its exit code.
    result.signal = exited ? 0 : process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (!exited)
        qWarning("yw3108ctl %s crashed (%d): %s", qPrintable(arguments.join(' ')), process.exitCode(),
                 result.err.constData());
    return result;
}

void verifyCtlFailure(const CtlResult &result, int code)
{
    QCOMPARE(result.code, code);
    QVERIFY2(result.err.startsWith("yw3108ctl: ") && result.err.endsWith('\n') && result.err.count('\n') == 1,
             result.err.constData());
}

QDateTime ctlTime(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

void verifyCtlHistoryAsWindow(const QJsonObject &log)
{
    const QJsonArray listed = log["events"].toArray();
    QByteArray image(LightningHistory::logBlocks * LightningHistory::logBlockSize, char(0xFF));
    writeLogRecord(image, 0, 0, ctlTime(log["log_started"]));
    for (int i = 0; i < listed.size(); ++i)
        writeLogRecord(image, i + 1, listed.at(i)["distance_km"].toInt(), ctlTime(listed.at(i)["board_time"]));
    LightningHistory history;
    history.evaluate(image, ctlTime(log["board_time"]), ctlTime(log["pc"]));
    QCOMPARE(history.events().size(), listed.size());
    for (int i = 0; i < listed.size(); ++i) {
        const LightningHistory::Event &event = history.events().at(i);
        QCOMPARE(ctlTime(listed.at(i)["time"]).toSecsSinceEpoch(), event.correctedTime);
        QCOMPARE(listed.at(i)["distance"].toString(), LightningHistory::distanceText(event.distance));
    }
}

QStringList loaderLogging(const QTemporaryDir &dir)
{
    return {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + dir.filePath("ld")};
}

bool libraryOpened(const QTemporaryDir &dir, const QByteArray &library)
{
    const QFileInfoList logs = QDir(dir.path()).entryInfoList({"ld.*"}, QDir::Files);
    bool opened = false;
    for (const QFileInfo &log : logs) {
        QFile file(log.filePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("file=" + library))
            opened = true;
    }
    return !logs.isEmpty() && opened;
}
