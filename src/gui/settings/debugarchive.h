#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace Qiv {
class FolderMan;
}

namespace Qiv::DebugArchive {

/// A file to copy into the archive under an entry name.
struct FileEntry
{
    QString sourcePath;
    QString entryName;
};

/// What an archive holds, in the order it is written: the files, then "_client_parameters.txt"
/// and "_client_buildinfo.txt".
struct Contents
{
    QList<FileEntry> files;
    QByteArray clientParameters;
    QByteArray buildInfo;
};

/// What the program has to pack now: the settings file, the logs (the log folder's files under
/// "logs/", or the single log file), each folder's journal with its "-wal" and "-shm" companions,
/// the command line (secrets redacted) and the build information. The folders are those of the
/// folder manager handed in; with none, no journal is packed. GUI thread.
[[nodiscard]] Contents collect(const FolderMan *folderMan);

/// Records the positions of the secrets among the program's own arguments, which collect() redacts.
/// The program sets them at start-up (Application); until then there are none.
void setSecretArguments(const QList<qsizetype> &secretArguments);

/// The program's arguments joined by spaces, redacted as for the log (Utility::redactedArguments): the
/// values at the secret positions that the command-line parser recorded (the app password, which
/// may start with "-") and the secrets in the other arguments become "[redacted]".
[[nodiscard]] QByteArray clientParameters(const QStringList &arguments, const QList<qsizetype> &secretArguments);

/// Writes the archive to `target` through a private temporary file (owner-only from its first
/// byte) in the target's folder, which replaces the target in one step only when the whole
/// archive was written. A file that cannot be read is left out. Any thread. Returns an empty
/// text on success, else the user's message; the target is then unchanged.
[[nodiscard]] QString write(const QString &target, const Contents &contents);

} // namespace Qiv::DebugArchive
