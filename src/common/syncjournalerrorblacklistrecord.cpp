/*
 * Checks that a blacklist record names a path, a state and a time.
 */
#include "syncjournalerrorblacklistrecord.h"

namespace Qiv {

bool SyncJournalErrorBlacklistRecord::isValid() const
{
    return !_path.isEmpty() && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0) && _lastTryTime > 0;
}

} // namespace Qiv
