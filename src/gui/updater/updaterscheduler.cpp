/*
 * Triggers the background update checks, one after an initial delay and then one per configured
 * interval, both through slotTimerFired(), which rereads the configuration each time; it also
 * passes the feed reader's announcements on as its own signals.
 */
#include "updater/updaterscheduler.h"

#include "config/configfile.h"
#include "timings.h"
#include "updater/vuupdater.h"

#include <QTimer>

namespace Qiv {

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : QObject(parent)
    , _updateCheckTimer(new QTimer(this))
{
    connect(_updateCheckTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);

    // The update framework's driver reaches the user through its own dialogs: only the feed reader
    // is relayed.
    if (auto updater = qobject_cast<VuUpdater *>(Updater::instance())) {
        // A null updater fails the cast too; the timers below start regardless.
        connect(updater, &VuUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(updater, &VuUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }

    QTimer::singleShot(Timings::current().updateFirstCheckDelay, this, &UpdaterScheduler::slotTimerFired);
    _updateCheckTimer->start(ConfigFile().updateCheckInterval());
}

void UpdaterScheduler::slotTimerFired()
{
    const std::chrono::milliseconds interval = ConfigFile().updateCheckInterval();
    // Setting the interval restarts a running timer, so it is done only on a change.
    if (interval != _updateCheckTimer->intervalAsDuration()) {
        _updateCheckTimer->setInterval(interval);
        qCInfo(lcUpdater).nospace() << "Setting new update check interval " << interval.count();
    }

    const ConfigFile config;
    // The timer keeps running while checks are switched off, so switching them on takes effect at
    // the next firing.
    if (!config.skipUpdateCheck() && config.autoUpdateCheck()) {
        if (Updater *updater = Updater::instance())
            updater->backgroundCheckForUpdate();
    } else {
        qCInfo(lcUpdater) << "Skipping update check because of config file";
    }
}

} // namespace Qiv

#include "moc_updaterscheduler.cpp"
