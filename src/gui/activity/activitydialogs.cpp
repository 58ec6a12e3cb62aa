/*
 * Decides which activity dialogs are in use: those given to install(), else a built-in set that
 * only logs each request. The built-in set ignores its callbacks, so with it nothing is ever
 * reported as accepted or renamed.
 */
#include "activity/activitydialogs.h"

#include "folders/folder.h"

#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcActivityDialogs, "corvyn.gui.activity.dialogs", QtInfoMsg)

namespace {

class LoggingActivityDialogs : public ActivityDialogs
{
public:
    void showConflictDialog(Folder *folder, const QString &baseFileName, const QString &localVersion,
        const QString &remoteVersion, std::function<void()>) override
    {
        // The alias is read from the folder, so it must not be null.
        qCInfo(lcActivityDialogs) << "Conflict dialog for" << baseFileName << "in" << folder->alias() << localVersion
                                  << remoteVersion;
    }
    void showInvalidFilenameDialog(const AccountPtr &, Folder *folder, const QString &filePath, bool onServer,
        std::function<void()>, std::function<void(const QString &)>) override
    {
        qCInfo(lcActivityDialogs) << "Invalid file name dialog for" << filePath << "in" << folder->alias()
                                  << "refused by the server:" << onServer;
    }
    void showCaseClashDialog(const AccountPtr &, Folder *folder, const QString &conflictedPath,
        const QString &taggedPath, std::function<void(const QString &)>) override
    {
        qCInfo(lcActivityDialogs) << "Case clash dialog for" << conflictedPath << taggedPath << "in" << folder->alias();
    }
};

// A plain pointer without locking or ownership.
ActivityDialogs *installedDialogs = nullptr;

} // namespace

ActivityDialogs::~ActivityDialogs() = default;

ActivityDialogs &ActivityDialogs::current()
{
    // Made at the first call and kept until the program ends, so the reference stays valid.
    static LoggingActivityDialogs logging;
    return installedDialogs ? *installedDialogs : logging;
}

void ActivityDialogs::install(ActivityDialogs *dialogs)
{
    // Whoever installs dialogs must install nullptr or others before destroying them, or current()
    // returns a dangling reference.
    installedDialogs = dialogs;
}

} // namespace Qiv
