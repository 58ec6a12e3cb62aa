// The server's capabilities and version as the account keeps them, the version gates, the services that
// depend on them, and the direct editors the server offers.
#include "account/account.h"
#include "account/directeditor.h"
#include "config/configfile.h"
#include "jobs/ocs/jsonapijob.h"
#include "services/clientstatusreporting.h"
#include "services/ocsuserstatusconnector.h"
#include "services/pushnotifications.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <algorithm>
#include <limits>

namespace Qiv {

// A capability document enters through setCapabilities(), which swaps in a new Capabilities
// object, refreshes the flags cached from it, announces the change and then sets up the dependent
// services from the same object. The version arrives separately as text; the gates compare it as
// one integer in which 0 stands for unknown, and each gate settles what unknown means for its
// feature. Direct editors come later, in the reply to a request of their own, and are written into
// whichever Capabilities object is current by then.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace {
constexpr int checksumRecalculateMinSupportedMajor = 24;
} // namespace

const Capabilities &Account::capabilities() const
{
    return _capabilities;
}

QString Account::serverVersion() const
{
    return _serverVersion;
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion)
        return;
    // The old text is kept because the signal carries both. The member changes before the signal,
    // so slots that ask the version gates already get answers for the new version.
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    Q_EMIT serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    // Read in place: the engine asks for it for every entry of a listing.
    qint64 version = 0;
    qint64 weight = 65536;
    for (const QStringView component : QStringView(_serverVersion).tokenize(u'.')) {
        version += weight * component.toInt();
        if ((weight /= 256) == 0)
            break;
    }
    // Parts beyond their bits would overflow the sum: the result is kept within int instead.
    return int(std::clamp<qint64>(version, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool Account::serverVersionUnsupported() const
{
    const int version = serverVersionInt();
    // Without the test for 0, an account whose version is still unknown would count as older than
    // 20.0.0 (1310720) and be called unsupported.
    return version != 0 && version < makeServerVersion(20, 0, 0);
}

bool Account::secureFileDropSupported() const
{
    const int version = serverVersionInt();
    // 0 lies below 26.0.0, so the unknown version needs its own test to count as supported here.
    return version == 0 || version >= makeServerVersion(26, 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    // An unknown version fails this comparison, so the feature stays off until a version has been
    // set.
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateMinSupportedMajor, 0, 0);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    // The patch level decides here: 28.0.2 gives 1835010, one below the limit of 1835011.
    return serverVersionInt() >= makeServerVersion(28, 0, 3);
}

int Account::checksumRecalculateServerVersionMinSupportedMajor()
{
    return checksumRecalculateMinSupportedMajor;
}

void Account::setCapabilities(const QVariantMap &caps)
{
    // Must come first, since all the steps below read the new object.
    _capabilities = Capabilities(caps);
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();
    // Sent after the cached flags are refreshed but before the services are set up: a directly
    // connected slot sees the new flags, yet still the previous user-status connector.
    Q_EMIT capabilitiesChanged();
    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::updateServerSubcription()
{
    ConfigFile config;
    const bool validSubscription = _capabilities.serverHasValidSubscription();
    // Once seen, a valid subscription stays recorded in the settings.
    if (validSubscription && !config.serverHasValidSubscription())
        config.setServerHasValidSubscription(true);
    // Unlike the settings entry, this follows the latest document in both directions: after true
    // and then false, the settings keep true and this member is false.
    _serverHasValidSubscription = validSubscription;
}

void Account::updateDesktopEnterpriseChannel()
{
    ConfigFile config;
    _enterpriseUpdateChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    // The member takes the server's channel even when it is lower; only the settings entry is
    // limited to moving upwards.
    if (_enterpriseUpdateChannel > UpdateChannel::fromString(config.desktopEnterpriseChannel()))
        config.setDesktopEnterpriseChannel(_enterpriseUpdateChannel.toString());
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

bool Account::serverHasValidSubscription() const
{
    return _serverHasValidSubscription;
}

void Account::setServerHasValidSubscription(bool valid)
{
    _serverHasValidSubscription = valid;
}

UpdateChannel Account::enterpriseUpdateChannel() const
{
    return _enterpriseUpdateChannel;
}

void Account::setEnterpriseUpdateChannel(const UpdateChannel &channel)
{
    _enterpriseUpdateChannel = channel;
}

bool Account::serverHasIntegration() const
{
    return _serverHasIntegration;
}

void Account::trySetupPushNotifications()
{
    // This call replaces a pending retry. When push notifications are no longer offered, the
    // return below leaves the timer stopped.
    _pushNotificationsReconnectTimer.stop();
    if (!_capabilities.availablePushNotifications())
        return;

    qCInfo(lcAccount) << "Try to setup push notifications";
    // The client is created and connected once. Connecting again at each retry would make one
    // event run the handlers several times.
    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);
        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            Q_EMIT pushNotificationsReady(sharedFromThis());
        });
        // The client stays; the timer sets it up again after the interval.
        const auto disablePushNotifications = [this] {
            qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
            if (!_pushNotifications->isReady())
                Q_EMIT pushNotificationsDisabled(sharedFromThis());
            // Starting an active timer would begin its interval anew, so a run of failures could
            // keep postponing the retry.
            if (!_pushNotificationsReconnectTimer.isActive())
                _pushNotificationsReconnectTimer.start();
        };
        connect(_pushNotifications, &PushNotifications::connectionLost, this, disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, disablePushNotifications);
    }
    _pushNotifications->setup();
}

