// The context menu and the commands of the socket API against real folders and journals: the
// entries from journal records and capabilities, the share replies and private links, and the file
// commands that delete, move and resolve, with recording prompts and the real deletion question.
#include "account/capabilities.h"
#include "account/lockfilestaterequest.h"
#include "e2eefoldertesthelpers.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "jobs/ocs/jsonapijob.h"
#include "messageboxanswer.h"
#include "platformfakes.h"
#include "socketapi/socketapi.h"
#include "socketapiclient.h"
#include "vfs.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace Qiv;
using namespace FolderTest;

namespace {

// The base name behind this conflict copy is "c.txt". moveItem expects that name to be proposed
// and resolveConflict expects it as the prompt's base name, so the form of the suffix must stay
// one that the program recognises as a conflict copy.
const QString conflictName = QStringLiteral("c (conflicted copy 2024-05-01 101010).txt");

/// What the prompts of the socket API were asked, and what they answer.
struct RecordingPrompts
{
    // Both callbacks capture this, so the recorder must stay at its address and outlive each
    // command that may prompt. They answer at once, inside the call, so a test that sees a
    // recorded entry is already past the user's decision.
    explicit RecordingPrompts(SocketApi *api)
    {
        api->setPrompts({[this](const QString &base, const QString &local, const QString &remote,
                             const std::function<void()> &resolved) {
                             // The order is base, local, remote. Tests read it by index: at(1) is
                             // the path of the conflict copy.
                             conflicts.append({base, local, remote});
                             // Leaving the callback uncalled stands for a user who closes the
                             // conflict dialog without resolving anything.
                             if (resolve)
                                 resolved();
                         },
            [this](const QString &caption, const QUrl &proposed, const std::function<void(const QUrl &)> &chosen) {
                saveCaptions.append(caption);
                proposedTargets.append(proposed);
                // The callback runs even when chosenTarget is still the default empty URL. That is
                // how a cancelled save dialog is played, as in the first half of moveItem.
                chosen(chosenTarget);
            }});
    }

    QList<QStringList> conflicts;
    // Read at the moment of the prompt, so a test may set it after construction but before it
    // sends the command.
    bool resolve = true;
    QStringList saveCaptions;
    QList<QUrl> proposedTargets;
    // An empty URL means cancelled. Tests that want to prove that nothing moves set a real target,
    // so that a wrongly accepted move would leave a file to find.
    QUrl chosenTarget;
};

} // namespace

namespace SocketApiTest {

/// A journal record of the test: path, permission letters (empty: none received), kind, encryption.
struct Record
{
    // Relative to the sync folder and without a trailing slash, for example "dir" or "dir/a.txt",
    // because writeRecord stores it unchanged as the journal path.
    QString path;
    QByteArray permissions; // empty: null set
    bool directory = false;
    EncryptionStatusEnums::JournalDbEncryptionStatus encryption
        = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    // A name here makes the item count as lying inside an encrypted folder even though its own
    // encryption status is NotEncrypted. The "inside an encrypted folder" row and secret.txt in
    // shareReplies rest on this.
    QByteArray mangledName;
};

} // namespace SocketApiTest

// The macro specialises a template, so it has to stand at global scope with the qualified name.
// This is why the record lives in a named namespace instead of the anonymous one above.
Q_DECLARE_METATYPE(SocketApiTest::Record)

using SocketApiTest::Record;

// Each test builds its own FolderFixture, puts files and journal records in place and then speaks
// to the API as a file manager would, over the socket. The tests share just the runtime folder
// that holds that socket. Replies and effects arrive through the event loop, so a test either
// polls for an effect or uses the version reply as a barrier: once it is there, the commands sent
// before it on the same connection have been read.
class TestSocketApiCommands : public QObject
{
    Q_OBJECT

    TestRuntimeFolder _runtimeDir;

    [[nodiscard]] QString socketPath() const { return _runtimeDir.socketPath(); }

    // Stores a record in the folder's journal without a sync, so that a test can give an item any
    // permissions. Etag, file id and time are the same for every record, so tests must not tell
    // items apart by them. A failing QVERIFY in here leaves this helper only; the calling test is
    // marked as failed but runs on.
    static void writeRecord(
        Folder *folder, const Record &wanted, const std::function<void(SyncJournalFileRecord &)> &adjust = {})
    {
        SyncJournalFileRecord record;
        record._path = wanted.path.toUtf8();
        record._type = wanted.directory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile;
        record._remotePerm = RemotePermissions::fromDbValue(wanted.permissions);
        record._etag = "etag";
        record._fileId = "00000042oc";
        record._modtime = FolderFixture::modificationTime;
        record._encryptionStatus = wanted.encryption;
        record._e2eMangledName = wanted.mangledName;
        // Runs last, so that it can override anything set above; availabilityEntries replaces the
        // item type this way. The check is needed because calling an empty std::function throws.
        if (adjust)
            adjust(record);
        QVERIFY(folder->journalDb().setFileRecord(record));
    }

