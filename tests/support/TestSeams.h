#pragma once

#include "trace/KOVTraceInterface.h"

#include <QList>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Makes every program pause instant for the fixture's lifetime and records the durations asked for;
// safe for several threads.
class InstantPauses
{
public:
    InstantPauses();
    ~InstantPauses();
    QList<int> durations;

private:
    QMutex mutex;
};

// Holds every step that KOVPause::later schedules for the fixture's lifetime, with its delay,
// until the test runs it: a retry's wait takes no time and happens when the test says.
class HeldSteps
{
public:
    HeldSteps();
    ~HeldSteps();
    // Runs the oldest held step; false when none is held.
    bool runNext();
    int held() const { return steps.size(); }
    // Every delay asked for, in order.
    QList<int> delays;

private:
    QList<std::function<void()>> steps;
};

// The environment variable that names the folder of the user's data, where the storm journal lies
// by default: XDG_DATA_HOME, on Windows LOCALAPPDATA.
QByteArray dataHomeVariable();

// The bytes of text as a writer in text mode puts them into a file: lines end in the platform's
// line end (CR LF on Windows).
QByteArray textFileBytes(QByteArray text);

// Points the user-scope settings, native and INI, into a temporary directory that lives as long
// as the fixture.
class TemporarySettings
{
public:
    TemporarySettings();
    QTemporaryDir dir;
};

// Keeps the trace core's text messages up to level 100 for the fixture's lifetime.
class TraceMessages
{
public:
    TraceMessages();
    ~TraceMessages();
    QStringList messages;

private:
    QMetaObject::Connection connection;
    const qint8 traceLevel;
    const quint32 outputOptions;
};

// Takes the trace core's operation rows for the fixture's lifetime, with operation rows on at
// trace level 100, and keeps the raw fields handed to it; safe for several threads.
class TraceCapture : public KOVTraceInterface
{
public:
    TraceCapture();
    ~TraceCapture() override;
    bool processOperation(int trcLevel, const QStringList &operation, QStringList &row) override;
    QList<int> levels;
    QList<QStringList> entries;

private:
    QMutex mutex;
    KOVTraceInterface *const installed;
    const qint8 traceLevel;
    const quint32 outputOptions;
};
