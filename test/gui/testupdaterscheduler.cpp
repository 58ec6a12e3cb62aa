// The scheduler of update checks with the process-wide updater asking an update server on HTTPS:
// the first check soon after the start, then one per interval, a changed interval picked up, checks
// skipped by the settings, and the announcement relayed; and the running program's first check.
#include "config/configfile.h"
#include "configfolders.h"
#include "desktopprogramrun.h"
#include "guitestmain.h"
#include "testcertificate.h"
#include "testserver.h"
#include "timingstesthelpers.h"
#include "updater/updaterscheduler.h"
#include "updater/vuupdater.h"
#include "updateserver.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace std::chrono_literals;

namespace {

/// Collects the updater's log lines while it lives, passing every message on.
class UpdaterLog
{
public:
    UpdaterLog()
    {
        // Just one instance may live at a time: the handler is a plain function that finds its
        // object through the two statics, and a second instance would overwrite both.
        _current = this;
        _previous = qInstallMessageHandler(&UpdaterLog::handle);
    }
    ~UpdaterLog()
    {
        qInstallMessageHandler(_previous);
        _current = nullptr;
    }
    UpdaterLog(const UpdaterLog &) = delete;
    UpdaterLog &operator=(const UpdaterLog &) = delete;

    // Whole lines are compared, so "Setting new update check interval 40" does not count a line
    // that ends in 400.
    [[nodiscard]] qsizetype count(const QString &line) const { return _lines.count(line); }
    [[nodiscard]] const QStringList &lines() const { return _lines; }

private:
    // Static because qInstallMessageHandler() takes a plain function pointer. The category decides
    // what is kept; the message is passed on either way, so Qt Test still prints it and matches
    // expected warnings.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (_current && qstrcmp(context.category, "corvyn.gui.updater") == 0)
            _current->_lines.append(message);
        _previous(type, context, message);
    }

    QStringList _lines;
    static inline UpdaterLog *_current = nullptr;
    static inline QtMessageHandler _previous = nullptr;
};

// Evidence that a check was due but left out, since a skipped check sends no request that the
// server could count.
const QString skipped = QStringLiteral("Skipping update check because of config file");

} // namespace

class TestUpdaterScheduler : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TemporaryConfigFolders> _folders;
    TestServer _server {TestServer::Scheme::Https};
    UpdateServer _updates;
    /// The first check comes soon, and the settings may ask for short intervals.
    std::unique_ptr<Timings::Override> _timings;

    /// The update-check interval of the settings, which the schedulers read at each check.
    static void setInterval(std::chrono::milliseconds interval)
    {
        // The stored count is in milliseconds whatever unit the caller uses: 1h is stored as
        // 3600000, 10min as 600000.
        ConfigFile().storeData(QString(), QStringLiteral("updateCheckInterval"), qint64(interval.count()));
    }
    [[nodiscard]] qsizetype checks() const { return _updates.checks().size(); }

