#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <cstddef>

namespace Qiv {

/// "corvyn.sync.utility": the toolbox and its desktop-session part.
Q_DECLARE_LOGGING_CATEGORY(lcUtility)

namespace Utility {

// Unicode forms of names and paths on this platform:
//  - Paths are handed to the operating system exactly as they are: the file systems here store
//    names as byte strings and do no normalisation of their own.
//  - Names read from disk keep their bytes. A file whose name arrived decomposed stays decomposed
//    on disk and is opened under that spelling.
//  - Wherever names are compared with each other or used as keys (journal paths, exclusion
//    matching, comparisons with the server's names), they go through normalizedName first, so
//    a decomposed and a precomposed spelling of one name meet as the same key.
/// The key form of a name or path: Unicode normalisation form C.
QString normalizedName(const QString &name);

// Identification
/// The HTTP user agent of every request, Latin-1.
QByteArray userAgentString();
/// The user agent shown to people, e.g. in the server's device list, UTF-8.
QByteArray friendlyUserAgentString();
/// The operating system's pretty product name.
QString platformName();

// Sizes, numbers and times
/// A byte count as "1.5 MB", "12 GB", "1,023 B" in the default locale.
QString octetsToString(qint64 octets);
/// The value with at most prec decimals, trailing fractional zeros dropped, then " unit".
QString compactFormatDouble(double value, int prec, const QString &unit = QString());
/// A duration in one unit, rounded: "2 minute(s)".
QString durationToDescriptiveString1(quint64 msecs);
/// A duration in two units: "1 hour(s) 30 minute(s)".
QString durationToDescriptiveString2(quint64 msecs);
/// How long ago dt was, seen from `from` (now in UTC when `from` is invalid): "3d", "2h", "5min", "now".
QString timeAgoInWords(const QDateTime &dt, const QDateTime &from = QDateTime());
/// The local time t seconds after the epoch; invalid when its milliseconds do not fit 64 bits.
QDateTime qDateTimeFromTime_t(qint64 t);
qint64 qDateTimeToTime_t(const QDateTime &t);
/// A hex digest as "a1 b2 c3", or "a1:b2:c3" with colonSeparated.
QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated = true);
/// HTML-escaped text.
QString escape(const QString &);
/// Bytes available to an unprivileged user on the file system holding path; -1 when unknown.
qint64 freeDiskSpace(const QString &path);
/// A uniformly distributed integer from 0 to 2147483646.
int rand();
/// Writes size random 7-bit characters to fname (size -1: a random size below 100 KiB).
/// False when the file cannot be opened.
bool writeRandomFile(const QString &fname, int size = -1);
void sleep(int sec);
void usleep(int usec);
/// Clamps convertVar to 4294967295 (in place) and returns it.
uint convertSizeToUint(size_t &convertVar);
/// Clamps convertVar to 2147483647 (in place) and returns it.
int convertSizeToInt(size_t &convertVar);
/// Ends the process at once with a fault (crash-reporting test action).
[[noreturn]] void crash();
/// The version of an installed command-line binary; empty on this platform.
QString versionOfInstalledBinary(const QString &command = QString());

// Conflict and case-clash names
/// "a/b (conflicted copy user 2024-01-02 030405).txt"
QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user);
/// "a/B (case clash from 2024-01-02 030405).txt"
QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime);
/// Whether the last path component names a conflict copy (including case clashes).
bool isConflictFile(const QString &name);
/// Whether the last path component names a case-clash copy.
bool isCaseClashConflictFile(const QString &name);
/// The name of the file a conflict copy belongs to; empty when conflictName is none.
QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);
/// name without / ? < > \ : * | " and without control and format characters.
QString sanitizeForFileName(const QString &name);

