/*
 * Reads and changes the user's status on the server and keeps the last known one in _userStatus.
 * Each request is built by makeJob(), given its reply handler and, where needed, a verb and body,
 * and then started; the handlers turn codes other than 200 into error() and otherwise emit the
 * results. Setting a status can take two requests, one for the online state and one for the
 * message, and a message that was set is read back with a fetch. Clear times come in three forms,
 * which clearAtToTimestamp() turns into seconds since 1970 for sending.
 */
#include "services/ocsuserstatusconnector.h"

#include "account/account.h"
#include "jobs/ocs/jsonapijob.h"
#include "network/replysizelimit.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "corvyn.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {
const QString baseUrl = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
// Built from baseUrl, which has to stay above it: constants in one source file are initialised
// from top to bottom.
const QString userStatusBaseUrl = baseUrl + QStringLiteral("/user_status");

struct OnlineStatusName
{
    UserStatus::OnlineStatus status;
    QLatin1String name;
};

// Serves both directions. A state missing here would be sent as "online", and its name would be
// read back as Online.
constexpr OnlineStatusName onlineStatusNames[] = {
    {UserStatus::OnlineStatus::Online, QLatin1String("online")},
    {UserStatus::OnlineStatus::DoNotDisturb, QLatin1String("dnd")},
    {UserStatus::OnlineStatus::Away, QLatin1String("away")},
    {UserStatus::OnlineStatus::Busy, QLatin1String("busy")},
    {UserStatus::OnlineStatus::Offline, QLatin1String("offline")},
    {UserStatus::OnlineStatus::Invisible, QLatin1String("invisible")},
};

QString onlineStatusToString(UserStatus::OnlineStatus status)
{
    for (const auto &entry : onlineStatusNames) {
        if (entry.status == status)
            return entry.name;
    }
    return QStringLiteral("online");
}

UserStatus::OnlineStatus stringToOnlineStatus(const QString &text)
{
    // Letter case is ignored, so "DND" is read as DoNotDisturb; an unknown or missing name gives
    // Online.
    const QString lower = text.toLower();
    for (const auto &entry : onlineStatusNames) {
        if (lower == entry.name)
            return entry.status;
    }
    return UserStatus::OnlineStatus::Online;
}

quint64 clearAtEndOfToTimestamp(const ClearAt &clearAt)
{
    const QDate today = QDate::currentDate();
    // The day ends at midnight local time, the first second of tomorrow.
    if (clearAt._endof == u"day")
        return quint64(QDateTime(today.addDays(1), QTime(0, 0)).toSecsSinceEpoch());
    // Days count from Monday = 1 to Sunday = 7, so the result is the start of next Monday in local
    // time: Wednesday adds 8 - 3 = 5 days, Sunday adds 1 and Monday adds 7.
    if (clearAt._endof == u"week")
        return quint64(QDateTime(today.addDays(8 - today.dayOfWeek()), QTime(0, 0)).toSecsSinceEpoch());
    // An unknown unit gives the current time, not an open end.
    qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt._endof;
    return quint64(QDateTime::currentDateTime().toSecsSinceEpoch());
}

QJsonValue clearAtJson(const UserStatus &userStatus)
{
    // A status without a clear time is sent with null; a period or end-of value becomes an
    // absolute time here, counted from the moment of sending.
    const auto clearAt = userStatus.clearAt();
    if (!clearAt)
        return QJsonValue::Null;
    return static_cast<qint32>(OcsUserStatusConnector::clearAtToTimestamp(*clearAt));
}

void logResponse(const QString &message, const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsUserStatusConnector) << "Response from:" << message << "Status:" << statusCode << "Json:" << json;
}
} // namespace

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
{
    // Read once: a change in the server's capabilities after this point does not reach this
    // object.
    if (account) {
        _userStatusSupported = account->capabilities().userStatus();
        _userStatusEmojisSupported = account->capabilities().userStatusSupportsEmoji();
        _userStatusBusySupported = account->capabilities().userStatusSupportsBusy();
    }
}

OcsUserStatusConnector::~OcsUserStatusConnector() = default;

