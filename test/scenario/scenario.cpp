/*
 * Builds the steps and kill points from which a scenario is put together. Each factory returns a
 * description and a function that captured its arguments by value, so nothing happens until that
 * function is called with a ScenarioRun. The run is the state the steps share: it holds the
 * folders, the server, the desktop program and the list of ended client runs, and a checking step
 * looks at what earlier steps left there. A step answers false with the reason in *failure;
 * several fill in that text before they know the result, so it means something only after false. A
 * kill point is only a condition, which the steps that take one test again and again while a
 * program runs.
 */
#include "scenario.h"

#include "config/theme.h"
#include "scenariorunner.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qiv::Testing {

// Applies the removals to the old tree first and appends the additions last, so a path that is in
// both lists ends up in the result with its added content. Removing "a" drops the file "a", the
// folder "a/" and everything below it, but not "ab"; removing "a/" drops the folder and what is
// below it, but not a file "a".
TreeDescription edited(TreeDescription tree, const TreeDescription &added, const QList<QByteArray> &removed)
{
    tree.removeIf([&](const TreeEntry &entry) {
        return std::any_of(removed.cbegin(), removed.cend(), [&](const QByteArray &path) {
            // The slash is added before the prefix test so that a name which merely starts alike
            // is kept: for "doc" the prefix is "doc/", which "document" does not have. The
            // equality test is still needed for a plain file, whose path has no final slash.
            return entry.path == path || entry.path.startsWith(path.endsWith('/') ? path : path + '/');
        }) || std::any_of(added.cbegin(), added.cend(), [&](const TreeEntry &other) {
            // An added entry replaces only the one with exactly the same path. Adding "a/" again
            // therefore keeps "a/b", and turning the folder "a/" into a file "a" also needs "a"
            // among the removed paths.
            return other.path == entry.path;
        });
    });
    return tree + added;
}

