// The sharee suggestions against the test server's sharee search on a real socket: the pause
// before a request, the rows and the closing search-globally row, the blocklist, the global
// lookup, failures, replies for an earlier text, and the order of a file's shares.
#include "accountstatetesthelpers.h"
#include "davtesthelpers.h"
#include "guitestmain.h"
#include "sharing/share.h"
#include "sharing/shareemodel.h"
#include "sharing/sortedsharemodel.h"
#include "timings.h"
#include "tray/svgimageprovider.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace TestHelpers;

namespace {

// Passed to the server's request log, so the counts below cover only requests to this path and
// ignore any others.
const QString shareesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees");

/// The rows as "display|type".
QStringList rows(const ShareeModel &model)
{
    // Built from the model's public roles, so a test compares text, type and order at once, for
    // example "Annabel|0" for a user row. The closing row is included.
    QStringList lines;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        lines.append(index.data().toString() + QLatin1Char('|') + index.data(ShareeModel::TypeRole).toString());
    }
    return lines;
}

/// A server that knows a few recipients, an account state on it and a model under test.
struct Fixture
{
    // The members are already built when this body runs, so the server is there to take recipients
    // and the state already carries its address.
    Fixture()
    {
        auto &sharees = dav.model.sharees();
        // For "ann" this is the exact match, while Annabel and Annex team match only in part. The
        // fourth value shows up in brackets in the row, as "Ann (Sales)".
        sharees.addRecipient(
            {QStringLiteral("Ann"), QStringLiteral("ann"), Sharee::User, QStringLiteral("Sales"), false});
        sharees.addRecipient({QStringLiteral("Annabel"), QStringLiteral("annabel"), Sharee::User, {}, false});
        sharees.addRecipient({QStringLiteral("Annex team"), QStringLiteral("annex"), Sharee::Group, {}, false});
        sharees.addRecipient({QStringLiteral("Dana"), QStringLiteral("dana"), Sharee::User, {}, false});
        // The last value makes this recipient one that only a request with lookup=true finds. It
        // therefore stays out of the rows for "ann" and "an", although its name contains both.
        sharees.addRecipient({QStringLiteral("Annika"), QStringLiteral("annika@lookup"), Sharee::Federated, {}, true});
        model.setAccountState(state.data());
    }

    /// Searches for the text as the field does and waits for all answers.
    bool search(const QString &text)
    {
        // Calling fetch() directly asks at once instead of waiting out the typing pause. The text
        // has to be set first, because fetch() takes no text and asks for the current one.
        model.setSearchString(text);
        model.fetch();
        return waitForAnswers();
    }

    // Runs the event loop until no request is open, and returns false on a timeout. It returns at
    // once if nothing was fetched, and also ends after a failed answer, so callers still have to
    // check rows or signals.
    bool waitForAnswers()
    {
        return QTest::qWaitFor([this] { return !model.fetchOngoing(); });
    }

    // The order of these members matters: the state needs the server's address, and the model is
    // handed a pointer to the state. Destruction runs backwards, so the tester goes before the
    // model, and the model before the state and the server.
    DavServer dav;
    // The fixture holds its own reference, so a test can take the state away from the model and
    // hand the same one back later.
    QExplicitlySharedDataPointer<RecordingAccountState> state = makeRecordingState(dav.server.url());
    ShareeModel model;
    // Checks the model's signals and indexes on every change and fails the running test on an
    // inconsistency, even where a test has no check of its own for it.
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// A null recipient gives a share with no sharee at all. Otherwise the text serves as both of the
// sharee's arguments, and the kind is carried by the share's type alone.
SharePtr userShare(Share::ShareType type, const QString &recipient)
{
    const ShareePtr sharee = recipient.isNull() ? ShareePtr() : ShareePtr::create(recipient, recipient);
    return SharePtr::create(AccountPtr(), QStringLiteral("id"), QString(), QString(), QString(), QStringLiteral("/f"),
        type, false, Share::Permissions(), sharee, nullptr);
}

// Only the label differs between the links made here, so their relative order can come from
// nothing else.
SharePtr linkShare(const QString &label)
{
    return SharePtr(
        new LinkShare(AccountPtr(), QStringLiteral("id"), QString(), QString(), QString(), QStringLiteral("/f"),
            QString(), QString(), Share::Permissions(), false, QUrl(), QDate(), QString(), label, false, nullptr));
}

} // namespace

