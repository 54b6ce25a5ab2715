#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class KOVCommunication;
class KOVStandardTracePlayer;
class QAbstractTableModel;

// A register program of the trace window, checked whole before any line is played, then played
// on the board line by line, each line's outcome reported as yw3108ctl run gives it.
class ProgramRun
{
public:
    // The rows of a program file's text; a refusal (naming the program as name) when it is no
    // program of the trace window or a line is one the player would not do, empty otherwise.
    static QString parse(const QString &text, const QString &name, QList<QStringList> &rows);
    // One line as cells separated by white space, in the program's column order (command,
    // register, mask, value), "-" for an empty cell: "Write 1 7F 52", "Read 1", "Delay - - 10".
    static QString parseLine(const QString &text, QList<QStringList> &rows);

    ProgramRun(const QList<QStringList> &rows, KOVCommunication *communication, bool verify);
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    int lineCount() const { return rows.size(); }
    // Plays line row (from 0); its report as run --json gives it.
    QJsonObject play(int row);
    // 0 while every line played; else sysexits' code of the first line that failed (65: a value
    // read back differs, 74 otherwise).
    int exitCode() const { return code; }
    // A line's report as run's text gives it.
    static QString text(const QJsonObject &line);

private:
    const QList<QStringList> rows;
    KOVCommunication *const communication;
    std::unique_ptr<QAbstractTableModel> model;
    std::unique_ptr<KOVStandardTracePlayer> player;
    bool reported = false;
    quint8 reportedValue = 0;
    int code = 0;
};
