/*
 * Turns lines of JSON text into requests and builds the lines that go back, and tells apart and
 * takes apart the addresses a service is reached at. Received bytes go through LineReader, which
 * cuts them into lines; parseRequest checks a line's id and op, and byteArgument and boolArgument
 * then pick single arguments from the parsed request. Answers, failures, the hello and events are
 * each built as one object and end in the same line helper. The parsing functions return false
 * with an error set rather than throw.
 */
#include "service/ServiceProtocol.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace ServiceProtocol {

namespace {

// Compact JSON escapes a newline inside a string, so the one added here is the only one in the
// line and can serve as its end.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool usableId(const QJsonValue &id)
{
    return id.isString() || id.isDouble();
}

} // namespace

bool parseRequest(const QByteArray &text, Request &request, Error &error)
{
    // Clears what an earlier line left, so a failure below cannot carry the id of another request.
    request = Request();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = {Usage,
                 QStringLiteral("malformed line: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset)};
        return false;
    }
    if (!document.isObject()) {
        error = {Usage, QStringLiteral("malformed line: a request is a JSON object")};
        return false;
    }
    request.arguments = document.object();
    const QJsonValue id = request.arguments.value(QLatin1String("id"));
    // The id is kept before the op is checked: a request refused for its op still has the id that
    // its failure line needs.
    if (usableId(id))
        request.id = id;
    if (!usableId(id)) {
        error = {Usage, id.isUndefined() ? QStringLiteral("the request has no \"id\"")
                                         : QStringLiteral("the request's \"id\" is neither a string nor a number")};
        return false;
    }
    const QJsonValue op = request.arguments.value(QLatin1String("op"));
    if (!op.isString() || op.toString().isEmpty()) {
        error = {Usage, QStringLiteral("the request has no \"op\" naming an operation")};
        return false;
    }
    request.op = op.toString();
    return true;
}

// Takes a JSON number or a string, decimal or with 0x: 31, "31" and "0x1F" all give 31. 12.5,
// "-1", 256, true and null are refused, and value is then left as it was.
bool byteArgument(const Request &request, const QString &name, int &value, Error &error)
{
    const QJsonValue given = request.arguments.value(name);
    bool ok = false;
    double number = -1;
    if (given.isDouble()) {
        number = given.toDouble();
        // Whole numbers only; out of range they are refused below, never converted.
        ok = std::isfinite(number) && number == std::floor(number);
    } else if (given.isString()) {
        const QString text = given.toString().trimmed();
        number = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16)
                                                                           : text.toUInt(&ok, 10);
    }
    if (given.isUndefined()) {
        error = {Usage, QStringLiteral("%1 needs \"%2\"").arg(request.op, name)};
        return false;
    }
    if (!ok || number < 0 || number > 255) {
        error = {Usage, QStringLiteral("\"%1\" of %2 is not a number from 0 to 255").arg(name, request.op)};
        return false;
    }
    value = int(number);
    return true;
}

// Only a missing argument takes the fallback; a null, a 1 or the string "true" is refused.
bool boolArgument(const Request &request, const QString &name, bool fallback, bool &value, Error &error)
{
    const QJsonValue given = request.arguments.value(name);
    if (given.isUndefined()) {
        value = fallback;
        return true;
    }
    if (!given.isBool()) {
        error = {Usage, QStringLiteral("\"%1\" of %2 is true or false").arg(name, request.op)};
        return false;
    }
    value = given.toBool();
    return true;
}

QByteArray answer(const QJsonValue &id, const QJsonValue &result)
{
    return line({{QStringLiteral("id"), id}, {QStringLiteral("ok"), true}, {QStringLiteral("result"), result}});
}

QByteArray failure(const QJsonValue &id, const Error &error, const QJsonObject &details)
{
    QJsonObject object = details;
    // Inserted after the details, so code and message replace entries of the same name there.
    object.insert(QStringLiteral("code"), error.code);
    object.insert(QStringLiteral("message"), error.message);
    return line({{QStringLiteral("id"), id}, {QStringLiteral("ok"), false}, {QStringLiteral("error"), object}});
}

QByteArray hello(const QString &serviceVersion, const QJsonArray &boards)
{
    return line({{QStringLiteral("hello"), QJsonObject{{QStringLiteral("protocol"), version},
                                                       {QStringLiteral("service"), QStringLiteral("yw3108d")},
                                                       {QStringLiteral("version"), serviceVersion},
                                                       {QStringLiteral("boards"), boards}}}});
}

QByteArray event(const QString &name, const QJsonObject &details)
{
    QJsonObject object = details;
    object.insert(QStringLiteral("event"), name);
    return line(object);
}

QString localSocketPath()
{
#ifdef Q_OS_WIN
    // A named pipe; QLocalServer's user access option gives it to this user alone.
    return QStringLiteral("yw3108-service-%1").arg(qEnvironmentVariable("USERNAME"));
#else
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without a runtime directory the path is empty, which the caller has to check for.
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("yw3108/service.sock"));
#endif
}

bool isTlsAddress(const QString &address)
{
    return address.startsWith(QLatin1String("tls://"));
}

bool parseTlsAddress(const QString &address, QString &host, quint16 &port, QString &error)
{
    const QString rest = address.mid(6);
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint number = colon < 0 ? 0 : rest.mid(colon + 1).toUInt(&ok);
    host = rest.left(qMax(colon, 0));
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // The prefix is checked only here, after six characters were cut unseen; host may therefore be
    // changed on failure, while port is set only on success.
    if (!isTlsAddress(address) || !ok || number == 0 || number > 65535 || host.isEmpty()
        || host.contains(QLatin1Char('/'))) {
        error = QStringLiteral("\"%1\" is no service address: tls://HOST:PORT").arg(address);
        return false;
    }
    port = quint16(number);
    return true;
}

void LineReader::append(const QByteArray &bytes)
{
    if (!oversized)
        buffer += bytes;
}

// To be called until it no longer returns Line, as one append can bring several lines. Oversized
// is returned once; after it the reader drops its input and gives None.
LineReader::Next LineReader::next(QByteArray &text)
{
    if (oversized)
        return Next::None;
    const int end = buffer.indexOf('\n', start);
    // Measures the unfinished line too, so a sender that never ends its line cannot grow the
    // buffer without limit. A line of exactly maxLineBytes passes, a '\r' at its end counted.
    if ((end < 0 ? buffer.size() : end) - start > maxLineBytes) {
        oversized = true;
        buffer.clear();
        start = 0;
        return Next::Oversized;
    }
    if (end < 0) {
        // Lines already handed out are removed only when no whole one is left; until then start
        // just moves past them, which saves shifting the buffer for each line.
        buffer.remove(0, start);
        start = 0;
        return Next::None;
    }
    text = buffer.mid(start, end - start);
    if (text.endsWith('\r'))
        text.chop(1);
    start = end + 1;
    return Next::Line;
}

} // namespace ServiceProtocol
