#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMimeType>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace Qiv {

class DirectEditor;

/// The kinds of push notification a server offers.
enum class PushNotificationType {
    None = 0,
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

/// Read-only view of the server's capability document (the object under "ocs" / "data" /
/// "capabilities" of the capabilities reply). Each getter reads its key path and falls back to a
/// fixed value when the server does not name it; the few that every uploaded file asks for are read
/// once, when the view is made. A few switches can be overridden through
/// the environment: BRIVEL_CONTENT_CHECKSUM_TYPE, BRIVEL_CHUNKING_NG, BRIVEL_UPLOAD_CONFLICT_FILES.
class Capabilities
{
public:
    explicit Capabilities(const QVariantMap &capabilities);

    /// Whether any capability document with at least one key was received.
    [[nodiscard]] bool isValid() const;

    // Sharing
    [[nodiscard]] bool shareAPI() const;
    [[nodiscard]] bool shareEmailPasswordEnabled() const;
    [[nodiscard]] bool shareEmailPasswordEnforced() const;
    [[nodiscard]] bool sharePublicLink() const;
    [[nodiscard]] bool sharePublicLinkAllowUpload() const;
    [[nodiscard]] bool sharePublicLinkSupportsUploadOnly() const;
    [[nodiscard]] bool sharePublicLinkAskOptionalPassword() const;
    [[nodiscard]] bool sharePublicLinkEnforcePassword() const;
    [[nodiscard]] bool sharePublicLinkEnforceExpireDate() const;
    [[nodiscard]] int sharePublicLinkExpireDateDays() const;
    [[nodiscard]] bool shareInternalEnforceExpireDate() const;
    [[nodiscard]] int shareInternalExpireDateDays() const;
    [[nodiscard]] bool shareRemoteEnforceExpireDate() const;
    [[nodiscard]] int shareRemoteExpireDateDays() const;
    [[nodiscard]] bool sharePublicLinkMultiple() const;
    [[nodiscard]] bool shareResharing() const;
    [[nodiscard]] int shareDefaultPermissions() const;

    // End-to-end encryption
    [[nodiscard]] bool clientSideEncryptionAvailable() const;
    [[nodiscard]] double clientSideEncryptionVersion() const;

    // Notifications, activities, diagnostics
    [[nodiscard]] bool notificationsAvailable() const;
    [[nodiscard]] bool hasActivities() const;
    [[nodiscard]] bool isClientStatusReportingEnabled() const;

    // Transfers
    [[nodiscard]] QList<QByteArray> supportedChecksumTypes() const;
    [[nodiscard]] QByteArray preferredUploadChecksumType() const;
    [[nodiscard]] QByteArray uploadChecksumType() const;
    [[nodiscard]] bool chunkingNg() const;
    [[nodiscard]] qint64 maxChunkSize() const;
    [[nodiscard]] int maxConcurrentChunkUploads() const;
    [[nodiscard]] bool bulkUpload() const;
    [[nodiscard]] bool chunkingParallelUploadDisabled() const;
    [[nodiscard]] QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    [[nodiscard]] bool uploadConflictFiles() const;

    // Locking
    [[nodiscard]] bool filesLockAvailable() const;
    [[nodiscard]] bool filesLockTypeAvailable() const;

    // User status and assistant
    [[nodiscard]] bool userStatus() const;
    [[nodiscard]] bool userStatusSupportsEmoji() const;
    [[nodiscard]] bool userStatusSupportsBusy() const;
    [[nodiscard]] bool kuvAssistantEnabled() const;

    // Theming
    [[nodiscard]] QVariantMap serverThemingMap() const;
    [[nodiscard]] QColor serverColor() const;
    [[nodiscard]] QColor serverTextColor() const;

    // Push notifications
    [[nodiscard]] PushNotificationTypes availablePushNotifications() const;
    [[nodiscard]] QUrl pushNotificationsWebSocketUrl() const;

    // Files and names
    [[nodiscard]] bool privateLinkPropertyAvailable() const;
    [[nodiscard]] QString invalidFilenameRegex() const;
    [[nodiscard]] bool groupFoldersAvailable() const;
    [[nodiscard]] QStringList blacklistedFiles() const;
    [[nodiscard]] QStringList forbiddenFilenames() const;
    [[nodiscard]] QStringList forbiddenFilenameCharacters() const;
    [[nodiscard]] QStringList forbiddenFilenameBasenames() const;
    [[nodiscard]] QStringList forbiddenFilenameExtensions() const;

    // Subscription and integration
    [[nodiscard]] bool serverHasValidSubscription() const;
    [[nodiscard]] QString desktopEnterpriseChannel() const;
    [[nodiscard]] bool serverHasClientIntegration() const;

    // File actions and direct editors
    /// The file actions of the server apps (their "context-menu" entries under "client_integration")
    /// that apply to the type, in app and entry order; an entry appears once per matching filter.
    [[nodiscard]] QList<QVariantMap> fileActionsByMimeType(const QMimeType &mimeType) const;
    /// Registers an editor (not owned; null is ignored).
    void addDirectEditor(DirectEditor *directEditor);
    /// Forgets every registered editor (without deleting them).
    void clearDirectEditors();
    [[nodiscard]] QList<DirectEditor *> directEditors() const { return _directEditors; }
    /// The first registered editor that opens the type, or null.
    [[nodiscard]] DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    /// The first registered editor that can also open the type, or null.
    [[nodiscard]] DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

private:
    /// The value at the key path; invalid when any level is missing.
    [[nodiscard]] QVariant value(std::initializer_list<const char *> path) const;
    /// Whether the last key of the path exists in its object.
    [[nodiscard]] bool contains(std::initializer_list<const char *> path) const;
    /// Whether the value at the path, as bytes, sorts at or after "1.0".
    [[nodiscard]] bool versionSwitch(std::initializer_list<const char *> path) const;

    QVariantMap _capabilities;
    QList<DirectEditor *> _directEditors;
    QList<QByteArray> _supportedChecksumTypes;
    /// The server's preferred upload checksum type, "SHA1" when it names none.
    QString _serverUploadChecksumType;
    bool _filesLockAvailable = false;
};

} // namespace Qiv
