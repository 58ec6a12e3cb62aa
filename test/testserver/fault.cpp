#include "fault.h"

#include "daverror.h"

namespace Qiv::Testing {

Fault Fault::status(int status)
{
    return reply(davError(status, exceptionName(status), QStringLiteral("Scripted failure")));
}

Fault Fault::reply(const ServerResponse &response)
{
    return Fault([response](const ServerRequest &, const std::function<ServerResponse()> &) { return response; });
}

Fault Fault::dropConnection()
{
    return reply(ServerResponse::closeConnection());
}

Fault Fault::hang()
{
    return reply(ServerResponse::hang());
}

Fault Fault::lostReply()
{
    return Fault([](const ServerRequest &, const std::function<ServerResponse()> &model) {
        model();
        return ServerResponse::closeConnection();
    });
}

Fault Fault::changed(std::function<void(ServerResponse &)> change)
{
    return Fault([change = std::move(change)](const ServerRequest &, const std::function<ServerResponse()> &model) {
        ServerResponse response = model();
        change(response);
        return response;
    });
}

Fault Fault::withStatus(int status)
{
    return changed([status](ServerResponse &response) { response.setStatus(status); });
}

Fault Fault::withHeader(const QByteArray &name, const QByteArray &value)
{
    return changed([name, value](ServerResponse &response) { response.setHeader(name, value); });
}

Fault Fault::notXml()
{
    return changed([](ServerResponse &response) {
        response.setHeader("Content-Type", "text/html; charset=utf-8")
            .setBody(QByteArray("<!DOCTYPE html><html><body><p>The server is down for maintenance.<br></body></html>"));
    });
}

Fault Fault::editedBody(std::function<QByteArray(const QByteArray &)> edit)
{
    return changed([edit = std::move(edit)](ServerResponse &response) { response.setBody(edit(response.body())); });
}

Fault Fault::truncated(qint64 bytes)
{
    return changed([bytes](ServerResponse &response) { response.truncated(bytes); });
}

Fault Fault::trickled(int chunkSize, int intervalMsec)
{
    return changed([chunkSize, intervalMsec](ServerResponse &response) { response.trickled(chunkSize, intervalMsec); });
}

Fault Fault::delayed(int msec)
{
    return changed([msec](ServerResponse &response) { response.withDelay(msec); });
}

} // namespace Qiv::Testing
