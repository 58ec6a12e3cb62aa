#pragma once

// Whole sync runs of a real engine against the server model: alice's files on the test server on
// 127.0.0.1, a sync folder in a temporary folder with its real journal, and a recorder of what each
// run reported.
#include "davtesthelpers.h"
#include "engine/syncengine.h"
#include "eventloopwait.h"
#include "excludedfiles.h"
#include "syncjournaldb.h"
#include "testtimeouts.h"
#include "timingstesthelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <utime.h>

namespace TestHelpers {

/// What the engine reported, over every run of the fixture.
struct EngineLog
{
    /// The success flag of every finished, in order.
    QList<bool> finished;
    QStringList syncErrors;
    QList<Qiv::ErrorCategory> syncErrorCategories;
    /// Completed items of the last run, in order.
    QList<Qiv::SyncFileItemPtr> completed;
    int started = 0;
    QList<QByteArray> rootEtags;

    /// The completed item of the last run whose path is path, or null.
    [[nodiscard]] Qiv::SyncFileItemPtr item(const QString &path) const
    {
        for (const auto &item : completed) {
            if (item->_file == path)
                return item;
        }
        return {};
    }
};

struct EngineFixture : DavServer
{
    static constexpr qint64 defaultModificationTime = 1709296200; // 1 March 2024, 12:30 UTC

    /// A deletion leaves alone what changed after the start of its run's discovery; a change time in
    /// whole seconds gets a margin before that start. The fixture's own changes are made before a
    /// run begins: no margin, so that a run right after them may delete them.
    const Qiv::Timings::Override noStatusChangeMargin {
        withInterval(&Qiv::Timings::wholeSecondStatusChangeMargin, std::chrono::milliseconds(0))};

    explicit EngineFixture(const QString &remotePath = QStringLiteral("/"))
        : localRoot(dir.path() + QStringLiteral("/root/"))
        , journal(localRoot + QStringLiteral(".sync_0123456789ab.db"))
    {
        QDir().mkpath(localRoot);
        tree.setScriptTime(defaultModificationTime);
        options.setIsCmd(true);
        makeEngine(remotePath);
    }

    ~EngineFixture()
    {
        engine.reset();
        // Local listings of a run still read the journal and the folder.
        QThreadPool::globalInstance()->waitForDone();
    }

    /// A new engine (for the next run) with the fixture's options.
    void makeEngine(const QString &remotePath = QStringLiteral("/"))
    {
        engine.reset();
        engine = std::make_unique<Qiv::SyncEngine>(account, localRoot, options, remotePath, &journal);
        // As the system's exclude list does: the temporary files of interrupted downloads, kept for
        // resuming, are never synced.
        engine->excludedFiles().addManualExclude(QStringLiteral(".*.~*"));
        QObject::connect(
            engine.get(), &Qiv::SyncEngine::finished, [this](bool success) { log.finished.append(success); });
        QObject::connect(
            engine.get(), &Qiv::SyncEngine::syncError, [this](const QString &message, Qiv::ErrorCategory category) {
                log.syncErrors.append(message);
                log.syncErrorCategories.append(category);
            });
        QObject::connect(engine.get(), &Qiv::SyncEngine::itemCompleted,
            [this](const Qiv::SyncFileItemPtr &item) { log.completed.append(item); });
        QObject::connect(engine.get(), &Qiv::SyncEngine::started, [this] { ++log.started; });
        QObject::connect(
            engine.get(), &Qiv::SyncEngine::rootEtag, [this](const QByteArray &etag) { log.rootEtags.append(etag); });
    }

    /// Starts a run and waits for its finished; false when none came.
    bool run()
    {
        const qsizetype before = log.finished.size();
        log.completed.clear();
        engine->startSync();
        return TestHelpers::waitUntil([&] { return log.finished.size() > before; });
    }

    /// Runs and tells whether the run succeeded.
    bool runSucceeds() { return run() && log.finished.last(); }

    /// Runs until a run succeeds and asks for no other (at most four runs); whether one did.
    bool runUntilSettled()
    {
        for (int run = 0; run < 4; ++run) {
            if (!this->run())
                return false;
            if (log.finished.last() && engine->isAnotherSyncNeeded() == Qiv::SyncEngine::FollowUpNone)
                return true;
        }
        return false;
    }

    [[nodiscard]] QString localPath(const QString &relativePath) const { return localRoot + relativePath; }

    /// Writes a local file with that content and modification time.
    bool writeLocalFile(
        const QString &relativePath, const QByteArray &content, qint64 modificationTime = defaultModificationTime)
    {
        const QString path = localPath(relativePath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        file.close();
        const struct utimbuf times = {modificationTime, modificationTime};
        return ::utime(QFile::encodeName(path).constData(), &times) == 0;
    }

    [[nodiscard]] QByteArray readLocalFile(const QString &relativePath) const
    {
        QFile file(localPath(relativePath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// The journal record of the path; invalid when there is none.
    [[nodiscard]] Qiv::SyncJournalFileRecord record(const QString &path)
    {
        Qiv::SyncJournalFileRecord result;
        journal.getFileRecord(path.toUtf8(), &result);
        return result;
    }

    /// The logged requests of the method below the user's files.
    [[nodiscard]] qsizetype requestCount(const QByteArray &method) const
    {
        return std::count_if(server.requests().cbegin(), server.requests().cend(),
            [&method](const auto &request) { return request.method == method && request.path.startsWith(davRoot); });
    }

    QTemporaryDir dir;
    /// The local sync folder, ending with "/".
    QString localRoot;
    Qiv::SyncJournalDb journal;
    Qiv::SyncOptions options;
    EngineLog log;
    std::unique_ptr<Qiv::SyncEngine> engine;
};

} // namespace TestHelpers
