#pragma once

#include "e2ee/e2eefolderapijob.h"

namespace Qiv {

/// The base of the jobs that send a locked folder's metadata document, with the lock's token and
/// the document's signature: the first document (StoreMetaDataApiJob) or a later one
/// (UpdateMetadataApiJob). The document goes as the form field "metaData", fully percent-encoded;
/// the token in the query under API version 1 and in the "e2e-token" header under version 2,
/// which also carries the signature.
class SendMetadataApiJob : public E2eeFolderApiJob
{
    Q_OBJECT
public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    /// How a kind of job sends and logs.
    struct Kind
    {
        QByteArray verb;
        const char *startText = nullptr;
        const char *failureText = nullptr;
    };

    SendMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &metadata, const QByteArray &signature, const Kind &kind, QObject *parent);

    bool finished() override;

private:
    QByteArray _token;
    QByteArray _metadata;
    QByteArray _signature;
    Kind _kind;
};

} // namespace Qiv
