/*
 * Takes an edit request from its URL to an answer for the user. handleRequest splits the URL and
 * looks up the account, verify starts a job that checks the request, and the job's signals lead
 * either to showError or to verified followed by editLocally. The table of pending jobs, keyed by
 * token, keeps a job alive until it reports or is replaced.
 */
#include "dialogs/editlocallymanager.h"

#include "app/accountmanager.h"
#include "dialogs/editlocallyverificationjob.h"
#include "tray/systray.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrl>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "corvyn.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static EditLocallyManager manager;
    return &manager;
}

EditLocallyManager::EditLocallyInputData EditLocallyManager::parseEditLocallyUrl(const QUrl &url)
{
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2) {
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: " << parts.join(QLatin1Char('/'));
        return {};
    }
    EditLocallyInputData data {parts.first(), parts.mid(1).join(QLatin1Char('/')), {}};
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token")))
        data.token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    else
        qCWarning(lcEditLocallyManager) << "Invalid URL for file local editing: missing token";
    return data;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    const EditLocallyInputData data = parseEditLocallyUrl(url);
    verify(AccountManager::instance()->accountFromUserId(data.userId), data.relPath, data.token);
}

void EditLocallyManager::verify(const AccountStatePtr &accountState, const QString &relPath, const QString &token)
{
    // The table owns the job: leaving it (also from within the job's own signal, or replaced by a
    // request with the same token) ends its connections at once and deletes it from the event loop.
    const std::shared_ptr<EditLocallyVerificationJob> job(
        new EditLocallyVerificationJob(accountState, relPath, token), [this](EditLocallyVerificationJob *released) {
            released->disconnect(this);
            released->deleteLater();
        });
    // Entered before start(), because the handlers below remove the entry by token. They capture
    // the token and not the job: a shared_ptr held by the job's own connection would keep the job
    // alive after its removal.
    _pendingVerifications.insert(token, job);
    connect(job.get(), &EditLocallyVerificationJob::error, this, [this, token] {
        _pendingVerifications.remove(token);
        showError(tr("Could not validate the request to open a file from server."), tr("Please try again."));
    });
    connect(job.get(), &EditLocallyVerificationJob::finished, this, [this, token, accountState, relPath] {
        _pendingVerifications.remove(token);
        qCDebug(lcEditLocallyManager) << "Starting to edit file locally" << relPath;
        Q_EMIT verified(accountState, relPath);
        editLocally(accountState, relPath);
    });
    // The local pointer keeps the job valid to the end of this call, even if a handler takes it
    // out of the table during start().
    job->start();
}

void EditLocallyManager::editLocally(const AccountStatePtr &accountState, const QString &relPath)
{
    Q_UNUSED(accountState)
    qCWarning(lcEditLocallyManager) << "Editing locally is not available in this version:" << relPath;
    showError(tr("Could not start editing locally."), tr("Editing files locally is not available in this version."));
}

void EditLocallyManager::showError(const QString &title, const QString &message)
{
    Systray::instance()->showMessage(title, message, QSystemTrayIcon::Critical);
    // The box has no parent; deletion on close is what frees it, and show() returns at once.
    const auto box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->activateWindow();
    box->raise();
    qCWarning(lcEditLocallyManager) << title << message;
}

} // namespace Qiv

#include "moc_editlocallymanager.cpp"
