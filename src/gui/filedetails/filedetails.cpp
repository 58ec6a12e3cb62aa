/*
 * Collects what the details view shows about one path. setLocalPath() drives it: file information,
 * sync folder, journal record, lock text and tag model are set in that order, as later steps read
 * what earlier ones stored. Afterwards the file watcher refreshes the file information and the
 * timer renews the lock text. Size and age are worked out on each read, so a view sees new values
 * only when fileChanged makes it read again.
 */
#include "filedetails/filedetails.h"

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "timings.h"
#include "vfs.h"

namespace Qiv {

Q_LOGGING_CATEGORY(lcFileDetails, "corvyn.gui.filedetails", QtInfoMsg)

namespace {
qint64 nowInSeconds()
{
    // Seconds since the epoch in UTC, the unit in which file times and lock times are compared
    // below.
    return Timings::current().currentDateTimeUtc().toSecsSinceEpoch();
}
} // namespace

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
    , _lockTimer(this)
{
    connect(&_lockTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
}

FileDetails::~FileDetails() = default;

QString FileDetails::sizeString() const
{
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

QString FileDetails::lastChangedString() const
{
    const qint64 seconds = nowInSeconds() - _fileInfo.lastModified().toSecsSinceEpoch();
    if (seconds < 0) {
        // A change dated in the future (a clock set wrong): %n takes no negative count.
        return tr("%n second(s) ago", "seconds elapsed since file last modified", int(seconds))
            .replace(QLatin1String("%n"), QString::number(seconds));
    }
    // Each limit is the last second before the next unit, and the division rounds down: 5400 s
    // gives 1 hour, and 90 days (7776000 s) give 3 months.
    if (seconds <= 59)
        return tr("%n second(s) ago", "seconds elapsed since file last modified", int(seconds));
    if (seconds <= 3599)
        return tr("%n minute(s) ago", "minutes elapsed since file last modified", int(seconds / 60));
    if (seconds <= 86399)
        return tr("%n hour(s) ago", "hours elapsed since file last modified", int(seconds / 3600));
    if (seconds <= 2591999)
        return tr("%n day(s) ago", "days elapsed since file last modified", int(seconds / 86400));
    if (seconds <= 31103999)
        return tr("%n month(s) ago", "months elapsed since file last modified", int(seconds / 2592000));
    return tr("%n year(s) ago", "years elapsed since file last modified", int(seconds / 31104000));
}

QString FileDetails::iconUrl() const
{
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

void FileDetails::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty())
        return;
    if (!_localPath.isEmpty()) {
        _fileWatcher.removePath(_localPath);
        // Without this, each new path would add another connection and refreshFileDetails() would
        // run several times per change.
        disconnect(&_fileWatcher, nullptr, this, nullptr);
    }

    _localPath = localPath;
    _fileInfo = QFileInfo(localPath);
    _fileWatcher.addPath(localPath);
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
    Q_EMIT localPathChanged();
    Q_EMIT isFolderChanged();

    // Made by QML, which has no folder manager to hand in: the program's holds the path.
    const FolderMan *manager = FolderMan::instance();
    _folder = manager ? manager->folderForPath(localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << localPath << "will not load file details.";
        return;
    }

    const QString relativePath = localPath.mid(_folder->cleanPath().size() + 1);
    // Cleared first, so that a failed lookup does not leave the record of the previous path.
    _fileRecord = {};
    if (!_folder->journalDb().getFileRecord(relativePath.toUtf8(), &_fileRecord))
        qCWarning(lcFileDetails) << "Invalid file record for path:" << localPath << "will not load file details.";

    _lockInfo = *_fileRecord._lockInfo;
    updateLockExpireString();

    const AccountState *accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << localPath
                                 << "will not correctly load file details.";
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << localPath
                                 << "will not correctly load file details.";
        return;
    }

    _sharingAvailable = account->capabilities().shareAPI();
    // updateFileTagModel() uses the folder, account state and account unchecked, so it must stay
    // behind the checks above.
    updateFileTagModel();
    Q_EMIT fileChanged();
}

void FileDetails::refreshFileDetails()
{
    // QFileInfo caches what it has read; without the refresh the old size and time would be shown
    // again.
    _fileInfo.refresh();
    Q_EMIT fileChanged();
}

void FileDetails::updateLockExpireString()
{
    // An unlocked file needs no renewal, so the timer rests until a locked file is set.
    if (!_lockInfo._locked) {
        _lockTimer.stop();
        _lockExpireString.clear();
        Q_EMIT lockExpireStringChanged();
        return;
    }
    // This method is also the timer's own slot; starting only an idle timer keeps the running
    // interval undisturbed.
    if (!_lockTimer.isActive())
        _lockTimer.start(Timings::current().fileLockTextRenewal);
    const qint64 expiry = _lockInfo._lockTime + _lockInfo._lockTimeout;
    const qint64 remainingSeconds = expiry - nowInSeconds();
    // Rounds down and stops at zero: 150 s left show 2 minutes, 59 s show 0, and so does a lock
    // already past its expiry.
    const qint64 minutes = remainingSeconds >= 1 ? remainingSeconds / 60 : 0;
    _lockExpireString = tr("Locked by %1 - Expires in %n minute(s)", "remaining time before lock expires", int(minutes))
                            .arg(_lockInfo._lockOwnerDisplayName);
    Q_EMIT lockExpireStringChanged();
}

void FileDetails::updateFileTagModel()
{
    QString serverRelativePath = _folder->remotePathTrailingSlash() + _fileRecord.path();
    const Vfs *vfs = _folder->vfs();
    // A virtual file in suffix mode carries an extra ending that the server's name lacks: with the
    // suffix ".sfx", "a.txt.sfx" is looked up as "a.txt".
    if (_fileRecord.isVirtualFile() && vfs && vfs->mode() == Vfs::WithSuffix
        && serverRelativePath.endsWith(vfs->fileSuffix()))
        serverRelativePath.chop(vfs->fileSuffix().size());
    // The previous model is deleted here, so a pointer obtained from fileTagModel() is good only
    // until the next rebuild; the signal makes the view fetch the new one.
    _fileTagModel = std::make_unique<FileTagModel>(serverRelativePath, _folder->accountState()->account());
    Q_EMIT fileTagModelChanged();
}

} // namespace Qiv
