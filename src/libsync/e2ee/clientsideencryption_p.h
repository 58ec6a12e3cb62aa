#pragma once

// The keychain names and OpenSSL helpers that the key set-up's source files share; not part of its
// interface.

#include "e2ee/pkey.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <openssl/x509.h>

namespace Qiv::ClientSideEncryptionDetail {

const QString certificateSuffix = QStringLiteral("_e2e-certificate");
const QString privateKeySuffix = QStringLiteral("_e2e-private");
const QString publicKeySuffix = QStringLiteral("_e2e-public");
const QString mnemonicSuffix = QStringLiteral("_e2e-mnemonic");

template<typename T, void (*release)(T *)>
struct OpenSslDeleter
{
    void operator()(T *handle) const { release(handle); }
};
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;

X509Ptr readCertificate(const QByteArray &pem);

PKey readPublicKey(const QByteArray &pem);

/// True when the certificate (PEM) is signed with the key.
bool isSignedBy(const X509Ptr &certificate, const PKey &key);

/// The object at "ocs" / "data" of an OCS reply.
QJsonObject ocsData(const QJsonDocument &json);

} // namespace Qiv::ClientSideEncryptionDetail
