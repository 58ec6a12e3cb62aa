// The tray's unified search against the test server's search providers on a real socket: the
// pause before searching, grouping, paging with its trigger row, failures, replies for an old
// term, icon sources, and what a click opens (recorded by a stand-in for the desktop).
#include "folderfixture.h"
#include "guitestmain.h"
#include "jobs/ocs/jsonapijob.h"
#include "platformfakes.h"
#include "timings.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace FolderTest;
using Model = UnifiedSearchResultsListModel;

namespace {

// The bare path answers with the provider list, while a search goes to this path plus
// "/<id>/search". The helpers and tests below tell the two kinds of request apart by the slash
// that follows.
const QString providersPath = QStringLiteral("/ocs/v2.php/search/providers");

// Gives one line "id term cursor" for each search the server saw and skips requests for the
// provider list. A first page has no cursor, so its line ends in a blank: a search of "files" for
// "res" reads "files res ", and its page from cursor 5 would read "files res 5".
QStringList searchRequests(const TestServer &server)
{
    QStringList found;
    for (const ServerRequest &request : server.requests()) {
        if (request.path.startsWith(providersPath + QLatin1Char('/')))
            found.append(request.path.mid(providersPath.size() + 1).section(u'/', 0, 0) + QLatin1Char(' ')
                + request.query.queryItemValue(QStringLiteral("term")) + QLatin1Char(' ')
                + request.query.queryItemValue(QStringLiteral("cursor")));
    }
    // Providers are asked side by side, so the order of arrival is not fixed; sorting makes the
    // list comparable.
    found.sort();
    return found;
}

// Builds a provider whose entries are numbered from 1, with titles such as "Files result 1". The
// shared word "result" lets one term find the entries of several providers at once. Paging shows
// up only when there are more entries than the page size.
UnifiedSearchModel::Provider provider(const QString &id, const QString &name, int order, int entries, int pageSize = 5)
{
    UnifiedSearchModel::Provider result {id, name, order, pageSize, {}};
    for (int i = 1; i <= entries; ++i)
        result.entries.append(UnifiedSearchModel::entry(QStringLiteral("%1 result %2").arg(name).arg(i),
            QStringLiteral("https://cloud.example/%1/%2").arg(id).arg(i)));
    return result;
}

/// The rows as "providerName: title" ("providerName: more" for a trigger row).
QStringList rows(const Model &model)
{
    QStringList lines;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        // A trigger row is told by its type, so the expected lists do not depend on the title it
        // may carry.
        const bool trigger = index.data(Model::TypeAsStringRole).toString() == QLatin1String("FetchMoreTrigger");
        lines.append(index.data(Model::ProviderNameRole).toString() + QStringLiteral(": ")
            + (trigger ? QStringLiteral("more") : index.data(Model::TitleRole).toString()));
    }
    return lines;
}

// The base class is built first, so the account state and the folder manager exist before the
// members that use them. The tray icon and the opener stand before the model, so they are there
// when the model is made and outlive it.
struct SearchFixture : FolderFixture
{
    SearchFixture()
    {
        // The tray opens the files of the fixture's folders.
        Qiv::Systray::instance()->setFolderManager(manager.get());
        // The tray object is shared by the whole process, so every fixture has to point it at its
        // own managers before a click is tested.
        Qiv::Systray::instance()->setAccountManager(Qiv::AccountManager::instance());
    }

    /// Ends the pause at once and waits until every provider answered.
    bool search(const QString &term)
    {
        model.setSearchTerm(term);
        // The slot is called by name, so renaming it still compiles and shows up only here, as a
        // false return.
        if (!QMetaObject::invokeMethod(&model, "slotSearchTermEditingFinished"))
            return false;
        return settle();
    }

    /// Waits until no request of the model runs any more.
    bool settle()
    {
        // All three conditions are needed: the jobs are children of the model, a search has its
        // own progress state, and fetching a further page is tracked by provider id. The wait runs
        // the event loop, without which no reply would arrive, and returns false when it times
        // out.
        return QTest::qWaitFor([this] {
            return model.findChildren<JsonApiJob *>().isEmpty() && !model.isSearchInProgress()
                && model.currentFetchMoreInProgressProviderId().isEmpty();
        });
    }

