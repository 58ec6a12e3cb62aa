#pragma once

#include "filedetails/filetagmodel.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFileDetails)

class Folder;

/// The display texts of one synced local file or folder for the file details view: name, size,
/// age, lock and icon, whether it can be shared, and its tags (a FileTagModel it owns).
///
/// Setting a path finds its sync folder and journal record and rebuilds everything; a path outside
/// every sync folder sets nothing beyond the path. Changes of the file on disk only refresh the
/// file information (fileChanged). Ages and lock times count from the clock of Timings::current().
/// The lock text is renewed every 6 s while the file is locked.
class FileDetails : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(QString name READ name NOTIFY fileChanged)
    Q_PROPERTY(QString sizeString READ sizeString NOTIFY fileChanged)
    Q_PROPERTY(QString lastChangedString READ lastChangedString NOTIFY fileChanged)
    Q_PROPERTY(QString iconUrl READ iconUrl NOTIFY fileChanged)
    Q_PROPERTY(QString lockExpireString READ lockExpireString NOTIFY lockExpireStringChanged)
    Q_PROPERTY(bool isFolder READ isFolder NOTIFY isFolderChanged)
    Q_PROPERTY(Qiv::FileTagModel *fileTagModel READ fileTagModel NOTIFY fileTagModelChanged)
    Q_PROPERTY(bool sharingAvailable READ sharingAvailable NOTIFY fileChanged)

public:
    explicit FileDetails(QObject *parent = nullptr);
    ~FileDetails() override;

    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QString name() const { return _fileInfo.fileName(); }
    /// The size as a data size in IEC units with two decimals ("1.50 KiB").
    [[nodiscard]] QString sizeString() const;
    /// How long ago the file changed: seconds, minutes, hours, days, 30-day months or 360-day years.
    [[nodiscard]] QString lastChangedString() const;
    [[nodiscard]] QString iconUrl() const;
    [[nodiscard]] QString lockExpireString() const { return _lockExpireString; }
    [[nodiscard]] bool isFolder() const { return _fileInfo.isDir(); }
    [[nodiscard]] FileTagModel *fileTagModel() const { return _fileTagModel.get(); }
    [[nodiscard]] bool sharingAvailable() const { return _sharingAvailable; }

public Q_SLOTS:
    /// An empty path is ignored.
    void setLocalPath(const QString &localPath);

Q_SIGNALS:
    void localPathChanged();
    void fileChanged();
    void lockExpireStringChanged();
    void isFolderChanged();
    void fileTagModelChanged();

private Q_SLOTS:
    void refreshFileDetails();
    void updateLockExpireString();
    void updateFileTagModel();

private:
    QString _localPath;
    QFileInfo _fileInfo;
    QFileSystemWatcher _fileWatcher;
    QPointer<Folder> _folder;
    SyncJournalFileRecord _fileRecord;
    SyncJournalFileLockInfo _lockInfo;
    QTimer _lockTimer;
    QString _lockExpireString;
    QLocale _locale;
    std::unique_ptr<FileTagModel> _fileTagModel;
    bool _sharingAvailable = true;
};

} // namespace Qiv
