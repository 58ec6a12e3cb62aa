/*
 * Gives the process one analytics client that delegates to its GAnalyticsWorker, where the
 * settings, the timer and the events are kept. Most setters write straight into the worker's
 * fields, while enable() and the two send methods call its functions. The collection host and
 * measurement id can come from the environment, with constants of the build as fallback.
 */
#include "ga4/ganalytics.h"

#include "ga4/ganalyticsworker.h"

namespace Qiv {

GAnalytics::GAnalytics()
    : _worker(new GAnalyticsWorker(this))
{
}

GAnalytics::~GAnalytics()
{
    delete _worker;
}

GAnalytics *GAnalytics::getInstance()
{
    // Built at the first call and shared by all callers; C++ guarantees a single initialisation
    // even when threads race here.
    static GAnalytics instance;
    return &instance;
}

QString GAnalytics::configuredCollectionHost()
{
    // A variable set to an empty text counts as unset, so the environment can replace the built-in
    // host but not blank it; the measurement id below follows the same rule.
    const QString host = qEnvironmentVariable("BRIVEL_ANALYTICS_HOST");
    return host.isEmpty() ? QStringLiteral(MERRIXDESK_ANALYTICS_HOST) : host;
}

QString GAnalytics::configuredMeasurementId()
{
    const QString id = qEnvironmentVariable("BRIVEL_ANALYTICS_ID");
    return id.isEmpty() ? QStringLiteral(MERRIXDESK_ANALYTICS_ID) : id;
}

void GAnalytics::setMeasurementId(const QString &measurementId)
{
    _worker->_measurementId = measurementId;
}

void GAnalytics::setClientID(const QString &clientId)
{
    _worker->_clientID = clientId;
}

void GAnalytics::setAccount(const AccountPtr &account)
{
    _worker->_account = account;
}

void GAnalytics::setLanguage(const QString &language)
{
    _worker->_language = language;
}

QString GAnalytics::language() const
{
    return _worker->_language;
}

void GAnalytics::setLogLevel(LogLevel logLevel)
{
    _worker->_logLevel = logLevel;
}

GAnalytics::LogLevel GAnalytics::logLevel() const
{
    return _worker->_logLevel;
}

void GAnalytics::setSendInterval(int milliseconds)
{
    _worker->_timer.setInterval(milliseconds);
}

int GAnalytics::sendInterval() const
{
    return _worker->_timer.interval();
}

void GAnalytics::enable(bool state)
{
    _worker->enable(state);
}

bool GAnalytics::isEnabled() const
{
    return _worker->_isEnabled;
}

void GAnalytics::enableValidation(bool enabled)
{
    _worker->_isValidation = enabled;
}

void GAnalytics::setCollectionHost(const QString &host)
{
    _worker->_collectionHost = host;
}

void GAnalytics::setClock(std::function<QDateTime()> clock)
{
    _worker->_now = std::move(clock);
}

void GAnalytics::sendEvent(const QString &screenName, const QString &eventName)
{
    // The worker takes the event name first, the reverse of this method's order; both are strings,
    // so the compiler would not notice a swap.
    _worker->enqueQueryWithCurrentTime(eventName, screenName);
}

void GAnalytics::sendEventImmediatley(const QString &screenName, const QString &eventName)
{
    // The event must be handed over before postMessage() runs, or that call could not include it.
    _worker->enqueQueryWithCurrentTime(eventName, screenName);
    _worker->postMessage();
}

} // namespace Qiv
