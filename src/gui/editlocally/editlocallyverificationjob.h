#pragma once

#include "accounts/accountstate.h"

#include <QObject>

namespace Qiv {

/// Asks the server to confirm an edit-locally request: checks the token (128 letters and digits)
/// and the path (relative to the account's root, canonical, no "." or ".." segment), then POSTs
/// the token and path to the server's open-locally endpoint. Ends exactly once, with finished()
/// when the server answered 200 or error() otherwise. The token is never logged. GUI thread only.
class EditLocallyVerificationJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyVerificationJob(
        const AccountStatePtr &accountState, const QString &relPath, const QString &token, QObject *parent = nullptr);

    [[nodiscard]] static bool isTokenValid(const QString &token);
    [[nodiscard]] static bool isRelPathValid(const QString &relPath);

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();

private Q_SLOTS:
    void responseReceived(int statusCode);

private:
    AccountStatePtr _accountState;
    QString _relPath;
    QString _token;
};

} // namespace Qiv
