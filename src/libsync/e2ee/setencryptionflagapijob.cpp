/*
 * Sets or removes a folder's encrypted mark on the server. Both actions use the same path, and
 * finished() answers with either success() or error().
 */
#include "e2ee/setencryptionflagapijob.h"

namespace Qiv {

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(
    const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction, QObject *parent)
    : E2eeFolderApiJob(account, QStringLiteral("encrypted/"), fileId, parent)
    , _flagAction(flagAction)
{
}

void SetEncryptionFlagApiJob::start()
{
    // The verb alone carries the choice, since the query is empty in both cases.
    sendFolderRequest(_flagAction == SetFlag ? "PUT" : "DELETE", {});
    qCDebug(lcCseJob) << "marking the file with id" << _fileId << "as"
                      << (_flagAction == SetFlag ? "encrypted" : "non-encrypted") << ".";
}

bool SetEncryptionFlagApiJob::finished()
{
    const int status = httpStatus();
    qCDebug(lcCseJob) << "Encryption Flag Return" << replyBody();
    // Only 200 counts as success; another 2xx status ends in error() too, with the status and the
    // error text.
    if (status != 200) {
        qCWarning(lcCseJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

} // namespace Qiv

#include "moc_setencryptionflagapijob.cpp"
