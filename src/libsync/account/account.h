#pragma once

#include "account/accountfwd.h"
#include "account/capabilities.h"
#include "config/updatechannel.h"
#include "jobs/dav/placeholdercreateinfo.h"
#include "services/clientstatusreporting.h"
#include "syncitemenums.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class QAuthenticator;
class QHttpMultiPart;
class QIODevice;
class QJsonDocument;
class QNetworkAccessManager;
class QNetworkReply;
template<typename T>
class QPromise;

namespace Qiv {

class LockFileStateRequest;

class AbstractCredentials;
class ClientSideEncryption;
class DeleteJob;
class PushNotifications;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

/// Decides what to do about TLS errors of a connection. Implemented by the desktop program (asks the
/// user) and the command-line client; owned by the account once set.
class AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler();
    /// True when the connection may go on despite the errors; the handler puts the certificates
    /// it accepts for good into `certs`.
    virtual bool handleErrors(
        QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account)
        = 0;
};

/// What the user accepted about one approved certificate: the host that presented it and the TLS
/// errors it had there. The same certificate with other errors, or from another host, is asked
/// about again.
struct CertificateApproval
{
    QSslCertificate certificate;
    QString host;
    QList<QSslError::SslError> errors;

    friend bool operator==(const CertificateApproval &, const CertificateApproval &) = default;
};

/// Pauses the timeout of the network job that owns a reply while it lives (for instance while
/// the user answers a TLS question).
class NetworkJobTimeoutPauser
{
public:
    explicit NetworkJobTimeoutPauser(QNetworkReply *reply);
    ~NetworkJobTimeoutPauser();
    NetworkJobTimeoutPauser(const NetworkJobTimeoutPauser &) = delete;
    NetworkJobTimeoutPauser &operator=(const NetworkJobTimeoutPauser &) = delete;

private:
    QPointer<QTimer> _timer;
};

/// One user on one server: the server URL and the WebDAV paths derived from it, the credentials,
/// the network access manager with its cookie jar, the approved and rejected TLS certificates,
/// the server's capabilities and the per-account services. Made only by create(); shared
/// through AccountPtr.
class Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _displayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(
        bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE setUploadLimitSetting
            NOTIFY uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE
            setDownloadLimitSetting NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE
            setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)
    Q_PROPERTY(
        QString fileProviderDomainIdentifier READ fileProviderDomainIdentifier WRITE setFileProviderDomainIdentifier)

