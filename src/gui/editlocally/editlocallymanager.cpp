/*
 * Takes a URL that asks for a file to be edited and drives it through up to three asynchronous
 * jobs: verification, the File Provider route, then the sync-folder route. Each later stage starts
 * from a signal handler of the one before, and account, path and token travel in the handlers'
 * captures instead of members. The token is also the key of the job tables, which own the jobs, so
 * removing an entry is how a stage is released. Handlers are connected before a job starts,
 * because a job can end within its start call.
 */
#include "editlocally/editlocallymanager.h"

#include "accounts/accountmanager.h"
#include "editlocally/editlocallyjob.h"
#include "editlocally/editlocallyverificationjob.h"
#include "editlocally/fileprovidereditlocallyjob.h"
#include "tray/systray.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrl>
#include <QUrlQuery>

namespace Qiv {

// The threshold is QtInfoMsg, so the debug lines below stay silent until a logging rule enables
// them; warnings are written by default.
Q_LOGGING_CATEGORY(lcEditLocallyManager, "corvyn.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static EditLocallyManager manager;
    return &manager;
}

// The opening jobs copy the context when they are constructed, so a new one reaches later jobs
// only, while the verification handlers read whichever is current when they run.
void EditLocallyManager::setContext(const EditLocallyContext &context)
{
    _context = context;
}

// For a path "/alice/Docs/a.txt" the parts are "alice", "Docs" and "a.txt", giving the user id
// "alice" and the relative path "Docs/a.txt". Empty parts are skipped, so doubled slashes
// collapse. Decoding happens before the split, so an encoded "%2F" separates parts too.
EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " << parts.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data {parts.first(), parts.mid(1).join(QLatin1Char('/')), {}};
    const QUrlQuery query(url);
    // A missing token is only logged here: the user id and path are still returned, with the token
    // left empty.
    if (query.hasQueryItem(QStringLiteral("token")))
        data.token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    else
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    return data;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    if (!_context.accountManager || !_context.tray) {
        qCWarning(lcEditLocallyManager) << "Dropping a request to edit a file locally: the GUI is not set up yet";
        return;
    }
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    // Empty parts from an unusable URL are passed on as well, so the refusal comes from the
    // verification job and reaches the user through its error handler.
    verify(_context.accountManager->accountFromUserId(data.userId), data.relPath, data.token);
}

namespace {

/// Puts a new job of the request under its token. The table owns the job: leaving it (also from
/// within the job's own signal, or replaced by a request with the same token) ends its
/// connections at once and deletes it from the event loop.
template<typename Job, typename... Args>
Job *insertJob(QHash<QString, std::shared_ptr<Job>> &table, QObject *owner, const QString &token, Args &&...args)
{
    // The handlers below drop the table entry while the job is still emitting, so a plain delete
    // would destroy the sender in the middle of its own signal. Disconnecting first also matters
    // for a replaced job: its late answer could otherwise remove the newer entry stored under the
    // same token.
    const std::shared_ptr<Job> job(new Job(std::forward<Args>(args)...), [owner](Job *released) {
        released->disconnect(owner);
        released->deleteLater();
    });
    table.insert(token, job);
    return job.get();
}

} // namespace

// Needs a context with a tray; handleRequest() makes sure of that before it calls.
void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    _context.tray->createEditFileLocallyLoadingDialog({});
    const auto job = insertJob(_pendingVerifications, this, token, accountState, relPath, token);
    connect(job, &EditLocallyVerificationJob::error, this, [this, token] {
        _context.tray->destroyEditFileLocallyLoadingDialog();
        _pendingVerifications.remove(token);
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
    });
    connect(job, &EditLocallyVerificationJob::finished, this, [this, token, accountState, relPath] {
        _context.tray->destroyEditFileLocallyLoadingDialog();
        // This drops the connection that is being served, but Qt keeps the running handler and its
        // captures alive until it returns, so the path, account and token can still be used below.
        _pendingVerifications.remove(token);
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
        Q_EMIT verified(accountState, relPath);
        editLocallyFileProvider(accountState, relPath, token);
    });
    job->start();
}

void EditLocallyManager::editLocallyFileProvider(
    const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // Without this check insertJob() would replace the running job and cut it off before its
    // ending signal was handled.
    if (_runningFileProviderJobs.contains(token))
        return;
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally with file provider" << relPath;
    const auto job = insertJob(_runningFileProviderJobs, this, token, accountState, relPath, _context);
    const auto release = [this, token] { _runningFileProviderJobs.remove(token); };
    connect(job, &Mac::FileProviderEditLocallyJob::error, this, release);
    connect(job, &Mac::FileProviderEditLocallyJob::finished, this, release);
    // This ending is no failure, so nothing is shown to the user; the same request moves on to the
    // sync-folder table under the same token.
    connect(job, &Mac::FileProviderEditLocallyJob::notAvailable, this, [this, token, accountState, relPath] {
        _runningFileProviderJobs.remove(token);
        editLocally(accountState, relPath, token);
    });
    job->start();
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    if (_runningJobs.contains(token))
        return;
    qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
    const auto job = insertJob(_runningJobs, this, token, accountState, relPath, _context);
    const auto release = [this, token] { _runningJobs.remove(token); };
    connect(job, &EditLocallyJob::error, this, release);
    connect(job, &EditLocallyJob::finished, this, release);
    job->startSetup();
}

void EditLocallyManager::showError(const QString &title, const QString &message)
{
    showErrorNotification(title, message);
    showErrorMessageBox(title, message);
    qCWarning(lcEditLocallyManager) << title << message;
}

// Being static, this has no context to draw on and goes to the program-wide tray instance.
void EditLocallyManager::showErrorNotification(const QString &title, const QString &message)
{
    Systray::instance()->showMessage(title, message, QSystemTrayIcon::Critical);
}

// Uses show() instead of exec(), so the caller is not held up in a nested event loop. The box has
// no parent and frees itself on closing.
void EditLocallyManager::showErrorMessageBox(const QString &title, const QString &message)
{
    const auto box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok);
    // File names and server texts are shown as written.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->activateWindow();
    box->raise();
}

} // namespace Qiv

#include "moc_editlocallymanager.cpp"
