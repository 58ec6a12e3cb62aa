#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QTimer;

namespace Qiv {

/// Fires the periodic update checks of Updater::instance(): the first one shortly after it is made
/// (Timings::updateFirstCheckDelay), then one per update-check interval of the settings, which it
/// reads anew at each check, unless the settings skip update checks or switch automatic checks off.
/// Relays the passive notifier's announcement and restart request.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    explicit UpdaterScheduler(QObject *parent);

Q_SIGNALS:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();

private Q_SLOTS:
    void slotTimerFired();

private:
    QTimer *_updateCheckTimer;
};

} // namespace Qiv
