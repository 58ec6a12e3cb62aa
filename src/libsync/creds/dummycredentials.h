#pragma once

#include "creds/abstractcredentials.h"

namespace Qiv {

/// The credentials of an account that has no login (yet): requests go out unsigned.
class DummyCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    [[nodiscard]] QString authType() const override;
    [[nodiscard]] QString user() const override;
    /// Never called: nothing is signed with dummy credentials.
    [[nodiscard]] QString password() const override;
    [[nodiscard]] QNetworkAccessManager *createQNAM() const override;
    [[nodiscard]] bool ready() const override;
    void fetchFromKeychain(const QString &appName = QString()) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

private:
    QString _user;
    QString _password;
};

} // namespace Qiv
