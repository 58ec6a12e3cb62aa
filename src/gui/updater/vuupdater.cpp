/*
 * Fetches the update feed and turns the outcome into a download state and a status text.
 * checkForUpdate() sends the request and starts the watchdog; the finished reply lands in
 * slotVersionInfoArrived(), which follows a redirect with a new request, hands a parsed feed to
 * versionInfoArrived(), or ends in CheckFailed. _reply marks the check in flight: while it is set
 * no second check starts, so it has to be cleared before the next request. The state changes go
 * through setDownloadState(), which also emits the change and announcement signals.
 */
#include "updater/vuupdater.h"

#include "config/configfile.h"
#include "helpers/guiutility.h"
#include "network/accessmanager.h"
#include "network/replysizelimit.h"
#include "utility.h"

#include <QNetworkReply>
#include <QSettings>
#include <QTimer>

using namespace std::chrono_literals;

namespace Qiv {

namespace {

constexpr auto defaultWatchdogInterval = 30s;
/// Watchdog expiries after which a check that still has no reply is aborted.
constexpr int expiriesBeforeAbort = 2;

/// The web page as link target and text in rich text. Rich text takes attribute values as written,
/// without resolving entities, so the address is escaped by percent-encoding instead: no character
/// of it can end the attribute or start markup, and the link leads exactly to the page.
QString linkTarget(const QUrl &page)
{
    // toEncoded() leaves an apostrophe as it is, but the status texts put the address between
    // apostrophes: a'b has to become a%27b. The encoded form is plain ASCII, so fromLatin1() loses
    // nothing.
    return QString::fromLatin1(page.toEncoded().replace('\'', "%27"));
}

} // namespace

VuUpdater::VuUpdater(const QUrl &url)
    : _updateUrl(url)
    , _accessManager(new AccessManager(this))
    , _timeoutWatchdog(new QTimer(this))
{
    // The timer is not single-shot: it goes on expiring until it is stopped, which slotTimedOut()
    // needs to reach its second expiry.
    _timeoutWatchdog->setInterval(defaultWatchdogInterval);
    connect(_timeoutWatchdog, &QTimer::timeout, this, &VuUpdater::slotTimedOut);
}

void VuUpdater::setUpdateUrl(const QUrl &url)
{
    if (url == _updateUrl)
        return;
    _updateUrl = url;
    if (!_reply)
        return;
    // The running check asks for the old channel: its answer would stand until the next check.
    qCInfo(lcUpdater) << "The update channel changed during a check, checking again for the new one";
    // _reply has to be empty before checkForUpdate() runs below, which would otherwise take the
    // old request for a running check and return.
    QNetworkReply *reply = std::exchange(_reply, nullptr);
    // Disconnected before abort(), since abort() emits finished() and slotVersionInfoArrived()
    // would report the dropped request as CheckFailed.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    _timeoutWatchdog->stop();
    checkForUpdate();
}

void VuUpdater::setWatchdogInterval(std::chrono::milliseconds interval)
{
    _timeoutWatchdog->setInterval(interval);
}

void VuUpdater::checkForUpdate()
{
    if (_reply) {
        qCInfo(lcUpdater) << "An update check is already running, not starting another one";
        return;
    }
    // Both counters belong to one whole check; the requests sent for redirects do not reset them.
    _redirects = 0;
    _expiries = 0;
    sendRequest(_updateUrl);
    // Started here and not in sendRequest(), so a check and its redirects share one interval
    // counted from the first request.
    _timeoutWatchdog->start();
    setDownloadState(Checking);
}

void VuUpdater::sendRequest(const QUrl &url)
{
    // Overwrites _reply, so a caller must have let go of the previous reply first.
    _reply = _accessManager->get(QNetworkRequest(url));
    ReplySizeLimit::apply(_reply, ReplySizeLimit::maxUpdateFeed);
    connect(_reply, &QNetworkReply::finished, this, &VuUpdater::slotVersionInfoArrived);
}

bool VuUpdater::followRedirect(const QUrl &target)
{
    // Compared before it is raised: the first three redirects find 0, 1 and 2 and pass, a fourth
    // finds 3 and is refused.
    if (_redirects >= maxRedirects) {
        qCWarning(lcUpdater) << "Too many redirects of the update check, not following the one to" << target;
        return false;
    }
    // The feed is protected by nothing but its connection: it never comes over anything less.
    if (target.scheme() != QLatin1String("https")) {
        qCWarning(lcUpdater) << "Refusing to follow the update check's redirect to" << target;
        return false;
    }
    ++_redirects;
    qCInfo(lcUpdater) << "Following the update check's redirect to" << target;
    sendRequest(target);
    return true;
}

// The first expiry only changes the state and leaves the request running; the second one aborts
// it. abort() emits finished(), so slotVersionInfoArrived() then clears _reply and stops the
// watchdog.
void VuUpdater::slotTimedOut()
{
    ++_expiries;
    setDownloadState(CheckFailed);
    if (_expiries >= expiriesBeforeAbort && _reply) {
        qCWarning(lcUpdater) << "The update server did not answer, aborting the check";
        _reply->abort();
    }
}

void VuUpdater::slotVersionInfoArrived()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    qCDebug(lcUpdater) << "received a reply";
    // The deletion waits for the event loop, so the reply can still be read below. _reply is
    // cleared at once, because followRedirect() stores the next request in it.
    reply->deleteLater();
    _reply = nullptr;

