// Keychain jobs: blocking and asynchronous writes, reads and deletes, their failures and their
// self-deletion, against an in-memory keychain and once against the system's secret service.
#include "account/account.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "configfolders.h"
#include "inmemorykeychain.h"
#include "keychain/keychainchunk.h"
#include "networkjobtesthelpers.h"
#include "testtimeouts.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

using namespace Qiv;
using TestHelpers::makeAccount;

namespace {

// Drives keychain write, read and delete jobs through exec() and start(), then checks the stored
// entries, results, errors and object lifetime. Tests that declare an InMemoryKeychain do so
// before making a job and look into its entries afterwards; the last three go to the real secret
// service. Jobs created with a bare new delete themselves through a deferred delete event, and
// this helper delivers such events at once for all objects, so that they are gone before a test
// ends. Jobs that live on the stack, in a smart pointer or under a manual delete have auto-delete
// switched off first.
void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode points QStandardPaths at separate locations, so the tests do not touch the user's
    // own settings.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void roundTripUsesServiceAndVerbatimKey()
    {
        InMemoryKeychain keychain;
        // The length is given because the data contains a NUL byte; without it the array would
        // stop after 10 bytes. The full count is 15: "p", two bytes for the umlaut, "ss:word" with
        // 7, the NUL and "tail" with 4. A backend or job that treats the secret as a C string
        // fails the comparison below.
        const QByteArray secret("p\xc3\xa4ss:word\0tail", 15);

        QVERIFY((new KeychainChunk::WriteJob(QStringLiteral("some/key"), secret))->exec());
        const InMemoryKeychain::Entry entry(Theme::instance()->appName(), QStringLiteral("some/key"));
        // The whole key list is compared, so a stray second entry would fail the test as well. An
        // entry is identified by the pair of service and key, with the application name as the
        // service.
        QCOMPARE(keychain.entries.keys(), QList<InMemoryKeychain::Entry> {entry});
        QCOMPARE(keychain.entries.value(entry), secret);

        const auto read = new KeychainChunk::ReadJob(QStringLiteral("some/key"));
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), secret);
        // textData() gives the same bytes decoded as UTF-8, including the embedded NUL.
        QCOMPARE(read->textData(), QString::fromUtf8(secret));
        QCOMPARE(read->error(), QKeychain::NoError);

        QVERIFY((new KeychainChunk::DeleteJob(QStringLiteral("some/key")))->exec());
        QVERIFY(keychain.entries.isEmpty());
        processDeferredDeletes();
    }

    void emptyWriteFinishesDuringStart()
    {
        InMemoryKeychain keychain;
        // On the stack the job must not delete itself, because its destructor runs at the end of
        // the scope anyway.
        KeychainChunk::WriteJob job(QStringLiteral("key"), QByteArray());
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &KeychainChunk::WriteJob::finished);
        job.start();
        // No event loop runs between start() and this line, so a count of 1 means that the signal
        // came from within start(). A caller therefore has to connect before starting the job.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<KeychainChunk::WriteJob *>(), &job);
        QCOMPARE(job.error(), QKeychain::NoError);
        // The backend was not asked at all: writing an empty secret counts as success without
        // storing an entry.
        QCOMPARE(keychain.requestCount, 0);
    }

    void readAndDeleteReportAfterStart()
    {
        InMemoryKeychain keychain;
        // Placed directly into the map, so the test does not depend on a write job.
        keychain.entries.insert({Theme::instance()->appName(), QStringLiteral("key")}, "secret");

        KeychainChunk::ReadJob read(QStringLiteral("key"));
        read.setAutoDelete(false);
        QSignalSpy readFinished(&read, &KeychainChunk::ReadJob::finished);
        read.start();
        // Unlike the empty write above, the result is delivered later, once the event loop runs.
        // Connecting right after start() would still be in time here.
        QCOMPARE(readFinished.count(), 0);
        QVERIFY(readFinished.wait(TestTimeouts::wait));
        QCOMPARE(read.binaryData(), QByteArray("secret"));

        KeychainChunk::DeleteJob remove(QStringLiteral("key"));
        remove.setAutoDelete(false);
        QSignalSpy deleteFinished(&remove, &KeychainChunk::DeleteJob::finished);
        remove.start();
        // The delete job keeps the same order: nothing is reported before control returns to the
        // event loop.
        QCOMPARE(deleteFinished.count(), 0);
        QVERIFY(deleteFinished.wait(TestTimeouts::wait));
        QCOMPARE(remove.error(), QKeychain::NoError);
        QVERIFY(keychain.entries.isEmpty());
    }

    void missingEntryFailsQuietly()
    {
        InMemoryKeychain keychain;
        // A missing entry is a normal case, so the summary line that exec() adds for other errors
        // must not appear. The lines of the completion handlers are still expected, one for each
        // job, and failuresAreReported() checks the opposite case, where the summary is required.
        QTest::failOnWarning(
            QRegularExpression(QStringLiteral("ReadPasswordJob failed with|DeletePasswordJob failed with")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to delete")));

        const auto read = new KeychainChunk::ReadJob(QStringLiteral("missing"));
        read->setAutoDelete(false);
        QVERIFY(!read->exec());
        QCOMPARE(read->error(), QKeychain::EntryNotFound);
        QVERIFY(read->binaryData().isEmpty());
        delete read;

        const auto remove = new KeychainChunk::DeleteJob(QStringLiteral("missing"));
        remove->setAutoDelete(false);
        QVERIFY(!remove->exec());
        QCOMPARE(remove->error(), QKeychain::EntryNotFound);
        delete remove;
    }

    // An entry that exists but is empty differs from a missing one: exec() returns true, although
    // the "Unable to read" line is logged in both cases.
    void emptyEntryReadsAsSuccess()
    {
        InMemoryKeychain keychain;
        keychain.entries.insert({Theme::instance()->appName(), QStringLiteral("empty")}, QByteArray());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read")));

        KeychainChunk::ReadJob read(QStringLiteral("empty"));
        read.setAutoDelete(false);
        QVERIFY(read.exec());
        QVERIFY(read.binaryData().isEmpty());
    }

    void failuresAreReported_data()
    {
        // The operation travels as an int and is cast back to the enum in the test.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("warning");
        QTest::newRow("write") << int(KeychainBackend::Operation::Write)
                               << QStringLiteral("WritePasswordJob failed with");
        QTest::newRow("read") << int(KeychainBackend::Operation::Read) << QStringLiteral("ReadPasswordJob failed with");
        QTest::newRow("delete") << int(KeychainBackend::Operation::Delete)
                                << QStringLiteral("DeletePasswordJob failed with");
    }

    void failuresAreReported()
    {
        QFETCH(int, operation);
        QFETCH(QString, warning);
        InMemoryKeychain keychain;
        // Makes the backend refuse the request with this error, whichever of the three operations
        // is used.
        keychain.failWith = QKeychain::AccessDenied;
        // The completion handlers log their own line before exec() adds its summary.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^(Error while writing|Unable to read|Unable to delete)")));
        // Anchored at both ends, so the summary has to consist of the operation's text and the
        // quoted error string and nothing more.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QLatin1Char('^') + warning + QStringLiteral(" \"simulated keychain failure\"$")));

        // The smart pointer owns the job through its base class, which is why auto-delete is
        // turned off before exec(). With both active, the job would be deleted twice.
        std::unique_ptr<KeychainChunk::Job> job;
        switch (KeychainBackend::Operation(operation)) {
        case KeychainBackend::Operation::Write:
            job = std::make_unique<KeychainChunk::WriteJob>(QStringLiteral("key"), "secret");
            break;
        case KeychainBackend::Operation::Read:
            job = std::make_unique<KeychainChunk::ReadJob>(QStringLiteral("key"));
            break;
        case KeychainBackend::Operation::Delete:
            job = std::make_unique<KeychainChunk::DeleteJob>(QStringLiteral("key"));
            break;
        }
        job->setAutoDelete(false);
        const bool ok = job->exec();
        QVERIFY(!ok);
        QCOMPARE(job->error(), QKeychain::AccessDenied);
        QCOMPARE(job->errorString(), QStringLiteral("simulated keychain failure"));
    }

    void jobDeletesItselfAfterExecReturned()
    {
        InMemoryKeychain keychain;
        // QPointer turns null when the object is destroyed, which makes the deletion observable
        // without touching freed memory.
        QPointer<KeychainChunk::WriteJob> job = new KeychainChunk::WriteJob(QStringLiteral("key"), "secret");
        QVERIFY(job->autoDelete());
        QVERIFY(!job->insecureFallback());
        QVERIFY(job->exec());
        // Still usable right after exec(), gone once the event loop has run.
        QVERIFY(job);
        QCOMPARE(job->error(), QKeychain::NoError);
        // Up to here the deletion is just a posted event; delivering it destroys the job.
        processDeferredDeletes();
        QVERIFY(!job);

        // The counterpart: with auto-delete off the job outlives the same event processing and
        // keeps its result until it is deleted by hand. It reads the entry that the write job
        // above has stored.
        QPointer<KeychainChunk::ReadJob> kept = new KeychainChunk::ReadJob(QStringLiteral("key"));
        kept->setAutoDelete(false);
        QVERIFY(kept->exec());
        processDeferredDeletes();
        QVERIFY(kept);
        QCOMPARE(kept->binaryData(), QByteArray("secret"));
        delete kept;
    }

    void accountBoundEntryNames_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("legacyKey");
        QTest::addColumn<QString>("entryName");
        const auto write = int(KeychainBackend::Operation::Write);
        const auto read = int(KeychainBackend::Operation::Read);
        const auto remove = int(KeychainBackend::Operation::Delete);
        // The name is built from the key, the account's URL with a slash at its end, and the
        // account id, joined by colons. The legacy form leaves out the id, so it ends right after
        // the second colon-separated part. There is no legacy row for writing, as the write job
        // takes no such flag.
        QTest::newRow("write") << write << false << "alice_clientKeyPEM:https://cloud.example/sub/:4";
        QTest::newRow("read") << read << false << "alice_clientKeyPEM:https://cloud.example/sub/:4";
        QTest::newRow("read legacy") << read << true << "alice_clientKeyPEM:https://cloud.example/sub/";
        QTest::newRow("delete") << remove << false << "alice_clientKeyPEM:https://cloud.example/sub/:4";
        QTest::newRow("delete legacy") << remove << true << "alice_clientKeyPEM:https://cloud.example/sub/";
    }

    void accountBoundEntryNames()
    {
        QFETCH(int, operation);
        QFETCH(bool, legacyKey);
        QFETCH(QString, entryName);
        InMemoryKeychain keychain;
        const auto account
            = makeAccount(QUrl(QStringLiteral("https://cloud.example/sub")), nullptr, QString(), QStringLiteral("4"));
        const QString key = QStringLiteral("alice_clientKeyPEM");
        // The second entry is derived from the first. In a legacy row ":4" is appended, which
        // gives the current form of the name; in the other rows the last two characters, ":4", are
        // cut off, which gives the legacy form. A job that picks the wrong form would read "other"
        // or delete the wrong entry.
        const InMemoryKeychain::Entry entry(Theme::instance()->appName(), entryName);
        // Another name that must stay untouched: the same key with the other form of the name.
        const InMemoryKeychain::Entry otherEntry(
            Theme::instance()->appName(), legacyKey ? entryName + QStringLiteral(":4") : entryName.chopped(2));

        std::unique_ptr<KeychainChunk::Job> job;
        switch (KeychainBackend::Operation(operation)) {
        // Nothing is stored beforehand here, so the map compared at the end can hold just what the
        // job wrote.
        case KeychainBackend::Operation::Write:
            job = std::make_unique<KeychainChunk::WriteJob>(account.data(), key, "pem");
            break;
        case KeychainBackend::Operation::Read:
            keychain.entries.insert(entry, "pem");
            keychain.entries.insert(otherEntry, "other");
            job = std::make_unique<KeychainChunk::ReadJob>(account.data(), key, legacyKey);
            break;
        case KeychainBackend::Operation::Delete:
            keychain.entries.insert(entry, "pem");
            keychain.entries.insert(otherEntry, "other");
            job = std::make_unique<KeychainChunk::DeleteJob>(account.data(), key, legacyKey);
            break;
        }
        job->setAutoDelete(false);
        // The application name names whose entries are meant; it is not part of the entry name.
        job->setAppName(QStringLiteral("Other App"));
        // The name is already available before the job runs, which
        // accountBoundSecretServiceRoundTrip() relies on too.
        QCOMPARE(job->entryName(), entryName);
        QVERIFY(job->exec());

        switch (KeychainBackend::Operation(operation)) {
        case KeychainBackend::Operation::Write:
            // The expected entry still carries the theme's application name as its service,
            // although the job was given a different application name.
            QCOMPARE(keychain.entries, (QMap<InMemoryKeychain::Entry, QByteArray> {{entry, "pem"}}));
            break;
        case KeychainBackend::Operation::Read:
            QCOMPARE(job->binaryData(), QByteArray("pem"));
            break;
        case KeychainBackend::Operation::Delete:
            // The map has to contain the other entry and nothing else, which proves both that the
            // right one was removed and that its neighbour survived.
            QCOMPARE(keychain.entries, (QMap<InMemoryKeychain::Entry, QByteArray> {{otherEntry, "other"}}));
            break;
        }
    }

    // The URL changes between construction and exec(), and the entry is stored under the new one.
    // A job therefore must not fix its entry name in the constructor, and whoever holds an
    // unstarted job has to expect the name to follow the account.
    void entryNameFollowsTheAccountAtStart()
    {
        InMemoryKeychain keychain;
        const auto account
            = makeAccount(QUrl(QStringLiteral("https://old.example")), nullptr, QString(), QStringLiteral("1"));
        const auto job = new KeychainChunk::WriteJob(account.data(), QStringLiteral("bob"), "secret");
        account->setUrl(QUrl(QStringLiteral("https://new.example")));
        QVERIFY(job->exec());
        // The second half of the pair is the entry name; the first is the service.
        QCOMPARE(keychain.entries.firstKey().second, QStringLiteral("bob:https://new.example/:1"));
        processDeferredDeletes();
    }

    // Needs a session bus with an unlocked secret service (the test runner provides both).
    void accountBoundSecretServiceRoundTrip()
    {
        // The random host makes the entry name unique, so entries left in a real secret service by
        // another run cannot influence this one.
        const auto account
            = makeAccount(QUrl(QStringLiteral("https://") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                              + QStringLiteral(".example")),
                nullptr, QString(), QStringLiteral("2"));
        // Larger than any single-entry limit a keychain backend might impose on other platforms.
        QByteArray secret(20000, Qt::Uninitialized);
        // Multiplying by 7 and keeping the low byte runs through all 256 byte values before it
        // repeats, as 7 is odd: index 36 gives 252 and index 37 gives 259, which wraps to 3. The
        // secret so contains NUL bytes and invalid UTF-8.
        for (int i = 0; i < secret.size(); ++i)
            secret[i] = char(i * 7);
        // The first contact with the service, so this check carries the message that points to the
        // environment and not to the job.
        QVERIFY2(
            (new KeychainChunk::WriteJob(account.data(), QStringLiteral("carol_clientCertificatePEM"), secret))->exec(),
            "the secret service is not reachable");

        const auto read
            = new KeychainChunk::ReadJob(account.data(), QStringLiteral("carol_clientCertificatePEM"), false);
        // Kept in a local string, so the later jobs that use the name do not depend on this
        // self-deleting job still existing.
        const QString entryName = read->entryName();
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), secret);

        // The entry was written with the account id: the legacy name finds nothing.
        const auto legacyRead
            = new KeychainChunk::ReadJob(account.data(), QStringLiteral("carol_clientCertificatePEM"), true);
        // Expected messages are used up one at a time, so each failing read needs its own line
        // before exec().
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read")));
        QVERIFY(!legacyRead->exec());
        QCOMPARE(legacyRead->error(), QKeychain::EntryNotFound);

        // Exactly one entry exists: the verbatim name reads the same bytes.
        const auto verbatim = new KeychainChunk::ReadJob(entryName);
        QVERIFY(verbatim->exec());
        QCOMPARE(verbatim->binaryData(), secret);

        QVERIFY((new KeychainChunk::DeleteJob(account.data(), QStringLiteral("carol_clientCertificatePEM"), false))
                    ->exec());
        // Looks under the literal entry name, so the result does not hinge on how a job derives
        // the name from an account.
        const auto readAgain = new KeychainChunk::ReadJob(entryName);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read")));
        QVERIFY(!readAgain->exec());
        processDeferredDeletes();
    }

    // Needs a session bus with an unlocked secret service (the test runner provides both).
    void systemSecretServiceRoundTrip()
    {
        const QString key = QStringLiteral("merrixdesk-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The literal is split because a hex escape takes as many hex digits as follow it. Written
        // in one piece, the "c" of "cret" would be read as part of the escape after C3.
        QVERIFY2((new KeychainChunk::WriteJob(key,
                      "s\xc3\xa9"
                      "cret"))
                     ->exec(),
            "the secret service is not reachable");

        const auto read = new KeychainChunk::ReadJob(key);
        QVERIFY(read->exec());
        // The bytes C3 A9 come back as the single character U+00E9.
        QCOMPARE(read->textData(), QStringLiteral("s\u00e9cret"));

        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
        const auto readAgain = new KeychainChunk::ReadJob(key);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read")));
        QVERIFY(!readAgain->exec());
        QCOMPARE(readAgain->error(), QKeychain::EntryNotFound);
        processDeferredDeletes();
    }

    void proxyPasswordThroughSecretService()
    {
        const TemporaryConfigFolders folders;
        QVERIFY(folders.isValid());
        ConfigFile cfg;

        cfg.setProxyType(
            3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("user"), QStringLiteral("pr\u00f6xy pass"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("pr\u00f6xy pass"));
        QFile file(cfg.configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Searches for the ASCII end of the password, because the umlaut could be written in more
        // than one encoding and a search for the full text might miss it. The password has to be
        // in the secret service and not in the settings file.
        QVERIFY(!file.readAll().contains("xy pass"));

        // An empty password removes the entry again.
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, false, QString(), QString());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read")));
        // After the removal the getter gives an empty string instead of an error, and the failed
        // lookup shows up just as the warning expected above.
        QCOMPARE(cfg.proxyPassword(), QString());
        processDeferredDeletes();
    }
};

// This main creates a QCoreApplication, which supplies the event loop that waiting for signals and
// deferred deletes depend on, without needing a display.
QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "testkeychainchunk.moc"
