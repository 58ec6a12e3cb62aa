#pragma once

#include "account/account.h"

#include <QMap>
#include <QObject>

namespace Qiv {

/// The front through which the desktop program reports usage: it names pages, controls and kinds of
/// events as the analytics service receives them and hands them to the one GAnalytics client,
/// together with the consent switch, the account and the client id. It keeps no state of its own,
/// so any number of fronts may exist and all of them drive the same client.
class DataCollectionWrapper : public QObject
{
    Q_OBJECT
public:
    enum TrackingEvent {
        Click = 0,
        Open = 1,
        Login = 2,
        Logout = 3,
    };
    Q_ENUM(TrackingEvent)

    enum TrackingPage {
        GeneralSettings = 0,
        AccountSettings = 1,
    };
    Q_ENUM(TrackingPage)

    enum TrackingElement {
        PrivacyPolicy = 0,
        OpenSourceComponents = 1,
        LegalNotice = 2,
        MoreInformation = 3,
        ServerNotifications = 4,
        AutoStart = 5,
        ToogleSendData = 6,
        AutoCheckforUpdate = 7,
    };
    Q_ENUM(TrackingElement)

    explicit DataCollectionWrapper(QObject *parent = nullptr);

    /// The client's fixed configuration: the build's measurement id, a 3 s pacing, debug logging
    /// and no validation. May be called any number of times.
    static void initDataCollection();

    void trackEvent(const QString &screenName, const QString &eventName);
    void trackEventImmediately(const QString &screenName, const QString &eventName);
    /// A null text clears the client id.
    void setClientID(const QString &clientId);
    /// The consent switch: while off, events are dropped, and switching off drops queued ones.
    void setSendData(bool sendData);
    void setAccount(const AccountPtr &account);

public Q_SLOTS:
    /// Event: the element's name, screen: the page's name.
    void clicked(Qiv::DataCollectionWrapper::TrackingPage page, Qiv::DataCollectionWrapper::TrackingElement element);
    /// Event "screen_view" on the page.
    void opened(Qiv::DataCollectionWrapper::TrackingPage page);
    /// Event "login" without screen.
    void login();
    /// Event "logout" without screen, sent at once.
    void accountRemoved();

private:
    QMap<TrackingPage, QString> _pages;
    QMap<TrackingElement, QString> _elements;
    QMap<TrackingEvent, QString> _events;
};

} // namespace Qiv
