/*
 * Implements what the user-status classes share whatever the server API: the status value, the
 * choice of its theme image, and a clock that reads the system's local time. The connector base
 * adds only the type registration its signals rely on.
 */
#include "services/userstatusconnector.h"

#include "config/theme.h"

namespace Qiv {

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
    bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QUrl UserStatus::stateIcon() const
{
    const auto theme = Theme::instance();
    // Without a default label, compilers can warn when a new state is left out; a value outside
    // the enum falls through to the online image.
    switch (_state) {
    case OnlineStatus::Away:
        return theme->statusAwayImageSource();
    case OnlineStatus::Busy:
        return theme->statusBusyImageSource();
    case OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case OnlineStatus::Invisible:
    case OnlineStatus::Offline:
        return theme->statusInvisibleImageSource();
    case OnlineStatus::Online:
        break;
    }
    return theme->statusOnlineImageSource();
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
    // The names match the spelling in the signal signatures, which string-based and queued
    // connections use to find the types.
    qRegisterMetaType<UserStatus>("Qiv::UserStatus");
    qRegisterMetaType<QList<UserStatus>>("QList<Qiv::UserStatus>");
}

UserStatusConnector::~UserStatusConnector() = default;

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace Qiv

#include "moc_userstatusconnector.cpp"