// Returns a job that has not been started, so the caller can set verb, body and handler first. A
// null result means that the account is gone and the error has already been emitted: the caller
// just returns.
JsonApiJob *OcsUserStatusConnector::makeJob(const QString &path, Error errorWithoutAccount)
{
    const AccountPtr account = _account.toStrongRef();
    if (!account) {
        qCWarning(lcOcsUserStatusConnector) << "The account is gone; nothing sent to" << path;
        Q_EMIT error(errorWithoutAccount);
        return nullptr;
    }
    // No parent: a request holds its account, and the account holds this connector. The request
    // deletes itself once done; its reply reaches this connector only while it exists.
    auto job = new JsonApiJob(account, path);
    job->setMaxReplySize(ReplySizeLimit::maxUserStatusReply);
    return job;
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";
    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // The running fetch answers this call too, through the same signal.
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }
    _getUserStatusJob = makeJob(userStatusBaseUrl, Error::CouldNotFetchUserStatus);
    if (!_getUserStatusJob)
        return;
    connect(_getUserStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusFetched);
    _getUserStatusJob->start();
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_getPredefinedStausesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }
    _getPredefinedStausesJob
        = makeJob(baseUrl + QStringLiteral("/predefined_statuses"), Error::CouldNotFetchPredefinedUserStatuses);
    if (!_getPredefinedStausesJob)
        return;
    connect(_getPredefinedStausesJob, &JsonApiJob::jsonReceived, this,
        &OcsUserStatusConnector::onPredefinedStatusesFetched);
    _getPredefinedStausesJob->start();
}

void OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        Q_EMIT error(Error::UserStatusNotSupported);
        return;
    }
    // The state and the message use separate jobs, so both must be done before another change;
    // until then a call is dropped without a signal.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return;
    }
    // The state is sent only if it differs from the last known one, while the message step runs
    // each time. Going from Away to Busy can thus start two jobs that do not wait for each other,
    // and each success emits userStatusSet().
    if (userStatus.state() != _userStatus.state())
        setUserStatusOnlineStatus(userStatus.state());
    setUserStatusMessage(userStatus);
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    _setOnlineStatusJob = makeJob(userStatusBaseUrl + QStringLiteral("/status"), Error::CouldNotSetUserStatus);
    if (!_setOnlineStatusJob)
        return;
    _setOnlineStatusJob->setVerb(SimpleApiJob::Verb::Put);
    // DoNotDisturb, for example, is sent as {"statusType": "dnd"}.
    _setOnlineStatusJob->setBody(
        QJsonDocument(QJsonObject {{QStringLiteral("statusType"), onlineStatusToString(onlineStatus)}}));
    connect(_setOnlineStatusJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusOnlineStatusSet);
    _setOnlineStatusJob->start();
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined())
        setUserStatusMessagePredefined(userStatus);
    else
        setUserStatusMessageCustom(userStatus);
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    _setMessageJob = makeJob(userStatusBaseUrl + QStringLiteral("/message/predefined"), Error::CouldNotSetUserStatus);
    if (!_setMessageJob)
        return;
    _setMessageJob->setVerb(SimpleApiJob::Verb::Put);
    // The message is named by its id alone; its text and icon are not sent.
    _setMessageJob->setBody(QJsonDocument(QJsonObject {
        {QStringLiteral("messageId"), userStatus.id()}, {QStringLiteral("clearAt"), clearAtJson(userStatus)}}));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    // Emoji support decides on the whole custom message, with or without an icon. When this
    // returns, the request for the online state may already be under way.
    if (!_userStatusEmojisSupported) {
        Q_EMIT error(Error::EmojisNotSupported);
        return;
    }
    _setMessageJob = makeJob(userStatusBaseUrl + QStringLiteral("/message/custom"), Error::CouldNotSetUserStatus);
    if (!_setMessageJob)
        return;
    _setMessageJob->setVerb(SimpleApiJob::Verb::Put);
    // An empty icon is sent as null, not as an empty string.
    _setMessageJob->setBody(QJsonDocument(QJsonObject {
        {QStringLiteral("statusIcon"), userStatus.icon().isEmpty() ? QJsonValue() : QJsonValue(userStatus.icon())},
        {QStringLiteral("message"), userStatus.message()},
        {QStringLiteral("clearAt"), clearAtJson(userStatus)},
    }));
    connect(_setMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusMessageSet);
    _setMessageJob->start();
}

void OcsUserStatusConnector::clearMessage()
{
    _clearMessageJob = makeJob(userStatusBaseUrl + QStringLiteral("/message"), Error::CouldNotClearMessage);
    if (!_clearMessageJob)
        return;
    _clearMessageJob->setVerb(SimpleApiJob::Verb::Delete);
    connect(_clearMessageJob, &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onMessageCleared);
    _clearMessageJob->start();
}

UserStatus OcsUserStatusConnector::userStatus() const
{
    return _userStatus;
}

