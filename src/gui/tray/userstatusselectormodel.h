#pragma once

#include "services/userstatusconnector.h"

#include <QLoggingCategory>
#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <memory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcUserStatusDialogModel)

/// The user status page of one account: edits a status locally and hands it to the account's user
/// status connector. A click on another online status stores it at once; message, emoji, clear-at
/// and predefined statuses are sent only by setUserStatus() (Apply). Failures of the connector
/// become errorMessage; each stored change ends in finished().
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(
        Qiv::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QList<Qiv::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busyStatusSupported READ busyStatusSupported NOTIFY busyStatusSupportedChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl busyIcon READ busyIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    enum class ClearStageType { DontClear = 0, HalfHour, OneHour, FourHour, Today, Week };
    Q_ENUM(ClearStageType)

    /// Unbound: nothing is fetched until a user index is set.
    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    /// Bound to the connector at once, from a status "no-id" that is online without a message.
    explicit UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
        std::unique_ptr<DateTimeProvider> dateTimeProvider = std::make_unique<DateTimeProvider>(),
        QObject *parent = nullptr);
    /// Not bound: a fixed status read with the clock.
    UserStatusSelectorModel(
        const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    [[nodiscard]] int userIndex() const { return _userIndex; }
    [[nodiscard]] QString userStatusMessage() const { return _userStatus.message(); }
    [[nodiscard]] QString userStatusEmoji() const { return _userStatus.icon(); }
    [[nodiscard]] UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    [[nodiscard]] QList<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    /// One map per stage: "display" (the text) and "clearStageType" (the stage).
    [[nodiscard]] QVariantList clearStageTypes() const;
    [[nodiscard]] QString clearAtDisplayString() const;
    [[nodiscard]] QString errorMessage() const { return _errorMessage; }
    [[nodiscard]] bool busyStatusSupported() const;
    [[nodiscard]] QUrl onlineIcon() const;
    [[nodiscard]] QUrl awayIcon() const;
    [[nodiscard]] QUrl dndIcon() const;
    [[nodiscard]] QUrl busyIcon() const;
    [[nodiscard]] QUrl invisibleIcon() const;

    /// The clear-at of the status as text ("Don't clear", "Today", "30 minute(s)", ...).
    Q_INVOKABLE [[nodiscard]] QString clearAtReadable(const Qiv::UserStatus &status) const;

    /// Stores the online status on the server at once when it changes.
    void setOnlineStatus(Qiv::UserStatus::OnlineStatus status);
    void setUserStatusMessage(const QString &message);
    void setUserStatusEmoji(const QString &emoji);

public Q_SLOTS:
    /// Binds to the connector of the tray user model's row; a negative index is refused.
    void setUserIndex(int index);
    /// Apply: sends the edited status.
    void setUserStatus();
    /// Clear: clears the message on the server.
    void clearUserStatus();
    void setClearAt(Qiv::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const Qiv::UserStatus &predefinedStatus);

Q_SIGNALS:
    void userIndexChanged();
    void userStatusChanged();
    void predefinedStatusesChanged();
    void clearAtDisplayStringChanged();
    void errorMessageChanged();
    void busyStatusSupportedChanged();
    void finished();

private:
    void init();
    void reset();
    void onUserStatusFetched(const Qiv::UserStatus &userStatus);
    void onPredefinedStatusesFetched(const QList<Qiv::UserStatus> &statuses);
    void onError(Qiv::UserStatusConnector::Error error);
    void setError(const QString &reason);
    void clearError();
    [[nodiscard]] QString clearAtReadable(const Optional<ClearAt> &clearAt) const;
    [[nodiscard]] static Optional<ClearAt> clearStageTypeToDateTime(ClearStageType type);
    [[nodiscard]] static QString timeDifferenceToString(int differenceSeconds);
    [[nodiscard]] static QString clearStageText(ClearStageType type);

    int _userIndex = -1;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QList<UserStatus> _predefinedStatuses;
    UserStatus _userStatus;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    QString _errorMessage;
    QList<ClearStageType> _clearStages {ClearStageType::DontClear, ClearStageType::HalfHour, ClearStageType::OneHour,
        ClearStageType::FourHour, ClearStageType::Today, ClearStageType::Week};
    QList<QMetaObject::Connection> _connections;
};

} // namespace Qiv
