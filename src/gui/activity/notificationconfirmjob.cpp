/*
 * Sends the request behind a notification's action button and turns the XML answer into a status
 * code. setLinkAndVerb() has to come before start(), which sorts the link three ways: sent to the
 * account's API, opened in the browser, or dropped. A sent request comes back through finished();
 * the other two ways go through finishUnsent(), so listeners hear jobFinished in these cases too.
 */
#include "activity/notificationconfirmjob.h"

#include "account/account.h"
#include "common/utility.h"
#include "helpers/guiutility.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace Qiv {

Q_LOGGING_CATEGORY(lcNotificationConfirm, "corvyn.gui.notifications", QtInfoMsg)

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

bool NotificationConfirmJob::isAccountOcsLink() const
{
    if (!account()->isOwnOrigin(_link))
        return false;
    // Dot segments are looked for in the decoded path, so an encoded %2e%2e counts as well. With
    // one left in, a path could begin with the API prefix and still lead elsewhere.
    const QStringList segments = _link.path(QUrl::FullyDecoded).split(u'/');
    if (segments.contains(QLatin1String("..")) || segments.contains(QLatin1String(".")))
        return false;
    // For an account under /cloud the prefix is /cloud/ocs/, so /cloud/ocs/v2.php/x matches, while
    // the closing slash keeps /cloud/ocsx out.
    const QString ocsPath = Utility::concatUrlPath(account()->url(), QStringLiteral("ocs/")).path(QUrl::FullyDecoded);
    return _link.path(QUrl::FullyDecoded).startsWith(ocsPath);
}

void NotificationConfirmJob::start()
{
    if (!_link.isValid()) {
        qCWarning(lcNotificationConfirm) << "Attempt to trigger invalid URL: " << _link.toString();
        finishUnsent();
        return;
    }
    if (!isAccountOcsLink()) {
        // The link names another server or a page outside the API: it is no request of the
        // account's, and it never receives the account's credentials.
        const bool web = _link.scheme() == QLatin1String("http") || _link.scheme() == QLatin1String("https");
        qCWarning(lcNotificationConfirm) << "Notification action outside the account's API,"
                                         << (web ? "opening it in the browser:" : "refused:")
                                         << _link.toString(QUrl::RemoveUserInfo);
        if (web)
            Utility::openBrowser(_link);
        finishUnsent();
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

void NotificationConfirmJob::finishUnsent()
{
    // Queued, so that the caller of start() gets jobFinished only after start() has returned. With
    // the job as context, the call is dropped if the job is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Q_EMIT jobFinished(QString(), 0);
            deleteLater();
        },
        Qt::QueuedConnection);
}

int NotificationConfirmJob::statusCodeOf(const QString &replyText)
{
    if (!replyText.contains(QLatin1String("<?xml version=\"1.0\"?>")))
        return 0;
    static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    const QRegularExpressionMatch match = statusCode.match(replyText);
    // toInt() gives 0 for digits that overflow an int, the same result as for no match.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool NotificationConfirmJob::finished()
{
    const QString replyText = QString::fromUtf8(reply()->readAll());
    Q_EMIT jobFinished(replyText, statusCodeOf(replyText));
    return true;
}

} // namespace Qiv

#include "moc_notificationconfirmjob.cpp"
