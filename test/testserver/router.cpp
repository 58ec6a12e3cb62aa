/*
 * Chooses the response to a request from a list of routes. Registration appends and dispatch()
 * walks backwards, so newer routes are asked first, and a handler that returns no value passes the
 * request on to older ones.
 */
#include "router.h"

namespace Qiv::Testing {

void Router::on(const QByteArray &method, const QString &path, Handler handler, int times)
{
    _routes.append({method, path, false, std::move(handler), times});
}

void Router::onPrefix(const QByteArray &method, const QString &prefix, Handler handler, int times)
{
    _routes.append({method, prefix, true, std::move(handler), times});
}

void Router::onAny(Handler handler)
{
    // An empty method and an empty prefix match every request, since any path starts with the
    // empty string.
    onPrefix({}, QString(), std::move(handler));
}

void Router::clear()
{
    _routes.clear();
}

ServerResponse Router::dispatch(const ServerRequest &request)
{
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        // Used-up routes stay in the list and are skipped here; a negative count never reaches 0.
        if (it->remainingUses == 0)
            continue;
        if (!it->method.isEmpty() && it->method != request.method)
            continue;
        if (it->prefix ? !request.path.startsWith(it->path) : request.path != it->path)
            continue;
        if (auto response = it->handler(request)) {
            // Only an answer costs a use: a route registered for one request can decline several
            // and still answer one later.
            if (it->remainingUses > 0)
                --it->remainingUses;
            return *response;
        }
    }
    return ServerResponse(404, "no route for " + request.method + ' ' + request.target, "text/plain");
}

Router::Handler respond(const ServerResponse &response)
{
    return [response](const ServerRequest &) { return response; };
}

Router::Handler requireBasicAuth(const QString &user, const QString &password, Router::Handler inner)
{
    const QByteArray expected = "Basic " + QString(user + QLatin1Char(':') + password).toUtf8().toBase64();
    return [expected, inner = std::move(inner)](const ServerRequest &request) -> std::optional<ServerResponse> {
        // The whole header value is compared, so the scheme must be spelled "Basic" exactly.
        if (request.header("Authorization") != expected) {
            return ServerResponse(401, "authentication required", "text/plain")
                .withHeader("WWW-Authenticate", "Basic realm=\"merrixdesk test\"");
        }
        return inner(request);
    };
}

} // namespace Qiv::Testing
