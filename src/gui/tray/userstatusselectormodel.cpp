/*
 * Edits one account's user status in memory and passes it to that account's status connector on
 * request. Binding, by user index or by constructor, drops any former connector, hooks up the new
 * one's signals and asks for the current and the predefined statuses. The answers come back
 * through those signals and replace the local copy, while an error becomes a translated message.
 * The rest turns clear-at choices into values and clear-at values into readable text, measuring
 * the time left with the object's own clock.
 */
#include "tray/userstatusselectormodel.h"

#include "config/theme.h"
#include "tray/usermodel.h"

#include <QMetaEnum>

namespace Qiv {

// Debug output of this category is on by default; logging rules can still turn it off.
Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "corvyn.gui.userstatusdialogmodel", QtDebugMsg)

UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
}

// Until the first answer arrives, the page shows the placeholder status set here. The date and
// time provider must not be null, as clearAtReadable() calls it for timestamps.
UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _userStatus(QStringLiteral("no-id"), QString(), QString(), UserStatus::OnlineStatus::Online, false, {})
    , _dateTimeProvider(std::move(dateTimeProvider))
{
    init();
}

// Leaves _userStatusConnector null, so the calls that would send something return without effect
// and busyStatusSupported() is false.
UserStatusSelectorModel::UserStatusSelectorModel(
    const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(std::move(dateTimeProvider))
{
}

UserStatusSelectorModel::~UserStatusSelectorModel() = default;

// Setting the index already in use is not skipped: it rebinds and fetches everything again. A
// negative index returns before reset(), so the present binding stays as it was.
void UserStatusSelectorModel::setUserIndex(int index)
{
    if (index < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << index;
        return;
    }
    reset();
    _userIndex = index;
    // No connector is held at this moment, so a slot that asks busyStatusSupported() right here
    // gets false; init() announces the new connector's answer later.
    Q_EMIT userIndexChanged();
    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << index;
    _userStatusConnector = UserModel::instance()->userStatusConnector(index);
    init();
}

void UserStatusSelectorModel::reset()
{
    // The connector is shared and can live on after it is released here, so its signals are cut
    // through the stored handles. Otherwise a late answer for the former account would overwrite
    // the status of the new one.
    for (const QMetaObject::Connection &connection : std::as_const(_connections))
        disconnect(connection);
    _connections.clear();
    _userStatusConnector.reset();
}

void UserStatusSelectorModel::init()
{
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    UserStatusConnector *connector = _userStatusConnector.get();
    // Connected before the fetches below, so that an answer emitted during the call itself is not
    // missed. The handles are kept for reset().
    _connections = {
        connect(
            connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched),
        connect(connector, &UserStatusConnector::predefinedStatusesFetched, this,
            &UserStatusSelectorModel::onPredefinedStatusesFetched),
        connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError),
        connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::finished),
        connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::finished),
    };
    connector->fetchUserStatus();
    connector->fetchPredefinedStatuses();
    Q_EMIT busyStatusSupportedChanged();
}

// Overwrites the whole local copy, including edits that were not sent yet. The clear-at text has a
// notify signal of its own, hence the second emit.
void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    _userStatus.setIcon(userStatus.icon());
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QList<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    Q_EMIT predefinedStatusesChanged();
}

// An error changes only the message: the binding and the edited status stay, so the user can try
// again, and finished() is not emitted.
void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:" << error;
    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::UserStatusNotSupported:
        setError(tr("Status feature is not supported. You will not be able to set your status."));
        return;
    case UserStatusConnector::Error::EmojisNotSupported:
        setError(tr("Emojis are not supported. Some status functionality may not work."));
        return;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        setError(tr("Could not set status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotClearMessage:
        setError(tr("Could not clear status message. Make sure you are connected to the server."));
        return;
    // Shares the message after the switch, which is also the fallback for a value that no case
    // names.
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        break;
    }
    setError(tr("Could not fetch status. Make sure you are connected to the server."));
}

// Emits even when the text is the same as before, so a repeated failure is announced again.
void UserStatusSelectorModel::setError(const QString &reason)
{
    _errorMessage = reason;
    Q_EMIT errorMessageChanged();
}

void UserStatusSelectorModel::clearError()
{
    setError(QString());
}

// The local state changes and is announced before the connector has answered. The connector
// receives the whole local status, not only the new state.
void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    if (!_userStatusConnector || status == _userStatus.state())
        return;
    _userStatus.setState(status);
    _userStatusConnector->setUserStatus(_userStatus);
    Q_EMIT userStatusChanged();
}

// A text of the user's own turns a predefined status into a custom one, so the flag is dropped;
// id, icon and clear-at stay as they were.
void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    _userStatus.setMessage(message);
    _userStatus.setMessagePredefined(false);
    Q_EMIT userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    Q_EMIT userStatusChanged();
}

