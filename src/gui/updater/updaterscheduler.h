#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>

class QTimer;

namespace Qiv {

/// Fires the periodic update checks of Updater::instance(): the first one shortly after it is made,
/// then one per update-check interval of the settings, unless the settings skip update checks or
/// switch automatic checks off. Relays the passive notifier's announcement and restart request.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    /// When the checks come. Tests shorten the times.
    struct Timing
    {
        /// From construction to the first check.
        std::chrono::milliseconds firstCheck = std::chrono::seconds(3);
        /// The interval between checks, asked anew at each check; by default the settings' value.
        std::function<std::chrono::milliseconds()> interval;
    };

    explicit UpdaterScheduler(QObject *parent);
    UpdaterScheduler(QObject *parent, Timing timing);

Q_SIGNALS:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();

private Q_SLOTS:
    void slotTimerFired();

private:
    std::function<std::chrono::milliseconds()> _interval;
    QTimer *_updateCheckTimer;
};

} // namespace Qiv
