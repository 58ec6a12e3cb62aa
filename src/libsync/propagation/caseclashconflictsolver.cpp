/*
 * Two separate chains of asynchronous server requests, linked by slots. checkIfAllowedToRename()
 * asks for the permissions of the clashing file and turns the reply into _allowedToRename and
 * _errorString. solveConflict() stores the new name, looks it up (404 wanted), looks up the
 * clashing file (success wanted), sends the MOVE, and last clears the journal record and the local
 * copy. The steps share the member paths, so _newFilename must not change while that chain runs. A
 * refusal shows through the two properties; the other failures of solveConflict() emit failed().
 */
#include "propagation/caseclashconflictsolver.h"

#include "account/account.h"
#include "filesystembase.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/movejob.h"
#include "jobs/dav/propfindjob.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "corvyn.sync.caseclash.solver", QtInfoMsg)

namespace {
/// Whether a path relative to the sync folder names something inside it once cleaned: not the
/// folder itself, not absolute and not above it.
bool staysInsideFolder(const QString &relativePath)
{
    // Cleaning first resolves inner dots, so "a/../b" passes as "b" while "a/../../b" becomes
    // "../b" and is turned down. A name such as "..b" passes, since the tested prefix includes the
    // slash.
    const QString cleaned = QDir::cleanPath(relativePath);
    return !cleaned.isEmpty() && cleaned != u'.' && !QDir::isAbsolutePath(cleaned) && cleaned != QStringLiteral("..")
        && !cleaned.startsWith(QStringLiteral("../"));
}

// Gives 0 when no HTTP response arrived, because the attribute is then an invalid QVariant. As 0
// is not 404, callers treat a lost connection as a failure and not as a missing file.
int statusCode(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
} // namespace

CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
    const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _targetFilePath(targetFilePath)
    , _conflictFilePath(conflictFilePath)
    , _remotePath(remotePath)
    , _localPath(localPath)
    , _journal(journal)
{
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    _newFilename = newFilename;
    if (!staysInsideFolder(_newFilename)) {
        refuse(tr("%1 is not a valid name inside the sync folder.").arg(_newFilename));
        return;
    }
    if (!targetInsideFolder())
        return;

    // The outcome is read in reverse: success means that the name is taken, and an error may let
    // the rename go on.
    const auto job = propfind(remoteNewFilename());
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist);
    job->start();
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    if (!targetInsideFolder())
        return;
    const auto job = propfind(remoteTargetFilePath());
    const auto namespaces = DavXml::propertyNamespaces();
    // The mount-root property is needed too, because the whole property map is later handed to
    // RemotePermissions::fromServerString(), which is told to consult it.
    job->setProperties({namespaces.vu + ":permissions", namespaces.kuv + ":is-mount-root"});
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPropfindPermissionError);
    job->start();
}

void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    refuse(tr("Cannot rename file because a file with the same name already exists on the server. Please pick "
              "another name."));
}

