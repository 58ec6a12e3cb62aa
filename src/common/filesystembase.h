#pragma once

#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QFile;

Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)

/// Small operations on local files that every layer uses instead of the file API directly.
/// Failures come back as false, with the error text through the optional out-parameter.
/// The namespace's meta object is declared here; headers that extend FileSystem include this one.
namespace Qiv {
namespace FileSystem {
Q_NAMESPACE

/// The kind of lock asked about by isFileLocked.
enum class LockMode {
    Shared = 0,
    Exclusive = 1,
    SharedRead = 2,
};
Q_ENUM_NS(LockMode)

// Kind and existence tests. fileInfo is used when its file path equals filename exactly,
// otherwise the path is queried afresh. A missing path answers false.
bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
bool isDir(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
bool isFile(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
bool isWritable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
bool isReadable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
bool isSymLink(const QString &filename, const QFileInfo &fileInfo = QFileInfo());

bool isFileHidden(const QString &filename);
/// The path ends with ".lnk".
bool isLnkFile(const QString &filename);
/// The path names an exclude list: ".sync-exclude.lst" or "exclude.lst", without regard to case.
bool isExcludeFile(const QString &filename);
/// Always false on this platform.
bool isJunction(const QString &filename);
/// Always false on this platform.
bool isFileLocked(const QString &fileName, LockMode mode);

/// Renames without replacing an existing destination.
bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString = nullptr);
bool remove(const QString &fileName, QString *errorString = nullptr);
/// Moves a file or folder to the user's trash (XdgTrash::moveToTrash()).
bool moveToTrash(const QString &filename, QString *errorString = nullptr, const QString &knownAs = QString());

/// Removes all write permissions; readonly false then grants the default write permissions
/// (owner, plus group and others as the file-creation mask of the process allows).
void setFileReadOnly(const QString &filename, bool readonly);
/// Like setFileReadOnly, except that a file the owner can write already is left alone (false).
bool setFileReadOnlyWeak(const QString &filename, bool readonly);
/// Sets the folder's permissions to owner read, write and execute only.
void setFolderMinimumPermissions(const QString &filename);
/// Does nothing on this platform.
void setFileHidden(const QString &filename, bool hidden);
/// The path unchanged on this platform.
QString longWinPath(const QString &inpath);

/// Opens file read-only and seeks to seek; the file's error text on failure.
bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek);

/// Whether a relative path (from the server or the journal) names a place inside the folder it is
/// joined to: not empty, not absolute, no empty, "." or ".." segment, no NUL character.
bool isSafeRelativePath(const QString &path);

/// path + "/" + file (no separator added after a trailing "/" or "\"), in native separators.
QString joinPath(const QString &path, const QString &file);

} // namespace FileSystem
} // namespace Qiv
