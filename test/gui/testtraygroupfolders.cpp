// The tray user's group folders from the test server's group folder app: the entries built from the
// mount points (double slashes, slashes only, sorting), the local folder in front, the change
// signal only for a changed list, and failed or unreadable answers that empty the list.
#include "folderfixture.h"
#include "guitestmain.h"
#include "tray/user.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

// Puts a tray user on top of the base's account state, so that a test adds mount points to the
// server, calls fetch() and compares entries() with plain strings. As a member of the derived
// struct, the user is destroyed before the base's account state.
struct GroupFolderFixture : FolderFixture
{
    explicit GroupFolderFixture(bool withLocalFolder = true)
        : folder(withLocalFolder ? addFolder(QStringLiteral("Sync")) : nullptr)
        , user(accountState, true, trayContext())
    {
        manager->setSyncEnabled(false);
    }

    /// Fetches the group folders and waits until the answer was handled (the manager reports a
    /// reply finished after the reply's own receivers ran).
    bool fetch()
    {
        // Declared before context because locals are destroyed in reverse order: the connection
        // ends with context while the flag its lambda refers to still exists.
        bool handled = false;
        QObject context;
        QObject::connect(accountState->account()->networkAccessManager(), &QNetworkAccessManager::finished, &context,
            [&](QNetworkReply *reply) {
                // Other requests of the account finish on the same manager, so only a path with
                // "groupfolders" counts, and once set the flag stays set.
                handled = handled || reply->url().path().contains(QLatin1String("groupfolders"));
            });
        user.slotFetchGroupFolders();
        return QTest::qWaitFor([&] { return handled; }, TestTimeouts::wait);
    }

    /// The entries as "name|parent path|full path|G or L".
    [[nodiscard]] QStringList entries() const
    {
        QStringList entries;
        for (const QVariant &entry : user.groupFolders()) {
            const auto info = entry.value<TrayFolderInfo>();
            entries.append(QStringList {info._name, info._parentPath, info._fullPath,
                info.isGroupFolder() ? QStringLiteral("G") : QStringLiteral("L")}
                               .join(u'|'));
        }
        return entries;
    }

    // Needs a fixture with a local folder, since the pointer is dereferenced. The parent path has
    // no outer slashes: a folder at /tmp/x/Sync/ splits into tmp, x and Sync, and without the last
    // part the parent is "tmp/x".
    [[nodiscard]] QString localEntry() const
    {
        QStringList parts = folder->path().split(u'/', Qt::SkipEmptyParts);
        parts.removeLast();
        return QStringList {folder->shortGuiLocalPath(), parts.join(u'/'), folder->path(), QStringLiteral("L")}.join(
            u'|');
    }

    // Null when the fixture has no local folder. It stands before user because members are
    // initialised in the order of declaration, so the folder is added by the time the user is
    // constructed.
    Folder *folder;
    User user;
};

} // namespace

class TestTrayGroupFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buildsTheEntries_data()
    {
        QTest::addColumn<QStringList>("mountPoints");
        QTest::addColumn<bool>("withLocalFolder");
        QTest::addColumn<QStringList>("entries");
        // Stands for the local folder's entry, whose path is known only once the fixture exists;
        // the test function puts the real entry in its place.
        const QString local = QStringLiteral("LOCAL");
        QTest::newRow("sorted, local first")
            << QStringList {QStringLiteral("Team Folder"), QStringLiteral("Projects/Alpha")} << true
            << QStringList {local, QStringLiteral("Alpha|Projects|Projects/Alpha|G"),
                   QStringLiteral("Team Folder||Team Folder|G")};
        // The full path keeps its outer slashes, while the name and the parent come without them.
        QTest::newRow("double slashes") << QStringList {QStringLiteral("/a//b/")} << true
                                        << QStringList {local, QStringLiteral("b|a|/a/b/|G")};
        // The first two slashes become one and the third stays, which leaves "a//b"; the parent is
        // still a plain "a".
        QTest::newRow("three slashes become two")
            << QStringList {QStringLiteral("a///b")} << true << QStringList {local, QStringLiteral("b|a|a//b|G")};
        // Neither mount point yields an entry, and without a group folder the local folder is not
        // listed either.
        QTest::newRow("slashes only") << QStringList {QStringLiteral("/"), QString()} << true << QStringList();
        QTest::newRow("no group folders") << QStringList() << true << QStringList();
        QTest::newRow("no local folder") << QStringList {QStringLiteral("Team")} << false
                                         << QStringList {QStringLiteral("Team||Team|G")};
    }

    void buildsTheEntries()
    {
        QFETCH(QStringList, mountPoints);
        QFETCH(bool, withLocalFolder);
        QFETCH(QStringList, entries);
        GroupFolderFixture fixture(withLocalFolder);
        for (int i = 0; i < mountPoints.size(); ++i)
            fixture.dav.model.tray().addGroupFolder(i + 1, mountPoints.at(i));
        QVERIFY(fixture.fetch());
        if (!entries.isEmpty() && entries.constFirst() == QLatin1String("LOCAL"))
            entries.first() = fixture.localEntry();
        QCOMPARE(fixture.entries(), entries);
        // The user also asks for other things (such as notifications) meanwhile.
        const auto requests = fixture.dav.server.requests();
        // Searches from the back for the latest group folder request; both iterators must come
        // from the one local copy of the list.
        const auto request = std::find_if(requests.crbegin(), requests.crend(),
            [](const auto &request) { return request.target.startsWith("/index.php/apps/groupfolders/"); });
        QVERIFY(request != requests.crend());
        QCOMPARE(request->target, QByteArray("/index.php/apps/groupfolders/folders?format=json&applicable=1"));
        QCOMPARE(request->header("OCS-APIREQUEST"), QByteArray("true"));
    }

    void signalsOnlyChanges()
    {
        GroupFolderFixture fixture;
        QSignalSpy changed(&fixture.user, &User::groupFoldersChanged);
        fixture.dav.model.tray().addGroupFolder(1, QStringLiteral("Team"));
        QVERIFY(fixture.fetch());
        QCOMPARE(changed.size(), 1);
        QVERIFY(fixture.fetch());
        QCOMPARE(changed.size(), 1);
        // The known id with a new name replaces the mount point: had "Team" stayed, it would sort
        // after "Renamed" and be the last entry.
        fixture.dav.model.tray().addGroupFolder(1, QStringLiteral("Renamed"));
        QVERIFY(fixture.fetch());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(fixture.entries().constLast(), QStringLiteral("Renamed||Renamed|G"));
    }

    void failuresEmptyTheList_data()
    {
        QTest::addColumn<Testing::Fault>("fault");
        QTest::newRow("server error") << Testing::Fault::status(500);
        QTest::newRow("not JSON") << Testing::Fault::notXml();
    }

    void failuresEmptyTheList()
    {
        QFETCH(Testing::Fault, fault);
        GroupFolderFixture fixture;
        fixture.dav.model.tray().addGroupFolder(1, QStringLiteral("Team"));
        QVERIFY(fixture.fetch());
        QCOMPARE(fixture.entries().size(), 2);
        // Created after the successful fetch, so the one signal counted below is that of the list
        // being emptied.
        QSignalSpy changed(&fixture.user, &User::groupFoldersChanged);
        fixture.dav.model.addFault("GET", QStringLiteral("/index.php/apps/groupfolders/folders"), fault);
        // Has to precede the fetch that logs the warning. Qt Test also fails the test if the
        // announced message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Team folders")));
        QVERIFY(fixture.fetch());
        QVERIFY(fixture.entries().isEmpty());
        QCOMPARE(changed.size(), 1);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestTrayGroupFolders)

#include "testtraygroupfolders.moc"
