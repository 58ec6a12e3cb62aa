/*
 * Answers questions about the server's features by looking up key paths in a nested map. Nearly
 * all getters go through value(), contains() or versionSwitch(), which share one walk down the
 * map, so a missing level gives an invalid value that converts to false, 0 or an empty result
 * unless the getter picks another default. The constructor reads the checksum settings and the
 * lock switch in advance; the other server settings are looked up on each call. File actions are
 * gathered from the same map, while direct editors are a separate list that callers fill and
 * clear.
 */
#include "account/capabilities.h"

#include "account/directeditor.h"
#include "config/configfile.h"

#include <QLoggingCategory>
#include <QVersionNumber>
#include <algorithm>

namespace Qiv {

Q_LOGGING_CATEGORY(lcServerCapabilities, "corvyn.sync.server.capabilities", QtInfoMsg)

namespace {
// Descends through every key but the last and returns the object that should hold the last one.
// For "files", "chunked_upload", "max_size" it returns the map under "chunked_upload". A missing
// level, or one that is not an object, becomes an empty map, so the walk goes on without a special
// case.
QVariantMap objectAt(const QVariantMap &root, std::initializer_list<const char *> path)
{
    QVariantMap map = root;
    for (auto it = path.begin(); it + 1 < path.end(); ++it)
        map = map.value(QString::fromLatin1(*it)).toMap();
    return map;
}

// The path must hold at least one key, since the element before its end is read unconditionally.
QString lastKey(std::initializer_list<const char *> path)
{
    return QString::fromLatin1(*(path.end() - 1));
}
} // namespace

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
    // The lookups work here because _capabilities is already set by the initializer list. These
    // copies do not follow the map, so code that changed _capabilities later would have to refresh
    // them too.
    const auto types = value({"checksums", "supportedTypes"}).toList();
    for (const auto &type : types)
        _supportedChecksumTypes.append(type.toByteArray());
    const QVariant preferred = value({"checksums", "preferredUploadType"});
    // The default applies only when the key is missing. A type that is present but empty stays
    // empty, which lets uploadChecksumType() move on to the supported types.
    _serverUploadChecksumType = preferred.isValid() ? preferred.toString() : QStringLiteral("SHA1");
    _filesLockAvailable = versionSwitch({"files", "locking"});
}

QVariant Capabilities::value(std::initializer_list<const char *> path) const
{
    return objectAt(_capabilities, path).value(lastKey(path));
}

bool Capabilities::contains(std::initializer_list<const char *> path) const
{
    return objectAt(_capabilities, path).contains(lastKey(path));
}

bool Capabilities::versionSwitch(std::initializer_list<const char *> path) const
{
    // Compares byte by byte, not as numbers: "1.0" and "1.1" pass, "0.9" fails, and a missing
    // value is an empty array, which sorts before "1.0" and fails.
    return value(path).toByteArray() >= QByteArrayLiteral("1.0");
}

bool Capabilities::isValid() const
{
    return !_capabilities.isEmpty();
}

bool Capabilities::shareAPI() const
{
    // Servers that do not mention the sharing API have it.
    if (!contains({"files_sharing", "api_enabled"}))
        return true;
    return value({"files_sharing", "api_enabled"}).toBool();
}

bool Capabilities::shareEmailPasswordEnabled() const
{
    return value({"files_sharing", "sharebymail", "password", "enabled"}).toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return value({"files_sharing", "sharebymail", "password", "enforced"}).toBool();
}

// A server that sends no "public" object counts as allowing public links. Once the object is
// there, the sharing API must be on as well, and a missing "enabled" reads as false.
bool Capabilities::sharePublicLink() const
{
    if (!contains({"files_sharing", "public"}))
        return true;
    return shareAPI() && value({"files_sharing", "public", "enabled"}).toBool();
}

bool Capabilities::sharePublicLinkAllowUpload() const
{
    return value({"files_sharing", "public", "upload"}).toBool();
}

bool Capabilities::sharePublicLinkSupportsUploadOnly() const
{
    return value({"files_sharing", "public", "supports_upload_only"}).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return value({"files_sharing", "public", "password", "askForOptionalPassword"}).toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return value({"files_sharing", "public", "password", "enforced"}).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date", "enforced"}).toBool();
}

// Returns 0 when the server gives no number of days; whether expiry is compulsory is a separate
// setting.
int Capabilities::sharePublicLinkExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date", "days"}).toInt();
}

