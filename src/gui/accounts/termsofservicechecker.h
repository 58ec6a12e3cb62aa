#pragma once

#include "account/account.h"

#include <QJsonDocument>
#include <QObject>

namespace Qiv {

/// Asks the server's terms-of-service app whether the user has signed its terms and keeps the
/// answer. Each start() ends with exactly one done(). Only an OCS answer counts: a failed request
/// (network or HTTP error, timeout) and a reply without an "ocs" object (a proxy or captive portal
/// answering in the server's place) leave the flag as it was and report the check as unanswered.
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged FINAL)
public:
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    /// Without an account: start() reports done at once and sends nothing.
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    [[nodiscard]] bool needToSign() const { return _needToSign; }
    /// Whether the last check that ended got an answer from the terms app; false before any.
    [[nodiscard]] bool answered() const { return _answered; }

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void needToSignChanged();
    void done();

private Q_SLOTS:
    void slotServerTermsOfServiceRecieved(const QJsonDocument &reply);

private:
    void checkServerTermsOfService();
    void setNeedToSign(bool needToSign);

    AccountPtr _account;
    bool _needToSign = false;
    bool _answered = false;
};

} // namespace Qiv
