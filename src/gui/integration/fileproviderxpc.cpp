/*
 * Passes account details and ignore patterns to File Provider domains through a transport, and
 * puts questions to them that may never be answered. connectToFileProviderDomains must run first:
 * it fills _domainServices, and a domain outside that set is sent nothing. Authenticating a domain
 * also subscribes to its account's state, so later sign-ins and sign-outs configure or clear the
 * domain without further calls. The questions go through waitForAnswer, which blocks the calling
 * thread for at most _waitBound; each caller chooses what silence means.
 */
#include "integration/fileproviderxpc.h"

#include "accounts/accountmanager.h"
#include "creds/abstractcredentials.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderdomainmanager.h"
#include "integration/fileproviderutils.h"
#include "integration/fileproviderxpctransport.h"
#include "utility.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QWaitCondition>
#include <memory>
#include <optional>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcFileProviderXPC, "merrix.gui.macos.fileprovider.xpc", QtInfoMsg)

FileProviderXpcTransport::~FileProviderXpcTransport() = default;

namespace {

/// Asks through `ask`, which hands its answer to the given handler on any thread, or never; waits at
/// most `bound` for it. The handler stays valid after the wait gave up.
template<typename T, typename Ask>
std::optional<T> waitForAnswer(std::chrono::milliseconds bound, Ask ask)
{
    // Shared by the waiting caller and the answer handler. Whichever finishes last frees it, so an
    // answer that comes after the wait gave up still writes to valid memory.
    struct Pending
    {
        QMutex mutex;
        QWaitCondition answered;
        std::optional<T> value;
    };
    auto pending = std::make_shared<Pending>();
    // The mutex is not yet held when `ask` is called, so a transport that answers at once on this
    // same thread does not deadlock.
    ask([pending](T value) {
        const QMutexLocker locker(&pending->mutex);
        pending->value = std::move(value);
        pending->answered.wakeAll();
    });
    QMutexLocker locker(&pending->mutex);
    const QDeadlineTimer deadline(bound);
    // Testing the value first catches an answer that came before the wait began, and looping
    // covers wake-ups without an answer. The deadline is a fixed point in time, so repeated waits
    // do not extend it. At the deadline wait() returns false and the result stays empty. An answer
    // that needs this thread's event loop cannot arrive while it is blocked here.
    while (!pending->value && pending->answered.wait(&pending->mutex, deadline)) { }
    return pending->value;
}

} // namespace

FileProviderXPC::FileProviderXPC(FileProviderXpcTransport *transport, QObject *parent)
    : QObject(parent)
    , _transport(transport)
{
}

void FileProviderXPC::connectToFileProviderDomains()
{
    qCInfo(lcFileProviderXPC) << "Connecting to file provider domains.";
    const QStringList identifiers = _transport->connectToDomains();
    // Replaces the earlier set, so domains the transport no longer reports are dropped and get no
    // further calls.
    _domainServices = QSet<QString>(identifiers.cbegin(), identifiers.cend());
}

void FileProviderXPC::authenticateFileProviderDomains()
{
    qCInfo(lcFileProviderXPC) << "Authenticating file provider domains...";
    // Iterates over a copy, so the loop does not depend on _domainServices staying unchanged while
    // domains are being configured.
    for (const QString &identifier : QSet<QString>(_domainServices))
        authenticateFileProviderDomain(identifier);
}