public:
    /// The per-account bandwidth limit modes; the negative ones are former modes that are no
    /// longer stored.
    enum class AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1,
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    static AccountPtr create();
    ~Account() override;

    void setSharedThis(AccountPtr sharedThis);
    [[nodiscard]] AccountPtr sharedFromThis();
    [[nodiscard]] AccountPtr sharedFromThis() const;

    [[nodiscard]] ClientSideEncryption *e2e();

    // Identity and names
    [[nodiscard]] QString id() const;
    /// The user name in WebDAV paths; the credentials' user while the server's user id is unknown.
    [[nodiscard]] QString davUser() const;
    void setDavUser(const QString &newDavUser);
    [[nodiscard]] QString userFromCredentials() const;
    [[nodiscard]] QString davDisplayName() const;
    void setDavDisplayName(const QString &newDisplayName);
    [[nodiscard]] QString prettyName() const;
    /// prettyName() with ":port" for ports other than 80 and 443.
    [[nodiscard]] QString displayName() const;
    /// "host[:port] - prettyName", the name of the folder's sidebar entry.
    [[nodiscard]] QString shortcutName() const;
    /// "davUser@host[:port]", which identifies accounts across the program.
    [[nodiscard]] QString userIdAtHostWithPort() const;
    [[nodiscard]] QString eliedName(int width) const;
    [[nodiscard]] QImage avatar() const;
    void setAvatar(const QImage &img);
    [[nodiscard]] QColor serverColor() const;
    [[nodiscard]] QColor headerColor() const;
    [[nodiscard]] QColor headerTextColor() const;
    [[nodiscard]] QColor accentColor() const;

    // Server URL and WebDAV paths
    [[nodiscard]] QUrl url() const;
    /// Sets the server URL; a public share link ("…/s/<token>") makes this a public-link account.
    void setUrl(const QUrl &url);
    [[nodiscard]] QUrl publicShareLinkUrl() const;
    [[nodiscard]] bool isPublicShareLink() const;
    void setUserVisibleHost(const QString &host);
    [[nodiscard]] static QString davPathBase();
    [[nodiscard]] QString davPathRoot() const;
    [[nodiscard]] QString davPath() const;
    [[nodiscard]] QUrl davUrl() const;
    [[nodiscard]] QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;
    /// Whether the URL has the server URL's origin: scheme, host and port (the scheme's default when
    /// none is given).
    [[nodiscard]] bool isOwnOrigin(const QUrl &url) const;

    // Credentials
    /// Takes ownership of fresh credentials and builds a new network access manager from them,
    /// keeping the cookie jar and the proxy of the previous one.
    void setCredentials(AbstractCredentials *cred);
    [[nodiscard]] AbstractCredentials *credentials() const;
    /// A setting of the credentials, stored as "<authType>_<key>"; a value stored under the bare key
    /// is found too. Invalid without credentials.
    [[nodiscard]] QVariant credentialSetting(const QString &key) const;
    /// Stores a setting of the credentials as "<authType>_<key>"; nothing without credentials. The
    /// caller asks for the account to be saved.
    void setCredentialSetting(const QString &key, const QVariant &value);
    /// Removes a setting of the credentials, under its prefixed and its bare key.
    void removeCredentialSetting(const QString &key);
    /// Reports the app password through appPasswordRetrieved (from the credentials while they hold
    /// it, else from the keychain), then tells that the credentials were refused.
    void handleInvalidCredentials();
    void retrieveAppPassword();
    /// Stores the app password of the browser login in the keychain, unless this account object has
    /// stored it successfully already (or has deleted it since).
    void writeAppPasswordOnce(const QString &appPassword);
    /// Deletes the app password from the keychain.
    void deleteAppPassword();
    /// Revokes the app password on the server. The returned job reports the end through its
    /// finishedSignal and deletes itself afterwards.
    DeleteJob *deleteAppToken();

    // Network access
    [[nodiscard]] QNetworkAccessManager *networkAccessManager() const;
    [[nodiscard]] QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const;
    void resetNetworkAccessManager();
    /// Aborts the running requests of every account that still exists, registered or only held by
    /// a job: the jobs finish with QNetworkReply::OperationCanceledError and let go of their
    /// accounts, which are deleted with the jobs. For the program's end: a network access manager
    /// runs a thread that serves its connections and uses the application object, so no account
    /// may keep one beyond that object.
    static void abortRequestsOfEveryAccount();
    /// Aborts the account's running requests: their jobs finish with
    /// QNetworkReply::OperationCanceledError and let go of the account. Replacing the network access
    /// manager (new credentials, resetNetworkAccessManager()) aborts the requests of the one replaced.
    void abortRequests();

    /// Sends a request through the account's manager with the account's TLS configuration.
    /// Requests to another origin than the account's (scheme, host, port) carry no credentials.
    /// The caller owns the reply.
    QNetworkReply *sendRawRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);
    /// Sends one request in a job that deletes itself when it has finished; connect to the
    /// job's finishedSignal for the reply. The body device stays the caller's: it must live until
    /// the job has finished.
    SimpleNetworkJob *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *data = nullptr);
    /// The same with a body device that the job takes over and deletes with itself.
    SimpleNetworkJob *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, std::unique_ptr<QIODevice> data);

    [[nodiscard]] QSslConfiguration getOrCreateSslConfig() const;
    void setSslConfiguration(const QSslConfiguration &config);

    // TLS trust
    void setSslErrorHandler(AbstractSslErrorHandler *handler);
    [[nodiscard]] QList<QSslCertificate> approvedCerts() const;
    void setApprovedCerts(const QList<QSslCertificate> &certs);
    void addApprovedCerts(const QList<QSslCertificate> &certs);
    /// The hosts and errors the approved certificates were accepted for.
    [[nodiscard]] QList<CertificateApproval> certificateApprovals() const { return _certificateApprovals; }
    void setCertificateApprovals(const QList<CertificateApproval> &approvals);
    /// Records the approval, replacing an earlier one of the same certificate and host.
    void addCertificateApproval(const CertificateApproval &approval);
    void resetRejectedCertificates();
    void setTrustCertificates(bool trustCertificates);
    [[nodiscard]] bool trustCertificates() const;

    [[nodiscard]] bool isHttp2Supported() const;
    void setHttp2Supported(bool value);
    [[nodiscard]] bool isRemoteWipeRequested() const;
    void setRemoteWipeRequested();

    // Cookies
    [[nodiscard]] QString cookieJarPath() const;
    void clearCookieJar();
    /// Lets another manager use this account's cookie jar; the account's manager keeps owning it.
    void lendCookieJarTo(QNetworkAccessManager *guest);

    [[nodiscard]] const Capabilities &capabilities() const;
    /// Takes a new capability document, derives the cached flags from it and sets up the services
    /// it switches on or off: user status, push notifications, client status reporting.
    void setCapabilities(const QVariantMap &caps);
    /// Raises the settings file's subscription flag for good once the server reports a valid one.
    void updateServerSubcription();
    /// Takes the server's update channel; writes it to the settings file when it ranks higher.
    void updateDesktopEnterpriseChannel();
    void updateServerHasIntegration();
    [[nodiscard]] bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);
    [[nodiscard]] UpdateChannel enterpriseUpdateChannel() const;
    void setEnterpriseUpdateChannel(const UpdateChannel &channel);
    [[nodiscard]] bool serverHasIntegration() const;

    // Server version
    [[nodiscard]] QString serverVersion() const;
    /// Emits serverVersionChanged when the text changes.
    void setServerVersion(const QString &version);
    /// The version as major << 16 | minor << 8 | patch; a missing part, or one that is no number
    /// or does not fit an int, counts as 0 (so 0 means no version known). A sum beyond int is
    /// clamped to its range.
    [[nodiscard]] int serverVersionInt() const;
    [[nodiscard]] static constexpr int makeServerVersion(int major, int minor, int patch)
    {
        return (major << 16) + (minor << 8) + patch;
    }
    /// Below 20.0.0; false while no version is known.
    [[nodiscard]] bool serverVersionUnsupported() const;
    /// From 26.0.0 on, and while no version is known.
    [[nodiscard]] bool secureFileDropSupported() const;
    /// From 24.0.0 on.
    [[nodiscard]] bool isUsernamePrefillSupported() const;
    /// From 24.0.0 on.
    [[nodiscard]] bool isChecksumRecalculateRequestSupported() const;
    /// Below 32.0.0, and while no version is known.
    [[nodiscard]] bool bulkUploadNeedsLegacyChecksumHeader() const;
    /// From 28.0.3 on, where listings report whether a folder is a mount root.
    [[nodiscard]] bool serverHasMountRootProperty() const;
    /// The major version of isChecksumRecalculateRequestSupported(), for messages.
    [[nodiscard]] static int checksumRecalculateServerVersionMinSupportedMajor();

    // Per-account services
    /// Opens (again) the push channel while the capabilities offer push notifications; a lost or
    /// refused channel is retried by a timer.
    void trySetupPushNotifications();
    /// Null until the server first offered push notifications.
    [[nodiscard]] PushNotifications *pushNotifications() const;
    void setPushNotificationsReconnectInterval(int interval);
    /// Replaces the user-status connector with a fresh one and asks it for the user's status.
    void setupUserStatusConnector();
    [[nodiscard]] std::shared_ptr<UserStatusConnector> userStatusConnector() const;
    /// Creates the client status reporting while the capabilities enable it, deletes it otherwise.
    void trySetupClientStatusReporting();
    /// Passes the event on to the client status reporting; dropped while there is none.
    void reportClientStatus(ClientStatusReportingStatus status) const;

    // Per-account values
    [[nodiscard]] bool e2eEncryptionKeysGenerationAllowed() const;
    void setE2eEncryptionKeysGenerationAllowed(bool allowed);
    [[nodiscard]] bool askUserForMnemonic() const;
    /// Whether the end-to-end keys must come from a hardware token: true when the account names
    /// the PKCS#11 module of one.
    [[nodiscard]] bool enforceUseHardwareTokenEncryption() const;
    /// The path of the PKCS#11 module of the account's hardware token; empty (the default) when none.
    [[nodiscard]] QString encryptionHardwareTokenDriverPath() const;
    /// A changed path asks for the account to be saved.
    void setEncryptionHardwareTokenDriverPath(const QString &path);
    [[nodiscard]] QByteArray encryptionCertificateFingerprint() const;
    /// A changed fingerprint goes to the hardware-token selection and asks for the account to be saved.
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);
    [[nodiscard]] QString fileProviderDomainIdentifier() const;
    /// A changed identifier asks for the account to be saved.
    void setFileProviderDomainIdentifier(const QString &identifier);
    /// The last ETag of the remote root folder, kept for the ETag poll.
    [[nodiscard]] QByteArray lastRootETag() const;
    void setLastRootETag(const QByteArray &etag);

    // Direct editors
    /// Asks the server for its direct editors when both texts of the capabilities are set; the
    /// reply replaces the editors of the current capabilities.
    void fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag);

    // File locks
    /// Starts a lock or unlock request for the file (server-relative path with its leading "/")
    /// unless the same request for it is still running; reports lockFileSuccess or lockFileError to
    /// everyone, and the outcome of this request alone through the returned object, which is null
    /// when the request was not started.
    LockFileStateRequest *setLockFileState(const QString &serverRelativePath,
        const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
        SyncJournalDb *journal, SyncFileItemEnums::LockStatus lockStatus,
        SyncFileItemEnums::LockOwnerType lockOwnerType);
    /// Whether the journal records the file (path relative to the sync folder) as locked.
    [[nodiscard]] SyncFileItemEnums::LockStatus fileLockStatus(
        SyncJournalDb *journal, const QString &folderRelativePath) const;
    /// Whether this user may release the file's lock, by the lock's owner as the journal records it.
    [[nodiscard]] bool fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const;

    // Proxy and transfer limits; the proxy setters change the network access manager's proxy.
    [[nodiscard]] QNetworkProxy::ProxyType proxyType() const { return _proxyType; }
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    [[nodiscard]] QString proxyHostName() const { return _proxyHostName; }
    void setProxyHostName(const QString &hostName);
    [[nodiscard]] int proxyPort() const { return _proxyPort; }
    /// A port outside 1 to 65535 is refused with a warning: nothing changes.
    void setProxyPort(int port);
    /// Whether a download from this server came under the ETag its listing gave. Only then does
    /// another ETag in a download's answer mark an answer to something else: a server whose downloads
    /// carry ETags of their own never gets its files refused for that. Not kept across restarts.
    [[nodiscard]] bool downloadsCarryListedEtags() const { return _downloadsCarryListedEtags; }
    void setDownloadsCarryListedEtags() { _downloadsCarryListedEtags = true; }
    [[nodiscard]] bool proxyNeedsAuth() const { return _proxyNeedsAuth; }
    void setProxyNeedsAuth(bool needsAuth);
    [[nodiscard]] QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user);
    [[nodiscard]] QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth,
        const QString &user, const QString &password);
    [[nodiscard]] AccountNetworkTransferLimitSetting uploadLimitSetting() const { return _uploadLimitSetting; }
    /// The former modes AutoLimit and LegacyGlobalLimit are stored as NoLimit.
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    [[nodiscard]] AccountNetworkTransferLimitSetting downloadLimitSetting() const { return _downloadLimitSetting; }
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    /// Kilobytes (1000 bytes) per second, applied with ManualLimit.
    [[nodiscard]] unsigned int uploadLimit() const { return _uploadLimit; }
    void setUploadLimit(unsigned int kbytes);
    [[nodiscard]] unsigned int downloadLimit() const { return _downloadLimit; }
    void setDownloadLimit(unsigned int kbytes);

    // Values of the last TLS session, shown by the desktop program's connection button.
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

