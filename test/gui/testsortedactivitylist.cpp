// The order of the tray's activity list: the precedence of actions, security notices, failures,
// kinds and dates; the placeholders at both ends; a comparison that is a strict order for every pair
// of row kinds; and the proxy's rows while the source grows, shrinks and changes, under
// QAbstractItemModelTester.
#include "activity/activity.h"
#include "activity/activitylistmodel.h"
#include "guitestmain.h"
#include "tray/sortedactivitylistmodel.h"

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QTest>

using namespace Qiv;

namespace {

// Tests the activity order on two levels: directly, by comparing sort keys built from two
// activities, and through the rows of a live proxy on a standard item model. The helpers build
// activities that differ in type, verbs, status and age, dated back from one fixed UTC time so
// that no result depends on the clock. rowKinds() feeds the same samples to the pair table, the
// check over all triples and the model test. The model test compares lists of subjects, and its
// steps build on each other: removal and change expect the rows that the earlier steps left.
const QDateTime baseTime = QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);

// A larger minutesAgo makes an older entry: 5 gives 11:55 and 50 gives 11:10. With the default 0,
// entries share one date, so a test that orders two of them exercises something other than the
// date.
Activity activity(Activity::Type type, const QString &subject, int minutesAgo = 0)
{
    Activity entry;
    entry._type = type;
    entry._subject = subject;
    entry._dateTime = baseTime.addSecs(-60 * minutesAgo);
    return entry;
}

// Takes the entry by value, so the caller's activity keeps its links. Adds one link per verb, in
// the given order, with nothing but the verb set.
Activity withVerbs(Activity entry, const QByteArrayList &verbs)
{
    for (const QByteArray &verb : verbs) {
        ActivityLink link;
        link._verb = verb;
        entry._links.append(link);
    }
    return entry;
}

/// The kinds of rows the tray shows, one each.
QList<Activity> rowKinds()
{
    // Differs from a plain server activity in its file action, not in its type, so its higher
    // place has to come from that field.
    auto security = activity(Activity::ActivityType, QStringLiteral("security"));
    security._fileAction = QStringLiteral("security");
    auto folderError = activity(Activity::SyncResultType, QStringLiteral("folder error"));
    folderError._syncResultStatus = SyncResult::Error;
    auto folderProblem = activity(Activity::SyncResultType, QStringLiteral("folder problem"));
    folderProblem._syncResultStatus = SyncResult::Problem;
    auto failedFile = activity(Activity::SyncFileItemType, QStringLiteral("failed file"));
    failedFile._syncFileItemStatus = SyncFileItem::NormalError;
    auto syncedFile = activity(Activity::SyncFileItemType, QStringLiteral("synced file"), 1);
    syncedFile._syncFileItemStatus = SyncFileItem::Success;
    // Each placeholder type appears twice on purpose: a rule such as "fetching comes first" that
    // ignores the other side would put both rows before each other, which only a pair of the same
    // type reveals. The reply entry also carries DELETE, so it checks that REPLY decides its place
    // rather than the verb it shares with the dismiss entry.
    return {
        activity(Activity::DummyFetchingActivityType, QStringLiteral("fetching")),
        activity(Activity::DummyFetchingActivityType, QStringLiteral("fetching again")),
        activity(Activity::DummyMoreActivitiesAvailableType, QStringLiteral("more")),
        activity(Activity::DummyMoreActivitiesAvailableType, QStringLiteral("more again")),
        withVerbs(activity(Activity::NotificationType, QStringLiteral("post")), {"POST"}),
        withVerbs(activity(Activity::NotificationType, QStringLiteral("reply")), {"REPLY", "DELETE"}),
        withVerbs(activity(Activity::NotificationType, QStringLiteral("web")), {"WEB"}),
        withVerbs(activity(Activity::NotificationType, QStringLiteral("dismiss")), {"DELETE"}),
        security,
        folderError,
        folderProblem,
        failedFile,
        syncedFile,
        activity(Activity::OpenSettingsNotificationType, QStringLiteral("settings")),
        activity(Activity::NotificationType, QStringLiteral("notification")),
        activity(Activity::ActivityType, QStringLiteral("server activity"), 5),
        activity(Activity::ActivityType, QStringLiteral("older server activity"), 50),
    };
}

Activity withDate(Activity entry, const QDateTime &dateTime)
{
    entry._dateTime = dateTime;
    return entry;
}

