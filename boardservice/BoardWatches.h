#pragma once

#include "publish/WatchSettings.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class BoardWatch;
class YW3108Communication;

// The service's watches, one per board at most whatever number of clients ask: started by a
// client's watch request, or for every board (yw3108d --watch); ended when the board leaves, and
// started again when a board one followed comes back, known by its serial number.
class BoardWatches : public QObject
{
    Q_OBJECT

public:
    // A board as a watch needs it: its path, its name that outlasts a re-plug (the serial number,
    // else the path), and its communication, open.
    struct Board
    {
        QString path;
        QString key;
        YW3108Communication &communication;
    };

    BoardWatches();
    ~BoardWatches() override;

    // Every board present and every one that arrives is watched with these.
    void watchEveryBoard(const WatchSettings &settings) { everyBoard = settings; }
    // Whether a board of that key is to be watched when it comes.
    bool follows(const QString &key) const { return everyBoard || followed.contains(key); }
    // Starts the watch of a board that follows() names, with its settings; false with error and
    // its exit code.
    bool startFollowed(const Board &board, QString &error, int &code);
    // The answer to a client's watch request of the board with the settings it asked for: the
    // watch started when none runs, the settings in force and those asked for that differ; null
    // with error and its code when the watch cannot start.
    QJsonValue request(const Board &board, const QJsonObject &asked, QString &error, int &code);
    void left(const QString &path);
    // The board's watch; nullptr when none runs.
    BoardWatch *find(const QString &path) const;

signals:
    // An event of a board's watch: journaled, tracker, alert, notice.
    void event(const QString &name, const QString &board, const QJsonObject &details);
    // The watch of the board at path wants its turns of the board (BoardWatch::pollDue).
    void pollDue(const QString &path);
    // A line for the service's log.
    void logged(const QString &text);

private:
    bool start(const Board &board, const WatchSettings &settings, QString &error, int &code);
    // The watch's journal of a board: the one the settings name, unless another board's watch
    // keeps it; then its name with the board's key before the suffix.
    QString journalFor(const Board &board, const WatchSettings &settings) const;

    std::map<QString, std::unique_ptr<BoardWatch>> running; // by board path
    std::optional<WatchSettings> everyBoard;
    QHash<QString, WatchSettings> followed; // by board key: boards a client asked to watch
};