public Q_SLOTS:
    /// The credentials have loaded their secrets: makes sure the server's user id is known, then
    /// emits credentialsFetched, exactly once, whether the user id request succeeded or not.
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void clearQNAMCache();
    /// Stores the flag and always emits askUserForMnemonicChanged.
    void setAskUserForMnemonic(bool ask);
    /// Asks the TLS error handler about a reply of the account's own origin; certificates the user
    /// accepts are stored with the account. Replies of requests to other origins are refused
    /// without asking, and nothing is stored.
    void slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    /// Reports through the promise each child of the folder `subPath` (relative to the WebDAV root)
    /// that the journal does not know yet and that is readable, with its path relative to the
    /// sync folder's remote root. The promise and the journal must outlive the listing.
    void listRemoteFolder(QPromise<Qiv::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
        const QString &subPath, Qiv::SyncJournalDb *journalForFolder);

protected Q_SLOTS:
    /// Replaces the direct editors of the current capabilities with those of the reply.
    void slotDirectEditingRecieved(const QJsonDocument &json);

private Q_SLOTS:
    void removeLockStatusChangeInprogress(
        const QString &serverRelativePath, Qiv::SyncFileItemEnums::LockStatus lockStatus);

Q_SIGNALS:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(Qiv::AbstractCredentials *credentials);
    void credentialsAsked(Qiv::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *);
    void wantsAccountSaved(Qiv::AccountPtr acc);
    void wantsFoldersSynced();
    void serverVersionChanged(Qiv::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void appPasswordRetrieved(const QString &appPassword);
    void pushNotificationsReady(Qiv::AccountPtr account);
    void pushNotificationsDisabled(Qiv::AccountPtr account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &error);
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();
    void rootFolderQuotaChanged(qint64 usedBytes, qint64 availableBytes);

private:
    // The account registry restores and saves some members directly.
    friend class AccountManager;

    explicit Account(QObject *parent = nullptr);
    /// A new manager from the credentials, with the cookie jar and the proxy of the one it replaces.
    void replaceNetworkAccessManager();
    /// The user part of the app password's keychain entry, the same for writing, reading and deleting.
    [[nodiscard]] QString appPasswordKeychainUser() const;
    /// Marks requests that leave the account's origin so that they carry no credentials.
    [[nodiscard]] QNetworkRequest prepareRequest(const QUrl &url, QNetworkRequest request) const;
    /// Applies a change to the network access manager's proxy.
    void changeManagerProxy(const std::function<void(QNetworkProxy &)> &change);

    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _e2eAskUserForMnemonic = false;
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _displayName;
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatarImg;
    QVariantMap _settingsMap;
    QUrl _url;
    QUrl _publicShareLinkUrl;
    bool _isPublicLink = false;
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    QList<CertificateApproval> _certificateApprovals;
    QSslConfiguration _sslConfiguration;
    Capabilities _capabilities {QVariantMap()};
    QString _serverVersion;
    // The server's theme colours as the settings file keeps them; the colours shown are serverColor()
    // and headerTextColor().
    QColor _serverColor;
    QColor _serverTextColor;
    bool _skipE2eeMetadataChecksumValidation = false;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    std::unique_ptr<AbstractCredentials> _credentials;
    bool _http2Supported = false;
    QList<QSslCertificate> _rejectedCertificates;
    /// Held through a pointer, so that this header does not bring in the cryptography headers.
    std::unique_ptr<ClientSideEncryption> _e2e;
    bool _wroteAppPassword = false;
    PushNotifications *_pushNotifications = nullptr;
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockStatusChangeInprogress;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    bool _downloadsCarryListedEtags = false;
    QString _proxyUser;
    QString _proxyPassword;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    QByteArray _encryptionCertificateFingerprint;
    QString _encryptionHardwareTokenDriverPath;
    QString _fileProviderDomainIdentifier;
    QByteArray _lastRootETag;
    bool _serverHasIntegration = false;
    bool _isRemoteWipeRequested = false;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::AccountPtr)
Q_DECLARE_METATYPE(Qiv::Account *)