// Copies everything but the online state, so picking a predefined status leaves the user online,
// away or whatever was set before.
void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &predefinedStatus)
{
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(predefinedStatus.id());
    _userStatus.setMessage(predefinedStatus.message());
    _userStatus.setIcon(predefinedStatus.icon());
    _userStatus.setClearAt(predefinedStatus.clearAt());
    Q_EMIT userStatusChanged();
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    _userStatus.setClearAt(clearStageTypeToDateTime(clearStageType));
    Q_EMIT clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusConnector)
        return;
    // Cleared before the request, so that an error reported while the call is still running is not
    // wiped out.
    clearError();
    _userStatusConnector->setUserStatus(_userStatus);
}

// The local message and icon are not touched here; the connector's messageCleared signal then
// leads to finished().
void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusConnector)
        return;
    clearError();
    _userStatusConnector->clearMessage();
}

QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList stages;
    // The stage is stored as the enum value itself, so a picked entry can go to setClearAt()
    // unchanged.
    for (const ClearStageType stage : _clearStages)
        stages.append(QVariantMap {{QStringLiteral("display"), clearStageText(stage)},
            {QStringLiteral("clearStageType"), QVariant::fromValue(stage)}});
    return stages;
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return clearAtReadable(_userStatus.clearAt());
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return clearAtReadable(status.clearAt());
}

QString UserStatusSelectorModel::clearAtReadable(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt)
        return tr("Don't clear");
    switch (clearAt->_type) {
    case ClearAtType::Timestamp: {
        // A timestamp of 10000 read at 8200 leaves 1800 seconds, shown as 30 minutes. A moment
        // already past gives a negative difference, which reads as less than a minute.
        const auto difference
            = qint32(qint64(clearAt->_timestamp) - _dateTimeProvider->currentDateTime().toSecsSinceEpoch());
        return timeDifferenceToString(difference);
    }
    case ClearAtType::EndOf:
        // Only "day" is told apart; any other end reads as this week.
        return clearAt->_endof == QLatin1String("day") ? tr("Today") : tr("This week");
    case ClearAtType::Period:
        return timeDifferenceToString(clearAt->_period);
    }
    return tr("Don't clear");
}

QString UserStatusSelectorModel::timeDifferenceToString(int differenceSeconds)
{
    // Integer division that rounds up, so the text does not promise less time than is left: 61
    // seconds give (61 + 59) / 60 = 2 minutes, 3601 seconds give 2 hours. Exact units stay exact:
    // 1800 seconds are 30 minutes, 86400 are 1 day.
    const auto roundedUp = [differenceSeconds](int unit) { return (differenceSeconds + unit - 1) / unit; };
    if (differenceSeconds <= 59)
        return tr("Less than a minute");
    if (differenceSeconds <= 3599)
        return tr("%n minute(s)", "", roundedUp(60));
    if (differenceSeconds <= 86399)
        return tr("%n hour(s)", "", roundedUp(3600));
    return tr("%n day(s)", "", roundedUp(86400));
}

QString UserStatusSelectorModel::clearStageText(ClearStageType type)
{
    switch (type) {
    case ClearStageType::DontClear:
        return tr("Don't clear");
    case ClearStageType::HalfHour:
        return tr("30 minutes");
    case ClearStageType::OneHour:
        return tr("1 hour");
    case ClearStageType::FourHour:
        return tr("4 hours");
    case ClearStageType::Today:
        return tr("Today");
    case ClearStageType::Week:
        return tr("This week");
    }
    return {};
}

// HalfHour becomes a period of 1800 seconds, which clearAtReadable() shows as 30 minutes; Today
// becomes the end of "day". An empty result means that the status is not cleared.
Optional<ClearAt> UserStatusSelectorModel::clearStageTypeToDateTime(ClearStageType type)
{
    const auto period = [](qint32 seconds) {
        ClearAt clearAt;
        clearAt._type = ClearAtType::Period;
        clearAt._period = seconds;
        return clearAt;
    };
    const auto endOf = [](const QString &end) {
        ClearAt clearAt;
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = end;
        return clearAt;
    };
    switch (type) {
    case ClearStageType::DontClear:
        return {};
    case ClearStageType::HalfHour:
        return period(1800);
    case ClearStageType::OneHour:
        return period(3600);
    case ClearStageType::FourHour:
        return period(14400);
    case ClearStageType::Today:
        return endOf(QStringLiteral("day"));
    case ClearStageType::Week:
        return endOf(QStringLiteral("week"));
    }
    return {};
}

// False as long as no connector is bound.
bool UserStatusSelectorModel::busyStatusSupported() const
{
    return _userStatusConnector && _userStatusConnector->supportsBusyStatus();
}

// The icon properties are declared CONSTANT, so QML expects the same URL for the life of the
// object.
QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace Qiv
