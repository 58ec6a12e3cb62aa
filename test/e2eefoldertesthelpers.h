#pragma once

// The test server with its end-to-end-encryption API, a journal and an account whose user has a key
// pair signed by the server: what the tests of the encrypted-folder jobs share.

#include "davtesthelpers.h"
#include "e2ee/certificateinformation.h"
#include "e2ee/clientsideencryption.h"
#include "e2eemodel.h"
#include "journaltestsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace TestHelpers {

/// Announces the server's end-to-end API of that version ("2.0", "1.2") to the account.
inline void setEncryptionApiVersion(const Qiv::AccountPtr &account, const QString &version)
{
    account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
        QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}}});
}

/// Makes the account alice's, with her key pair and certificate.
inline void useUserKeys(const Qiv::AccountPtr &account, const Qiv::Testing::E2eeModel::UserKeys &keys)
{
    account->setDavUser(QStringLiteral("alice"));
    account->e2e()->setEncryptionCertificate(Qiv::CertificateInformation(
        Qiv::CertificateInformation::SoftwareCorvynCertificate, keys.privateKey, QSslCertificate(keys.certificate)));
    // Encryption with the user's keys is on once a mnemonic is known.
    QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Q_ARG(QString, QStringLiteral("abandon ability")));
}

struct E2eeFolderServer
{
    /// The user's keys are made by the server's authority when none are given.
    explicit E2eeFolderServer(const Qiv::Testing::E2eeModel::UserKeys &keys = {})
    {
        setApiVersion(QStringLiteral("2.0"));
        userKeys = keys.certificate.isEmpty() ? Qiv::Testing::E2eeModel::makeUserKeys(QStringLiteral("alice")) : keys;
        useUserKeys(account(), userKeys);
    }

    [[nodiscard]] Qiv::AccountPtr account() const { return dav.account; }

    /// The capability of the server's end-to-end API ("2.0", "1.2").
    void setApiVersion(const QString &version) { setEncryptionApiVersion(account(), version); }

    [[nodiscard]] QByteArray fileIdOf(const QString &path) { return QByteArray::number(dav.tree.item(path).fileId); }
    /// The server's state of the folder at the path of the user's files.
    [[nodiscard]] Qiv::Testing::E2eeModel::Folder &folder(const QString &path)
    {
        return e2ee.folders()[fileIdOf(path)];
    }

    /// The folder's metadata document as the server hands it out: wrapped in an OCS reply.
    [[nodiscard]] QByteArray metadataReply(const QString &path)
    {
        return QJsonDocument(
            QJsonObject {{QStringLiteral("ocs"),
                QJsonObject {{QStringLiteral("data"),
                    QJsonObject {{QStringLiteral("meta-data"), QString::fromUtf8(folder(path).metadata)}}}}}})
            .toJson(QJsonDocument::Compact);
    }

    /// Makes the next `times` requests of the method to the API's resource (such as "lock/*") fail
    /// with the status, before the model sees them.
    void fail(const QByteArray &method, const QString &resource, int status, int times = 1)
    {
        dav.model.addFault(method, e2ee.apiPath(2) + resource,
            Qiv::Testing::Fault::reply(Qiv::Testing::E2eeModel::failure(status)), times);
        dav.model.addFault(method, e2ee.apiPath(1) + resource,
            Qiv::Testing::Fault::reply(Qiv::Testing::E2eeModel::failure(status)), times);
    }

    /// Alice's key pair and certificate.
    Qiv::Testing::E2eeModel::UserKeys userKeys;
    DavServer dav;
    Qiv::Testing::E2eeModel &e2ee = dav.model.e2ee();
    TemporaryJournal journal;
};

} // namespace TestHelpers