// Moves the last try of every blacklist row so far back that its delay is over, instead of waiting
// for it. With lastTryTime 1000 and ignoreDuration 300 the new time is 699, so the delay ended at
// 999, one second before the try really took place.
bool passRetryDelays(const QString &journalPath, QString *failure)
{
    sqlite3 *db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a journal that does not exist is an error and not
    // silently replaced by a new empty database.
    int rc = sqlite3_open_v2(QFile::encodeName(journalPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(
            db, "UPDATE blacklist SET lastTryTime = lastTryTime - ignoreDuration - 1;", nullptr, nullptr, nullptr);
    }
    // The text must be fetched before the handle is closed, because it belongs to the connection.
    // It also serves a failed open, after which SQLite normally still hands out a handle that can
    // tell the reason.
    if (rc != SQLITE_OK)
        *failure = QStringLiteral("the journal cannot be changed: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    // Needed after a failed open as well, since the handle it leaves must be released; closing a
    // null handle does nothing.
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

} // namespace Qiv::Testing

namespace Qiv::Testing::Steps {

namespace {

QString displayPath(const QByteArray &path)
{
    return FileTree::displayPath(path);
}

/// A step whose action needs no failure text of its own beyond the system's error.
Step systemStep(const QString &description, std::function<bool(ScenarioRun &)> action)
{
    return {description, [action = std::move(action)](ScenarioRun &run, QString *failure) {
                // Cleared so that the text below cannot come from a call made before this action.
                // The action in turn must return right after its failing call, or a later one may
                // overwrite errno.
                errno = 0;
                if (action(run))
                    return true;
                *failure = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }};
}

// Gives the verb that completes "a run that ..." in the description of syncRun().
QString outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Success:
        return QStringLiteral("succeeds");
    case Outcome::Failure:
        return QStringLiteral("fails");
    case Outcome::Either:
        return QStringLiteral("ends");
    }
    // The switch has no default, so that the compiler can warn when an outcome is added; this line
    // is reached only by a value outside the enumeration.
    return {};
}

} // namespace

// Runs the client to its end and then checks for a crash, the exit status and the output, in this
// order, reporting the first that is wrong. Outcome::Either accepts any exit status but still no
// crash, and an empty output text means that the output is not checked.
Step syncRun(Outcome outcome, const QString &output)
{
    QString description = QStringLiteral("a run that %1").arg(outcomeText(outcome));
    if (!output.isEmpty())
        description += QStringLiteral(" saying \"%1\"").arg(output);
    return {description, [outcome, output](ScenarioRun &run, QString *failure) {
                const auto process = run.startClient();
                if (!run.finishClient(*process, {}, failure))
                    return false;
                // This relies on finishClient() having added the ended run to the list, so it must
                // not be read any earlier.
                const ScenarioRun::ClientRun &result = run.runs().last();
                // Tested before the status, so that a crash cannot pass for the orderly failure
                // which Outcome::Failure expects.
                if (result.signalled) {
                    *failure = QStringLiteral("the client crashed");
                    return false;
                }
                if ((outcome == Outcome::Success && result.exitCode != 0)
                    || (outcome == Outcome::Failure && result.exitCode == 0)) {
                    *failure = QStringLiteral("the run ended with status %1").arg(result.exitCode);
                    return false;
                }
                if (!output.isEmpty() && !result.output.contains(output.toUtf8())) {
                    *failure = QStringLiteral("the output does not say \"%1\"").arg(output);
                    return false;
                }
                return true;
            }};
}

// Passes the point to finishClient() as the condition that the other steps leave empty. The step's
// result is that call's answer alone: the exit status and output of the killed run are not looked
// at here.
Step syncKilledAt(const KillPoint &point)
{
    return {QStringLiteral("a run killed when %1").arg(point.description), [point](ScenarioRun &run, QString *failure) {
                const auto process = run.startClient();
                // The condition refers to the captured point and to the run, both of which outlive
                // this call.
                return run.finishClient(
                    *process, [&] { return point.reached(run); }, failure);
            }};
}

// Starts the client, applies the change in the middle of its run and then lets it finish. The step
// succeeds when the change was made and the client could be finished; how the run itself ended is
// left to later steps, because a change at such a moment may rightly make it fail or not.
Step syncChangedAt(const KillPoint &point, const Step &change)
{
    return {QStringLiteral("a run during which, when %1: %2").arg(point.description, change.description),
        [point, change](ScenarioRun &run, QString *failure) {
            const auto process = run.startClient();
            bool changed = false;
            // The end of the process stops the wait too. Otherwise a run that never comes to the
            // point would cost the whole time limit.
            const bool reached
                = QTest::qWaitFor([&] { return point.reached(run) || process->state() == QProcess::NotRunning; },
                    ScenarioRun::runTimeoutMsec);
            // The wait also succeeds when the client has ended, so the state is looked at again: a
            // change made after the end would test something else than a change during the run.
            if (reached && process->state() != QProcess::NotRunning)
                changed = change.action(run, failure);
            // The client is finished even when the change failed, so that it does not go on
            // running into the next steps.
            if (!run.finishClient(*process, {}, failure))
                return false;
            // An empty text means that the change was not tried. When it was tried and failed, its
            // own reason is kept.
            if (!changed && failure->isEmpty())
                *failure = QStringLiteral("the run ended before the change");
            return changed;
        }};
}

// Starts a second client while the first is still at work. The first must succeed; the second may
// either end with status 0, having waited or found its turn, or end with another status if its
// output holds the refusal text.
Step twoSyncsAtOnce(const KillPoint &secondStartsAt, const QByteArray &refusal)
{
    return {QStringLiteral("a second run on the folder when %1").arg(secondStartsAt.description),
        [secondStartsAt, refusal](ScenarioRun &run, QString *failure) {
            const auto first = run.startClient();
            // Both ways of stopping the wait are told apart by the state afterwards: if the first
            // client has ended, there is no overlap left to test, even if the point was reached
            // just before.
            if (!QTest::qWaitFor([&] { return secondStartsAt.reached(run) || first->state() == QProcess::NotRunning; },
                    ScenarioRun::runTimeoutMsec)
                || first->state() == QProcess::NotRunning) {
                *failure = QStringLiteral("the first run ended before the second could start");
                run.finishClient(*first, {}, failure);
                return false;
            }
            const auto second = run.startClient();
            // The order matters for the lookup below: the second client is finished first and so
            // enters the list of runs before the first one.
            if (!run.finishClient(*second, {}, failure) || !run.finishClient(*first, {}, failure))
                return false;
            const auto &runs = run.runs();
            // With three runs in the list, index 1 is the second client and index 2 the first,
            // since they were finished in that order.
            const ScenarioRun::ClientRun &secondRun = runs[runs.size() - 2];
            const ScenarioRun::ClientRun &firstRun = runs.last();
            if (firstRun.signalled || firstRun.exitCode != 0) {
                *failure = QStringLiteral("the first run did not succeed");
                return false;
            }
            // A crash is never accepted, even if the refusal was printed before it.
            if (secondRun.signalled || (secondRun.exitCode != 0 && !secondRun.output.contains(refusal))) {
                *failure = QStringLiteral("the second run neither waited nor refused with \"%1\"")
                               .arg(QString::fromUtf8(refusal));
                return false;
            }
            return true;
        }};
}

// Sets the account up with one launch of the program that must end by itself, then writes the poll
// interval into the settings file. It belongs before desktopStart(), so that the started program
// finds both the account and the interval.
Step desktopSetUp(int pollSeconds, const QString &remoteFolder)
{
    return {QStringLiteral("set the account up from the command line"),
        [pollSeconds, remoteFolder](ScenarioRun &run, QString *failure) {
            const StandaloneServer &server = run.server();
            QStringList arguments = {QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--userid"),
                server.user, QStringLiteral("--apppassword"), server.password, QStringLiteral("--serverurl"),
                server.url.toString(), QStringLiteral("--localdirpath"), run.localRoot()};
            // Without a remote folder the option is left out altogether instead of being passed
            // with an empty value.
            if (!remoteFolder.isEmpty())
                arguments += {QStringLiteral("--remotedirpath"), remoteFolder};
            int exitCode = -1;
            QByteArray output;
            if (!run.runDesktopLaunch(arguments, &exitCode, &output, failure))
                return false;
            // Both signs are required: a status of 0 without the message does not count as a
            // finished set-up.
            if (exitCode != 0 || !output.contains("setup from command line success")) {
                *failure = QStringLiteral("the set-up ended with status %1").arg(exitCode);
                return false;
            }
            // Opened only after the launch has ended, so that the set-up's own writes to the file
            // come first and this value is added to them.
            QSettings settings(run.desktopSettingsFile(), QSettings::IniFormat);
            settings.beginGroup(Theme::instance()->appName());
            // The setting is in milliseconds: 5 seconds are stored as 5000.
            settings.setValue(QStringLiteral("remotePollInterval"), pollSeconds * 1000);
            // Forces the write now, so that the status below covers it. Left to the destructor, a
            // failed write would go unnoticed.
            settings.sync();
            if (settings.status() != QSettings::NoError) {
                *failure = QStringLiteral("cannot write the poll interval to the settings");
                return false;
            }
            return true;
        }};
}

// The started program belongs to the run and not to this step, so it goes on through the following
// steps until one of them quits or kills it.
Step desktopStart()
{
    return {QStringLiteral("start the desktop program"),
        [](ScenarioRun &run, QString *failure) { return run.startDesktop({}, failure); }};
}

Step desktopQuit()
{
    return {QStringLiteral("quit the desktop program"),
        [](ScenarioRun &run, QString *failure) { return run.quitDesktop(failure); }};
}

namespace {

/// Waits until the running desktop program reaches the point; false when it ended before or did
/// not reach it in time.
bool desktopReaches(ScenarioRun &run, const KillPoint &point, QString *failure)
{
    if (!run.desktop()) {
        *failure = QStringLiteral("the desktop program does not run");
        return false;
    }
    // Kept apart from the result of the wait, which is true both when the point was reached and
    // when the program ended.
    bool ended = false;
    const bool reached = QTest::qWaitFor(
        [&] {
            // The point is tested before the state, so a program that reaches it and ends at once
            // still counts as having reached it.
            if (point.reached(run))
                return true;
            ended = run.desktop()->state() == QProcess::NotRunning;
            return ended;
        },
        ScenarioRun::runTimeoutMsec);
    run.desktopOutput();
    if (!reached || ended) {
        *failure = ended ? QStringLiteral("the desktop program ended before %1").arg(point.description)
                         : QStringLiteral("the desktop program did not reach the point in time");
        return false;
    }
    return true;
}

} // namespace

// Only the kill at the right moment is this step's matter; what it left behind is for later steps
// to check, for instance after another desktopStart().
Step desktopKilledAt(const KillPoint &point)
{
    return {QStringLiteral("kill the desktop program when %1").arg(point.description),
        [point](ScenarioRun &run, QString *failure) {
            if (!desktopReaches(run, point, failure))
                return false;
            run.killDesktop();
            return true;
        }};
}

Step desktopQuitAt(const KillPoint &point)
{
    return {QStringLiteral("quit the desktop program when %1").arg(point.description),
        [point](ScenarioRun &run, QString *failure) {
            // The program is asked to quit only once the point is reached; otherwise the reason
            // from desktopReaches() stands and the program is left as it is.
            return desktopReaches(run, point, failure) && run.quitDesktop(failure);
        }};
}

// Makes a separate launch with these arguments and compares its exit status exactly, unlike
// syncRun(), which only tells zero from the rest. An empty output text means that what the launch
// says is not checked.
Step desktopLaunch(const QStringList &arguments, int exitCode, const QString &output)
{
    return {QStringLiteral("launch the desktop program again with %1").arg(arguments.join(u' ')),
        [=](ScenarioRun &run, QString *failure) {
            // Starts at -1 so that a status which was never filled in is not taken for success.
            int status = -1;
            QByteArray text;
            if (!run.runDesktopLaunch(arguments, &status, &text, failure))
                return false;
            if (status != exitCode) {
                *failure = QStringLiteral("the launch ended with status %1").arg(status);
                return false;
            }
            if (!output.isEmpty() && !text.contains(output.toUtf8())) {
                *failure = QStringLiteral("the launch did not say \"%1\"").arg(output);
                return false;
            }
            return true;
        }};
}

Step desktopLogs(const QString &pattern)
{
    const QRegularExpression expression(pattern);
    return {QStringLiteral("the desktop program logs %1").arg(pattern),
        [expression](ScenarioRun &run, QString *failure) { return run.waitForDesktopOutput(expression, 0, failure); }};
}

// Asks for the status of one local entry and compares the whole answer: for status "OK" and the
// file /r/a it must be exactly "STATUS:OK:/r/a". It is wrapped in eventually(), because the status
// follows the sync with some delay; a wrong answer only leads to another try.
Step socketStatus(const QByteArray &path, const QString &status)
{
    return eventually({QStringLiteral("the socket's status of %1 is %2").arg(displayPath(path), status),
        [path, status](ScenarioRun &run, QString *failure) {
            // A wildcard pattern names the one entry of its folder that matches it.
            QString file = QFile::decodeName(run.localPath(path));
            // Only "*" starts the lookup; a path without it is used literally. The wildcard may
            // stand in the last part of the path only, since the folder is taken as it is written.
            if (path.contains('*')) {
                const QFileInfo pattern(file);
                const QStringList matches
                    = pattern.dir().entryList({pattern.fileName()}, QDir::AllEntries | QDir::Hidden);
                // None or several matches leave open which file is meant. As the lookup is
                // repeated with each try, an entry that appears later, or a surplus one that goes
                // away, still lets the step succeed.
                if (matches.size() != 1) {
                    *failure = QStringLiteral("%1 entries match").arg(matches.size());
                    return false;
                }
                file = pattern.dir().filePath(matches.first());
            }
            // The reply is recognised by its prefix; the full comparison follows below, so that a
            // status for another file is not accepted.
            const QString answer
                = run.socketRequest(QStringLiteral("RETRIEVE_FILE_STATUS:") + file, QStringLiteral("STATUS:"), failure);
            if (answer.isEmpty())
                return false;
            const QString expected = QStringLiteral("STATUS:%1:%2").arg(status, file);
            if (answer != expected) {
                *failure = QStringLiteral("the answer is %1").arg(answer);
                return false;
            }
            return true;
        }});
}

// Counts the groups directly below "Accounts", each standing for one account. The values stored in
// them are not looked at.
Step desktopAccounts(int count)
{
    return {QStringLiteral("the program's settings hold %1 accounts").arg(count),
        [count](ScenarioRun &run, QString *failure) {
            QSettings settings(run.desktopSettingsFile(), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Accounts"));
            const auto found = settings.childGroups().size();
            *failure = QStringLiteral("they hold %1").arg(found);
            return found == count;
        }};
}

// The wipe is ordered for the password that desktopSetUp() gave the program as its app password,
// so it concerns the account set up there.
Step serverWipe()
{
    return {QStringLiteral("the server orders a remote wipe"), [](ScenarioRun &run, QString *failure) {
                return run.server().control(QStringLiteral("wipe ") + run.server().password, failure);
            }};
}

// Repeats the check until it succeeds or the time limit has passed. The check must therefore bear
// being run many times and should change nothing. When time runs out, the step reports the reason
// of the last try.
Step eventually(const Step &check)
{
    return {QStringLiteral("eventually: %1").arg(check.description), [check](ScenarioRun &run, QString *failure) {
                QDeadlineTimer deadline(ScenarioRun::runTimeoutMsec);
                for (;;) {
                    // Emptied before each try, so that the text always belongs to the try that
                    // just failed and not to an earlier one.
                    failure->clear();
                    if (check.action(run, failure))
                        return true;
                    // Looked at after the try, so the check runs at least once, and once more if
                    // the limit passes during the pause.
                    if (deadline.hasExpired())
                        return false;
                    // Lets the program go on (and the event loop read its output) before the next try.
                    QTest::qWait(200);
                }
            }};
}

// Compares both sides within the same try, so they have to match together and not merely one after
// the other. On failure both lists of differences are shown, and an empty one tells that this side
// was right.
Step eventuallyBoth(const TreeDescription &tree)
{
    return eventually({QStringLiteral("both sides hold the expected tree"), [tree](ScenarioRun &run, QString *failure) {
                           const QString local = run.localDifferences(tree);
                           const QString server = run.serverDifferences(tree);
                           if (local.isEmpty() && server.isEmpty())
                               return true;
                           *failure = QStringLiteral("local folder:\n%1\nserver:\n%2").arg(local, server);
                           return false;
                       }});
}

// Reached once at least that many logged requests match. It is "at least" and not "exactly"
// because the condition is only tested now and then, and several requests may arrive between two
// tests.
KillPoint serverLogged(const QString &pattern, int count)
{
    // Compiled once here and captured, since the condition is tested many times. An invalid
    // pattern matches nothing, so the point would not be reached for a count above zero.
    const QRegularExpression expression(pattern);
    return {
        QStringLiteral("the server has logged %1 × %2").arg(count).arg(pattern), [expression, count](ScenarioRun &run) {
            const QStringList &requests = run.server().requests();
            return std::count_if(requests.cbegin(), requests.cend(), [&](const QString &request) {
                return expression.match(request).hasMatch();
            }) >= count;
        }};
}

// Walks the local folder at each test and is reached when one matching file has at least this
// size. This catches a download in the middle, where the exact size at the time of a test cannot
// be foreseen.
KillPoint localFileReached(const QByteArray &pattern, qint64 bytes)
{
    return {QStringLiteral("a local file %1 holds %2 bytes").arg(displayPath(pattern)).arg(bytes),
        [pattern, bytes](ScenarioRun &run) {
            const QString root = run.localRoot();
            // Hidden files are included because the iterator would otherwise skip names that begin
            // with a dot.
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info = it.nextFileInfo();
                // Cuts off the root and the slash after it: with the root /t/local the file
                // /t/local/a/b becomes a/b. The root must have no final slash, or the first letter
                // of the name would be lost too.
                const QByteArray relative = QFile::encodeName(info.filePath().mid(root.size() + 1));
                if (::fnmatch(pattern.constData(), relative.constData(), FNM_PATHNAME) == 0 && info.size() >= bytes)
                    return true;
            }
            return false;
        }};
}

// Reads the server's whole folder at each test, so it suits small trees. The path must be spelled
// as the tree spells it, raw and relative.
KillPoint serverFileHolds(const QByteArray &path, const Content &content)
{
    return {QStringLiteral("the server's %1 holds the new content").arg(displayPath(path)),
        [path, content](ScenarioRun &run) {
            QString error;
            const auto tree = FileTree::read(run.serverFolder(), {}, &error);
            // A tree that cannot be read counts as "not yet", so the next test tries again. A path
            // that is not there gives a default node with an empty checksum, which equals no real
            // SHA-1.
            return tree && tree->nodes().value(path).sha1 == content.sha1();
        }};
}

Step localWrite(const QByteArray &path, const Content &content)
{
    return systemStep(QStringLiteral("write local %1").arg(displayPath(path)),
        [path, content](ScenarioRun &run) { return content.writeTo(run.localPath(path)); });
}

// Makes a change that the modification time does not give away: if the new content also has the
// old size, only its bytes tell it from the old file.
Step localWriteKeepingTime(const QByteArray &path, const Content &content)
{
    return systemStep(QStringLiteral("rewrite local %1 keeping its modification time").arg(displayPath(path)),
        [path, content](ScenarioRun &run) {
            struct stat before = {};
            const QByteArray file = run.localPath(path);
            // The times must be taken before the write, which changes them. The order also means
            // that a missing file makes the step fail without being created.
            if (::stat(file.constData(), &before) != 0 || !content.writeTo(file))
                return false;
            // The order is fixed by utimensat(): first the access time, then the modification
            // time, both restored with their nanoseconds.
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            return ::utimensat(AT_FDCWD, file.constData(), times, 0) == 0;
        });
}

// Makes a single folder: the parent must be there already, and a folder that exists is an error.
// The process's umask may take away some of the permissions.
Step localMkdir(const QByteArray &path)
{
    return systemStep(QStringLiteral("make local folder %1").arg(displayPath(path)),
        [path](ScenarioRun &run) { return ::mkdir(run.localPath(path).constData(), 0755) == 0; });
}

Step localRemove(const QByteArray &path)
{
    return systemStep(QStringLiteral("remove local %1").arg(displayPath(path)),
        [path](ScenarioRun &run) { return FileTree::remove(run.localPath(path)); });
}

// Follows rename(): an existing file at the target is replaced without a word, whereas
// serverMove() asks for a refusal.
Step localMove(const QByteArray &from, const QByteArray &to)
{
    return systemStep(
        QStringLiteral("move local %1 to %2").arg(displayPath(from), displayPath(to)), [from, to](ScenarioRun &run) {
            return ::rename(run.localPath(from).constData(), run.localPath(to).constData()) == 0;
        });
}

// The description shows the mode in octal, the way it is usually written: the value 365 appears as
// 555.
Step localChmod(const QByteArray &path, int mode)
{
    return systemStep(QStringLiteral("set mode %1 on local %2").arg(mode, 0, 8).arg(displayPath(path)),
        [path, mode](ScenarioRun &run) { return ::chmod(run.localPath(path).constData(), mode_t(mode)) == 0; });
}

Step localRemoveRoot()
{
    // Moved out of the way first, so that a program writing into the folder meanwhile cannot keep
    // it from going; what it still writes there goes with the scenario's folder.
    return systemStep(QStringLiteral("remove the local folder"), [](ScenarioRun &run) {
        // The new name lies beside the folder, hence on the same file system, where the rename is
        // a single act: the folder is gone from its old place at once, whatever its size.
        const QByteArray away = run.localPath({}) + ".removed";
        if (::rename(run.localPath({}).constData(), away.constData()) != 0)
            return false;
        // The result is ignored on purpose: the folder has already left its place, and what
        // remains here is no longer part of the local side.
        FileTree::remove(away);
        return true;
    });
}

Step serverPut(const QString &path, const Content &content)
{
    return {QStringLiteral("put %1 on the server").arg(path), [path, content](ScenarioRun &run, QString *failure) {
                // The request needs the whole content in memory, so the size is checked before
                // head() makes the bytes. Exactly 64 MiB is still accepted.
                if (content.size() > 64 * 1024 * 1024) {
                    *failure = QStringLiteral("the content is too large to send from memory");
                    return false;
                }
                return run.davRequest("PUT", path, content.head(content.size()), {}, failure);
            }};
}

Step serverMkdir(const QString &path)
{
    return {QStringLiteral("make folder %1 on the server").arg(path),
        [path](ScenarioRun &run, QString *failure) { return run.davRequest("MKCOL", path, {}, {}, failure); }};
}

Step serverRemove(const QString &path)
{
    return {QStringLiteral("remove %1 on the server").arg(path),
        [path](ScenarioRun &run, QString *failure) { return run.davRequest("DELETE", path, {}, {}, failure); }};
}

Step serverMove(const QString &from, const QString &to)
{
    return {
        QStringLiteral("move %1 to %2 on the server").arg(from, to), [from, to](ScenarioRun &run, QString *failure) {
            // The header needs a complete, encoded URL. Taking it from a request built for the
            // target gives it the same base and encoding as the server's other requests.
            const QByteArray destination = run.server().request(to).url().toEncoded();
            // Overwrite "F" tells a WebDAV server to refuse the move when the target exists, so
            // that a mistake in a scenario does not quietly replace a file.
            return run.davRequest("MOVE", from, {}, {{"Destination", destination}, {"Overwrite", "F"}}, failure);
        }};
}

Step serverEncrypt(const QString &path)
{
    return {QStringLiteral("make folder %1 end-to-end encrypted on the server").arg(path),
        [path](ScenarioRun &run, QString *failure) {
            return run.server().control(QStringLiteral("encrypt %1").arg(path), failure);
        }};
}

// Orders the server to answer matching requests with the fault. The command has another order than
// the parameters: fault "503" for method "PUT", no pattern and 2 times becomes "fault 503 2 PUT
// *".
Step serverFault(const QString &fault, const QString &method, const QString &pathPattern, int times)
{
    return {QStringLiteral("the server answers %1 %2 with %3 (%4 times)").arg(method, pathPattern, fault).arg(times),
        [=](ScenarioRun &run, QString *failure) {
            // An empty pattern stands for every path. Any other is first turned into the path
            // under which the server sees the request.
            const QString path = pathPattern.isEmpty() ? QStringLiteral("*") : run.server().davPath(pathPattern);
            // Method and path are put in by one call, so that a percent sign followed by digits in
            // the path is not taken for a place still to be filled.
            return run.server().control(
                QStringLiteral("fault %1 %2 %3 %4").arg(fault).arg(times).arg(method, path), failure);
        }};
}

Step clearServerFaults()
{
    return {QStringLiteral("the server's faults are cleared"), [](ScenarioRun &run, QString *failure) {
                return run.server().control(QStringLiteral("clear-faults"), failure);
            }};
}

// Needs a journal, so the client must have run before. Only the times stored in it change, so the
// next run finds the failed items due again.
Step retryDelaysPass()
{
    return {QStringLiteral("the delays before failed items are retried pass"), [](ScenarioRun &run, QString *failure) {
                const QString journalPath = run.journalPath();
                if (journalPath.isEmpty()) {
                    *failure = QStringLiteral("the client made no journal");
                    return false;
                }
                return passRetryDelays(journalPath, failure);
            }};
}

Step expectLocal(const TreeDescription &tree)
{
    return {QStringLiteral("the local tree is as expected"), [tree](ScenarioRun &run, QString *failure) {
                *failure = run.localDifferences(tree);
                return failure->isEmpty();
            }};
}

Step expectServer(const TreeDescription &tree)
{
    return {QStringLiteral("the server's tree is as expected"), [tree](ScenarioRun &run, QString *failure) {
                *failure = run.serverDifferences(tree);
                return failure->isEmpty();
            }};
}

// Opens the client's journal and compares what it holds on one path with the expected fact. Record
// and pending transfers are separate matters: SyncedAs and NoRecord ignore the transfers, and the
// other kinds ignore the record.
Step expectJournal(const QByteArray &path, const JournalFact &fact)
{
    return {QStringLiteral("the journal's facts on %1").arg(displayPath(path)),
        [path, fact](ScenarioRun &run, QString *failure) {
            const QString journalPath = run.journalPath();
            if (journalPath.isEmpty()) {
                *failure = QStringLiteral("the client made no journal");
                return false;
            }
            SyncJournalDb journal(journalPath);
            SyncJournalFileRecord record;
            // False means that the journal could not be read. A path without a record is no such
            // error: it shows below as a record that is not valid.
            if (!journal.getFileRecord(path, &record)) {
                *failure = QStringLiteral("the journal cannot be read");
                return false;
            }
            const QString file = QString::fromUtf8(path);
            const bool downloadPending = journal.getDownloadInfo(file)._valid;
            const bool uploadPending = journal.getUploadInfo(file)._valid;
            switch (fact.kind) {
            case JournalFact::Kind::SyncedAs: {
                // Validity comes first, because the size of a missing record means nothing; the
                // text then tells the two cases apart.
                if (!record.isValid() || record._fileSize != fact.content->size()) {
                    *failure = record.isValid() ? QStringLiteral("the record's size is %1, not %2")
                                                      .arg(record._fileSize)
                                                      .arg(fact.content->size())
                                                : QStringLiteral("there is no record");
                    return false;
                }
                const QByteArray sha1Header = "SHA1:" + fact.content->sha1().toHex();
                // The checksum is compared only if the record holds a SHA-1. With another kind, or
                // none, the matching size has to suffice.
                if (record._checksumHeader.startsWith("SHA1:") && record._checksumHeader != sha1Header) {
                    *failure = QStringLiteral("the record's checksum is %1, not %2")
                                   .arg(QString::fromLatin1(record._checksumHeader), QString::fromLatin1(sha1Header));
                    return false;
                }
                return true;
            }
            // From here on the text is set before the answer is known; it is read only when the
            // case returns false.
            case JournalFact::Kind::NoRecord:
                *failure = QStringLiteral("there is a record");
                return !record.isValid();
            case JournalFact::Kind::DownloadPending:
                *failure = QStringLiteral("no download is recorded to resume");
                return downloadPending;
            case JournalFact::Kind::UploadPending:
                *failure = QStringLiteral("no upload is recorded to resume");
                return uploadPending;
            case JournalFact::Kind::NothingPending:
                *failure = QStringLiteral("a transfer is still recorded to resume");
                return !downloadPending && !uploadPending;
            }
            return false;
        }};
}

// Looks for the harm that no later sync would notice by size and time: a file which the journal
// holds for unchanged while the server has other content. Files that visibly differ from their
// record are passed over, since the difference shows that they are still to be synced.
Step expectJournalConsistent()
{
    return {QStringLiteral("the journal records no stale content as synced"), [](ScenarioRun &run, QString *failure) {
                const QString journalPath = run.journalPath();
                if (journalPath.isEmpty()) {
                    *failure = QStringLiteral("the client made no journal");
                    return false;
                }
                QString error;
                const auto local = FileTree::read(run.localRoot(), {}, &error);
                const auto server = FileTree::read(run.serverFolder(), {}, &error);
                if (!local || !server) {
                    *failure = error;
                    return false;
                }
                QStringList stale;
                SyncJournalDb journal(journalPath);
                const bool read = journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
                    struct stat status = {};
                    // Leaves only records of files whose size and whole-second time still equal
                    // the disk's. With a recorded size of 10 and time 1700, a local file of 12
                    // bytes is skipped, while one of 10 bytes and time 1700 goes on to the
                    // comparison.
                    if (!record.isFile() || ::stat(run.localPath(record._path).constData(), &status) != 0
                        || status.st_size != record._fileSize || status.st_mtim.tv_sec != record._modtime)
                        return;
                    // A file missing on the server gives an empty checksum here and therefore
                    // counts as stale too.
                    if (server->nodes().value(record._path).sha1 != local->nodes().value(record._path).sha1)
                        stale.append(displayPath(record._path));
                });
                *failure = read ? QStringLiteral("recorded as synced, but the server holds other content: ")
                        + stale.join(QStringLiteral(", "))
                                : QStringLiteral("the journal cannot be read");
                // A journal that could not be read through fails the step even if nothing stale
                // was found up to then.
                return read && stale.isEmpty();
            }};
}

