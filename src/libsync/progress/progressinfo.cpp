/*
 * Keeps the totals of a sync, in files and in bytes, and derives rates and remaining times from
 * them. Items enter the totals through adjustTotalsForFile(), report their bytes through
 * setProgressItem() and leave through setProgressComplete(); the totals must come first, because
 * completed amounts are capped at them. Once started, a timer folds what was done since its last
 * tick into smoothed rates. Estimates are computed from these on request.
 */
#include "progress/progressinfo.h"

#include <cmath>
#include <limits>

namespace Qiv {

namespace {

// Rates are amounts per tick and can be read as per second only because a tick lasts one second.
constexpr int EstimateIntervalMs = 1000;
constexpr double InitialMaxFilesPerSecond = 10.0;
constexpr double InitialMaxBytesPerSecond = 2000000.0;

/// Items that enter totals, items in transfer and completions.
bool isCountedItem(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_NONE:
    case TirvoEnums::TIRVO_INSTRUCTION_IGNORE:
    case TirvoEnums::TIRVO_INSTRUCTION_ERROR:
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA:
        return false;
    default:
        return true;
    }
}

/// Bounds to [0, 1]; not-a-number counts as 0.
double clampToUnit(double value)
{
    // The negated comparison also catches not-a-number, which "value <= 0.0" would let through.
    if (!(value > 0.0))
        return 0.0;
    return value > 1.0 ? 1.0 : value;
}

/// Converts a computed duration, saturating: a rate that has decayed towards zero yields an
/// enormous (or infinite) quotient, which must not wrap or become undefined.
quint64 toMilliseconds(double milliseconds)
{
    constexpr auto max = std::numeric_limits<quint64>::max();
    if (!(milliseconds > 0.0))
        return 0;
    // As a double the limit rounds up to 2^64, the first value that does not fit, so equality must
    // saturate too.
    if (milliseconds >= double(max))
        return max;
    return quint64(milliseconds);
}

} // namespace

bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    if (item.isDirectory() || item._type == TirvoEnums::ItemTypeVirtualFile
        || item._type == TirvoEnums::ItemTypeVirtualFileDehydration)
        return false;
    switch (item._instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_NEW:
    case TirvoEnums::TIRVO_INSTRUCTION_CONFLICT:
    case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
    case TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE:
        return true;
    default:
        return false;
    }
}

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates result;
    result.estimatedBandwidth = qint64(_progressPerSec);
    if (_progressPerSec != 0)
        result.estimatedEta = toMilliseconds(std::round(double(_total - _completed) / _progressPerSec) * 1000.0);
    else if (_completed < _total)
        // Nothing measured yet: what remains takes unknown time, which no text may call "0 seconds".
        result.estimatedEta = std::numeric_limits<quint64>::max();
    return result;
}

void ProgressInfo::Progress::update()
{
    // The first update takes the observed amount as it is; later ones smooth with up to 0.9.
    const double smoothing = 0.9 * (1.0 - _initialSmoothing);
    // From a start of 1, the weight of the old rate runs 0, 0.27, 0.459 and on towards 0.9.
    _initialSmoothing *= 0.7;
    // With a weight of 0.27, an old rate of 100 and 200 done since the last tick, the new rate is
    // 27 + 146 = 173.
    _progressPerSec = smoothing * _progressPerSec + (1.0 - smoothing) * double(_completed - _prevCompleted);
    _prevCompleted = _completed;
}

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    // Keeps the remaining amount from going negative when more arrives than was announced.
    _completed = std::min(completed, _total);
    // A counter that goes back must not yield a negative rate.
    _prevCompleted = std::min(_prevCompleted, _completed);
}