// Qt Test runs each private slot as a test of its own. Those that talk to the server build a new
// Fixture, so recipients, faults and logged requests don't carry over.
class TestShareeModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typingWaitsForThePause()
    {
        Fixture fixture;
        QVERIFY(fixture.dav.listening);
        // The model offers no accessor for its pause timer, so the test finds it as a child
        // object.
        auto timer = fixture.model.findChild<QTimer *>();
        QVERIFY(timer);
        QSignalSpy ready(&fixture.model, &ShareeModel::shareesReady);
        QCOMPARE(Timings::current().shareeSearchTypingPause, std::chrono::milliseconds(500));
        Timings shortPause = Timings::current();
        shortPause.shareeSearchTypingPause = std::chrono::milliseconds(7);
        // Has to be in place before the first text is set, since that is what starts the timer
        // with the interval checked below.
        const Timings::Override override(shortPause);
        for (const QString &text : {QStringLiteral("a"), QStringLiteral("an"), QStringLiteral("ann")})
            fixture.model.setSearchString(text);
        // No event loop has run since the texts were set, so even a 7 ms timer can't have fired
        // yet. The checks up to the empty request log don't depend on the machine's speed.
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 7);
        // One signal for each text, although there are no rows to show yet.
        QCOMPARE(ready.size(), 3);
        QCOMPARE(fixture.model.rowCount(), 0);
        QVERIFY(fixture.dav.server.requests({}, shareesPath).isEmpty());

        // The pause ends.
        timer->stop();
        // Stands in for the timeout. The timer is stopped first so that it can't add a second
        // request during the wait and upset the count of one.
        fixture.model.fetch();
        QVERIFY(fixture.model.fetchOngoing());
        QVERIFY(fixture.waitForAnswers());
        const auto requests = fixture.dav.server.requests({}, shareesPath);
        // Three texts lead to one request, and it carries the last of them.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("search")), QStringLiteral("ann"));
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("itemType")), QStringLiteral("file"));
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("perPage")), QStringLiteral("50"));
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("lookup")), QStringLiteral("false"));

        // An empty text empties the rows and asks nothing.
        fixture.model.setSearchString(QString());
        // Checked before any fetch: clearing the text removes the closing row too, not just the
        // matches.
        QCOMPARE(fixture.model.rowCount(), 0);
        fixture.model.fetch();
        QVERIFY(!fixture.model.fetchOngoing());
        QCOMPARE(fixture.dav.server.requests({}, shareesPath).size(), 1);
    }

    void rowsEndWithTheGlobalSearchRow()
    {
        Fixture fixture;
        // Set before the search because it decides the itemType sent with the request: "folder"
        // here, "file" when it is left alone.
        fixture.model.setShareItemIsFolder(true);
        QVERIFY(fixture.search(QStringLiteral("ann")));
        QCOMPARE(
            fixture.dav.server.requests({}, shareesPath).constLast().query.queryItemValue(QStringLiteral("itemType")),
            QStringLiteral("folder"));
        // Partial matches first, by kind, then the exact match, then the closing row.
        QCOMPARE(rows(fixture.model),
            (QStringList {QStringLiteral("Annabel|0"), QStringLiteral("Annex team (group)|1"),
                QStringLiteral("Ann (Sales)|0"), QStringLiteral("Search globally|999")}));
        const QModelIndex exact = fixture.model.index(2);
        // The text for completion adds the identifier to the displayed name, so "Ann (Sales)"
        // becomes "Ann (Sales) (ann)".
        QCOMPARE(exact.data(ShareeModel::AutoCompleterStringMatchRole).toString(), QStringLiteral("Ann (Sales) (ann)"));
        QCOMPARE(exact.data(ShareeModel::ShareeRole).value<ShareePtr>()->shareWith(), QStringLiteral("ann"));
        QVERIFY(exact.data(ShareeModel::IconRole).toString().isEmpty());
        const QString globalIcon = fixture.model.index(3).data(ShareeModel::IconRole).toString();
        QVERIFY(globalIcon.startsWith(QStringLiteral("image://svgimage-custom-color/magnifying-glass.svg/")));
        // The provider paints it.
        QSize iconSize;
        // An image provider is given the id without scheme and provider name, so the prefix is cut
        // off and the rest, starting with "magnifying-glass.svg/", is passed on.
        QVERIFY(!Ui::SvgImageProvider()
                     .requestImage(globalIcon.mid(QStringLiteral("image://svgimage-custom-color/").size()), &iconSize,
                         QSize(16, 16))
                     .isNull());
        QVERIFY(!fixture.model.index(0).data(Qt::DecorationRole).isValid());

        // Without a match the closing row still stands, so the user can always go on to the global
        // search.
        QVERIFY(fixture.search(QStringLiteral("nobody")));
        QCOMPARE(rows(fixture.model), QStringList {QStringLiteral("Search globally|999")});
    }

    // A recipient of a type no enumerator names is a row of that type, shown by its name alone.
    void recipientOfAnUnnamedType()
    {
        Fixture fixture;
        fixture.dav.model.sharees().addRecipient({QStringLiteral("Annot"), QStringLiteral("annot"), 4096, {}, false});
        QVERIFY(fixture.search(QStringLiteral("annot")));
        QCOMPARE(
            rows(fixture.model), (QStringList {QStringLiteral("Annot|4096"), QStringLiteral("Search globally|999")}));
        // The sharee keeps the raw number as well; it is not mapped to a known kind.
        QCOMPARE(int(fixture.model.index(0).data(ShareeModel::ShareeRole).value<ShareePtr>()->type()), 4096);
    }

    void globalSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // After a global search the closing row has type 1000 instead of 999, and its text tells
        // whether anything was found.
        QTest::newRow("found") << "annika"
                               << QStringList {QStringLiteral("Annika (remote)|6"),
                                      QStringLiteral("Global search results|1000")};
        QTest::newRow("nothing") << "zed" << QStringList {QStringLiteral("No results found|1000")};
    }

    void globalSearch()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        Fixture fixture;
        // A local search comes first, so there is a closing row for searchGlobally() to clear. The
        // spy is created afterwards and counts only the changes of the global search.
        QVERIFY(fixture.search(text));
        QSignalSpy modeChanged(&fixture.model, &ShareeModel::lookupModeChanged);
        fixture.model.searchGlobally();
        QCOMPARE(fixture.model.lookupMode(), ShareeModel::LookupMode::GlobalSearch);
        // The old rows go as soon as the global search starts, before its answer is in.
        QCOMPARE(fixture.model.rowCount(), 0);
        QVERIFY(fixture.waitForAnswers());
        QCOMPARE(
            fixture.dav.server.requests({}, shareesPath).constLast().query.queryItemValue(QStringLiteral("lookup")),
            QStringLiteral("true"));
        QCOMPARE(rows(fixture.model), expected);
        // The mode falls back to local once the answer is in, which makes two changes: to global
        // and back.
        QCOMPARE(fixture.model.lookupMode(), ShareeModel::LookupMode::LocalSearch);
        QCOMPARE(modeChanged.size(), 2);
    }

    void blocklistHidesTheSameRecipientOnly()
    {
        Fixture fixture;
        QVERIFY(fixture.search(QStringLiteral("ann")));
        QSignalSpy ready(&fixture.model, &ShareeModel::shareesReady);
        QSignalSpy removed(&fixture.model, &QAbstractItemModel::rowsRemoved);
        // Same identifier, another type: kept. Same type and identifier: removed from the rows shown.
        fixture.model.setShareeBlocklist(
            {QVariant::fromValue(ShareePtr::create(QStringLiteral("ann"), QString(), Sharee::Group)),
                QVariant::fromValue(ShareePtr::create(QStringLiteral("annabel"), QString(), Sharee::User)),
                QVariant(QStringLiteral("not a sharee"))});
        // Only Annabel leaves. The group entry "ann" doesn't touch the user "ann", because type
        // and identifier must both match.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(ready.size(), 1);
        // Three entries went in and two remain: the plain string holds no sharee and is dropped.
        QCOMPARE(fixture.model.shareeBlocklist().size(), 2);
        QCOMPARE(rows(fixture.model),
            (QStringList {QStringLiteral("Annex team (group)|1"), QStringLiteral("Ann (Sales)|0"),
                QStringLiteral("Search globally|999")}));

        // And from later replies.
        QVERIFY(fixture.search(QStringLiteral("annab")));
        // Annabel is the only recipient matching "annab", so with her blocked just the closing row
        // is left.
        QCOMPARE(rows(fixture.model), QStringList {QStringLiteral("Search globally|999")});
    }

    void failureKeepsTheRows()
    {
        Fixture fixture;
        QVERIFY(fixture.search(QStringLiteral("ann")));
        const QStringList before = rows(fixture.model);
        // Added after the first search, so that one fills the rows and only the repeated fetch
        // fails.
        fixture.dav.model.addFault("GET", shareesPath, Fault::status(500));
        QSignalSpy failed(&fixture.model, &ShareeModel::displayErrorMessage);
        QSignalSpy ongoing(&fixture.model, &ShareeModel::fetchOngoingChanged);
        fixture.model.fetch();
        QVERIFY(fixture.waitForAnswers());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toInt(), 500);
        // A failure ends the busy state like an answer does: one change to true, one back to
        // false.
        QCOMPARE(ongoing.size(), 2);
        QCOMPARE(rows(fixture.model), before);
    }

    void answersForAnEarlierTextAreDropped()
    {
        Fixture fixture;
        // The answer for "da" comes late, after the one for "dan".
        fixture.dav.model.addFault("GET", shareesPath, Fault::delayed(300));
        QSignalSpy ongoing(&fixture.model, &ShareeModel::fetchOngoingChanged);
        fixture.model.setSearchString(QStringLiteral("da"));
        fixture.model.fetch();
        // Changes the text while the first request is still open. Both requests are sent, and only
        // the rows for the current text may remain.
        fixture.model.setSearchString(QStringLiteral("an"));
        fixture.model.fetch();
        QVERIFY(fixture.waitForAnswers());
        QCOMPARE(fixture.dav.server.requests({}, shareesPath).size(), 2);
        // One change to true, one to false: the field stays busy until both answers are in.
        QCOMPARE(ongoing.size(), 2);
        // "da" matches Dana alone, so the other rows prove that the answer for "an" is shown. Ann
        // is no exact match for "an" and therefore stands among the users, ahead of the group.
        QCOMPARE(rows(fixture.model),
            (QStringList {QStringLiteral("Ann (Sales)|0"), QStringLiteral("Annabel|0"), QStringLiteral("Dana|0"),
                QStringLiteral("Annex team (group)|1"), QStringLiteral("Search globally|999")}));
    }

    void accountStateChangeResetsTheModel()
    {
        Fixture fixture;
        QVERIFY(fixture.search(QStringLiteral("ann")));
        // Three matches and the closing row.
        QCOMPARE(fixture.model.rowCount(), 4);
        QSignalSpy reset(&fixture.model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&fixture.model, &ShareeModel::accountStateChanged);
        fixture.model.setAccountState(nullptr);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(fixture.model.rowCount(), 0);
        // Filtering rows no view sees announces nothing.
        fixture.model.setShareeBlocklist(
            {QVariant::fromValue(ShareePtr::create(QStringLiteral("annabel"), QString(), Sharee::User))});
        fixture.model.setAccountState(fixture.state.data());
        QCOMPARE(reset.size(), 2);
        // No fetch lies between, so the rows come from recipients the model kept while it had no
        // state. Annabel was blocked meanwhile, which turns four rows into three.
        QCOMPARE(fixture.model.rowCount(), 3);
        fixture.model.setAccountState(fixture.state.data());
        // Setting the state it already has announces nothing, so the count stays at two.
        QCOMPARE(changed.size(), 2);
    }

    void shareOrder()
    {
        QStandardItemModel source;
        // Deliberately mixed, with "b" ahead of "B" and "zoe" ahead of "amy", so keeping the
        // source order can't pass.
        const QList<SharePtr> shares {userShare(Share::TypeInternalLink, QString()), linkShare(QStringLiteral("b")),
            userShare(Share::TypeGroup, QStringLiteral("staff")), userShare(Share::TypeUser, QString()),
            userShare(Share::TypeUser, QStringLiteral("zoe")), linkShare(QStringLiteral("B")),
            userShare(Share::TypeRoom, QStringLiteral("chat")), userShare(Share::TypeUser, QStringLiteral("amy")),
            userShare(Share::TypeSecureFileDropPlaceholderLink, QString()),
            userShare(Share::TypePlaceholderLink, QString()), userShare(Share::TypeEmail, QStringLiteral("a@b"))};
        for (const SharePtr &share : shares) {
            auto item = new QStandardItem;
            item->setData(QVariant::fromValue(share), SortedShareModel::shareRole);
            source.appendRow(item);
        }
        SortedShareModel sorted;
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The test never calls sort(): the model has to order the rows by itself once it has a
        // source.
        sorted.setSourceModel(&source);
        QStringList order;
        for (int row = 0; row < sorted.rowCount(); ++row) {
            const auto share = sorted.index(row, 0).data(SortedShareModel::shareRole).value<SharePtr>();
            // Null for every share that isn't a LinkShare, including the placeholder and internal
            // links, which userShare() builds as plain shares. Those have no sharee either and
            // print an empty name.
            const auto link = share.objectCast<LinkShare>();
            order.append(QString::number(share->getShareType()) + QLatin1Char(':')
                + (link                         ? link->getLabel()
                        : share->getShareWith() ? share->getShareWith()->shareWith()
                                                : QString()));
        }
        // The order doesn't follow the type numbers: -1 comes first, -3 after the links and -2
        // last. Within a type the name decides, "B" before "b", and a user share without a sharee
        // follows the named ones.
        QCOMPARE(order,
            (QStringList {QStringLiteral("-1:"), QStringLiteral("3:B"), QStringLiteral("3:b"), QStringLiteral("-3:"),
                QStringLiteral("0:amy"), QStringLiteral("0:zoe"), QStringLiteral("0:"), QStringLiteral("1:staff"),
                QStringLiteral("4:a@b"), QStringLiteral("10:chat"), QStringLiteral("-2:")}));
    }
};

// Supplies main(). The moc include after it is needed because the Q_OBJECT class is defined in a
// source file rather than a header.
MERRIXDESK_GUI_TEST_MAIN(TestShareeModel)
#include "testshareemodel.moc"