// The server lists the internal and federated share expiry settings inside "public".
bool Capabilities::shareInternalEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date_internal", "enforced"}).toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date_internal", "days"}).toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return value({"files_sharing", "public", "expire_date_remote", "enforced"}).toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return value({"files_sharing", "public", "expire_date_remote", "days"}).toInt();
}

bool Capabilities::sharePublicLinkMultiple() const
{
    return value({"files_sharing", "public", "multiple"}).toBool();
}

bool Capabilities::shareResharing() const
{
    return value({"files_sharing", "resharing"}).toBool();
}

int Capabilities::shareDefaultPermissions() const
{
    return value({"files_sharing", "default_permissions"}).toInt();
}

// Requires the section, its "enabled" flag and a version of the form major.minor with a major of
// at least 1. A missing version is taken as "1.0" and accepted; "2.1" passes, "0.9" is
// incompatible, and "1" or "1.x" is refused as unreadable. Parts after the minor are not looked
// at.
bool Capabilities::clientSideEncryptionAvailable() const
{
    if (!contains({"end-to-end-encryption"}))
        return false;
    if (!value({"end-to-end-encryption", "enabled"}).toBool())
        return false;

    const QVariant versionValue = value({"end-to-end-encryption", "api-version"});
    const QByteArray version = versionValue.isValid() ? versionValue.toByteArray() : QByteArrayLiteral("1.0");
    const QList<QByteArray> parts = version.split('.');

    bool ok = false;
    const int major = parts.first().toInt(&ok, 10);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled" << version;
        return false;
    }
    const int minor = parts.size() > 1 ? parts.at(1).toInt(&ok, 10) : 0;
    // The size needs its own test: without a minor part, ok still holds the success of the major
    // conversion.
    if (parts.size() < 2 || !ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled" << version;
        return false;
    }
    if (major <= 0 || minor < 0) {
        qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << version;
        return false;
    }
    return true;
}

// A server without the section gives 1.0 here although clientSideEncryptionAvailable() is false,
// so the number alone does not tell whether encryption is offered. A section that is switched off
// gives 0.0.
double Capabilities::clientSideEncryptionVersion() const
{
    if (!contains({"end-to-end-encryption"}))
        return 1.0;
    if (!value({"end-to-end-encryption", "enabled"}).toBool())
        return 0.0;
    const QVariant version = value({"end-to-end-encryption", "api-version"});
    return version.isValid() ? version.toDouble() : 1.0;
}

bool Capabilities::notificationsAvailable() const
{
    return contains({"notifications", "ocs-endpoints"});
}

bool Capabilities::hasActivities() const
{
    return contains({"activity"});
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    return value({"security_guard", "diagnostics"}).toBool();
}

QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    return _supportedChecksumTypes;
}

// The environment variable is read on each call and wins over the server whenever it is set; the
// stored server type is only the default for an unset variable.
QByteArray Capabilities::preferredUploadChecksumType() const
{
    return qEnvironmentVariable("BRIVEL_CONTENT_CHECKSUM_TYPE", _serverUploadChecksumType).toUtf8();
}

// Falls back to the first type the server lists when no preference is left. An empty result means
// that neither source names a type.
QByteArray Capabilities::uploadChecksumType() const
{
    if (const QByteArray preferred = preferredUploadChecksumType(); !preferred.isEmpty())
        return preferred;
    const QList<QByteArray> supported = supportedChecksumTypes();
    return supported.isEmpty() ? QByteArray() : supported.first();
}

bool Capabilities::chunkingNg() const
{
    // Read once per process, so later changes to the environment have no effect. "0" and "1" force
    // the answer; any other content, or none, leaves it to the server.
    static const QByteArray chunkNgEnv = qgetenv("BRIVEL_CHUNKING_NG");
    if (chunkNgEnv == "0")
        return false;
    if (chunkNgEnv == "1")
        return true;
    return versionSwitch({"dav", "chunking"});
}

// A result of 0 means the server named no maximum, or one that is not a number.
qint64 Capabilities::maxChunkSize() const
{
    return value({"files", "chunked_upload", "max_size"}).toLongLong();
}

int Capabilities::maxConcurrentChunkUploads() const
{
    return value({"files", "chunked_upload", "max_parallel_count"}).toInt();
}

