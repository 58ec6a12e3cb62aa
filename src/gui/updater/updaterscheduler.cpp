#include "updater/updaterscheduler.h"

#include "config/configfile.h"
#include "updater/vuupdater.h"

#include <QTimer>

namespace Qiv {

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : UpdaterScheduler(parent, Timing())
{
}

UpdaterScheduler::UpdaterScheduler(QObject *parent, Timing timing)
    : QObject(parent)
    , _interval(timing.interval ? std::move(timing.interval) : [] { return ConfigFile().updateCheckInterval(); })
    , _updateCheckTimer(new QTimer(this))
{
    connect(_updateCheckTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);

    // The update framework's driver reaches the user through its own dialogs: only the feed reader
    // is relayed.
    if (auto updater = qobject_cast<VuUpdater *>(Updater::instance())) {
        connect(updater, &VuUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(updater, &VuUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }

    QTimer::singleShot(timing.firstCheck, this, &UpdaterScheduler::slotTimerFired);
    _updateCheckTimer->start(_interval());
}

void UpdaterScheduler::slotTimerFired()
{
    const std::chrono::milliseconds interval = _interval();
    if (interval != _updateCheckTimer->intervalAsDuration()) {
        _updateCheckTimer->setInterval(interval);
        qCInfo(lcUpdater).nospace() << "Setting new update check interval " << interval.count();
    }

    const ConfigFile config;
    if (!config.skipUpdateCheck() && config.autoUpdateCheck()) {
        if (Updater *updater = Updater::instance())
            updater->backgroundCheckForUpdate();
    } else {
        qCInfo(lcUpdater) << "Skipping update check because of config file";
    }
}

} // namespace Qiv

#include "moc_updaterscheduler.cpp"
