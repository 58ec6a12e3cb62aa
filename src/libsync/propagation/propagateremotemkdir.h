#pragma once

#include "propagation/propagateitemjob.h"

#include <QNetworkReply>
#include <QPointer>
#include <QVariantMap>

namespace Qiv {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

/// Creates on the server a folder that exists only locally, with MKCOL (under a committed
/// FolderCreationTrace until the folder's record is written), reads the new folder's
/// permissions and share state with a PROPFIND and writes its journal record (without an ETag:
/// the folder job writes the final record once everything inside has run). For a type change the
/// item that is in the way on the server is deleted first. A folder inside an end-to-end-encrypted
/// folder is created under an encrypted name entered in its parent's metadata, then made encrypted.
class PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteMkdir(BrivelPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return true; }
    /// Delete what the server has at the folder's path before creating the folder.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

public Q_SLOTS:
    void start() override;
    void abort(Qiv::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotDeleteExistingFinished();
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotMkcolJobFinished();
    void slotPropfindFinished(const QVariantMap &result);
    void slotPropfindFailed();
    void slotEncryptFolderFinished(int status, Qiv::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
    void success();

private:
    /// What a finished MKCOL left, kept while its entry goes into the encrypted parent's metadata.
    struct MkcolResult
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        QString reasonPhrase;
        QString path;
    };

    void sendMkcol();
    void finalizeMkColJob(const MkcolResult &result);

    QPointer<AbstractNetworkJob> _job;
    bool _deleteExisting = false;
    /// The MKCOL waits for the commit of the folder's FolderCreationTrace.
    bool _waitsForCommit = false;
    /// MKCOL found something at the path already: only a folder counts as created.
    bool _folderExisted = false;
    /// The server path of the folder the MKCOL created.
    QString _createdPath;
    /// The encrypted-folder preparation of a folder inside an encrypted folder; none otherwise.
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
};

} // namespace Qiv