bool Capabilities::bulkUpload() const
{
    return versionSwitch({"dav", "bulkupload"});
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return value({"dav", "chunkingParallelUploadDisabled"}).toBool();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    const auto codes = value({"dav", "httpErrorCodesThatResetFailingChunkedUploads"}).toList();
    // Entries that cannot be converted to a number end up in the list as 0.
    for (const auto &code : codes)
        list.append(code.toInt());
    return list;
}

bool Capabilities::uploadConflictFiles() const
{
    // Both statics are fixed at the first call. A non-empty variable overrides the server in
    // either direction: "1" turns uploads on, while "0" or text that is not a number gives 0 and
    // turns them off.
    static const bool envIsSet = !qEnvironmentVariableIsEmpty("BRIVEL_UPLOAD_CONFLICT_FILES");
    static const int envValue = qEnvironmentVariableIntValue("BRIVEL_UPLOAD_CONFLICT_FILES");
    if (envIsSet)
        return envValue != 0;
    return value({"uploadConflictFiles"}).toBool();
}

bool Capabilities::filesLockAvailable() const
{
    return _filesLockAvailable;
}

bool Capabilities::filesLockTypeAvailable() const
{
    return versionSwitch({"files", "api-feature-lock-type"});
}

bool Capabilities::userStatus() const
{
    return value({"user_status", "enabled"}).toBool();
}

// The status feature itself must be on: the emoji flag is not enough when "enabled" is false or
// missing.
bool Capabilities::userStatusSupportsEmoji() const
{
    return userStatus() && value({"user_status", "supports_emoji"}).toBool();
}

bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus() && value({"user_status", "supports_busy"}).toBool();
}

bool Capabilities::kuvAssistantEnabled() const
{
    if (!contains({"assistant"}) || !value({"assistant", "enabled"}).toBool())
        return false;
    // Compared by numeric segments, so "1.0.10" passes where a text comparison would put it before
    // "1.0.9". A missing version parses to a null version number, which sorts lower and is
    // refused.
    const auto version = QVersionNumber::fromString(value({"assistant", "version"}).toString());
    if (QVersionNumber::compare(version, QVersionNumber(1, 0, 9)) < 0) {
        qCInfo(lcServerCapabilities) << "The KUV Assistant app only provides a direct link starting at 1.0.9.";
        return false;
    }
    return true;
}

QVariantMap Capabilities::serverThemingMap() const
{
    return value({"theming"}).toMap();
}

// Callers should check isValid(): both a missing key and text that is not a colour give an invalid
// QColor.
QColor Capabilities::serverColor() const
{
    const auto theming = serverThemingMap();
    return theming.contains(QStringLiteral("color"))
        ? QColor::fromString(theming.value(QStringLiteral("color")).toString())
        : QColor();
}

QColor Capabilities::serverTextColor() const
{
    const auto theming = serverThemingMap();
    return theming.contains(QStringLiteral("color-text"))
        ? QColor::fromString(theming.value(QStringLiteral("color-text")).toString())
        : QColor();
}

// Starts with no flags and adds one for each known name in the list. Names not tested here are
// ignored, so a server may offer further types without affecting the result.
PushNotificationTypes Capabilities::availablePushNotifications() const
{
    PushNotificationTypes types;
    if (!contains({"notify_push"}))
        return types;
    const auto list = value({"notify_push", "type"}).toStringList();
    if (list.contains(QStringLiteral("files")))
        types |= PushNotificationType::Files;
    if (list.contains(QStringLiteral("activities")))
        types |= PushNotificationType::Activities;
    if (list.contains(QStringLiteral("notifications")))
        types |= PushNotificationType::Notifications;
    return types;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    return QUrl(value({"notify_push", "endpoints", "websocket"}).toString(), QUrl::TolerantMode);
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return value({"files", "privateLinks"}).toBool();
}

QString Capabilities::invalidFilenameRegex() const
{
    return value({"dav", "invalidFilenameRegex"}).toString();
}

bool Capabilities::groupFoldersAvailable() const
{
    return value({"groupfolders", "hasGroupFolders"}).toBool();
}

QStringList Capabilities::blacklistedFiles() const
{
    return value({"files", "blacklisted_files"}).toStringList();
}

