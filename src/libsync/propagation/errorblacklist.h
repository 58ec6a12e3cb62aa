#pragma once

#include "syncjournalerrorblacklistrecord.h"

namespace Qiv {

class SyncFileItem;
class SyncJournalDb;

/// Records, escalates or clears the error-blacklist entry of a failed item. A repeatedly failing
/// item is then left alone for a growing time; the item's status may change (BlacklistedError when it
/// had an entry already, NormalError for a soft error that keeps coming back).
void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);

/// The next blacklist entry of an item that failed again after old. The ignore time grows fivefold
/// with every failure, within the limits of BRIVEL_BLACKLIST_TIME_MIN and BRIVEL_BLACKLIST_TIME_MAX
/// (25 s and 24 h by default, read once per process).
SyncJournalErrorBlacklistRecord createBlacklistEntry(
    const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item);

} // namespace Qiv
