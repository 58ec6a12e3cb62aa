#pragma once

#include "discovery/syncfileitem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace Qiv {

/// The summary of the latest sync run of one folder: its overall status, the error texts of failed
/// items, counters of what changed locally and the first item of each kind of change.
class SyncResult
{
    Q_GADGET
    Q_DECLARE_TR_FUNCTIONS(SyncResult)

public:
    /// The state of a folder's sync.
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    [[nodiscard]] Status status() const { return _status; }
    /// Also records the current time as the time of the status.
    void setStatus(Status status);
    /// When the status was last set, in UTC; invalid before.
    [[nodiscard]] QDateTime syncTime() const { return _syncTime; }
    /// The status as a plain (untranslated) text; empty for a value outside the enumeration.
    [[nodiscard]] QString statusString() const;

    /// Replaces everything, the folder alias included, by a fresh result.
    void reset();

    void setFolder(const QString &folder) { _folder = folder; }
    [[nodiscard]] QString folder() const { return _folder; }

    [[nodiscard]] QStringList errorStrings() const { return _errors; }
    /// The first error text; empty when there is none.
    [[nodiscard]] QString errorString() const { return _errors.value(0); }
    void appendErrorString(const QString &error) { _errors.append(error); }
    void clearErrors() { _errors.clear(); }

    /// Takes a finished item into the flags, counters, first items and error texts.
    void processCompletedItem(const SyncFileItemPtr &item);

    [[nodiscard]] bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    [[nodiscard]] bool folderStructureWasChanged() const { return _folderStructureWasChanged; }

    [[nodiscard]] int numNewItems() const { return _numNewItems; }
    [[nodiscard]] int numRemovedItems() const { return _numRemovedItems; }
    [[nodiscard]] int numUpdatedItems() const { return _numUpdatedItems; }
    [[nodiscard]] int numRenamedItems() const { return _numRenamedItems; }
    [[nodiscard]] int numNewConflictItems() const { return _numNewConflictItems; }
    [[nodiscard]] int numOldConflictItems() const { return _numOldConflictItems; }
    /// Raised by the tray when it finds more conflict copies of the folder than the run reported.
    void setNumOldConflictItems(int count) { _numOldConflictItems = count; }
    [[nodiscard]] int numErrorItems() const { return _numErrorItems; }
    [[nodiscard]] int numLockedItems() const { return _numLockedItems; }

    [[nodiscard]] SyncFileItemPtr firstItemNew() const { return _firstItemNew; }
    [[nodiscard]] SyncFileItemPtr firstItemDeleted() const { return _firstItemDeleted; }
    [[nodiscard]] SyncFileItemPtr firstItemUpdated() const { return _firstItemUpdated; }
    [[nodiscard]] SyncFileItemPtr firstItemRenamed() const { return _firstItemRenamed; }
    [[nodiscard]] SyncFileItemPtr firstNewConflictItem() const { return _firstNewConflictItem; }
    [[nodiscard]] SyncFileItemPtr firstItemError() const { return _firstItemError; }
    [[nodiscard]] SyncFileItemPtr firstItemLocked() const { return _firstItemLocked; }

private:
    Status _status = Undefined;
    QDateTime _syncTime;
    /// The alias of the folder the result belongs to.
    QString _folder;
    /// One text per failed item, in completion order.
    QStringList _errors;
    /// Some item ended with a warning-kind status or was ignored.
    bool _foundFilesNotSynced = false;
    /// A folder was created, removed, renamed or changed type.
    bool _folderStructureWasChanged = false;

    // Counters of local changes; each kind also keeps the first item it counted.
    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    int _numLockedItems = 0;

    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
};

} // namespace Qiv
