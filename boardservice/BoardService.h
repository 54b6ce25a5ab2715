#pragma once

#include "boardservice/BoardWatches.h"
#include "boardservice/EventSubscriptions.h"
#include "boardservice/ServiceTokens.h"
#include "comm/hid/HidBackend.h"
#include "firmware/FirmwareUpdateRun.h"
#include "regmap/RegisterDescriptionFile.h"
#include "regmap/RegisterTarget.h"
#include "service/ServiceProtocol.h"
#include "tuning/AntennaTuningSweep.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <QVector>

#include <list>
#include <memory>
#include <optional>

class QIODevice;
class QLocalServer;
class QLocalSocket;
class TlsListener;
class YW3108Communication;

// The one owner of the demo boards present: it serves clients on a local socket, one JSON line
// per request, and runs every client's board requests through one queue per board, taking the
// clients in turn so that none holds back another by more than one request. A client may lease
// a board: the others' writes are then refused as busy, and their reads too when the lease is
// exclusive; a lease ends with its holder's connection. Clients that subscribe are told what
// happens: register changes and who made them, leases, boards arriving and leaving, and the
// events of the one watch a board has (BoardWatches). Remote clients, when the service listens
// for them, come over TLS and are served as local ones once they authenticated with a token.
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
        // Remote connections not yet authenticated, apart from the clients above: peers that
        // never send a token cannot take the places of the clients served.
        int unauthenticated = 8;
    };

    // Where remote clients connect, and what they and the service prove themselves with.
    struct Remote
    {
        QString host;
        quint16 port = 0;
        QString certificateFile;
        QString keyFile;
        QString tokenFile;
        // A peer's wrong token makes its next attempt wait this long, twice as long after each
        // further one, up to maxRefusalDelayMs; a right one ends the waiting.
        int firstRefusalDelayMs = 500;
    };
    static constexpr int maxRefusalDelayMs = 30000;

    BoardService();
    explicit BoardService(const Limits &limits);
    ~BoardService() override;

    // Listens on the socket at path, making its folder (mode 0700); false with error set.
    bool listen(const QString &path, QString &error);
    // Serves on a socket that listens already (one the service manager made).
    bool listen(qintptr descriptor, QString &error);
    // Listens for remote clients as remote says; false with error set and code the exit code.
    bool listenRemote(const Remote &remote, QString &error, int &code);
    // Watches every board present and every one that arrives with these settings; false with
    // error and its exit code when a present board's watch cannot start.
    bool watchEveryBoard(const WatchSettings &settings, QString &error, int &code);

