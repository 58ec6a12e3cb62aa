// The desktop program in the test's own process, started as its main function starts it, against the
// standalone test server, and driven through the controls a user has: the tray's pause and resume of
// all folders; the account page's pause and resume of one folder, its removal of a folder, its
// add-folder wizard, its "Open folder" and its issues link; the tray's removal of the account, its
// icon's click while the set-up wizard runs, its activity rows that open the dialogs mending a file,
// and its messages where no notification server runs; folder files of old versions found at start;
// a first account added through the set-up wizard and a second from the command line; each box answered as the user
// would. The scenarios assert both trees and the journal, never a time. A process holds one application object: every
// scenario runs in a process of its own (one CTest test per function).
#include "activity/activitylistmodel.h"
#include "activity/caseclashfilenamedialog.h"
#include "activity/invalidfilenamedialog.h"
#include "app/application.h"
#include "app/brivelgui.h"
#include "config/logger.h"
#include "creds/flow2authwidget.h"
#include "dialogs/conflictdialog.h"
#include "dialogs/tooltipupdater.h"
#include "folders/etagpoller.h"
#include "folders/folderman.h"
#include "folders/foldersyncqueue.h"
#include "logrecorder.h"
#include "networkjobtesthelpers.h"
#include "openwindows.h"
#include "platformfakes.h"
#include "scenario.h"
#include "scenariorunner.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardpathpages.h"
#include "settings/settingsdialog.h"
#include "standaloneserver.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "wizard/briveladvancedsetuppage.h"
#include "wizard/brivelsetuppage.h"
#include "wizard/brivelsetupwizard.h"
#include "wizard/brivelwizard.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/wizardcommon.h"
#include "wizardtesthelpers.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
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
    /// The event loop of the scenario's own waits once the program has gone.
    std::unique_ptr<QCoreApplication> afterwards;
    /// Made in this process already (by this or an earlier scenario).
    static inline bool made = false;
};
using Program = std::shared_ptr<InProcessProgram>;

/// The program's folder at the local folder; null (with the reason) when there is none.
Folder *folderAt(const QString &localRoot, QString *failure)
{
    Folder *folder = FolderMan::instance()->folderForPath(localRoot);
    if (!folder)
        *failure = QStringLiteral("the program has no folder at %1").arg(localRoot);
    return folder;
}

/// The local folder of the second folder that scenarios add.
QString secondRoot(const ScenarioRun &run)
{
    return run.desktopHome() + QStringLiteral("/second");
}

/// The folders of a scenario: the one set up from the command line in the scenario's local folder,
/// and the one added on the account page.
enum class Which { First, Second };

QString rootOf(const ScenarioRun &run, Which which)
{
    return which == Which::First ? run.localRoot() : secondRoot(run);
}

QString nameOf(Which which)
{
    return which == Which::First ? QStringLiteral("first") : QStringLiteral("second");
}

/// Whether the program that starts in this process is up.
using ProgramUp = std::function<bool(ScenarioRun &run, QString *failure)>;

