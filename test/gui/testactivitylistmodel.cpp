// The activity list of one account against the test server on a real socket: paging through the
// server's activity stream, the placeholder rows, the rows the tray pushes in, the roles, and the
// rows' actions (buttons, default action, dismissal, local verbs), under QAbstractItemModelTester.
#include "activity/activitylistmodel.h"
#include "activity/activitylistwindow.h"
#include "activity/caseclashfilenamedialog.h"
#include "activity/invalidfilenamedialog.h"
#include "dialogs/conflictdialog.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "openwindows.h"
#include "platformfakes.h"
#include "style/basetheme.h"
#include "timingstesthelpers.h"
#include "tray/systray.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;
using namespace std::chrono_literals;

namespace {

// The request log is filtered by this path, so it has to match the one the list asks for. If it
// did not, the checks that expect no request would pass without proving anything; the paging test,
// which expects certain "since" values, would fail and show it.
const QString activityPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");

/// The account, its sync folder and its activity list.
struct ListFixture : FolderFixture
{
    // The base fixture has the account, the folder manager and the test server ready by the time
    // this body runs. The rest is order: singletons first, then the capabilities, then the model,
    // then the tester on a model that is still empty, so that it watches the rows from the first
    // insertion on.
    ListFixture()
    {
        // The tray opens and shows the details of the files of the fixture's folders.
        Qiv::Systray::instance()->setFolderManager(manager.get());
        Qiv::Systray::instance()->setAccountManager(Qiv::AccountManager::instance());
        // The switch has to come before the next statement, which copies the server's capabilities
        // into the account. A later change of the switch does not reach the account until the
        // capabilities are set again, as fetchesNothingWithoutTheActivityApp does.
        dav.model.setActivitiesEnabled(true);
        accountState->account()->setCapabilities(dav.model.capabilities().toVariantMap());
        // The null parent leaves the unique_ptr as the only owner.
        model = std::make_unique<ActivityListModel>(
            accountState.data(), manager.get(), Qiv::AccountManager::instance(), nullptr);
        // Fatal ends the program at the first breach of the item model contract, so a test can
        // fail here without a failed comparison of its own. The tester also behaves like a view
        // and asks for more rows when the model offers them, which is what drives the second page
        // in pagesThroughTheServer.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    [[nodiscard]] QString accountName() const { return accountState->account()->displayName(); }

    /// Runs one page request and waits for its reply.
    bool fetch(const std::function<void()> &start)
    {
        // The spy is connected before the request starts, but wait() only counts signals that
        // arrive while it runs. A status code emitted inside start() itself would therefore end in
        // a timeout and false.
        QSignalSpy replied(model.get(), &ActivityListModel::activityJobStatusCode);
        start();
        // True means that some status code was reported, not that it was 200. One reply is one
        // page; a test that needs the whole stream has to wait for doneFetching() as well.
        return replied.wait(TestTimeouts::wait);
    }

    [[nodiscard]] QList<qint64> ids() const
    {
        // Row order, placeholders included: -2 stands for the fetching row and -1 for the "more"
        // row, so one comparison checks content, order and placeholders together.
        QList<qint64> ids;
        for (const auto &activity : model->activityList())
            ids.append(activity._id);
        return ids;
    }

    [[nodiscard]] QStringList sinceSent() const
    {
        // One value per activity request in the order the server got them, so the list shows both
        // how many pages were asked for and where each one started. A request without the
        // parameter would add an empty string.
        QStringList since;
        for (const auto &request : dav.server.requests("GET", activityPath))
            since.append(request.query.queryItemValue(QStringLiteral("since")));
        return since;
    }

    [[nodiscard]] Activity entry(Activity::Type type, qint64 id) const
    {
        // The account name matters: rows whose account cannot be found answer the roles with
        // invalid values, as rolesOfARow shows. The date is the real clock's, so a test on a
        // manual clock has to replace it.
        Activity activity;
        activity._type = type;
        activity._id = id;
        activity._accountName = accountName();
        activity._dateTime = QDateTime::currentDateTimeUtc();
        return activity;
    }

    [[nodiscard]] QVariant role(int row, int role) const { return model->data(model->index(row), role); }

    // Members are destroyed in reverse order and before the base class, so the tester goes first,
    // then the model it watches, and only then the account state and folder manager that the model
    // was given as plain pointers. Swapping these two declarations would leave the tester with a
    // dead model.
    std::unique_ptr<ActivityListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

ActivityLink link(const char *verb, const QString &label = QString(), const QString &url = QString())
{
    // Without a label the verb serves as one. The action index is left alone here, since the
    // model's conversion fills it in from the link's position in the activity.
    ActivityLink link;
    link._verb = verb;
    link._label = label.isEmpty() ? QString::fromLatin1(verb) : label;
    link._link = url;
    return link;
}

QList<qint64> range(qint64 from, qint64 downTo)
{
    // Counts down with both ends included, as the server lists newest first: range(130, 81) has 50
    // ids, the size of a page. A start below the end gives an empty list.
    QList<qint64> ids;
    for (qint64 id = from; id >= downTo; --id)
        ids.append(id);
    return ids;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in "_data"
// supplies the rows for the slot named without it. Tests that need a model build their own
// ListFixture, but the tray, the account manager and open windows are shared by the whole process,
// so a test has to put back what it changes there.
class TestActivityListModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QML delegates bind to these names as strings, so a renamed role would compile and only show
    // up as an empty field at run time. The names are therefore spelled out instead of being
    // derived from the enum.
    void roleNamesAreTheQmlNames()
    {
        ListFixture fixture;
        const auto roles = fixture.model->roleNames();
        QCOMPARE(roles.value(ActivityListModel::IconRole), QByteArray("icon"));
        QCOMPARE(roles.value(ActivityListModel::ActionsLinksForActionButtonsRole), QByteArray("linksForActionButtons"));
        QCOMPARE(roles.value(ActivityListModel::ActionTextRole), QByteArray("subject"));
        QCOMPARE(roles.value(ActivityListModel::ActivityIndexRole), QByteArray("activityIndex"));
        QCOMPARE(roles.value(ActivityListModel::ActivityIntegrationRole), QByteArray("serverHasIntegration"));
        // Qt::UserRole is 256, so 257 is the first number after it. Pinning a low and a high value
        // makes a role inserted between them fail here, because it would shift the numbers behind
        // it.
        QCOMPARE(int(ActivityListModel::IconRole), 257);
        QCOMPARE(int(ActivityListModel::ActivityIntegrationRole), 288);
        // These two have no QML name but can still be read through data(), as rolesOfARow does
        // with AccountConnectedRole.
        QVERIFY(!roles.contains(ActivityListModel::AccountRole));
        QVERIFY(!roles.contains(ActivityListModel::AccountConnectedRole));
        // A plain QStringListModel supplies the names that Qt gives every model, so the 30 counts
        // only the list's own roles, whatever number the Qt in use starts with.
        QCOMPARE(roles.size(), QStringListModel().roleNames().size() + 30);
    }

    void pagesThroughTheServer()
    {
        ListFixture fixture;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The first two numbers are the first id and the count: this makes ids 1 to 30, and the
        // later call with 31 and 100 makes 31 to 130.
        fixture.dav.model.activities().addFileActivities(1, 30, now, QStringLiteral("alice"));
        QSignalSpy replied(fixture.model.get(), &ActivityListModel::activityJobStatusCode);
        // Both conditions are needed. Between two pages no request may be running while the list
        // is not done yet, so waiting for the end of a request alone could return after the first
        // page. A timeout gives false and fails the QVERIFY around the call.
        const auto settled = [&] {
            return QTest::qWaitFor([&] { return fixture.model->doneFetching() && !fixture.model->currentlyFetching(); },
                TestTimeouts::wait);
        };

        // Views get more only while the tray window is open.
        fixture.model->fetchMore({});
        // Gives the event loop a turn, so that work queued by fetchMore() gets a chance to run
        // before the requests are counted.
        QTest::qWait(0);
        QVERIFY(!fixture.model->canFetchMore({}));
        QVERIFY(fixture.dav.server.requests("GET", activityPath).isEmpty());
        Systray::instance()->setIsOpen(true);
        // A failing QVERIFY or QCOMPARE returns from the slot at once. The guard closes the tray
        // on that way out too; otherwise the open state would carry over to the tests after this
        // one.
        const auto closeTray = qScopeGuard([] { Systray::instance()->setIsOpen(false); });
        QVERIFY(fixture.model->canFetchMore({}));

        // The first request on an empty list shows one fetching row until its reply; the view (the
        // tester) asks for the next page, which is empty and ends fetching without a "more" row.
        fixture.model->slotRefreshActivity();
        // Checked before the event loop runs again: the fetching row is there as soon as the slot
        // returns, and the reply later replaces it.
        QCOMPARE(fixture.ids(), QList<qint64> {-2});
        QCOMPARE(fixture.model->activityList().first()._type, Activity::DummyFetchingActivityType);
        QVERIFY(settled());
        QCOMPARE(replied.first().first().toInt(), 200);
        QCOMPARE(fixture.ids(), range(30, 1));
        // The second page starts from the last id of the first: ids 30 to 1 came in, so "since" is
        // 1. Nothing older exists, so that page is empty.
        QCOMPARE(fixture.sinceSent(), QStringList({QStringLiteral("0"), QStringLiteral("1")}));
        const auto request = fixture.dav.server.requests("GET", activityPath).first();
        QCOMPARE(request.query.queryItemValue(QStringLiteral("previews")), QStringLiteral("true"));
        // The page size that the ids further down depend on.
        QCOMPARE(request.query.queryItemValue(QStringLiteral("limit")), QStringLiteral("50"));
        QCOMPARE(fixture.model->activityList().first()._previews.size(), 1);
        QVERIFY(!fixture.model->canFetchMore({}));

        // A refresh reads from the start again; only unseen activities become rows, and the 100th
        // distinct activity ends ingestion in the middle of a page, with one "more" row.
        fixture.dav.model.activities().addFileActivities(31, 100, now.addSecs(3600), QStringLiteral("alice"));
        fixture.model->slotRefreshActivity();
        QVERIFY(settled());
        // Skips the two requests checked above. With 130 as the newest id, the first page of 50
        // holds 130 to 81, so the next one starts from 81.
        QCOMPARE(fixture.sinceSent().mid(2), QStringList({QStringLiteral("0"), QStringLiteral("81")}));
        // New rows go behind the old ones although they are newer. The 30 known ids and the 50 of
        // the first page make 80, so the second page, which offers 80 to 31, is cut after 20 rows,
        // at 61, where the count reaches 100. The "more" row is not part of that count.
        QCOMPARE(fixture.ids(), range(30, 1) + range(130, 81) + range(80, 61) + QList<qint64> {-1});
        const Activity &more = fixture.model->activityList().last();
        QCOMPARE(more._type, Activity::DummyMoreActivitiesAvailableType);
        QCOMPARE(more._subject, QStringLiteral("For more activities please open the Activity app."));
        const int last = fixture.model->rowCount() - 1;
        QCOMPARE(fixture.role(last, ActivityListModel::PointInTimeRole).toString(), QString());
        // The role holds text, not a QColor: a colour turned into a string would read "#222222"
        // and not the "#222" expected for an ordinary row.
        QCOMPARE(fixture.role(last, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        QCOMPARE(fixture.role(0, ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#222"));
        QVERIFY(!fixture.role(0, ActivityListModel::PointInTimeRole).toString().isEmpty());
    }

    // A row's time reads relative to now: as the clock moves on, the list tells its views.
    void timesMoveOn()
    {
        TestHelpers::ManualClock clock;
        // The override stands before the fixture is built, so the model meets the 10 ms renewal
        // interval from its construction on. Being declared earlier, clock and override also
        // outlive the model.
        const Timings::Override timings(
            clock.timings(TestHelpers::withInterval(&Timings::activityTimeTextRenewal, std::chrono::milliseconds(10))));
        ListFixture fixture;
        Activity older = fixture.entry(Activity::SyncFileItemType, 0);
        // Replaces the date that entry() took from the real clock. Row time and "now" have to come
        // from the same clock, or the difference between the two clocks would end up in the text.
        older._dateTime = Timings::current().currentDateTimeUtc();
        fixture.model->addSyncFileItemToActivityList(older);
        QCOMPARE(fixture.role(0, ActivityListModel::PointInTimeRole).toString(), QStringLiteral("now"));

        // Created after the row was added, so that the first recorded signal belongs to the
        // renewal.
        QSignalSpy changed(fixture.model.get(), &QAbstractItemModel::dataChanged);
        clock.advance(std::chrono::minutes(5));
        QVERIFY(changed.wait());
        // One signal covers all rows from the first to the last and names the time role, so views
        // refresh the texts without a reset.
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), fixture.model->rowCount() - 1);
        QVERIFY(changed.first().at(2).value<QList<int>>().contains(ActivityListModel::PointInTimeRole));
        QCOMPARE(fixture.role(0, ActivityListModel::PointInTimeRole).toString(), QStringLiteral("5min"));
    }

    void stopsAtTheFirstOldActivity()
    {
        ListFixture fixture;
        // A reference into the server's own list, filled by hand with the newest entry first
        // because the two need dates 31 days apart.
        auto &activities = fixture.dav.model.activities().activities();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        activities.append(
            fixture.dav.model.activities().fileActivity(3, QStringLiteral("/a"), now, QStringLiteral("bob")));
        activities.append(fixture.dav.model.activities().fileActivity(
            2, QStringLiteral("/b"), now.addDays(-31), QStringLiteral("bob")));
        QVERIFY(fixture.fetch([&] { fixture.model->slotRefreshActivity(); }));
        // The entry from 31 days ago still becomes a row, but it ends the reading there and then,
        // and the "more" row follows. One reply is enough: the list is done without asking for
        // another page.
        QCOMPARE(fixture.ids(), QList<qint64>({3, 2, -1}));
        QVERIFY(fixture.model->doneFetching());

        // Nothing new: no rows, and no second "more" row.
        QVERIFY(fixture.fetch([&] { fixture.model->slotRefreshActivity(); }));
        QCOMPARE(fixture.ids(), QList<qint64>({3, 2, -1}));
    }

    void fetchesNothingWithoutTheActivityApp()
    {
        ListFixture fixture;
        fixture.dav.model.setActivitiesEnabled(false);
        // The fixture has already given the account capabilities with activities enabled, so the
        // changed set has to be handed over again.
        fixture.accountState->account()->setCapabilities(fixture.dav.model.capabilities().toVariantMap());
        fixture.model->slotRefreshActivity();
        // No waiting here: the list has to be done as soon as the slot returns, without even a
        // fetching row. A list that stayed "not done" would leave its views waiting for rows that
        // cannot come.
        QVERIFY(fixture.model->doneFetching());
        QVERIFY(!fixture.model->currentlyFetching());
        QCOMPARE(fixture.model->rowCount(), 0);
        QVERIFY(fixture.dav.server.requests("GET", activityPath).isEmpty());
    }

    void notificationsOncePerId()
    {
        ListFixture fixture;
        QSignalSpy interactive(fixture.model.get(), &ActivityListModel::interactiveActivityReceived);
        Activity notification = fixture.entry(Activity::NotificationType, 5);
        notification._links = {link("GET"), link("WEB"), link("POST")};
        fixture.model->addNotificationToActivityList(notification);
        fixture.model->addNotificationToActivityList(notification);
        QCOMPARE(fixture.ids(), QList<qint64> {5});
        // The count is over both calls. Four signals fit two per call, so not each of the three
        // links raises one, and the second call still signals although its row is turned down as a
        // duplicate.
        QCOMPARE(interactive.size(), 4);

        fixture.model->addSyncFileItemToActivityList(fixture.entry(Activity::SyncFileItemType, 0));
        // The empty argument names no notification as still current, so the notification goes. The
        // sync row stays, because only notifications are matched against that argument.
        fixture.model->removeOutdatedNotifications({});
        QCOMPARE(fixture.ids(), QList<qint64> {0});
        // Removal has to forget the id as well. If it were still remembered as seen, a
        // notification that the server sends again would stay hidden.
        fixture.model->addNotificationToActivityList(notification);
        QCOMPARE(fixture.ids(), QList<qint64>({0, 5}));
    }

    // The conflicts flag follows the list: it stays while a conflict is left and goes with the last
    // one, or with the account.
    void conflictsAreTracked()
    {
        ListFixture fixture;
        QSignalSpy changed(fixture.model.get(), &ActivityListModel::hasSyncConflictsChanged);
        Activity first = fixture.entry(Activity::SyncFileItemType, 9);
        first._syncFileItemStatus = SyncFileItem::Conflict;
        Activity second = fixture.entry(Activity::SyncFileItemType, 10);
        second._syncFileItemStatus = SyncFileItem::Conflict;
        fixture.model->addSyncFileItemToActivityList(first);
        fixture.model->addSyncFileItemToActivityList(second);
        fixture.model->addSyncFileItemToActivityList(fixture.entry(Activity::SyncFileItemType, 11));
        QVERIFY(fixture.model->hasSyncConflicts());
        // Two conflicts and one ordinary row, yet one signal: it reports a change of the flag, not
        // of the number of conflicts.
        QCOMPARE(changed.size(), 1);
        // Rows 0, 1 and 2 hold ids 9, 10 and 11. Taking out row 2 first leaves the other indexes
        // as they are; then row 0 goes, and conflict 10 is left at row 0.
        fixture.model->removeActivityFromActivityList(2);
        fixture.model->removeActivityFromActivityList(0);
        QCOMPARE(fixture.model->allConflicts().size(), 1);
        QVERIFY(fixture.model->hasSyncConflicts());
        QCOMPARE(changed.size(), 1);
        fixture.model->removeActivityFromActivityList(0);
        QVERIFY(fixture.model->allConflicts().isEmpty());
        QVERIFY(!fixture.model->hasSyncConflicts());
        QCOMPARE(changed.size(), 2);

        // The same activity may come back after its removal, and the flag rises again with it.
        fixture.model->addSyncFileItemToActivityList(first);
        QVERIFY(fixture.model->hasSyncConflicts());
        fixture.model->slotRemoveAccount();
        QVERIFY(!fixture.model->hasSyncConflicts());
        // On with the first conflict, off with the last removal, on with the conflict that came
        // back, off with the account: four changes.
        QCOMPARE(changed.size(), 4);
    }

    void networkErrorsOnlyAfterTheDisconnectionDelay()
    {
        ListFixture fixture;
        TestHelpers::ManualClock clock;
        // The clock stands still unless a test advances it, so the delay can be checked to the
        // millisecond without real waiting.
        const Timings::Override timings(clock.timings());
        Activity error = fixture.entry(Activity::SyncResultType, 0);
        error._subject = QStringLiteral("Connection refused");

        // While the account is connected, a network error is dropped and leaves no row.
        fixture.model->addErrorToActivityList(error, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(fixture.model->rowCount(), 0);

        fixture.disconnect();
        fixture.model->addErrorToActivityList(error, ActivityListModel::ErrorType::NetworkError);
        // The limit itself is excluded: at exactly 180000 ms the error is still held back, and one
        // millisecond more lets it through. The checks on both sides would catch a comparison
        // changed from "greater" to "greater or equal".
        clock.advance(180000ms);
        fixture.model->addErrorToActivityList(error, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(fixture.model->rowCount(), 0);
        clock.advance(1ms);
        fixture.model->addErrorToActivityList(error, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(fixture.model->rowCount(), 1);
        // The row shows a general text in place of the "Connection refused" that was passed in.
        QCOMPARE(fixture.model->activityList().first()._subject,
            QStringLiteral("Network error occurred: client will retry syncing."));
        QCOMPARE(fixture.model->errorsList().size(), 1);

        fixture.connect();
        // Ten minutes is far beyond the delay, yet the error is dropped: once connected again,
        // time that passes no longer counts as disconnection.
        clock.advance(600000ms);
        fixture.model->addErrorToActivityList(error, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(fixture.model->rowCount(), 1);
        // The same activity as a sync error is added at once. The delay depends on the error type
        // given with the call, not on the activity.
        fixture.model->addErrorToActivityList(error, ActivityListModel::ErrorType::SyncError);
        QCOMPARE(fixture.model->rowCount(), 2);
    }

    void removingTheAccountResetsViews()
    {
        ListFixture fixture;
        fixture.dav.model.activities().addFileActivities(1, 3, QDateTime::currentDateTimeUtc(), QStringLiteral("bob"));
        QVERIFY(fixture.fetch([&] { fixture.model->slotRefreshActivity(); }));
        Activity error = fixture.entry(Activity::SyncResultType, 0);
        // Gives the list an entry in its error list besides the three server rows, so that the
        // removal can be checked for both.
        fixture.model->addErrorToActivityList(error, ActivityListModel::ErrorType::SyncError);
        QSignalSpy reset(fixture.model.get(), &QAbstractItemModel::modelReset);
        fixture.model->slotRemoveAccount();
        // One reset instead of a removal per row, which tells the views to drop everything they
        // hold about the old rows.
        QCOMPARE(reset.size(), 1);
        QCOMPARE(fixture.model->rowCount(), 0);
        QCOMPARE(fixture.model->currentItem(), 0);
        // The rows are gone but the error list keeps its entry, so the row count and the error
        // list may differ after this call.
        QCOMPARE(fixture.model->errorsList().size(), 1);
        // The same activities come back after the removal.
        QVERIFY(fixture.fetch([&] { fixture.model->slotRefreshActivity(); }));
        // Removing the account also has to forget which ids were seen; otherwise these three would
        // count as known and no rows would appear.
        QCOMPARE(fixture.ids(), QList<qint64>({3, 2, 1}));
    }

    void keepsTheNewestSyncedFiles()
    {
        ListFixture fixture;
        // The tester walks through the rows again after each change, so with it the cost of this
        // loop would grow with the square of the row count.
        fixture.tester.reset();
        // An error that concerns a file has the same activity type as the synced files below. Only
        // its status sets it apart, and it sits in row 0, where trimming by age alone would take
        // it first.
        Activity error = fixture.entry(Activity::SyncFileItemType, -7);
        error._syncFileItemStatus = SyncFileItem::NormalError;
        fixture.model->addErrorToActivityList(error, ActivityListModel::ErrorType::SyncError);
        for (int i = 0; i < ActivityListModel::maxSyncedFileRows + 5; ++i) {
            Activity synced = fixture.entry(Activity::SyncFileItemType, 0);
            synced._file = QString::number(i);
            fixture.model->addSyncFileItemToActivityList(synced);
            // Read after each insertion, also once old rows are being dropped: the last index
            // still has to lead to a row with a value. An empty path would do, as only an invalid
            // value fails.
            QVERIFY(fixture.role(fixture.model->rowCount() - 1, ActivityListModel::PathRole).isValid());
        }
        // Five more than the limit are added, so files "0" to "4" go and "5" is the oldest one
        // left. The error row is not counted against the limit, hence the extra one.
        QCOMPARE(fixture.model->rowCount(), ActivityListModel::maxSyncedFileRows + 1);
        QCOMPARE(fixture.model->activityList().first()._id, -7);
        QCOMPARE(fixture.model->activityList().at(1)._file, QStringLiteral("5"));
        QCOMPARE(fixture.model->activityList().last()._file, QString::number(ActivityListModel::maxSyncedFileRows + 4));
    }

    void rolesOfARow()
    {
        ListFixture fixture;
        Activity activity = fixture.entry(Activity::ActivityType, 3);
        // Two to the power of 33, plus one: an id cut down to 32 bits on its way through the role
        // would come out as 1.
        activity._objectId = 8589934593;
        activity._subject = QStringLiteral("plain");
        activity._subjectDisplay = QStringLiteral("rich");
        activity._icon = QStringLiteral("https://x/i.svg");
        activity._link = QUrl(QStringLiteral("https://x/f"));
        activity._links = {link("GET")};
        fixture.model->addNotificationToActivityList(activity);
        QCOMPARE(fixture.role(0, ActivityListModel::ObjectIdRole), QVariant(qint64(8589934593)));
        // The display form of the subject wins over the plain one when both are set.
        QCOMPARE(fixture.role(0, ActivityListModel::ActionTextRole).toString(), QStringLiteral("rich"));
        QCOMPARE(fixture.role(0, ActivityListModel::ActionRole).toString(), QStringLiteral("Activity"));
        QCOMPARE(fixture.role(0, ActivityListModel::IconRole).toString(),
            QStringLiteral("image://tray-image-provider/https://x/i.svg"));
        QCOMPARE(fixture.role(0, ActivityListModel::LinkRole).toString(), QStringLiteral("https://x/f"));
        QVERIFY(fixture.role(0, ActivityListModel::DismissableRole).toBool());
        // Not false but no value at all, so code that reads this role has to cope with an
        // undefined property.
        QVERIFY(!fixture.role(0, ActivityListModel::ShareableRole).isValid());
        QVERIFY(fixture.role(0, ActivityListModel::AccountConnectedRole).toBool());
        QCOMPARE(fixture.role(0, ActivityListModel::ActivityIndexRole).toInt(), 0);

        Activity unset = fixture.entry(Activity::ActivityType, 4);
        fixture.model->addNotificationToActivityList(unset);
        // An object id that was not set gives an invalid value, not 0 or a default number that
        // could pass for a real id.
        QVERIFY(!fixture.role(1, ActivityListModel::ObjectIdRole).isValid());

        // A row of an account that is not there has no values at all.
        Activity stranger = fixture.entry(Activity::ActivityType, 5);
        // The row is accepted into the list although its account is unknown. The account is looked
        // up when a role is read, and without one the answer stays invalid.
        stranger._accountName = QStringLiteral("nobody@nowhere");
        fixture.model->addNotificationToActivityList(stranger);
        QVERIFY(!fixture.role(2, ActivityListModel::ActionTextRole).isValid());
    }

    // A chat notification's avatar is the server's: the tray's image provider loads it with the
    // account's login, as it loads previews.
    void chatAvatarGoesThroughTheTrayImageProvider()
    {
        ListFixture fixture;
        Activity activity = fixture.entry(Activity::NotificationType, 3);
        const QString avatar = QStringLiteral("https://cloud.example.org/index.php/avatar/bob/128");
        activity._parloNotificationData._userAvatar = avatar;
        fixture.model->addNotificationToActivityList(activity);
        // The thumbnail is a map. Its source is the avatar's full address with the provider's
        // prefix in front, and the flag lets a delegate tell an avatar from a file preview.
        const QVariantMap thumbnail = fixture.role(0, ActivityListModel::ThumbnailRole).toMap();
        QCOMPARE(thumbnail.value(QStringLiteral("source")).toString(),
            QStringLiteral("image://tray-image-provider/") + avatar);
        QVERIFY(thumbnail.value(QStringLiteral("isUserAvatar")).toBool());
    }

    void localPathsStayInsideTheFolder()
    {
        ListFixture fixture;
        // Takes the place of the system's URL opener as long as it lives and records the
        // addresses, so the clicks below start no browser or program.
        GuiTest::RecordingUrlOpener opener;
        // The tray is the lists' window, through which a click opens a local file.
        const ActivityListWindow *tray = Systray::instance();
        QCOMPARE(ActivityListWindow::current(), tray);
        auto definition = fixture.definition(QStringLiteral("f"));
        // Two levels below the test directory, so that "../../.bashrc" from inside the folder
        // leads to "a/.bashrc", a place where the test can create a file.
        definition.localPath = fixture.localFolder(QStringLiteral("a/b/f"));
        Folder *folder = fixture.manager->addFolder(fixture.accountState.data(), definition);
        QVERIFY(folder);
        QVERIFY(fixture.writeFile(folder->path() + QStringLiteral("Docs/a #1.txt"), "text"));
        // Both outside files really exist. If they did not, the paths would be empty because
        // nothing is there, and the test would not show that the location is what counts.
        QVERIFY(fixture.writeFile(fixture.dir.path() + QStringLiteral("/a/.bashrc"), "evil"));
        QVERIFY(fixture.writeFile(fixture.dir.path() + QStringLiteral("/outside.sh"), "evil"));
        QVERIFY(QFile::link(
            fixture.dir.path() + QStringLiteral("/outside.sh"), folder->path() + QStringLiteral("link.sh")));

        // Builds the row through the JSON reader, as an entry from the server would come in, and
        // returns its index. The links differ by id, which later tells the opened addresses apart.
        const auto serverRow = [&](qint64 id, const char *objectName) {
            QJsonObject json {{QStringLiteral("activity_id"), id},
                {QStringLiteral("object_type"), QStringLiteral("files")},
                {QStringLiteral("object_name"), QString::fromUtf8(objectName)},
                {QStringLiteral("link"), QStringLiteral("https://cloud.example/f/%1").arg(id)}};
            fixture.model->addNotificationToActivityList(
                Activity::fromActivityJson(json, fixture.accountState->account()));
            return fixture.model->rowCount() - 1;
        };
        const int own = serverRow(1, "/Docs/a #1.txt");
        const int climbing = serverRow(2, "../../.bashrc");
        const int linked = serverRow(3, "/link.sh");

        QCOMPARE(fixture.role(own, ActivityListModel::PathRole).toString(),
            folder->path() + QStringLiteral("Docs/a #1.txt"));
        // Relative to the sync folder, while PathRole is absolute. The location below is the
        // directory part of this path without the file name.
        QCOMPARE(fixture.role(own, ActivityListModel::DisplayPathRole).toString(), QStringLiteral("Docs/a #1.txt"));
        QCOMPARE(fixture.role(own, ActivityListModel::DisplayLocationRole).toString(), QStringLiteral("Docs"));
        QVERIFY(fixture.role(own, ActivityListModel::ShowFileDetailsRole).toBool());
        for (const int row : {climbing, linked}) {
            // The climbing name leaves the folder by its text, the link only through its target,
            // so a check of the path text alone would let the second one through. Both rows stay
            // in the list and merely lose their local path.
            QCOMPARE(fixture.role(row, ActivityListModel::PathRole).toString(), QString());
            QVERIFY(!fixture.role(row, ActivityListModel::ShowFileDetailsRole).toBool());
        }

        // A click opens one's own file as a file URL (the name survives "#"); the others fall back to
        // their links in the browser.
        for (const int row : {own, climbing, linked})
            fixture.model->slotTriggerDefaultAction(row);
        // Three clicks, three addresses in the order of the rows. A "#" put unescaped into an
        // address would start a fragment and cut the file name to "a ", which is why the expected
        // value is built by fromLocalFile().
        QCOMPARE(opener.opened,
            QList<QUrl>({QUrl::fromLocalFile(folder->path() + QStringLiteral("Docs/a #1.txt")),
                QUrl(QStringLiteral("https://cloud.example/f/2")), QUrl(QStringLiteral("https://cloud.example/f/3"))}));

        // A file deleted since loses its path at once.
        QVERIFY(QFile::remove(folder->path() + QStringLiteral("Docs/a #1.txt")));
        // Nothing told the model about the deletion, so the role has to look at the disk when it
        // is read instead of relying on an earlier answer.
        QCOMPARE(fixture.role(own, ActivityListModel::PathRole).toString(), QString());
        QVERIFY(!fixture.role(own, ActivityListModel::ShowFileDetailsRole).toBool());
    }

    // A server activity that arrives before its file was downloaded gets its local path once the
    // sync brought the file, with no change of the folder list in between.
    void localPathFollowsTheSync()
    {
        ListFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Brings the folder to rest first, so that the later sync is the one that fetches the new
        // file.
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QJsonObject json {{QStringLiteral("activity_id"), 1}, {QStringLiteral("object_type"), QStringLiteral("files")},
            {QStringLiteral("object_name"), QStringLiteral("/new.txt")}};
        fixture.model->addNotificationToActivityList(Activity::fromActivityJson(json, fixture.accountState->account()));
        const int row = fixture.model->rowCount() - 1;
        // Asked before the file exists on purpose: an empty answer remembered at this point would
        // still be returned after the sync and fail the checks below.
        QCOMPARE(fixture.role(row, ActivityListModel::PathRole).toString(), QString());
        QCOMPARE(fixture.role(row, ActivityListModel::DisplayPathRole).toString(), QString());

        // The file is added on the server's side only, so it can reach the local folder through
        // nothing but the sync that follows.
        fixture.dav.tree.addFile(QStringLiteral("new.txt"), QByteArray("new"));
        QVERIFY(FolderFixture::sync(folder));
        QCOMPARE(fixture.role(row, ActivityListModel::PathRole).toString(), folder->path() + QStringLiteral("new.txt"));
        QCOMPARE(fixture.role(row, ActivityListModel::DisplayPathRole).toString(), QStringLiteral("new.txt"));
    }

    void syncedFileRoles()
    {
        ListFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // No sync run may touch the files written by hand and the journal record below while the
        // roles are read.
        fixture.manager->setSyncEnabled(false);
        QVERIFY(fixture.writeFile(folder->path() + QStringLiteral("R&D/plan.txt"), "plan"));
        QVERIFY(fixture.writeFile(folder->path() + QStringLiteral("top.txt"), "top"));
        QVERIFY(fixture.writeFile(folder->path() + QStringLiteral("Vault/secret.txt"), "secret"));
        SyncJournalFileRecord record;
        record._path = "Vault/secret.txt";
        record._type = TirvoEnums::ItemTypeFile;
        record._fileId = "9";
        record._etag = "e";
        record._modtime = FolderFixture::modificationTime;
        // The journal's encryption status is what sets this file apart: it exists on disk like the
        // other two, and only its record marks it as encrypted.
        record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(bool(folder->journalDb().setFileRecord(record)));

        // Adds a row the way the client reports its own synced files: folder alias plus a path
        // relative to that folder, without a server link. Returns the row's index.
        const auto synced = [&](const QString &file, const char *action) {
            Activity activity = fixture.entry(Activity::SyncFileItemType, 0);
            activity._folder = folder->alias();
            activity._file = file;
            activity._objectType = QStringLiteral("files");
            activity._fileAction = QString::fromLatin1(action);
            fixture.model->addSyncFileItemToActivityList(activity);
            return fixture.model->rowCount() - 1;
        };
        const int nested = synced(QStringLiteral("R&D/plan.txt"), "file_changed");
        const int top = synced(QStringLiteral("top.txt"), "file_created");
        const int encrypted = synced(QStringLiteral("Vault/secret.txt"), "file_changed");
        // Nothing of this name was ever written, which fits a deletion. Only its icon is checked.
        const int deleted = synced(QStringLiteral("gone.txt"), "file_deleted");

        // The location is escaped for rich text, the display path is not. Whoever shows either of
        // them has to know which one arrives escaped, or "&" turns up as "&amp;" or is read as
        // markup.
        QCOMPARE(fixture.role(nested, ActivityListModel::DisplayLocationRole).toString(), QStringLiteral("R&amp;D"));
        QCOMPARE(fixture.role(nested, ActivityListModel::DisplayPathRole).toString(), QStringLiteral("R&D/plan.txt"));
        QCOMPARE(fixture.role(top, ActivityListModel::DisplayLocationRole).toString(), QString());
        QCOMPARE(fixture.role(top, ActivityListModel::PathRole).toString(), folder->path() + QStringLiteral("top.txt"));
        // The file is on disk, yet neither path role gives it away and no details are offered,
        // because the journal marks it as encrypted.
        QCOMPARE(fixture.role(encrypted, ActivityListModel::PathRole).toString(), QString());
        QCOMPARE(fixture.role(encrypted, ActivityListModel::OpenablePathRole).toString(), QString());
        QVERIFY(!fixture.role(encrypted, ActivityListModel::ShowFileDetailsRole).toBool());
        QCOMPARE(fixture.role(nested, ActivityListModel::ActionRole).toString(), QStringLiteral("File"));

        const BaseTheme *theme = BaseTheme::instance();
        // For synced files the icon follows the file action: deleted and created files have
        // different pictures.
        QCOMPARE(fixture.role(deleted, ActivityListModel::IconRole).toString(),
            theme->coloredIcon(QStringLiteral("yub-activityDelete.svg"), theme->iconDarkColor()));
        QCOMPARE(fixture.role(top, ActivityListModel::IconRole).toString(),
            theme->coloredIcon(QStringLiteral("yub-darkPlus.svg"), theme->iconDarkColor()));
        // Added through the error call, but entry() sets no failure status, so the icon is the one
        // for success. The picture follows the activity's own state and not the call that added
        // it.
        fixture.model->addErrorToActivityList(
            fixture.entry(Activity::SyncResultType, 0), ActivityListModel::ErrorType::SyncError);
        QCOMPARE(fixture.role(fixture.model->rowCount() - 1, ActivityListModel::IconRole).toString(),
            theme->syncSuccessIcon(QStringLiteral("qml")));
        QCOMPARE(fixture.role(fixture.model->rowCount() - 1, ActivityListModel::ActionRole).toString(),
            QStringLiteral("Sync"));
    }

    void linksOfOtherSchemesNeverOpen()
    {
        ListFixture fixture;
        GuiTest::RecordingUrlOpener opener;
        for (const char *target : {"file://host/etc/passwd", "smb://host/share", "/index.php/x"}) {
            // Row count plus one gives the ids 1, 2 and 3. A repeated id could be turned down as
            // known, and the click would then hit the wrong row.
            QJsonObject json {{QStringLiteral("activity_id"), fixture.model->rowCount() + 1},
                {QStringLiteral("link"), QString::fromUtf8(target)}};
            fixture.model->addNotificationToActivityList(
                Activity::fromActivityJson(json, fixture.accountState->account()));
            fixture.model->slotTriggerDefaultAction(fixture.model->rowCount() - 1);
        }
        // Three clicks leave one address: the file and share addresses are dropped. The relative
        // one is completed from the account's server address, hence the http scheme checked below.
        QCOMPARE(opener.opened.size(), 1);
        QCOMPARE(opener.opened.first().path(), QStringLiteral("/index.php/x"));
        QCOMPARE(opener.opened.first().scheme(), QStringLiteral("http"));
    }

    void actionButtonsAndMenu_data()
    {
        // The last two columns hold positions in the verbs column, counted from 0. They tie each
        // button or menu entry to the link it came from, which the verb alone cannot do when it
        // occurs twice.
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QByteArrayList>("verbs");
        QTest::addColumn<QByteArrayList>("buttons");
        QTest::addColumn<QList<int>>("buttonLinks");
        QTest::addColumn<QList<int>>("menuEntries");

        // At most four buttons, while the menu begins at the fourth link. Link 3 is therefore in
        // both, and link 4 can be reached through the menu only.
        QTest::newRow("five links") << "files" << QByteArrayList {"GET", "POST", "PUT", "GET", "POST"}
                                    << QByteArrayList {"GET", "POST", "PUT", "GET"} << QList<int> {0, 1, 2, 3}
                                    << QList<int> {3, 4};
        QTest::newRow("three links, no menu")
            << "files" << QByteArrayList {"GET", "POST", "PUT"} << QByteArrayList {"GET", "POST", "PUT"}
            << QList<int> {0, 1, 2} << QList<int> {};
        // The button left over keeps position 1, its place among all links, although it is the
        // first one shown.
        QTest::newRow("chat leaves out its web link")
            << "chat" << QByteArrayList {"WEB", "POST"} << QByteArrayList {"POST"} << QList<int> {1} << QList<int> {};
        QTest::newRow("remote share offers delete")
            << "remote_share" << QByteArrayList {"DELETE", "POST"} << QByteArrayList {"DELETE", "POST"}
            << QList<int> {0, 1} << QList<int> {};
        QTest::newRow("others never show delete") << "files" << QByteArrayList {"DELETE", "POST"}
                                                  << QByteArrayList {"POST"} << QList<int> {1} << QList<int> {};
    }

    void actionButtonsAndMenu()
    {
        QFETCH(QString, objectType);
        QFETCH(QByteArrayList, verbs);
        QFETCH(QByteArrayList, buttons);
        QFETCH(QList<int>, buttonLinks);
        QFETCH(QList<int>, menuEntries);
        // The conversions are static and need only the object type and the links, so no account or
        // model is set up.
        Activity activity;
        activity._objectType = objectType;
        // Verbs repeat, and so do these labels: links 0 and 3 of the first row both read "GET
        // label". Only the action index tells them apart.
        for (const auto &verb : verbs)
            activity._links.append(link(verb.constData(), QString::fromLatin1(verb + " label")));
        QByteArrayList shownVerbs;
        QList<int> shownLinks;
        for (const auto &button : ActivityListModel::convertLinksToActionButtons(activity)) {
            shownVerbs.append(button.value<ActivityLink>()._verb);
            shownLinks.append(button.value<ActivityLink>()._actionIndex);
        }
        QCOMPARE(shownVerbs, buttons);
        QCOMPARE(shownLinks, buttonLinks);
        QList<int> menu;
        for (const auto &entry : ActivityListModel::convertLinksToMenuEntries(activity)) {
            menu.append(entry.toMap().value(QStringLiteral("actionIndex")).toInt());
            // menu.last() is the index just read from this entry, so the label is checked against
            // the very link that the entry would run.
            QCOMPARE(entry.toMap().value(QStringLiteral("label")).toString(), activity._links.at(menu.last())._label);
        }
        QCOMPARE(menu, menuEntries);
    }

    void replyButtonGetsItsIcon()
    {
        const auto button = ActivityListModel::convertLinkToActionButton(link("REPLY")).value<ActivityLink>();
        QCOMPARE(button._imageSource, QStringLiteral("image://svgimage-custom-color/reply.svg/"));
        // Hovering does not change the picture. A verb without an icon leaves the source empty, as
        // the GET link below shows.
        QCOMPARE(button._imageSourceHovered, button._imageSource);
        QVERIFY(ActivityListModel::convertLinkToActionButton(link("GET")).value<ActivityLink>()._imageSource.isEmpty());
    }

    void pressedButtonRunsItsOwnLink()
    {
        ListFixture fixture;
        QSignalSpy requests(fixture.model.get(), &ActivityListModel::sendNotificationRequest);
        Activity notification = fixture.entry(Activity::NotificationType, 11);
        notification._objectType = QStringLiteral("files");
        // The delete link comes first but gets no button for this object type. The single button
        // is therefore number 0 on screen and link 1 in the activity; running it by its place on
        // screen would send the delete request.
        notification._links = {link("DELETE", {}, QStringLiteral("https://x/delete")),
            link("POST", {}, QStringLiteral("https://x/accept"))};
        fixture.model->addNotificationToActivityList(notification);
        const auto buttons = fixture.role(0, ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        QCOMPARE(buttons.size(), 1);
        fixture.model->slotTriggerAction(0, buttons.first().value<ActivityLink>()._actionIndex);
        QCOMPARE(requests.size(), 1);
        // The signal carries the account name, the address, the verb and the row, in this order.
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://x/accept"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("POST"));
        QCOMPARE(requests.first().at(3).toInt(), 0);

        // Out of range: nothing.
        fixture.model->slotTriggerAction(0, 2);
        // Links 0 and 1 exist in row 0, and row 0 is the only row, so each of the two calls is
        // exactly one past the end.
        fixture.model->slotTriggerAction(1, 0);
        QCOMPARE(requests.size(), 1);
    }

    void localVerbsOnlyOnTheClientsOwnRows()
    {
        ListFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.manager->setSyncEnabled(false);
        QSignalSpy requests(fixture.model.get(), &ActivityListModel::sendNotificationRequest);
        // An absolute path with a slash at its end, the form in which the notices name the folder.
        // The block list further down stores it relative to the sync folder, as "Big/".
        const QString big = folder->cleanPath() + QStringLiteral("/Big/");

        // A server row carrying the folder verbs: handed on as unknown verbs, no list changes.
        QJsonObject json {{QStringLiteral("activity_id"), 21}, {QStringLiteral("object_name"), big},
            {QStringLiteral("actions"),
                QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("BLACKLIST_FOLDER")}},
                    QJsonObject {{QStringLiteral("type"), QStringLiteral("FIX_CONFLICT_LOCALLY")}}}}};
        Activity server = Activity::fromActivityJson(json, fixture.accountState->account());
        // Gives the server's row the same type as the client's own notice below, so the type
        // cannot be what decides whether a verb is carried out locally.
        server._type = Activity::NotificationType;
        fixture.model->addNotificationToActivityList(server);
        fixture.model->slotTriggerAction(0, 0);
        fixture.model->slotTriggerAction(0, 1);
        // Both verbs went out as requests, which means neither was acted on here: the row stays
        // and the block list is empty.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).at(2).toByteArray(), QByteArray("BLACKLIST_FOLDER"));
        QCOMPARE(fixture.model->rowCount(), 1);
        bool ok = false;
        QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).isEmpty());

        // The client's own big-folder notice blocks the folder and goes away.
        Activity notice = fixture.entry(Activity::NotificationType, 22);
        notice._file = big;
        notice._links = {link("WHITELIST_FOLDER"), link("BLACKLIST_FOLDER")};
        fixture.model->addNotificationToActivityList(notice);
        // The server's row is still row 0, so the notice is row 1, and its second link is the
        // blocking one.
        fixture.model->slotTriggerAction(1, 1);
        // Still two: the verb was carried out locally, so no request went out, and the notice's
        // row went with it.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(fixture.model->rowCount(), 1);
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList {QStringLiteral("Big/")});

        // Without a file the verb is handed on.
        Activity empty = fixture.entry(Activity::NotificationType, 23);
        empty._links = {link("BLACKLIST_FOLDER")};
        fixture.model->addNotificationToActivityList(empty);
        // Row 1 again, since the notice handled above has left the list. With no file there is no
        // folder to block, so the verb goes out as a request like an unknown one.
        fixture.model->slotTriggerAction(1, 0);
        QCOMPARE(requests.size(), 3);
    }

    // The local verbs act on the folders of the folder manager the list is handed, not on the
    // program's.
    void actsOnTheFolderManagerItIsHanded()
    {
        ListFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.manager->setSyncEnabled(false);
        // Has to be announced before the second manager is built, which trips the check for a
        // single instance. Qt Test also fails the test if the announced message does not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: .*!_instance")));
        // From here on the program-wide instance is this manager, which has no folders. A lookup
        // through it instead of the fixture's manager would not find the folder, and the notice
        // below would stay.
        const FolderMan program;
        QCOMPARE(FolderMan::instance(), &program);

        Activity notice = fixture.entry(Activity::NotificationType, 31);
        notice._file = folder->cleanPath() + QStringLiteral("/Big/");
        notice._links = {link("BLACKLIST_FOLDER")};
        fixture.model->addNotificationToActivityList(notice);
        fixture.model->slotTriggerAction(0, 0);
        QCOMPARE(fixture.model->rowCount(), 0);
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList {QStringLiteral("Big/")});
    }

    void defaultActionsOfSyncedFiles()
    {
        ListFixture fixture;
        QSignalSpy settings(fixture.model.get(), &ActivityListModel::showSettingsDialog);
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        fixture.manager->setSyncEnabled(false);
        // All rows carry the conflict verb, whatever their status. The dialogs that open below
        // therefore differ because of the status alone.
        const auto addRow = [&](qint64 id, const QString &file, SyncFileItem::Status status) {
            Activity row = fixture.entry(Activity::SyncFileItemType, id);
            row._folder = folder->alias();
            row._file = file;
            row._syncFileItemStatus = status;
            row._links = {link("FIX_CONFLICT_LOCALLY")};
            fixture.model->addErrorToActivityList(row, ActivityListModel::ErrorType::SyncError);
        };

        // The conflict's local fix opens the conflict dialog; a second click raises the same one.
        addRow(-1, QStringLiteral("a (conflicted copy).txt"), SyncFileItem::Conflict);
        QVERIFY(!fixture.role(0, ActivityListModel::DismissableRole).toBool());
        fixture.model->slotTriggerAction(0, 0);
        QCOMPARE(GuiTest::openWindows<ConflictDialog>().size(), 1);
        ConflictDialog *conflict = GuiTest::openWindows<ConflictDialog>().first();
        QCOMPARE(conflict->localVersionFilename(), folder->path() + QStringLiteral("a (conflicted copy).txt"));
        // The default action of a conflict row does the same as its button. Comparing the pointer,
        // not just the number of windows, shows that the open dialog was used again and not
        // replaced.
        fixture.model->slotTriggerDefaultAction(0);
        QCOMPARE(GuiTest::openWindows<ConflictDialog>(), QList<ConflictDialog *> {conflict});
        // The qualified call runs QDialog's own accept() and bypasses an override, so the dialog
        // ends as accepted without resolving anything on disk. The folder then has to be scheduled
        // for a sync soon.
        conflict->QDialog::accept();
        QVERIFY(folder->selfSchedule().isScheduledSoon());

        // A second conflicted file takes the place of the first one's dialog.
        addRow(-4, QStringLiteral("b (conflicted copy).txt"), SyncFileItem::Conflict);
        fixture.model->slotTriggerDefaultAction(1);
        addRow(-5, QStringLiteral("c (conflicted copy).txt"), SyncFileItem::Conflict);
        fixture.model->slotTriggerDefaultAction(2);
        // Rows 1 and 2 are different files, so the dialog for "b" gives way to the one for "c" and
        // a single window is left. For the same file it would have been raised instead.
        QCOMPARE(GuiTest::openWindows<ConflictDialog>().size(), 1);
        QVERIFY(GuiTest::openWindows<ConflictDialog>().first()->localVersionFilename().endsWith(
            QStringLiteral("c (conflicted copy).txt")));
        GuiTest::openWindows<ConflictDialog>().first()->close();

        addRow(-2, QStringLiteral("bad:name"), SyncFileItem::FileNameInvalidOnServer);
        fixture.model->slotTriggerDefaultAction(3);
        QCOMPARE(GuiTest::openWindows<InvalidFilenameDialog>().size(), 1);
        GuiTest::openWindows<InvalidFilenameDialog>().first()->close();

        addRow(-3, QStringLiteral("A.txt"), SyncFileItem::FileNameClash);
        fixture.model->slotTriggerDefaultAction(4);
        QCOMPARE(GuiTest::openWindows<CaseClashFilenameDialog>().size(), 1);
        GuiTest::openWindows<CaseClashFilenameDialog>().first()->close();
        // Closed dialogs may be waiting for their deferred deletion, which normally happens only
        // back in the event loop. Running it here clears them away while the folder and the model
        // still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The index of the next row to be added, five at this point.
        const int rows = fixture.model->rowCount();

        // The open-settings notice asks for the settings and then opens its link.
        GuiTest::RecordingUrlOpener opener;
        Activity notice = fixture.entry(Activity::OpenSettingsNotificationType, 77);
        notice._link = QUrl(QStringLiteral("https://cloud.example/settings"));
        fixture.model->addNotificationToActivityList(notice);
        fixture.model->slotTriggerDefaultAction(rows);
        QCOMPARE(settings.size(), 1);
        QCOMPARE(opener.opened, QList<QUrl> {notice._link});
        // One past the notice, so neither another address nor a crash may follow.
        fixture.model->slotTriggerDefaultAction(rows + 1);
        QCOMPARE(opener.opened.size(), 1);
    }

    void dismissAsksTheTray()
    {
        ListFixture fixture;
        QSignalSpy requests(fixture.model.get(), &ActivityListModel::sendNotificationRequest);
        fixture.model->addNotificationToActivityList(fixture.entry(Activity::NotificationType, 42));
        // The list does not talk to the server itself here: it emits a request with the
        // notification's id at the end of the address and DELETE as the verb.
        fixture.model->slotTriggerDismiss(0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(0).toString(), fixture.accountName());
        QVERIFY(requests.first().at(1).toString().endsWith(
            QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/42")));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("DELETE"));
        QCOMPARE(requests.first().at(3).toInt(), 0);
        // The row is still there after the request. Sending it does not remove the row, so a
        // failed request loses nothing from the list.
        QCOMPARE(fixture.model->rowCount(), 1);
        fixture.model->slotTriggerDismiss(1);
        QCOMPARE(requests.size(), 1);
    }

    void replySentChangesOneRole()
    {
        ListFixture fixture;
        fixture.model->addNotificationToActivityList(fixture.entry(Activity::NotificationType, 1));
        // Created after the row was added, so that only the reply's own change is counted.
        QSignalSpy changed(fixture.model.get(), &QAbstractItemModel::dataChanged);
        fixture.model->setReplyMessageSent(0, QStringLiteral("thanks"));
        QCOMPARE(changed.size(), 1);
        // Compared as a whole list, not with contains(): an additional role, or an empty list,
        // which Qt reads as "all roles", would make views refresh the entire row.
        QCOMPARE(changed.first().at(2).value<QList<int>>(),
            QList<int> {ActivityListModel::ParloNotificationMessageSentRole});
        QCOMPARE(
            fixture.role(0, ActivityListModel::ParloNotificationMessageSentRole).toString(), QStringLiteral("thanks"));
        // Row 1 does not exist: nothing is stored and no view is told.
        fixture.model->setReplyMessageSent(1, QStringLiteral("lost"));
        QCOMPARE(changed.size(), 1);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// here, after the class definition, or the meta object would be missing at link time.
MERRIXDESK_GUI_TEST_MAIN(TestActivityListModel)
#include "testactivitylistmodel.moc"