void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist(QNetworkReply *reply)
{
    // Only the server's "not found" says that the name is free; any other failure says nothing.
    if (const int status = statusCode(reply); status != 404) {
        qCWarning(lcCaseClashConflictSolver)
            << "could not check the new name" << remoteNewFilename() << status << reply->errorString();
        // Unlike refuse(), this leaves _allowedToRename as it was, so a passing server problem
        // does not withdraw a permission found earlier.
        setErrorString(
            tr("Could not check whether the name is free on the server, error %1").arg(QString::number(status)));
        Q_EMIT failed();
        return;
    }
    // The source is looked up before the MOVE, so a file that has gone from the server in the
    // meantime ends in failed() and no MOVE is sent.
    const auto job = propfind(remoteTargetFilePath());
    connect(job, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    job->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    // With an empty map the permission test is skipped and the HTTP status of the reply decides.
    onCheckIfAllowedToRenameComplete({}, reply);
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists()
{
    const QString source = QDir::cleanPath(remoteTargetFilePath());
    // The source stays relative to the WebDAV root, but the destination carries the full decoded
    // path. With a davUrl() path of "/dav/u" and a new name "/Docs/b.txt", the joined
    // "/dav/u//Docs/b.txt" is cleaned to "/dav/u/Docs/b.txt". The added slash is needed when
    // remotePathOf() returns a bare "b.txt".
    const QString destination
        = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/') + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << source << "to" << destination;
    const auto job = new MoveJob(_account, source, destination, this);
    connect(job, &MoveJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    job->start();
}

void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    // Reached on any error of the source lookup, not just 404; no MOVE has been sent by then.
    Q_EMIT failed();
}

// Local clean-up waits for the server's answer: after a failed MOVE the copy and its record are
// both kept, so the conflict can be tried again.
void CaseClashConflictSolver::onMoveJobFinished()
{
    const auto job = qobject_cast<MoveJob *>(sender());
    if (job->reply()->error() != QNetworkReply::NoError) {
        setErrorString(tr("Could not rename file. Please make sure you are connected to the server."));
        Q_EMIT failed();
        return;
    }

    // The journal keys a case-clash record by the copy's path in the sync folder.
    const QString conflictRecordPath = QDir(_localPath).relativeFilePath(_conflictFilePath);
    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record" << _targetFilePath;
    if (!_journal->deleteCaseClashConflictByPathRecord(conflictRecordPath))
        qCWarning(lcCaseClashConflictSolver) << "could not delete the case clash record" << conflictRecordPath;
    qCInfo(lcCaseClashConflictSolver) << "going to delete" << _conflictFilePath;
    QString removeError;
    if (!FileSystem::remove(_conflictFilePath, &removeError))
        qCWarning(lcCaseClashConflictSolver) << "could not delete" << _conflictFilePath << removeError;
    Q_EMIT done();
}

QString CaseClashConflictSolver::remoteNewFilename() const
{
    const QString path = remotePathOf(_newFilename);
    qCDebug(lcCaseClashConflictSolver) << "remote new file name" << path;
    return path;
}

QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    return remotePathOf(QDir(_localPath).relativeFilePath(_targetFilePath));
}

QString CaseClashConflictSolver::remotePathOf(const QString &relativePath) const
{
    // For a sync folder at the server root the path comes back unchanged, without a leading slash;
    // for others it is cleaned and keeps the slash of _remotePath. Callers have to cope with both
    // forms.
    return _remotePath == u'/' ? relativePath : QDir::cleanPath(_remotePath + u'/' + relativePath);
}

void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    const auto permissionsValue = values.constFind(QStringLiteral("permissions"));
    if (permissionsValue != values.cend()) {
        const auto permissions = RemotePermissions::fromServerString(
            permissionsValue->toString(), RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot, values);
        if (!permissions.testBit(RemotePermissions::RenameAllowed)
            || !permissions.testBit(RemotePermissions::MoveAllowed)) {
            refuse(tr("You don't have the permission to rename this file. Please ask the author of the file to "
                      "rename it."));
            return;
        }
    }
    // A clashing file that is not on the server (any more) may be renamed.
    if (reply && statusCode(reply) != 404) {
        refuse(tr("Failed to fetch permissions with error %1").arg(QString::number(statusCode(reply))));
        return;
    }
    setAllowedToRename(true);
    processLeadingOrTrailingSpacesError(_newFilename.section(u'/', -1));
}

// A name without outer blanks sets _allowedToRename to true, so this may run only after the
// permission test has passed, or it would undo a refusal.
void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    const bool leading = !fileName.isEmpty() && fileName.front().isSpace();
    const bool trailing = !fileName.isEmpty() && fileName.back().isSpace();
    if (leading || trailing) {
        if (leading && trailing)
            setErrorString(tr("Filename contains leading and trailing spaces."));
        else if (leading)
            setErrorString(tr("Filename contains leading spaces."));
        else
            setErrorString(tr("Filename contains trailing spaces."));
        setAllowedToRename(false);
        return;
    }
    setAllowedToRename(true);
}

bool CaseClashConflictSolver::targetInsideFolder()
{
    // relativeFilePath() gives "../x" for a file beside the folder and, on Windows, an absolute
    // path for one on another drive; both fail the test.
    if (staysInsideFolder(QDir(_localPath).relativeFilePath(_targetFilePath)))
        return true;
    refuse(tr("%1 is not inside the sync folder.").arg(_targetFilePath));
    return false;
}

void CaseClashConflictSolver::refuse(const QString &errorString)
{
    // The flag changes first, so a slot connected directly to allowedToRenameChanged still reads
    // the previous error text.
    setAllowedToRename(false);
    setErrorString(errorString);
}

void CaseClashConflictSolver::setAllowedToRename(bool allowed)
{
    _allowedToRename = allowed;
    Q_EMIT allowedToRenameChanged();
}

void CaseClashConflictSolver::setErrorString(const QString &errorString)
{
    _errorString = errorString;
    Q_EMIT errorStringChanged();
}

PropfindJob *CaseClashConflictSolver::propfind(const QString &path) const
{
    // No parent is passed, so the job is not a child of the solver and is not deleted with it.
    return new PropfindJob(_account, QDir::cleanPath(path));
}

} // namespace Qiv

#include "moc_caseclashconflictsolver.cpp"
