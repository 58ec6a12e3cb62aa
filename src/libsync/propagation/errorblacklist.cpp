/*
 * Decides how long a failing item is left alone and how its failure is shown. An update reads the
 * journal's old entry, derives the next one from it, stores that and then adjusts the item's
 * status; an error that does not qualify removes the old entry instead.
 */
#include "propagation/errorblacklist.h"

#include "discovery/syncfileitem.h"
#include "propagation/brivelpropagator.h"
#include "syncjournaldb.h"
#include "timings.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Qiv {

namespace {

// The variable can raise the minimum but not lower it: 30 gives 30, while 10, an unset variable or
// text that is no number gives 25.
qint64 minBlacklistTime()
{
    static const qint64 value = [] {
        const qint64 fromEnvironment = qEnvironmentVariableIntValue("BRIVEL_BLACKLIST_TIME_MIN");
        return fromEnvironment >= 26 ? fromEnvironment : 25;
    }();
    return value;
}

// Kept at or above the minimum, because std::clamp requires ordered limits: a setting of 20 with
// the default minimum gives 25.
qint64 maxBlacklistTime()
{
    static const qint64 value = [] {
        const qint64 fromEnvironment = qEnvironmentVariableIntValue("BRIVEL_BLACKLIST_TIME_MAX");
        return std::max(fromEnvironment > 0 ? fromEnvironment : 86400, minBlacklistTime());
    }();
    return value;
}

} // namespace

SyncJournalErrorBlacklistRecord createBlacklistEntry(
    const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._path = item._file;
    entry._errorString = item.errorString();
    entry._lastTryModtime = item._modtime;
    entry._lastTryEtag = item._etag;
    entry._lastTryTime = Utility::qDateTimeToTime_t(Timings::current().currentDateTimeUtc());
    entry._renameTarget = item.renameTarget();
    entry._retryCount = old._retryCount + 1;
    entry._requestId = item.requestId();
    entry._errorCategory = SyncJournalErrorBlacklistRecord::Normal;

    // With the default limits, an old duration of 0 gives 25, followed by 125, 625, 3125, 15625,
    // 78125 and then 86400, where 390625 is cut off.
    entry._ignoreDuration = old._ignoreDuration * 5;
    if (item._httpErrorCode == 403) {
        qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode << ", blacklisting up to 1h only";
        // The cap precedes the clamp, so 3125 is followed by 3600 instead of 15625, but a
        // configured minimum above 3600 still wins.
        entry._ignoreDuration = std::min(entry._ignoreDuration, qint64(3600));
    } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
        qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode << ", maximum blacklist ignore time!";
        entry._ignoreDuration = maxBlacklistTime();
    }
    entry._ignoreDuration = std::clamp(entry._ignoreDuration, minBlacklistTime(), maxBlacklistTime());

    // Comes after the clamp, which would otherwise lift the 0 back to the minimum.
    if (item._status == SyncFileItem::SoftError) {
        // Counted, but the item is not held back.
        entry._ignoreDuration = 0;
    }
    // Full storage takes precedence when the listing failed as well.
    if (item._httpErrorCode == 507)
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
    else if (item._listingFailed)
        entry._errorCategory = SyncJournalErrorBlacklistRecord::FolderListing;
    return entry;
}

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord oldEntry = journal->errorBlacklistEntry(item._file);

    // An HTTP code alone is not enough; it must come with one of these error statuses, unless the
    // item is flagged explicitly.
    const bool mayBlacklist = item._errorMayBeBlacklisted || item._listingFailed
        || (item._httpErrorCode != 0
            && (item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
                || item._status == SyncFileItem::DetailError));
    if (!mayBlacklist) {
        if (oldEntry.isValid() && !journal->wipeErrorBlacklistEntry(item._file))
            qCWarning(lcPropagator) << "Could not remove the error blacklist entry of" << item._file;
        return;
    }

    // Derived before the status changes below, because createBlacklistEntry depends on seeing
    // SoftError.
    const SyncJournalErrorBlacklistRecord newEntry = createBlacklistEntry(oldEntry, item);
    if (!journal->setErrorBlacklistEntry(newEntry))
        qCWarning(lcPropagator) << "Could not record the error blacklist entry of" << item._file;

    // A first failure is recorded but keeps its own status, as the item had no entry yet. A soft
    // error has duration 0 and passes on to the next check.
    if (item._hasBlacklistEntry && newEntry._ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << newEntry._ignoreDuration << ", retry count "
                             << newEntry._retryCount;
        return;
    }
    // The first soft error gives count 1 and stays soft; the second in a row gives 2 and becomes a
    // normal error.
    if (item._status == SyncFileItem::SoftError && newEntry._retryCount > 1) {
        qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, "
                                << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

} // namespace Qiv
