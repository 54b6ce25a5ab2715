#pragma once

#include "boardservice/BoardWatches.h"
#include "boardservice/EventSubscriptions.h"
#include "boardservice/PeerCredentials.h"
#include "comm/hid/HidBackend.h"
#include "service/ServiceProtocol.h"

#include <QHash>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <QVector>

#include <list>
#include <memory>

class QLocalServer;
class QLocalSocket;
class YW3108Communication;

// The one owner of the demo boards present: it serves clients on a local socket, one JSON line
// per request, and runs every client's board requests through one queue per board, taking the
// clients in turn so that none holds back another by more than one request. A client may lease
// a board: the others' writes are then refused as busy, and their reads too when the lease is
// exclusive; a lease ends with its holder's connection. Clients that subscribe are told what
// happens: register changes and who made them, leases, boards arriving and leaving, and the
// events of the one watch a board has (BoardWatches).
class BoardService : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int clients = 32;
        // A client's requests waiting at once; beyond them its socket is not read, so a client
        // that sends without bound waits instead of growing the service.
        int queuedRequests = 256;
        // Answers not yet taken by a client; beyond them it is dropped, as it stopped reading.
        qint64 unsentBytes = 4 * 1024 * 1024;
    };

    BoardService();
    explicit BoardService(const Limits &limits);
    ~BoardService() override;

    // Listens on the socket at path, making its folder (mode 0700); false with error set.
    bool listen(const QString &path, QString &error);
    // Serves on a socket that listens already (one the service manager made).
    bool listen(qintptr descriptor, QString &error);
    // Watches every board present and every one that arrives with these settings; false with
    // error and its exit code when a present board's watch cannot start.
    bool watchEveryBoard(const WatchSettings &settings, QString &error, int &code);

private:
    struct Board;
    struct Client
    {
        QLocalSocket *socket = nullptr;
        PeerCredentials peer;
        QString name; // as logs and busy messages name it
        ServiceProtocol::LineReader reader;
        QHash<Board *, QQueue<ServiceProtocol::Request>> queued;
        int queuedCount = 0;
        bool closing = false;
        EventSubscriptions subscriptions;
    };
    struct Board
    {
        QString path;
        std::unique_ptr<YW3108Communication> communication;
        QList<Client *> turns; // clients with requests for this board, the next first
        Client *leaseHolder = nullptr;
        bool exclusiveLease = false;
    };

    void accept();
    // Tells a connection why it is not served, and closes it.
    void refuse(QLocalSocket *socket, const ServiceProtocol::Error &error);
    void readClient(Client *client);
    void handleLine(Client *client, const QByteArray &line);
    void send(Client *client, const QByteArray &line);
    void drop(Client *client, const QString &why);
    void forget(Client *client);
    void scheduleRun();
    void runQueues();

    // The board a request names ("board": its path), or the only one present.
    Board *boardFor(const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    Board &boardAt(const QString &path);
    QJsonValue lease(Client *client, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue release(Client *client, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    // Runs one board request; the result, or null with error set.
    QJsonValue execute(Board &board, Client *client, const ServiceProtocol::Request &request,
                       ServiceProtocol::Error &error);
    using Run = QJsonValue (BoardService::*)(Board &, const ServiceProtocol::Request &, ServiceProtocol::Error &);
    struct Operation
    {
        const char *name;
        bool changes; // refused to all but a lease's holder
        Run run;
    };
    static const Operation operations[];
    static const Operation *findOperation(const QString &op);
    QJsonValue readOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue writeOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue infoOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue measureOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue calibrateOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue buzzerOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue clockOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue historyOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue readLogOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue settingsOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    bool open(Board &board, ServiceProtocol::Error &error);
    ServiceProtocol::Error communicationFailure(const Board &board, const QString &what, int status) const;

    // The board's watch, started if none runs; the answer says which settings are in force.
    QJsonValue watch(const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    // Starts the watch of a board that arrives (or is present at --watch) if it is to be watched.
    bool watchArrived(Board &board, ServiceProtocol::Error &error);
    // The board as its watch needs it.
    BoardWatches::Board watched(Board &board) const;
    // A board's name that outlasts a re-plug: its serial number, else its path.
    QString boardKey(const QString &path) const;
    // Follows the exclusive lease of a board: its watch reads nothing of it while one is held.
    void leaseChanged(Board &board);
    // subscribe and unsubscribe.
    QJsonValue subscribe(Client *client, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    // Events: each goes to every client subscribed to its name, of its board or of all.
    void publish(const QString &name, const QString &board, const QJsonObject &details);
    void registerChanged(const Board &board, uchar reg, uchar subreg, bool isSubreg, uchar value);
    // Compares the boards present with those last seen and tells who arrived and who left.
    void noticeBoards();

    static QJsonArray boardsJson();
    static void log(const QString &text);

    Limits limits;
    QLocalServer *server = nullptr;
    std::list<std::unique_ptr<Client>> clients;
    std::list<std::unique_ptr<Board>> boards;
    bool runScheduled = false;
    bool running = false;
    // The client whose changing request runs now, whom register-changed names.
    Client *changing = nullptr;
    QVector<HidDeviceInfo> present;
    QTimer boardPoll;
    BoardWatches watches;
};