// Can be called repeatedly: the unique connection keeps the state slot attached once per account,
// and the current credentials are sent again each time.
void FileProviderXPC::authenticateFileProviderDomain(const QString &fileProviderDomainIdentifier) const
{
    const AccountStatePtr accountState
        = AccountManager::instance()->accountFromFileProviderDomainIdentifier(fileProviderDomainIdentifier);
    if (!accountState) {
        qCWarning(lcFileProviderXPC) << "Account state is null for file provider domain to authenticate"
                                     << fileProviderDomainIdentifier;
        return;
    }
    // Subscribed even if the domain has no connected service, so a later change to Connected
    // configures it if it has joined the set by then.
    connect(accountState.data(), &AccountState::stateChanged, this, &FileProviderXPC::slotAccountStateChanged,
        Qt::UniqueConnection);
    const AccountPtr account = accountState->account();
    const AbstractCredentials *credentials = account->credentials();
    const QString user = credentials ? credentials->user() : QString();
    const QString password = credentials ? credentials->password() : QString();
    const QString serverUrl = account->url().toString();
    // The log tells whether there is a password but never shows it. Missing credentials count as
    // an empty user and password, which are still passed on.
    qCInfo(lcFileProviderXPC) << "Authenticating file provider domain with identifier" << fileProviderDomainIdentifier
                              << "as" << user << "on" << serverUrl << "with"
                              << (password.isEmpty() ? "EMPTY PASSWORD" : "SOME PASSWORD");
    if (_domainServices.contains(fileProviderDomainIdentifier))
        _transport->configureAccount(fileProviderDomainIdentifier, user, account->davUser(), serverUrl, password,
            QString::fromUtf8(Utility::userAgentString()));
}

void FileProviderXPC::unauthenticateFileProviderDomain(const QString &fileProviderDomainIdentifier) const
{
    qCInfo(lcFileProviderXPC) << "Unauthenticating file provider domain with identifier"
                              << fileProviderDomainIdentifier;
    if (_domainServices.contains(fileProviderDomainIdentifier))
        _transport->removeAccountConfig(fileProviderDomainIdentifier);
}

// Works only as a slot, since the account is found through sender(); called directly, it returns
// at once. The identifier is read from the account at each change, so a domain assigned later is
// picked up.
void FileProviderXPC::slotAccountStateChanged(AccountState::State state) const
{
    const auto accountState = qobject_cast<const AccountState *>(sender());
    if (!accountState || !accountState->account())
        return;
    const QString identifier = accountState->account()->fileProviderDomainIdentifier();
    switch (state) {
    case AccountState::Connected:
        authenticateFileProviderDomain(identifier);
        break;
    case AccountState::SignedOut:
    case AccountState::RedirectDetected:
    case AccountState::AskingCredentials:
    case AccountState::NeedToSignTermsOfService:
        unauthenticateFileProviderDomain(identifier);
        break;
    // Other states leave the domain's configuration as it is.
    default:
        break;
    }
}

void FileProviderXPC::setIgnoreList() const
{
    // Read once so that all domains get the same list. An empty list is sent too, whereas the
    // socket controller skips it.
    const QStringList patterns = FileProviderUtils::activeIgnorePatterns();
    qCInfo(lcFileProviderXPC) << "Updating ignore list with" << patterns.size() << "patterns";
    for (const QString &identifier : _domainServices) {
        qCInfo(lcFileProviderXPC) << "Updating ignore list of file provider domain" << identifier;
        _transport->setIgnoreList(identifier, patterns);
    }
}

