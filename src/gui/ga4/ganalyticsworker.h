#pragma once

#include "ga4/ganalytics.h"

#include <QList>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcGAnalyticsWorker)

/// The state and the network side of GAnalytics: the queue, the send timer, the request template
/// and the reply handling. At most one request is in flight; its reply removes only its own entry.
class GAnalyticsWorker : public QObject
{
    Q_OBJECT
public:
    /// Events older than this when their turn comes are dropped unsent.
    static constexpr qint64 maximumAgeMsec = 4 * 60 * 60 * 1000;

    explicit GAnalyticsWorker(GAnalytics *parent);

    struct QueryBuffer
    {
        QString eventName;
        QString screenName; // null for events without a screen
        QDateTime time;
        quint64 id = 0;
    };

    void enqueQueryWithCurrentTime(const QString &eventName, const QString &screenName);
    void setStaticQueryValues(QList<QPair<QString, QString>> &query) const;
    void setDynamicQueryValues(
        QList<QPair<QString, QString>> &query, const QString &eventName, const QString &screenName) const;
    [[nodiscard]] QString getUserAgent() const;
    [[nodiscard]] static QString getScreenResolution();
    void logMessage(GAnalytics::LogLevel level, const QString &message) const;
    void enable(bool state);

public Q_SLOTS:
    /// The send step: sends the head of the queue unless a request is in flight or sending is off.
    void postMessage();
    void postMessageFinished();

private:
    friend class GAnalytics;

    [[nodiscard]] QUrl hitUrl(const QueryBuffer &entry) const;

    GAnalytics *_analytics;
    QList<QueryBuffer> _messageQueue;
    QTimer _timer {this};
    QNetworkRequest _request;
    GAnalytics::LogLevel _logLevel = GAnalytics::Error;
    QString _measurementId;
    QString _clientID;
    QString _userID; // never set: sent as a key without value
    QString _appName;
    QString _appVersion;
    QString _language;
    QString _screenResolution;
    /// The account whose connection carries the hits; the worker outlives the accounts (it belongs to a
    /// process-wide object), so it does not keep one alive.
    QWeakPointer<Account> _account;
    bool _isEnabled = false;
    bool _isValidation = false;
    QString _collectionHost;
    std::function<QDateTime()> _now = [] { return QDateTime::currentDateTime(); };
    QPointer<QNetworkReply> _inFlight;
    quint64 _inFlightId = 0;
    quint64 _nextId = 1;
};

} // namespace Qiv
