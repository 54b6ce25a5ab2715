// The board service's reading of what a client sends: the bytes split into lines as they arrive
// in pieces, each line parsed as a request, its arguments taken and its answer written.

#include "fuzz/FuzzSupport.h"
#include "service/ServiceProtocol.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces the socket delivers.
    const int piece = 1 + data[0] * 64;
    const QByteArray input = FuzzSupport::bytes(data + 1, size - 1);
    ServiceProtocol::LineReader reader;
    for (int start = 0; start < input.size(); start += piece) {
        reader.append(input.mid(start, piece));
        QByteArray line;
        for (;;) {
            const ServiceProtocol::LineReader::Next next = reader.next(line);
            if (next != ServiceProtocol::LineReader::Next::Line)
                break;
            ServiceProtocol::Request request;
            ServiceProtocol::Error error;
            if (!ServiceProtocol::parseRequest(line, request, error)) {
                ServiceProtocol::failure(request.id, error);
                continue;
            }
            int value = 0;
            bool flag = false;
            for (const char *name : {"address", "value", "mask"})
                ServiceProtocol::byteArgument(request, QLatin1String(name), value, error);
            ServiceProtocol::boolArgument(request, QStringLiteral("verify"), false, flag, error);
            ServiceProtocol::answer(request.id, request.arguments);
        }
    }
    return 0;
}
