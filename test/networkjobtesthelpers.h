#pragma once

// Accounts, credentials, TLS handlers and a configurable job for tests that send real requests
// to the test server.

#include "account/account.h"
#include "creds/abstractcredentials.h"
#include "network/abstractnetworkjob.h"
#include "network/accessmanager.h"
#include "testcertificate.h"
#include "testtimeouts.h"

#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace TestHelpers {

class TestCredentials;

/// Signs every request with HTTP Basic authentication unless the request asks for none, and
/// presents the credentials' client certificate, as password credentials do.
class TestCredentialsAccessManager : public Qiv::AccessManager
{
public:
    explicit TestCredentialsAccessManager(const TestCredentials *credentials);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    const TestCredentials *_credentials;
};

class TestCredentials : public Qiv::AbstractCredentials
{
public:
    TestCredentials(const QString &user = QStringLiteral("alice"), const QString &password = QStringLiteral("secret"))
        : _user(user)
        , _password(password)
    {
    }

    QString authType() const override { return QStringLiteral("test"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override { return new TestCredentialsAccessManager(this); }
    bool ready() const override { return true; }
    void fetchFromKeychain(const QString &) override { Q_EMIT fetched(); }
    void askFromUser() override { Q_EMIT asked(); }
    bool stillValid(QNetworkReply *reply) override
    {
        return reply->error() != QNetworkReply::AuthenticationRequiredError;
    }
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }
    bool retryIfNeeded(Qiv::AbstractNetworkJob *job) override { return retryHandler ? retryHandler(job) : false; }

    QString _user;
    QString _password;
    Qiv::Testing::TestCertificate clientCertificate;
    std::function<bool(Qiv::AbstractNetworkJob *)> retryHandler;
};

inline TestCredentialsAccessManager::TestCredentialsAccessManager(const TestCredentials *credentials)
    : _credentials(credentials)
{
}

inline QNetworkReply *TestCredentialsAccessManager::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest signedRequest(request);
    if (!signedRequest.attribute(QNetworkRequest::User).toBool())
        signedRequest.setRawHeader("Authorization",
            "Basic " + QString(_credentials->user() + QLatin1Char(':') + _credentials->password()).toUtf8().toBase64());
    if (!_credentials->clientCertificate.isNull()) {
        auto configuration = signedRequest.sslConfiguration();
        configuration.setLocalCertificate(_credentials->clientCertificate.certificate);
        configuration.setPrivateKey(_credentials->clientCertificate.key);
        signedRequest.setSslConfiguration(configuration);
    }
    return AccessManager::createRequest(op, signedRequest, outgoingData);
}

/// Answers TLS questions through a callback and counts them.
class TestSslErrorHandler : public Qiv::AbstractSslErrorHandler
{
public:
    using Decision = std::function<bool(const QList<QSslError> &, QList<QSslCertificate> *)>;
    explicit TestSslErrorHandler(Decision decide)
        : _decide(std::move(decide))
    {
    }
    bool handleErrors(
        QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, Qiv::AccountPtr) override
    {
        ++calls;
        return _decide(errors, certs);
    }
    int calls = 0;

private:
    Decision _decide;
};

/// What a TestJob saw; outlives the job, which deletes itself.
struct JobResult
{
    bool done = false;
    int finishedCalls = 0;
    int httpStatus = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QString errorString;
    /// errorStringParsingBody() of a failed reply.
    QString parsedErrorString;
    QString replyStatus;
    QByteArray requestId;
    QByteArray responseTimestamp;
    bool timedOut = false;
    bool transferTooSlow = false;
    int networkErrors = 0;
    QList<int> redirectCounts;
    int replies = 0;
};

/// A job whose request is made by a callback and whose end is recorded in a JobResult.
class TestJob : public Qiv::AbstractNetworkJob
{
public:
    using Sender = std::function<void(TestJob &)>;

    TestJob(const Qiv::AccountPtr &account, std::shared_ptr<JobResult> result, Sender sender)
        : AbstractNetworkJob(account, QStringLiteral("/test"))
        , _result(std::move(result))
        , _sender(std::move(sender))
    {
        connect(this, &AbstractNetworkJob::networkError, this, [this] { ++_result->networkErrors; });
        connect(this, &AbstractNetworkJob::redirected, this, [this](QNetworkReply *, const QUrl &, int count) {
            _result->redirectCounts.append(count);
            if (stopAtRedirect >= 0 && count >= stopAtRedirect)
                setFollowRedirects(false);
        });
    }

