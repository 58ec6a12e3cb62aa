// The randomized sync checker's scenarios with the desktop program's engine: a folder of the folder
// manager, with its watcher and its tracker of local changes, in this process, synced with the
// checker's server, a fixed list of seeds. A run is a sync that the test asks for, and whatever the
// folder runs by itself until it is idle; a kill ends the run going on at once.
#include "checkengine.h"
#include "checkrun.h"
#include "checkscenario.h"
#include "folderfixture.h"
#include "guitestmain.h"

#include <QTimer>
#include <cstdio>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace FolderTest;

namespace {

/// The folder of an account of the checker's server as the checker's engine.
class FolderEngine : public CheckEngine
{
public:
    explicit FolderEngine(FolderFixture &fixture)
        : _fixture(fixture)
    {
    }

    Outcome run(const Target &target) override
    {
        if (!_folder) {
            AccountState *state = AccountManager::instance()->addAccount(TestHelpers::makeAccount(target.server));
            FolderFixture::connect(state);
            FolderDefinition definition;
            definition.alias = QStringLiteral("checked");
            definition.localPath = target.localRoot + u'/';
            definition.targetPath = QStringLiteral("/");
            definition.ignoreHiddenFiles = true;
            _folder = _fixture.manager->addFolder(state, definition);
        }
        Outcome outcome;
        const auto result = FolderFixture::sync(_folder);
        outcome.hung = !result || !FolderFixture::settle(_folder);
        outcome.exitCode = result && result->status() == SyncResult::Success ? 0 : 1;
        return outcome;
    }

    void kill() override
    {
        // Not inside the server's answer: the run ends as soon as the event loop turns.
        QTimer::singleShot(0, _folder, &Folder::slotTerminateSync);
    }

    /// The folder goes before its local folder does.
    void remove()
    {
        if (_folder)
            _fixture.manager->removeFolder(_folder);
        _folder = nullptr;
    }

private:
    FolderFixture &_fixture;
    Folder *_folder = nullptr;
};

} // namespace

class TestDesktopSyncCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The checker reads and changes the journal while the folder holds it.
        qputenv("BRIVEL_SQLITE_LOCKING_MODE", "NORMAL");
    }

    void noVersionLost_data()
    {
        QTest::addColumn<quint64>("seed");
        for (quint64 seed = 1; seed <= 24; ++seed)
            QTest::addRow("seed %llu", seed) << seed;
    }

    void noVersionLost()
    {
        QFETCH(quint64, seed);
        FolderFixture fixture;
        FolderEngine engine(fixture);
        const CheckScenario scenario = CheckScenario::generate(seed);
        CheckRun run(scenario, engine);
        QStringList broken;
        for (const Violation &violation : run.run())
            broken.append(violation.rule + QStringLiteral(": ") + violation.details);
        engine.remove();
        // Qt Test cuts long messages and stops logging after many: the events and the report go to
        // the standard error whole.
        if (!broken.isEmpty())
            std::fputs(qPrintable(QStringLiteral("seed %1, events:\n%2\n%3\n")
                                      .arg(seed)
                                      .arg(scenario.describeEvents(), run.report())),
                stderr);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestDesktopSyncCheck)
#include "testdesktopsynccheck.moc"
