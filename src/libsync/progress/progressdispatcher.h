#pragma once

#include "discovery/syncfileitem.h"
#include "progress/progressinfo.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace Qiv {

/// Short translated texts for sync items (the classification of item outcomes is beside their
/// status, in discovery/syncfileitem.h).
namespace Progress {
/// The past-tense text for a completed item ("Uploaded", "Deleted", ...).
QString asResultString(const SyncFileItem &item);
/// The present-tense text for an item in progress ("Uploading", "Deleting", ...).
QString asActionString(const SyncFileItem &item);
} // namespace Progress

/// The process-wide hub through which progress, completed items and errors of all folders reach
/// the user interface. Components that own the information emit its signals directly.
class ProgressDispatcher : public QObject
{
    Q_OBJECT

public:
    static ProgressDispatcher *instance();

    /// Relays a folder's progress; the receivers must be connected directly, the record is no copy.
    void setProgressInfo(const QString &folder, const ProgressInfo &progress);

Q_SIGNALS:
    void progressInfo(const QString &folder, const Qiv::ProgressInfo &progress);
    void itemCompleted(const QString &folder, const Qiv::SyncFileItemPtr &item, Qiv::ErrorCategory category);
    void syncError(const QString &folder, const QString &message, Qiv::ErrorCategory category);
    void addErrorToGui(const QString &folder, Qiv::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, Qiv::ErrorCategory category);
    void folderConflicts(const QString &folder, const QStringList &conflictPaths);

private:
    explicit ProgressDispatcher(QObject *parent = nullptr);
};

} // namespace Qiv
