/*
 * Turns page, control and event values into the texts sent to analytics and forwards them, along
 * with the settings, to the one GAnalytics instance. The constructor fills three lookup maps, from
 * which the slots take their texts before calling trackEvent() or trackEventImmediately().
 * Settings are stored in the shared client, so a call on one wrapper changes what the others send.
 */
#include "ga4/datacollectionwrapper.h"

#include "ga4/ganalytics.h"

namespace Qiv {

namespace {
constexpr int sendIntervalMsec = 3000;
} // namespace

// A new enum value that the slots use needs an entry here: they look up with operator[], which
// gives an empty text for a missing key and stores it in the map.
DataCollectionWrapper::DataCollectionWrapper(QObject *parent)
    : QObject(parent)
    , _pages {{GeneralSettings, QStringLiteral("GeneralSetting")}, {AccountSettings, QStringLiteral("AccountSettings")}}
    , _elements {
          {PrivacyPolicy, QStringLiteral("PrivacyPolicy")},
          {OpenSourceComponents, QStringLiteral("OpenSourceComponents")},
          {LegalNotice, QStringLiteral("LegalNotice")},
          {MoreInformation, QStringLiteral("MoreInformation")},
          {ServerNotifications, QStringLiteral("ServerNotifications")},
          {AutoStart, QStringLiteral("AutoStart")},
          {ToogleSendData, QStringLiteral("ToogleSendData")},
          {AutoCheckforUpdate, QStringLiteral("AutoCheckforUpdate")},
      }
    , _events {
          {Click, QStringLiteral("click")},
          {Open, QStringLiteral("screen_view")},
          {Login, QStringLiteral("login")},
          {Logout, QStringLiteral("logout")},
      }
{
}

void DataCollectionWrapper::initDataCollection()
{
    GAnalytics *analytics = GAnalytics::getInstance();
    analytics->setMeasurementId(GAnalytics::configuredMeasurementId());
    analytics->setSendInterval(sendIntervalMsec);
    analytics->setLogLevel(GAnalytics::Debug);
    analytics->enableValidation(false);
}

void DataCollectionWrapper::trackEvent(const QString &screenName, const QString &eventName)
{
    GAnalytics::getInstance()->sendEvent(screenName, eventName);
}

void DataCollectionWrapper::trackEventImmediately(const QString &screenName, const QString &eventName)
{
    GAnalytics::getInstance()->sendEventImmediatley(screenName, eventName);
}

void DataCollectionWrapper::setClientID(const QString &clientId)
{
    GAnalytics::getInstance()->setClientID(clientId);
}

void DataCollectionWrapper::setSendData(bool sendData)
{
    GAnalytics::getInstance()->enable(sendData);
}

void DataCollectionWrapper::setAccount(const AccountPtr &account)
{
    GAnalytics::getInstance()->setAccount(account);
}

// For example, AccountSettings with LegalNotice sends the event "LegalNotice" on the screen
// "AccountSettings".
void DataCollectionWrapper::clicked(TrackingPage page, TrackingElement element)
{
    trackEvent(_pages[page], _elements[element]);
}

void DataCollectionWrapper::opened(TrackingPage page)
{
    trackEvent(_pages[page], _events[Open]);
}

void DataCollectionWrapper::login()
{
    trackEvent(QString(), _events[Login]);
}

// Unlike the other slots this takes the immediate path, which triggers posting itself rather than
// leaving it to the 3000 ms timer.
void DataCollectionWrapper::accountRemoved()
{
    trackEventImmediately(QString(), _events[Logout]);
}

} // namespace Qiv
