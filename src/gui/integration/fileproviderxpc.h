#pragma once

#include "accounts/accountstate.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <chrono>
#include <functional>

namespace Qiv::Mac {

class FileProviderXpcTransport;

/// The program's end of the XPC channel to the File Provider extensions: hands each domain's
/// extension its account's login details while the account is connected (and withdraws them when it
/// signs out, is redirected, needs credentials or terms of service to accept), the ignore list, and
/// changed server file ids; asks whether a domain holds changes not uploaded yet; and checks that an
/// extension still answers, reconnecting it once when it does not.
///
/// Every wait for an extension's answer is bounded (waitBound(), one second): a missing answer counts
/// as unreachable, as "has changes not uploaded yet" (so that nothing is discarded) and as "file ids
/// not taken". An extension that did not answer is not asked again for 300 seconds by a check
/// without retry. The password is never logged.
///
/// Built only where the system has XPC (FileProvider::configureXPC); tests give it a fake transport.
class FileProviderXPC : public QObject
{
    Q_OBJECT
public:
    /// `transport` is not owned and must outlive the channel.
    explicit FileProviderXPC(FileProviderXpcTransport *transport, QObject *parent = nullptr);

    /// How long a wait for an extension's answer may take; one second unless a test sets it.
    void setWaitBound(std::chrono::milliseconds bound) { _waitBound = bound; }
    [[nodiscard]] std::chrono::milliseconds waitBound() const { return _waitBound; }
    /// The clock of the unreachable marks; the local time unless a test sets it.
    void setClock(std::function<QDateTime()> clock) { _now = std::move(clock); }

    bool fileProviderDomainReachable(const QString &fileProviderDomainIdentifier, bool retry, bool reconfigureOnFail);
    [[nodiscard]] bool fileProviderDomainHasDirtyUserData(const QString &fileProviderDomainIdentifier) const;
    bool processFileIdsChanged(const QString &fileProviderDomainIdentifier, const QList<qint64> &fileIds) const;

public Q_SLOTS:
    void connectToFileProviderDomains();
    void authenticateFileProviderDomains();
    void authenticateFileProviderDomain(const QString &fileProviderDomainIdentifier) const;
    void unauthenticateFileProviderDomain(const QString &fileProviderDomainIdentifier) const;
    void setIgnoreList() const;

private Q_SLOTS:
    void slotAccountStateChanged(Qiv::AccountState::State state) const;

private:
    FileProviderXpcTransport *_transport;
    std::chrono::milliseconds _waitBound {1000};
    std::function<QDateTime()> _now = &QDateTime::currentDateTime;
    /// The domains whose extension answered.
    QSet<QString> _domainServices;
    /// When a check without retry last found the domain's extension silent.
    QHash<QString, QDateTime> _unreachableSince;
};

} // namespace Qiv::Mac
