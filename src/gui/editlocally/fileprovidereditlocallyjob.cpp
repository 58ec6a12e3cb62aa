/*
 * Looks up a file's server id with a PROPFIND and then checks whether the account has a File
 * Provider domain. Control runs from start() through the network answer to idGetFinished(), and
 * from there over the vuIdAcquired signal to openFileProviderFile(); failures along the way meet
 * in fail(). The context must carry a tray, since the loading dialog is opened and closed through
 * it. With or without a domain, a job that obtained an id ends in notAvailable, which hands the
 * request back to the caller.
 */
#include "editlocally/fileprovidereditlocallyjob.h"

#include "editlocally/editlocallymanager.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderdomainmanager.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/propfindjob.h"
#include "tray/systray.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcFileProviderEditLocallyJob, "corvyn.gui.fileprovidereditlocally", QtInfoMsg)

FileProviderEditLocallyJob::FileProviderEditLocallyJob(
    const AccountStatePtr &accountState, const QString &relPath, const EditLocallyContext &context, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _context(context)
{
}

// "Docs/a.txt" gives "a.txt", and a name without a slash is returned whole. Splitting an empty
// path still yields one empty part, so last() has an element to return.
QString FileProviderEditLocallyJob::fileName() const
{
    return _relPath.split(u'/').last();
}

void FileProviderEditLocallyJob::start()
{
    // Both are needed for the request below: the account state is dereferenced to reach the
    // account, and the path names the file to ask about.
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcFileProviderEditLocallyJob) << "Could not start setup."
                                                << "relPath:" << _relPath << "accountState:" << bool(_accountState);
        fail(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    _context.tray->createEditFileLocallyLoadingDialog(fileName());
    qCDebug(lcFileProviderEditLocallyJob) << "Getting file vuId for" << _relPath;
    const auto propfind = new PropfindJob(_accountState->account(), _relPath, this);
    // The property is requested with its namespace prefix, but idGetFinished() looks it up in the
    // result under the bare name "id".
    propfind->setProperties({DavXml::propertyNamespaces().vu + ":id"});
    connect(propfind, &PropfindJob::finishedWithError, this, &FileProviderEditLocallyJob::idGetError);
    connect(propfind, &PropfindJob::result, this, &FileProviderEditLocallyJob::idGetFinished);
    // Call start() once per job: each call adds this connection again, and a second one would open
    // the file twice for a single id.
    connect(this, &FileProviderEditLocallyJob::vuIdAcquired, this, &FileProviderEditLocallyJob::openFileProviderFile);
    propfind->start();
}

void FileProviderEditLocallyJob::idGetError(const QNetworkReply *reply)
{
    // The reply may be null, in which case a generic text stands in for the network error.
    const QString errorText = reply ? reply->errorString() : tr("Unknown error");
    qCWarning(lcFileProviderEditLocallyJob) << "Could not get file vuId." << errorText;
    fail(tr("Could not get file ID."), errorText);
}

void FileProviderEditLocallyJob::idGetFinished(const QVariantMap &data)
{
    const QString vuId = data.value(QStringLiteral("id")).toString();
    // An answer without the property ends here too, because a missing key converts to an empty
    // string.
    if (vuId.isEmpty()) {
        qCWarning(lcFileProviderEditLocallyJob) << "Could not get file vuId.";
        fail(tr("Could not get file identifier."), tr("The file identifier is empty."));
        return;
    }
    qCDebug(lcFileProviderEditLocallyJob) << "Got file vuId for" << _relPath << vuId;
    Q_EMIT vuIdAcquired(vuId);
}

void FileProviderEditLocallyJob::openFileProviderFile(const QString &vuId)
{
    qCDebug(lcFileProviderEditLocallyJob) << "Opening file provider file with VU ID" << vuId;
    const AccountPtr account = _accountState->account();
    if (!FileProvider::instance()->domainManager()->domainForAccount(account.data())) {
        qCWarning(lcFileProviderEditLocallyJob)
            << "Could not get domain for account:" << account->userIdAtHostWithPort();
        // The return keeps the job to a single ending signal, as the path below emits notAvailable
        // too.
        Q_EMIT notAvailable();
        return;
    }
    // The system that would tell the item's location is not this one. The loading dialog stays open:
    // the ordinary flow that takes over goes on with it, and closes it.
    qCWarning(lcFileProviderEditLocallyJob)
        << "Could not get file provider managerfor domain of account:" << account->userIdAtHostWithPort();
    Q_EMIT notAvailable();
}

// The signal comes last because its receiver may release the job; by then the dialog is closed and
// the user has been told.
void FileProviderEditLocallyJob::fail(const QString &message, const QString &informativeText)
{
    _context.tray->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(message, informativeText);
    Q_EMIT error(message, informativeText);
}

} // namespace Qiv::Mac

#include "moc_fileprovidereditlocallyjob.cpp"
