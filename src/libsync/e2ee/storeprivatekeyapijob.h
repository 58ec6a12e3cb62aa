#pragma once

#include "e2ee/keyapijob.h"

namespace Qiv {

/// Stores the user's private key, protected by the mnemonic beforehand, on the server: POST
/// "private-key" with the form field "privateKey".
/// The caller passes the path: the account's end-to-end API base followed by the resource.
class StorePrivateKeyApiJob : public KeyApiJob
{
    Q_OBJECT
public:
    StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// Sets the protected private key text as the body; a later call replaces it.
    void setPrivateKey(const QByteArray &privateKey);
};

} // namespace Qiv
