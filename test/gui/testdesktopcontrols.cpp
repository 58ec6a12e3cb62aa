// The desktop program in the test's own process, started as its main function starts it, against the
// standalone test server, and driven through the controls a user has: the tray's pause and resume of
// all folders, the account page's pause, resume and removal of a folder, and the tray's removal of
// the account, each confirmation answered as the user would. The scenarios assert both trees and the
// journal, never a time. A process holds one application object: every scenario runs in a process of
// its own (one CTest test per function).
#include "app/accountmanager.h"
#include "app/application.h"
#include "folders/folderman.h"
#include "scenario.h"
#include "scenariorunner.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusview.h"
#include "settings/settingsdialog.h"
#include "tray/brivelgui.h"
#include "tray/systray.h"
#include "tray/usermodel.h"

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace Qiv::Testing::Steps;

namespace {

const QString serverProgram = QStringLiteral(MERRIXDESK_TESTSERVER_PROGRAM);
const QString desktopProgram = QStringLiteral(MERRIXDESK_PROGRAM);

const TreeDescription base = {
    {"a.txt", "alpha"},
    {"b.txt", "beta"},
    {"d/c.txt", "gamma"},
};

/// The program of this process, as main() makes and ends it.
struct InProcessProgram
{
    int argc = 3;
    char name[11] = "merrixdesk";
    char logFile[10] = "--logfile";
    char toOutput[2] = "-";
    char *argv[4] = {name, logFile, toOutput, nullptr};
    std::unique_ptr<Application> application;
    /// Made in this process already (by this or an earlier scenario).
    static inline bool made = false;
};
using Program = std::shared_ptr<InProcessProgram>;

/// The only folder of the program; null (with the reason) when there is not exactly one.
Folder *onlyFolder(QString *failure)
{
    const auto &map = FolderMan::instance()->map();
    if (map.size() != 1) {
        *failure = QStringLiteral("the program has %1 folders").arg(map.size());
        return nullptr;
    }
    return map.first();
}

/// Starts the program in this process with the desktop program's environment, as main() does up to
/// its event loop (which the steps' waits serve); it is up once its folder is loaded.
Step programStart(const Program &program)
{
    return {QStringLiteral("start the desktop program in this process"), [program](ScenarioRun &run, QString *failure) {
                if (std::exchange(InProcessProgram::made, true)) {
                    *failure = QStringLiteral("a program ran in this process already: run one scenario per process");
                    return false;
                }
                const QProcessEnvironment environment = run.desktopEnvironment();
                const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
                for (const QString &name : own.keys()) {
                    if (!environment.contains(name))
                        qunsetenv(name.toLocal8Bit().constData());
                }
                for (const QString &name : environment.keys())
                    qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
                program->application = std::make_unique<Application>(program->argc, program->argv);
                if (program->application->isRunning()) {
                    *failure = QStringLiteral("another instance of the program runs");
                    return false;
                }
                return QTest::qWaitFor(
                    [&] { return Systray::instance() && onlyFolder(failure); }, ScenarioRun::runTimeoutMsec);
            }};
}

/// Quits the program as the tray's quit entry does, lets its event loop end and destroys it.
Step programQuit(const Program &program)
{
    return {QStringLiteral("quit the program"), [program](ScenarioRun &, QString *failure) {
                if (!program->application) {
                    *failure = QStringLiteral("the program does not run");
                    return false;
                }
                QTimer::singleShot(0, Systray::instance(), [] { Q_EMIT Systray::instance()->shutdown(); });
                const int status = QApplication::exec();
                program->application.reset();
                *failure = QStringLiteral("the event loop ended with status %1").arg(status);
                return status == 0;
            }};
}

/// The visible message box's button with the text; null when there is none.
QAbstractButton *boxButton(const QString &buttonText)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const auto box = qobject_cast<QMessageBox *>(widget);
        if (!box || !box->isVisible())
            continue;
        const QList<QAbstractButton *> buttons = box->buttons();
        const auto found = std::find_if(buttons.cbegin(), buttons.cend(),
            [&](const QAbstractButton *button) { return button->text() == buttonText; });
        if (found != buttons.cend())
            return *found;
    }
    return nullptr;
}

/// Waits for a message box that offers the button and clicks it.
bool answerBox(const QString &buttonText, QString *failure)
{
    QAbstractButton *found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = boxButton(buttonText)) != nullptr; }, 30000)) {
        *failure = QStringLiteral("no box offers \"%1\"").arg(buttonText);
        return false;
    }
    found->click();
    return true;
}

/// The box that may follow an entry of the account page.
struct Answer
{
    /// The button that answers it; none for an entry without box.
    QString button;
    /// Whether the box comes every time, or only in some states (then it is answered if it opened).
    bool always = true;
};

