#pragma once

#include "account/account.h"

#include <QString>
#include <functional>

namespace Qiv {

class Folder;

/// The dialogs with which the user mends a synced file from the activity list: a sync conflict, a
/// name the server or the file system refused, a clash of names that differ in case. The activity
/// list reaches them only through current(), so that tests install recording dialogs.
///
/// Each call opens its dialog without blocking, in place of the one of the same kind still open;
/// the callbacks run when the user accepted, on the GUI thread. Until the dialogs themselves are
/// built, the default only logs what it would have shown.
class ActivityDialogs
{
public:
    virtual ~ActivityDialogs();

    /// The conflict copy at localVersion of the file at remoteVersion (named baseFileName).
    virtual void showConflictDialog(Folder *folder, const QString &baseFileName, const QString &localVersion,
        const QString &remoteVersion, std::function<void()> accepted)
        = 0;
    /// The file at filePath, whose name the server (onServer) or the local file system refused.
    /// `acceptedName` gets the path of a name the user keeps as it is.
    virtual void showInvalidFilenameDialog(const AccountPtr &account, Folder *folder, const QString &filePath,
        bool onServer, std::function<void()> accepted, std::function<void(const QString &)> acceptedName)
        = 0;
    /// The file at conflictedPath that clashes with taggedPath; `renamed` gets the new path.
    virtual void showCaseClashDialog(const AccountPtr &account, Folder *folder, const QString &conflictedPath,
        const QString &taggedPath, std::function<void(const QString &)> renamed)
        = 0;

    /// The dialogs in use: the installed ones, else the default.
    [[nodiscard]] static ActivityDialogs &current();
    /// Installs `dialogs` (not owned) for every later call; nullptr returns to the default.
    static void install(ActivityDialogs *dialogs);
};

} // namespace Qiv
