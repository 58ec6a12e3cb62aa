/*
 * Holds a path's status as a tag and a separate shared flag, and turns the pair into one word for
 * the file manager's socket.
 */
#include "syncfilestatus.h"

namespace Qiv {

SyncFileStatus::SyncFileStatus(SyncFileStatusTag tag)
    : _tag(tag)
{
}

// Leaves the shared flag as it was.
void SyncFileStatus::set(SyncFileStatusTag tag)
{
    _tag = tag;
}

SyncFileStatus::SyncFileStatusTag SyncFileStatus::tag() const
{
    return _tag;
}

void SyncFileStatus::setShared(bool isShared)
{
    _shared = isShared;
}

bool SyncFileStatus::shared() const
{
    return _shared;
}

QByteArray SyncFileStatus::toSocketAPIString() const
{
    QByteArray statusString;
    switch (_tag) {
    case TagNone:
        statusString = QByteArrayLiteral("NOP");
        break;
    case TagSyncing:
        statusString = QByteArrayLiteral("SYNC");
        break;
    case TagWarning:
    case TagExcluded:
        statusString = QByteArrayLiteral("IGNORE");
        break;
    case TagUpToDate:
        statusString = QByteArrayLiteral("OK");
        break;
    case TagError:
        statusString = QByteArrayLiteral("ERROR");
        break;
    }
    // The suffix follows whatever word the tag gave: a shared up-to-date item yields OK+SWM, a
    // shared one without a status NOP+SWM.
    if (_shared)
        statusString += QByteArrayLiteral("+SWM");
    return statusString;
}

} // namespace Qiv
