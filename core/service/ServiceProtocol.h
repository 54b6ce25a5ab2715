#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The board service's wire format: one JSON object per line, UTF-8, each way. A request carries
// an "id" (a string or a number, echoed in its answer) and an "op" with its arguments beside
// them; an answer carries the id and "ok", with a "result" or an "error" {"code", "message"}
// whose code is the exit code yw3108ctl gives for the same failure. docs/service-protocol.md
// describes every message.
namespace ServiceProtocol {

constexpr int version = 1;
// A longer line is answered and the connection closed: a peer that sends one is not speaking
// this protocol, and the service must not buffer without bound.
constexpr int maxLineBytes = 64 * 1024;

// The tool's exit codes, which errors carry.
enum Code {
    Usage = 64,
    Verify = 65,
    File = 66,
    NoBoard = 69,
    Communication = 74,
    Busy = 75,
    Denied = 77,
};

struct Error
{
    int code = 0;
    QString message;
};

struct Request
{
    QJsonValue id; // null when the line carried none that can be echoed
    QString op;
    QJsonObject arguments; // the whole object, id and op included
};

// Reads one line (without its line end) into request; false with the error to answer otherwise.
// request.id is set whenever the line held a usable id, also when it fails later.
bool parseRequest(const QByteArray &line, Request &request, Error &error);

// An argument that names a byte: a number 0 to 255, or a string of one ("0x24", "36").
// false with error set when it is missing (and not optional) or out of range.
bool byteArgument(const Request &request, const QString &name, int &value, Error &error);
bool boolArgument(const Request &request, const QString &name, bool fallback, bool &value, Error &error);

QByteArray answer(const QJsonValue &id, const QJsonValue &result);
// details: more of what failed, beside code and message in the error's object.
QByteArray failure(const QJsonValue &id, const Error &error, const QJsonObject &details = {});
QByteArray hello(const QString &serviceVersion, const QJsonArray &boards);
QByteArray event(const QString &name, const QJsonObject &details);

// $XDG_RUNTIME_DIR/yw3108/service.sock (on Windows a pipe name of the user's); empty when the
// runtime directory is unknown.
QString localSocketPath();

// A remote service's address, tls://HOST:PORT (an IPv6 host in brackets); false when address is
// none (a local socket's path) or malformed, with error set for the latter.
bool isTlsAddress(const QString &address);
bool parseTlsAddress(const QString &address, QString &host, quint16 &port, QString &error);

// Splits what a connection receives into lines. A line that grows past maxLineBytes without
// its line end is oversized: the reader then holds nothing more.
class LineReader
{
public:
    enum class Next { Line, None, Oversized };

    void append(const QByteArray &bytes);
    Next next(QByteArray &line);

private:
    QByteArray buffer;
    int start = 0; // of the first line not yet taken: many lines arrive in one read
    bool oversized = false;
};

} // namespace ServiceProtocol
