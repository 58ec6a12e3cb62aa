/*
 * Supplies the texts that describe a sync item, finished or under way, and the one object whose
 * signals carry progress to its receivers. Both text functions choose by the item's instruction
 * and, for plain transfers, by its direction too. The dispatcher keeps no progress itself: what it
 * is given goes straight out as a signal.
 */
#include "progress/progressdispatcher.h"

#include <QCoreApplication>

namespace Qiv {

// Without a default label, a compiler that warns about unhandled enumerators points here when an
// instruction is added.
QString Progress::asResultString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleted");
    case TirvoEnums::TIRVO_INSTRUCTION_RENAME:
    case TirvoEnums::TIRVO_INSTRUCTION_EVAL_RENAME:
        // Translations of this text must keep the %1, which takes the new path.
        return QCoreApplication::translate("progress", "Moved to %1").arg(item.renameTarget());
    case TirvoEnums::TIRVO_INSTRUCTION_NEW:
    case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
    case TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE:
        // The direction is tested before the type, so an item going up reads "Uploaded" even if it
        // is a virtual file. The virtual file types matter only for the rest: a new item of type
        // ItemTypeVirtualFile going down gives "Virtual file created".
        if (item._direction == SyncFileItem::Up)
            return QCoreApplication::translate("progress", "Uploaded");
        if (item._type == TirvoEnums::ItemTypeVirtualFileDehydration)
            return QCoreApplication::translate("progress", "Replaced by virtual file");
        if (item._type == TirvoEnums::ItemTypeVirtualFile)
            return QCoreApplication::translate("progress", "Virtual file created");
        return QCoreApplication::translate("progress", "Downloaded");
    case TirvoEnums::TIRVO_INSTRUCTION_CONFLICT:
        return QCoreApplication::translate(
            "progress", "Server version downloaded, copied changed local file into conflict file");
    case TirvoEnums::TIRVO_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignored");
    case TirvoEnums::TIRVO_INSTRUCTION_STAT_ERROR:
        return QCoreApplication::translate("progress", "Filesystem access error");
    case TirvoEnums::TIRVO_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updated local metadata");
    case TirvoEnums::TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT:
        return QCoreApplication::translate(
            "progress", "Server version downloaded, copied changed local file into case conflict conflict file");
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updated local virtual files metadata");
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updated end-to-end encryption metadata");
    // These share the fallback text with values outside the enumeration.
    case TirvoEnums::TIRVO_INSTRUCTION_NONE:
    case TirvoEnums::TIRVO_INSTRUCTION_EVAL:
        break;
    }
    return QCoreApplication::translate("progress", "Unknown");
}

// Coarser than asResultString(): conflicts and case clashes count as plain transfers, and virtual
// files are not told apart. An instruction without an action gives an empty string here, not
// "Unknown", so callers must be ready for one.
QString Progress::asActionString(const SyncFileItem &item)
{
    switch (item._instruction) {
    case TirvoEnums::TIRVO_INSTRUCTION_REMOVE:
        return QCoreApplication::translate("progress", "Deleting");
    case TirvoEnums::TIRVO_INSTRUCTION_RENAME:
    case TirvoEnums::TIRVO_INSTRUCTION_EVAL_RENAME:
        return QCoreApplication::translate("progress", "Moving");
    case TirvoEnums::TIRVO_INSTRUCTION_NEW:
    case TirvoEnums::TIRVO_INSTRUCTION_CONFLICT:
    case TirvoEnums::TIRVO_INSTRUCTION_SYNC:
    case TirvoEnums::TIRVO_INSTRUCTION_TYPE_CHANGE:
    case TirvoEnums::TIRVO_INSTRUCTION_CASE_CLASH_CONFLICT:
        if (item._direction == SyncFileItem::Up)
            return QCoreApplication::translate("progress", "Uploading");
        return QCoreApplication::translate("progress", "Downloading");
    case TirvoEnums::TIRVO_INSTRUCTION_IGNORE:
        return QCoreApplication::translate("progress", "Ignoring");
    case TirvoEnums::TIRVO_INSTRUCTION_STAT_ERROR:
    case TirvoEnums::TIRVO_INSTRUCTION_ERROR:
        return QCoreApplication::translate("progress", "Error");
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA:
        return QCoreApplication::translate("progress", "Updating local metadata");
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_VFS_METADATA:
        return QCoreApplication::translate("progress", "Updating local virtual files metadata");
    case TirvoEnums::TIRVO_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return QCoreApplication::translate("progress", "Updating end-to-end encryption metadata");
    case TirvoEnums::TIRVO_INSTRUCTION_NONE:
    case TirvoEnums::TIRVO_INSTRUCTION_EVAL:
        break;
    }
    return QString();
}

ProgressDispatcher::ProgressDispatcher(QObject *parent)
    : QObject(parent)
{
}

ProgressDispatcher *ProgressDispatcher::instance()
{
    // Created on first use, on the main thread during start-up; lives until the process ends.
    static ProgressDispatcher *dispatcher = new ProgressDispatcher;
    // The initialisation of the static runs once even if threads race for it, but the object
    // belongs to the thread that called first. As it is never deleted, the pointer stays valid
    // during static destruction too.
    return dispatcher;
}

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    // Progress without a folder name is dropped silently.
    if (folder.isEmpty())
        return;
    // Directly connected receivers run before this returns, while the reference is still valid. A
    // queued connection would need a copy, which a QObject does not allow.
    Q_EMIT progressInfo(folder, progress);
}

} // namespace Qiv

#include "moc_progressdispatcher.cpp"