/// The folder's entry of the context menu on its row of the account page, in the settings window the
/// tray opens, triggered, and the box that follows answered.
Step accountPageAction(const Program &program, const QString &entry, const Answer &answer = {})
{
    QString description = QStringLiteral("the account page's \"%1\"").arg(entry);
    if (!answer.button.isEmpty())
        description += QStringLiteral(", answered with \"%1\"").arg(answer.button);
    return {description, [program, entry, answer](ScenarioRun &, QString *failure) {
                // The settings window, on the page of the folder's account (as its tool bar shows it).
                const Folder *folder = onlyFolder(failure);
                if (!folder)
                    return false;
                Q_EMIT Systray::instance()->openSettings();
                SettingsDialog *settings = program->application->gui()->settingsDialog();
                if (!settings) {
                    *failure = QStringLiteral("the tray opened no settings window");
                    return false;
                }
                settings->showAccount(folder->accountState());
                AccountSettings *page = nullptr;
                const bool shown = QTest::qWaitFor(
                    [&] {
                        page = settings->findChild<AccountSettings *>();
                        return page && page->isVisible() && page->model()->rowCount() > 0;
                    },
                    30000);
                if (!shown) {
                    *failure = QStringLiteral("the settings window shows no account page with a folder");
                    return false;
                }
                const QModelIndex row = page->model()->index(0, 0);
                page->slotCustomContextMenuRequested(page->folderList()->visualRect(row).center());
                const auto menu = page->folderList()->findChild<QMenu *>();
                const QList<QAction *> actions = menu ? menu->actions() : QList<QAction *>();
                const auto action = std::find_if(
                    actions.cbegin(), actions.cend(), [&](const QAction *action) { return action->text() == entry; });
                if (action == actions.cend()) {
                    *failure = QStringLiteral("the folder's menu has no entry \"%1\"").arg(entry);
                    return false;
                }
                (*action)->trigger();
                menu->close();
                if (answer.button.isEmpty())
                    return true;
                // A box opens while the entry is handled, or not at all.
                if (!answer.always && !boxButton(answer.button))
                    return true;
                return answerBox(answer.button, failure);
            }};
}

/// The tray's pause or resume of all folders (its account menu's entry).
Step trayPauseAll(bool paused)
{
    return {paused ? QStringLiteral("the tray's \"Pause sync for all\"")
                   : QStringLiteral("the tray's \"Resume sync for all\""),
        [paused](ScenarioRun &, QString *failure) {
            Systray::instance()->setProperty("syncIsPaused", paused);
            *failure = QStringLiteral("the tray does not show the folders as paused");
            return Systray::instance()->syncIsPaused() == paused;
        }};
}

/// The folder is paused (or not).
Step folderPaused(bool paused)
{
    return {paused ? QStringLiteral("the folder is paused") : QStringLiteral("the folder is not paused"),
        [paused](ScenarioRun &, QString *failure) {
            const Folder *folder = onlyFolder(failure);
            if (folder && folder->syncPaused() != paused)
                *failure = QStringLiteral("it is%1 paused").arg(paused ? QStringLiteral(" not") : QString());
            return folder && folder->syncPaused() == paused;
        }};
}

/// Changes a local file while the folder is paused and shows that nothing syncs it: the watcher
/// reports the change, the folder's own request to be synced reaches the scheduler, the scheduler and
/// the remote poll get a round each, and still no sync has started and the server lacks the file.
Step pausedLocalChangeStays(const QByteArray &path, const Content &content)
{
    return {
        QStringLiteral("while paused, write %1 and let the watcher and the scheduler act").arg(QString::fromUtf8(path)),
        [path, content](ScenarioRun &run, QString *failure) {
            Folder *folder = onlyFolder(failure);
            if (!folder)
                return false;
            QSignalSpy started(folder, &Folder::syncStarted);
            QSignalSpy reported(folder, &Folder::watchedFileChangedExternally);
            if (!localWrite(path, content).action(run, failure))
                return false;
            const QString absolute = QString::fromUtf8(run.localPath(path));
            if (!QTest::qWaitFor(
                    [&] {
                        return std::any_of(reported.cbegin(), reported.cend(),
                            [&](const QList<QVariant> &arguments) { return arguments.first().toString() == absolute; });
                    },
                    ScenarioRun::runTimeoutMsec)) {
                *failure = QStringLiteral("the watcher did not report the change");
                return false;
            }
            FolderMan *manager = FolderMan::instance();
            if (!QTest::qWaitFor([&] { return !folder->isScheduledSoon(); }, ScenarioRun::runTimeoutMsec)) {
                *failure = QStringLiteral("the folder's request to be synced did not go out");
                return false;
            }
            manager->scheduleAllFolders();
            manager->runEtagJobsIfPossible({folder});
            if (!QTest::qWaitFor([&] { return !manager->isStartTimerActive(); }, ScenarioRun::runTimeoutMsec)) {
                *failure = QStringLiteral("the scheduler's start timer did not end");
                return false;
            }
            if (!started.isEmpty() || manager->isAnySyncRunning() || manager->scheduleQueue().contains(folder)) {
                *failure = QStringLiteral("the paused folder was synced or queued");
                return false;
            }
            return true;
        }};
}