// Looks only at the requests of the client run that ended last. Both bounds are included, so 0 and
// 0 demands that no such request was made.
Step expectRequests(const QString &pattern, int least, int most)
{
    const QRegularExpression expression(pattern);
    return {QStringLiteral("the last run made %1 to %2 requests %3").arg(least).arg(most).arg(pattern),
        [expression, least, most](ScenarioRun &run, QString *failure) {
            // Needed because last() must not be called on an empty list.
            if (run.runs().isEmpty()) {
                *failure = QStringLiteral("there was no run");
                return false;
            }
            const QStringList &requests = run.runs().last().requests;
            const auto count = std::count_if(requests.cbegin(), requests.cend(),
                [&](const QString &request) { return expression.match(request).hasMatch(); });
            *failure = QStringLiteral("it made %1").arg(count);
            return count >= least && count <= most;
        }};
}

// Counts in the server's own list and so needs no ended client run; this makes it fit for the
// desktop program, whose requests belong to no such run.
Step expectServerLogged(const QString &pattern, int least, int most)
{
    const QRegularExpression expression(pattern);
    return {QStringLiteral("the server logged %1 to %2 requests %3").arg(least).arg(most).arg(pattern),
        [expression, least, most](ScenarioRun &run, QString *failure) {
            const QStringList &requests = run.server().requests();
            const auto count = std::count_if(requests.cbegin(), requests.cend(),
                [&](const QString &request) { return expression.match(request).hasMatch(); });
            *failure = QStringLiteral("it logged %1").arg(count);
            return count >= least && count <= most;
        }};
}

// The only fact that carries content; expectJournal() reads the content for this kind alone, which
// is why the other facts can leave it unset.
JournalFact syncedAs(const Content &content)
{
    return {JournalFact::Kind::SyncedAs, content};
}

JournalFact noRecord()
{
    return {JournalFact::Kind::NoRecord, std::nullopt};
}

JournalFact downloadPending()
{
    return {JournalFact::Kind::DownloadPending, std::nullopt};
}

JournalFact uploadPending()
{
    return {JournalFact::Kind::UploadPending, std::nullopt};
}

// Asks that neither a download nor an upload is waiting to be resumed; it says nothing about
// whether the path has a record.
JournalFact nothingPending()
{
    return {JournalFact::Kind::NothingPending, std::nullopt};
}

} // namespace Qiv::Testing::Steps
