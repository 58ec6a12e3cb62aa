#pragma once

#include "router.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// What a server shows to clients that have not logged in: its status document ("status.php"
/// below the server path), the cost-free URL "index.php/204", and the answers of its root page and
/// its WebDAV root to requests without credentials.
class ServerProbeModel
{
public:
    /// A server installed below serverPath ("/" or a folder such as "/cloud/").
    explicit ServerProbeModel(const QString &serverPath = QStringLiteral("/"));

    /// Routes the status document, the cost-free URL, the root page and the WebDAV root's challenge.
    void install(Router &router);
    /// The status document and the cost-free URL, which answer without credentials; none for
    /// other requests.
    [[nodiscard]] std::optional<ServerResponse> answerOpenEndpoints(const ServerRequest &request) const;
    /// The root page as an unauthenticated request sees it.
    [[nodiscard]] ServerResponse rootPage() const;

    /// The status document, as JSON; an installed server of version 28.0.3 until changed.
    QJsonObject status;
    /// The "WWW-Authenticate" challenge of an unauthenticated GET of the server root; empty: the
    /// root answers 200 with a login page, as servers with a login flow do.
    QByteArray rootChallenge = "Basic realm=\"merrixdesk\"";
    /// The challenge of an unauthenticated request to the WebDAV root.
    QByteArray davChallenge = "Basic realm=\"merrixdesk\"";

    [[nodiscard]] const QString &serverPath() const { return _serverPath; }
    [[nodiscard]] QString statusPath() const { return _serverPath + QStringLiteral("status.php"); }
    [[nodiscard]] static QByteArray statusBody(const QJsonObject &status);

private:
    QString _serverPath;
};

} // namespace Qiv::Testing