QStringList Capabilities::forbiddenFilenames() const
{
    return value({"files", "forbidden_filenames"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return value({"files", "forbidden_filename_characters"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return value({"files", "forbidden_filename_basenames"}).toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return value({"files", "forbidden_filename_extensions"}).toStringList();
}

bool Capabilities::serverHasValidSubscription() const
{
    return value({"support", "hasValidSubscription"}).toBool();
}

QString Capabilities::desktopEnterpriseChannel() const
{
    // The locally configured channel is the fallback. It is looked up even when the server names a
    // channel, and a server value that is present wins even if it is empty.
    const QString fallback = ConfigFile().defaultUpdateChannel();
    const QVariant channel = value({"support", "desktopEnterpriseChannel"});
    return channel.isValid() ? channel.toString() : fallback;
}

bool Capabilities::serverHasClientIntegration() const
{
    return !value({"client_integration"}).toMap().isEmpty();
}

namespace {
/// Whether a file-action filter (or a part of it) names the type: by prefix, by any part of the
/// name, or as a type the type inherits.
bool mimeTypeMatches(const QMimeType &mimeType, const QString &filter)
{
    return mimeType.name().startsWith(filter) || mimeType.name().contains(filter) || mimeType.inherits(filter);
}
} // namespace

// Works in two passes: the first joins the context menu entries of all apps into one list, the
// second keeps those whose comma-separated filters fit the type. Apps come in the key order of the
// map, not in the order the server sent them.
QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &mimeType) const
{
    QVariantList actions;
    const QVariantMap apps = value({"client_integration"}).toMap();
    for (const QVariant &app : apps) {
        const QVariantMap integration = app.toMap();
        if (integration.contains(QStringLiteral("context-menu")))
            actions += integration.value(QStringLiteral("context-menu")).toList();
    }

    if (actions.isEmpty()) {
        qCDebug(lcServerCapabilities) << "There is no context menu available in the capabilities.";
        return {};
    }

    qCDebug(lcServerCapabilities) << "Filtering file actions by mimeType:" << mimeType.name();
    QList<QVariantMap> result;
    for (const QVariant &action : std::as_const(actions)) {
        const QVariantMap entry = action.toMap();
        const QStringList filters
            = entry.value(QStringLiteral("mimetype_filters")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        // An entry with no filters applies to every type. It is added once here, and the loop
        // below is skipped.
        if (filters.isEmpty()) {
            qCDebug(lcServerCapabilities) << "Found file action for all mimetypes:" << entry;
            result.append(entry);
            continue;
        }

        for (const QString &rawFilter : filters) {
            // Trimming allows lists such as "image/png, text/plain". A filter of spaces alone
            // becomes empty and matches every type below; splitting an empty string still yields
            // one element, so constLast() is valid.
            const QString filter = rawFilter.trimmed();
            // "type/subtype" also matches by its subtype; a filter without "/" stands for itself.
            const QString subtype = filter.split(QLatin1Char('/')).constLast();
            qCDebug(lcServerCapabilities) << "Context menu for mimeType:" << subtype << filter;
            qCDebug(lcServerCapabilities)
                << mimeType.name() << "inherits" << filter << "?" << (mimeType.inherits(filter) ? "true" : "false");
            // For image/png, the filters "image/png, image" both match, the second as a prefix, so
            // the entry is added twice. For text/x-csrc, "text/plain" matches through inheritance.
            if (filter.isEmpty() || mimeTypeMatches(mimeType, filter) || mimeTypeMatches(mimeType, subtype)) {
                qCDebug(lcServerCapabilities) << "Found file action:" << entry;
                result.append(entry);
            }
        }
    }
    return result;
}

// Only the pointer is kept, so an editor must stay alive until the list is cleared or no longer
// used.
void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    if (directEditor)
        _directEditors.append(directEditor);
}

void Capabilities::clearDirectEditors()
{
    _directEditors.clear();
}

// Registration order decides: when several editors open the type, the one added first is returned.
// Optional types are not considered here, so a caller that accepts them has to ask
// getDirectEditorForOptionalMimetype() as well.
DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    const auto it = std::find_if(_directEditors.cbegin(), _directEditors.cend(),
        [&mimeType](const DirectEditor *editor) { return editor->hasMimetype(mimeType); });
    return it == _directEditors.cend() ? nullptr : *it;
}

DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    const auto it = std::find_if(_directEditors.cbegin(), _directEditors.cend(),
        [&mimeType](const DirectEditor *editor) { return editor->hasOptionalMimetype(mimeType); });
    return it == _directEditors.cend() ? nullptr : *it;
}

} // namespace Qiv
