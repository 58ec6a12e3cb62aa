// The current account's server apps for the tray's apps menu, from the test server's navigation
// apps: the roles, the chat app listed only while the assistant is enabled, rebuilding when the
// current user or the apps change, and rows that stay readable after the account state freed its
// apps, under QAbstractItemModelTester.
#include "accounts/accountapp.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "platformfakes.h"
#include "tray/userappsmodel.h"
#include "tray/usermodel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

struct AppsFixture : FolderFixture
{
    /// The program's users follow the fixture's account, as the GUI controller has them.
    AppsFixture()
    {
        UserModel::instance()->setContext(trayContext());
        UserAppsModel::instance()->buildAppList();
    }
    ~AppsFixture() { UserAppsModel::instance()->buildAppList(); }

    /// Serves the apps and waits until the account state has fetched them (an earlier fetch may
    /// still be on its way).
    bool serveApps(const QStringList &ids)
    {
        QJsonArray apps;
        for (const QString &id : ids) {
            apps.append(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("name"), id.toUpper()},
                {QStringLiteral("href"), dav.url(QStringLiteral("/apps/%1/").arg(id)).toString()},
                {QStringLiteral("icon"), dav.url(QStringLiteral("/apps/%1/img/app name.svg").arg(id)).toString()}});
        }
        dav.model.setNavigationApps(apps);
        accountState->fetchNavigationApps();
        return QTest::qWaitFor(
            [&] {
                QStringList fetched;
                for (const AccountApp *app : accountState->appList())
                    fetched.append(app->id());
                return fetched == ids;
            },
            TestTimeouts::wait);
    }

    void setAssistantEnabled(bool enabled)
    {
        auto capabilities = dav.model.capabilities().toVariantMap();
        capabilities.insert(QStringLiteral("assistant"),
            QVariantMap {{QStringLiteral("enabled"), enabled}, {QStringLiteral("version"), QStringLiteral("1.1.0")}});
        accountState->account()->setCapabilities(capabilities);
    }

    [[nodiscard]] static QStringList names()
    {
        const auto model = UserAppsModel::instance();
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            names.append(model->index(row).data(UserAppsModel::NameRole).toString());
        return names;
    }
};

} // namespace

class TestUserAppsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rolesOfARow()
    {
        AppsFixture fixture;
        const auto model = UserAppsModel::instance();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QVERIFY(fixture.serveApps({QStringLiteral("files")}));
        QCOMPARE(model->roleNames().value(Qt::UserRole + 1), QByteArray("appName"));
        QCOMPARE(model->roleNames().value(Qt::UserRole + 2), QByteArray("appUrl"));
        QCOMPARE(model->roleNames().value(Qt::UserRole + 3), QByteArray("appIconUrl"));
        const QModelIndex row = model->index(0);
        QCOMPARE(row.data(UserAppsModel::NameRole).toString(), QStringLiteral("FILES"));
        QCOMPARE(row.data(UserAppsModel::UrlRole).toUrl(), fixture.dav.url(QStringLiteral("/apps/files/")));
        // Text in its decoded form, to be appended to the image provider's prefix.
        QCOMPARE(row.data(UserAppsModel::IconUrlRole).toString(),
            fixture.dav.url(QStringLiteral("/apps/files/img/app name.svg")).toString(QUrl::FullyDecoded));
        QVERIFY(!row.data(UserAppsModel::IconUrlRole + 1).isValid());
        QVERIFY(!model->index(5).data(UserAppsModel::NameRole).isValid());

        GuiTest::RecordingUrlOpener opener;
        model->openAppUrl(row.data(UserAppsModel::UrlRole).toUrl());
        model->openAppUrl(QUrl(QStringLiteral("file:///etc/passwd")));
        QCOMPARE(opener.opened, QList<QUrl> {fixture.dav.url(QStringLiteral("/apps/files/"))});
    }

    void listsTheChatAppWithTheAssistant_data()
    {
        QTest::addColumn<QStringList>("apps");
        QTest::addColumn<bool>("assistant");
        QTest::addColumn<QStringList>("rows");
        const QStringList withChat {QStringLiteral("files"), QStringLiteral("chirra"), QStringLiteral("calendar")};
        QTest::newRow("assistant off") << withChat << false
                                       << QStringList {QStringLiteral("FILES"), QStringLiteral("CALENDAR")};
        QTest::newRow("assistant on") << withChat << true
                                      << QStringList {QStringLiteral("FILES"), QStringLiteral("CHIRRA"),
                                             QStringLiteral("CALENDAR")};
        QTest::newRow("no chat app") << QStringList {QStringLiteral("files"), QStringLiteral("mail")} << false
                                     << QStringList {QStringLiteral("FILES"), QStringLiteral("MAIL")};
    }

    void listsTheChatAppWithTheAssistant()
    {
        QFETCH(QStringList, apps);
        QFETCH(bool, assistant);
        QFETCH(QStringList, rows);
        AppsFixture fixture;
        QAbstractItemModelTester tester(
            UserAppsModel::instance(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        fixture.setAssistantEnabled(assistant);
        QVERIFY(fixture.serveApps(apps));
        QCOMPARE(fixture.names(), rows);
    }

    void outlivesTheAccountsApps()
    {
        AppsFixture fixture;
        const auto model = UserAppsModel::instance();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QVERIFY(fixture.serveApps({QStringLiteral("files"), QStringLiteral("mail")}));
        QCOMPARE(fixture.names(), (QStringList {QStringLiteral("FILES"), QStringLiteral("MAIL")}));

        // A refetch frees the old apps and rebuilds the rows.
        QVERIFY(fixture.serveApps({QStringLiteral("deck")}));
        QCOMPARE(fixture.names(), QStringList {QStringLiteral("DECK")});

        // Without the account there is no current user: the rows read before stay valid until the
        // next rebuild empties the list.
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        AccountManager::instance()->shutdown();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(fixture.names().size() <= 1);
        model->buildAppList();
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!removed.isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUserAppsModel)

#include "testuserappsmodel.moc"
