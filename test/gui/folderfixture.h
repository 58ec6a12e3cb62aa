#pragma once

// Sync folders on real files: a temporary configuration, the test server with alice's files on a real
// socket, her account registered and connected, the folder manager with short intervals, the socket
// API that follows it and the tray's users that show its notices, and local folders in a temporary
// folder. Folders are made through the manager, as the program makes them.
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "configfolders.h"
#include "davtesthelpers.h"
#include "engine/syncengine.h"
#include "folders/etagpoller.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/foldersyncqueue.h"
#include "socketapi/socketapi.h"
#include "testtimeouts.h"
#include "timingstesthelpers.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <utime.h>

namespace FolderTest {

using namespace std::chrono_literals;

/// The folders' aliases, in list order.
template<typename Item>
QStringList aliases(const QList<Item *> &folders)
{
    QStringList result;
    for (const Item *folder : folders)
        result.append(folder->alias());
    return result;
}

/// The messages the folders posted for the user, in order.
struct GuiLogRecorder
{
    GuiLogRecorder()
    {
        QObject::connect(Qiv::Logger::instance(), &Qiv::Logger::guiLog, &context,
            [this](const QString &title, const QString &message) {
                titles.append(title);
                messages.append(message);
            });
    }
    QObject context;
    QStringList titles;
    QStringList messages;
};

/// A clock of the folders' scheduling (FolderSyncQueue::now()) that the test moves by hand.
struct ManualClock
{
    std::chrono::milliseconds now {1000000};
    /// `base` with the folders' scheduling clock replaced by this one, which must outlive every use.
    Qiv::Timings timings(Qiv::Timings base = Qiv::Timings::current())
    {
        base.folderSchedulingClock = [this] { return Qiv::Timings::SteadyClock::time_point(now); };
        return base;
    }
};

struct FolderFixture
{
    static constexpr qint64 modificationTime = 1709296200;

    /// One configuration folder per test program: the settings objects of accounts and folders
    /// keep the file of the first one. Each fixture starts with an empty settings file.
    static TemporaryConfigFolders &configFolders()
    {
        static TemporaryConfigFolders folders;
        return folders;
    }

    /// The folder manager's timings of the fixtures: folders are scheduled by time only as a test
    /// asks (an hour's tick), failure delays are short, and syncFinished follows the engine soon.
    static Qiv::Timings folderTimings(Qiv::Timings timings = Qiv::Timings::current())
    {
        timings.folderSchedulerTick = std::chrono::hours(1);
        timings.folderFailureDelayUnit = 10ms;
        timings.folderSyncFinishedDelay = 20ms;
        return timings;
    }

    /// `timings` are in force while the fixture lives.
    explicit FolderFixture(const Qiv::Timings &timings = folderTimings())
        : timingsInForce(timings)
    {
        if (!configFolders().isValid())
            qFatal("No temporary configuration folder");
        QFile::remove(Qiv::ConfigFile().configFile());
        // A short wait for local files to settle, which is also the delay after which a folder asks
        // to be scheduled; it stays longer than the delay of syncFinished, as in the program.
        Qiv::SyncEngine::minimumFileAgeForUpload = 300ms;
        dav.tree.setScriptTime(modificationTime);
        accountState = Qiv::AccountManager::instance()->addAccount(dav.account);
        connect();
        manager = std::make_unique<Qiv::FolderMan>();
        socketApi = std::make_unique<Qiv::SocketApi>(manager.get());
        Qiv::UserModel::showNoticesOf(manager.get());
    }

    /// What the GUI controller hands the tray's parts: the program's account registry and tray,
    /// with this fixture's folder manager.
    [[nodiscard]] Qiv::TrayContext trayContext() const
    {
        return {Qiv::AccountManager::instance(), manager.get(), Qiv::Systray::instance()};
    }

    ~FolderFixture()
    {
        manager.reset();
        socketApi.reset();
        Qiv::AccountManager::instance()->shutdown();
        QThreadPool::globalInstance()->waitForDone();
    }

    /// The program ends and starts again: the folder manager and its socket API go, and new ones are
    /// made, as at start-up, with the timings in force; the new manager has loaded no folder yet.
    void restartManager()
    {
        manager.reset();
        socketApi.reset();
        manager = std::make_unique<Qiv::FolderMan>();
        socketApi = std::make_unique<Qiv::SocketApi>(manager.get());
        Qiv::UserModel::showNoticesOf(manager.get());
    }

    const Qiv::Timings::Override timingsInForce;
    /// Accounts check their connection only when a test asks them to.
    const Qiv::Timings::Override rareChecks {
        TestHelpers::withInterval(&Qiv::Timings::connectionCheckInterval, std::chrono::hours(1))};

    FolderFixture(const FolderFixture &) = delete;
    FolderFixture &operator=(const FolderFixture &) = delete;