private Q_SLOTS:
    void initTestCase()
    {
        _folders = std::make_unique<TemporaryConfigFolders>();
        QVERIFY(_folders->isValid());
        Timings timings;
        timings.updateFirstCheckDelay = 10ms;
        timings.minimumUpdateCheckInterval = 1ms;
        _timings = std::make_unique<Timings::Override>(timings);
        _server.setCertificate(TestCertificate::trustedLoopback());
        _updates.install(_server.router());
        _updates.setFeed(UpdateServer::feed(QStringLiteral("33.0.7.0")));
        QVERIFY(_server.listen());
        // Has to be set before the first Updater::instance() call, because the updater is made
        // once and kept for the rest of the run.
        qputenv("BRIVEL_UPDATE_URL", _server.url(QStringLiteral("/client/")).toEncoded());
        QVERIFY(qobject_cast<VuUpdater *>(Updater::instance()));
    }

    void init()
    {
        // With an hour, a scheduler makes no second check during a test that does not set a
        // shorter interval itself.
        setInterval(1h);
        // A check of an earlier test's scheduler ends first.
        QTRY_VERIFY(qobject_cast<VuUpdater *>(Updater::instance())->downloadState() != VuUpdater::Checking);
        // Clearing comes after the wait; a request of a check still running could otherwise be
        // counted in the next test.
        _updates.clearChecks();
        ConfigFile().setSkipUpdateCheck(false);
        ConfigFile().setAutoUpdateCheck(true);
    }

    void firstCheckComesAloneBeforeTheInterval()
    {
        UpdaterLog log;
        UpdaterScheduler scheduler(nullptr);
        // Still 0, since the first check waits for a timer and no events have been processed since
        // the constructor.
        QCOMPARE(checks(), 0);
        QTRY_COMPARE(checks(), 1);
        // The server counts the request before the updater has handled the reply, so the closing
        // line is waited for separately.
        QTRY_COMPARE(log.count(QStringLiteral("Client is on latest version!")), 1);
        QCOMPARE(log.count(QStringLiteral("Checking for available update")), 1);
    }

    void checksRepeatAtTheInterval()
    {
        setInterval(50ms);
        UpdaterScheduler scheduler(nullptr);
        QTRY_VERIFY(checks() >= 3);
        // Each check runs to its end before the next one starts.
        QVERIFY(_server.maxInFlight("GET") == 1);
    }

    void changedIntervalIsPickedUp()
    {
        UpdaterLog log;
        UpdaterScheduler scheduler(nullptr);
        // Changed after the constructor, so the scheduler started with the hour from init() and
        // must read the new value at its first check. With the hour still in force, three checks
        // would not come within the wait.
        setInterval(40ms);
        QTRY_COMPARE(log.count(QStringLiteral("Setting new update check interval 40")), 1);
        QTRY_VERIFY(checks() >= 3);
        // Still one line after three checks: it is logged on a change, not at each reading.
        QCOMPARE(log.count(QStringLiteral("Setting new update check interval 40")), 1);
    }

    void intervalComesFromTheSettings()
    {
        UpdaterLog log;
        UpdaterScheduler scheduler(nullptr);
        setInterval(10min);
        QTRY_COMPARE(log.count(QStringLiteral("Setting new update check interval 600000")), 1);
    }

    void settingsSkipChecks_data()
    {
        QTest::addColumn<bool>("skipUpdateCheck");
        QTest::addColumn<bool>("autoUpdateCheck");
        // Either setting alone stops the checks: this row has automatic checks on, the next one
        // has skipping off.
        QTest::newRow("update checks skipped") << true << true;
        QTest::newRow("automatic checks off") << false << false;
    }

    void settingsSkipChecks()
    {
        QFETCH(bool, skipUpdateCheck);
        QFETCH(bool, autoUpdateCheck);
        ConfigFile().setSkipUpdateCheck(skipUpdateCheck);
        ConfigFile().setAutoUpdateCheck(autoUpdateCheck);
        setInterval(30ms);
        UpdaterLog log;
        UpdaterScheduler scheduler(nullptr);
        QTRY_VERIFY(log.count(skipped) >= 3);
        QCOMPARE(checks(), 0);
    }

    void announcementIsRelayed()
    {
        _updates.setFeed(UpdateServer::feed(QStringLiteral("34.0.0"), QStringLiteral("Merrixdesk 34"),
            QStringLiteral("https://download.merrixdesk.invalid/")));
        UpdaterScheduler scheduler(nullptr);
        QSignalSpy announced(&scheduler, &UpdaterScheduler::updaterAnnouncement);
        QTRY_COMPARE(announced.size(), 1);
        QCOMPARE(announced.first(),
            (QVariantList {QStringLiteral("Update Check"),
                QStringLiteral("New Merrixdesk 34 is available. Please open https://download.merrixdesk.invalid/ to "
                               "download the update."),
                QUrl(QStringLiteral("https://download.merrixdesk.invalid/"))}));
    }

    void runningProgramChecksAfterStartUp()
    {
        // The program does not know the test's authority: it asks a plain HTTP server.
        TestServer plain;
        UpdateServer updates;
        updates.setFeed(UpdateServer::feed(QStringLiteral("33.0.7.0")));
        updates.install(plain.router());
        QVERIFY(plain.listen());
        GuiTest::DesktopProgramRun program;
        program.environment().insert(
            QStringLiteral("BRIVEL_UPDATE_URL"), plain.url(QStringLiteral("/client/")).toString());
        program.start({QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        // The shortened timings apply to the test's own process; the program has to start up and
        // wait its ordinary delay, hence up to 60 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(updates.checks().size(), 1, 60000);
        const QUrlQuery query = updates.checks().first().query;
        QCOMPARE(query.queryItemValue(QStringLiteral("version")), QStringLiteral("33.0.7.0"));
        QCOMPARE(query.queryItemValue(QStringLiteral("platform")), QStringLiteral("macos"));
        QVERIFY(program.waitForOutput(QRegularExpression(QStringLiteral("Client is on latest version!"))));

        // A second run, made from the first one, tells the running program to quit; the exit code
        // checked at the end is that of the first program.
        GuiTest::DesktopProgramRun quit(program);
        QVERIFY(quit.run({QStringLiteral("--quit")}));
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitCode(), 0);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUpdaterScheduler)
#include "testupdaterscheduler.moc"
