#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace Qiv {

class Account;

/// The client side of the server's browser login: asks the server for a one-time login link and a
/// poll token, opens the link in the browser (or copies it to the clipboard) and polls the server
/// until the user granted access there. The server then names the server address, the login name and
/// a new app password; result() hands the login name and app password on, and stores nothing.
///
/// Safety of the reply: while the account's address is https, an http poll endpoint or server address
/// is refused. A server address of another origin (scheme, host, port) than the account's is either
/// adopted as the account's address (the setup wizard, which probes it again before anything is
/// registered) or refused with an error, keeping the account's address (a re-login).
///
/// One request at most is in flight; the countdown runs on a one-second tick, the first poll follows
/// one full remote poll interval after the start reply, and slotPollNow() polls at once.
class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum Result {
        NotSupported = 0,
        LoggedIn = 1,
        Error = 2,
    };
    Q_ENUM(Result)

    enum PollStatus {
        CountingDown = 1,
        Polling = 2,
        FetchingToken = 3,
        LinkCopied = 4,
    };
    Q_ENUM(PollStatus)

    enum TokenAction {
        OpenInBrowser = 1,
        CopyToClipboard = 2,
    };

    /// What a server address of another origin in the success reply does.
    enum class OtherOrigin {
        /// It becomes the account's address.
        Adopt,
        /// The login fails with an error; the account's address stays.
        Refuse,
    };

    /// Sends nothing yet; the account must outlive this object.
    explicit Flow2Auth(Account *account, QObject *parent = nullptr);

    void setOtherOriginPolicy(OtherOrigin policy) { _otherOrigin = policy; }

    /// Each starts a new login with a new token; ignored while a request is in flight.
    void start();
    void openBrowser();
    void copyLinkToClipboard();

    /// The page the user opens; empty before the first start reply and after success.
    [[nodiscard]] QUrl authorisationLink() const { return _loginUrl; }

public Q_SLOTS:
    /// Polls at once, unless a request is in flight or no token is held.
    void slotPollNow();
    /// The one-second tick of the countdown.
    void slotPollTimerTimeout();

Q_SIGNALS:
    /// LoggedIn carries the user and the app password, Error the error text, NotSupported nothing.
    void result(Qiv::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
        const QString &appPassword = QString());
    void statusChanged(Qiv::Flow2Auth::PollStatus status, int secondsLeft);

private:
    void fetchNewToken(TokenAction action);
    void startReplyFinished(QNetworkReply *reply, TokenAction action);
    void pollReplyFinished(QNetworkReply *reply);
    /// The reply's JSON object; empty (after reporting what is to be reported) on any failure.
    QJsonObject handleResponse(QNetworkReply *reply);

    QPointer<Account> _account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
    OtherOrigin _otherOrigin = OtherOrigin::Refuse;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::Flow2Auth::Result)