    /// The MENU_ITEM lines of the reply to GET_MENU_ITEMS for the paths.
    QStringList menu(const QStringList &paths)
    {
        // A new connection for each call, so that no lines left over from an earlier request can
        // mix with this reply.
        SocketApiClient client(socketPath());
        // Several paths travel in one line, separated by the character 0x1E. An empty path gives
        // the bare line "GET_MENU_ITEMS:".
        client.send((QStringLiteral("GET_MENU_ITEMS:") + paths.join(QChar(0x1E)) + QLatin1Char('\n')).toUtf8());
        QStringList lines;
        for (QString line = client.nextLine();
             line != QLatin1String("GET_MENU_ITEMS:END") && line != QLatin1String("<none>"); line = client.nextLine()) {
            // Other lines are dropped, since a new connection first receives REGISTER_PATH for the
            // folders, which is no part of the menu.
            if (line.startsWith(QLatin1String("MENU_ITEM:")) || line == QLatin1String("GET_MENU_ITEMS:BEGIN"))
                lines.append(line);
        }
        // An empty menu and a missing reply must not look alike. With BEGIN removed, an empty
        // reply gives an empty list; without BEGIN the marker makes the comparison fail even where
        // a test expects no entries. value(0) copes with an empty list.
        if (lines.value(0) == QLatin1String("GET_MENU_ITEMS:BEGIN"))
            lines.removeFirst();
        else
            lines.prepend(QStringLiteral("<no BEGIN>"));
        return lines;
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions, so none of them has to check the
    // runtime folder again.
    void initTestCase() { QVERIFY(_runtimeDir.install()); }

    // The context menu

    void menuEntries_data()
    {
        // An entry reads MENU_ITEM, command, flags, text. The flags field holds "d" for a disabled
        // entry and is empty for an enabled one, which gives the two colons in a row.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QList<Record>>("records");
        QTest::addColumn<QStringList>("expected");
        const QString open = QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser");
        const QString openDisabled = QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser");
        const QString share = QStringLiteral("MENU_ITEM:SHARE::Share options");
        const QString shareDisabled = QStringLiteral("MENU_ITEM:SHARE:d:Share options");
        const QString copy = QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link");
        const QString copyDisabled = QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK:d:Copy internal link");
        const QString actions = QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions");
        const QString dirConflict = QStringLiteral("dir/") + conflictName;

        // The record is what enables the first three entries: the next row has the same file
        // without one and gets them disabled.
        QTest::newRow("uploaded file") << QStringLiteral("a.txt") << QList<Record>({{QStringLiteral("a.txt"), "RDNVW"}})
                                       << QStringList({open, share, copy, actions});
        QTest::newRow("new file in the root") << QStringLiteral("a.txt") << QList<Record>()
                                              << QStringList({openDisabled, shareDisabled, copyDisabled, actions});
        // The folder's letters lack C, so the new file cannot be uploaded where it is. Moving it
        // elsewhere and deleting it are offered instead, although the file itself has no record
        // and hence no permissions.
        QTest::newRow("new file where adding is not allowed")
            << QStringLiteral("dir/a.txt") << QList<Record>({{QStringLiteral("dir"), "RDNVK", true}})
            << QStringList({openDisabled, shareDisabled, copyDisabled, actions,
                   QStringLiteral("MENU_ITEM:MOVE_ITEM::Move and upload …"),
                   QStringLiteral("MENU_ITEM:DELETE_ITEM::Delete")});
        // The root has no record of its own here, and adding counts as allowed. The conflict can
        // then be resolved in place, so neither moving nor deleting is offered.
        QTest::newRow("conflict copy where adding is allowed")
            << conflictName << QList<Record>({{conflictName, "RDNV"}})
            << QStringList(
                   {open, share, copy, actions, QStringLiteral("MENU_ITEM:RESOLVE_CONFLICT::Resolve conflict …")});
        // Two records decide this row: "RK" on the folder lacks C, so resolving in place is not
        // offered, and "RDNV" on the copy contains D, so it may be moved or deleted.
        QTest::newRow("uploaded conflict copy where adding is not allowed")
            << dirConflict << QList<Record>({{QStringLiteral("dir"), "RK", true}, {dirConflict, "RDNV"}})
            << QStringList({open, share, copy, actions, QStringLiteral("MENU_ITEM:MOVE_ITEM::Move and rename …"),
                   QStringLiteral("MENU_ITEM:DELETE_ITEM::Delete local changes")});
        // Differs from the row before by the missing D on the copy: "RNV" in place of "RDNV" takes
        // away both the move and the delete entry.
        QTest::newRow("conflict copy that may not be deleted")
            << dirConflict << QList<Record>({{QStringLiteral("dir"), "RK", true}, {dirConflict, "RNV"}})
            << QStringList({open, share, copy, actions});
        // Without R the share entry is replaced by a disabled explanation at the same position,
        // while both link entries stay enabled.
        QTest::newRow("no resharing") << QStringLiteral("a.txt") << QList<Record>({{QStringLiteral("a.txt"), "DNV"}})
                                      << QStringList({open,
                                             QStringLiteral("MENU_ITEM:DISABLED:d:Resharing this file is not allowed"),
                                             copy, actions});
        // The mangled name alone brings this about. The internal link is left out altogether,
        // whereas opening and sharing remain visible but disabled.
        QTest::newRow("inside an encrypted folder")
            << QStringLiteral("a.txt")
            << QList<Record>({{QStringLiteral("a.txt"), "RDNV", false,
                   EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted, "0123abcd"}})
            << QStringList({openDisabled, shareDisabled, actions});
    }

    // Works on the real file plus the records of the row; a row without a record for the item
    // describes a file that was not uploaded yet.
    void menuEntries()
    {
        QFETCH(QString, item);
        QFETCH(QList<Record>, records);
        QFETCH(QStringList, expected);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::writeFile(folder->path() + item, "content"));
        for (const Record &record : records)
            writeRecord(folder, record);
        // Compares the whole list, so the order of the entries and the absence of any further
        // entry are part of what each row checks.
        QCOMPARE(menu({folder->path() + item}), expected);
    }

