// The server's capability document: a JSON reply (the OCS envelope or the capabilities object
// itself) read through every accessor of Capabilities, and the server version number.
#include "account/capabilities.h"

#include "account/account.h"
#include "fuzzsupport.h"

#include <QJsonDocument>
#include <QMimeDatabase>

using namespace Qiv;

// Runs one input through two readers, the capability accessors and the server version. Results are
// discarded because no value is wrong for arbitrary JSON: a finding here is a crash or an
// assertion message, which the handler installed by setUp turns into an abort. The Capabilities
// object is built anew for each input, while the MIME database and the account are kept between
// inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    // Input that is not a JSON object isn't rejected: a parse error or an array such as [1] ends
    // as an empty map, so the accessors also run without any capability present. The map holds its
    // own data and no longer depends on the input buffer.
    const QVariantMap document = QJsonDocument::fromJson(Fuzz::bytes(data, size)).toVariant().toMap();
    // An account reads the object below "ocs" / "data" / "capabilities"; take it when it is there.
    const QVariantMap enveloped = document.value(QStringLiteral("ocs"))
                                      .toMap()
                                      .value(QStringLiteral("data"))
                                      .toMap()
                                      .value(QStringLiteral("capabilities"))
                                      .toMap();
    // With {"ocs":{"data":{"capabilities":{"files":{}}}}} the inner object holding "files" is
    // used. With {"files":{}} every step of the look-up yields an empty map, so the document
    // itself is used. An envelope whose capabilities object is empty falls back too, and the
    // accessors then see the key "ocs".
    const Capabilities capabilities(enveloped.isEmpty() ? document : enveloped);

    (void)capabilities.isValid();
    (void)capabilities.shareAPI();
    (void)capabilities.shareEmailPasswordEnabled();
    (void)capabilities.shareEmailPasswordEnforced();
    (void)capabilities.sharePublicLink();
    (void)capabilities.sharePublicLinkAllowUpload();
    (void)capabilities.sharePublicLinkSupportsUploadOnly();
    (void)capabilities.sharePublicLinkAskOptionalPassword();
    (void)capabilities.sharePublicLinkEnforcePassword();
    (void)capabilities.sharePublicLinkEnforceExpireDate();
    (void)capabilities.sharePublicLinkExpireDateDays();
    (void)capabilities.shareInternalEnforceExpireDate();
    (void)capabilities.shareInternalExpireDateDays();
    (void)capabilities.shareRemoteEnforceExpireDate();
    (void)capabilities.shareRemoteExpireDateDays();
    (void)capabilities.sharePublicLinkMultiple();
    (void)capabilities.shareResharing();
    (void)capabilities.shareDefaultPermissions();
    (void)capabilities.clientSideEncryptionAvailable();
    (void)capabilities.clientSideEncryptionVersion();
    (void)capabilities.notificationsAvailable();
    (void)capabilities.hasActivities();
    (void)capabilities.isClientStatusReportingEnabled();
    (void)capabilities.supportedChecksumTypes();
    (void)capabilities.preferredUploadChecksumType();
    (void)capabilities.uploadChecksumType();
    (void)capabilities.chunkingNg();
    (void)capabilities.maxChunkSize();
    (void)capabilities.maxConcurrentChunkUploads();
    (void)capabilities.bulkUpload();
    (void)capabilities.chunkingParallelUploadDisabled();
    (void)capabilities.httpErrorCodesThatResetFailingChunkedUploads();
    (void)capabilities.uploadConflictFiles();
    (void)capabilities.filesLockAvailable();
    (void)capabilities.filesLockTypeAvailable();
    (void)capabilities.userStatus();
    (void)capabilities.userStatusSupportsEmoji();
    (void)capabilities.userStatusSupportsBusy();
    (void)capabilities.kuvAssistantEnabled();
    (void)capabilities.serverThemingMap();
    (void)capabilities.serverColor();
    (void)capabilities.serverTextColor();
    (void)capabilities.availablePushNotifications();
    (void)capabilities.pushNotificationsWebSocketUrl();
    (void)capabilities.privateLinkPropertyAvailable();
    (void)capabilities.invalidFilenameRegex();
    (void)capabilities.groupFoldersAvailable();
    (void)capabilities.blacklistedFiles();
    (void)capabilities.forbiddenFilenames();
    (void)capabilities.forbiddenFilenameCharacters();
    (void)capabilities.forbiddenFilenameBasenames();
    (void)capabilities.forbiddenFilenameExtensions();
    (void)capabilities.serverHasValidSubscription();
    (void)capabilities.desktopEnterpriseChannel();
    (void)capabilities.serverHasClientIntegration();
    static const QMimeDatabase mimeDatabase;
    (void)capabilities.fileActionsByMimeType(mimeDatabase.mimeTypeForName(QStringLiteral("text/plain")));

    // The version of the server's status reply, as the account gates features by it.
    static const AccountPtr account = Account::create();
    // The account outlives the input, so the version is set each time, even to an empty string
    // when the key is missing; otherwise the number read next would depend on an earlier input.
    // The key is looked up at the top level, not inside the envelope.
    account->setServerVersion(document.value(QStringLiteral("version")).toString());
    (void)account->serverVersionInt();
    return 0;
}