/// Starts the program in this process with the desktop program's environment, as main() does up to
/// its event loop (which the steps' waits serve); it is up once it has its tray and `up` holds
/// (by default: its folder is loaded).
Step programStart(
    const Program &program, const ProgramUp &up = [](ScenarioRun &run, QString *failure) {
        return folderAt(run.localRoot(), failure) != nullptr;
    })
{
    return {
        QStringLiteral("start the desktop program in this process"), [program, up](ScenarioRun &run, QString *failure) {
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
                [&] { return Systray::instance() && up(run, failure); }, ScenarioRun::runTimeoutMsec);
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

/// After the program of this process has quit, the scenario goes on with the desktop program as a
/// process of its own: the test's waits for it, its servers and their replies need an event loop.
Step programGone(const Program &program)
{
    return {QStringLiteral("go on without the program in this process"), [program](ScenarioRun &, QString *failure) {
                if (program->application) {
                    *failure = QStringLiteral("the program still runs");
                    return false;
                }
                program->afterwards = std::make_unique<QCoreApplication>(program->argc, program->argv);
                return true;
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

/// The account page of the folder's account in the settings window the tray opens (as its tool bar
/// shows it), once it lists the folders; null with the reason when it does not.
AccountSettings *accountPage(const Program &program, const Folder *folder, QString *failure)
{
    Q_EMIT Systray::instance()->openSettings();
    SettingsDialog *settings = program->application->gui()->settingsDialog();
    if (!settings) {
        *failure = QStringLiteral("the tray opened no settings window");
        return nullptr;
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
        *failure = QStringLiteral("the settings window shows no account page with folders");
        return nullptr;
    }
    return page;
}

/// The entry of the context menu on the folder's row of the account page, triggered, and the box that
/// follows answered.
Step accountPageAction(
    const Program &program, const QString &entry, const Answer &answer = {}, Which which = Which::First)
{
    QString description = QStringLiteral("the account page's \"%1\" of the %2 folder").arg(entry, nameOf(which));
    if (!answer.button.isEmpty())
        description += QStringLiteral(", answered with \"%1\"").arg(answer.button);
    return {description, [program, entry, answer, which](ScenarioRun &run, QString *failure) {
                const Folder *folder = folderAt(rootOf(run, which), failure);
                AccountSettings *page = folder ? accountPage(program, folder, failure) : nullptr;
                if (!page)
                    return false;
                QModelIndex row;
                for (int i = 0; i < page->model()->rowCount() && !row.isValid(); ++i) {
                    const QModelIndex index = page->model()->index(i, 0);
                    if (index.data(FolderStatusModel::AliasRole).toString() == folder->alias())
                        row = index;
                }
                if (!row.isValid()) {
                    *failure = QStringLiteral("the account page has no row of the folder");
                    return false;
                }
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

/// The account page's "Add Folder", its wizard answered with a new local folder `secondRoot` synced
/// with the server's `remoteFolder`, everything in it; the folder then has its first sync.
Step addSecondFolder(const Program &program, const QString &remoteFolder)
{
    return {QStringLiteral("add a folder for %1 on the account page").arg(remoteFolder),
        [program, remoteFolder](ScenarioRun &run, QString *failure) {
            const Folder *first = folderAt(run.localRoot(), failure);
            AccountSettings *page = first ? accountPage(program, first, failure) : nullptr;
            if (!page)
                return false;
            page->slotAddFolder();
            // The wizard opens with its page of the local folder, which asks for the folder in a
            // directory chooser at once: the user picks the new folder there.
            FolderWizard *wizard = nullptr;
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (auto candidate = qobject_cast<FolderWizard *>(window); candidate && candidate->isVisible())
                    wizard = candidate;
            }
            const auto source = wizard ? wizard->findChild<FolderWizardLocalPath *>() : nullptr;
            if (!source) {
                *failure = QStringLiteral("the add-folder wizard did not open on its page of the local folder");
                return false;
            }
            const QString root = secondRoot(run);
            source->setDirectoryChooser(
                [root](QWidget *, const QString &, const QString &, const auto &chosen) { chosen(root); });
            if (!QTest::qWaitFor(
                    [&] { return wizard->field(QStringLiteral("sourceFolder")).toString() == root; }, 30000)) {
                *failure = QStringLiteral("the wizard did not take the chosen folder");
                return false;
            }
            // The pages of the remote folder and of the subfolders, answered.
            wizard->setProperty("targetPath", remoteFolder);
            wizard->setProperty("selectiveSyncBlackList", QStringList());
            wizard->setProperty("useVirtualFiles", false);
            wizard->accept();
            return QTest::qWaitFor([&] { return folderAt(secondRoot(run), failure); }, 30000);
        }};
}

/// Writes a file of the second folder.
Step secondWrite(const QByteArray &path, const QByteArray &content)
{
    return {QStringLiteral("write %1 in the second folder").arg(QString::fromUtf8(path)),
        [path, content](ScenarioRun &run, QString *failure) {
            QFile file(secondRoot(run) + u'/' + QString::fromUtf8(path));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                *failure = file.errorString();
                return false;
            }
            return true;
        }};
}

/// The second folder holds the tree (its journal left out).
Step expectSecond(const TreeDescription &tree)
{
    return {QStringLiteral("the second folder holds the tree"), [tree](ScenarioRun &run, QString *failure) {
                const auto found = FileTree::read(secondRoot(run), {".sync_*"}, failure);
                if (!found)
                    return false;
                *failure = found->differences(tree).join(u'\n');
                return failure->isEmpty();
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

/// The folder is paused, or not.
Step folderPaused(bool paused, Which which = Which::First)
{
    return {QStringLiteral("the %1 folder is%2 paused").arg(nameOf(which), paused ? QString() : QStringLiteral(" not")),
        [paused, which](ScenarioRun &run, QString *failure) {
            const Folder *folder = folderAt(rootOf(run, which), failure);
            if (folder && folder->syncPaused() != paused)
                *failure = QStringLiteral("it is%1 paused").arg(paused ? QStringLiteral(" not") : QString());
            return folder && folder->syncPaused() == paused;
        }};
}

/// Changes a file of the paused folder and shows that nothing syncs it: the watcher reports the change, the folder's
/// own request to be synced reaches the scheduler, the scheduler and the remote poll get a round each, and still the
/// folder has not started a sync and is not queued for one.
Step pausedLocalChangeStays(const QByteArray &path, const QByteArray &content, Which which = Which::First)
{
    return {QStringLiteral("while paused, write %1 in the %2 folder and let the watcher and the scheduler act")
                .arg(QString::fromUtf8(path), nameOf(which)),
        [path, content, which](ScenarioRun &run, QString *failure) {
            const QString root = rootOf(run, which);
            Folder *folder = folderAt(root, failure);
            if (!folder)
                return false;
            QSignalSpy started(folder, &Folder::syncStarted);
            QSignalSpy reported(folder, &Folder::watchedFileChangedExternally);
            const QString absolute = root + u'/' + QString::fromUtf8(path);
            QFile file(absolute);
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                *failure = file.errorString();
                return false;
            }
            file.close();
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
            if (!QTest::qWaitFor(
                    [&] { return !folder->selfSchedule().isScheduledSoon(); }, ScenarioRun::runTimeoutMsec)) {
                *failure = QStringLiteral("the folder's request to be synced did not go out");
                return false;
            }
            manager->scheduleAllFolders();
            manager->etagPoller()->pollIfPossible(folder);
            if (!QTest::qWaitFor(
                    [&] { return !manager->syncQueue()->startTimer().isActive(); }, ScenarioRun::runTimeoutMsec)) {
                *failure = QStringLiteral("the scheduler's start timer did not end");
                return false;
            }
            if (!started.isEmpty() || folder->isSyncRunning() || manager->syncQueue()->items().contains(folder)) {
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

/// The tray's activity list of the first folder's account.
ActivityListModel *activityList(ScenarioRun &run, Folder **folder, QString *failure)
{
    *folder = folderAt(run.localRoot(), failure);
    const User *user = *folder ? UserModel::instance()->findUserForAccount((*folder)->accountState()) : nullptr;
    if (*folder && !user)
        *failure = QStringLiteral("the tray has no user of the folder's account");
    return user ? user->getActivityModel() : nullptr;
}

/// The sync reports the file of the first folder with the status in the tray's activity list; a click
/// on the row, and a second one, leave one dialog of the type open for the file, which is then closed.
template<typename Dialog>
Step activityRowOpens(const QString &file, SyncFileItem::Status status)
{
    return {QStringLiteral("two clicks on the activity row of %1 (status %2) open one %3")
                .arg(file)
                .arg(int(status))
                .arg(QString::fromLatin1(Dialog::staticMetaObject.className())),
        [file, status](ScenarioRun &run, QString *failure) {
            Folder *folder = nullptr;
            ActivityListModel *model = activityList(run, &folder, failure);
            if (!model)
                return false;
            Activity row;
            row._type = Activity::SyncFileItemType;
            row._id = -42;
            row._folder = folder->alias();
            row._file = file;
            row._subject = file;
            row._syncFileItemStatus = status;
            row._accountName = folder->accountState()->account()->displayName();
            model->addErrorToActivityList(row, ActivityListModel::ErrorType::SyncError);
            const ActivityList &rows = model->activityList();
            const auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const Activity &activity) {
                return activity._file == file && activity._syncFileItemStatus == status;
            });
            if (found == rows.cend()) {
                *failure = QStringLiteral("the activity list has no row of the file");
                return false;
            }
            const int index = int(found - rows.cbegin());
            model->slotTriggerDefaultAction(index);
            model->slotTriggerDefaultAction(index);
            const QList<Dialog *> open = GuiTest::openWindows<Dialog>();
            *failure = QStringLiteral("%1 such dialogs are open").arg(open.size());
            for (Dialog *dialog : open)
                dialog->close();
            return open.size() == 1;
        }};
}

/// The account page's "Open folder" of the folder's row opens the local folder with the desktop.
Step openFolderFromAccountPage(const Program &program, const std::shared_ptr<GuiTest::RecordingUrlOpener> &opener)
{
    const Step entry = accountPageAction(program, QStringLiteral("Open folder"));
    return {entry.description + QStringLiteral(" opens the local folder"),
        [entry, opener](ScenarioRun &run, QString *failure) {
            if (!entry.action(run, failure))
                return false;
            const QUrl expected = QUrl::fromLocalFile(folderAt(run.localRoot(), failure)->path());
            *failure = QStringLiteral("the desktop was asked to open %1").arg(QDebug::toString(opener->opened));
            return opener->opened.contains(expected);
        }};
}

/// The folder list of the account page keeps its tooltips current.
Step folderListToolTipsFollowModel(const Program &program)
{
    return {QStringLiteral("the account page's folder list keeps its tooltips current"),
        [program](ScenarioRun &run, QString *failure) {
            const Folder *folder = folderAt(run.localRoot(), failure);
            const AccountSettings *page = folder ? accountPage(program, folder, failure) : nullptr;
            if (!page)
                return false;
            *failure = QStringLiteral("no tooltip updater follows the folder list");
            return page->folderList()->findChild<ToolTipUpdater *>() != nullptr;
        }};
}

/// With the tray on another account's user, the account page's link to its issues makes the tray
/// show the page's account.
Step issuesListShowsAccount(const Program &program)
{
    return {QStringLiteral("the account page's issues link shows its account in the tray"),
        [program](ScenarioRun &run, QString *failure) {
            const Folder *folder = folderAt(run.localRoot(), failure);
            AccountSettings *page = folder ? accountPage(program, folder, failure) : nullptr;
            if (!page)
                return false;
            UserModel *users = UserModel::instance();
            const AccountStatePtr other(
                new AccountState(TestHelpers::makeAccount(QUrl(QStringLiteral("https://127.0.0.1:1/")))));
            users->addUser(other, true);
            const auto removeOther = qScopeGuard([&] { users->removeUserOf(other.data()); });
            Systray::instance()->hideWindow();
            Q_EMIT page->showIssuesList(page->accountState());
            *failure = QStringLiteral("the tray shows user %1 (the page's is %2), its window %3")
                           .arg(users->currentUserId())
                           .arg(users->findUserIdForAccount(page->accountState()))
                           .arg(Systray::instance()->isOpen() ? "open" : "closed");
            return users->currentUserId() == users->findUserIdForAccount(page->accountState())
                && Systray::instance()->isOpen();
        }};
}

/// The tray's "Add account" starts the set-up wizard and the settings window comes to the front; a
/// click on the tray icon brings the wizard back to the front and does nothing else; the wizard is
/// then closed.
Step trayClickRaisesWizard()
{
    return {QStringLiteral("a click on the tray icon brings the running set-up wizard to the front"),
        [](ScenarioRun &, QString *failure) {
            Systray *tray = Systray::instance();
            tray->hideWindow();
            Q_EMIT tray->openAccountWizard();
            BrivelWizard *wizard = nullptr;
            if (!QTest::qWaitFor(
                    [&] { return (wizard = GuiTest::openWindows<BrivelWizard>().value(0)) != nullptr; }, 30000)) {
                *failure = QStringLiteral("the set-up wizard did not open");
                return false;
            }
            Q_EMIT tray->openSettings();
            if (!QTest::qWaitFor([&] { return QApplication::activeWindow() != wizard; }, 30000)) {
                *failure = QStringLiteral("the settings window did not come to the front");
                return false;
            }
            Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
            const bool front = QTest::qWaitFor([&] { return QApplication::activeWindow() == wizard; }, 5000);
            const bool trayOpen = tray->isOpen();
            wizard->close();
            *failure = QStringLiteral("the wizard is%1 in front, the tray window %2")
                           .arg(front ? QString() : QStringLiteral(" not"), trayOpen ? "open" : "closed");
            return front && !trayOpen;
        }};
}

/// No notification server runs on the session bus; a message meant for the user reaches the tray
/// icon's own message.
Step messageWithoutNotificationServer(const std::shared_ptr<GuiTest::FakeTrayIcon> &icon)
{
    return {QStringLiteral("without a notification server, a message shows as the tray icon's"),
        [icon](ScenarioRun &, QString *failure) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.Notifications"))) {
                *failure = QStringLiteral("a notification server runs on the session bus");
                return false;
            }
            Logger::instance()->postGuiLog(QStringLiteral("Title"), QStringLiteral("Something happened"));
            const bool shown = QTest::qWaitFor([&] { return !icon->messages.isEmpty(); }, 30000);
            *failure = QStringLiteral("the tray icon showed %1 messages").arg(icon->messages.size());
            return shown && icon->messages.size() == 1 && icon->messages.first().title == QStringLiteral("Title")
                && icon->messages.first().message == QStringLiteral("Something happened");
        }};
}

/// The folder definitions of the settings move into a file of the kind old versions wrote beside
/// them: the settings keep the account, without folders.
Step foldersInLegacyFile()
{
    return {QStringLiteral("move the folder definitions into a folder file of an old version"),
        [](ScenarioRun &run, QString *failure) {
            QSettings settings(run.desktopSettingsFile(), QSettings::IniFormat);
            QSettings legacy(QFileInfo(run.desktopSettingsFile()).dir().filePath(QStringLiteral("folders.cfg")),
                QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Accounts"));
            int moved = 0;
            for (const QString &account : settings.childGroups()) {
                const QString group = account + QStringLiteral("/Folders");
                settings.beginGroup(group);
                for (const QString &key : settings.allKeys()) {
                    legacy.setValue(QStringLiteral("Accounts/%1/%2").arg(group, key), settings.value(key));
                    ++moved;
                }
                settings.endGroup();
                settings.remove(group);
            }
            settings.endGroup();
            settings.sync();
            legacy.sync();
            *failure = QStringLiteral("moved %1 keys; settings %2, old file %3")
                           .arg(moved)
                           .arg(int(settings.status()))
                           .arg(int(legacy.status()));
            return moved > 0 && settings.status() == QSettings::NoError && legacy.status() == QSettings::NoError;
        }};
}

/// Quits the program as programQuit() does; the usage tracker reported no logout meanwhile.
Step quitWithoutLogout(const Program &program)
{
    const Step quit = programQuit(program);
    return {quit.description + QStringLiteral(", reporting no logout"), [quit](ScenarioRun &run, QString *failure) {
                TestHelpers::LogRecorder log;
                if (!quit.action(run, failure))
                    return false;
                const QStringList lines = log.lines();
                const bool logout = std::any_of(lines.cbegin(), lines.cend(),
                    [](const QString &line) { return line.contains(QStringLiteral("Reporting a logout")); });
                *failure = QStringLiteral("the quit was reported as a logout");
                return !logout;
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

/// The server's tree of the scenarios with two folders: the first folder syncs "one", the second
/// "two".
TreeDescription twoFolders(const TreeDescription &first, const TreeDescription &second)
{
    TreeDescription server;
    for (const auto &[tree, folder] : {std::pair {first, QByteArray("one/")}, std::pair {second, QByteArray("two/")}}) {
        for (TreeEntry entry : tree) {
            entry.path.prepend(folder);
            server.append(entry);
        }
    }
    return server;
}

/// A scenario with two folders of the account: the first set up from the command line for the
/// server's "one" in the local folder, the second added on the account page for "two"; the program
/// runs in this process. The folders start as `base` and `{b2.txt}`; after the steps both sides of
/// both end as `first` and `second`.
Scenario runningTwo(
    const Program &program, const QList<Step> &steps, const TreeDescription &first, const TreeDescription &second)
{
    const TreeDescription secondBase = {{"b2.txt", "beta 2"}};
    Scenario scenario;
    scenario.server = twoFolders(base, secondBase);
    scenario.steps = QList<Step> {desktopSetUp(5, QStringLiteral("one")), programStart(program),
                         eventually(expectLocal(base)), eventually(expectJournal("d/c.txt", syncedAs("gamma"))),
                         addSecondFolder(program, QStringLiteral("two")), eventually(expectSecond(secondBase))}
        + steps + QList<Step> {eventually(expectSecond(second)), programQuit(program)};
    scenario.expectedLocal = first;
    scenario.expectedServer = twoFolders(first, second);
    return scenario;
}

/// The account set-up that the program opens by itself, at its server address page; null with the
/// reason when there is none.
BrivelWizard *setupWizard(QString *failure)
{
    BrivelSetupWizard *flow = BrivelSetupWizard::current();
    BrivelWizard *wizard = flow ? flow->wizard() : nullptr;
    if (!wizard || !wizard->isVisible() || wizard->currentId() != WizardCommon::PageIdServer) {
        *failure = QStringLiteral("no account set-up shows its server address page");
        return nullptr;
    }
    return wizard;
}

/// Waits for the wizard's page; false with the reason when it does not come.
bool wizardReaches(BrivelWizard *wizard, int page, QString *failure)
{
    if (QTest::qWaitFor([&] { return wizard->currentId() == page; }, 30000))
        return true;
    *failure = QStringLiteral("the wizard stays on page %1, not %2").arg(wizard->currentId()).arg(page);
    return false;
}

/// The person's first account, added in the wizard the program opened: the server's address typed,
/// the login granted in the browser, the data notice agreed to, the scenario's local folder chosen and
/// the server's `leftOut` folder left out in "Choose what to sync", then "Connect".
Step wizardAddsAccount(const QString &leftOut)
{
    return {QStringLiteral("add the account in the wizard, leaving out %1").arg(leftOut),
        [leftOut](ScenarioRun &run, QString *failure) {
            BrivelWizard *wizard = setupWizard(failure);
            if (!wizard)
                return false;
            wizard->serverPage()->urlEdit()->setText(run.server().url.toString());
            wizard->next();
            if (!wizardReaches(wizard, WizardCommon::PageIdBrowserLogin, failure))
                return false;
            // In the browser: the person logs in; back in the program, the window is active again.
            if (!QTest::qWaitFor(
                    [&] { return !wizard->browserLoginPage()->widget()->flow()->authorisationLink().isEmpty(); },
                    30000)) {
                *failure = QStringLiteral("the browser login did not start");
                return false;
            }
            if (!run.server().control(QStringLiteral("login grant"), failure))
                return false;
            Q_EMIT wizard->onActivate();
            // A first account asks for consent to the data notice.
            if (!wizardReaches(wizard, WizardCommon::PageIdDataProtection, failure))
                return false;
            wizard->currentPage()->findChild<QAbstractButton *>(QStringLiteral("agreeButton"))->click();
            if (!wizardReaches(wizard, WizardCommon::PageIdFolderOptions, failure))
                return false;

            // The system's folder chooser answers with the scenario's local folder.
            BrivelAdvancedSetupPage *page = wizard->folderOptionsPage();
            wizard->setProperty("localFolder", run.localRoot());
            if (!chooseToLeaveOut(page, leftOut, 30000)) {
                *failure = QStringLiteral("\"Choose what to sync\" did not leave %1 out").arg(leftOut);
                return false;
            }
            wizard->next();
            if (!QTest::qWaitFor([] { return !BrivelSetupWizard::current(); }, 30000)) {
                *failure = QStringLiteral("the set-up did not end");
                return false;
            }
            return folderAt(run.localRoot(), failure) != nullptr;
        }};
}

/// A second test server, for the second account, with a folder of its own.
struct SecondServer
{
    QTemporaryDir files;
    std::unique_ptr<StandaloneServer> server;
};
using SecondServerPtr = std::shared_ptr<SecondServer>;

/// Starts the second server holding the tree, and sets its account up from the command line with
/// the local folder `secondRoot`, as a launch of the desktop program.
Step secondAccountFromCommandLine(const SecondServerPtr &second, const TreeDescription &tree)
{
    return {QStringLiteral("set a second account up from the command line, on a server of its own"),
        [second, tree](ScenarioRun &run, QString *failure) {
            if (!second->files.isValid() || !FileTree::write(second->files.path(), tree, failure))
                return false;
            second->server = std::make_unique<StandaloneServer>(
                serverProgram, QStringList {QStringLiteral("--user"), QStringLiteral("bob"), second->files.path()});
            if (!second->server->isRunning()) {
                *failure = QStringLiteral("the second server did not start");
                return false;
            }
            int exitCode = -1;
            QByteArray output;
            const QStringList arguments
                = {QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--userid"), second->server->user,
                    QStringLiteral("--apppassword"), second->server->password, QStringLiteral("--serverurl"),
                    second->server->url.toString(), QStringLiteral("--localdirpath"), secondRoot(run)};
            if (!run.runDesktopLaunch(arguments, &exitCode, &output, failure))
                return false;
            *failure = QStringLiteral("the set-up ended with status %1").arg(exitCode);
            return exitCode == 0 && output.contains("setup from command line success");
        }};
}

/// Puts a file on the second server.
Step secondServerPut(const SecondServerPtr &second, const QString &path, const QByteArray &content)
{
    return {QStringLiteral("put %1 on the second server").arg(path),
        [second, path, content](ScenarioRun &, QString *failure) {
            QNetworkAccessManager manager;
            std::unique_ptr<QNetworkReply> reply(manager.put(second->server->request(path), content));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            if (!reply->isFinished() && !finished.wait(60000)) {
                *failure = QStringLiteral("no answer");
                return false;
            }
            *failure = reply->errorString();
            return reply->error() == QNetworkReply::NoError;
        }};
}

/// The second server's folder holds the tree.
Step expectSecondServer(const SecondServerPtr &second, const TreeDescription &tree)
{
    return {QStringLiteral("the second server holds the tree"), [second, tree](ScenarioRun &, QString *failure) {
                const auto found = FileTree::read(second->files.path(), {}, failure);
                if (!found)
                    return false;
                *failure = found->differences(tree).join(u'\n');
                return failure->isEmpty();
            }};
}

} // namespace

class TestDesktopControls : public QObject
{
    Q_OBJECT

    static void runScenario(const Scenario &scenario, const Program &program)
    {
        ScenarioRun run(scenario, {}, serverProgram, desktopProgram);
        const ScenarioRun::Verdict verdict = run.run();
        // A failed scenario leaves the program running: it goes before its server, bus and keyring.
        program->application.reset();
        if (verdict != ScenarioRun::Verdict::Passed)
            qWarning().noquote() << run.report();
        QVERIFY2(verdict == ScenarioRun::Verdict::Passed, "the scenario failed; its report is logged above");
    }

    /// A scenario on `base` with the steps in the running program.
    static void runRunning(const std::function<QList<Step>(const Program &)> &steps)
    {
        const auto program = std::make_shared<InProcessProgram>();
        runScenario(running(program, steps(program), base), program);
    }

private Q_SLOTS:
    // The account page pauses the first folder (ending its run, if one goes on, as the user agrees):
    // a local and a server change of it stay where they were made while the second folder syncs a
    // change of its own; after the resume both sides hold everything.
    void pauseOneFolder()
    {
        const auto program = std::make_shared<InProcessProgram>();
        const TreeDescription first = edited(base, {{"n.txt", "new"}, {"s.txt", "server"}});
        const TreeDescription second = {{"b2.txt", "beta 2"}, {"m.txt", "more"}};
        const QList<Step> steps
            = {accountPageAction(program, QStringLiteral("Pause sync"), {QStringLiteral("&Yes"), false}),
                folderPaused(true, Which::First), folderPaused(false, Which::Second),
                serverPut(QStringLiteral("one/s.txt"), "server"), pausedLocalChangeStays("n.txt", "new"),
                secondWrite("m.txt", "more"),
                eventually(expectServer(twoFolders(edited(base, {{"s.txt", "server"}}), second))),
                expectLocal(edited(base, {{"n.txt", "new"}})), expectJournal("n.txt", noRecord()),
                accountPageAction(program, QStringLiteral("Resume sync")), folderPaused(false, Which::First),
                eventually(expectLocal(first)), eventually(expectServer(twoFolders(first, second))),
                eventually(expectJournal("n.txt", syncedAs("new"))),
                eventually(expectJournal("s.txt", syncedAs("server")))};
        runScenario(runningTwo(program, steps, first, second), program);
    }

    // The tray pauses both folders: local changes of both and a server change stay where they were
    // made; after the resume both sides hold everything.
    void pauseAllFolders()
    {
        const auto program = std::make_shared<InProcessProgram>();
        const TreeDescription first = edited(base, {{"n.txt", "new"}, {"s.txt", "server"}});
        const TreeDescription second = {{"b2.txt", "beta 2"}, {"m.txt", "more"}};
        const QList<Step> steps = {trayPauseAll(true), folderPaused(true, Which::First),
            folderPaused(true, Which::Second), serverPut(QStringLiteral("one/s.txt"), "server"),
            pausedLocalChangeStays("n.txt", "new"), pausedLocalChangeStays("m.txt", "more", Which::Second),
            expectServer(twoFolders(edited(base, {{"s.txt", "server"}}), {{"b2.txt", "beta 2"}})),
            expectLocal(edited(base, {{"n.txt", "new"}})), expectJournal("n.txt", noRecord()), trayPauseAll(false),
            folderPaused(false, Which::First), folderPaused(false, Which::Second), eventually(expectLocal(first)),
            eventually(expectServer(twoFolders(first, second))), eventually(expectJournal("n.txt", syncedAs("new"))),
            eventually(expectJournal("s.txt", syncedAs("server")))};
        runScenario(runningTwo(program, steps, first, second), program);
    }

    // The folder connection goes with its journal and its settings entry; the local files stay and
    // the server loses nothing.
    void removeFolder()
    {
        const auto program = std::make_shared<InProcessProgram>();
        runScenario(running(program,
                        {accountPageAction(program, QStringLiteral("Remove folder sync connection"),
                             {QStringLiteral("Remove Folder Sync Connection")}),
                            eventually(settingsFolders(0)), noJournal(), desktopAccounts(1), expectLocal(base),
                            expectServer(base)},
                        base),
            program);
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
        runScenario(
            running(program,
                {remove, eventually(desktopAccounts(0)), noJournal(), expectLocal(base), expectServer(base)}, base),
            program);
    }

    // A person's first steps: the program, started without an account, opens the set-up; the person
    // adds an account with the browser login and leaves a folder out of the sync; later a second
    // account is set up from the command line on another server. After a restart both accounts
    // connect without asking for a login again, and both sync.
    void addAccounts()
    {
        const auto program = std::make_shared<InProcessProgram>();
        const auto second = std::make_shared<SecondServer>();
        // The browser: the login link opens, the person logs in there.
        GuiTest::RecordingUrlOpener browser;
        const TreeDescription kept = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
        const TreeDescription secondBase = {{"x.txt", "x-ray"}};
        const TreeDescription first = edited(kept, {{"n.txt", "new"}});
        const TreeDescription secondAfter = edited(secondBase, {{"m.txt", "more"}});

        Scenario scenario;
        scenario.server = base;
        scenario.serverOptions = {QStringLiteral("--browser-login")};
        scenario.steps = {localRemoveRoot(),
            programStart(program, [](ScenarioRun &, QString *failure) { return setupWizard(failure) != nullptr; }),
            wizardAddsAccount(QStringLiteral("d")), eventually(expectLocal(kept)),
            eventually(expectJournal("b.txt", syncedAs("beta"))), programQuit(program), programGone(program),
            secondAccountFromCommandLine(second, secondBase), desktopAccounts(2), desktopStart(),
            serverPut(QStringLiteral("n.txt"), "new"), secondServerPut(second, QStringLiteral("m.txt"), "more"),
            eventually(expectLocal(first)), eventually(expectSecond(secondAfter)), secondWrite("y.txt", "yes"),
            eventually(expectSecondServer(second, edited(secondAfter, {{"y.txt", "yes"}}))), desktopQuit()};
        scenario.expectedLocal = first;
        scenario.expectedServer = edited(base, {{"n.txt", "new"}});
        runScenario(scenario, program);
    }

    // The tray's activity rows of files that need the user open the dialog that mends them, once.
    void conflictDialogFromActivityList()
    {
        runRunning([](const Program &) {
            return QList<Step> {activityRowOpens<ConflictDialog>(QStringLiteral("a.txt"), SyncFileItem::Conflict)};
        });
    }

    void invalidNameDialogFromActivityList()
    {
        runRunning([](const Program &) {
            return QList<Step> {
                activityRowOpens<InvalidFilenameDialog>(QStringLiteral("a.txt"), SyncFileItem::FileNameInvalid)};
        });
    }

    void caseClashDialogFromActivityList()
    {
        runRunning([](const Program &) {
            return QList<Step> {
                activityRowOpens<CaseClashFilenameDialog>(QStringLiteral("b.txt"), SyncFileItem::FileNameClash)};
        });
    }

    // The account page's links reach the desktop and the tray.
    void accountPageLinks()
    {
        const auto opener = std::make_shared<GuiTest::RecordingUrlOpener>();
        runRunning([opener](const Program &program) {
            return QList<Step> {openFolderFromAccountPage(program, opener), issuesListShowsAccount(program),
                folderListToolTipsFollowModel(program)};
        });
    }

    void trayClickWhileWizardRuns()
    {
        runRunning([](const Program &) { return QList<Step> {trayClickRaisesWizard()}; });
    }

    void messagesWithoutNotificationServer()
    {
        const auto icon = std::make_shared<GuiTest::FakeTrayIcon>();
        runRunning([icon](const Program &) { return QList<Step> {messageWithoutNotificationServer(icon)}; });
    }

    // A start whose settings hold the account but whose folders are defined in a file of an old
    // version takes the folders over into the settings, and they sync.
    void legacyFolderFileAtStart()
    {
        const auto program = std::make_shared<InProcessProgram>();
        Scenario scenario;
        scenario.server = base;
        scenario.steps = {desktopSetUp(), foldersInLegacyFile(), programStart(program), eventuallyBoth(base),
            settingsFolders(1), programQuit(program)};
        scenario.expectedLocal = scenario.expectedServer = base;
        runScenario(scenario, program);
    }

    // The accounts that the quit takes down were not removed by the user: no logout is reported.
    void quitIsNoLogout()
    {
        const auto program = std::make_shared<InProcessProgram>();
        Scenario scenario;
        scenario.server = base;
        scenario.steps = {desktopSetUp(), programStart(program), eventuallyBoth(base), quitWithoutLogout(program)};
        scenario.expectedLocal = scenario.expectedServer = base;
        runScenario(scenario, program);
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
