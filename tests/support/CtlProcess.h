#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// yw3108ctl (build/yw3108ctl) run as a script runs it: the real executable, its exit code and
// both outputs.
struct CtlResult
{
    int code = -1;  // -1: it crashed or did not end in time
    int signal = 0; // the signal that ended it, where one did
    qint64 elapsedMs = 0;
    QByteArray out;
    QByteArray err;

    QJsonDocument json() const { return QJsonDocument::fromJson(out); }
    QStringList lines() const { return QString::fromLocal8Bit(out).split('\n', Qt::SkipEmptyParts); }
};

// Where the tool's standard output goes when no outputFile takes it: into the result, nowhere
// (the descriptor closed), or into a pipe whose reading end is closed before the tool starts.
// The last two are Linux's.
enum class CtlOutput { Captured, Closed, UnreadPipe };

// Runs the tool with these arguments. The board choice and fault variables of the caller's
// environment are removed, so the board is --board's (the real bus by default); environment adds
// NAME=VALUE variables. errorFile and outputFile, when given, take the standard error and output
// (appended) instead of the result.
CtlResult runCtl(const QStringList &arguments, const QStringList &environment = {}, const QString &errorFile = {},
                 const QString &outputFile = {}, CtlOutput output = CtlOutput::Captured);

// One error line, naming the tool, and that exit code.
void verifyCtlFailure(const CtlResult &result, int code);

// A time as the tool's JSON gives it.
QDateTime ctlTime(const QJsonValue &value);

// The events of `history --json` are those the history window lists for the same log and clocks:
// the log rebuilt from the output and evaluated by the window's class, time by time.
void verifyCtlHistoryAsWindow(const QJsonObject &log);

// The variables that have the dynamic loader log each library it opens into dir.
QStringList loaderLogging(const QTemporaryDir &dir);
// Whether a process run with loaderLogging(dir) opened the library, named by its file name's
// start ("libssl.so").
bool libraryOpened(const QTemporaryDir &dir, const QByteArray &library);