    void start() override
    {
        _sender(*this);
        AbstractNetworkJob::start();
    }

    using AbstractNetworkJob::adoptRequest;
    using AbstractNetworkJob::makeAccountUrl;
    using AbstractNetworkJob::makeDavUrl;
    using AbstractNetworkJob::sendRequest;

    /// A receiver of `redirected` turns redirects off from this count on (negative: never).
    int stopAtRedirect = -1;

protected:
    void newReplyHook(QNetworkReply *) override { ++_result->replies; }

    bool finished() override
    {
        auto &r = *_result;
        ++r.finishedCalls;
        r.httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.error = reply()->error();
        r.errorString = errorString();
        r.replyStatus = replyStatusString();
        if (r.error != QNetworkReply::NoError)
            r.parsedErrorString = errorStringParsingBody(&r.body);
        else
            r.body = reply()->readAll();
        r.requestId = requestId();
        r.responseTimestamp = responseTimestamp();
        r.timedOut = timedOut();
        r.transferTooSlow = transferTooSlow();
        r.done = true;
        return true;
    }

private:
    std::shared_ptr<JobResult> _result;
    Sender _sender;
};

/// A form-data body of one part; the caller owns it.
inline QHttpMultiPart *makeMultipart(const QByteArray &body)
{
    auto parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"part\""));
    part.setBody(body);
    parts->append(part);
    return parts;
}

/// An account on the server URL with test credentials, or the given ones (none for nullptr). A user
/// name (when not empty) goes into the credential settings and is taken as the server's user id too,
/// so that no user id request is sent. An id (when not empty) names the account, as the account
/// registry does: keychain entries and the cookie file carry it.
inline Qiv::AccountPtr makeAccount(const QUrl &url, Qiv::AbstractCredentials *credentials = new TestCredentials,
    const QString &user = QString(), const QString &id = QString())
{
    auto account = Qiv::Account::create();
    account->setUrl(url);
    if (!id.isEmpty())
        account->setProperty("id", id);
    if (credentials)
        account->setCredentials(credentials);
    if (!user.isEmpty()) {
        account->setCredentialSetting(QStringLiteral("user"), user);
        account->setDavUser(user);
    }
    return account;
}

/// Makes the account trust the certificate as an authority, as a system certificate store would:
/// TLS errors of requests to other origins are refused without asking the account's handler.
inline void trustCertificate(const Qiv::AccountPtr &account, const QSslCertificate &certificate)
{
    auto sslConfiguration = account->getOrCreateSslConfig();
    sslConfiguration.setCaCertificates({certificate});
    account->setSslConfiguration(sslConfiguration);
}

/// Waits until every request sent through the account's current network access manager has been
/// answered, handled and released (its reply deleted): whatever those replies cause has happened by then.
[[nodiscard]] inline bool waitForRepliesHandled(const Qiv::AccountPtr &account)
{
    const auto pending = [&account] { return account->networkAccessManager()->findChildren<QNetworkReply *>().size(); };
    return QTest::qWaitFor([&pending] { return pending() == 0; }, TestTimeouts::wait);
}

/// Runs the event loop until every timer of this thread that falls due within `msec` from now has
/// fired: a timer started now for twice as long fires after them, however late the loop runs.
[[nodiscard]] inline bool waitPastTimersDueWithin(int msec)
{
    QTimer later;
    later.setSingleShot(true);
    later.setTimerType(Qt::PreciseTimer);
    QSignalSpy fired(&later, &QTimer::timeout);
    later.start(2 * msec);
    return fired.wait(2 * msec + TestTimeouts::wait);
}

/// Starts a job that sends one request and returns its result record.
inline std::shared_ptr<JobResult> startJob(
    const Qiv::AccountPtr &account, TestJob::Sender sender, const std::function<void(TestJob &)> &configure = {})
{
    auto result = std::make_shared<JobResult>();
    auto job = new TestJob(account, result, std::move(sender));
    if (configure)
        configure(*job);
    job->start();
    return result;
}

} // namespace TestHelpers
