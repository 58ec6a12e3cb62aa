#pragma once

#include "account/account.h"

#include <QJsonDocument>
#include <QObject>

namespace Qiv {

/// Asks the server's terms-of-service app whether the user has signed its terms and keeps the
/// answer. Each start() ends with exactly one done(); a failed request clears the flag, so a
/// missing or unreachable terms app never blocks the account, while an answer that does not state
/// the signature (no "ocs") sets it.
class TermsOfServiceChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool needToSign READ needToSign NOTIFY needToSignChanged FINAL)
public:
    explicit TermsOfServiceChecker(AccountPtr account, QObject *parent = nullptr);
    /// Without an account: start() reports done at once and sends nothing.
    explicit TermsOfServiceChecker(QObject *parent = nullptr);

    [[nodiscard]] bool needToSign() const { return _needToSign; }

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
};

} // namespace Qiv
