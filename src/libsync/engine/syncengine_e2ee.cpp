// Encrypted folders before discovery: unlocking the folders an earlier run left locked, and listing
// again the ones whose metadata is older than the server's version.
#include "account/account.h"
#include "account/capabilities.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "engine/syncengine.h"
#include "engine/syncengine_p.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>
#include <optional>

namespace Qiv {

bool SyncEngine::unlockEncryptedFolders(const QList<QPair<QByteArray, QByteArray>> &lockedFolders)
{
    ClientSideEncryption *e2e = _d->_account->e2e();
    QList<QPair<QByteArray, QByteArray>> tokens;
    for (const auto &[folderId, encryptedToken] : lockedFolders) {
        const std::optional<QByteArray> token = EncryptionHelper::decryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, encryptedToken);
        if (!token || token->isEmpty()) {
            qCWarning(lcEngine) << "decrypt failed";
            return false;
        }
        tokens.append({folderId, QByteArray::fromBase64(*token)});
    }
    for (const auto &[folderId, token] : std::as_const(tokens)) {
        qCInfo(lcEngine) << "start unlock job for folderId:" << folderId;
        auto *unlockJob = new UnlockEncryptFolderApiJob(_d->_account, folderId, token, _d->_journal, this);
        unlockJob->setShouldRollbackMetadataChanges(true);
        _d->_encryptedFolderUnlocks.append(unlockJob);
        // The journal has forgotten the token once the server answered.
        connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, [this, unlockJob] {
            _d->_encryptedFolderUnlocks.removeAll(unlockJob);
            if (_d->_encryptedFolderUnlocks.isEmpty())
                startDiscovery();
        });
        unlockJob->start();
    }
    return true;
}

void SyncEngine::scheduleEncryptedFoldersForRediscovery()
{
    const auto serverStatus
        = EncryptionStatusEnums::toDbEncryptionStatus(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
            _d->_account->capabilities().clientSideEncryptionVersion()));
    // Folders are listed again when their encryption is older than the server's; no status is older
    // than the first one, and the journal is not searched for them.
    if (serverStatus <= EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted)
        return;
    QList<QByteArray> paths;
    _d->_journal->listAllE2eeFoldersWithEncryptionStatusLessThan(
        static_cast<int>(serverStatus), [&paths](const SyncJournalFileRecord &record) { paths.append(record._path); });
    for (const QByteArray &path : std::as_const(paths))
        _d->_journal->schedulePathForRemoteDiscovery(path);
}

} // namespace Qiv
