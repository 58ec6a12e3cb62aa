// The owner of the File Provider parts, which builds the channel only where the system offers the
// File Provider, and the XPC channel to File Provider extensions over a fake transport: what each domain's extension is
// sent as its account changes, the reachability check with its 300-second window (on a test clock),
// and waits that end at their bound when the extension never answers.
#include "accounts/accountmanager.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "integration/fileprovider.h"
#include "integration/fileproviderdomainmanager.h"
#include "integration/fileproviderxpc.h"
#include "logrecorder.h"
#include "platformfakes.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <thread>

using namespace Qiv;
using namespace Qiv::Mac;
using namespace std::chrono_literals;

namespace {

const QString domain = QStringLiteral("0c3e8f5a-1b2c-4d5e-8f90-123456789012");

using FakeTransport = GuiTest::FakeXpcTransport;

} // namespace

class TestFileProviderXpc : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FolderTest::FolderFixture> _fixture;
    FakeTransport _transport;

    std::unique_ptr<FileProviderXPC> makeChannel()
    {
        auto channel = std::make_unique<FileProviderXPC>(&_transport);
        channel->connectToFileProviderDomains();
        return channel;
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<FolderTest::FolderFixture>();
        _fixture->accountState->account()->setFileProviderDomainIdentifier(domain);
        _transport = FakeTransport();
        _transport.connected = {domain};
    }

    void cleanup() { _fixture.reset(); }

    // The details go to the domain's extension on start and on every connect, and are withdrawn when
    // the account cannot sync; the password never reaches the log.
    void extensionFollowsTheAccount()
    {
        const auto channel = makeChannel();
        TestHelpers::LogRecorder log;
        channel->authenticateFileProviderDomains();
        channel->authenticateFileProviderDomain(domain); // followed once all the same
        const AccountPtr account = _fixture->accountState->account();
        const QString configure = QStringList {QStringLiteral("configure"), domain, account->credentials()->user(),
            account->davUser(), account->url().toString(), account->credentials()->password(), QStringLiteral("agent")}
                                      .join(u' ');
        QCOMPARE(_transport.calls, (QStringList {configure, configure}));
        QVERIFY(!account->credentials()->password().isEmpty());
        const QStringList lines = log.lines();
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
            [](const QString &line) { return line.endsWith(QLatin1String("with SOME PASSWORD")); }));
        for (const QString &line : lines)
            QVERIFY2(!line.contains(account->credentials()->password()), qPrintable(line));

        // Whatever the account state announces, in order: connected sends the details again, the
        // states in which the account cannot sync withdraw them, the others send nothing.
        _transport.calls.clear();
        QSignalSpy announced(_fixture->accountState.data(), &AccountState::stateChanged);
        for (const auto status :
            {ConnectionValidator::Timeout, ConnectionValidator::Connected, ConnectionValidator::CredentialsWrong,
                ConnectionValidator::MaintenanceMode, ConnectionValidator::NeedToSignTermsOfService})
            _fixture->accountState->slotConnectionValidatorResult(status, {});
        QStringList expected;
        QSet<AccountState::State> states;
        for (const auto &arguments : std::as_const(announced)) {
            const auto state = arguments.at(0).value<AccountState::State>();
            states.insert(state);
            if (state == AccountState::Connected)
                expected.append(configure);
            else if (state == AccountState::AskingCredentials || state == AccountState::NeedToSignTermsOfService)
                expected.append(QStringLiteral("remove config ") + domain);
        }
        QVERIFY(states.contains(AccountState::NetworkError));
        QVERIFY(states.contains(AccountState::AskingCredentials));
        QVERIFY(states.contains(AccountState::MaintenanceMode));
        QVERIFY(states.contains(AccountState::NeedToSignTermsOfService));
        QCOMPARE(_transport.calls, expected);

        _transport.calls.clear();
        channel->setIgnoreList();
        QCOMPARE(_transport.calls, QStringList {QStringLiteral("ignore list ") + domain});
    }

    // An extension that does not answer within the bound is marked; a check without retry does not
    // ask it again within 300 seconds of the mark; an answer clears the mark.
    void reachabilityWindow()
    {
        const auto channel = makeChannel();
        channel->setWaitBound(50ms);
        QDateTime now = QDateTime::currentDateTime();
        channel->setClock([&now] { return now; });

        _transport.answers = FakeTransport::Answer::Never;
        QTest::ignoreMessage(QtWarningMsg, "Could not reach file provider domain service.");
        QVERIFY(!channel->fileProviderDomainReachable(domain, false, false));
        QCOMPARE(_transport.calls, QStringList {QStringLiteral("identifier? ") + domain});

        _transport.answers = FakeTransport::Answer::AtOnce;
        now = now.addSecs(299);
        QVERIFY(!channel->fileProviderDomainReachable(domain, false, false));
        QCOMPARE(_transport.calls.size(), 1); // not asked
        now = now.addSecs(1);
        QVERIFY(channel->fileProviderDomainReachable(domain, false, false));
        QCOMPARE(_transport.calls.size(), 2);

        // The handler of a reply that comes after the wait gave up still finds its place.
        _transport.answerLate();

        // Both flags: reconnected once, then asked again, which answers from another thread.
        _transport.calls.clear();
        _transport.answers = FakeTransport::Answer::Never;
        QTest::ignoreMessage(QtWarningMsg, "Could not reach file provider domain service.");
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not reach service of file provider domain")));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^No file provider domain found for account")));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not reach file provider domain .* retrying")));
        QTest::ignoreMessage(QtWarningMsg, "Could not reach file provider domain service.");
        QVERIFY(!channel->fileProviderDomainReachable(domain, true, true));
        // No domain of the system's register matches: nothing to reconnect.
        QCOMPARE(_transport.calls,
            (QStringList {QStringLiteral("identifier? ") + domain, QStringLiteral("identifier? ") + domain}));
        _transport.answerLate();

        // A domain without a connection: false at once, nothing remembered.
        QTest::ignoreMessage(QtWarningMsg, "Could not get service for file provider domain \"elsewhere\"");
        QVERIFY(!channel->fileProviderDomainReachable(QStringLiteral("elsewhere"), true, true));
    }

    void boundedQuestions_data()
    {
        QTest::addColumn<int>("answerKind");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("reportedDirty");
        QTest::addColumn<bool>("idsTaken");
        QTest::newRow("clean, at once") << int(FakeTransport::Answer::AtOnce) << false << false << true;
        QTest::newRow("dirty, from another thread")
            << int(FakeTransport::Answer::FromAnotherThread) << true << true << true;
        QTest::newRow("no answer") << int(FakeTransport::Answer::Never) << false << true << false;
    }

    void boundedQuestions()
    {
        QFETCH(int, answerKind);
        const auto answers = FakeTransport::Answer(answerKind);
        QFETCH(bool, dirty);
        QFETCH(bool, reportedDirty);
        QFETCH(bool, idsTaken);
        const auto channel = makeChannel();
        channel->setWaitBound(answers == FakeTransport::Answer::Never ? 50ms : 30s);
        _transport.answers = answers;
        _transport.dirty = dirty;
        if (answers == FakeTransport::Answer::Never) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No answer about dirty user data")));
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Timed out while forwarding file ID")));
        }
        QCOMPARE(channel->fileProviderDomainHasDirtyUserData(domain), reportedDirty);
        QCOMPARE(channel->processFileIdsChanged(domain, {}), idsTaken);
        QCOMPARE(_transport.calls,
            (QStringList {QStringLiteral("dirty? ") + domain, QStringLiteral("file ids %1: 0").arg(domain)}));
        _transport.answerLate();
    }
    // What the owner logs as it makes its parts, in order.
    void ownerStartUpLines()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("merrix.gui.macfileprovider.debug=true"));
        TestHelpers::LogRecorder log;
        {
            FileProvider owner(AccountManager::instance(), nullptr);
        }
        QLoggingCategory::setFilterRules(QString());
        const QStringList expected {QStringLiteral("Initializing..."),
            QStringLiteral("Initialised file provider socket server."),
            QStringLiteral("Initialised file provider service.")};
        QStringList lines = log.lines();
        lines.removeIf([&expected](const QString &line) { return !expected.contains(line); });
        QCOMPARE(lines, expected);
    }

    // The channel exists only where the system offers the File Provider; each build replaces the
    // one before, connects to the domains' extensions and sends each its account's login. The domain
    // manager hands changed file ids over it, and has the extension enumerate again without it.
    void ownerBuildsTheChannel()
    {
        GuiTest::FakeFileProviderPlatform platform;
        platform.registered.append({domain, QStringLiteral("alice"), true});
        FileProvider owner(AccountManager::instance(), nullptr);
        const AccountPtr account = _fixture->accountState->account();

        QVERIFY(!FileProvider::available());
        QTest::ignoreMessage(QtInfoMsg, "Skipping file provider XPC configuration on unsupported macOS version.");
        owner.configureXPC();
        QVERIFY(!owner.xpc());
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Could not forward file ID changes to domain .* refreshing without "
                                              "filtering\\.$")));
        owner.domainManager()->slotHandleFileIdsChanged(account.data(), {17, 42});
        QCOMPARE(platform.calls, QStringList {QStringLiteral("signal ") + domain});

        platform.supportedSystem = true;
        platform.transport = &_transport;
        QVERIFY(FileProvider::available());
        QTest::ignoreMessage(QtInfoMsg, "Initialised file provider XPC.");
        owner.configureXPC();
        const QPointer<FileProviderXPC> first = owner.xpc();
        QVERIFY(first);
        QCOMPARE(_transport.calls.size(), 1);
        QVERIFY(_transport.calls.first().startsWith(QStringLiteral("configure ") + domain));
        QTest::ignoreMessage(QtInfoMsg, "Initialised file provider XPC.");
        owner.configureXPC();
        QVERIFY(!first);
        QVERIFY(owner.xpc());
        QCOMPARE(owner.findChildren<FileProviderXPC *>().size(), 1);

        platform.calls.clear();
        _transport.calls.clear();
        owner.domainManager()->slotHandleFileIdsChanged(account.data(), {17, 42});
        QCOMPARE(_transport.calls, QStringList {QStringLiteral("file ids %1: 2").arg(domain)});
        QVERIFY(platform.calls.isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileProviderXpc)
#include "testfileproviderxpc.moc"
