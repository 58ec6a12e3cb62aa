#pragma once

#include "e2ee/keyapijob.h"

namespace Qiv {

/// Stores the user's certificate (PEM) on the server: PUT "public-key" with the form field "publicKey".
/// The caller passes the path: the account's end-to-end API base followed by the resource.
class StorePublicKeyApiJob : public KeyApiJob
{
    Q_OBJECT
public:
    StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    /// Sets the user's certificate in PEM as the body; a later call replaces it.
    void setPublicKey(const QByteArray &publicKey);
};

} // namespace Qiv