// True means the domain answered within the bound; what it answered is not compared. With `retry`
// the call can block for the bound twice, plus the time a reconnect takes.
bool FileProviderXPC::fileProviderDomainReachable(
    const QString &fileProviderDomainIdentifier, bool retry, bool reconfigureOnFail)
{
    const QString &identifier = fileProviderDomainIdentifier;
    // The remembered failure spares callers a blocking wait on a silent domain. Asking for a retry
    // or a reconfiguration skips this shortcut for the first attempt.
    if (!retry && !reconfigureOnFail) {
        const auto mark = _unreachableSince.constFind(identifier);
        if (mark != _unreachableSince.cend() && mark->secsTo(_now()) <= 299) {
            qCInfo(lcFileProviderXPC)
                << "File provider extension was unreachable less than a minute ago. Not checking again.";
            return false;
        }
    }
    if (!_domainServices.contains(identifier)) {
        qCWarning(lcFileProviderXPC) << "Could not get service for file provider domain" << identifier;
        return false;
    }
    const auto answer = waitForAnswer<QString>(_waitBound,
        [this, &identifier](auto answered) { _transport->getDomainIdentifier(identifier, std::move(answered)); });
    if (answer) {
        // An answer clears the remembered failure, so the next plain call asks the domain again.
        _unreachableSince.remove(identifier);
        return true;
    }
    qCWarning(lcFileProviderXPC) << "Could not reach file provider domain service.";
    if (reconfigureOnFail) {
        qCWarning(lcFileProviderXPC) << "Could not reach service of file provider domain" << identifier
                                     << "going to attempt reconfiguring interface";
        const AccountStatePtr accountState
            = AccountManager::instance()->accountFromFileProviderDomainIdentifier(identifier);
        if (!accountState || !accountState->account()) {
            qCWarning(lcFileProviderXPC) << "Could not get account for domain" << identifier << "during reconfigure.";
            // Without an account there is nothing to reconnect for, so this ends the call with no
            // retry and without remembering the failure.
            return false;
        }
        // Reconnects only while the domain manager still has a domain for the account. Success
        // here does not by itself make the call return true; that takes an answer in the retry
        // below.
        if (FileProvider::instance()->domainManager()->domainForAccount(accountState->account().data())
            && _transport->reconnectToDomain(identifier))
            _domainServices.insert(identifier);
    }
    if (retry) {
        qCWarning(lcFileProviderXPC) << "Could not reach file provider domain" << identifier << ", retrying.";
        // Both flags are off in the second attempt, so the recursion is at most one level deep and
        // does not reconfigure again.
        return fileProviderDomainReachable(identifier, false, false);
    }
    // Reached when no retry is left. A first attempt with `retry` set leaves the marking to the
    // second.
    _unreachableSince.insert(identifier, _now());
    return false;
}

// False covers two cases: the domain said it has no such data, or it has no connected service and
// was not asked. Silence from a connected domain counts as true.
bool FileProviderXPC::fileProviderDomainHasDirtyUserData(const QString &fileProviderDomainIdentifier) const
{
    const QString &identifier = fileProviderDomainIdentifier;
    qCInfo(lcFileProviderXPC) << "Checking for dirty user data in file provider domain" << identifier;
    if (!_domainServices.contains(identifier)) {
        qCWarning(lcFileProviderXPC) << "Could not get service for file provider domain" << identifier;
        return false;
    }
    const auto dirty = waitForAnswer<bool>(_waitBound,
        [this, &identifier](auto answered) { _transport->hasDirtyUserData(identifier, std::move(answered)); });
    if (!dirty) {
        // Taken as dirty, so that whatever the domain holds is kept.
        qCWarning(lcFileProviderXPC) << "No answer about dirty user data from file provider domain" << identifier
                                     << "- assuming it has some";
        return true;
    }
    qCInfo(lcFileProviderXPC) << "File provider domain" << identifier << (*dirty ? "has" : "does not have")
                              << "dirty user data";
    return *dirty;
}

// True only if the domain answered and accepted the IDs. False stands for no connected service, no
// answer in time or a refusal; after a timeout the domain may still have received the IDs.
bool FileProviderXPC::processFileIdsChanged(
    const QString &fileProviderDomainIdentifier, const QList<qint64> &fileIds) const
{
    const QString &identifier = fileProviderDomainIdentifier;
    if (!_domainServices.contains(identifier)) {
        qCWarning(lcFileProviderXPC) << "Could not get service for file provider domain" << identifier;
        return false;
    }
    const auto accepted = waitForAnswer<bool>(_waitBound, [this, &identifier, &fileIds](auto answered) {
        _transport->processFileIdsChanged(identifier, fileIds, std::move(answered));
    });
    if (!accepted) {
        qCWarning(lcFileProviderXPC) << "Timed out while forwarding file ID changes to file provider domain"
                                     << identifier;
        return false;
    }
    return *accepted;
}

} // namespace Qiv::Mac

#include "moc_fileproviderxpc.cpp"
