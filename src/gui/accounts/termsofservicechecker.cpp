/*
 * Fetches the terms-of-service status of an account's server and keeps it as a flag. start() sends
 * one job, and the slot for its JSON reply updates the state before it emits done(), so a listener
 * to done() reads current values.
 */
#include "accounts/termsofservicechecker.h"

#include "accounts/connectionvalidator.h"
#include "jobs/ocs/jsonapijob.h"
#include "timings.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace Qiv {

TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

void TermsOfServiceChecker::start()
{
    checkServerTermsOfService();
}

void TermsOfServiceChecker::checkServerTermsOfService()
{
    // Here done() is emitted from within start(), so listeners must be connected before the call.
    if (!_account) {
        qCInfo(lcConnectionValidator) << "done";
        Q_EMIT done();
        return;
    }
    const auto job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(Timings::current().connectionValidationTimeout.count());
    connect(job, &JsonApiJob::jsonReceived, this, &TermsOfServiceChecker::slotServerTermsOfServiceRecieved);
    // Only logs the error; done() is left to the slot for the JSON reply.
    connect(job, &JsonApiJob::networkError, this,
        [](QNetworkReply *reply) { qCInfo(lcConnectionValidator) << "network error" << reply->error(); });
    job->start();
}

void TermsOfServiceChecker::setNeedToSign(bool needToSign)
{
    // The flag begins as false, so a first answer that the terms are signed emits nothing.
    if (_needToSign == needToSign)
        return;
    _needToSign = needToSign;
    qCInfo(lcConnectionValidator) << "_needToSign" << _needToSign;
    Q_EMIT needToSignChanged();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    const QJsonObject object = reply.object();
    // Set before the flag changes, so a listener to needToSignChanged() already sees the check as
    // answered.
    _answered = object.value(QLatin1String("ocs")).isObject();
    if (_answered) {
        // A missing or non-boolean value reads as false, so an "ocs" object without it counts as
        // not signed.
        const bool hasSigned = object.value(QLatin1String("ocs"))
                                   .toObject()
                                   .value(QLatin1String("data"))
                                   .toObject()
                                   .value(QLatin1String("hasSigned"))
                                   .toBool(false);
        setNeedToSign(!hasSigned);
    } else {
        // No answer from the terms app: what is known stays.
        qCInfo(lcConnectionValidator) << "Terms of service status unknown: no answer of the terms app";
    }
    qCInfo(lcConnectionValidator) << "done";
    Q_EMIT done();
}

} // namespace Qiv
