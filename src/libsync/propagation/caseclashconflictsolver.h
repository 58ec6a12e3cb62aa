#pragma once

#include "account/accountfwd.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

class QNetworkReply;

namespace Qiv {

class PropfindJob;
class SyncJournalDb;

/// Resolves one case clash: a server file whose name differs only in letter case from a local file
/// was stored as a local case-clash copy. The user gives the server's file another name; the solver
/// checks that the server lets the user rename it and that the new name is free, renames the file on
/// the server with MOVE, then deletes the copy and its journal record. The next sync run downloads
/// the file under its new name.
///
/// The case-clash dialog owns one solver: it calls checkIfAllowedToRename() once, shows
/// errorString(), enables its confirm button from allowedToRename() and calls solveConflict() with
/// the chosen name; it closes on done().
class CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    /// targetFilePath and conflictFilePath are full local paths inside localPath, the sync folder;
    /// remotePath is the sync folder's path on the server ("/" for the whole WebDAV root).
    CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath, const QString &remotePath,
        const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent = nullptr);

    [[nodiscard]] bool allowedToRename() const { return _allowedToRename; }
    [[nodiscard]] QString errorString() const { return _errorString; }

Q_SIGNALS:
    void allowedToRenameChanged();
    void errorStringChanged();
    /// The server's file has its new name and the local copy is gone.
    void done();
    /// The rename could not be done.
    void failed();

public Q_SLOTS:
    /// Renames the server's file to newFilename, a path relative to the sync folder.
    void solveConflict(const QString &newFilename);
    void checkIfAllowedToRename();

private Q_SLOTS:
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist(QNetworkReply *reply);
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();

private:
    /// The server path of the new name, relative to the WebDAV root.
    [[nodiscard]] QString remoteNewFilename() const;
    /// The server path of the clashing file, relative to the WebDAV root.
    [[nodiscard]] QString remoteTargetFilePath() const;
    /// The server path of a path relative to the sync folder.
    [[nodiscard]] QString remotePathOf(const QString &relativePath) const;

    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    /// Refuses a file name that begins or ends with a blank.
    void processLeadingOrTrailingSpacesError(const QString &fileName);

    /// Whether the clashing file lies inside the sync folder; refuses the rename when it does not.
    [[nodiscard]] bool targetInsideFolder();
    /// Refuses the rename with that error text.
    void refuse(const QString &errorString);
    void setAllowedToRename(bool allowed);
    void setErrorString(const QString &errorString);
    /// A depth-0 PROPFIND of the server path, not started.
    [[nodiscard]] PropfindJob *propfind(const QString &path) const;

    AccountPtr _account;
    QString _targetFilePath;
    QString _conflictFilePath;
    QString _newFilename;
    QString _remotePath;
    QString _localPath;
    QString _errorString;
    SyncJournalDb *_journal = nullptr;
    bool _allowedToRename = false;
};

} // namespace Qiv