ProgressInfo::ProgressInfo()
{
    _updateEstimatesTimer.setInterval(EstimateIntervalMs);
    connect(&_updateEstimatesTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

void ProgressInfo::reset()
{
    _status = Starting;
    _currentItems.clear();
    _currentDiscoveredRemoteFolder.clear();
    _currentDiscoveredLocalFolder.clear();
    // Fresh objects also restore the initial smoothing, so the next run's first tick counts in
    // full again.
    _sizeProgress = Progress();
    _fileProgress = Progress();
    _totalSizeOfCompletedJobs = 0;
    _maxFilesPerSecond = InitialMaxFilesPerSecond;
    _maxBytesPerSecond = InitialMaxBytesPerSecond;
    _updateEstimatesTimer.stop();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::startEstimateUpdates()
{
    _updateEstimatesTimer.start(EstimateIntervalMs);
}

bool ProgressInfo::isUpdatingEstimates() const
{
    return _updateEstimatesTimer.isActive();
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!isCountedItem(item))
        return;
    _fileProgress._total += item._affectedItems;
    if (isSizeDependent(item))
        _sizeProgress._total += item._size;
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!isCountedItem(item))
        return;
    // Later reports reuse the entry, so the item's measured rate survives them.
    ProgressItem &current = _currentItems[item._file];
    current._item = item;
    // Must precede setCompleted(), which caps the amount at this total.
    current._progress._total = item._size;
    current._progress.setCompleted(completed);
    recomputeCompletedSize();
    _lastCompletedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!isCountedItem(item))
        return;
    // The item's partial bytes go before its full size is added, or they would count twice: after
    // 60 of 100 bytes, its share rises to 100, not 160.
    _currentItems.remove(item._file);
    _fileProgress.setCompleted(_fileProgress._completed + item._affectedItems);
    if (isSizeDependent(item))
        _totalSizeOfCompletedJobs += item._size;
    recomputeCompletedSize();
    _lastCompletedItem = item;
}

void ProgressInfo::recomputeCompletedSize()
{
    // Summed afresh each time, so a transfer that starts over at 0 leaves no stale bytes behind.
    qint64 sum = _totalSizeOfCompletedJobs;
    for (const ProgressItem &current : std::as_const(_currentItems)) {
        if (isSizeDependent(current._item))
            sum += current._progress._completed;
    }
    _sizeProgress.setCompleted(sum);
}

void ProgressInfo::updateEstimates()
{
    _sizeProgress.update();
    _fileProgress.update();
    for (ProgressItem &current : _currentItems)
        current._progress.update();
    // The maxima only grow until reset(), and never fall below their initial values, so dividing
    // by them is safe from zero.
    _maxFilesPerSecond = std::max(_maxFilesPerSecond, _fileProgress._progressPerSec);
    _maxBytesPerSecond = std::max(_maxBytesPerSecond, _sizeProgress._progressPerSec);
}

quint64 ProgressInfo::optimisticEta() const
{
    // Files and bytes are taken as done one after the other at the best rates: at the initial
    // maxima, 20 files and 10,000,000 bytes give 2000 + 5000 = 7000 ms.
    return toMilliseconds(double(_fileProgress.remaining()) / _maxFilesPerSecond * 1000.0
        + double(_sizeProgress.remaining()) / _maxBytesPerSecond * 1000.0);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    const Estimates fileEstimate = _fileProgress.estimates();
    if (_sizeProgress._total == 0)
        return fileEstimate;
    const Estimates sizeEstimate = _sizeProgress.estimates();

    // Many small files: the file rate is near its best while the byte rate is low. Then the
    // byte-based estimate is far too pessimistic, so blend in the optimistic one.
    const double nearMaxFileRate
        = clampToUnit((_fileProgress._progressPerSec - 0.5 * _maxFilesPerSecond) / ((0.8 - 0.5) * _maxFilesPerSecond));
    const double slowTransfer = 1.0
        - clampToUnit(
            (_sizeProgress._progressPerSec - 0.01 * _maxBytesPerSecond) / ((0.1 - 0.01) * _maxBytesPerSecond));
    // With maxima of 10 files and 2,000,000 bytes per second, current rates of 6.5 and 110,000
    // make both factors 0.5, so the optimistic time weighs 0.25.
    const double beOptimistic = nearMaxFileRate * slowTransfer;

    Estimates result;
    result.estimatedBandwidth = sizeEstimate.estimatedBandwidth;
    result.estimatedEta = toMilliseconds(
        (1.0 - beOptimistic) * double(sizeEstimate.estimatedEta) + beOptimistic * double(optimisticEta()));
    return result;
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    // For an item not in transfer, value() yields a default entry without adding one.
    return _currentItems.value(item._file)._progress.estimates();
}

bool ProgressInfo::trustEta() const
{
    // An optimistic 7000 ms lets estimates below 700,000 ms pass; an unknown time, the largest
    // quint64, then fails.
    return totalProgress().estimatedEta < 100 * optimisticEta();
}

} // namespace Qiv

#include "moc_progressinfo.cpp"
