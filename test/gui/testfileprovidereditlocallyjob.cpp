// Editing a file through the account's File Provider domain, against the test server: the job asks
// for the file's id and, as no account has a domain on this system, ends in notAvailable so that
// the ordinary edit-locally flow runs; failures end in error.
#include "accounts/accountmanager.h"
#include "app/brivelgui.h"
#include "editlocally/fileprovidereditlocallyjob.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "logrecorder.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "tray/systray.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Mac;

class TestFileProviderEditLocallyJob : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FolderTest::FolderFixture> _fixture;

    /// The fixture's folders and the program's tray.
    [[nodiscard]] EditLocallyContext trayContext() const
    {
        return {AccountManager::instance(), _fixture->manager.get(), Systray::instance()};
    }

    /// What ended the job: the names of its signals after start, in order.
    static QStringList run(FileProviderEditLocallyJob &job, QVariantList *errorArguments = nullptr)
    {
        QStringList ended;
        QObject::connect(&job, &FileProviderEditLocallyJob::error, [&](const QString &message, const QString &text) {
            ended.append(QStringLiteral("error"));
            if (errorArguments)
                *errorArguments = {message, text};
        });
        QObject::connect(
            &job, &FileProviderEditLocallyJob::notAvailable, [&] { ended.append(QStringLiteral("notAvailable")); });
        QObject::connect(
            &job, &FileProviderEditLocallyJob::finished, [&] { ended.append(QStringLiteral("finished")); });
        job.start();
        return QTest::qWaitFor([&ended] { return !ended.isEmpty(); }) ? ended : QStringList();
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<FolderTest::FolderFixture>();
        _fixture->dav.tree.addFile(QStringLiteral("Documents/Report 1.txt"), QByteArray("report"));
    }

    void cleanup() { _fixture.reset(); }

    /// Whether a line of the log matches `pattern`. Once a GUI controller was made, the program's
    /// logger takes the messages, so that they are read as they pass.
    static bool logged(const TestHelpers::LogRecorder &log, const QString &pattern)
    {
        const QRegularExpression expression(pattern);
        const QStringList lines = log.lines();
        return std::any_of(lines.cbegin(), lines.cend(),
            [&expression](const QString &line) { return expression.match(line).hasMatch(); });
    }

    static QList<QQuickWindow *> loadingDialogs()
    {
        return GuiTest::windowsNamed(QStringLiteral("editFileLocallyLoadingDialog"));
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("several segments") << "Documents/Report 1.txt"
                                          << "Report 1.txt";
        QTest::newRow("ending in a slash") << "Documents/"
                                           << "";
        QTest::newRow("no slash") << "Report.txt"
                                  << "Report.txt";
    }

    void fileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(FileProviderEditLocallyJob(_fixture->accountState, path, trayContext()).fileName(), name);
    }

    // The id is asked for, and then, with or without a domain, the ordinary flow takes over: this
    // system cannot give the location of a domain's item.
    void withoutDomainTheOrdinaryFlowRuns_data()
    {
        QTest::addColumn<bool>("withDomain");
        QTest::newRow("no domain") << false;
        QTest::newRow("domain in the register") << true;
    }

    void withoutDomainTheOrdinaryFlowRuns()
    {
        QFETCH(bool, withDomain);
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        GuiTest::FakeFileProviderPlatform platform;
        const QString domain = QStringLiteral("0c3e8f5a-1b2c-4d5e-8f90-123456789012");
        if (withDomain) {
            platform.registered.append({domain, QStringLiteral("alice"), true});
            _fixture->accountState->account()->setFileProviderDomainIdentifier(domain);
        }
        FileProviderEditLocallyJob job(_fixture->accountState, QStringLiteral("Documents/Report 1.txt"), trayContext());
        QSignalSpy acquired(&job, &FileProviderEditLocallyJob::vuIdAcquired);
        TestHelpers::LogRecorder log;
        QCOMPARE(run(job), QStringList {QStringLiteral("notAvailable")});
        QVERIFY(logged(log,
            withDomain ? QStringLiteral("^Could not get file provider managerfor domain")
                       : QStringLiteral("^Could not get domain for account:")));
        QCOMPARE(acquired.size(), 1);
        QVERIFY(!acquired.at(0).at(0).toString().isEmpty());
        const auto propfinds = std::count_if(_fixture->dav.server.requests().cbegin(),
            _fixture->dav.server.requests().cend(), [](const auto &request) { return request.method == "PROPFIND"; });
        QCOMPARE(propfinds, 1);
        // The loading dialog stays open for the ordinary flow, which goes on with it.
        QCOMPARE(loadingDialogs().size(), 1);
        QCOMPARE(loadingDialogs()
                     .first()
                     ->findChild<QObject *>(QStringLiteral("editFileLocallyFileName"))
                     ->property("text")
                     .toString(),
            QStringLiteral("Report 1.txt"));
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
        QTRY_VERIFY(loadingDialogs().isEmpty());
        _fixture->accountState->account()->setFileProviderDomainIdentifier(QString());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("no path") << ""
                                 << "Could not start editing locally.";
        QTest::newRow("missing file") << "Documents/Gone.txt"
                                      << "Could not get file ID.";
    }

    void failures()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        FileProviderEditLocallyJob job(_fixture->accountState, path, trayContext());
        TestHelpers::LogRecorder log;
        QVariantList error;
        QCOMPARE(run(job, &error), QStringList {QStringLiteral("error")});
        QVERIFY(logged(log, QStringLiteral("^Could not (start setup|get file vuId)")));
        QCOMPARE(error.at(0).toString(), message);
        QVERIFY(!error.at(1).toString().isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestFileProviderEditLocallyJob)
#include "testfileprovidereditlocallyjob.moc"
