#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace Qiv {

class Folder;

/// The folders waiting to sync, front first, and the timer that starts the next run: a run starts
/// a pause after the one before, which grows with that run's duration. It does not own the folders;
/// one deleted while it waits drops out. The folder manager holds it, starts the runs on startDue and
/// keeps the queue's folders among its own. GUI thread only.
class FolderSyncQueue : public QObject
{
    Q_OBJECT
public:
    explicit FolderSyncQueue(QObject *parent = nullptr);

    /// The pause before the next start after a run of that duration: the square root of its
    /// milliseconds / 20 * 1000, kept between 100 and 60000.
    static qint64 pauseAfterRun(qint64 lastRunDurationMsec);

    /// The waiting folders that still exist, front first.
    [[nodiscard]] QList<Folder *> folders() const;
    [[nodiscard]] bool contains(Folder *folder) const { return _scheduledFolders.contains(folder); }
    [[nodiscard]] bool isEmpty() const { return _scheduledFolders.isEmpty(); }
    /// Entries, deleted folders included.
    [[nodiscard]] qsizetype size() const { return _scheduledFolders.size(); }
    void append(Folder *folder) { _scheduledFolders.append(folder); }
    /// Puts the folder at the front, taking it from where it waited.
    void prepend(Folder *folder);
    /// Takes the folder out; whether it waited.
    bool remove(Folder *folder) { return _scheduledFolders.removeAll(folder) > 0; }
    /// Takes out the existing folders for which `predicate` holds.
    void removeIf(const std::function<bool(Folder *folder)> &predicate);
    /// Empties the queue and forgets the last run's folder.
    void clear();
    /// Takes entries from the front up to the first folder that can sync, which it returns; null when
    /// none can (the queue is empty then).
    Folder *takeFirstThatCanSync();

    /// The folder whose run ended last; its duration sets the pause before the next start.
    void setLastSyncFolder(Folder *folder) { _lastSyncFolder = folder; }
    /// Makes the next arming of the start timer use no delay.
    void requestImmediateStart() { _immediateSyncRequested = true; }
    /// A run was started: later starts pause after the run before.
    void noteRunStarted() { _startedARun = true; }
    /// Arms the start timer unless it runs or the queue is empty. The delay is the pause after the
    /// last run; the first run started waits for nothing. The caller makes sure no sync runs.
    void startSoon();
    [[nodiscard]] const QTimer &startTimer() const { return _startScheduledSyncTimer; }

Q_SIGNALS:
    /// The start timer ran out: the next folder is to start.
    void startDue();

private:
    QList<QPointer<Folder>> _scheduledFolders;
    QPointer<Folder> _lastSyncFolder;
    QTimer _startScheduledSyncTimer;
    bool _immediateSyncRequested = false;
    /// Whether a run has been started: until then there is no run to pause after.
    bool _startedARun = false;
};

} // namespace Qiv
