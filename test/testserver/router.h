#pragma once

#include "payloadbuilder.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QList>
#include <functional>
#include <optional>

namespace Qiv::Testing {

/// Turns requests into responses. A handler answers a request or declines it (no value);
/// a route binds a handler to a method and path. The newest route that matches and answers wins,
/// so a test can register a general model first and override single requests afterwards.
/// Requests that no route answers get 404.
class Router
{
public:
    using Handler = std::function<std::optional<ServerResponse>(const ServerRequest &)>;
    /// Where the body of a request goes as it arrives, asked as soon as its head is complete; none
    /// leaves it to the server's spool.
    using BodyTarget = std::function<BodyPlace(const ServerRequest &head)>;

    /// Routes the method (empty: any method) and exact decoded path to the handler, for at most
    /// `times` requests (negative: unlimited).
    void on(const QByteArray &method, const QString &path, Handler handler, int times = -1);
    /// Like on(), for every path that starts with the prefix.
    void onPrefix(const QByteArray &method, const QString &prefix, Handler handler, int times = -1);
    /// A handler asked for every request.
    void onAny(Handler handler);
    void clear();
    void setBodyTarget(BodyTarget target) { _bodyTarget = std::move(target); }
    [[nodiscard]] BodyPlace bodyTarget(const ServerRequest &head) const
    {
        return _bodyTarget ? _bodyTarget(head) : BodyPlace();
    }

    /// The response for a request; consumes one use of the route that answered.
    ServerResponse dispatch(const ServerRequest &request);

private:
    struct Route
    {
        QByteArray method;
        QString path;
        bool prefix = false;
        Handler handler;
        int remainingUses = -1;
    };
    QList<Route> _routes;
    BodyTarget _bodyTarget;
};

/// A handler that answers every request with the same response.
Router::Handler respond(const ServerResponse &response);

/// A handler that asks for HTTP Basic authentication: a request without the matching
/// "Authorization" header gets 401 with a "WWW-Authenticate" challenge; others go to the inner handler.
Router::Handler requireBasicAuth(const QString &user, const QString &password, Router::Handler inner);

} // namespace Qiv::Testing
