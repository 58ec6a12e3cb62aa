#pragma once

#include "app/accountstate.h"

#include <QHash>
#include <QObject>
#include <memory>

class QUrl;

namespace Qiv {

class EditLocallyVerificationJob;

/// Opens files for editing on request of the server's web interface: a URL "palvor://open/<user
/// id>/<path below the account's root>?token=<one-time token>". The request is checked and
/// confirmed with the server (EditLocallyVerificationJob); the opening itself is not available in
/// this version, which the user is told. Requests are told apart by their token: a second request
/// with the same token replaces a verification that is still running. Every failure is shown as a
/// desktop notification and a message box. The token is never logged. GUI thread only.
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

    [[nodiscard]] static EditLocallyInputData parseEditLocallyUrl(const QUrl &url);

    /// Shows a failure: a critical desktop notification and a non-blocking warning box.
    static void showError(const QString &title, const QString &message);

public Q_SLOTS:
    /// Parses the URL, finds the account by its user id and verifies the request with the server.
    void handleRequest(const QUrl &url);
    void verify(const Qiv::AccountStatePtr &accountState, const QString &relPath, const QString &token);

Q_SIGNALS:
    /// The server confirmed the request; the opening follows.
    void verified(const Qiv::AccountStatePtr &accountState, const QString &relPath);

private:
    using QObject::QObject;
    void editLocally(const AccountStatePtr &accountState, const QString &relPath);

    QHash<QString, std::shared_ptr<EditLocallyVerificationJob>> _pendingVerifications;
};

} // namespace Qiv
