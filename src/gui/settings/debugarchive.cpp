/*
 * Packs the settings file, logs, sync journals and two generated texts into one zip archive. The
 * work is split in two: collect() gathers paths and texts from the program's shared objects, and
 * write() needs nothing but that plain data, so it can run on another thread. The positions given
 * to setSecretArguments() have to be known before collect() runs, because the command line is
 * redacted there. While writing, the first archive error stops everything and the save file is
 * cancelled, which leaves an existing target as it was.
 */
#include "settings/debugarchive.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace Qiv::DebugArchive {

// The category starts at info level, so the debug message about files left out appears after debug
// output is switched on for it.
Q_LOGGING_CATEGORY(lcDebugArchive, "corvyn.gui.debugarchive", QtInfoMsg)

namespace {

/// The positions of the secrets among the program's own arguments (GUI thread).
QList<qsizetype> programSecretArguments;

// Returns false for a failure of the archive and true for a source that cannot be opened, so one
// missing or locked file does not cost the user the whole archive.
bool copyInto(QuaZip &zip, const FileEntry &entry)
{
    QFile source(entry.sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        qCDebug(lcDebugArchive) << "Left out of the debug archive, not readable:" << entry.sourcePath;
        return true;
    }
    QuaZipFile file(&zip);
    // Built from the source path, the entry takes over the file's time and permissions; addText()
    // has no source file and sets permissions itself.
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.entryName, entry.sourcePath)))
        return false;
    // Copies in pieces of 65536 bytes, so a large log is not held in memory whole: 150000 bytes go
    // over as 65536, 65536 and 18928.
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 16);
        // Without this exit a read error could repeat forever, as atEnd() may stay false. What was
        // copied so far remains in the entry.
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            break;
        if (file.write(chunk) != chunk.size())
            return false;
    }
    // Closing finishes the entry and can fail itself, so the error is asked for afterwards.
    file.close();
    return file.getZipError() == ZIP_OK;
}

bool addText(QuaZip &zip, const QString &name, const QByteArray &data)
{
    QuaZipNewInfo info(name);
    info.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, info) || file.write(data) != data.size())
        return false;
    file.close();
    return file.getZipError() == ZIP_OK;
}

void appendIfExists(QList<FileEntry> &files, const QString &path)
{
    if (QFileInfo::exists(path))
        files.append({path, QFileInfo(path).fileName()});
}

} // namespace

void setSecretArguments(const QList<qsizetype> &secretArguments)
{
    programSecretArguments = secretArguments;
}

QByteArray clientParameters(const QStringList &arguments, const QList<qsizetype> &secretArguments)
{
    return Utility::redactedArguments(arguments, secretArguments).join(QLatin1Char(' ')).toUtf8();
}

Contents collect(const FolderMan *folderMan)
{
    Contents contents;
    const QString configFile = ConfigFile().configFile();
    // Added without a check for existence: copyInto() passes over a file that cannot be opened.
    contents.files.append({configFile, QFileInfo(configFile).fileName()});

    const auto logger = Logger::instance();
    const QString logDir = logger->logDir();
    // A log folder takes precedence over a single log file; with neither set, no logs are listed.
    if (!logDir.isEmpty()) {
        const QDir dir(logDir);
        for (const QString &name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
            contents.files.append({dir.filePath(name), QStringLiteral("logs/") + name});
    } else if (const QString logFile = logger->logFile(); !logFile.isEmpty()) {
        contents.files.append({logFile, QFileInfo(logFile).fileName()});
    }

    if (folderMan) {
        for (Folder *folder : folderMan->map()) {
            const QString journal = folder->journalDb().databaseFilePath();
            contents.files.append({journal, QFileInfo(journal).fileName()});
            appendIfExists(contents.files, journal + QStringLiteral("-wal"));
            appendIfExists(contents.files, journal + QStringLiteral("-shm"));
        }
    }

    contents.clientParameters = clientParameters(QCoreApplication::arguments(), programSecretArguments);
    const auto theme = Theme::instance();
    contents.buildInfo = (theme->aboutInfo() + QStringLiteral("\n\n") + theme->aboutDetails()).toUtf8();
    return contents;
}

QString write(const QString &target, const Contents &contents)
{
    const auto failed = [] { return QObject::tr("Could not create debug archive in selected location!"); };
    QSaveFile file(target);
    // Owner-only before the first byte: the archive holds the user's settings, logs and journals.
    // Unbuffered, so that every failed write is seen before the commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qCWarning(lcDebugArchive) << "Failed to open debug archive for writing:" << target
                                  << "because of error:" << file.errorString();
        return failed();
    }

    QuaZip zip(&file);
    if (!zip.open(QuaZip::mdCreate)) {
        qCWarning(lcDebugArchive) << "Failed to open debug archive for writing:" << target
                                  << "because of error:" << zip.getZipError();
        file.cancelWriting();
        return failed();
    }
    // all_of() stops at the first entry that fails, and the && chain below then skips the two
    // texts.
    bool written = std::all_of(contents.files.cbegin(), contents.files.cend(),
        [&zip](const FileEntry &entry) { return copyInto(zip, entry); });
    written = written && addText(zip, QStringLiteral("_client_parameters.txt"), contents.clientParameters)
        && addText(zip, QStringLiteral("_client_buildinfo.txt"), contents.buildInfo);
    // Has to come before zip.close(): closing would otherwise commit an incomplete archive over
    // the target.
    if (!written)
        file.cancelWriting();
    // Closing the archive commits the file: the target is replaced only now, and only when
    // nothing failed before.
    zip.close();
    if (!written || zip.getZipError() != ZIP_OK) {
        qCWarning(lcDebugArchive) << "Failed to write the debug archive" << target << zip.getZipError()
                                  << file.errorString();
        // If the entries were written and closing still failed, the problem lies in finishing or
        // replacing the target, hence the other message.
        return written ? QObject::tr("Could not move debug archive to selected location!") : failed();
    }
    return QString();
}

} // namespace Qiv::DebugArchive
