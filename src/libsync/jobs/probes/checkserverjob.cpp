/*
 * Looks for a server by fetching its status document and reports instanceFound, instanceNotFound
 * or timeout. On the way it copies TLS details into the account and follows where permanent
 * redirects move the server: a move within the account's own origin changes the reported URL, a
 * move elsewhere over https is only proposed. A 404 leads to one more attempt in a subdirectory,
 * which runs through start() and finished() again on the same job.
 */
#include "jobs/probes/checkserverjob.h"

#include "account/account.h"
#include "network/httplogger.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCheckServerJob, "corvyn.sync.networkjob.checkserver", QtInfoMsg)

namespace {
const QString statusphpC = QStringLiteral("status.php");
// Built from statusphpC, which must stay above it: objects in one source file are initialized in
// order of definition.
const QString subdirFallbackPathC = QStringLiteral("corvyn/") + statusphpC;
// A longer status document is cut at this many bytes, no longer parses and counts as no instance.
constexpr qint64 statusPeekSize = 4096;
} // namespace

// Copies only the values that are present, so a reply without a session ticket, or one over plain
// http, does not wipe what an earlier connection left in the account.
void mergeSslConfigurationForSslButton(const QSslConfiguration &config, const AccountPtr &account)
{
    if (!config.peerCertificateChain().isEmpty())
        account->_peerCertificateChain = config.peerCertificateChain();
    if (!config.sessionCipher().isNull())
        account->_sessionCipher = config.sessionCipher();
    if (!config.sessionTicket().isEmpty())
        account->_sessionTicket = config.sessionTicket();
}

CheckServerJob::CheckServerJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, statusphpC, parent)
{
    setIgnoreCredentialFailure(true);
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    // The retry from finished() passes here too, so a server URL or proposal gained from the first
    // attempt's redirects is dropped.
    _serverUrl = account()->url();
    _otherOriginUrl.clear();
    const auto newReply = sendRequest("GET", Utility::concatUrlPath(_serverUrl, path()));
    // Connected for each new reply, as the retry brings a different one.
    connect(newReply, &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(newReply, &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

// This and the next two readers accept incomplete documents: a missing value, or one of another
// JSON type, gives an empty string or false.
QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

bool CheckServerJob::installed(const QJsonObject &info)
{
    return info.value(QLatin1String("installed")).toBool();
}

void CheckServerJob::metaDataChangedSlot()
{
    // Replaces the account's whole TLS configuration, whereas the merge below keeps old values
    // where the reply has none.
    account()->setSslConfiguration(reply()->sslConfiguration());
    mergeSslConfigurationForSslButton(reply()->sslConfiguration(), account());
}

void CheckServerJob::encryptedSlot()
{
    mergeSslConfigurationForSslButton(reply()->sslConfiguration(), account());
}

// Tracks where the server has moved, one redirect at a time. _permanentRedirects counts the
// accepted ones and has to keep pace with redirectCount. In a chain of 301, 302 and 301 the second
// is refused and not counted, so the third no longer matches and is ignored, permanent as it is.
void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString path = targetUrl.path(QUrl::FullyDecoded);
    const QString suffix = QLatin1Char('/') + statusphpC;
    // Only an unbroken chain of permanent redirects of the status document moves the server.
    if ((httpCode != 301 && httpCode != 308) || redirectCount != _permanentRedirects || !path.endsWith(suffix))
        return;

    QUrl movedUrl = targetUrl;
    // The server URL is what precedes the document: "/cloud/status.php" without its last 11
    // characters gives "/cloud", and "/status.php" gives an empty path.
    movedUrl.setPath(path.chopped(suffix.size()), QUrl::DecodedMode);
    const QUrl accountUrl = account()->url();
    if (account()->isOwnOrigin(movedUrl)) {
        _serverUrl = movedUrl;
        // A later hop back to the own origin withdraws a proposal made by an earlier one.
        _otherOriginUrl.clear();
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << HttpLogger::loggableUrl(targetUrl)
                                 << "new server url is" << HttpLogger::loggableUrl(_serverUrl);
    } else if (accountUrl.scheme() == QLatin1String("https") && movedUrl.scheme() == QLatin1String("https")) {
        // The credentials must not follow a move to another server unless the user agrees.
        _otherOriginUrl = movedUrl;
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to another origin"
                                 << HttpLogger::loggableUrl(targetUrl) << "proposed server url is"
                                 << HttpLogger::loggableUrl(movedUrl);
    } else {
        qCWarning(lcCheckServerJob)
            << "status.php was permanently redirected to another origin without https, not taking it over:"
            << HttpLogger::loggableUrl(targetUrl);
        // Leaves before the count goes up, so the redirects that follow in this chain are refused
        // as well.
        return;
    }
    ++_permanentRedirects;
}

bool CheckServerJob::finished()
{
    const QNetworkReply *currentReply = reply();
    if (currentReply->request().url().scheme() == QLatin1String("https")
        && currentReply->error() == QNetworkReply::NoError
        && currentReply->sslConfiguration().sessionTicket().isEmpty()) {
        qCWarning(lcCheckServerJob)
            << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    }

    mergeSslConfigurationForSslButton(currentReply->sslConfiguration(), account());

    // _subdirFallback limits this to one retry; a second 404 falls through to instanceNotFound.
    if (currentReply->error() == QNetworkReply::ContentNotFoundError && !_subdirFallback) {
        _subdirFallback = true;
        setPath(subdirFallbackPathC);
        // From here on reply() is the new request's reply, which is why the log line below shows
        // the new URL.
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << HttpLogger::loggableUrl(reply()->url());
        // Unlike the paths that report a result, this one returns false, because a new request is
        // under way.
        return false;
    }

    // peek() leaves the data in the reply, so receivers of instanceNotFound can still read it.
    const QByteArray body = reply()->peek(statusPeekSize);
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus == 200 && !body.isEmpty()) {
        QJsonParseError error {};
        const auto status = QJsonDocument::fromJson(body, &error);
        // Only logs. After a parse error the document is null and its object empty, so the check
        // for "installed" fails and the reply ends as instanceNotFound.
        if (error.error != QJsonParseError::NoError || status.isNull())
            qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << HttpLogger::quotableBody(body)
                                        << HttpLogger::loggableUrl(reply()->request().url()) << error.errorString();

        qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error()
                                 << " Reply: " << reply();
        // The key's presence decides, not its value: {"installed":false} also counts as found, and
        // the receiver asks installed() for the value.
        if (status.object().contains(QLatin1String("installed"))) {
            // The proposal goes out first, so a receiver knows of the move by the time
            // instanceFound arrives.
            if (!_otherOriginUrl.isEmpty())
                Q_EMIT instanceMovedToOtherOrigin(_otherOriginUrl);
            Q_EMIT instanceFound(_serverUrl, status.object());
        } else {
            qCWarning(lcCheckServerJob) << "No proper answer on " << HttpLogger::loggableUrl(reply()->url());
            Q_EMIT instanceNotFound(reply());
        }
    } else {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << HttpLogger::quotableBody(body);
        Q_EMIT instanceNotFound(reply());
    }
    return true;
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    if (reply() && reply()->isRunning())
        Q_EMIT timeout(reply()->url());
    else if (!reply())
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    // The base class's handler is not called here; the job removes itself once control is back in
    // the event loop, so receivers of timeout can still use it.
    deleteLater();
}

} // namespace Qiv

#include "moc_checkserverjob.cpp"