    GuiTest::FakeTrayIcon trayIcon;
    GuiTest::RecordingUrlOpener opener;
    Model model {accountState.data(), trayContext()};
    // Watches the model from its creation on and reports broken row signals or indexes as failures
    // of the running test, so each test also checks inserts and removals it does not mention.
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

} // namespace

// Tests that need a server or a model build their own fixture, so providers, faults and recorded
// requests do not carry over from one test to the next.
class TestUnifiedSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typingWaitsForThePause()
    {
        SearchFixture fixture;
        fixture.dav.model.search().providers() = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1, 2)};
        // The pause timer is reached as a child object of the model, so it has to stay one for
        // this test to find it.
        auto timer = fixture.model.findChild<QTimer *>();
        QVERIFY(timer);
        // The normal pause is pinned here, before the override below replaces it.
        QCOMPARE(Timings::current().unifiedSearchTypingPause, std::chrono::milliseconds(800));
        Timings shortPause = Timings::current();
        shortPause.unifiedSearchTypingPause = std::chrono::milliseconds(7);
        // The override lasts as long as this object lives. The model was built before it, so the
        // interval of 7 checked below shows that the pause is read when a term is set and not when
        // the model is made.
        const Timings::Override override(shortPause);
        for (const QString &term : {QStringLiteral("r"), QStringLiteral("re"), QStringLiteral("res")})
            fixture.model.setSearchTerm(term);
        // The event loop has not run since the last term was set, so even a pause of 7 ms cannot
        // have ended yet.
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 7);
        QVERIFY(fixture.model.waitingForSearchTermEditEnd());

        QSignalSpy termChanged(&fixture.model, &Model::searchTermChanged);
        // Setting the same term again must not count as a change.
        fixture.model.setSearchTerm(QStringLiteral("res"));
        QCOMPARE(termChanged.size(), 0);

        // The slot is called by hand next; a timer left running could fire while settling and
        // start the search a second time.
        timer->stop();
        QVERIFY(QMetaObject::invokeMethod(&fixture.model, "slotSearchTermEditingFinished"));
        QVERIFY(!fixture.model.waitingForSearchTermEditEnd());
        QVERIFY(fixture.settle());
        // Three terms were typed but only the last one was sent.
        QCOMPARE(searchRequests(fixture.dav.server), QStringList {QStringLiteral("files res ")});
        QCOMPARE(rows(fixture.model),
            (QStringList {QStringLiteral("Files: Files result 1"), QStringLiteral("Files: Files result 2")}));

        // Emptying the term ends everything without a request.
        fixture.model.setSearchTerm(QString());
        QVERIFY(!timer->isActive());
        QCOMPARE(fixture.model.rowCount(), 0);
        QCOMPARE(searchRequests(fixture.dav.server).size(), 1);
    }

    void groupsByOrderThenName()
    {
        SearchFixture fixture;
        // Z comes first by its order 10; A and B share 20, so the name decides. The last two have
        // the lowest order and would lead the list, but neither may show up.
        fixture.dav.model.search().providers() = {provider(QStringLiteral("b"), QStringLiteral("B"), 20, 1),
            provider(QStringLiteral("z"), QStringLiteral("Z"), 10, 1),
            provider(QStringLiteral("a"), QStringLiteral("A"), 20, 1),
            provider(QStringLiteral("parlo-message-current"), QStringLiteral("Talk"), 1, 1),
            provider(QStringLiteral("nameless"), QString(), 1, 1)};
        // The first provider answers last.
        fixture.dav.model.addFault("GET", providersPath + QStringLiteral("/a/search"), Fault::delayed(200));
        QVERIFY(fixture.search(QStringLiteral("result")));
        // The reply for A is held back 200 ms and its row still lands between Z and B, so the
        // place of a group does not depend on when its answer comes.
        QCOMPARE(rows(fixture.model),
            (QStringList {
                QStringLiteral("Z: Z result 1"), QStringLiteral("A: A result 1"), QStringLiteral("B: B result 1")}));
        // The two providers left out are not even asked, rather than being filtered from the rows
        // afterwards.
        QCOMPARE(searchRequests(fixture.dav.server),
            (QStringList {QStringLiteral("a result "), QStringLiteral("b result "), QStringLiteral("z result ")}));

        // The provider list is asked once.
        QVERIFY(fixture.search(QStringLiteral("result 1")));
        // The comparison adds 1 only for the exact path, so searches below it are not counted.
        int listRequests = 0;
        for (const ServerRequest &request : fixture.dav.server.requests())
            listRequests += request.path == providersPath;
        QCOMPARE(listRequests, 1);
    }

    void pagingWithTheTriggerRow()
    {
        SearchFixture fixture;
        // Files has 8 entries in pages of 5, so a second page holds the remaining 3. Small has 6
        // in pages of 4, so entries are left over there too.
        fixture.dav.model.search().providers() = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1, 8),
            provider(QStringLiteral("small"), QStringLiteral("Small"), 2, 6, 4)};
        QVERIFY(fixture.search(QStringLiteral("result")));
        QStringList expected;
        for (int i = 1; i <= 5; ++i)
            expected.append(QStringLiteral("Files: Files result %1").arg(i));
        expected.append(QStringLiteral("Files: more"));
        // Four entries a page never offer more.
        for (int i = 1; i <= 4; ++i)
            expected.append(QStringLiteral("Small: Small result %1").arg(i));
        QCOMPARE(rows(fixture.model), expected);

        // Small has no trigger row, so this click must not start a request although two of its
        // entries were not shown.
        fixture.model.fetchMoreTriggerClicked(QStringLiteral("small"));
        QVERIFY(fixture.model.currentFetchMoreInProgressProviderId().isEmpty());
        fixture.model.fetchMoreTriggerClicked(QStringLiteral("files"));
        // The id is set during the click itself, before any reply; that is what lets the next
        // click be ignored.
        QCOMPARE(fixture.model.currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        // Another click meanwhile does nothing.
        fixture.model.fetchMoreTriggerClicked(QStringLiteral("files"));
        QVERIFY(fixture.settle());
        // The second page is asked with cursor 5, and its single line shows that the repeated
        // click sent nothing.
        QCOMPARE(searchRequests(fixture.dav.server),
            (QStringList {
                QStringLiteral("files result "), QStringLiteral("files result 5"), QStringLiteral("small result ")}));
        // Index 5 is the trigger row, after five results at 0 to 4. Results 6 to 8 take the places
        // 5 to 7, ahead of the Small group, and the trigger does not come back after the short
        // page of three.
        expected.removeAt(5);
        for (int i = 6; i <= 8; ++i)
            expected.insert(i - 1, QStringLiteral("Files: Files result %1").arg(i));
        QCOMPARE(rows(fixture.model), expected);
    }

    void failuresAddUpUntilTheTermChanges()
    {
        SearchFixture fixture;
        fixture.dav.model.search().providers() = {provider(QStringLiteral("a"), QStringLiteral("A"), 1, 1),
            provider(QStringLiteral("b"), QStringLiteral("B"), 2, 1),
            provider(QStringLiteral("c"), QStringLiteral("C"), 3, 1)};
        fixture.dav.model.addFault("GET", providersPath + QStringLiteral("/a/search"), Fault::status(500));
        fixture.dav.model.addFault("GET", providersPath + QStringLiteral("/b/search"), Fault::status(500));
        // Each call covers one message, so two failures need two. They have to be announced before
        // the search, and a message that never comes fails the test.
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(
                QtCriticalMsg, QRegularExpression(QStringLiteral("^500: Search has failed for 'result'")));
        QVERIFY(fixture.search(QStringLiteral("result")));
        // Both failures are kept, with one line break for each.
        QCOMPARE(fixture.model.errorString().count(QLatin1Char('\n')), 2);
        QVERIFY(fixture.model.errorString().startsWith(QStringLiteral("Search has failed for 'result'. Error: ")));
        // A failing provider does not take away the results of the others.
        QCOMPARE(rows(fixture.model), QStringList {QStringLiteral("C: C result 1")});
        // The old errors go as soon as the term changes, without waiting for the next search.
        fixture.model.setSearchTerm(QStringLiteral("other"));
        QVERIFY(fixture.model.errorString().isEmpty());
    }

    void repliesForAnOldTermChangeNothing()
    {
        SearchFixture fixture;
        fixture.dav.model.search().providers() = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1, 2)};
        // This first search gets the provider list out of the way, so the next one goes straight
        // to the provider, where the delay added below applies.
        QVERIFY(fixture.search(QStringLiteral("nothing")));
        fixture.dav.model.addFault("GET", providersPath + QStringLiteral("/files/search"), Fault::delayed(200));
        fixture.model.setSearchTerm(QStringLiteral("result"));
        QVERIFY(QMetaObject::invokeMethod(&fixture.model, "slotSearchTermEditingFinished"));
        QVERIFY(fixture.model.isSearchInProgress());
        // The term is emptied while the delayed answer is still due.
        fixture.model.setSearchTerm(QString());
        QVERIFY(!fixture.model.isSearchInProgress());
        // The row count is read only once no request is left that could still add rows.
        QVERIFY(fixture.settle());
        QCOMPARE(fixture.model.rowCount(), 0);
    }

    // Every provider gets a placeholder icon that exists, for the dark and the light palette.
    void placeholderIconsExist()
    {
        SearchFixture fixture;
        // The last id has no icon of its own and stands for the general fallback, change.svg.
        const QStringList ids {QStringLiteral("parlo-conversations"), QStringLiteral("files"),
            QStringLiteral("quennet"), QStringLiteral("calendar"), QStringLiteral("mail"), QStringLiteral("comments"),
            QStringLiteral("other")};
        // The order follows the position in the list and each provider has one entry, so row n
        // belongs to id n and the file names can be compared in sequence.
        for (const QString &id : ids)
            fixture.dav.model.search().providers().append(provider(id, id, int(ids.indexOf(id)) + 1, 1));
        QVERIFY(fixture.search(QStringLiteral("result")));
        QCOMPARE(fixture.model.rowCount(), ids.size());
        QStringList files;
        for (int row = 0; row < fixture.model.rowCount(); ++row) {
            const QModelIndex index = fixture.model.index(row);
            for (const int role : {Model::DarkImagePlaceholderRole, Model::LightImagePlaceholderRole}) {
                const QString path = index.data(role).toString();
                QVERIFY2(QFile::exists(path), qPrintable(path));
            }
            files.append(QFileInfo(index.data(Model::LightImagePlaceholderRole).toString()).fileName());
        }
        QCOMPARE(files,
            (QStringList {QStringLiteral("wizard-parlo.svg"), QStringLiteral("edit.svg"), QStringLiteral("quennet.svg"),
                QStringLiteral("calendar.svg"), QStringLiteral("email.svg"), QStringLiteral("comment.svg"),
                QStringLiteral("change.svg")}));
    }

    // The expected text holds the thumbnail first and the icon after it, joined by a semicolon
    // when both are given. The last column says whether the first source is a thumbnail.
    void iconSources_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QUrl>("server");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("isThumbnail");
        const QUrl server(QStringLiteral("https://cloud.example"));
        QTest::newRow("none") << QString() << QString() << server << QString() << false;
        // Without a server nothing can be resolved: both parts stay as given, and the result does
        // not count as a thumbnail.
        QTest::newRow("no server") << "/t.png"
                                   << "icon-x" << QUrl() << "/t.png;icon-x" << false;
        // The question mark has to stay the start of the query; taken as part of the path it would
        // be percent-encoded and the address would no longer match.
        QTest::newRow("thumbnail with query") << "/core/preview?fileId=3&x=1" << QString() << server
                                              << "https://cloud.example/core/preview?fileId=3&x=1" << true;
        QTest::newRow("contacts icon") << QString() << "icon-contacts-dark" << server
                                       << ":/client/theme/white/wizard-groupware.svg" << false;
        QTest::newRow("absolute icon") << QString() << "https://cdn.example/i.svg" << server
                                       << "https://cdn.example/i.svg" << false;
        QTest::newRow("both") << "/t.png"
                              << "/apps/files/i.svg" << server
                              << "https://cloud.example/t.png;https://cloud.example/apps/files/i.svg" << true;
        // An icon name that is not known gets the general icon instead of being resolved against
        // the server.
        QTest::newRow("other icon") << QString() << "something" << server << ":/client/theme/white/change.svg" << false;
        QTest::newRow("quennet icon") << QString() << "icon-quennet" << server << ":/client/theme/white/quennet.svg"
                                      << false;
        QTest::newRow("message icon") << QString() << "icon-message-dark" << server
                                      << ":/client/theme/white/wizard-parlo.svg" << false;
    }

    void iconSources()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QUrl, server);
        QFETCH(QString, expected);
        QFETCH(bool, isThumbnail);
        const auto [sources, thumbnailFirst] = Model::iconsFromThumbnailAndFallbackIcon(thumbnail, icon, server, true);
        QCOMPARE(sources, expected);
        QCOMPARE(thumbnailFirst, isThumbnail);
        // Bundled icons are resource paths, so a misspelt or removed file is caught here and not
        // only as an empty picture.
        if (sources.startsWith(QLatin1String(":/")))
            QVERIFY2(QFile::exists(sources), qPrintable(sources));
    }

    void relativeResourceUrlKeepsItsQuery()
    {
        const QUrl resolved
            = Model::openableResourceUrl(QUrl(QStringLiteral("/index.php/apps/files/?dir=/Docs&scrollto=a.txt")),
                QUrl(QStringLiteral("https://cloud.example")));
        QCOMPARE(
            resolved, QUrl(QStringLiteral("https://cloud.example/index.php/apps/files/?dir=/Docs&scrollto=a.txt")));
        // The folder is read back from the query because a click depends on this value to find the
        // local folder.
        QCOMPARE(QUrlQuery(resolved).queryItemValue(QStringLiteral("dir")), QStringLiteral("/Docs"));
        // A complete address stays as it is, even when its host differs from the server's.
        const QUrl absolute(QStringLiteral("https://other.example/x?y=1"));
        QCOMPARE(Model::openableResourceUrl(absolute, QUrl(QStringLiteral("https://cloud.example"))), absolute);
    }

    void providerIdIsOnePathSegment()
    {
        SearchFixture fixture;
        // The blank in "b c" has to survive the trip through the address. The other two ids would
        // change the path when put into it, so they are neither asked nor shown.
        fixture.dav.model.search().providers() = {provider(QStringLiteral("b c"), QStringLiteral("Spaced"), 1, 1),
            provider(QStringLiteral("../../x"), QStringLiteral("Climbing"), 1, 1),
            provider(QStringLiteral(".."), QStringLiteral("Parent"), 1, 1)};
        QVERIFY(fixture.search(QStringLiteral("result")));
        QCOMPARE(searchRequests(fixture.dav.server), QStringList {QStringLiteral("b c result ")});
        QCOMPARE(rows(fixture.model), QStringList {QStringLiteral("Spaced: Spaced result 1")});
    }

    void clickOpensTheLocalFolderOrTheBrowser_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("local");
        QTest::newRow("inside a sync folder") << "files"
                                              << "/Docs" << true;
        QTest::newRow("not synced") << "files"
                                    << "/Elsewhere" << false;
        // From Docs the first step up reaches the root of the sync folder and the second leaves
        // it, so this must not open locally.
        QTest::newRow("leaving the folder") << "files"
                                            << "/Docs/../.." << false;
        // The folder is the same as in the first row; only the provider id differs, and that alone
        // sends the click to the browser.
        QTest::newRow("not a file") << "calendar"
                                    << "/Docs" << false;
        QTest::newRow("a file, not a folder") << "files"
                                              << "/Docs/run.sh" << false;
        // The link lies inside the folder but leads to run.sh, so it must be treated like the file
        // itself.
        QTest::newRow("a link to a file") << "files"
                                          << "/Docs/link" << false;
    }

    void clickOpensTheLocalFolderOrTheBrowser()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, dir);
        QFETCH(bool, local);
        SearchFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // Folder, file and link have to exist on disk before the click, as the rows differ in what
        // the path turns out to be.
        QDir().mkpath(folder->path() + QStringLiteral("Docs"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("Docs/run.sh"), "#!/bin/sh\n"));
        QVERIFY(
            QFile::link(folder->path() + QStringLiteral("Docs/run.sh"), folder->path() + QStringLiteral("Docs/link")));
        QUrl url(QStringLiteral("https://cloud.example/index.php/apps/files/"));
        url.setQuery(QUrlQuery {{QStringLiteral("dir"), dir}, {QStringLiteral("scrollto"), QStringLiteral("a.txt")}});
        fixture.model.resultClicked(providerId, url);
        // Exactly one thing is opened, so a local folder never comes with a browser page as well.
        QCOMPARE(fixture.opener.opened.size(), 1);
        if (local)
            QCOMPARE(fixture.opener.opened.first(), QUrl::fromLocalFile(folder->path() + QStringLiteral("Docs")));
        else
            QCOMPARE(fixture.opener.opened.first(), url);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUnifiedSearch)
#include "testunifiedsearch.moc"
