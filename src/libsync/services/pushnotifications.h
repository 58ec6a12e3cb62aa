#pragma once

#include <QObject>

namespace Qiv {

class Account;

/// The client side of the server's push channel for one account. The account creates one when the
/// server offers push notifications and calls setup() whenever the channel is to be (re)opened.
class PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);

    /// Starts (or restarts) the channel.
    void setup();
    /// True while the channel is connected and authenticated.
    [[nodiscard]] bool isReady() const;

Q_SIGNALS:
    void ready();
    void authenticationFailed();
    void connectionLost();

private:
    Account *_account = nullptr;
    bool _isReady = false;
};

} // namespace Qiv
