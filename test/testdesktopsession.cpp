// Desktop-session integration: the login item as an autostart entry, the sidebar favourites,
// persistent folder access data and the access holders, the user's real home directory and the
// functions that do nothing on this platform.
#include "macsandboxpersistentaccess.h"
#include "macsandboxsecurityscopedaccess.h"
#include "utility.h"

#include <QDirIterator>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

using namespace Qiv;
using Utility::MacSandboxPersistentAccess;
using Utility::MacSandboxSecurityScopedAccess;

namespace {

// Collects the messages logged while it exists, debug ones included, instead of printing them.
class LogCapture
{
public:
    // The pointer is set before the handler is installed because handle() uses it without a null
    // check. Since it is one static pointer, only one capture may exist at a time: a nested one
    // would take over the messages and then leave the pointer null for the outer one.
    LogCapture()
    {
        _instance = this;
        _previous = qInstallMessageHandler(&LogCapture::handle);
        // The rule switches on debug messages for categories whose name starts with "corvyn.", so
        // a test can look for success messages logged at that level.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.*.debug=true"));
    }
    // Puts the handler back before clearing the pointer, so that no message can reach handle()
    // once there is no instance. The filter rules are emptied, not restored to what they were
    // before the capture.
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(_previous);
        _instance = nullptr;
    }

    [[nodiscard]] bool contains(const QString &text) const
    {
        // The text has to lie within one logged message; a match across two messages is not found,
        // because the lines are searched one by one.
        return std::any_of(_lines.cbegin(), _lines.cend(), [&](const QString &line) { return line.contains(text); });
    }
    [[nodiscard]] bool isEmpty() const { return _lines.isEmpty(); }
    [[nodiscard]] QString all() const { return _lines.join(QLatin1Char('\n')); }

private:
    // Static because qInstallMessageHandler takes a plain function pointer. Severity and category
    // are dropped, so tests match on text alone. Nothing is passed on to the previous handler, so
    // QTest::ignoreMessage and QTest::failOnWarning do not see messages while a capture exists.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        _instance->_lines.append(message);
    }

    static inline LogCapture *_instance = nullptr;
    QtMessageHandler _previous = nullptr;
    QStringList _lines;
};

// A file that cannot be opened and an empty file both give an empty array, so callers compare the
// contents with something that is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since init() only names the configuration folder. A failing
// QVERIFY returns from this helper alone: the test is marked as failed, but the calling function
// runs on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

// Also the base name of the entry's file: the tests expect autostart/merrixdesk.desktop below the
// configuration folder.
const QString appName = QStringLiteral("merrixdesk");

} // namespace

