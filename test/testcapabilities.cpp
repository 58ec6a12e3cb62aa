// Server capabilities: key paths, defaults of an empty document, version switches and the
// environment overrides.
#include "account/capabilities.h"
#include "childtestrun.h"
#include "config/configfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

using namespace Qiv;

namespace {
// Text that does not parse gives a null document, whose object is empty, so a typo in a test's
// JSON ends up as an empty map rather than an error here. switches() guards against that by
// checking isValid() first.
Capabilities fromJson(const QByteArray &json)
{
    return Capabilities(QJsonDocument::fromJson(json).object().toVariantMap());
}

/// Runs the current test row in a child process with the variable set; true in the child itself.
bool inChildWith(const char *variable, const QByteArray &value)
{
    // In the child the variable is already set, so the caller goes on to its checks there.
    if (TestHelpers::isChildRun())
        return true;
    // The parent does no checking of its own: it waits for the child's result, which is an empty
    // string when the row passed there.
    const QString failure = TestHelpers::runCurrentTestInChild(QString::fromLatin1(variable), value);
    // QFAIL would expand to a plain return, which does not compile in a function returning bool.
    // Calling qFail directly records the failure against the parent's current row.
    if (!failure.isEmpty())
        QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
    // The parent gets false whether the child passed or failed, so callers have to return at once
    // on false. Carrying on would run the checks in a process without the variable.
    return false;
}
} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which then runs once
// per row. The environment tests come in two kinds: the checksum variable is set and cleared
// inside this process, while the chunking and conflict file variables are tested in a child
// process per row.
class TestCapabilities : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before the first use of ConfigFile, so that paths taken from QStandardPaths
        // point to test locations instead of the user's own.
        QStandardPaths::setTestModeEnabled(true);
        // A value inherited from the shell would replace the SHA1 that emptyDocumentDefaults
        // expects.
        qunsetenv("BRIVEL_CONTENT_CHECKSUM_TYPE");
    }

    void emptyDocumentDefaults()
    {
        // The braces matter: with round brackets this line would declare a function named caps
        // instead of an object.
        const Capabilities caps {QVariantMap()};
        QVERIFY(!caps.isValid());
        // The sharing API and public links count as on when the server says nothing about them,
        // unlike the switches collected further down.
        QVERIFY(caps.shareAPI());
        QVERIFY(caps.sharePublicLink());
        QVERIFY(!caps.clientSideEncryptionAvailable());
        // The version reads 1.0 although encryption is unavailable. A section that is present but
        // disabled gives 0.0 instead, see the row "e2ee disabled version".
        QCOMPARE(caps.clientSideEncryptionVersion(), 1.0);
        QCOMPARE(caps.preferredUploadChecksumType(), QByteArray("SHA1"));
        QCOMPARE(caps.uploadChecksumType(), QByteArray("SHA1"));
        // Compared with what ConfigFile reports rather than with a fixed name, so the test holds
        // whatever the default channel is.
        QCOMPARE(caps.desktopEnterpriseChannel(), ConfigFile().defaultUpdateChannel());
        // Getters that have to answer false without any server data. One that defaults to true,
        // such as shareAPI(), does not belong in this list.
        const bool switches[] = {caps.shareEmailPasswordEnabled(), caps.shareEmailPasswordEnforced(),
            caps.sharePublicLinkAllowUpload(), caps.sharePublicLinkSupportsUploadOnly(),
            caps.sharePublicLinkAskOptionalPassword(), caps.sharePublicLinkEnforcePassword(),
            caps.sharePublicLinkEnforceExpireDate(), caps.shareInternalEnforceExpireDate(),
            caps.shareRemoteEnforceExpireDate(), caps.sharePublicLinkMultiple(), caps.shareResharing(),
            caps.notificationsAvailable(), caps.hasActivities(), caps.isClientStatusReportingEnabled(),
            caps.chunkingNg(), caps.bulkUpload(), caps.chunkingParallelUploadDisabled(), caps.uploadConflictFiles(),
            caps.filesLockAvailable(), caps.filesLockTypeAvailable(), caps.userStatus(), caps.userStatusSupportsEmoji(),
            caps.userStatusSupportsBusy(), caps.kuvAssistantEnabled(), caps.privateLinkPropertyAvailable(),
            caps.groupFoldersAvailable(), caps.serverHasValidSubscription(), caps.serverHasClientIntegration()};
        for (const bool on : switches)
            QVERIFY(!on);
        // Five numeric getters, each expected to be 0, are covered by one comparison of their sum.
        QCOMPARE(caps.sharePublicLinkExpireDateDays() + caps.shareInternalExpireDateDays()
                + caps.shareRemoteExpireDateDays() + caps.shareDefaultPermissions() + caps.maxConcurrentChunkUploads(),
            0);
        QCOMPARE(caps.maxChunkSize(), 0);
        QVERIFY(caps.supportedChecksumTypes().isEmpty());
        QVERIFY(caps.httpErrorCodesThatResetFailingChunkedUploads().isEmpty());
        QVERIFY(caps.invalidFilenameRegex().isEmpty());
        QVERIFY(caps.blacklistedFiles().isEmpty() && caps.forbiddenFilenames().isEmpty()
            && caps.forbiddenFilenameCharacters().isEmpty() && caps.forbiddenFilenameBasenames().isEmpty()
            && caps.forbiddenFilenameExtensions().isEmpty());
        QVERIFY(caps.serverThemingMap().isEmpty());
        // A missing colour shows up as an invalid QColor, not as black, so callers can tell that
        // the server sent none.
        QVERIFY(!caps.serverColor().isValid());
        QVERIFY(!caps.serverTextColor().isValid());
        QCOMPARE(caps.availablePushNotifications(), PushNotificationTypes());
        QVERIFY(caps.pushNotificationsWebSocketUrl().isEmpty());
    }

    void switches_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Holds the name of a Capabilities getter as text. switches() looks it up in its own
        // table, so a new name here needs an entry there too.
        QTest::addColumn<QString>("getter");
        // QVariant lets one column carry booleans, numbers, strings and byte arrays. The value
        // should have the kind that the getter returns.
        QTest::addColumn<QVariant>("expected");

        // The explicit QByteArray is needed because QTest stores a bare C string as a QString,
        // which would not match the type of the json column. The values must also follow the order
        // of the columns above.
        const auto row = [](const char *tag, const char *json, const char *getter, const QVariant &expected) {
            QTest::newRow(tag) << QByteArray(json) << QString::fromLatin1(getter) << expected;
        };
        row("sharing without api_enabled", "{\"files_sharing\": {}}", "shareAPI", true);
        row("sharing api off", "{\"files_sharing\": {\"api_enabled\": false}}", "shareAPI", false);
        // The section's own switch does not help while the API is off: enabled is true here, yet
        // the answer is false.
        row("public link needs the api",
            "{\"files_sharing\": {\"api_enabled\": false, \"public\": {\"enabled\": true}}}", "sharePublicLink", false);
        // Without a public section the answer is true even though the API is off. The API switch
        // therefore counts only once the section exists.
        row("public link absent", "{\"files_sharing\": {\"api_enabled\": false}}", "sharePublicLink", true);
        // The API counts as on here, as the first row shows, so the false comes from the missing
        // enabled key. An empty section is thus stricter than an absent one.
        row("public present without enabled", "{\"files_sharing\": {\"public\": {}}}", "sharePublicLink", false);
        // Both the internal and the remote expiry settings live under public. The next two rows
        // put the same objects one level higher, where they must be ignored and leave the defaults
        // false and 0.
        row("internal expiry under public",
            "{\"files_sharing\": {\"public\": {\"expire_date_internal\": {\"enforced\": true, \"days\": 3}}}}",
            "shareInternalExpireDateDays", 3);
        row("internal expiry misplaced",
            "{\"files_sharing\": {\"expire_date_internal\": {\"enforced\": true, \"days\": 3}}}",
            "shareInternalEnforceExpireDate", false);
        row("remote expiry misplaced",
            "{\"files_sharing\": {\"expire_date_remote\": {\"enforced\": true, \"days\": 3}}}",
            "shareRemoteExpireDateDays", 0);
        row("e2ee 2.0", "{\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"2.0\"}}",
            "clientSideEncryptionAvailable", true);
        row("e2ee 2.0 version", "{\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"2.0\"}}",
            "clientSideEncryptionVersion", 2.0);
        // The two encryption getters treat three-part versions differently: 2.0.1 is good enough
        // for encryption to be available, but it is not a decimal number, and the version getter
        // gives 0.0 for it in the next row.
        row("e2ee 2.0.1", "{\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"2.0.1\"}}",
            "clientSideEncryptionAvailable", true);
        row("e2ee 2.0.1 version", "{\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"2.0.1\"}}",
            "clientSideEncryptionVersion", 0.0);
        // A version needs a minor part: "1" is refused although 1.0 would be the number it stands
        // for. The row after it fails on the major part instead, and 0.9 is well formed but too
        // old.
        row("e2ee major only", "{\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"1\"}}",
            "clientSideEncryptionAvailable", false);
        row("e2ee not a number", "{\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"x.1\"}}",
            "clientSideEncryptionAvailable", false);
        row("e2ee 0.9", "{\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"0.9\"}}",
            "clientSideEncryptionAvailable", false);
        // The enabled switch wins over a version that would otherwise do, and the version getter
        // then reports 0.0.
        row("e2ee disabled", "{\"end-to-end-encryption\": {\"enabled\": false, \"api-version\": \"2.0\"}}",
            "clientSideEncryptionAvailable", false);
        row("e2ee disabled version", "{\"end-to-end-encryption\": {\"enabled\": false, \"api-version\": \"2.0\"}}",
            "clientSideEncryptionVersion", 0.0);
        // A missing version is not an error: it is taken as 1.0, and encryption stays available.
        row("e2ee without version", "{\"end-to-end-encryption\": {\"enabled\": true}}", "clientSideEncryptionAvailable",
            true);
        row("e2ee without version number", "{\"end-to-end-encryption\": {\"enabled\": true}}",
            "clientSideEncryptionVersion", 1.0);
        // Chunking is on from version 1.0 upwards, so 0.9 and an empty text turn it off. The value
        // has to be text as well: the JSON number 1 is not accepted.
        row("chunking 1.0", "{\"dav\": {\"chunking\": \"1.0\"}}", "chunkingNg", true);
        row("chunking 2.0", "{\"dav\": {\"chunking\": \"2.0\"}}", "chunkingNg", true);
        row("chunking 0.9", "{\"dav\": {\"chunking\": \"0.9\"}}", "chunkingNg", false);
        row("chunking empty", "{\"dav\": {\"chunking\": \"\"}}", "chunkingNg", false);
        row("chunking number one", "{\"dav\": {\"chunking\": 1}}", "chunkingNg", false);
        row("bulk upload 10", "{\"dav\": {\"bulkupload\": \"10\"}}", "bulkUpload", true);
        row("locking 1.1", "{\"files\": {\"locking\": \"1.1\"}}", "filesLockAvailable", true);
        row("lock type", "{\"files\": {\"api-feature-lock-type\": \"1.0\"}}", "filesLockTypeAvailable", true);
        // An empty section is not enough, while the ocs-endpoints key counts even when its list is
        // empty, as the next row shows.
        row("notifications need endpoints", "{\"notifications\": {}}", "notificationsAvailable", false);
        row("notifications", "{\"notifications\": {\"ocs-endpoints\": []}}", "notificationsAvailable", true);
        // Presence of the key decides, not its value: even false means that the server has
        // activities.
        row("activity present", "{\"activity\": false}", "hasActivities", true);
        row("diagnostics", "{\"security_guard\": {\"diagnostics\": true}}", "isClientStatusReportingEnabled", true);
        // The details of the user status count only while the status itself is enabled, so
        // supports_emoji is ignored here.
        row("emoji needs user status", "{\"user_status\": {\"enabled\": false, \"supports_emoji\": true}}",
            "userStatusSupportsEmoji", false);
        row("busy", "{\"user_status\": {\"enabled\": true, \"supports_busy\": true}}", "userStatusSupportsBusy", true);
        // The lowest accepted version. 1.1 is higher because its second part is, although it has
        // fewer parts; 1.0.8 is lower, and so is 1.0, which lacks the third part. A missing
        // version turns the assistant off, unlike with encryption.
        row("assistant 1.0.9", "{\"assistant\": {\"enabled\": true, \"version\": \"1.0.9\"}}", "kuvAssistantEnabled",
            true);
        row("assistant 1.1", "{\"assistant\": {\"enabled\": true, \"version\": \"1.1\"}}", "kuvAssistantEnabled", true);
        row("assistant 1.0.8", "{\"assistant\": {\"enabled\": true, \"version\": \"1.0.8\"}}", "kuvAssistantEnabled",
            false);
        row("assistant 1.0", "{\"assistant\": {\"enabled\": true, \"version\": \"1.0\"}}", "kuvAssistantEnabled",
            false);
        row("assistant without version", "{\"assistant\": {\"enabled\": true}}", "kuvAssistantEnabled", false);
        row("assistant disabled", "{\"assistant\": {\"enabled\": false, \"version\": \"2.0\"}}", "kuvAssistantEnabled",
            false);
        // An empty object counts as no integration; one member of whatever name is enough in the
        // next row.
        row("client integration empty", "{\"client_integration\": {}}", "serverHasClientIntegration", false);
        row("client integration", "{\"client_integration\": {\"x\": 1}}", "serverHasClientIntegration", true);
        // This key is read from the top level of the document. The row after it places it under
        // files and dav, where it has no effect.
        row("conflict files top level", "{\"uploadConflictFiles\": true}", "uploadConflictFiles", true);
        row("conflict files misplaced",
            "{\"files\": {\"uploadConflictFiles\": true}, \"dav\": {\"uploadConflictFiles\": true}}",
            "uploadConflictFiles", false);
        // The size is above 4294967295, so it does not fit into 32 bits: cut down to that width it
        // would become 705032704 and the row would fail.
        row("max chunk size", "{\"files\": {\"chunked_upload\": {\"max_size\": 5000000000}}}", "maxChunkSize",
            qint64(5000000000));
        row("subscription", "{\"support\": {\"hasValidSubscription\": true}}", "serverHasValidSubscription", true);
        row("enterprise channel", "{\"support\": {\"desktopEnterpriseChannel\": \"enterprise\"}}",
            "desktopEnterpriseChannel", QStringLiteral("enterprise"));
        // The preferred type is used even though the supported list does not contain it.
        row("preferred checksum", "{\"checksums\": {\"preferredUploadType\": \"MD5\", \"supportedTypes\": [\"SHA1\"]}}",
            "uploadChecksumType", QByteArray("MD5"));
        // An empty preferred type hands over to the first entry of the supported list, so the
        // order of that list matters.
        row("checksum falls back to supported",
            "{\"checksums\": {\"preferredUploadType\": \"\", \"supportedTypes\": [\"ADLER32\", \"SHA1\"]}}",
            "uploadChecksumType", QByteArray("ADLER32"));
        row("invalid file name pattern", "{\"dav\": {\"invalidFilenameRegex\": \"[a]\"}}", "invalidFilenameRegex",
            QStringLiteral("[a]"));
    }

    void switches()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, getter);
        QFETCH(QVariant, expected);

        const Capabilities caps = fromJson(json);
        // Catches a row whose JSON is malformed. Without this check such a row would be compared
        // against defaults and could pass by accident, for instance where false is expected.
        QVERIFY(caps.isValid());
        // The lambdas hold caps by reference, which is fine because the table never leaves this
        // function. Wrapping each result in a QVariant gives the getters one common signature.
        const QHash<QString, std::function<QVariant()>> getters = {
            {QStringLiteral("shareAPI"), [&] { return QVariant(caps.shareAPI()); }},
            {QStringLiteral("sharePublicLink"), [&] { return QVariant(caps.sharePublicLink()); }},
            {QStringLiteral("shareInternalExpireDateDays"),
                [&] { return QVariant(caps.shareInternalExpireDateDays()); }},
            {QStringLiteral("shareInternalEnforceExpireDate"),
                [&] { return QVariant(caps.shareInternalEnforceExpireDate()); }},
            {QStringLiteral("shareRemoteExpireDateDays"), [&] { return QVariant(caps.shareRemoteExpireDateDays()); }},
            {QStringLiteral("clientSideEncryptionAvailable"),
                [&] { return QVariant(caps.clientSideEncryptionAvailable()); }},
            {QStringLiteral("clientSideEncryptionVersion"),
                [&] { return QVariant(caps.clientSideEncryptionVersion()); }},
            {QStringLiteral("chunkingNg"), [&] { return QVariant(caps.chunkingNg()); }},
            {QStringLiteral("bulkUpload"), [&] { return QVariant(caps.bulkUpload()); }},
            {QStringLiteral("filesLockAvailable"), [&] { return QVariant(caps.filesLockAvailable()); }},
            {QStringLiteral("filesLockTypeAvailable"), [&] { return QVariant(caps.filesLockTypeAvailable()); }},
            {QStringLiteral("notificationsAvailable"), [&] { return QVariant(caps.notificationsAvailable()); }},
            {QStringLiteral("hasActivities"), [&] { return QVariant(caps.hasActivities()); }},
            {QStringLiteral("isClientStatusReportingEnabled"),
                [&] { return QVariant(caps.isClientStatusReportingEnabled()); }},
            {QStringLiteral("userStatusSupportsEmoji"), [&] { return QVariant(caps.userStatusSupportsEmoji()); }},
            {QStringLiteral("userStatusSupportsBusy"), [&] { return QVariant(caps.userStatusSupportsBusy()); }},
            {QStringLiteral("kuvAssistantEnabled"), [&] { return QVariant(caps.kuvAssistantEnabled()); }},
            {QStringLiteral("serverHasClientIntegration"), [&] { return QVariant(caps.serverHasClientIntegration()); }},
            {QStringLiteral("uploadConflictFiles"), [&] { return QVariant(caps.uploadConflictFiles()); }},
            {QStringLiteral("maxChunkSize"), [&] { return QVariant(caps.maxChunkSize()); }},
            {QStringLiteral("serverHasValidSubscription"), [&] { return QVariant(caps.serverHasValidSubscription()); }},
            {QStringLiteral("desktopEnterpriseChannel"), [&] { return QVariant(caps.desktopEnterpriseChannel()); }},
            {QStringLiteral("uploadChecksumType"), [&] { return QVariant(caps.uploadChecksumType()); }},
            {QStringLiteral("invalidFilenameRegex"), [&] { return QVariant(caps.invalidFilenameRegex()); }},
        };
        // Must come before the call below: value() returns an empty function for an unknown name,
        // and calling that throws. The message names the getter that has no entry.
        QVERIFY2(getters.contains(getter), qPrintable(getter));
        QCOMPARE(getters.value(getter)(), expected);
    }

    void encryptionVersionLogs_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("message");
        // The three rows take different ways to a refusal: x is no number, "1" has no minor part,
        // and 0.9 can be read but is too old. The texts are the beginning of the expected message,
        // and the version has to follow in it.
        QTest::newRow("major") << QByteArray("x.1")
                               << QStringLiteral("Didn't understand version scheme (major), E2EE disabled");
        QTest::newRow("minor") << QByteArray("1")
                               << QStringLiteral("Didn't understand version scheme (minor), E2EE disabled");
        QTest::newRow("incompatible") << QByteArray("0.9") << QStringLiteral("Incompatible E2EE API version:");
    }

    void encryptionVersionLogs()
    {
        QFETCH(QByteArray, version);
        QFETCH(QString, message);
        const Capabilities caps
            = fromJson("{\"end-to-end-encryption\": {\"enabled\": true, \"api-version\": \"" + version + "\"}}");
        // An unreadable version is logged as a warning, a readable but old one merely as
        // information. ignoreMessage matches the type too, so a changed severity fails the test.
        const QtMsgType type = message.startsWith(QLatin1String("Incompatible")) ? QtInfoMsg : QtWarningMsg;
        // Despite its name this also demands the message: the test fails if it does not come. It
        // is set up after caps is built and before the getter runs, so the message has to come
        // from the getter. The escaping is needed for the brackets in "(major)" and the dot in
        // 0.9.
        QTest::ignoreMessage(type,
            QRegularExpression(QRegularExpression::escape(message) + QStringLiteral(".*")
                + QRegularExpression::escape(QString::fromLatin1(version))));
        QVERIFY(!caps.clientSideEncryptionAvailable());
    }

    void listsAndColours()
    {
        const Capabilities caps
            = fromJson("{\"checksums\": {\"supportedTypes\": [\"SHA1\", \"MD5\"]},"
                       "\"dav\": {\"httpErrorCodesThatResetFailingChunkedUploads\": [500, \"x\", 404]},"
                       "\"files\": {\"forbidden_filename_characters\": \"/\", \"blacklisted_files\": [\".htaccess\"]},"
                       "\"theming\": {\"color\": \"#0082c9\", \"color-text\": \"not a colour\"},"
                       "\"notify_push\": {\"type\": [\"files\", \"notifications\", \"Files\"],"
                       "\"endpoints\": {\"websocket\": \"wss://example.org/push/ws\"}}}");
        QCOMPARE(caps.supportedChecksumTypes(), QList<QByteArray>({"SHA1", "MD5"}));
        // An entry that is not a number becomes 0 and keeps its place; it is not dropped.
        QCOMPARE(caps.httpErrorCodesThatResetFailingChunkedUploads(), QList<int>({500, 0, 404}));
        // The server sent a plain string here instead of a list, and it is read as a list with one
        // entry.
        QCOMPARE(caps.forbiddenFilenameCharacters(), QStringList({QStringLiteral("/")}));
        QCOMPARE(caps.blacklistedFiles(), QStringList({QStringLiteral(".htaccess")}));
        QCOMPARE(caps.serverColor(), QColor(0x00, 0x82, 0xc9));
        // Text that names no colour ends like a missing key, with an invalid colour.
        QVERIFY(!caps.serverTextColor().isValid());
        QCOMPARE(caps.availablePushNotifications(),
            PushNotificationTypes(PushNotificationType::Files | PushNotificationType::Notifications));
        QCOMPARE(caps.pushNotificationsWebSocketUrl(), QUrl(QStringLiteral("wss://example.org/push/ws")));
        // Type names are case-sensitive. The larger document above cannot show this, because it
        // also holds the lower-case "files" that sets the same flag.
        QCOMPARE(fromJson("{\"notify_push\": {\"type\": [\"Files\"]}}").availablePushNotifications(),
            PushNotificationTypes());
    }

    void checksumTypeFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("preferred");
        QTest::addColumn<QByteArray>("upload");
        // The variable beats the server's SHA256 in both getters.
        QTest::newRow("override") << QByteArray("MD5")
                                  << QByteArray("{\"checksums\": {\"preferredUploadType\": \"SHA256\"}}")
                                  << QByteArray("MD5") << QByteArray("MD5");
        // Set but empty differs from unset: the preferred type becomes empty instead of SHA1, and
        // the upload type then comes from the supported list. With no list either, as in the next
        // row, the upload type is empty too.
        QTest::newRow("empty falls back")
            << QByteArray("") << QByteArray("{\"checksums\": {\"supportedTypes\": [\"ADLER32\"]}}") << QByteArray()
            << QByteArray("ADLER32");
        QTest::newRow("empty with nothing") << QByteArray("") << QByteArray("{}") << QByteArray() << QByteArray();
    }

    void checksumTypeFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, preferred);
        QFETCH(QByteArray, upload);
        // Read on every call: set it here, in this process.
        qputenv("BRIVEL_CONTENT_CHECKSUM_TYPE", value);
        const Capabilities caps = fromJson(json);
        QCOMPARE(caps.preferredUploadChecksumType(), preferred);
        QCOMPARE(caps.uploadChecksumType(), upload);
        // Unset rather than emptied, since an empty value still changes the result, as the rows
        // above show.
        qunsetenv("BRIVEL_CONTENT_CHECKSUM_TYPE");
    }

    void chunkingFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        // Only "0" and "1" override the server. The two rows with "true" differ just in the
        // server's answer, and the result follows that answer, so the word forces neither on nor
        // off.
        QTest::newRow("0 overrides the server")
            << QByteArray("0") << QByteArray("{\"dav\": {\"chunking\": \"1.0\"}}") << false;
        QTest::newRow("1 overrides the server") << QByteArray("1") << QByteArray("{}") << true;
        QTest::newRow("other words are ignored")
            << QByteArray("true") << QByteArray("{\"dav\": {\"chunking\": \"1.0\"}}") << true;
        QTest::newRow("other words are ignored, off") << QByteArray("true") << QByteArray("{}") << false;
    }

    void chunkingFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        // The value is fixed at its first use in a process, so each row needs a fresh one.
        if (!inChildWith("BRIVEL_CHUNKING_NG", value))
            return;
        QCOMPARE(fromJson(json).chunkingNg(), expected);
        // Read once per process.
        qputenv("BRIVEL_CHUNKING_NG", value == "1" ? "0" : "1");
        // The variable now says something else, yet the answer must stay. With "1" and an empty
        // document, for instance, it was changed to "0", and reading it again would turn true into
        // false.
        QCOMPARE(fromJson(json).chunkingNg(), expected);
    }

    void conflictFilesFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        QTest::newRow("0 overrides the server")
            << QByteArray("0") << QByteArray("{\"uploadConflictFiles\": true}") << false;
        // Here the value is treated as a number, so 0x10 is on, unlike with chunking, where just
        // "0" and "1" count.
        QTest::newRow("hexadecimal") << QByteArray("0x10") << QByteArray("{}") << true;
        // A word that is no number means off and overrides the server's true. The chunking
        // variable would ignore such a word.
        QTest::newRow("not a number") << QByteArray("yes") << QByteArray("{\"uploadConflictFiles\": true}") << false;
        // Unlike the checksum variable, an empty value here leaves the decision to the server.
        QTest::newRow("empty counts as unset")
            << QByteArray("") << QByteArray("{\"uploadConflictFiles\": true}") << true;
    }

    void conflictFilesFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        // As with chunking, the parent stops here and the comparison below runs in the child.
        if (!inChildWith("BRIVEL_UPLOAD_CONFLICT_FILES", value))
            return;
        QCOMPARE(fromJson(json).uploadConflictFiles(), expected);
    }
};

// Starts the tests without a GUI application. The include after it is needed because the class
// with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCapabilities)
#include "testcapabilities.moc"
