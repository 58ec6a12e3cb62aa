#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Qiv {

class Folder;

/// Watches one sync folder for local changes. Until the platform watcher comes this is its signal
/// surface only: it reports nothing by itself, and whoever stands in for the platform emits its
/// signals. Its reliability can be set to follow the folder's decisions.
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FolderWatcher(Folder *folder);

    /// Starts watching the folder path.
    void init(const QString &path) { _path = path; }
    [[nodiscard]] QString path() const { return _path; }

    /// Whether every change is reported; when false, the folder reads the whole tree at each run.
    [[nodiscard]] bool isReliable() const { return _reliable; }
    void setReliable(bool reliable) { _reliable = reliable; }
    /// Whether the permission self-test found working file permissions.
    [[nodiscard]] bool canSetPermissions() const { return _canSetPermissions; }

    /// Creates the file when missing, checks that it can be made read-only and writable again,
    /// and removes it.
    void performSetPermissionsTest(const QString &path);
    /// The notification self-test; does nothing on this platform.
    void startNotificatonTest(const QString &path) { Q_UNUSED(path) }

    /// The lock files a sync run met, in order.
    [[nodiscard]] const QStringList &externallyDetectedLockFiles() const { return _externallyDetectedLockFiles; }

public Q_SLOTS:
    /// Treats the path as a changed lock file.
    void slotLockFileDetectedExternally(const QString &path) { _externallyDetectedLockFiles.append(path); }

Q_SIGNALS:
    /// An absolute path below the folder changed.
    void pathChanged(const QString &path);
    void lostChanges();
    void becameUnreliable(const QString &message);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);

private:
    QString _path;
    bool _reliable = true;
    bool _canSetPermissions = false;
    QStringList _externallyDetectedLockFiles;
};

} // namespace Qiv
