/*
 * Holds the identity, addresses and flags of one server account and emits signals when values that
 * others show or store change. create() makes the object, gives it a weak pointer to itself and
 * then hands it to the encryption object; setters use that pointer to ask for a save. setUrl()
 * sorts a plain server address from a public share link, and the WebDAV paths and the shown names
 * are built on demand from what it stored. A list of weak pointers lets requests be aborted across
 * accounts without keeping any account alive.
 */
#include "account/account.h"

#include "creds/abstractcredentials.h"
#include "e2ee/clientsideencryption.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPromise>
#include <QRegularExpression>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAccount, "corvyn.sync.account", QtInfoMsg)

namespace {
// In milliseconds, as QTimer takes it: two minutes.
constexpr int pushNotificationsReconnectInterval = 120000;

/// Every account made by Account::create() that still exists (GUI thread only).
QList<QWeakPointer<Account>> &existingAccounts()
{
    static QList<QWeakPointer<Account>> accounts;
    return accounts;
}

/// ":port" for ports that are shown: set, and neither 80 nor 443.
QString shownPort(const QUrl &url)
{
    // QUrl::port() returns -1 when the address names no port. Port 8443 gives ":8443", port 443
    // gives an empty string.
    const int port = url.port();
    return port > 0 && port != 80 && port != 443 ? QStringLiteral(":%1").arg(port) : QString();
}

} // namespace

