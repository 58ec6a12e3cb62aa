/*
 * Turns one fuzz input into an HTTP response and lets a network job run against it without a
 * network. serveInput() parses the bytes into a CannedResponse, stores it in the single
 * CannedServer and returns the server's account. That account's credentials supply an access
 * manager that answers requests with a reply built from the response stored at that moment, so
 * serveInput() has to come before the job sends anything. CannedServer::run() then starts the job
 * and spins a local event loop until the job is destroyed, checking that it completed exactly
 * once.
 */
#include "cannedreply.h"

#include "creds/abstractcredentials.h"
#include "fuzzsupport.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <cstring>

namespace Qiv::Fuzz {

namespace {

/// The reply error that Qt's HTTP backend reports for a status.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // The 500 test must come first, since such a status would also pass the 400 test: 502
        // gives UnknownServerError, 418 UnknownContentError, and 302 or a negative number NoError.
        if (status >= 500)
            return QNetworkReply::UnknownServerError;
        if (status >= 400)
            return QNetworkReply::UnknownContentError;
        return QNetworkReply::NoError;
    }
}

/// A finished reply that serves the canned response's body.
class CannedReply : public QNetworkReply
{
public:
    CannedReply(const CannedResponse &response, QNetworkAccessManager::Operation operation,
        const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
        , _body(response.body)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, response.status);
        // A Location header becomes the redirection target only for 3xx: with status 302 it sets
        // the attribute, with 201 it stays a plain raw header. The URL is not resolved, so a
        // relative one stays relative.
        for (const auto &[name, value] : response.headers) {
            setRawHeader(name, value);
            if (name.compare("Location", Qt::CaseInsensitive) == 0 && response.status >= 300 && response.status < 400)
                setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(value));
        }
        if (const auto error = errorOfStatus(response.status); error != QNetworkReply::NoError)
            setError(error, QStringLiteral("canned error %1").arg(response.status));
        open(QIODevice::ReadOnly);
        setFinished(true);
        // Queued because the caller has no pointer to the reply until the constructor returns;
        // signals emitted directly here would reach nobody. With the reply as context, the call is
        // dropped if the reply is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT metaDataChanged();
                if (error() != QNetworkReply::NoError)
                    Q_EMIT errorOccurred(error());
                Q_EMIT readyRead();
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }

    // Nothing to stop: the reply is already finished when it is handed out.
    void abort() override { }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _body.size() - _offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(_body.size() - _offset));
        // -1 marks the end of the body, 0 only a zero-sized read with data left. A 10-byte body
        // read 4 bytes at a time returns 4, 4, 2, then -1.
        if (count <= 0)
            return _offset < _body.size() ? 0 : -1;
        std::memcpy(data, _body.constData() + _offset, size_t(count));
        _offset += count;
        return count;
    }

private:
    QByteArray _body;
    qint64 _offset = 0;
};

class CannedAccessManager : public QNetworkAccessManager
{
protected:
    // Operation, URL and upload data do not influence the answer, so a job that sends several
    // requests gets the same response to each.
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *) override
    {
        return new CannedReply(CannedServer::instance().response(), operation, request, this);
    }
};

/// Credentials that are always ready and never ask anyone.
class CannedCredentials : public AbstractCredentials
{
public:
    QString authType() const override { return QStringLiteral("fuzz"); }
    QString user() const override { return QStringLiteral("fuzz"); }
    QString password() const override { return QStringLiteral("fuzz"); }
    QNetworkAccessManager *createQNAM() const override { return new CannedAccessManager; }
    bool ready() const override { return true; }
    // Emits within the call itself, so a listener must be connected beforehand.
    void fetchFromKeychain(const QString &) override { Q_EMIT fetched(); }
    void askFromUser() override { Q_EMIT asked(); }
    bool stillValid(QNetworkReply *) override { return true; }
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }
};

} // namespace

// The first word of the first line decides: "404 Not Found" gives status 404, while an input whose
// first word is no int becomes the body as a whole, with the default status and no headers.
CannedResponse CannedResponse::fromInput(const QByteArray &input)
{
    CannedResponse response;
    auto [statusLine, rest] = splitFirstLine(input);
    bool isNumber = false;
    const int status = statusLine.trimmed().split(' ').value(0).toInt(&isNumber);
    if (!isNumber) {
        response.body = input;
        return response;
    }
    response.status = status;
    // Header lines up to the first empty one.
    for (;;) {
        auto [line, after] = splitFirstLine(rest);
        rest = after;
        line = line.trimmed();
        const auto colon = line.indexOf(':');
        // A line with no colon, or with nothing before it, also ends the headers; it is dropped
        // and the body starts after it. Running out of input yields an empty line, which ends the
        // loop.
        if (line.isEmpty() || colon <= 0)
            break;
        response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    response.body = rest;
    return response;
}

CannedServer &CannedServer::instance()
{
    static CannedServer server;
    return server;
}

CannedServer::CannedServer()
    : _account(Account::create())
{
    _account->setUrl(QUrl(QStringLiteral("https://fuzz.invalid/")));
    _account->setCredentials(new CannedCredentials);
}

AccountPtr serveInput(const uint8_t *data, size_t size)
{
    setUp();
    CannedServer &server = CannedServer::instance();
    server.setResponse(CannedResponse::fromInput(bytes(data, size)));
    return server.account();
}

// The job must be alive on entry and delete itself when done. `completions` is a reference because
// the job's handlers raise it during the run and it is read only at the end.
void CannedServer::run(QObject *job, const std::function<void()> &start, const int &completions)
{
    QPointer<QObject> guard(job);
    QEventLoop loop;
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    // A timer of this run alone: a pending single-shot timer per run would pile up.
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // The timeout is delivered by an event loop, so it bounds the waiting below, not a start()
    // that blocks.
    deadline.start(10000);
    start();
    // A job destroyed inside start() has already triggered quit(), which has no effect before
    // exec(); entering the loop then would wait out the full 10 seconds and fail the timeout
    // check.
    if (guard)
        loop.exec();
    FUZZ_CHECK(!timedOut);
    FUZZ_CHECK(!guard);
    FUZZ_CHECK(completions == 1);
}

} // namespace Qiv::Fuzz
