#pragma once

#include "updater/updateinfo.h"
#include "updater/updater.h"

#include <QPointer>
#include <QUrl>
#include <chrono>

class QNetworkReply;
class QTimer;

namespace Qiv {

class AccessManager;

/// An updater that reads the update feed itself: a plain GET of the update address, whose reply is
/// parsed into an UpdateInfo and handed to versionInfoArrived(). It keeps a download state, gives
/// the status texts of the settings page and announces a newer version with newUpdateAvailable().
///
/// One check runs at a time: a check asked for while one is in flight is ignored. Redirects are
/// followed up to three times, only to https addresses. A watchdog marks a check that takes longer
/// than its interval (30 s) as failed and aborts the request after twice that time; a reply that
/// comes in between is still handled. The feed carries no signature, so nothing it names is ever
/// downloaded or run here.
class VuUpdater : public Updater
{
    Q_OBJECT
public:
    enum DownloadState {
        NotChecked = 0,
        Checking,
        LatestVersion,
        DownloadInProgress,
        UpdateDownloaded,
        DownloadError,
        CheckFailed,
        NewVersionAvailable,
    };
    Q_ENUM(DownloadState)

    enum UpdateStatusStringFormat {
        PlainFormat, ///< plain text, for notifications
        LinkFormat, ///< rich text with the web page as an escaped link, for the settings page
    };
    Q_ENUM(UpdateStatusStringFormat)

    /// The most redirects a check follows.
    static constexpr int maxRedirects = 3;

    explicit VuUpdater(const QUrl &url);

    /// The address of the next check.
    void setUpdateUrl(const QUrl &url);
    /// The watchdog's interval (30 s); the request is aborted after two intervals. Tests shorten it.
    void setWatchdogInterval(std::chrono::milliseconds interval);

    void checkForUpdate() override;

    [[nodiscard]] QString statusString(UpdateStatusStringFormat format = PlainFormat) const;
    [[nodiscard]] DownloadState downloadState() const { return _state; }
    /// Stores the state and emits downloadStateChanged(), also for an unchanged state; entering
    /// NewVersionAvailable from another state, or UpdateDownloaded, announces the version.
    void setDownloadState(DownloadState state);

    /// The web page of the last feed when it is a valid http or https address; otherwise empty,
    /// as if the feed named none.
    [[nodiscard]] QUrl webUrl() const;

Q_SIGNALS:
    void downloadStateChanged();
    /// A newer version: the header "Update Check", the plain status text and the web page.
    void newUpdateAvailable(const QString &header, const QString &message, const QUrl &webUrl);
    /// Declared for the scheduler's relay; no updater of this program asks for a restart.
    void requestRestart();

public Q_SLOTS:
    /// Would start a downloaded installer. This program has no way to verify an installer's
    /// signature, so it refuses every one: nothing is run, the state and settings stay as they are.
    void slotStartInstaller();

protected Q_SLOTS:
    void backgroundCheckForUpdate() override;
    /// Opens the web page of the last feed in the browser (http and https only).
    void slotOpenUpdateUrl();

protected:
    /// Called with each successfully parsed feed.
    virtual void versionInfoArrived(const UpdateInfo &info) = 0;
    [[nodiscard]] const UpdateInfo &updateInfo() const { return _updateInfo; }

private Q_SLOTS:
    void slotVersionInfoArrived();
    void slotTimedOut();

private:
    void sendRequest(const QUrl &url);
    /// Sends the check on to a redirect's target; false when it may not go there.
    bool followRedirect(const QUrl &target);

    QUrl _updateUrl;
    DownloadState _state = NotChecked;
    AccessManager *_accessManager;
    QTimer *_timeoutWatchdog;
    UpdateInfo _updateInfo;
    /// The check in flight.
    QPointer<QNetworkReply> _reply;
    /// Watchdog expiries and redirects of the check in flight.
    int _expiries = 0;
    int _redirects = 0;
};

} // namespace Qiv
