#pragma once

#include "accounts/accountstate.h"
#include "editlocally/editlocallycontext.h"

#include <QHash>
#include <QObject>
#include <memory>

class QUrl;

namespace Qiv {

class EditLocallyJob;
class EditLocallyVerificationJob;
namespace Mac {
class FileProviderEditLocallyJob;
}

/// Opens files for editing on request of the server's web interface: a URL "palvor://open/<user
/// id>/<path below the account's root>?token=<one-time token>". The request is checked and
/// confirmed with the server (EditLocallyVerificationJob), then the file is opened through the
/// account's File Provider domain (Mac::FileProviderEditLocallyJob) or, where that is not
/// available, from the sync folder that holds it (EditLocallyJob). The tray's loading dialog is
/// shown while the request is verified. Requests are told apart by their token: a second request
/// with the same token replaces a verification that is still running, and is ignored while a job
/// of that token runs. Each table below owns its jobs. Every failure is shown as a desktop
/// notification and a message box. The token is never logged. The account, the folders and the tray
/// are those of the context the GUI controller hands the manager (setContext). GUI thread only.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    /// The parts of an edit-locally URL; all empty when the URL is unusable.
    struct EditLocallyInputData
    {
        QString userId;
        QString relPath;
        QString token;
    };

    static EditLocallyManager *instance();

    /// What requests and their jobs act on from now on; the GUI controller hands the program's.
    void setContext(const EditLocallyContext &context);

    [[nodiscard]] static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    /// Shows a failure: a critical desktop notification and a non-blocking warning box.
    static void showError(const QString &title, const QString &message);
    static void showErrorNotification(const QString &title, const QString &message);
    static void showErrorMessageBox(const QString &title, const QString &message);

public Q_SLOTS:
    /// Parses the URL, finds the account by its user id and verifies the request with the server.
    /// A request that comes before a context with an account registry and a tray is dropped.
    void handleRequest(const QUrl &url);
    void verify(const Qiv::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    /// Tries the account's File Provider domain, and the sync folder when the domain is not available.
    void editLocallyFileProvider(
        const Qiv::AccountStatePtr &accountState, const QString &relPath, const QString &token);
    /// Opens the file from the sync folder that holds it.
    void editLocally(const Qiv::AccountStatePtr &accountState, const QString &relPath, const QString &token);

Q_SIGNALS:
    /// The server confirmed the request; the opening follows.
    void verified(const Qiv::AccountStatePtr &accountState, const QString &relPath);

private:
    using QObject::QObject;

    EditLocallyContext _context;
    QHash<QString, std::shared_ptr<EditLocallyVerificationJob>> _pendingVerifications;
    QHash<QString, std::shared_ptr<EditLocallyJob>> _runningJobs;
    QHash<QString, std::shared_ptr<Mac::FileProviderEditLocallyJob>> _runningFileProviderJobs;
};

} // namespace Qiv
