#include "folderengine.h"

#include <QMutex>
#include <QTimer>

using namespace Qiv;

namespace FolderTest {

namespace {

const QString alias = QStringLiteral("checked");

/// How much of what the program logs in a run is kept for the checker's report: its end.
constexpr qsizetype maxRunLog = 1024 * 1024;

/// What the program logs while a run goes on, from every thread; the messages also go where they
/// went before.
class RunLog
{
public:
    RunLog()
    {
        QMutexLocker lock(&mutex);
        previous = qInstallMessageHandler(&RunLog::record);
    }
    ~RunLog()
    {
        QMutexLocker lock(&mutex);
        qInstallMessageHandler(previous);
    }
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    static QByteArray take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(text, {});
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker lock(&mutex);
        text += qFormatLogMessage(type, context, message).toUtf8() + '\n';
        if (text.size() > 2 * maxRunLog)
            text.remove(0, text.size() - maxRunLog);
        previous(type, context, message);
    }

    static inline QMutex mutex;
    static inline QByteArray text;
    static inline QtMessageHandler previous = nullptr;
};

} // namespace

FolderEngine::FolderEngine()
{
    qputenv("BRIVEL_SQLITE_LOCKING_MODE", "NORMAL");
    for (const auto &[name, value] : chunkSettings())
        qputenv(name.constData(), value);
}

FolderEngine::~FolderEngine()
{
    release();
}

FolderEngine::Outcome FolderEngine::run(const Target &target)
{
    if (!_folder) {
        AccountState *state = AccountManager::instance()->addAccount(TestHelpers::makeAccount(target.server));
        FolderFixture::connect(state);
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = target.localRoot + u'/';
        definition.targetPath = QStringLiteral("/");
        definition.ignoreHiddenFiles = true;
        _folder = _fixture.manager->addFolder(state, definition);
    }
    _killed = false;
    Outcome outcome;
    {
        const RunLog log;
        const auto result = FolderFixture::sync(_folder);
        outcome.hung = !result || !FolderFixture::settle(_folder);
        outcome.exitCode = result && result->status() == SyncResult::Success ? 0 : 1;
        outcome.output = RunLog::take();
    }
    if (_killed && !outcome.hung) {
        _fixture.restartManager();
        _fixture.manager->setupFolders();
        _folder = _fixture.manager->folder(alias);
        if (!_folder) {
            outcome.exitCode = 1;
            outcome.output += "the folder does not load again\n";
        }
    }
    return outcome;
}

void FolderEngine::kill()
{
    _killed = true;
    // Not inside the server's answer: the run ends as soon as the event loop turns.
    QTimer::singleShot(0, _folder, &Folder::slotTerminateSync);
}

void FolderEngine::release()
{
    if (_folder)
        _fixture.manager->removeFolder(_folder);
    _folder = nullptr;
}

} // namespace FolderTest
