#pragma once

#include <QObject>

namespace Qiv {

/// The user's presence on the server, as the GUI models see it.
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

Q_SIGNALS:
    void serverUserStatusChanged();
    void messageCleared();
    void error(Qiv::UserStatusConnector::Error error);
};

} // namespace Qiv
