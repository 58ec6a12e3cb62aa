#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace Qiv {

/// Keeps the paths of files that a sync found locked by another program and reports each one,
/// once, at the first check that finds it free again. Checks run at a fixed interval
/// (Timings::lockWatcherInterval, read when the watcher is made), also while nothing is watched. GUI
/// thread only.
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LockWatcher(QObject *parent = nullptr);

    /// Watches the path until it is found unlocked; a path already watched stays once.
    void addFile(const QString &path);
    [[nodiscard]] bool contains(const QString &path) const { return _watchedPaths.contains(path); }

Q_SIGNALS:
    /// A watched path is no longer locked; it is no longer watched.
    void fileUnlocked(const QString &path);

private Q_SLOTS:
    void checkFiles();

private:
    QSet<QString> _watchedPaths;
    QTimer _timer;
};

} // namespace Qiv
