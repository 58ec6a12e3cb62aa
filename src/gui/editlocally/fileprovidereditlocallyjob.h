#pragma once

#include "accounts/accountstate.h"
#include "editlocally/editlocallycontext.h"

#include <QObject>

class QNetworkReply;

namespace Qiv::Mac {

/// Opens a file of an account for editing through the account's File Provider domain: asks the
/// server for the file's id (a PROPFIND of "id"), then the system for the location of the domain's
/// item of that id. Used by the edit-locally flow once the request's token is verified.
///
/// Exactly one of error (the job failed: bad setup, no id from the server), notAvailable (no domain,
/// or the system has no location for the item: the caller takes the ordinary edit-locally flow) and
/// finished (the file was handed to the system) ends each started job; never before the server's
/// answer. The tray's loading dialog is shown while the job works and closed when it fails; on
/// notAvailable it stays open for the ordinary flow, which goes on with it and closes it. Errors are shown to the user
/// (EditLocallyManager::showError) before error is emitted. The caller drops the job on its ending signal. On this
/// system no account has a domain, so every job that gets its id ends in notAvailable.
class FileProviderEditLocallyJob : public QObject
{
    Q_OBJECT
public:
    /// `relPath` is relative to the account's WebDAV root; the loading dialog is the context's tray's.
    FileProviderEditLocallyJob(const AccountStatePtr &accountState, const QString &relPath,
        const EditLocallyContext &context, QObject *parent = nullptr);

    /// The name the loading dialog shows: the part after the last "/" (empty for a path ending in one).
    [[nodiscard]] QString fileName() const;

public Q_SLOTS:
    void start();

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void vuIdAcquired(const QString &vuId);
    void notAvailable();
    void finished();

private Q_SLOTS:
    void idGetError(const QNetworkReply *reply);
    void idGetFinished(const QVariantMap &data);
    void openFileProviderFile(const QString &vuId);

private:
    void fail(const QString &message, const QString &informativeText);

    AccountStatePtr _accountState;
    QString _relPath;
    EditLocallyContext _context;
};

} // namespace Qiv::Mac