// Drives the Utility functions against real files in a temporary folder. init() points HOME and
// XDG_CONFIG_HOME into that folder, so the autostart entry and the favourites list end up where a
// test can read them, damage them or block their place. The access holders report through their
// state and through the log, which is why those tests read the log after the holder has gone out
// of scope.
class TestDesktopSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _tmp;
    // Lies inside the temporary folder and does not exist at the start of a test.
    QString _configHome;

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Replacing the pointer
    // deletes the previous row's folder, and setting both variables again undoes a row that unset
    // or changed them.
    void init()
    {
        // A fresh home and configuration folder for each test.
        _tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(_tmp->isValid());
        _configHome = _tmp->filePath(QStringLiteral("config"));
        qputenv("HOME", QFile::encodeName(_tmp->filePath(QStringLiteral("home"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(_configHome));
    }

    // Takes one entry through its whole life: absent, written, recognised, removed, and removed
    // once more when there is nothing left to remove.
    void launchAtLogin()
    {
        const QString entryPath = _configHome + QStringLiteral("/autostart/merrixdesk.desktop");
        QVERIFY(!Utility::hasLaunchOnStartup(appName));

        Utility::setLaunchOnStartup(appName, QStringLiteral("Palvor Merrix"), true);
        const auto entry = QString::fromUtf8(readAll(entryPath));
        QVERIFY2(entry.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(entry));
        // The line breaks on both sides make this a match of a whole line; a key that merely ends
        // in "Type" or a longer value would not pass.
        QVERIFY(entry.contains(QStringLiteral("\nType=Application\n")));
        QVERIFY(entry.contains(QStringLiteral("\nName=Palvor Merrix\n")));
        // The program path is expected inside quotes, so a path with spaces stays one argument and
        // "--background" stays a separate one.
        QVERIFY(entry.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath()
            + QStringLiteral("\" --background\n")));
        QVERIFY(Utility::hasLaunchOnStartup(appName));
        QVERIFY(!Utility::launchOnStartupRequiresApproval());
        // The entry just written belongs to the user, and it must not be reported as a system-wide
        // one.
        QVERIFY(!Utility::hasSystemLaunchOnStartup(appName));

        Utility::setLaunchOnStartup(appName, QStringLiteral("Palvor Merrix"), false);
        QVERIFY(!QFileInfo::exists(entryPath));
        QVERIFY(!Utility::hasLaunchOnStartup(appName));
        // Removing an absent entry succeeds.
        LogCapture log;
        Utility::setLaunchOnStartup(appName, QStringLiteral("Palvor Merrix"), false);
        QVERIFY2(log.contains(QStringLiteral("Successfully unregistered login item")), qPrintable(log.all()));
    }

    // The expected entry is given relative to the temporary folder. Without a usable
    // XDG_CONFIG_HOME the entry belongs under .config in the home folder.
    void autostartFolder_data()
    {
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("entry");
        QTest::newRow("XDG_CONFIG_HOME") << "config"
                                         << "config/autostart/merrixdesk.desktop";
        QTest::newRow("unset") << ""
                               << "home/.config/autostart/merrixdesk.desktop";
        QTest::newRow("relative: ignored") << "relative/config"
                                           << "home/.config/autostart/merrixdesk.desktop";
    }

    void autostartFolder()
    {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, entry);
        // An empty column unsets the variable, a relative path is passed on unchanged, and any
        // other value is made absolute inside the temporary folder: "config" becomes the folder
        // that init() uses.
        if (xdgConfigHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else if (xdgConfigHome.startsWith(QLatin1String("relative")))
            qputenv("XDG_CONFIG_HOME", xdgConfigHome.toUtf8());
        else
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(_tmp->filePath(xdgConfigHome)));

        Utility::setLaunchOnStartup(appName, QStringLiteral("Palvor Merrix"), true);
        QVERIFY(QFileInfo::exists(_tmp->filePath(entry)));
        QVERIFY(Utility::hasLaunchOnStartup(appName));
        // A relative value that was used after all would have created "relative" in the working
        // directory.
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("relative"))));
    }

    void entryDisabledByTheUser_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("hidden") << QByteArray("Hidden=true");
        QTest::newRow("autostart disabled") << QByteArray("X-GNOME-Autostart-enabled=false");
    }

    // The file exists in both rows, yet the entry must count as off, so hasLaunchOnStartup() has
    // to look at the contents and not just at the file's presence.
    void entryDisabledByTheUser()
    {
        QFETCH(QByteArray, line);
        writeFile(_configHome + QStringLiteral("/autostart/merrixdesk.desktop"),
            "[Desktop Entry]\nType=Application\nExec=true\n" + line + "\n");
        QVERIFY(!Utility::hasLaunchOnStartup(appName));
        // Enabling again writes a fresh entry.
        Utility::setLaunchOnStartup(appName, QStringLiteral("Palvor Merrix"), true);
        // This would still be false if the disabling line had survived, so enabling has to replace
        // the old contents and not add to them.
        QVERIFY(Utility::hasLaunchOnStartup(appName));
    }

    // The display name carries a line break and a trailing backslash. Written raw, the break would
    // start a second Exec line; escaped, the name stays on one line with the break as \n and the
    // backslash doubled.
    void entryValuesStayOnTheirLines()
    {
        Utility::setLaunchOnStartup(appName, QStringLiteral("Evil\nExec=/bin/sh -c boom\\"), true);
        const auto lines = QString::fromUtf8(readAll(_configHome + QStringLiteral("/autostart/merrixdesk.desktop")))
                               .split(QLatin1Char('\n'));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Exec="))).size(), 1);
        QVERIFY(lines.contains(QStringLiteral("Name=Evil\\nExec=/bin/sh -c boom\\\\")));
    }

    void registrationFailure()
    {
        // A file where the autostart folder should be.
        writeFile(_configHome + QStringLiteral("/autostart"), "in the way");
        // An expected message that does not arrive fails the test, so this checks the warning as
        // well as keeping it out of the output. It has to be set up before the call that logs it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to register login item:")));
        // After a failed registration the state differs from the request. That must be reported as
        // the failure above, without a second warning about a mismatch.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("does not match intent")));
        Utility::setLaunchOnStartup(appName, QStringLiteral("Palvor Merrix"), true);
        QVERIFY(!Utility::hasLaunchOnStartup(appName));
    }

    // Creating "inner" turns merrixdesk.desktop into a folder, because writeFile() makes all
    // parent folders.
    void unregistrationFailure()
    {
        // A folder with content where the entry should be cannot be removed as a file.
        writeFile(_configHome + QStringLiteral("/autostart/merrixdesk.desktop/inner"), "x");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to unregister login item:")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("does not match intent")));
        Utility::setLaunchOnStartup(appName, QStringLiteral("Palvor Merrix"), false);
        // The content is still there, so a failed removal does not fall back to deleting the
        // folder recursively.
        QVERIFY(QFileInfo::exists(_configHome + QStringLiteral("/autostart/merrixdesk.desktop/inner")));
    }

    // Names that would leave the autostart folder, point into a folder below it or give no usable
    // file name. Each has to be refused, not cleaned up into another name.
    void applicationNameStaysInTheAutostartFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent folder") << "../escaped";
        QTest::newRow("slash") << "sub/escaped";
        QTest::newRow("empty") << "";
        QTest::newRow("dot dot") << "..";
    }

    void applicationNameStaysInTheAutostartFolder()
    {
        QFETCH(QString, name);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to register login item:")));
        Utility::setLaunchOnStartup(name, QStringLiteral("X"), true);
        QVERIFY(!Utility::hasLaunchOnStartup(name));
        // Searches the whole temporary folder and not just autostart: "../escaped" would end up
        // directly in the configuration folder, which is still inside the searched tree.
        QDirIterator it(_tmp->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }

    void sidebarFavourites()
    {
        const QString list = _configHome + QStringLiteral("/gtk-3.0/bookmarks");
        // The list deliberately lacks a final line break. Appending without adding one would join
        // the new address to the label of the existing entry.
        writeFile(list, "file:///existing%20one Label");
        const auto folder = _tmp->filePath(QStringLiteral("My Files"));
        // The second call must find the folder already listed; the expected contents hold it once.
        Utility::setupFavLink(folder);
        Utility::setupFavLink(folder);
        const QByteArray expected = "file:///existing%20one Label\n" + QUrl::fromLocalFile(folder).toEncoded() + '\n';
        QCOMPARE(readAll(list), expected);
        // Checks the expected value itself: the space in the folder name has to be
        // percent-encoded, since in this list a space separates the address from its label.
        QVERIFY(expected.contains("My%20Files\n"));

        // Inert here.
        Utility::removeFavLink(folder);
        Utility::migrateFavLink(folder);
        QCOMPARE(readAll(list), expected);
    }

    void sidebarFavouritesCannotBeRead()
    {
        // A folder where the list should be: nothing happens.
        QVERIFY(QDir().mkpath(_configHome + QStringLiteral("/gtk-3.0/bookmarks")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot read the sidebar favourites")));
        Utility::setupFavLink(_tmp->path());
        QVERIFY(QFileInfo(_configHome + QStringLiteral("/gtk-3.0/bookmarks")).isDir());
    }

    void bookmarkDataFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty path") << ""
                                    << "Empty path provided for bookmark creation";
        QTest::newRow("missing path") << "missing"
                                      << "Failed to create bookmark data for path:";
    }

    // The empty path is handed over as it is, because filePath() would turn it into the temporary
    // folder, which exists. The warning is escaped so that its characters are matched literally.
    void bookmarkDataFailures()
    {
        QFETCH(QString, path);
        QFETCH(QString, warning);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(warning)));
        QVERIFY(Utility::createSecurityScopedBookmarkData(path.isEmpty() ? path : _tmp->filePath(path)).isEmpty());
    }

    // Validity and staleness are independent: a new folder at the same path can still be accessed
    // but no longer matches the data, while a vanished one is stale and gives no access.
    void persistentAccess_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("stale");
        QTest::newRow("unchanged folder") << "none" << true << false;
        QTest::newRow("folder replaced") << "replace" << true << true;
        QTest::newRow("folder vanished") << "remove" << false << true;
    }

    void persistentAccess()
    {
        QFETCH(QString, change);
        QFETCH(bool, valid);
        QFETCH(bool, stale);
        const auto folder = _tmp->filePath(QStringLiteral("sync"));
        QVERIFY(QDir().mkdir(folder));
        const auto data = Utility::createSecurityScopedBookmarkData(folder);
        QVERIFY(!data.isEmpty());

        if (change == QLatin1String("replace")) {
            // The new folder exists before the old one goes, so it cannot reuse its inode.
            const auto next = _tmp->filePath(QStringLiteral("next"));
            QVERIFY(QDir().mkdir(next));
            QVERIFY(QDir().rmdir(folder));
            QVERIFY(QDir().rename(next, folder));
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QDir().rmdir(folder));
        }

        // Starts after the data was created, so the log holds only what resolving, starting and
        // ending the access report.
        LogCapture log;
        {
            // The inner scope destroys the holder before the log is read; the message about the
            // end of the access would otherwise be missing.
            const auto access = MacSandboxPersistentAccess::createFromBookmarkData(data);
            QVERIFY(access);
            QCOMPARE(access->isValid(), valid);
            QCOMPARE(access->isStale(), stale);
        }
        QCOMPARE(log.contains(QStringLiteral("Bookmark data is stale for path:")), stale);
        QCOMPARE(
            log.contains(QStringLiteral("Successfully started persistent access to security-scoped resource:")), valid);
        QCOMPARE(
            log.contains(QStringLiteral("Failed to start persistent access to security-scoped resource:")), !valid);
        // The access ends with its holder, and only an access that started is ended.
        QCOMPARE(log.contains(QStringLiteral("Stopped persistent access to security-scoped resource")), valid);
    }

    void persistentAccessFromUnusableData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("warning");
        QTest::newRow("empty") << QByteArray() << "Empty bookmark data provided";
        QTest::newRow("garbage") << QByteArray("\x01\x02 not a grant") << "Failed to resolve bookmark data:";
        QTest::newRow("other document") << QByteArray(R"({"kind":"other","version":1,"path":"/"})")
                                        << "Failed to resolve bookmark data:";
        // The kind and version are accepted here and only the path is missing, so this row gets
        // past the resolving step and fails later with a different warning.
        QTest::newRow("no path") << QByteArray(R"({"kind":"merrixdesk-folder-grant","version":1})")
                                 << "Resolved URL is nil";
    }

    void persistentAccessFromUnusableData()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, warning);
        LogCapture log;
        {
            // Uses the constructor directly, because the factory returns no object for empty data
            // and the warning could not be observed through it.
            const MacSandboxPersistentAccess access(data);
            QVERIFY(!access.isValid());
            QVERIFY(!access.isStale());
        }
        QVERIFY2(log.contains(warning), qPrintable(log.all()));
        QVERIFY(!log.contains(QStringLiteral("Stopped")));
    }

    // Unlike the constructor, the factory treats empty data as nothing to do: it returns null and
    // logs nothing.
    void persistentAccessFactoryOfEmptyData()
    {
        LogCapture log;
        QVERIFY(!MacSandboxPersistentAccess::createFromBookmarkData(QByteArray()));
        QVERIFY2(log.isEmpty(), qPrintable(log.all()));
    }

    void persistentAccessMoves()
    {
        const auto data = Utility::createSecurityScopedBookmarkData(_tmp->path());
        MacSandboxPersistentAccess first(data);
        QVERIFY(first.isValid());
        MacSandboxPersistentAccess second(std::move(first));
        QVERIFY(second.isValid());
        QVERIFY(!first.isValid()); // NOLINT(bugprone-use-after-move): a moved-from holder holds nothing
        QVERIFY(!first.isStale()); // NOLINT(bugprone-use-after-move)

        // Assigning over a holder ends the access it held.
        MacSandboxPersistentAccess third(data);
        // Created after both holders have started, so the "Stopped" message can only come from the
        // assignment below.
        LogCapture log;
        third = std::move(second);
        QVERIFY(log.contains(QStringLiteral("Stopped persistent access to security-scoped resource")));
        QVERIFY(third.isValid());
    }

    void securityScopedAccess_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("warning");
        QTest::newRow("existing folder") << QUrl::fromLocalFile(QDir::tempPath()) << true << "";
        // The target need not exist; a parent folder that can be written to is enough. In the next
        // row the parent is missing as well, and access fails.
        QTest::newRow("new name in a writable folder")
            << QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/merrixdesk-not-there")) << true << "";
        QTest::newRow("missing file") << QUrl::fromLocalFile(QStringLiteral("/nonexistent/merrixdesk")) << false
                                      << "Failed to start accessing security-scoped resource:";
        QTest::newRow("empty") << QUrl() << false << "Invalid or empty URL provided";
        QTest::newRow("remote") << QUrl(QStringLiteral("https://example.org/a")) << false
                                << "URL does not represent a local file:";
    }

    void securityScopedAccess()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, valid);
        QFETCH(QString, warning);
        LogCapture log;
        {
            // A holder is returned even when access fails, so callers have to ask isValid() and
            // cannot rely on a null check.
            const auto access = MacSandboxSecurityScopedAccess::create(url);
            QVERIFY(access);
            QCOMPARE(access->isValid(), valid);
        }
        if (!warning.isEmpty())
            QVERIFY2(log.contains(warning), qPrintable(log.all()));
        QCOMPARE(log.contains(QStringLiteral("Successfully started accessing security-scoped resource:")), valid);
        QCOMPARE(log.contains(QStringLiteral("Stopped accessing security-scoped resource")), valid);
    }

    void realHomeDirectory()
    {
        // The user database's answer, not the HOME of the environment (set to a temporary folder here).
        const struct passwd *user = ::getpwuid(::geteuid());
        QVERIFY(user);
        QCOMPARE(Utility::getRealHomeDirectory(), QFile::decodeName(user->pw_dir));
        // Makes sure the comparison above means something: with HOME redirected by init(), a
        // function that read the environment would return the temporary folder.
        QVERIFY(Utility::getRealHomeDirectory() != QDir::homePath());
    }

    void inertFunctions()
    {
        Utility::setupDesktopIni(_tmp->path(), QStringLiteral("Name"));
        Utility::registerUriHandlerForLocalEditing();
        // Hidden entries are included so that a dot file would be noticed too. The home and
        // configuration folders were only named by init(), so the temporary folder really starts
        // empty.
        QVERIFY(QDir(_tmp->path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(Utility::syncFolderDisplayName(_tmp->path(), QStringLiteral("Name")).isEmpty());
        QVERIFY(Utility::getCurrentUserName().isEmpty());
        QVERIFY(Utility::queryProcessInfosKeepingFileOpen(QCoreApplication::applicationFilePath()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDesktopSession)
#include "testdesktopsession.moc"