// Paths and URLs
QString leadingSlashPath(const QString &path);
QString trailingSlashPath(const QString &path);
QString noLeadingSlashPath(const QString &path);
QString noTrailingSlashPath(const QString &path);
/// A full server path made relative to the remote sync root; unchanged when outside it.
QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot);
/// The form as an "application/x-www-form-urlencoded" body: the query's fully encoded text with
/// "+" written as "%2B", since form decoders read a raw "+" as a space.
QByteArray formUrlEncoded(const QUrlQuery &form);
/// url with concatPath appended to its path (one "/" at the joint) and its query replaced. With a
/// parsing mode other than DecodedMode, concatPath is percent-encoded (so a segment may hold "%2F").
QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems = {},
    QUrl::ParsingMode pathMode = QUrl::DecodedMode);
/// A file name as the desktop's file manager shows it.
QString fileNameForGuiUse(const QString &fName);
/// Always false on this platform.
bool isPathWindowsDrivePartitionRoot(const QString &path);
/// Whether the local file system keeps letter case but compares names without it. Fixed for the
/// process: the platform's rule unless BRIVEL_TEST_CASE_PRESERVING says otherwise.
bool fsCasePreserving();
/// Whether both paths exist and resolve to the same canonical path (case rule of fsCasePreserving).
bool fileNamesEqual(const QString &fn1, const QString &fn2);
/// Sorts in the default locale's order, numbers by value, without regard to case.
void sortFilenames(QStringList &fileNames);

// ETags
/// The bare ETag: surrounding quotes and the compression suffix "-gzip" removed.
QByteArray normalizeEtag(QByteArray etag);

/// Measures named laps from a start time.
class StopWatch
{
public:
    void start();
    /// Stops the watch; returns the milliseconds since start.
    quint64 stop();
    /// Records and returns the milliseconds since start under lapName.
    quint64 addLapTime(const QString &lapName);
    void reset();

    QDateTime startTime() const;
    /// Start time plus the lap's duration; invalid for an unknown lap or one of 0 ms.
    QDateTime timeOfLap(const QString &lapName) const;
    /// The lap's milliseconds; 0 for an unknown lap.
    quint64 durationOfLap(const QString &lapName) const;

private:
    void startIfIdle();

    QMap<QString, quint64> _lapTimes;
    QDateTime _startTime;
    QElapsedTimer _timer;
};

// Desktop-session integration

/// Whether the application starts with the user's session.
bool hasLaunchOnStartup(const QString &appName);
/// Whether the login item waits for the user's approval (never the case for autostart entries).
bool launchOnStartupRequiresApproval();
/// Registers (launch true) or removes the application as a login item of the user's session.
void setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch);
/// Always false on this platform.
bool hasSystemLaunchOnStartup(const QString &appName);

/// Adds a local folder to the file manager's sidebar favourites.
void setupFavLink(const QString &folder);
/// Does nothing on this platform.
void removeFavLink(const QString &folder);
/// Does nothing on this platform.
void migrateFavLink(const QString &folder);
/// Does nothing on this platform.
void setupDesktopIni(const QString &folder, const QString &localizedResourceName = QString());
/// Empty on this platform.
QString syncFolderDisplayName(const QString &folder, const QString &displayName);
/// Empty on this platform.
QString getCurrentUserName();
/// Does nothing on this platform.
void registerUriHandlerForLocalEditing();

struct ProcessInfosForOpenFile
{
    qulonglong processId = 0;
    QString processName;
};
/// The processes keeping filePath open; empty on this platform.
QList<ProcessInfosForOpenFile> queryProcessInfosKeepingFileOpen(const QString &filePath);

/// Persistent access data for a local folder, to be resolved later by MacSandboxPersistentAccess;
/// empty when none can be made.
QByteArray createSecurityScopedBookmarkData(const QString &path);
/// The logged-in user's home directory as the user database records it; empty on failure.
QString getRealHomeDirectory();

// hasDarkSystray needs the GUI palette and lives in the sync library (systrayappearance.h).

} // namespace Utility
} // namespace Qiv
