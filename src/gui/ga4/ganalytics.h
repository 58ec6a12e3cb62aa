#pragma once

#include "account/account.h"

#include <QDateTime>
#include <QObject>
#include <functional>

namespace Qiv {

class GAnalyticsWorker;

/// The usage-analytics client: a queue of usage events (an event name and a screen name), sent one
/// request at a time as hits of the analytics measurement protocol (version 2), paced by a timer,
/// through the account's network access and without its credentials.
///
/// Nothing is queued and nothing leaves without consent (enable()); withdrawing consent drops every
/// queued event at once. A hit that fails is sent again on a later tick, until it is four hours old.
/// The timer runs only while events wait, so an idle client never wakes up. Failures are logged,
/// never reported. Everything runs on the GUI thread.
class GAnalytics : public QObject
{
    Q_OBJECT
public:
    enum LogLevel {
        Debug = 0,
        Info = 1,
        Error = 2,
    };
    Q_ENUM(LogLevel)

    /// The process-wide client, made on first use.
    static GAnalytics *getInstance();
    ~GAnalytics() override;

    /// The collection host of a build: BRIVEL_ANALYTICS_HOST when set, else the build setting.
    static QString configuredCollectionHost();
    /// The measurement id of a build: BRIVEL_ANALYTICS_ID when set, else the build setting (empty
    /// by default, so that a default build sends nothing).
    static QString configuredMeasurementId();

    void setMeasurementId(const QString &measurementId);
    /// An empty client id makes every send step drop the event at the head of the queue.
    void setClientID(const QString &clientId);
    /// The account through which hits go; null clears it, and then nothing is sent.
    void setAccount(const AccountPtr &account);
    void setLanguage(const QString &language);
    [[nodiscard]] QString language() const;
    void setLogLevel(LogLevel logLevel);
    [[nodiscard]] LogLevel logLevel() const;
    /// The pacing interval; a running timer restarts with it, a stopped one stays stopped.
    void setSendInterval(int milliseconds);
    [[nodiscard]] int sendInterval() const;
    /// The consent switch. Switching off drops the queued events and stops the timer; a reply
    /// still in flight then removes nothing and sends nothing further.
    void enable(bool state = true);
    [[nodiscard]] bool isEnabled() const;
    /// Hits go to the validation path, and each reply's body is logged.
    void enableValidation(bool enabled);
    /// The host (with an optional ":port") that hits go to over HTTPS.
    void setCollectionHost(const QString &host);
    /// The clock that stamps queued events and measures their age (local time by default).
    void setClock(std::function<QDateTime()> clock);

public Q_SLOTS:
    /// Queues the event while enabled; the timer sends it.
    void sendEvent(const QString &screenName, const QString &eventName);
    /// Queues the event while enabled and runs the send step at once.
    void sendEventImmediatley(const QString &screenName, const QString &eventName);

private:
    GAnalytics();

    GAnalyticsWorker *_worker;
};

} // namespace Qiv
