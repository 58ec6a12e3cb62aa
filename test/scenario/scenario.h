#pragma once

#include "filetree.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace Qiv::Testing {

class ScenarioRun;

/// One step of a scenario: what it does, in words, and the action, which returns false and says
/// why when the step fails.
struct Step
{
    QString description;
    std::function<bool(ScenarioRun &run, QString *failure)> action;
};

/// A scenario of the command-line client against the standalone test server: the trees on both
/// sides at the start, the steps (changes on either side, runs, faults, checks), and the trees
/// expected on both sides at the end.
struct Scenario
{
    TreeDescription local;
    TreeDescription server;
    QList<Step> steps;
    TreeDescription expectedLocal;
    TreeDescription expectedServer;
    /// Wildcard patterns of entries at the top of the local folder that comparisons leave out.
    QList<QByteArray> localIgnored;
    /// The local folder itself is gone at the end (in place of `expectedLocal`).
    bool localFolderGone = false;
    /// Options of every run besides the login and the folders.
    QStringList clientOptions;
    /// Environment variables of every run.
    QMap<QString, QString> environment;
    /// Options of the test server besides its folder.
    QStringList serverOptions;
    /// Every run as an unprivileged user (it then owns the scenario's folders).
    bool unprivileged = false;
    /// The local folder on a file system of that many bytes (or, where none can be mounted, runs
    /// whose files may not grow beyond it); 0 for none.
    qint64 localSpace = 0;
    /// Runs whose files may not grow beyond that many bytes (writes beyond fail as on a full
    /// disk); 0 for none.
    qint64 fileSizeLimit = 0;
};

/// When a run is ended with SIGKILL.
struct KillPoint
{
    QString description;
    /// Checked while the run goes on.
    std::function<bool(ScenarioRun &run)> reached;
};

/// A fact of the client's journal about a path.
struct JournalFact
{
    enum class Kind { SyncedAs, NoRecord, DownloadPending, UploadPending, NothingPending };
    Kind kind = Kind::NoRecord;
    std::optional<Content> content;
};

/// How a run ends.
enum class Outcome { Success, Failure, Either };

/// Makes every entry of the journal's list of failed items as old as its own delay, as if that
/// much time had gone by; false with the reason when the journal cannot be changed.
bool passRetryDelays(const QString &journalPath, QString *failure);

/// The tree with the entries added (or replaced) and the paths removed (folders with everything
/// in them).
TreeDescription edited(TreeDescription tree, const TreeDescription &added, const QList<QByteArray> &removed = {});