Account::Account(QObject *parent)
    : QObject(parent)
    , _e2e(std::make_unique<ClientSideEncryption>())
{
    // Queued signals and calls copy or pass their arguments through the meta-type system, which
    // finds the types by these names.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    // listRemoteFolder may be invoked by name, queued.
    qRegisterMetaType<QPromise<PlaceholderCreateInfo> *>("QPromise<Qiv::PlaceholderCreateInfo>*");
    qRegisterMetaType<SyncJournalDb *>("Qiv::SyncJournalDb*");

    _pushNotificationsReconnectTimer.setInterval(pushNotificationsReconnectInterval);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
    connect(_e2e.get(), &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

// Defined here, where ClientSideEncryption is a complete type, as the smart pointer needs to
// delete it.
Account::~Account() = default;

AccountPtr Account::create()
{
    AccountPtr acc(new Account);
    // This cannot happen in the constructor, where no shared pointer exists yet. It comes before
    // the account is handed on, because sharedFromThis() returns null until it is done.
    acc->setSharedThis(acc);
    acc->_e2e->setAccount(acc);
    QList<QWeakPointer<Account>> &accounts = existingAccounts();
    // Entries of deleted accounts are removed only here, so readers of the list must expect null
    // ones.
    accounts.removeIf([](const QWeakPointer<Account> &account) { return account.isNull(); });
    accounts.append(acc);
    return acc;
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    // Kept weak: a strong pointer to itself would keep the account from ever being deleted.
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

// Null before setSharedThis() and once the last strong reference is gone, so callers that may run
// during destruction have to check.
AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

ClientSideEncryption *Account::e2e()
{
    return _e2e.get();
}

QString Account::id() const
{
    return _id;
}

QString Account::davUser() const
{
    // A user set explicitly wins over the credentials' user; with neither, the result is empty.
    if (!_davUser.isEmpty())
        return _davUser;
    return _credentials ? _credentials->user() : QString();
}

void Account::setDavUser(const QString &newDavUser)
{
    // An unchanged name stops here, which spares a save and a refresh of the shown names.
    if (_davUser == newDavUser)
        return;
    _davUser = newDavUser;
    Q_EMIT wantsAccountSaved(sharedFromThis());
    Q_EMIT prettyNameChanged();
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

QString Account::davDisplayName() const
{
    return _displayName;
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _displayName = newDisplayName;
    Q_EMIT accountChangedDisplayName();
    Q_EMIT prettyNameChanged();
}

QString Account::prettyName() const
{
    // A public link shows the fixed label even when a display name is set; the user name steps in
    // only when the chosen text is empty.
    QString name = _isPublicLink ? tr("Public Share Link") : _displayName;
    if (name.isEmpty())
        name = davUser();
    return name;
}

QString Account::displayName() const
{
    return prettyName() + shownPort(_url);
}

QString Account::shortcutName() const
{
    // Both texts go into one arg() call, so a "%2" inside the first is not taken for a
    // placeholder. The result looks like "host:8443 - name".
    return QStringLiteral("%1 - %2").arg(_url.host(QUrl::FullyDecoded) + shownPort(_url), prettyName());
}

QString Account::userIdAtHostWithPort() const
{
    // Reads _davUser itself, without the fallback to the credentials that davUser() has, so
    // nothing stands before the "@" until a user is set.
    return QStringLiteral("%1@%2").arg(_davUser, _url.host(QUrl::FullyDecoded) + shownPort(_url));
}

QString Account::eliedName(int width) const
{
    // The width is in pixels of the application font; a name too long loses its middle, keeping
    // start and end readable.
    return QFontMetrics(QGuiApplication::font()).elidedText(prettyName(), Qt::ElideMiddle, width);
}

QImage Account::avatar() const
{
    return _avatarImg;
}

void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    Q_EMIT accountChangedAvatar();
}

QColor Account::serverColor() const
{
    // One fixed colour for every account; headerColor() and accentColor() pass it on, so a change
    // here reaches all three.
    return QColor(QStringLiteral("#718095"));
}

QColor Account::headerColor() const
{
    return serverColor();
}

QColor Account::headerTextColor() const
{
    return QColor(Qt::black);
}

QColor Account::accentColor() const
{
    return serverColor();
}

QUrl Account::url() const
{
    return _url;
}

void Account::setUrl(const QUrl &givenUrl)
{
    // A user name or password in the URL would travel with every URL made from it (requests, logs,
    // status locations): the credentials object holds them, the URL never does.
    const QUrl url = givenUrl.adjusted(QUrl::RemoveUserInfo);
    // Capture 1 is the scheme with host and port, capture 3 the token, which must end the address.
    // For the path "/index.php/s/abc" the token is "abc"; with a slash after it the pattern does
    // not match and the address counts as a plain server.
    static const QRegularExpression publicShareLink(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const auto match = publicShareLink.match(url.toString());
    if (match.hasMatch()) {
        // The share token is the WebDAV user of a public link.
        _url = QUrl::fromUserInput(match.captured(1));
        setDavUser(match.captured(3));
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    // Starts as the full address, share path included. setUserVisibleHost() may change its host
    // later without touching _url, and another setUrl() undoes that change.
    _userVisibleUrl = url;
}

QUrl Account::publicShareLinkUrl() const
{
    return _publicShareLinkUrl;
}

bool Account::isPublicShareLink() const
{
    return _isPublicLink;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    // The path for public links names no user, while a user "ann" gets
    // "/remote.php/dav/files/ann".
    if (_isPublicLink)
        return QStringLiteral("/public.php/webdav");
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    // Built on the address meant for the user's eyes, not on _url. The id is percent-encoded so
    // that a "/" or "?" in it cannot alter the path.
    return Utility::concatUrlPath(_userVisibleUrl,
        QLatin1String("/index.php/f/")
            + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

void Account::abortRequestsOfEveryAccount()
{
    // A copy: the finished jobs may let go of accounts while this runs.
    const QList<QWeakPointer<Account>> accounts = existingAccounts();
    for (const QWeakPointer<Account> &weak : accounts) {
        // The strong pointer keeps the account alive until its abortRequests() returns, even if a
        // finishing job drops the last other reference. Accounts already gone are skipped.
        if (const AccountPtr account = weak.toStrongRef())
            account->abortRequests();
    }
}

bool Account::isHttp2Supported() const
{
    return _http2Supported;
}

void Account::setHttp2Supported(bool value)
{
    _http2Supported = value;
}

bool Account::isRemoteWipeRequested() const
{
    return _isRemoteWipeRequested;
}

void Account::setRemoteWipeRequested()
{
    // Takes no value, so a caller can raise the flag but not lower it through this method.
    _isRemoteWipeRequested = true;
}

bool Account::e2eEncryptionKeysGenerationAllowed() const
{
    return _e2eEncryptionKeysGenerationAllowed;
}

void Account::setE2eEncryptionKeysGenerationAllowed(bool allowed)
{
    _e2eEncryptionKeysGenerationAllowed = allowed;
}

bool Account::askUserForMnemonic() const
{
    return _e2eAskUserForMnemonic;
}

void Account::setAskUserForMnemonic(bool ask)
{
    _e2eAskUserForMnemonic = ask;
    Q_EMIT askUserForMnemonicChanged();
}

bool Account::enforceUseHardwareTokenEncryption() const
{
    // The driver path doubles as the switch: setting an empty path turns the enforcement off.
    return !_encryptionHardwareTokenDriverPath.isEmpty();
}

QString Account::encryptionHardwareTokenDriverPath() const
{
    return _encryptionHardwareTokenDriverPath;
}

void Account::setEncryptionHardwareTokenDriverPath(const QString &path)
{
    if (path == _encryptionHardwareTokenDriverPath)
        return;
    _encryptionHardwareTokenDriverPath = path;
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

QByteArray Account::encryptionCertificateFingerprint() const
{
    return _encryptionCertificateFingerprint;
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (fingerprint == _encryptionCertificateFingerprint)
        return;
    _encryptionCertificateFingerprint = fingerprint;
    // The token information is updated before the signals go out, so listeners find it in step
    // with the account's fingerprint.
    _e2e->usbTokenInformation()->setSha256Fingerprint(fingerprint);
    Q_EMIT encryptionCertificateFingerprintChanged();
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

QString Account::fileProviderDomainIdentifier() const
{
    return _fileProviderDomainIdentifier;
}

void Account::setFileProviderDomainIdentifier(const QString &identifier)
{
    if (identifier == _fileProviderDomainIdentifier)
        return;
    _fileProviderDomainIdentifier = identifier;
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

QByteArray Account::lastRootETag() const
{
    return _lastRootETag;
}

void Account::setLastRootETag(const QByteArray &etag)
{
    // Emits nothing, unlike setFileProviderDomainIdentifier(): a new tag does not ask for the
    // account to be saved.
    _lastRootETag = etag;
}

} // namespace Qiv

#include "moc_account.cpp"
