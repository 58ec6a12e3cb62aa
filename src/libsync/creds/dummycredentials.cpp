/*
 * Answers every credentials question for an account without a login, with fixed results and no
 * keychain or dialog. Both the fetch and the ask step emit their signal before returning, so a
 * caller must connect first. Storing, invalidating and forgetting have nothing to act on.
 */
#include "creds/dummycredentials.h"

#include "asserts.h"
#include "network/accessmanager.h"

namespace Qiv {

QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QString DummyCredentials::user() const
{
    return _user;
}

QString DummyCredentials::password() const
{
    QIV_ASSERT_X(false, "password() of dummy credentials must not be called");
    return _password;
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    // A plain AccessManager, which takes no credentials to sign with.
    return new AccessManager;
}

bool DummyCredentials::ready() const
{
    return true;
}

void DummyCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    Q_EMIT fetched();
}

void DummyCredentials::askFromUser()
{
    Q_EMIT asked();
}

bool DummyCredentials::stillValid(QNetworkReply *)
{
    return true;
}

void DummyCredentials::persist() { }

void DummyCredentials::invalidateToken() { }

void DummyCredentials::forgetSensitiveData() { }

} // namespace Qiv

#include "moc_dummycredentials.cpp"