    // Each row gives the lock as the journal holds it. The two information lines come first in the
    // menu, and the lock or unlock entry stands directly after the first regular entry.
    void lockEntries_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<QStringList>("expected");
        const QStringList rest = {QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser"),
            QStringLiteral("MENU_ITEM:SHARE::Share options"),
            QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link"),
            QStringLiteral("MENU_ITEM:FILE_ACTIONS:d:File actions")};
        // The minutes are the expected text, not computed from the row: 150 seconds left are shown
        // as 2 minutes, 630 as 10, and a lock that ended 100 seconds ago as 0, not as a negative
        // number.
        const auto info = [](const QString &owner, int minutes) {
            return QStringList({QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:Locked by ") + owner,
                QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:Expires in %1 minutes").arg(minutes)});
        };
        QTest::newRow("unlocked") << false << QString() << 0 << qint64(0)
                                  << QStringList({rest.at(0), QStringLiteral("MENU_ITEM:LOCK_FILE::Lock file"),
                                         rest.at(1), rest.at(2), rest.at(3)});
        // lockEntries stores the display name with a line break in it. The protocol is made of
        // lines, so the name has to arrive as "Bob Smith"; a raw break would cut the entry in two.
        QTest::newRow("locked by another user, name on one line")
            << true << QStringLiteral("bob") << 0 << qint64(150) << info(QStringLiteral("Bob Smith"), 2) + rest;
        QTest::newRow("lock ended") << true << QStringLiteral("bob") << 0 << qint64(-100)
                                    << info(QStringLiteral("Bob Smith"), 0) + rest;
        // The display name is Bob Smith here as well. Unlocking is offered because the owner id is
        // alice, the user's own, so the decision must rest on the id and not on the name shown.
        QTest::newRow("locked by the user") << true << QStringLiteral("alice") << 0 << qint64(630)
                                            << info(QStringLiteral("Bob Smith"), 10)
                + QStringList({rest.at(0), QStringLiteral("MENU_ITEM:UNLOCK_FILE::Unlock file")}) + rest.mid(1);
    }

    void lockEntries()
    {
        QFETCH(bool, locked);
        QFETCH(QString, owner);
        QFETCH(int, ownerType);
        QFETCH(qint64, secondsLeft);
        QFETCH(QStringList, expected);
        FolderFixture fixture;
        // Needed for the lock entries: the "uploaded file" row of menuEntries has the same record
        // without this capability, and its menu has no LOCK_FILE.
        fixture.dav.account->setCapabilities(
            {{QStringLiteral("files"), QVariantMap({{QStringLiteral("locking"), QStringLiteral("1.0")}})}});
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("a.txt"), "content"));
        writeRecord(folder, {QStringLiteral("a.txt"), "RDNVW"}, [&](SyncJournalFileRecord &record) {
            record._lockInfo.edit()._locked = locked;
            record._lockInfo.edit()._lockOwnerId = owner;
            record._lockInfo.edit()._lockOwnerDisplayName = QStringLiteral("Bob\nSmith");
            record._lockInfo.edit()._lockOwnerType = ownerType;
            // The times left lie within a minute, so that the count does not depend on the test's speed.
            record._lockInfo.edit()._lockTime = QDateTime::currentSecsSinceEpoch();
            // Counted from the lock time set just above. A negative value, such as -100, therefore
            // puts the end of the lock in the past while the record still says locked.
            record._lockInfo.edit()._lockTimeout = secondsLeft;
        });
        QCOMPARE(menu({folder->path() + QStringLiteral("a.txt")}), expected);
    }

    // An empty expected string means that there is no encrypt entry at all, which is not the same
    // as the disabled entry of the "not uploaded yet" row.
    void encryptEntry_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty top-level folder")
            << QStringLiteral("e") << QString() << true << QStringLiteral("MENU_ITEM:ENCRYPT::Encrypt");
        QTest::newRow("not uploaded yet")
            << QStringLiteral("e") << QString() << false << QStringLiteral("MENU_ITEM:ENCRYPT:d:Encrypt");
        // A hidden file does not count as content, so the folder passes as empty, in contrast to
        // the next row with file.txt.
        QTest::newRow("only a hidden file")
            << QStringLiteral("e") << QStringLiteral(".hidden") << true << QStringLiteral("MENU_ITEM:ENCRYPT::Encrypt");
        QTest::newRow("holds a file") << QStringLiteral("e") << QStringLiteral("file.txt") << true << QString();
        // The folder is empty and has a record like the first row, so its depth alone has to
        // suppress the entry.
        QTest::newRow("not at the top") << QStringLiteral("top/e") << QString() << true << QString();
    }

    void encryptEntry()
    {
        QFETCH(QString, directory);
        QFETCH(QString, content);
        QFETCH(bool, uploaded);
        QFETCH(QString, expected);
        FolderFixture fixture;
        fixture.dav.account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap({{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}})}});
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(QDir().mkpath(folder->path() + directory));
        if (!content.isEmpty())
            QVERIFY(FolderFixture::writeFile(folder->path() + directory + QLatin1Char('/') + content, "x"));
        // The parent gets a record too, so that "top/e" cannot lose its entry merely because the
        // folder above it is unknown to the journal.
        if (directory.contains(QLatin1Char('/')))
            writeRecord(folder, {QStringLiteral("top"), "RDNVCK", true});
        if (uploaded)
            writeRecord(folder, {directory, "RDNVCK", true});
        const QStringList entries = menu({folder->path() + directory});
        // The rest of the menu is left to menuEntries. Comparing the filtered list, not just its
        // first element, also catches an entry that appears twice.
        const QStringList encrypt = entries.filter(QStringLiteral("ENCRYPT"));
        QCOMPARE(encrypt, expected.isEmpty() ? QStringList() : QStringList({expected}));
    }

    // Each expected empty list stands for a reply that did arrive with nothing in it, because
    // menu() adds a marker when BEGIN is missing.
    void menuNeedsOneFolderAndAConnection()
    {
        FolderFixture fixture;
        Folder *first = fixture.addFolder(QStringLiteral("a"));
        Folder *second = fixture.addFolder(QStringLiteral("b"));
        // Paths from two sync folders have no common folder to act on. None of the files named
        // here has to exist.
        QCOMPARE(
            menu({first->path() + QStringLiteral("x.txt"), second->path() + QStringLiteral("y.txt")}), QStringList());
        QCOMPARE(menu({QStringLiteral("/nowhere/x.txt")}), QStringList());
        QCOMPARE(menu({QString()}), QStringList());
        // Two items of one folder without virtual files get no entries.
        QCOMPARE(
            menu({first->path() + QStringLiteral("x.txt"), first->path() + QStringLiteral("z.txt")}), QStringList());
        // Comes last because it changes the state for everything after it. The path is one inside
        // a sync folder, so the lost connection is what empties the menu.
        fixture.disconnect();
        QCOMPARE(menu({first->path() + QStringLiteral("x.txt")}), QStringList());
    }

    // Availability entries of a selection in a folder with suffix placeholders: each item's
    // availability, merged over the selection.
    void availabilityEntries_data()
    {
        // Each item: "h" hydrated or "d" a placeholder, "-" and its pin state; "missing" has no record.
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("expected");
        // Builds the three entries that appear together: a disabled line that states the current
        // availability, then the two actions. True enables an action, false puts "d" in its flags.
        const auto entries = [](const QString &current, bool makeLocal, bool freeSpace) {
            return QStringList({QStringLiteral("MENU_ITEM:CURRENT_PIN:d:") + current,
                QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:")
                    + (makeLocal ? QStringLiteral(":") : QStringLiteral("d:"))
                    + QStringLiteral("Make always available locally"),
                QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:") + (freeSpace ? QStringLiteral(":") : QStringLiteral("d:"))
                    + QStringLiteral("Free up local space")});
        };
        // Both items are on disk but just one is pinned, so the merged state falls back to the
        // weaker "currently". Both actions would still change something and are enabled.
        QTest::newRow("always local and hydrated")
            << QStringList({QStringLiteral("h-local"), QStringLiteral("h-unspecified")})
            << entries(QStringLiteral("Currently available locally"), true, true);
        // The item without a record adds nothing to the merge, so the pinned one decides alone.
        // Making it local would change nothing, hence the disabled action.
        QTest::newRow("always local alone") << QStringList({QStringLiteral("h-local"), QStringLiteral("missing")})
                                            << entries(QStringLiteral("Always available locally"), false, true);
        QTest::newRow("dehydrated and online only")
            << QStringList({QStringLiteral("d-unspecified"), QStringLiteral("d-online")})
            << entries(QStringLiteral("Available online only"), true, false);
        // Opposite states in one selection merge to "some", and both actions are enabled because
        // each would change one of the two items.
        QTest::newRow("always local and online only")
            << QStringList({QStringLiteral("h-local"), QStringLiteral("d-online")})
            << entries(QStringLiteral("Some available online only"), true, true);
        QTest::newRow("nothing known") << QStringList({QStringLiteral("missing"), QStringLiteral("missing")})
                                       << QStringList();
    }

    // Turns each item code into a file record and a pin state. "h-local" becomes an ordinary file
    // pinned to stay local, "d-online" a placeholder that is online only.
    void availabilityEntries()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, expected);
        // The suffix mode comes from a plugin, so its folder must be on the library path before
        // addFolder asks for that mode.
        QCoreApplication::addLibraryPath(QStringLiteral(VFS_SUFFIX_PLUGIN_DIR));
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/"), Vfs::WithSuffix);
        QVERIFY(folder);
        QVERIFY(folder->vfsState()->virtualFilesEnabled());
        QStringList paths;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QString name = QStringLiteral("item%1").arg(i);
            paths.append(folder->path() + name);
            const QStringList parts = items.at(i).split(QLatin1Char('-'));
            // "missing" has no dash and splits into one part. Its path is already in the selection
            // at this point, but the journal learns nothing about it.
            if (parts.size() < 2)
                continue;
            // The type goes through the adjust function because Record can express just a file or
            // a directory, not a placeholder.
            writeRecord(folder, {name, "RDNVW"}, [&](SyncJournalFileRecord &record) {
                record._type
                    = parts.at(0) == QLatin1String("h") ? TirvoEnums::ItemTypeFile : TirvoEnums::ItemTypeVirtualFile;
            });
            const PinState pin = parts.at(1) == QLatin1String("local") ? PinState::AlwaysLocal
                : parts.at(1) == QLatin1String("online")               ? PinState::OnlineOnly
                                                                       : PinState::Unspecified;
            // Pin states are kept in the journal apart from the file record and are keyed by the
            // path relative to the folder, so they need this second write.
            QVERIFY(folder->journalDb().internalPinStates().setForPath(name.toUtf8(), pin));
        }
        QCOMPARE(menu(paths), expected);
    }

    // The two commands go out in one write, the file first. A box for the file would be the one
    // answered below, and its title would not name "a/b".
    void encryptWithoutKeysTellsTheUser()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("a/b")));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("file.txt"), "x"));
        writeRecord(folder, {QStringLiteral("a/b"), "RDNVCK", true});
        SocketApiClient client(socketPath());
        // A file is only logged; the directory without keys gets the box.
        client.send("ENCRYPT:" + QFile::encodeName(folder->path())
            + "file.txt\nENCRYPT:" + QFile::encodeName(folder->path()) + "a/b/\n");
        QTRY_VERIFY(GuiTest::openMessageBox());
        const GuiTest::AnsweredMessageBox box = GuiTest::answerMessageBox(QMessageBox::Ok);
        // The title gives the path relative to the sync folder and without the trailing slash that
        // the command carried.
        QCOMPARE(box.title, QStringLiteral("Failed to encrypt folder at \"a/b\""));
        QCOMPARE(box.text,
            QStringLiteral(
                "The account %1 does not have end-to-end encryption configured. Please configure this in your "
                "account settings to enable folder encryption.")
                .arg(fixture.dav.account->prettyName()));
    }

    void encrypt_data()
    {
        QTest::addColumn<bool>("metadataRefused");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("encrypted") << false << QStringLiteral("Folder encrypted successfully")
                                   << QStringLiteral("The following folder was encrypted successfully: \"enc\"");
        QTest::newRow("metadata refused")
            << true << QStringLiteral("Failed to encrypt folder")
            << QStringLiteral("Could not encrypt the following folder: \"enc\".\n\nServer replied with error: Failed "
                              "to upload metadata");
    }

    // With the user's keys in place the folder is encrypted on the server, and the user is told the
    // outcome, the server's error included.
    void encrypt()
    {
        QFETCH(bool, metadataRefused);
        QFETCH(QString, title);
        QFETCH(QString, text);
        FolderFixture fixture;
        // The account needs the API version and the user's keys before the command; without keys
        // the outcome would be the box that encryptWithoutKeysTellsTheUser expects.
        TestHelpers::setEncryptionApiVersion(fixture.dav.account, QStringLiteral("2.0"));
        TestHelpers::useUserKeys(fixture.dav.account, Testing::E2eeModel::makeUserKeys(QStringLiteral("alice")));
        QVERIFY(fixture.dav.account->e2e()->isInitialized());
        // The folder is created on the server and reaches the journal through a real sync, because
        // the encryption needs an item with a file id that the server knows.
        fixture.dav.tree.addFolder(QStringLiteral("enc"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        // The server model lists its encrypted folders by file id, so the id is kept here for the
        // lookup at the end.
        const QByteArray fileId = QByteArray::number(fixture.dav.tree.item(QStringLiteral("enc")).fileId);
        // The fault is added after the sync, so it meets the encryption alone. It answers the
        // upload of the metadata with 500, a step that comes after the folder has been marked as
        // encrypted.
        if (metadataRefused) {
            fixture.dav.model.addFault("POST", fixture.dav.model.e2ee().apiPath(2) + QStringLiteral("meta-data/*"),
                Testing::Fault::reply(Testing::E2eeModel::failure(500)));
        }

        SocketApiClient client(socketPath());
        client.send("ENCRYPT:" + QFile::encodeName(folder->path()) + "enc\n");
        QTRY_VERIFY(GuiTest::openMessageBox());
        const GuiTest::AnsweredMessageBox box = GuiTest::answerMessageBox(QMessageBox::Ok);
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        // Shows how far the server got. The folder is marked as encrypted in both rows; with the
        // refused upload its metadata stays empty, so isEmpty() equals metadataRefused.
        const Testing::E2eeModel::Folder onServer = fixture.dav.model.e2ee().folders().value(fileId);
        QVERIFY(onServer.encrypted);
        QCOMPARE(onServer.metadata.isEmpty(), metadataRefused);
        // The lock taken for the encryption has to be given back after a failure too, or the
        // folder would stay locked on the server.
        QVERIFY(onServer.lockToken.isEmpty());
    }

    // Sharing and links

    void shareReplies()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("dir")));
        writeRecord(folder, {QStringLiteral("dir"), "RDNVCK", true});
        writeRecord(folder,
            {QStringLiteral("secret.txt"), "RDNV", false,
                EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted, "abcd"});
        QSignalSpy opened(fixture.socketApi.get(), &SocketApi::shareCommandReceived);
        SocketApiClient client(socketPath());
        // Takes the greeting off the connection, so that nextLines(5) below begins with the first
        // reply.
        QVERIFY(client.nextLine().startsWith(QLatin1String("REGISTER_PATH:")));
        const QString base = folder->path();
        // Five requests in a row must give five replies in the same order. They cover a path
        // outside, the sync folder itself, an item without a record, an item with a mangled name,
        // and a folder that can be shared.
        client.send("SHARE:/nowhere/x.txt\n");
        // The folder's path ends in a slash, which chopped(1) removes. The sync folder itself has
        // no record and is answered as not synced.
        client.send((QStringLiteral("SHARE:") + base.chopped(1) + QLatin1Char('\n')).toUtf8());
        client.send((QStringLiteral("SHARE:") + base + QStringLiteral("new.txt\n")).toUtf8());
        client.send((QStringLiteral("SHARE:") + base + QStringLiteral("secret.txt\n")).toUtf8());
        client.send((QStringLiteral("SHARE:") + base + QStringLiteral("dir/\n")).toUtf8());
        QCOMPARE(client.nextLines(5),
            QStringList(
                {QStringLiteral("SHARE:NOP:/nowhere/x.txt"), QStringLiteral("SHARE:NOTSYNCED:") + base.chopped(1),
                    QStringLiteral("SHARE:NOTSYNCED:") + base + QStringLiteral("new.txt"),
                    QStringLiteral("SHARE:NOP:") + base + QStringLiteral("secret.txt"),
                    QStringLiteral("SHARE:OK:") + base + QStringLiteral("dir/")}));
        // Of the five requests the last one alone opens the share view. The signal carries the
        // path without its trailing slash, while the reply repeats the path just as it was sent.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toString(), base + QStringLiteral("dir"));
        fixture.disconnect();
        client.send((QStringLiteral("SHARE:") + base + QStringLiteral("dir\n")).toUtf8());
        // The folder that can no longer sync is withdrawn first.
        QCOMPARE(client.nextLines(2),
            QStringList({QStringLiteral("UNREGISTER_PATH:") + base.chopped(1),
                QStringLiteral("SHARE:NOTCONNECTED:") + base + QStringLiteral("dir")}));
    }

    void privateLinks()
    {
        FolderFixture fixture;
        // Takes the URLs that would otherwise go to the desktop's browser and mail program, and
        // keeps them for the checks below.
        GuiTest::RecordingUrlOpener opener;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        writeRecord(folder, {QStringLiteral("a.txt"), "RDNV"});
        SocketApiClient client(socketPath());
        const QByteArray path = QFile::encodeName(folder->path() + QStringLiteral("a.txt"));
        // Emptied first, so that any text found afterwards must come from the command.
        QGuiApplication::clipboard()->clear();
        client.send("COPY_PRIVATE_LINK:" + path + "\n");
        QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        const QString link = QGuiApplication::clipboard()->text();
        QVERIFY2(link.startsWith(fixture.dav.account->url().toString()), qPrintable(link));

        client.send("EMAIL_PRIVATE_LINK:" + path + "\nOPEN_PRIVATE_LINK:" + path + "\n");
        QTRY_COMPARE(opener.opened.size(), 2);
        // Each command looks the link up on its own, so either may open first.
        const bool mailFirst = opener.opened.at(0).scheme() == QLatin1String("mailto");
        const QUrl mail = opener.opened.at(mailFirst ? 0 : 1);
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        // The values are percent-encoded inside the mailto URL. Full decoding is needed to compare
        // them with the plain subject and with the link copied earlier.
        QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
            QStringLiteral("I shared something with you"));
        QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), link);
        QCOMPARE(opener.opened.at(mailFirst ? 1 : 0), QUrl(link));
        // Nothing is answered, and nothing happens for an item the server does not know.
        client.send("OPEN_PRIVATE_LINK:" + QFile::encodeName(folder->path()) + "new.txt\n");
        // The version reply serves as a barrier. The greeting is the sole line before it, which
        // shows that none of the link commands wrote a reply.
        QCOMPARE(client.linesBeforeVersionReply(),
            QStringList({QStringLiteral("REGISTER_PATH:") + folder->path().chopped(1)}));
        QCOMPARE(opener.opened.size(), 2);
    }

    // The encrypted folder is sent first and the share second. When the DELETE for the share
    // arrives, the first command has been read as well, so a total of one DELETE shows that the
    // encrypted folder was left alone.
    void leaveShare()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        writeRecord(folder, {QStringLiteral("shared.txt"), "SRDNV"});
        writeRecord(folder,
            {QStringLiteral("e2ee"), "RDNV", true, EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted});
        fixture.dav.tree.addFile(QStringLiteral("shared.txt"), QByteArray("x"));
        SocketApiClient client(socketPath());
        client.send("LEAVESHARE:" + QFile::encodeName(folder->path())
            + "e2ee/\nLEAVESHARE:" + QFile::encodeName(folder->path()) + "shared.txt\n");
        QTRY_COMPARE(
            fixture.dav.server.requests("DELETE", TestHelpers::DavServer::davPath(QStringLiteral("shared.txt"))).size(),
            1);
        const QList<Testing::ServerRequest> requests = fixture.dav.server.requests();
        // Counts over all paths, because the check above would not notice a DELETE sent for some
        // other item.
        QCOMPARE(std::count_if(requests.cbegin(), requests.cend(),
                     [](const Testing::ServerRequest &request) { return request.method == "DELETE"; }),
            1);
    }

    // Editing in the browser: the menu offers it when the server has an editor for the type; the
    // command asks the server for the page and opens it, unless it is no web page.
    void editInTheBrowser_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("opened");
        QTest::newRow("web page") << QStringLiteral("https://editor.invalid/edit/7") << true;
        // The address comes from the server's answer, so a scheme other than the web must not be
        // handed to the desktop. Here the command ends without opening anything, as it does for an
        // answer without an address.
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("no page") << QString() << false;
    }

    void editInTheBrowser()
    {
        QFETCH(QString, page);
        QFETCH(bool, opened);
        FolderFixture fixture;
        GuiTest::RecordingUrlOpener opener;
        const QString api = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");
        // Announces one editor for text/plain, the type of "a b.txt". This is what makes the menu
        // offer EDIT.
        fixture.dav.ocs.setEndpoint(api,
            {200, QStringLiteral("OK"),
                QJsonObject {{QStringLiteral("editors"),
                                 QJsonObject {{QStringLiteral("text"),
                                     QJsonObject {{QStringLiteral("id"), QStringLiteral("text")},
                                         {QStringLiteral("name"), QStringLiteral("Text")},
                                         {QStringLiteral("mimetypes"), QJsonArray {QStringLiteral("text/plain")}},
                                         {QStringLiteral("optionalMimetypes"), QJsonArray()}}}}},
                    {QStringLiteral("creators"), QJsonObject()}},
                200, {}});
        // For the "no page" row the answer is an empty object, so the request succeeds but the url
        // field is absent.
        fixture.dav.ocs.setEndpoint(api + QStringLiteral("/open"),
            {200, QStringLiteral("OK"),
                page.isEmpty() ? QJsonValue(QJsonObject()) : QJsonValue(QJsonObject {{QStringLiteral("url"), page}}),
                200, {}});
        // The editors arrive asynchronously and are stored in the account's capabilities. Without
        // the wait the menu could be asked before they are known.
        fixture.dav.account->fetchDirectEditors(fixture.dav.account->url(), QStringLiteral("1"));
        QTRY_VERIFY(!fixture.dav.account->capabilities().directEditors().isEmpty());
        // Mapped to /docs on the server, so that the local path and the path sent to the editor
        // differ. The space in the file name shows whether the parameter is encoded and decoded
        // properly.
        Folder *folder = fixture.addFolder(QStringLiteral("f"), QStringLiteral("/docs"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("a b.txt"), "plain text"));
        writeRecord(folder, {QStringLiteral("a b.txt"), "RDNVW"});
        // Looks at the first entry alone, as EDIT comes before the regular entries.
        QCOMPARE(menu({folder->path() + QStringLiteral("a b.txt")}).value(0),
            QStringLiteral("MENU_ITEM:EDIT::Open in browser"));

        SocketApiClient client(socketPath());
        client.send("EDIT:" + QFile::encodeName(folder->path()) + "a b.txt\n");
        QTRY_COMPARE(fixture.dav.server.requests("POST", api + QStringLiteral("/open")).size(), 1);
        const Testing::ServerRequest request
            = fixture.dav.server.requests("POST", api + QStringLiteral("/open")).first();
        // A POST carries its parameters form-encoded in the body.
        const QUrlQuery parameters(QString::fromUtf8(request.body));
        // The path sent is the one on the server, made of the remote folder and the item: "/docs"
        // and "a b.txt" give "/docs/a b.txt".
        QCOMPARE(
            parameters.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/docs/a b.txt"));
        QCOMPARE(parameters.queryItemValue(QStringLiteral("editorId")), QStringLiteral("text"));
        // The job has handled the answer when it is gone.
        QTRY_VERIFY(fixture.socketApi.get()->findChildren<JsonApiJob *>().isEmpty());
        QCOMPARE(opener.opened, opened ? QList<QUrl>({QUrl(page)}) : QList<QUrl>());
    }

    // An empty method means that the command must not lead to any request at all.
    void lockRequests_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("lock") << QStringLiteral("LOCK_FILE") << false << QString() << true << QByteArray("LOCK");
        QTest::newRow("unlock own lock") << QStringLiteral("UNLOCK_FILE") << true << QStringLiteral("alice") << true
                                         << QByteArray("UNLOCK");
        QTest::newRow("unlock another user's lock")
            << QStringLiteral("UNLOCK_FILE") << true << QStringLiteral("bob") << true << QByteArray();
        QTest::newRow("lock while not connected")
            << QStringLiteral("LOCK_FILE") << false << QString() << false << QByteArray();
    }

    void lockRequests()
    {
        QFETCH(QString, command);
        QFETCH(bool, locked);
        QFETCH(QString, owner);
        QFETCH(bool, connected);
        QFETCH(QByteArray, method);
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("doc.txt"), QByteArray("doc"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // The sync creates the record for doc.txt, and settling lets the folder come to rest, so
        // that no sync of its own sends requests while they are counted.
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QByteArray("doc.txt"), &record));
        // Changes the lock fields alone and keeps the rest of the synced record, so the item stays
        // a known file with its real id and etag.
        record._lockInfo.edit()._locked = locked;
        record._lockInfo.edit()._lockOwnerId = owner;
        QVERIFY(folder->journalDb().setFileRecord(record));
        if (!connected)
            fixture.disconnect();
        // Taken after the sync and after any disconnect, so that the comparison below sees what
        // the command adds and nothing else.
        const qsizetype before = fixture.dav.server.requests().size();
        SocketApiClient client(socketPath());
        client.send((command + QLatin1Char(':') + folder->path() + QStringLiteral("doc.txt\n")).toUtf8());
        const QString davPath = TestHelpers::DavServer::davPath(QStringLiteral("doc.txt"));
        if (!method.isEmpty()) {
            QTRY_COMPARE(fixture.dav.server.requests(method, davPath).size(), 1);
            QVERIFY(folder->selfSchedule().isScheduledSoon());
        } else {
            // The lines are not needed; the call waits until the command before the version
            // request has been read. Only then does an unchanged count mean something.
            client.linesBeforeVersionReply();
            QCOMPARE(fixture.dav.server.requests().size(), before);
        }
    }

    // A lock goes to the server only for an item inside the folder reached without a link: not for
    // the folder itself, a link, or an item below a link to elsewhere.
    void lockOnlyItemsInsideTheFolder()
    {
        FolderFixture fixture;
        fixture.dav.tree.addFile(QStringLiteral("doc.txt"), QByteArray("doc"));
        fixture.dav.tree.addFile(QStringLiteral("other.txt"), QByteArray("other"));
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::sync(folder));
        QVERIFY(FolderFixture::settle(folder));
        QTemporaryDir outside;
        QVERIFY(FolderFixture::writeFile(outside.filePath(QStringLiteral("x/doc.txt")), "outside"));
        // The link leads to a folder outside that holds its own doc.txt, so "link/doc.txt" names
        // an existing file that does not belong to the sync folder.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("x")), folder->path() + QStringLiteral("link")));
        // This link points at a synced file inside the folder. It is refused all the same, because
        // the item named is the link and not the file behind it.
        QVERIFY(QFile::link(folder->path() + QStringLiteral("doc.txt"), folder->path() + QStringLiteral("item.txt")));

        SocketApiClient client(socketPath());
        const QStringList refused = {folder->path(), folder->path().chopped(1),
            folder->path() + QStringLiteral("item.txt"), folder->path() + QStringLiteral("link/doc.txt")};
        // The permitted item goes last. Once its LOCK reaches the server, the four refused
        // commands before it have been read.
        for (const QString &path : refused + QStringList {folder->path() + QStringLiteral("other.txt")})
            client.send(("LOCK_FILE:" + path + QLatin1Char('\n')).toUtf8());
        const QString other = TestHelpers::DavServer::davPath(QStringLiteral("other.txt"));
        QTRY_COMPARE(fixture.dav.server.requests("LOCK", other).size(), 1);
        // Every request made has been answered once none is left in the account.
        QTRY_VERIFY(fixture.accountState->account()->findChildren<LockFileStateRequest *>().isEmpty());
        // Collects the paths of all LOCK requests, so that a lock sent for any other item shows up
        // in the comparison by its path.
        QStringList locked;
        for (const auto &request : fixture.dav.server.requests()) {
            if (request.method == "LOCK")
                locked.append(request.path);
        }
        QCOMPARE(locked, QStringList {other});
    }

    // File commands

    void deleteItem_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("confirmed") << QMessageBox::Yes << true;
        QTest::newRow("declined") << QMessageBox::No << false;
    }

    void deleteItem()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, deleted);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        const QString file = folder->path() + conflictName;
        QVERIFY(FolderFixture::writeFile(file, "local"));
        // The plain file beside the copy must survive both answers. It shows that deleting works
        // on the copy and not on the name the copy derives from.
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("c.txt"), "server"));
        SocketApiClient client(socketPath());
        client.send("DELETE_ITEM:" + QFile::encodeName(file) + "\n");
        // The question does not block the command, so the test has to wait until the box is open
        // before it answers.
        QTRY_VERIFY(GuiTest::openMessageBox());
        const GuiTest::AnsweredMessageBox box = GuiTest::answerMessageBox(answer);
        QCOMPARE(box.title, QStringLiteral("Confirm deletion"));
        QTRY_COMPARE(QFile::exists(file), !deleted);
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("c.txt")));
        // No reply.
        QCOMPARE(client.linesBeforeVersionReply(),
            QStringList({QStringLiteral("REGISTER_PATH:") + folder->path().chopped(1)}));
    }

    // A path that cleans to one inside the folder while the kernel follows a link out of it acts on
    // the cleaned path, which is not there; an item below a linked folder and a link itself are
    // refused. Nothing outside changes.
    void pathsThroughLinksAreRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("delete") << QStringLiteral("DELETE_ITEM");
        QTest::newRow("move") << QStringLiteral("MOVE_ITEM");
        QTest::newRow("resolve") << QStringLiteral("RESOLVE_CONFLICT");
    }

    void pathsThroughLinksAreRefused()
    {
        QFETCH(QString, command);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        RecordingPrompts prompts(fixture.socketApi.get());
        // A usable target, so that a move which was not refused would succeed and leave moved.txt,
        // which is looked for at the end.
        prompts.chosenTarget = QUrl::fromLocalFile(folder->path() + QStringLiteral("moved.txt"));
        QTemporaryDir outside;
        const QString victim = outside.filePath(conflictName);
        QVERIFY(FolderFixture::writeFile(victim, "keep"));
        const QString victimBelowLink = outside.filePath(QStringLiteral("x/") + conflictName);
        QVERIFY(FolderFixture::writeFile(victimBelowLink, "keep too"));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("x")), folder->path() + QStringLiteral("link")));
        // The link carries a conflict name of its own, so that the resolve command cannot turn it
        // down just for its name.
        const QString itemLink = folder->path() + QStringLiteral("itemlink (conflicted copy 2024-05-01 101010).txt");
        QVERIFY(QFile::link(victim, itemLink));

        SocketApiClient client(socketPath());
        // In the first path the kernel follows link to the folder x outside, goes up with ".." and
        // lands on the victim file. Cleaned as text, the same path becomes the conflict name
        // directly in the sync folder, where no such file exists.
        const QStringList paths = {folder->path() + QStringLiteral("link/../") + conflictName, itemLink,
            folder->path() + QStringLiteral("link/") + conflictName};
        for (const QString &path : paths)
            client.send((command + QLatin1Char(':') + path + QLatin1Char('\n')).toUtf8());
        // The queued commands have run once a later request is answered and events were processed.
        QCOMPARE(client.linesBeforeVersionReply().size(), 1);
        QCoreApplication::processEvents();
        QVERIFY(!GuiTest::openMessageBox());
        QCOMPARE(FolderFixture::readFile(victim), QByteArray("keep"));
        QCOMPARE(FolderFixture::readFile(victimBelowLink), QByteArray("keep too"));
        QVERIFY(QFileInfo(itemLink).isSymLink());
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("moved.txt")));
        // Prompts, if any, saw only the cleaned path inside the folder, never the link.
        for (const QStringList &conflict : std::as_const(prompts.conflicts))
            QCOMPARE(conflict.at(1), folder->path() + conflictName);
        for (const QUrl &proposed : std::as_const(prompts.proposedTargets))
            QVERIFY(!proposed.toLocalFile().contains(QLatin1String("itemlink")));
        // Of the three paths just the first cleans to one inside the folder without a link, so at
        // most one prompt of each kind can have been shown.
        QVERIFY(prompts.conflicts.size() <= 1 && prompts.proposedTargets.size() <= 1);
    }

    // The sync folder itself is neither deleted nor moved, with or without its trailing slash: the
    // commands act only on items inside it.
    void syncRootStays_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("delete") << QStringLiteral("DELETE_ITEM");
        QTest::newRow("move") << QStringLiteral("MOVE_ITEM");
    }

    void syncRootStays()
    {
        QFETCH(QString, command);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("a.txt"), "keep"));
        RecordingPrompts prompts(fixture.socketApi.get());
        QTemporaryDir elsewhere;
        // A target in another temporary folder, free to be used, so that an accepted move of the
        // whole sync folder would succeed and be noticed.
        prompts.chosenTarget = QUrl::fromLocalFile(elsewhere.filePath(QStringLiteral("moved")));

        SocketApiClient client(socketPath());
        // Both spellings have to be recognised as the sync folder; a plain comparison with the
        // folder's path would match just the one with the slash.
        for (const QString &root : {folder->path(), folder->path().chopped(1)})
            client.send((command + QLatin1Char(':') + root + QLatin1Char('\n')).toUtf8());
        // The queued commands have run once a later request is answered and events were processed.
        QCOMPARE(client.linesBeforeVersionReply().size(), 1);
        QCoreApplication::processEvents();
        QVERIFY(!GuiTest::openMessageBox());
        QVERIFY(prompts.proposedTargets.isEmpty());
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("a.txt")), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(elsewhere.filePath(QStringLiteral("moved"))));
    }

    // The proposal drops the conflict suffix and stays in the same folder when that folder allows
    // adding. Without C it goes to the top of the sync folder, so "dir/c.txt" becomes "c.txt"; a
    // new file keeps its name.
    void moveItem_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QByteArray>("parentPermissions");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("conflict copy, writable folder")
            << QStringLiteral("dir/") + conflictName << QByteArray("RDNVCK") << QStringLiteral("dir/c.txt");
        QTest::newRow("conflict copy, folder without C")
            << QStringLiteral("dir/") + conflictName << QByteArray("RDNVK") << QStringLiteral("c.txt");
        QTest::newRow("new file, folder without C")
            << QStringLiteral("dir/new.txt") << QByteArray("RK") << QStringLiteral("new.txt");
    }

    // The item is on disk while the journal knows the parent alone, so the parent's permissions
    // decide the proposal.
    void moveItem()
    {
        QFETCH(QString, item);
        QFETCH(QByteArray, parentPermissions);
        QFETCH(QString, proposed);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        RecordingPrompts prompts(fixture.socketApi.get());
        writeRecord(folder, {QStringLiteral("dir"), parentPermissions, true});
        QVERIFY(FolderFixture::writeFile(folder->path() + item, "local"));
        SocketApiClient client(socketPath());

        // Cancelled: nothing changes.
        client.send("MOVE_ITEM:" + QFile::encodeName(folder->path() + item) + "\n");
        // The prompt is recorded before it is answered with the empty URL. One entry therefore
        // means that the cancelled round has been asked.
        QTRY_COMPARE(prompts.proposedTargets.size(), 1);
        QCOMPARE(prompts.saveCaptions.first(), QStringLiteral("Select new location …"));
        QCOMPARE(prompts.proposedTargets.first(), QUrl::fromLocalFile(folder->path() + proposed));
        QVERIFY(QFile::exists(folder->path() + item));

        // Chosen: the item moves, to a new name or replacing what is there.
        const QString target = folder->path() + QStringLiteral("elsewhere.txt");
        prompts.chosenTarget = QUrl::fromLocalFile(target);
        client.send("MOVE_ITEM:" + QFile::encodeName(folder->path() + item) + "\n");
        QTRY_COMPARE(FolderFixture::readFile(target), QByteArray("local"));
        QVERIFY(!QFile::exists(folder->path() + item));
        // The source is written again with other content while the target still exists. Reading
        // "again" from the target shows that the second move replaced the first file.
        QVERIFY(FolderFixture::writeFile(folder->path() + item, "again"));
        client.send("MOVE_ITEM:" + QFile::encodeName(folder->path() + item) + "\n");
        QTRY_COMPARE(FolderFixture::readFile(target), QByteArray("again"));
    }

    // The program's own save dialog opens without waiting, at the proposed place; the place chosen
    // there is where the item goes.
    void moveItemThroughTheSaveDialog()
    {
        // No RecordingPrompts here: the API keeps its own prompts, so a real QFileDialog has to be
        // found and operated.
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("new.txt"), "local"));
        SocketApiClient client(socketPath());
        client.send("MOVE_ITEM:" + QFile::encodeName(folder->path()) + "new.txt\n");
        QTRY_VERIFY(GuiTest::openModal<QFileDialog>());
        QFileDialog *dialog = GuiTest::openModal<QFileDialog>();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select new location …"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->selectedFiles(), QStringList {QDir::cleanPath(folder->path() + QStringLiteral("new.txt"))});
        // Typed in as a new name beside it.
        const QString target = folder->path() + QStringLiteral("moved.txt");
        // The object name belongs to Qt's own widget dialog. A native dialog has no such child, so
        // the test depends on the widget version being in use.
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("moved.txt"));
        QVERIFY(GuiTest::clickFileDialogAccept(dialog));
        // Read without polling, so the move has to be finished by the time the dialog has been
        // accepted.
        QCOMPARE(FolderFixture::readFile(target), QByteArray("local"));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("new.txt")));
    }

    void resolveConflict_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("rejected") << false;
    }

    void resolveConflict()
    {
        QFETCH(bool, accepted);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::settle(folder));
        RecordingPrompts prompts(fixture.socketApi.get());
        prompts.resolve = accepted;
        // Created before the files are written, so that a sync started by the watcher cannot slip
        // by unseen.
        QSignalSpy started(folder, &Folder::syncStarted);
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("dir/") + conflictName, "local"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("dir/plain.txt"), "plain"));
        // The watcher's run for the new files ends before the command, so that only the command
        // can schedule the folder.
        QVERIFY(!started.isEmpty() || started.wait(TestTimeouts::wait));
        QVERIFY(FolderFixture::settle(folder));
        SocketApiClient client(socketPath());
        // The plain file comes first and must not lead to a prompt. If it did, the first recorded
        // conflict would be the wrong one.
        client.send("RESOLVE_CONFLICT:" + QFile::encodeName(folder->path()) + "dir/plain.txt\nRESOLVE_CONFLICT:"
            + QFile::encodeName(folder->path()) + "dir/" + conflictName.toUtf8() + "\n");
        QTRY_COMPARE(prompts.conflicts.size(), 1);
        // The base is a bare file name, whereas the conflict copy and the file it competes with
        // are given as full local paths.
        QCOMPARE(prompts.conflicts.first(),
            QStringList({QStringLiteral("c.txt"), folder->path() + QStringLiteral("dir/") + conflictName,
                folder->path() + QStringLiteral("dir/c.txt")}));
        // The folder is scheduled just when the prompt reports the conflict as resolved; a
        // rejected dialog changes nothing that would need a sync.
        QCOMPARE(folder->selfSchedule().isScheduledSoon(), accepted);
    }

    void pinStatesScheduleTheFolder()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        // The folder has to be at rest first, or a schedule left from its start would pass for the
        // effect of the command.
        QVERIFY(FolderFixture::settle(folder));
        SocketApiClient client(socketPath());
        // The first of the two paths belongs to no sync folder. It must be passed over without
        // ending the command, so that the second path still schedules its folder.
        client.send(
            ("MAKE_AVAILABLE_LOCALLY:/nowhere/x" + QString(QChar(0x1E)) + folder->path() + QStringLiteral("a.txt\n"))
                .toUtf8());
        QTRY_VERIFY(folder->selfSchedule().isScheduledSoon());
    }

    // No file name holds a NUL character: a line with one is refused, whatever its command, before
    // its path reaches anything, and the connection goes on.
    void nulCharactersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("command");
        // The rows come from the class itself: each method whose name begins with "command_" and
        // that the meta-object knows gives one, so a new command is covered without a change here.
        // methodOffset() leaves out the inherited methods. "command_SHARE" gives the command
        // "SHARE".
        const QMetaObject &meta = SocketApi::staticMetaObject;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QByteArray name = meta.method(i).name();
            if (name.startsWith("command_"))
                QTest::newRow(name.constData()) << name.mid(qstrlen("command_"));
        }
    }

    void nulCharactersAreRefused()
    {
        QFETCH(QByteArray, command);
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QVERIFY(FolderFixture::writeFile(folder->path() + QStringLiteral("a.txt"), "keep"));
        writeRecord(folder, {QStringLiteral("a.txt"), "RDNVW"});
        RecordingPrompts prompts(fixture.socketApi.get());
        QSignalSpy actions(fixture.socketApi.get(), &SocketApi::fileActionsCommandReceived);
        SocketApiClient client(socketPath());
        // The NULs are added as a byte array of length two, since a string literal would end at
        // the first one. Cut off there, the path would name "a" inside the sync folder, a path the
        // commands could act on.
        client.send(command + ':' + QFile::encodeName(folder->path()) + "a" + QByteArray(2, '\0') + ".txt\n");
        // One error line and no command's reply stand before the version reply. That the version
        // request is answered at all shows that the connection was kept open.
        QCOMPARE(client.linesBeforeVersionReply(),
            QStringList({QStringLiteral("REGISTER_PATH:") + folder->path().chopped(1),
                QStringLiteral("ERROR:line holds a NUL character")}));
        QCoreApplication::processEvents();
        QVERIFY(!GuiTest::openMessageBox());
        QVERIFY(prompts.conflicts.isEmpty() && prompts.proposedTargets.isEmpty());
        QVERIFY(actions.isEmpty());
        QCOMPARE(FolderFixture::readFile(folder->path() + QStringLiteral("a.txt")), QByteArray("keep"));
    }

    // Neither command looks for the item: a.txt is not created, and /nowhere lies outside every
    // sync folder. The path is merely cleaned, so "/nowhere//x/" arrives as "/nowhere/x".
    void activityAndFileActionsPassThePathOn()
    {
        FolderFixture fixture;
        Folder *folder = fixture.addFolder(QStringLiteral("f"));
        QSignalSpy activity(fixture.socketApi.get(), &SocketApi::fileActivityCommandReceived);
        QSignalSpy actions(fixture.socketApi.get(), &SocketApi::fileActionsCommandReceived);
        SocketApiClient client(socketPath());
        client.send(("ACTIVITY:" + folder->path() + QStringLiteral("a.txt\nFILE_ACTIONS:/nowhere//x/\n")).toUtf8());
        // Waits for the second command. The first was sent before it on the same connection, so
        // its signal must be there already when it is read below.
        QTRY_COMPARE(actions.size(), 1);
        QCOMPARE(activity.first().first().toString(), folder->path() + QStringLiteral("a.txt"));
        QCOMPARE(actions.first().first().toString(), QStringLiteral("/nowhere/x"));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSocketApiCommands)
#include "testsocketapicommands.moc"
