// The account's TLS configuration and the approval of server certificates after TLS errors.
#include "account/account.h"
#include "config/theme.h"
#include "network/abstractnetworkjob.h"
#include "network/accessmanager.h"
#include "network/httplogger.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

NetworkJobTimeoutPauser::NetworkJobTimeoutPauser(QNetworkReply *reply)
{
    // A reply without a "timer" property yields a null pointer here, and the pauser then does
    // nothing at either end of its life.
    _timer = reply->property("timer").value<QTimer *>();
    if (_timer)
        _timer->stop();
}

NetworkJobTimeoutPauser::~NetworkJobTimeoutPauser()
{
    if (!_timer)
        return;
    // A job's timer may run for the rest of a timeout only: the job starts the whole timeout anew.
    if (auto job = qobject_cast<AbstractNetworkJob *>(_timer->parent()))
        job->resetTimeout();
    else
        _timer->start(_timer->interval());
}

// Builds the fallback anew on each call and does not store it, so a configuration set later takes
// over at once and the theme's stapling choice is read again each time.
QSslConfiguration Account::getOrCreateSslConfig() const
{
    if (!_sslConfiguration.isNull())
        return _sslConfiguration;

    // Session tickets, sharing and persistence let reconnections skip the full handshake.
    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

// Takes ownership of the handler. The comparison keeps a caller that passes the current handler
// again from resetting the holder with the pointer it already manages.
void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    if (_sslErrorHandler.get() != handler)
        _sslErrorHandler.reset(handler);
}

QList<QSslCertificate> Account::approvedCerts() const
{
    return _approvedCerts;
}

void Account::setApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts = certs;
}

void Account::addApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts += certs;
}

void Account::setCertificateApprovals(const QList<CertificateApproval> &approvals)
{
    _certificateApprovals = approvals;
}

// Keeps one entry per pair of certificate and host: an older approval for the same pair is dropped
// first, while the same certificate approved for another host stays.
void Account::addCertificateApproval(const CertificateApproval &approval)
{
    _certificateApprovals.removeIf([&approval](const CertificateApproval &known) {
        return known.certificate == approval.certificate && known.host == approval.host;
    });
    _certificateApprovals.append(approval);
}

void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

void Account::setTrustCertificates(bool trustCertificates)
{
    _trustCertificates = trustCertificates;
}

bool Account::trustCertificates() const
{
    return _trustCertificates;
}

void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // Declared first so that every return below ends the pause. Time the user spends in a dialog
    // then does not count towards the request's timeout.
    NetworkJobTimeoutPauser pauser(reply);

    QString out;
    QDebug(&out) << "SSL-Errors happened for url " << HttpLogger::loggableUrl(reply->url());
    for (const auto &error : errors)
        QDebug(&out) << "\n\t" << error.certificate() << error.errorString() << "(" << error.error() << ")";
    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    // The user trusts certificates for the account's own server only: a certificate of another
    // origin is never offered, and never stored with the account.
    if (reply->request().attribute(AccessManager::CrossOriginAttribute).toBool()) {
        qCWarning(lcAccount) << "TLS errors on a request to another origin, refused:"
                             << HttpLogger::loggableUrl(reply->url());
        return;
    }

    // The question is skipped only if every certificate was refused before. With A refused and B
    // new, the handler is asked about both, and a second refusal appends just B. An empty error
    // list also counts as all refused and returns here.
    const bool allPreviouslyRejected = std::all_of(errors.cbegin(), errors.cend(),
        [this](const QSslError &error) { return _rejectedCertificates.contains(error.certificate()); });
    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << "called without valid SSL error handler for account" << HttpLogger::loggableUrl(url());
        return;
    }

    // The handler may run a dialog with its own event loop: the reply may go away meanwhile,
    // the manager must not.
    QPointer<QNetworkReply> guard = reply;
    const auto manager = _networkAccessManager;

    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        // If the reply was deleted while the handler ran, the answer is dropped: nothing is
        // stored, and the reply is not touched.
        if (!guard)
            return;
        if (!approvedCerts.isEmpty()) {
            // Added before the signal, so that a slot saving the account during the emission finds
            // the new certificates in it.
            addApprovedCerts(approvedCerts);
            Q_EMIT wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        // Also reached when the handler accepts without naming certificates: this reply goes on,
        // but nothing is saved. Only the listed errors are ignored, and without this call the TLS
        // handshake would fail.
        reply->ignoreSslErrors(errors);
    } else {
        if (!guard || errors.isEmpty())
            return;
        for (const auto &error : errors) {
            if (!_rejectedCertificates.contains(error.certificate()))
                _rejectedCertificates.append(error.certificate());
        }
    }
}

} // namespace Qiv