// The subject becomes the item's text, which subjects() reads back, while the whole activity goes
// under ActivityRole, where the proxy finds what it sorts by. The caller has to hand the new item
// to a model, which then owns it.
QStandardItem *item(const Activity &entry)
{
    auto *item = new QStandardItem(entry._subject);
    item->setData(QVariant::fromValue(entry), ActivityListModel::ActivityRole);
    return item;
}

// Reads the display text of column 0 from top to bottom, so for the proxy the result is the sorted
// order and not the source's.
QStringList subjects(const QAbstractItemModel &model)
{
    QStringList subjects;
    for (int row = 0; row < model.rowCount(); ++row)
        subjects.append(model.index(row, 0).data().toString());
    return subjects;
}

// Needs no model: both activities are turned into sort keys first, so a failure here points to the
// keys or their comparison and not to the proxy's row handling.
bool isBefore(const Activity &left, const Activity &right)
{
    return SortedActivityListModel::isBefore(
        SortedActivityListModel::SortKey::fromActivity(left), SortedActivityListModel::SortKey::fromActivity(right));
}

} // namespace

// QtTest runs the private slots as tests, with ordersPairs_data() filling the table for
// ordersPairs(). Each test builds its own activities and models, so they don't depend on the order
// in which they run.
class TestSortedActivityList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ordersPairs_data()
    {
        QTest::addColumn<Activity>("first");
        QTest::addColumn<Activity>("second");
        const auto kinds = rowKinds();
        // Returns a copy of the sample with this subject. The subject must be one from rowKinds(),
        // because the search result is dereferenced directly.
        const auto kind = [&](const QString &subject) {
            return *std::find_if(
                kinds.cbegin(), kinds.cend(), [&](const Activity &a) { return a._subject == subject; });
        };
        QTest::newRow("post before reply") << kind(QStringLiteral("post")) << kind(QStringLiteral("reply"));
        QTest::newRow("reply before dismiss") << kind(QStringLiteral("reply")) << kind(QStringLiteral("dismiss"));
        QTest::newRow("web before dismiss") << kind(QStringLiteral("web")) << kind(QStringLiteral("dismiss"));
        QTest::newRow("dismiss before file") << kind(QStringLiteral("dismiss")) << kind(QStringLiteral("synced file"));
        // The security notice is dated 27 February and the server activity 1 March, 11:55, so
        // ordering by date alone would fail this row.
        QTest::newRow("security before newer activity") << withDate(kind(QStringLiteral("security")),
            baseTime.addDays(-3)) << kind(QStringLiteral("server activity"));
        QTest::newRow("folder error before synced file")
            << kind(QStringLiteral("folder error")) << kind(QStringLiteral("synced file"));
        QTest::newRow("failed file before synced file")
            << kind(QStringLiteral("failed file")) << kind(QStringLiteral("synced file"));
        // The entries made in place here have no status and the same date as the notification,
        // which leaves their types to decide.
        QTest::newRow("notification before sync result")
            << kind(QStringLiteral("notification")) << activity(Activity::SyncResultType, QStringLiteral("r"));
        QTest::newRow("sync result before synced file") << activity(Activity::SyncResultType, QStringLiteral("r"))
                                                        << activity(Activity::SyncFileItemType, QStringLiteral("f"));
        QTest::newRow("synced file before server activity") << activity(Activity::SyncFileItemType, QStringLiteral("f"))
                                                            << activity(Activity::ActivityType, QStringLiteral("a"));
        QTest::newRow("newest first") << kind(QStringLiteral("server activity"))
                                      << kind(QStringLiteral("older server activity"));
        QTest::newRow("fetching before post") << kind(QStringLiteral("fetching")) << kind(QStringLiteral("post"));
        QTest::newRow("post before more") << kind(QStringLiteral("post")) << kind(QStringLiteral("more"));
    }

    void ordersPairs()
    {
        QFETCH(Activity, first);
        QFETCH(Activity, second);
        QVERIFY(isBefore(first, second));
        // The reverse has to be false as well; otherwise a comparison that answers true for
        // everything would pass.
        QVERIFY(!isBefore(second, first));
    }

    /// Every pair of row kinds, placeholders included: never before itself, never both ways, and
    /// transitive, so that sorting is defined.
    void comparisonIsAStrictOrder()
    {
        // The 17 samples give 4913 triples, few enough to try them all.
        const auto kinds = rowKinds();
        for (const Activity &a : kinds) {
            QVERIFY2(!isBefore(a, a), qPrintable(a._subject));
            for (const Activity &b : kinds) {
                QVERIFY2(
                    !(isBefore(a, b) && isBefore(b, a)), qPrintable(a._subject + QLatin1String(" / ") + b._subject));
                for (const Activity &c : kinds) {
                    if (isBefore(a, b) && isBefore(b, c))
                        QVERIFY2(isBefore(a, c), qPrintable(a._subject + QLatin1String(" < ") + c._subject));
                }
            }
        }
    }

    void proxyFollowsTheSource()
    {
        QStandardItemModel source;
        SortedActivityListModel proxy;
        // Attached before the source is set, so it watches the proxy through each later change; in
        // Fatal mode an inconsistency aborts the test.
        QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
        proxy.setSourceModel(&source);

        // Rows arrive one at a time, as the tray adds them.
        auto kinds = rowKinds();
        // Reversed, the oldest server activity arrives first and the fetching rows last, so most
        // new rows have to be placed in front of existing ones instead of at the end.
        std::reverse(kinds.begin(), kinds.end());
        for (const Activity &entry : std::as_const(kinds))
            source.appendRow(item(entry));
        const QStringList expected {QStringLiteral("fetching again"), QStringLiteral("fetching"),
            QStringLiteral("post"), QStringLiteral("reply"), QStringLiteral("web"), QStringLiteral("dismiss"),
            QStringLiteral("security"), QStringLiteral("folder problem"), QStringLiteral("folder error"),
            QStringLiteral("failed file"), QStringLiteral("settings"), QStringLiteral("notification"),
            QStringLiteral("synced file"), QStringLiteral("server activity"), QStringLiteral("older server activity"),
            QStringLiteral("more again"), QStringLiteral("more")};
        // Compares the 13 rows between the placeholders, rows 2 to 14 of 17. Which of two
        // placeholders of one type comes first is left open, so the ends are checked by membership
        // below.
        QCOMPARE(subjects(proxy).mid(2, expected.size() - 4), expected.mid(2, expected.size() - 4));
        QCOMPARE(subjects(proxy).first(2).size(), 2);
        QVERIFY(subjects(proxy).first(2).contains(QStringLiteral("fetching")));
        QVERIFY(subjects(proxy).last(2).contains(QStringLiteral("more")));

        // Removing rows in front of others keeps each row's key with its row.
        source.removeRows(0, 2);
        QCOMPARE(subjects(proxy).mid(2, 2), (QStringList {QStringLiteral("post"), QStringLiteral("reply")}));
        QCOMPARE(subjects(proxy).mid(subjects(proxy).size() - 3, 1), QStringList {QStringLiteral("synced file")});
        QVERIFY(!subjects(proxy).contains(QStringLiteral("server activity")));

        // A changed row moves to its new place.
        const QList<QStandardItem *> found = source.findItems(QStringLiteral("notification"));
        QCOMPARE(found.size(), 1);
        // (Another id: the item compares activities and drops an equal one.)
        auto changed = withVerbs(activity(Activity::NotificationType, QStringLiteral("notification")), {"POST"});
        changed._id = 7;
        found.first()->setData(QVariant::fromValue(changed), ActivityListModel::ActivityRole);
        // The changed entry now has the same verb and date as "post", so either may come first in
        // rows 2 and 3; "reply" moves from row 3 to row 4.
        QVERIFY(subjects(proxy).mid(2, 2).contains(QStringLiteral("notification")));
        QCOMPARE(subjects(proxy).at(4), QStringLiteral("reply"));

        // Another source and a reset.
        QStandardItemModel other;
        other.appendRow(item(activity(Activity::ActivityType, QStringLiteral("old"), 10)));
        other.appendRow(item(activity(Activity::ActivityType, QStringLiteral("new"))));
        // The rows are already in the new source, oldest first, and the test never calls sort():
        // the proxy has to order them itself when it takes the source.
        proxy.setSourceModel(&other);
        QCOMPARE(subjects(proxy), (QStringList {QStringLiteral("new"), QStringLiteral("old")}));
        other.clear();
        QCOMPARE(proxy.rowCount(), 0);
        other.appendRow(item(activity(Activity::ActivityType, QStringLiteral("b"), 10)));
        // Inserting at the front shifts "b" to source row 1. The proxy still has to show "b"
        // first, as it is 10 minutes old and "a" is 20.
        other.insertRow(0, item(activity(Activity::ActivityType, QStringLiteral("a"), 20)));
        QCOMPARE(subjects(proxy), (QStringList {QStringLiteral("b"), QStringLiteral("a")}));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSortedActivityList)

#include "testsortedactivitylist.moc"
