// Whole sync runs of the engine with end-to-end encryption on, against the server model: a file
// written into an encrypted folder reaches the server under an encrypted name and comes back into
// another sync folder in plain; an upload interrupted while the folder is locked leaves the lock to
// the next run, which releases it and uploads the file, losing nothing.
#include "e2ee/encryptfolderjob.h"
#include "e2eefoldertesthelpers.h"
#include "syncenginetesthelpers.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

const QString folder = QStringLiteral("Secret");
const QRegularExpression encryptedNamePattern(QStringLiteral("^[0-9a-f]{32}$"));

/// Alice's sync folder, her keys, and a folder of hers made encrypted as the settings window does.
struct EncryptedEngine : EngineFixture
{
    EncryptedEngine()
    {
        setEncryptionApiVersion(account, QStringLiteral("2.0"));
        useUserKeys(account, keys);
        tree.addFolder(folder);
        QVERIFY(runSucceeds());
        const SyncJournalFileRecord record = this->record(folder);
        QVERIFY(record.isValid());
        EncryptFolderJob job(account, &journal, folder, folder, QStringLiteral("/"), record._fileId);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(finished.first().first().toInt(), int(EncryptFolderJob::Success));
        QVERIFY(tree.item(folder).isEncrypted);
    }

    /// The names of the server's encrypted folder.
    QStringList serverNames()
    {
        QStringList names;
        for (const auto &child : tree.item(folder).children)
            names.append(child.first);
        return names;
    }

    /// What another sync folder of alice's gets from the server in one run: the content of the path.
    QByteArray contentInFreshSyncFolder(const QString &path)
    {
        QTemporaryDir other;
        SyncJournalDb otherJournal(other.filePath(QStringLiteral(".sync_0123456789ab.db")));
        SyncEngine otherEngine(account, other.path() + QLatin1Char('/'), options, QStringLiteral("/"), &otherJournal);
        QSignalSpy finished(&otherEngine, &SyncEngine::finished);
        otherEngine.startSync();
        if (!finished.wait(TestTimeouts::wait) || !finished.first().first().toBool())
            return {};
        QFile file(other.filePath(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    E2eeModel::UserKeys keys = E2eeModel::makeUserKeys(QStringLiteral("alice"));
};

} // namespace

class TestEncryptedSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileGoesUpAndComesBack()
    {
        EncryptedEngine fixture;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/report.txt"), "the report"));

        QVERIFY(fixture.runSucceeds());

        const QStringList names = fixture.serverNames();
        QCOMPARE(names.size(), 1);
        QVERIFY2(encryptedNamePattern.match(names.first()).hasMatch(), qPrintable(names.first()));
        QVERIFY(fixture.tree.content(folder + QLatin1Char('/') + names.first()).bytes() != "the report");
        QCOMPARE(fixture.contentInFreshSyncFolder(QStringLiteral("Secret/report.txt")), QByteArray("the report"));
        // The next run transfers nothing (it only records what the server says of the new file).
        const qsizetype puts = fixture.requestCount("PUT");
        const qsizetype gets = fixture.requestCount("GET");
        QVERIFY(fixture.runSucceeds());
        QCOMPARE(fixture.requestCount("PUT"), puts);
        QCOMPARE(fixture.requestCount("GET"), gets);
        const auto again = fixture.log.item(QStringLiteral("Secret/report.txt"));
        QVERIFY(!again || again->_instruction == TirvoEnums::TIRVO_INSTRUCTION_UPDATE_METADATA);
    }

    void interruptedUploadIsUnlockedByTheNextRun()
    {
        EncryptedEngine fixture;
        QVERIFY(fixture.writeLocalFile(QStringLiteral("Secret/report.txt"), "the report"));
        // The run is stopped while the file is sent under the folder's lock.
        fixture.model.addFault("PUT", DavServer::davPath(QStringLiteral("Secret/*")), Fault::hang());
        fixture.model.onRequest("PUT", DavServer::davPath(QStringLiteral("Secret/*")),
            [&fixture](const ServerRequest &) { QTimer::singleShot(0, fixture.engine.get(), &SyncEngine::abort); });

        QVERIFY(fixture.run());
        QVERIFY(!fixture.log.finished.last());
        const QByteArray fileId = QByteArray::number(fixture.tree.item(folder).fileId);
        QVERIFY(!fixture.model.e2ee().folders()[fileId].lockToken.isEmpty());
        QCOMPARE(fixture.journal.e2EeLockedFolders().size(), 1);

        fixture.makeEngine();
        QVERIFY(fixture.runSucceeds());

        QVERIFY(fixture.model.e2ee().folders()[fileId].lockToken.isEmpty());
        QVERIFY(fixture.journal.e2EeLockedFolders().isEmpty());
        QCOMPARE(fixture.readLocalFile(QStringLiteral("Secret/report.txt")), QByteArray("the report"));
        QCOMPARE(fixture.serverNames().size(), 1);
        QCOMPARE(fixture.contentInFreshSyncFolder(QStringLiteral("Secret/report.txt")), QByteArray("the report"));
    }
};

QTEST_GUILESS_MAIN(TestEncryptedSync)
#include "testencryptedsync.moc"
