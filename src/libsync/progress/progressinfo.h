#pragma once

#include "discovery/syncfileitem.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

namespace Qiv {

/// The progress of one sync run of one folder.
///
/// The sync engine owns one, fills it while it discovers and propagates items, and hands it by
/// reference to the user interface. It counts files and bytes, keeps the items in transfer, and
/// estimates rates and the remaining time with exponentially smoothed rates refreshed once a second.
/// Main thread only.
class ProgressInfo : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Starting, // a sync has started
        Discovering, // discovery has begun
        Reconciling, // discovery has finished
        Propagating, // propagation has started
        Finished, // propagation has finished
    };

    struct Estimates
    {
        /// Amount per second.
        qint64 estimatedBandwidth = 0;
        /// Milliseconds.
        quint64 estimatedEta = 0;
    };

    /// A counter of bytes, of files, or of one item's bytes, with its smoothed rate.
    class Progress
    {
    public:
        [[nodiscard]] Estimates estimates() const;
        [[nodiscard]] qint64 completed() const { return _completed; }
        [[nodiscard]] qint64 remaining() const { return _total - _completed; }

    private:
        /// Refreshes the smoothed rate; called once per estimate tick.
        void update();
        /// Sets the completed amount, clamped to the total.
        void setCompleted(qint64 completed);

        double _progressPerSec = 0; // smoothed amount per update, that is per second
        qint64 _prevCompleted = 0;
        double _initialSmoothing = 1.0; // shrinks at every update so the first estimates follow quickly
        qint64 _completed = 0;
        qint64 _total = 0;

        friend class ProgressInfo;
    };

    struct ProgressItem
    {
        SyncFileItem _item;
        Progress _progress;
    };

    ProgressInfo();

    /// Whether the item's bytes are transferred: files (not virtual ones) that are new, changed,
    /// in conflict or change type.
    [[nodiscard]] static bool isSizeDependent(const SyncFileItem &item);

    [[nodiscard]] Status status() const { return _status; }
    void reset();

    void startEstimateUpdates();
    [[nodiscard]] bool isUpdatingEstimates() const;

    /// Adds an announced item to the totals.
    void adjustTotalsForFile(const SyncFileItem &item);

    [[nodiscard]] qint64 totalFiles() const { return _fileProgress._total; }
    [[nodiscard]] qint64 completedFiles() const { return _fileProgress._completed; }
    [[nodiscard]] qint64 totalSize() const { return _sizeProgress._total; }
    [[nodiscard]] qint64 completedSize() const { return _sizeProgress._completed; }
    /// The ordinal of the file being worked on.
    [[nodiscard]] qint64 currentFile() const { return completedFiles() + _currentItems.size(); }

    /// An item in transfer has `completed` bytes done.
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    [[nodiscard]] Estimates totalProgress() const;
    [[nodiscard]] Estimates fileProgress(const SyncFileItem &item) const;
    /// The remaining time at the fastest rates seen, in milliseconds.
    [[nodiscard]] quint64 optimisticEta() const;
    /// Whether totalProgress() is plausible next to optimisticEta().
    [[nodiscard]] bool trustEta() const;

    Status _status = Starting;
    QHash<QString, ProgressItem> _currentItems;
    SyncFileItem _lastCompletedItem;
    QString _currentDiscoveredRemoteFolder;
    QString _currentDiscoveredLocalFolder;

private Q_SLOTS:
    void updateEstimates();

private:
    void recomputeCompletedSize();

    QTimer _updateEstimatesTimer;
    Progress _sizeProgress;
    Progress _fileProgress;
    qint64 _totalSizeOfCompletedJobs = 0;
    double _maxFilesPerSecond = 10.0;
    double _maxBytesPerSecond = 2000000.0;
};

} // namespace Qiv