    const QUrl redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (reply->error() == QNetworkReply::NoError && redirectTarget.isValid()) {
        // A relative target is resolved against the address that answered. On success the method
        // returns with the watchdog still running, as the check goes on.
        if (followRedirect(reply->url().resolved(redirectTarget)))
            return;
        _timeoutWatchdog->stop();
        setDownloadState(CheckFailed);
        return;
    }
    _timeoutWatchdog->stop();

    // Tested ahead of the general error, so an oversized feed gets its own message in the log.
    if (ReplySizeLimit::wasExceeded(reply)) {
        qCWarning(lcUpdater) << "The update information is larger than" << ReplySizeLimit::maxUpdateFeed << "bytes";
        setDownloadState(CheckFailed);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUpdater) << "Failed to reach version check url: " << reply->errorString();
        setDownloadState(CheckFailed);
        return;
    }

    bool ok = false;
    // The result replaces _updateInfo even when parsing fails. After a success nothing here leaves
    // Checking: the next state is up to versionInfoArrived().
    _updateInfo = UpdateInfo::parseString(QString::fromUtf8(reply->readAll()), &ok);
    if (ok) {
        versionInfoArrived(_updateInfo);
    } else {
        qCWarning(lcUpdater) << "Could not parse update information.";
        setDownloadState(CheckFailed);
    }
}

void VuUpdater::setDownloadState(DownloadState state)
{
    const DownloadState oldState = _state;
    // Stored before the signals go out, so statusString() already describes the new state. A
    // repeated NewVersionAvailable is announced once, but one reached again by way of Checking is
    // announced again.
    _state = state;
    Q_EMIT downloadStateChanged();
    if (state == UpdateDownloaded || (state == NewVersionAvailable && oldState != NewVersionAvailable))
        Q_EMIT newUpdateAvailable(tr("Update Check"), statusString(PlainFormat), webUrl());
}

QUrl VuUpdater::webUrl() const
{
    // A missing page, an address without a scheme or one such as file: all give an empty QUrl.
    const QUrl page(_updateInfo.web().trimmed());
    if (!page.isValid() || (page.scheme() != QLatin1String("http") && page.scheme() != QLatin1String("https")))
        return QUrl();
    return page;
}

void VuUpdater::backgroundCheckForUpdate()
{
    switch (_state) {
    case NotChecked:
    case LatestVersion:
    case DownloadError:
    // The state is also CheckFailed between the two watchdog expiries; checkForUpdate() then finds
    // _reply set and starts nothing.
    case CheckFailed:
        qCInfo(lcUpdater) << "Checking for available update";
        checkForUpdate();
        break;
    case UpdateDownloaded:
        qCInfo(lcUpdater) << "Update is downloaded, skip new check.";
        break;
    case NewVersionAvailable:
        qCInfo(lcUpdater) << "Update is only available through system, skip check.";
        break;
    case Checking:
    case DownloadInProgress:
        break;
    }
}

QString VuUpdater::statusString(UpdateStatusStringFormat format) const
{
    // The feed's texts are the server's: plain text stays as it is, rich text gets them escaped.
    const bool rich = format == LinkFormat;
    const QString versionString = rich ? Utility::escape(_updateInfo.versionString()) : _updateInfo.versionString();
    const QString pageText = rich ? linkTarget(webUrl()) : webUrl().toString();
    switch (_state) {
    case NotChecked:
        break;
    case Checking:
        return tr("Checking update server …");
    case LatestVersion: {
        const ConfigFile config;
        if (config.serverHasValidSubscription())
            return tr("You are using the %1 update channel. Your installation is the latest version.")
                .arg(config.currentUpdateChannel());
        return tr("No updates available. Your installation is the latest version.");
    }
    case DownloadInProgress:
        return tr("Downloading %1 …").arg(versionString);
    case UpdateDownloaded:
        return tr("%1 available. Restart application to start the update.").arg(versionString);
    case DownloadError:
        if (rich)
            return tr("Could not download update. Please open <a href='%1'>%1</a> to download the update manually.")
                .arg(pageText);
        return tr("Could not download update. Please open %1 to download the update manually.").arg(pageText);
    case CheckFailed:
        return tr("Could not check for new updates.");
    case NewVersionAvailable:
        // One arg() call fills in both values, so a percent sequence in the version text is not
        // taken for a placeholder.
        if (rich)
            return tr("New %1 is available. Please open <a href='%2'>%2</a> to download the update.")
                .arg(versionString, pageText);
        return tr("New %1 is available. Please open %2 to download the update.").arg(versionString, pageText);
    }
    return tr("Update status is unknown: Did not check for new updates.");
}

void VuUpdater::slotOpenUpdateUrl()
{
    Utility::openBrowser(webUrl());
}

void VuUpdater::slotStartInstaller()
{
    const QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    // Read only to name the installer in the log.
    const QString installer = settings.value(QStringLiteral("Updater/updateAvailable")).toString();
    qCWarning(lcUpdater) << "Not running the updater" << installer
                         << "- this program cannot verify the signature of an installer";
}

} // namespace Qiv

#include "moc_vuupdater.cpp"
