#pragma once

#include "result.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

namespace Qiv {

enum class ClearAtType {
    Period = 0,
    EndOf = 1,
    Timestamp = 2,
};

/// When a status message clears itself: at a time (seconds since the Unix epoch), after a period
/// (seconds from now) or at the end of the day or week ("day", "week").
struct ClearAt
{
    ClearAtType _type = ClearAtType::Period;
    quint64 _timestamp = 0;
    qint32 _period = 0;
    QString _endof;
};

/// A user's presence on the server: the online status and a status message with its emoji icon,
/// which may be one of the server's predefined messages and may clear itself.
class UserStatus
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    enum class OnlineStatus : quint8 {
        Online = 0,
        DoNotDisturb,
        Away,
        Busy,
        Offline,
        Invisible,
    };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
        bool messagePredefined, const Optional<ClearAt> &clearAt = {});

    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QString message() const { return _message; }
    [[nodiscard]] QString icon() const { return _icon; }
    [[nodiscard]] OnlineStatus state() const { return _state; }
    [[nodiscard]] bool messagePredefined() const { return _messagePredefined; }
    [[nodiscard]] Optional<ClearAt> clearAt() const { return _clearAt; }
    /// The image of the online status (offline shows as invisible).
    [[nodiscard]] QUrl stateIcon() const;

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

/// The user's presence on the server, as the GUI models see it: fetching the status and the
/// server's predefined messages, setting and clearing them. Results and failures come as signals.
class UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedStatuses() = 0;
    virtual void setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    /// The last known status.
    [[nodiscard]] virtual UserStatus userStatus() const = 0;
    [[nodiscard]] virtual bool supportsBusyStatus() const = 0;

Q_SIGNALS:
    void userStatusFetched(const Qiv::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<Qiv::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(Qiv::UserStatusConnector::Error error);
};

/// The clock the user-status selector computes clear-at choices from; tests replace it.
class DateTimeProvider
{
public:
    virtual ~DateTimeProvider();
    /// The current local date and time.
    [[nodiscard]] virtual QDateTime currentDateTime() const;
    /// Today's local date.
    [[nodiscard]] virtual QDate currentDate() const;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::UserStatus)
Q_DECLARE_METATYPE(QList<Qiv::UserStatus>)