private:
    struct Board;
    struct Client
    {
        // A QLocalSocket, or a remote client's QSslSocket.
        QIODevice *socket = nullptr;
        QString name; // as logs and busy messages name it
        // Local clients are this user's own; a remote one has none until it authenticated.
        ServiceTokens::Role role = ServiceTokens::Role::Write;
        QString peerAddress; // a remote client's, whose wrong tokens are counted by it
        bool holding = false; // its authentication waits out a delay: nothing else is read
        ServiceProtocol::LineReader reader;
        QHash<Board *, QQueue<ServiceProtocol::Request>> queued;
        int queuedCount = 0;
        bool closing = false;
        EventSubscriptions subscriptions;
    };
    // A tune or a flash: it takes many turns of the event loop (a flash runs on a thread of its
    // own), the board's other clients served or refused as busy meanwhile, and is answered at its
    // end.
    struct Job
    {
        Client *client = nullptr; // null once the requester left
        QString holder;           // the requester, as busy messages name it
        QJsonValue id;
        bool ownLease = false; // taken for the job, and given up at its end
        bool wasExclusive = false;
        std::unique_ptr<AntennaTuningSweep> sweep;
        int repeats = 0;
        bool apply = false;
        std::unique_ptr<FirmwareUpdateRun> flash;
        QString image;
        QByteArray output; // the upgrader's diagnostics, as the tool prints them
        QJsonObject errorDetails; // beside code and message in a failure's error object
        QString serial; // of the board flashed, which comes back at a path of its own
        int reattachTries = 0;
        QJsonObject result;
    };
    struct Board
    {
        QString path;
        std::unique_ptr<YW3108Communication> communication;
        // Clients with requests for this board, the next first; nullptr is the watch's turn.
        QList<Client *> turns;
        Client *leaseHolder = nullptr;
        bool exclusiveLease = false;
        std::unique_ptr<Job> job;
    };

    void accept();
    void acceptRemote();
    // Serves a connection from now on: its requests read, its end noticed, the hello sent.
    Client *admit(QIODevice *socket, const QString &name);
    // Tells a connection why it is not served, and closes it.
    void refuse(QLocalSocket *socket, const ServiceProtocol::Error &error);
    void readClient(Client *client);
    void handleLine(Client *client, const QByteArray &line);
    // The first request of a remote client, which must be authenticate.
    void handleFirstRemoteLine(Client *client, const QByteArray &line);
    void authenticate(Client *client, const QString &token, const QJsonValue &id);
    // How long a peer's next attempt waits after count wrong tokens in a row.
    qint64 refusalDelay(int count) const;
    // The clients served: local ones and remote ones that authenticated.
    int servedClients() const;
    // Whether client is still served on socket (a step that waited may find it gone).
    bool serves(const Client *client, const QIODevice *socket) const;
    void send(Client *client, const QByteArray &line);
    void drop(Client *client, const QString &why);
    void forget(Client *client);
    void scheduleRun();
    void runQueues();
    // The board's watch takes its turns for a poll that is due.
    void watchDue(const QString &path);
    // Whether the request could change the board's log or clock, which must not happen between
    // the steps of a poll of its watch.
    static bool waitsForPoll(const ServiceProtocol::Request &request);

    // The paths of the boards present; one being flashed stays present, its bootloader none of its own.
    QStringList presentPaths() const;
    // The board a request names ("board": its path), or the only one present.
    Board *boardFor(const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    Board &boardAt(const QString &path);
    QJsonValue lease(Client *client, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue release(Client *client, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    // Runs one board request; the result, or null with error set; null with later set when a
    // job was started, which answers at its end.
    QJsonValue execute(Board &board, Client *client, const ServiceProtocol::Request &request,
                       ServiceProtocol::Error &error, bool &later);
    using Run = QJsonValue (BoardService::*)(Board &, const ServiceProtocol::Request &, ServiceProtocol::Error &);
    using Start = bool (BoardService::*)(Board &, Client *, const ServiceProtocol::Request &,
                                         ServiceProtocol::Error &);
    struct Operation
    {
        const char *name;
        bool changes; // refused to all but a lease's holder
        Run run;
        Start start = nullptr; // a job's, instead of run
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
    // BoardOperations.cpp: dump, restore and run a program in one step; tune and flash as jobs.
    QJsonValue dumpOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue restoreOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    QJsonValue runOperation(Board &board, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
    bool startTune(Board &board, Client *client, const ServiceProtocol::Request &request,
                   ServiceProtocol::Error &error);
    bool startFlash(Board &board, Client *client, const ServiceProtocol::Request &request,
                    ServiceProtocol::Error &error);
    // The board's job for the requester, holding the board for it (a lease, exclusive for a flash).
    Job &startJob(Board &board, Client *client, const ServiceProtocol::Request &request, bool exclusive);
    void tuneFinished(Board &board);
    void flashFinished(Board &board, int code);
    // After a flash: takes the board back once its application is on the bus again.
    void reattach(Board &board);
    // Answers the job's requester (when still there), gives up its lease and serves the queue on.
    void endJob(Board &board, const QJsonValue &result, const ServiceProtocol::Error &error);
    // The requester of a job left: a tune is cancelled, a flash goes on to its end.
    void abandonJob(Board &board);
    // The register description that dump and restore go by, loaded once.
    bool loadMap(ServiceProtocol::Error &error);
    // A failure of the core's register access or dump, as the service answers it.
    ServiceProtocol::Error coreFailure(const Board &board, const RegisterTarget::Failure &failure) const;
    bool open(Board &board, ServiceProtocol::Error &error);
    ServiceProtocol::Error communicationFailure(const Board &board, const QString &what, int status) const;

    // The board's watch, started if none runs; the answer says which settings are in force.
    // A remote client takes the watch's settings as they are (they name files and brokers of this
    // machine), and with a read token only a watch that runs already.
    QJsonValue watch(Client *client, const ServiceProtocol::Request &request, ServiceProtocol::Error &error);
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
    TlsListener *remoteServer = nullptr;
    ServiceTokens tokens;
    int firstRefusalDelayMs = 0;
    struct Refusals
    {
        int count = 0;
        qint64 notBefore = 0; // on clock: no attempt of this peer's is judged before
    };
    QHash<QString, Refusals> refusals; // by peer address
    QElapsedTimer clock;
    std::list<std::unique_ptr<Client>> clients;
    std::list<std::unique_ptr<Board>> boards;
    // What an operation that failed gives beside its error's code and message.
    QJsonObject failureDetails;
    std::optional<RegisterDescriptionFile> map;
    QString mapPath;
    bool runScheduled = false;
    bool running = false;
    // The client whose changing request runs now, whom register-changed names.
    Client *changing = nullptr;
    QVector<HidDeviceInfo> present;
    QTimer boardPoll;
    BoardWatches watches;
};