/// The settings file holds that many folders of the account (which must be there).
Step settingsFolders(int count)
{
    return {QStringLiteral("the settings hold %1 folders").arg(count), [count](ScenarioRun &run, QString *failure) {
                QSettings settings(run.desktopSettingsFile(), QSettings::IniFormat);
                settings.beginGroup(QStringLiteral("Accounts"));
                const QStringList accounts = settings.childGroups();
                if (accounts.size() != 1) {
                    *failure = QStringLiteral("they hold %1 accounts").arg(accounts.size());
                    return false;
                }
                settings.beginGroup(accounts.first() + QStringLiteral("/Folders"));
                const auto found = settings.childGroups().size();
                *failure = QStringLiteral("they hold %1").arg(found);
                return found == count;
            }};
}

/// The local folder holds no journal.
Step noJournal()
{
    return {QStringLiteral("the local folder holds no journal"), [](ScenarioRun &run, QString *failure) {
                *failure = QStringLiteral("it holds %1").arg(run.journalPath());
                return run.journalPath().isEmpty();
            }};
}

/// A scenario on `base` on the server: the account is set up from the command line, the program
/// starts in this process and its first sync brings the tree down; then the steps, and the program
/// quits. Both sides end as `expected`.
Scenario running(const Program &program, const QList<Step> &steps, const TreeDescription &expected)
{
    Scenario scenario;
    scenario.server = base;
    scenario.steps = QList<Step> {desktopSetUp(), programStart(program), eventuallyBoth(base),
                         eventually(expectJournal("d/c.txt", syncedAs("gamma")))}
        + steps + QList<Step> {programQuit(program)};
    scenario.expectedLocal = scenario.expectedServer = expected;
    return scenario;
}

} // namespace

class TestDesktopControls : public QObject
{
    Q_OBJECT

    static void runScenario(const Scenario &scenario)
    {
        ScenarioRun run(scenario, {}, serverProgram, desktopProgram);
        const ScenarioRun::Verdict verdict = run.run();
        if (verdict != ScenarioRun::Verdict::Passed)
            qWarning().noquote() << run.report();
        QVERIFY2(verdict == ScenarioRun::Verdict::Passed, "the scenario failed; its report is logged above");
    }

    /// While paused, a local and a server change stay where they are made; after the resume both
    /// sides hold both.
    static QList<Step> pausedChanges(const Step &pause, const Step &resume)
    {
        const TreeDescription both = edited(base, {{"n.txt", "new"}, {"s.txt", "server"}});
        return {pause, folderPaused(true), serverPut(QStringLiteral("s.txt"), "server"),
            pausedLocalChangeStays("n.txt", "new"), expectServer(edited(base, {{"s.txt", "server"}})),
            expectLocal(edited(base, {{"n.txt", "new"}})), expectJournal("n.txt", noRecord()), resume,
            folderPaused(false), eventuallyBoth(both), eventually(expectJournal("n.txt", syncedAs("new"))),
            eventually(expectJournal("s.txt", syncedAs("server")))};
    }

private Q_SLOTS:
    void pauseOneFolder()
    {
        const auto program = std::make_shared<InProcessProgram>();
        runScenario(running(program,
            pausedChanges(accountPageAction(program, QStringLiteral("Pause sync"), {QStringLiteral("&Yes"), false}),
                accountPageAction(program, QStringLiteral("Resume sync"))),
            edited(base, {{"n.txt", "new"}, {"s.txt", "server"}})));
    }

    void pauseAllFolders()
    {
        const auto program = std::make_shared<InProcessProgram>();
        runScenario(running(program, pausedChanges(trayPauseAll(true), trayPauseAll(false)),
            edited(base, {{"n.txt", "new"}, {"s.txt", "server"}})));
    }

    // The folder connection goes with its journal and its settings entry; the local files stay and
    // the server loses nothing.
    void removeFolder()
    {
        const auto program = std::make_shared<InProcessProgram>();
        Scenario scenario = running(program,
            {accountPageAction(program, QStringLiteral("Remove folder sync connection"),
                 {QStringLiteral("Remove Folder Sync Connection")}),
                eventually(settingsFolders(0)), noJournal(), desktopAccounts(1), expectLocal(base), expectServer(base)},
            base);
        runScenario(scenario);
    }

    // The account goes from the settings with its folder and the folder's journal; the local files
    // stay and the server loses nothing.
    void removeAccount()
    {
        const auto program = std::make_shared<InProcessProgram>();
        const Step remove
            = {QStringLiteral("the tray's \"Remove account\", confirmed"), [](ScenarioRun &, QString *failure) {
                   UserModel::instance()->removeAccount(0);
                   return answerBox(QStringLiteral("Remove connection"), failure);
               }};
        runScenario(running(program,
            {remove, eventually(desktopAccounts(0)), noJournal(), expectLocal(base), expectServer(base)}, base));
    }
};

int main(int argc, char **argv)
{
    // No application object: the scenario makes the program's own, once its session is set up.
    TestDesktopControls test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "testdesktopcontrols.moc"
