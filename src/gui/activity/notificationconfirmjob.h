#pragma once

#include "network/abstractnetworkjob.h"

#include <QUrl>

namespace Qiv {

/// Carries out one action button of a server notification: sends the request with the verb to the
/// link the server gave for the action, with the OCS request header, a form content type and no
/// body, and reports the OCS status code of the answer (the first "statuscode" element of an XML
/// answer that starts with the XML declaration; 0 for any other answer).
///
/// The request goes out only when the link lies in the account's own OCS API: the account's scheme,
/// host and port, and a path below the account's path + "ocs/" (no "." or ".." segments). Any other
/// http or https link is opened in the browser instead; anything else is refused. An authentication
/// failure does not invalidate the account's credentials.
///
/// Every started job ends with jobFinished exactly once, after control returned to the event loop;
/// an error reply emits networkError before it. A link that is invalid, opened in the browser or
/// refused ends with an empty text and the code 0. The job deletes itself afterwards.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit NotificationConfirmJob(const AccountPtr &account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);
    [[nodiscard]] QUrl link() const { return _link; }
    [[nodiscard]] QByteArray verb() const { return _verb; }

    /// The OCS status code of an answer by the rule above.
    [[nodiscard]] static int statusCodeOf(const QString &replyText);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jobFinished(const QString &replyText, int replyCode);

protected:
    bool finished() override;

private:
    /// Whether the link lies in the account's own OCS API.
    [[nodiscard]] bool isAccountOcsLink() const;
    /// Ends a job that sent nothing.
    void finishUnsent();

    QByteArray _verb;
    QUrl _link;
};

} // namespace Qiv