PushNotifications *Account::pushNotifications() const
{
    return _pushNotifications;
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

void Account::setupUserStatusConnector()
{
    _userStatusConnector = std::make_shared<OcsUserStatusConnector>(sharedFromThis());
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this,
        &Account::serverUserStatusChanged);
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this, &Account::userStatusChanged);
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this, &Account::userStatusChanged);
    // Comes last so that the connections above are in place before an answer can arrive.
    _userStatusConnector->fetchUserStatus();
}

std::shared_ptr<UserStatusConnector> Account::userStatusConnector() const
{
    return _userStatusConnector;
}

void Account::trySetupClientStatusReporting()
{
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    // An existing reporter is kept when a new document still enables it.
    if (!_clientStatusReporting)
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
}

void Account::reportClientStatus(ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting)
        _clientStatusReporting->reportClientStatus(status);
}

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    // The arguments only decide whether to ask; the request itself goes to the fixed path below.
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty())
        return;

    auto job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonObject data
        = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    // A failed request brings no editor list and changes nothing.
    if (!data.contains(QLatin1String("editors")))
        return;

    // The account owns the editors; a reply replaces those received before, so that replies that
    // cross each other never list an editor twice.
    const auto previousEditors = findChildren<DirectEditor *>(Qt::FindDirectChildrenOnly);
    // The list is emptied before its editors are scheduled for deletion, so it keeps no pointers
    // to deleted objects. The old editors are looked up as children of the account because
    // setCapabilities() may have replaced the object that listed them.
    _capabilities.clearDirectEditors();
    for (const auto editor : previousEditors)
        editor->deleteLater();

    const QJsonObject editors = data.value(QLatin1String("editors")).toObject();
    const QStringList keys = editors.keys();
    for (const QString &key : keys) {
        const QJsonObject editor = editors.value(key).toObject();
        const QString id = editor.value(QLatin1String("id")).toString();
        const QString name = editor.value(QLatin1String("name")).toString();
        // An entry without an id or a name is skipped; the remaining ones are still read.
        if (id.isEmpty() || name.isEmpty())
            continue;

        // The account as parent is what lets the next reply find this editor and delete it.
        auto directEditor = new DirectEditor(id, name, this);
        for (const auto &mimeType : editor.value(QLatin1String("mimetypes")).toArray())
            directEditor->addMimetype(mimeType.toString().toLatin1());
        for (const auto &mimeType : editor.value(QLatin1String("optionalMimetypes")).toArray())
            directEditor->addOptionalMimetype(mimeType.toString().toLatin1());
        _capabilities.addDirectEditor(directEditor);
    }
}

} // namespace Qiv