    /// The account state follows validation results: these are handed to it directly, and a recent
    /// ETag request keeps it from validating on its own.
    static void connect(Qiv::AccountState *state)
    {
        state->slotConnectionValidatorResult(Qiv::ConnectionValidator::Connected, {});
        state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc());
    }
    void connect() { connect(accountState.data()); }
    void disconnect() { accountState->slotConnectionValidatorResult(Qiv::ConnectionValidator::NotConfigured, {}); }

    /// A local folder below the fixture's temporary folder, made when missing; ends with "/".
    [[nodiscard]] QString localFolder(const QString &name) const
    {
        const QString path = dir.path() + QLatin1Char('/') + name + QLatin1Char('/');
        QDir().mkpath(path);
        return path;
    }

    [[nodiscard]] Qiv::FolderDefinition definition(
        const QString &name, const QString &remotePath = QStringLiteral("/"), Qiv::Vfs::Mode mode = Qiv::Vfs::Off) const
    {
        Qiv::FolderDefinition definition;
        definition.alias = name;
        definition.localPath = localFolder(name);
        definition.targetPath = remotePath;
        definition.virtualFilesMode = mode;
        definition.ignoreHiddenFiles = true;
        return definition;
    }

    /// A new folder of alice's account at the local folder `name`.
    Qiv::Folder *addFolder(
        const QString &name, const QString &remotePath = QStringLiteral("/"), Qiv::Vfs::Mode mode = Qiv::Vfs::Off)
    {
        return manager->addFolder(accountState.data(), definition(name, remotePath, mode));
    }

    /// Runs a sync of the folder through the queue and waits for its syncFinished; the result it
    /// reported (a follow-up run may be queued right after and reset the folder's own).
    static std::optional<Qiv::SyncResult> sync(Qiv::Folder *folder)
    {
        QSignalSpy finished(folder, &Qiv::Folder::syncFinished);
        Qiv::FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        if (!finished.wait(TestTimeouts::wait))
            return {};
        return finished.first().first().value<Qiv::SyncResult>();
    }

    /// Waits until nothing of the folder is going on: no sync, no queued or coming request, no ETag
    /// request (whose answer switches syncing on again). Fails at once when `giveUp` holds.
    static bool settle(Qiv::Folder *folder, const std::function<bool()> &giveUp = {})
    {
        const auto manager = Qiv::FolderMan::instance();
        const auto gaveUp = [&] { return giveUp && giveUp(); };
        return QTest::qWaitFor(
                   [&] {
                       return gaveUp()
                           || (!manager->syncQueue()->isAnySyncRunning() && manager->syncQueue()->items().isEmpty()
                               && !manager->syncQueue()->startTimer().isActive()
                               && !folder->selfSchedule().isScheduledSoon() && !folder->etagJob());
                   },
                   TestTimeouts::wait)
            && !gaveUp();
    }

    /// Starts a sync of the folder that hangs on downloading the new file `path` of alice's files,
    /// so that the folder stays busy until the test clears the server's faults.
    bool startHangingSync(Qiv::Folder *folder, const QString &path)
    {
        dav.tree.addFile(path, 10);
        dav.model.addFault("GET", dav.davPath(path), Qiv::Testing::Fault::hang());
        QSignalSpy started(folder, &Qiv::Folder::syncStarted);
        manager->scheduleFolderForImmediateSync(folder);
        return started.wait() && QTest::qWaitFor([folder] { return folder->isBusy(); });
    }

    static bool writeFile(const QString &path, const QByteArray &content, qint64 mtime = modificationTime)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        file.close();
        const struct utimbuf times = {mtime, mtime};
        return ::utime(QFile::encodeName(path).constData(), &times) == 0;
    }

    /// Writes the file with a modification time in the past, at 700 ms into its second, and returns
    /// that time (invalid when the file could not be written): a test that moves a clock of its own
    /// (Timings::utcClock) from shortly after it tells how young the file is to the folder.
    static QDateTime writeFileSavedInThePast(const QString &path, const QByteArray &content)
    {
        const QDateTime savedAt
            = QDateTime::fromMSecsSinceEpoch((QDateTime::currentSecsSinceEpoch() - 10) * 1000 + 700, Qt::UTC);
        if (!writeFile(path, content))
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(savedAt, QFileDevice::FileModificationTime))
            return {};
        return savedAt;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// Replaces the settings file by the INI text.
    static void writeSettings(const QByteArray &ini)
    {
        QFile file(Qiv::ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
    }

    static QByteArray readSettings()
    {
        QFile file(Qiv::ConfigFile().configFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TestHelpers::DavServer dav;
    QTemporaryDir dir;
    Qiv::AccountStatePtr accountState;
    std::unique_ptr<Qiv::FolderMan> manager;
    /// Made after the manager, as the program makes it; it outlives the manager's folders.
    std::unique_ptr<Qiv::SocketApi> socketApi;
};

} // namespace FolderTest
