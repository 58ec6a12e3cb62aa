#include "folders/folderleftovers.h"

#include "platform/filesystem.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

FolderLeftovers::FolderLeftovers(SyncJournalDb &journal, const QString &path, const QString &cleanPath)
    : _journal(journal)
    , _path(path)
    , _cleanPath(cleanPath)
{
}

QString FolderLeftovers::pathInsideFolder(const QString &relativePath) const
{
    const QString absolute = QDir::cleanPath(_path + relativePath);
    if (relativePath.isEmpty() || !absolute.startsWith(_cleanPath + QLatin1Char('/')))
        return {};
    return absolute;
}

void FolderLeftovers::wipeErrorBlacklist()
{
    _journal.wipeErrorBlacklist();
}

int FolderLeftovers::discardDownloadProgress()
{
    const auto infos = _journal.getAndDeleteStaleDownloadInfos({});
    for (const auto &info : infos) {
        const QString tmpPath = pathInsideFolder(info._tmpfile);
        if (tmpPath.isEmpty()) {
            qCWarning(lcFolder) << "Not deleting a temporary file outside the folder:" << info._tmpfile;
            continue;
        }
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpPath;
        FileSystem::remove(tmpPath);
    }
    return int(infos.size());
}

bool FolderLeftovers::acceptCaseClashConflictFileName(const QString &filePath)
{
    const QString target = pathInsideFolder(filePath);
    if (target.isEmpty() || !_journal.caseConflictRecordByPath(filePath).isValid()) {
        qCWarning(lcFolder) << "Refusing to resolve a case clash without a record inside the folder:" << filePath;
        return false;
    }
    qCInfo(lcFolder) << "going to delete case clash conflict record" << filePath;
    if (!_journal.deleteCaseClashConflictByPathRecord(filePath))
        qCWarning(lcFolder) << "Could not delete the case clash conflict record of" << filePath;
    qCInfo(lcFolder) << "going to delete" << target;
    FileSystem::remove(target);
    return true;
}

} // namespace Qiv