bool OcsUserStatusConnector::supportsBusyStatus() const
{
    return _userStatusBusySupported;
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("user status fetched"), json, statusCode);
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchUserStatus);
        return;
    }
    // Kept before the overwrite to tell whether the state changed. userStatusFetched() follows
    // each successful fetch, serverUserStatusChanged() only a different state: a new message alone
    // does not trigger it.
    const auto oldOnlineStatus = _userStatus.state();
    _userStatus = jsonToUserStatus(json);
    Q_EMIT userStatusFetched(_userStatus);
    if (oldOnlineStatus != _userStatus.state())
        Q_EMIT serverUserStatusChanged();
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        Q_EMIT error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const QJsonValue data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    // Without a list under ocs.data no signal is emitted; an empty list is still passed on.
    if (!data.isArray())
        return;
    QList<UserStatus> statuses;
    for (const auto &element : data.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        Optional<ClearAt> clearAt;
        // Here the clear time is a rule such as {"type": "period", "time": 1800}; null or a
        // missing value leaves it unset.
        if (object.value(QStringLiteral("clearAt")).isObject())
            clearAt = jsonToClearAt(object.value(QStringLiteral("clearAt")).toObject());
        // No state is read for a predefined status, so Online fills the place. Passing one to
        // setUserStatus() unchanged also asks for Online, unless that is the known state already.
        statuses.append(UserStatus(object.value(QStringLiteral("id")).toString(QStringLiteral("no-id")),
            object.value(QStringLiteral("message")).toString(QStringLiteral("No message")),
            object.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon")), UserStatus::OnlineStatus::Online,
            true, clearAt));
    }
    Q_EMIT predefinedStatusesFetched(statuses);
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    const auto oldOnlineStatus = _userStatus.state();
    // Only the state is taken from the reply; the known message, icon and clear time stay, since
    // the message has its own request.
    _userStatus.setState(jsonToUserStatus(json).state());
    Q_EMIT userStatusSet();
    if (oldOnlineStatus != _userStatus.state())
        Q_EMIT serverUserStatusChanged();
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotSetUserStatus);
        return;
    }
    // The new message arrives with the status.
    fetchUserStatus();
    // Does not wait for the fetch: until userStatusFetched() arrives, userStatus() can still
    // return the old message.
    Q_EMIT userStatusSet();
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);
    if (statusCode != 200) {
        Q_EMIT error(Error::CouldNotClearMessage);
        return;
    }
    // Starting from a default status drops the old message, icon and clear time; only the online
    // state is carried over, and nothing is fetched again.
    UserStatus cleared;
    cleared.setState(_userStatus.state());
    _userStatus = cleared;
    Q_EMIT messageCleared();
}

UserStatus OcsUserStatusConnector::jsonToUserStatus(const QJsonDocument &json)
{
    const QJsonValue data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    // A reply without an object under ocs.data gives a default status.
    if (!data.isObject())
        return {};
    const QJsonObject object = data.toObject();

    Optional<ClearAt> clearAt;
    const QJsonValue clearAtValue = object.value(QStringLiteral("clearAt"));
    // The user's own status has an absolute time in seconds, unlike the rules of the predefined
    // statuses, so it becomes a Timestamp and not a Period or EndOf.
    if (!clearAtValue.isUndefined() && !clearAtValue.isNull()) {
        ClearAt timestamp;
        timestamp._type = ClearAtType::Timestamp;
        // Read as a 32-bit number, sign-extended.
        timestamp._timestamp = quint64(qint64(clearAtValue.toInt(0)));
        clearAt = timestamp;
    }
    // Blanks around the message and icon are removed, so an icon of spaces counts as empty and
    // setUserStatusMessageCustom() would send it as null.
    return UserStatus(object.value(QStringLiteral("messageId")).toString(),
        object.value(QStringLiteral("message")).toString().trimmed(),
        object.value(QStringLiteral("icon")).toString().trimmed(),
        stringToOnlineStatus(object.value(QStringLiteral("status")).toString()),
        object.value(QStringLiteral("messageIsPredefined")).toBool(false), clearAt);
}

ClearAt OcsUserStatusConnector::jsonToClearAt(const QJsonObject &object)
{
    ClearAt clearAt;
    // A missing type means a period, and a missing time means 0 seconds or, for "end-of", the day.
    // An unknown type is logged and leaves the default ClearAt.
    const QString type = object.value(QStringLiteral("type")).toString(QStringLiteral("period"));
    if (type == u"period") {
        clearAt._type = ClearAtType::Period;
        clearAt._period = object.value(QStringLiteral("time")).toInt(0);
    } else if (type == u"end-of") {
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = object.value(QStringLiteral("time")).toString(QStringLiteral("day"));
    } else {
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
    }
    return clearAt;
}

quint64 OcsUserStatusConnector::clearAtToTimestamp(const ClearAt &clearAt)
{
    switch (clearAt._type) {
    case ClearAtType::Timestamp:
        return clearAt._timestamp;
    case ClearAtType::Period:
        // Counted from the moment of the call: 1800 at 12:00:00 gives 12:30:00, and a call ten
        // minutes later gives 12:40:00.
        return quint64(QDateTime::currentDateTime().addSecs(clearAt._period).toSecsSinceEpoch());
    case ClearAtType::EndOf:
        return clearAtEndOfToTimestamp(clearAt);
    }
    // Reached only with a value outside the three types; the switch has no default, so a compiler
    // can warn about a new one.
    return 0;
}

} // namespace Qiv

#include "moc_ocsuserstatusconnector.cpp"
