#pragma once

#include "router.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace Qiv::Testing {

/// The update server as the desktop program sees it: the update check at one path (by default
/// "/client/") answers with the feed it was given, or with a redirect, and each check's method,
/// path and query are recorded. Serve it in-process with install() on a TestServer's router (after
/// other models, so that it wins for its path), or in merrixdesk-testserver with --update-feed.
class UpdateServer
{
public:
    struct Check
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
    };

    static constexpr auto defaultPath = "/client/";

    /// A well-formed feed with the given elements; an empty text leaves its element out.
    static QByteArray feed(const QString &version, const QString &versionString = QString(),
        const QString &web = QString(), const QString &downloadUrl = QString());

    /// The body of the answer to a check, served with status 200 as XML (a feed or anything else).
    void setFeed(const QByteArray &body) { _feed = body; }
    /// Answers checks with "302 Found" to the target instead of the feed; a null URL ends that.
    void setRedirect(const QUrl &target) { _redirect = target; }

    [[nodiscard]] const QList<Check> &checks() const { return _checks; }
    void clearChecks() { _checks.clear(); }

    /// Routes GET and HEAD of the path to this server; the object must outlive the router's use.
    void install(Router &router, const QString &path = QString::fromLatin1(defaultPath));

private:
    QByteArray _feed;
    QUrl _redirect;
    QList<Check> _checks;
};

} // namespace Qiv::Testing