namespace Steps {

// Runs of the client.
/// A run to its end with that outcome, its output (stdout and stderr) holding `output` when given.
Step syncRun(Outcome outcome = Outcome::Success, const QString &output = {});
/// A run ended with SIGKILL at the point; fails when the run ends before it.
Step syncKilledAt(const KillPoint &point);
/// A run during which the change is made once it reaches the point; it may end either way.
Step syncChangedAt(const KillPoint &point, const Step &change);
/// Two runs on the same folder, the second started when the first reaches the point: the second
/// must refuse (fail with the refusal in its output) or wait (succeed), the first must succeed.
Step twoSyncsAtOnce(const KillPoint &secondStartsAt, const QByteArray &refusal);

// The desktop program (scenarios run with a desktop program only).
/// Sets the account up with the program's own command-line options, its folder the local folder
/// (which must then be empty) synced with the server's `remoteFolder` (the root when empty), and
/// has the program poll the server every `pollSeconds` (at least five).
Step desktopSetUp(int pollSeconds = 5, const QString &remoteFolder = {});
/// Starts the program; it is up once its tray is ready.
Step desktopStart();
/// Quits the program as a second launch with "--quit" asks it to; it must end cleanly.
Step desktopQuit();
/// Ends the program with SIGKILL once it reaches the point; fails when it ends before.
Step desktopKilledAt(const KillPoint &point);
/// Quits the program once it reaches the point, as desktopQuit does.
Step desktopQuitAt(const KillPoint &point);
/// A second launch with the arguments, which must end with that status and, when given, say
/// `output`.
Step desktopLaunch(const QStringList &arguments, int exitCode, const QString &output = {});
/// The running program logs a match of the pattern (since it started).
Step desktopLogs(const QString &pattern);
/// The file-manager socket of the running program answers a status query for the path (below the
/// local folder, or a wildcard pattern that matches one entry of its folder) with the status ("OK", "SYNC", "IGNORE",
/// "ERROR", "WARNING", "NOP"), at once or once the program has caught up.
Step socketStatus(const QByteArray &path, const QString &status);
/// The program's settings hold that many accounts.
Step desktopAccounts(int count);
/// The server orders the remote wipe of the program's account.
Step serverWipe();
/// The check holds, at once or once the program has caught up (it is tried until it holds or a
/// run's time is out).
Step eventually(const Step &check);
/// Both sides hold the tree, at once or once the program has caught up.
Step eventuallyBoth(const TreeDescription &tree);

// Kill points.
/// The server has logged `count` requests matching the pattern ("METHOD target status").
KillPoint serverLogged(const QString &pattern, int count = 1);
/// A file of the local folder whose path matches the wildcard pattern has reached that size.
KillPoint localFileReached(const QByteArray &pattern, qint64 bytes);
/// The server's file at that path holds the content.
KillPoint serverFileHolds(const QByteArray &path, const Content &content);

// Changes on the local side (raw paths below the local folder).
Step localWrite(const QByteArray &path, const Content &content);
/// Rewrites a file and puts its modification time back as it was.
Step localWriteKeepingTime(const QByteArray &path, const Content &content);
Step localMkdir(const QByteArray &path);
Step localRemove(const QByteArray &path);
Step localMove(const QByteArray &from, const QByteArray &to);
Step localChmod(const QByteArray &path, int mode);
/// Removes the local folder itself.
Step localRemoveRoot();

// Changes on the server, through WebDAV as another device of the user would make them.
Step serverPut(const QString &path, const Content &content);
Step serverMkdir(const QString &path);
Step serverRemove(const QString &path);
Step serverMove(const QString &from, const QString &to);
/// Makes the server's folder end-to-end encrypted (as the encryption API's flag does) and has the
/// server announce its encryption API.
Step serverEncrypt(const QString &path);
/// Scripts a fault (see Fault::fromText) for the next `times` requests (-1: all) of the method
/// ("*": any) to paths below the user's WebDAV root matching the pattern ("*" at the end: every
/// path that starts with the rest; an empty pattern: every path of the server).
Step serverFault(const QString &fault, const QString &method, const QString &pathPattern, int times = -1);
Step clearServerFaults();

/// The delay before the client retries a failed item passes: every entry of the journal's list of
/// failed items is made as old as its own delay, as if that much time had gone by.
Step retryDelaysPass();

// Checks.
Step expectLocal(const TreeDescription &tree);
Step expectServer(const TreeDescription &tree);
Step expectJournal(const QByteArray &path, const JournalFact &fact);
/// No file is recorded as synced with content the server does not have: every file record whose
/// size and modification time are the local file's has the local file's content on the server.
Step expectJournalConsistent();
/// The server's requests so far (of every run and of the desktop program) matching the pattern
/// number between `least` and `most`.
Step expectServerLogged(const QString &pattern, int least, int most);
/// The last run's server requests matching the pattern number between `least` and `most`.
Step expectRequests(const QString &pattern, int least, int most);

// Journal facts.
JournalFact syncedAs(const Content &content);
JournalFact noRecord();
JournalFact downloadPending();
JournalFact uploadPending();
JournalFact nothingPending();

} // namespace Steps

} // namespace Qiv::Testing

Q_DECLARE_METATYPE(Qiv::Testing::Scenario)
