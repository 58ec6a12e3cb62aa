// Pin states in the journal (stored, effective and recursive states, wiping and stale entries) and
// the lock tokens of encrypted folders.
#include "journaltestsupport.h"
#include "syncjournaldb.h"

#include <QTest>

using namespace Qiv;

namespace {

// "path=state" entries, state as its number.
void storeStates(SyncJournalDb &journal, const QStringList &rows)
{
    // "A=1" stores state 1 for the path "A", and "=2" stores state 2 for the empty path, which is
    // the root. The numbers used in the rows are 0 Inherited, 1 AlwaysLocal, 2 OnlineOnly and 3
    // Unspecified. A path that itself contains "=" cannot be written this way.
    for (const auto &row : rows) {
        const auto parts = row.split(QLatin1Char('='));
        QVERIFY(
            journal.internalPinStates().setForPath(parts.at(0).toUtf8(), static_cast<PinState>(parts.at(1).toInt())));
    }
}

QString stateName(const Optional<PinState> &state)
{
    // Having no value at all, as when the journal cannot be read, is kept apart from the state
    // Inherited.
    if (!state) {
        return QStringLiteral("none");
    }
    // A number without a key in the enumeration gives an empty string here, so such values have to
    // be compared as numbers.
    return QString::fromLatin1(QMetaEnum::fromType<PinState>().valueToKey(int(*state)));
}

} // namespace

class TestJournalPinStates : public QObject, private JournalFixture
{
    Q_OBJECT

    SyncJournalDb::PinStateInterface pins() { return _journal->internalPinStates(); }

private Q_SLOTS:
    void init() { QVERIFY(createJournal()); }

    void cleanup() { dropJournal(); }

    void withoutStoredStates()
    {
        // The raw state says what is stored for the path itself, so without a row it is Inherited.
        // The effective state has to be a decision: with nothing stored up to the root, it is
        // AlwaysLocal.
        QCOMPARE(stateName(pins().rawForPath("A/x")), QStringLiteral("Inherited"));
        QCOMPARE(stateName(pins().effectiveForPath("A/x")), QStringLiteral("AlwaysLocal"));
        QCOMPARE(stateName(pins().effectiveForPathRecursive("A/x")), QStringLiteral("AlwaysLocal"));
        QCOMPARE(stateName(pins().effectiveForPathRecursive("")), QStringLiteral("AlwaysLocal"));
        const auto list = pins().rawList();
        // The list has a value but no entries. A journal that cannot be read gives no value
        // instead.
        QVERIFY(list);
        QVERIFY(list->isEmpty());
    }

    // `raw` is the path's own row, or Inherited without one. `effective` is the nearest state that
    // is not Inherited, going from the path up to the root. `recursive` is the same state as long
    // as nothing below the path differs from it, and Inherited if something does.
    void states_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("effective");
        QTest::addColumn<QString>("recursive");

        const QStringList rootOnlineAlwaysLocalA = {"=2", "A=1"};
        QTest::newRow("own state") << rootOnlineAlwaysLocalA << QByteArray("A") << "AlwaysLocal"
                                   << "AlwaysLocal"
                                   << "AlwaysLocal";
        QTest::newRow("parent's state") << rootOnlineAlwaysLocalA << QByteArray("A/x") << "Inherited"
                                        << "AlwaysLocal"
                                        << "AlwaysLocal";
        QTest::newRow("grandparent's state") << rootOnlineAlwaysLocalA << QByteArray("A/x/y") << "Inherited"
                                             << "AlwaysLocal"
                                             << "AlwaysLocal";
        QTest::newRow("root's state") << rootOnlineAlwaysLocalA << QByteArray("B") << "Inherited"
                                      << "OnlineOnly"
                                      << "OnlineOnly";
        // "AB" begins with "A" but does not lie in it. Its parent is the root, so it gets
        // OnlineOnly and not A's AlwaysLocal.
        QTest::newRow("prefix is no parent") << rootOnlineAlwaysLocalA << QByteArray("AB") << "Inherited"
                                             << "OnlineOnly"
                                             << "OnlineOnly";
        // The root is OnlineOnly, but "A" below it is AlwaysLocal. No single state holds for the
        // whole tree, which the recursive answer expresses as Inherited.
        QTest::newRow("root itself, mixed below") << rootOnlineAlwaysLocalA << QByteArray("") << "OnlineOnly"
                                                  << "OnlineOnly"
                                                  << "Inherited";

        // A stored 0 counts like no row: the search goes on to the root and finds 2.
        QTest::newRow("stored inherited is skipped") << QStringList {"=2", "A=0"} << QByteArray("A") << "Inherited"
                                                     << "OnlineOnly"
                                                     << "OnlineOnly";
        QTest::newRow("different state below") << QStringList {"A=2", "A/x=1"} << QByteArray("A") << "OnlineOnly"
                                               << "OnlineOnly"
                                               << "Inherited";
        QTest::newRow("same state below") << QStringList {"A=2", "A/x=2"} << QByteArray("A") << "OnlineOnly"
                                          << "OnlineOnly"
                                          << "OnlineOnly";
        // "A/x" has a row that differs from its parent's, but neither row is below "A/x", so its
        // own state holds recursively.
        QTest::newRow("own row is not below") << QStringList {"A=2", "A/x=1"} << QByteArray("A/x") << "AlwaysLocal"
                                              << "AlwaysLocal"
                                              << "AlwaysLocal";
        // Neither "AB/x" nor "A0" is below "A". "A0" is the closest case: the byte of "0" comes
        // directly after that of "/", so a range of paths starting at "A/" ends exactly before it.
        QTest::newRow("deeper state outside")
            << QStringList {"A=2", "AB/x=1", "A0=1"} << QByteArray("A") << "OnlineOnly"
            << "OnlineOnly"
            << "OnlineOnly";
        // Unspecified is passed down like AlwaysLocal and OnlineOnly. Only Inherited is skipped on
        // the way up.
        QTest::newRow("unspecified") << QStringList {"A=3"} << QByteArray("A/x") << "Inherited"
                                     << "Unspecified"
                                     << "Unspecified";
    }

    void states()
    {
        QFETCH(QStringList, rows);
        QFETCH(QByteArray, path);
        QFETCH(QString, raw);
        QFETCH(QString, effective);
        QFETCH(QString, recursive);
        storeStates(*_journal, rows);
        QCOMPARE(stateName(pins().rawForPath(path)), raw);
        QCOMPARE(stateName(pins().effectiveForPath(path)), effective);
        QCOMPARE(stateName(pins().effectiveForPathRecursive(path)), recursive);
    }

    void setReplacesOnlyThePath()
    {
        storeStates(*_journal, {"A=1", "A/x=2"});
        QVERIFY(pins().setForPath("A", PinState::OnlineOnly));
        // Setting Inherited keeps a row with that state and does not remove it. After three writes
        // to "A" there is still one row for it, and "A/x" keeps its own state.
        QVERIFY(pins().setForPath("A", PinState::Inherited));
        const auto list = pins().rawList();
        QVERIFY(list);
        // Rows come in the order the database delivers them.
        auto sorted = *list;
        // Pairs compare by their first part, so the rows end up ordered by path, "A" before "A/x".
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(
            sorted, (QList<QPair<QByteArray, PinState>> {{"A", PinState::Inherited}, {"A/x", PinState::OnlineOnly}}));
    }

    void wipe()
    {
        // Wiping "A" removes "A", "A/x" and "A/x/y", three of the seven rows. The root and the
        // neighbours "AB", "A0" and "A b", which only share the first letter, make up the four
        // that stay.
        storeStates(*_journal, {"=2", "A=1", "A/x=1", "A/x/y=2", "AB=1", "A0=1", "A b=1"});
        QVERIFY(pins().wipeForPathAndBelow("A"));
        auto list = pins().rawList();
        QVERIFY(list);
        QCOMPARE(list->size(), 4);
        for (const auto &[path, state] : *list) {
            QVERIFY2(path.isEmpty() || path == "AB" || path == "A0" || path == "A b", path.constData());
        }
        // Everything lies below the empty path, and the root's own row goes with it.
        QVERIFY(pins().wipeForPathAndBelow(""));
        list = pins().rawList();
        QVERIFY(list);
        QVERIFY(list->isEmpty());
    }

    void valuesOutsideTheEnumerationComeBackUnchanged()
    {
        // The statement below runs on the database itself, so the journal has to be open before
        // it.
        QVERIFY(_journal->open());
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(*_journal), "INSERT INTO flags VALUES ('odd', 7)"));
        const auto raw = pins().rawForPath("odd");
        QVERIFY(raw);
        // The state is compared as a number: 7 has to pass through the conversion to the
        // enumeration unchanged, in the single lookup as well as in the list.
        QCOMPARE(int(*raw), 7);
        const auto list = pins().rawList();
        QVERIFY(list);
        QCOMPARE(int(list->first().second), 7);
    }

    void staleEntries()
    {
        SyncJournalFileRecord record;
        record._path = "kept";
        record._modtime = 1700000000;
        QVERIFY(_journal->setFileRecord(record));
        record._path = "gone";
        QVERIFY(_journal->setFileRecord(record));
        // "kept" has a file record, "gone" loses its record on the next line and "never" had none.
        // Only the states of "gone" and "never" are stale. The root has no file record either, but
        // its state is kept.
        storeStates(*_journal, {"=2", "kept=1", "gone=1", "never=1"});
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("gone")));

        QVERIFY(_journal->deleteStaleFlagsEntries());
        const auto list = pins().rawList();
        QVERIFY(list);
        QCOMPARE(
            *list, (QList<QPair<QByteArray, PinState>> {{"", PinState::OnlineOnly}, {"kept", PinState::AlwaysLocal}}));
    }

    void unreachableJournalGivesNoValue()
    {
        SyncJournalDb journal(_tmp->dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        auto pinStates = journal.internalPinStates();
        // No value here, where an empty but readable journal answers Inherited or AlwaysLocal. The
        // caller can tell a failed lookup from a path without a state.
        QVERIFY(!pinStates.rawForPath("A"));
        QVERIFY(!pinStates.effectiveForPath("A"));
        QVERIFY(!pinStates.effectiveForPathRecursive("A"));
        QVERIFY(!pinStates.rawList());
        QVERIFY(journal.e2EeLockedFolder("id").isEmpty());
        QVERIFY(journal.e2EeLockedFolders().isEmpty());
        EncryptedFolderTrust trust;
        // False means that the trust could not be read. For a folder that a readable journal does
        // not know, the same call returns true and an empty trust.
        QVERIFY(!journal.getE2EeFolderTrust("id", &trust));
    }

    void encryptedFolderLocks()
    {
        QVERIFY(_journal->e2EeLockedFolder("123").isEmpty());
        QVERIFY(_journal->setE2EeLockedFolder("123", "first-token"));
        // One token per folder: the second call replaces the first token and succeeds, although
        // the folder already has one.
        QVERIFY(_journal->setE2EeLockedFolder("123", "second-token"));
        QCOMPARE(_journal->e2EeLockedFolder("123"), QByteArray("second-token"));
        QVERIFY(_journal->setE2EeLockedFolder("456", "other-token"));
        QCOMPARE(_journal->e2EeLockedFolders(),
            (QList<QPair<QByteArray, QByteArray>> {{"123", "second-token"}, {"456", "other-token"}}));
        QVERIFY(_journal->deleteE2EeLockedFolder("123"));
        QVERIFY(_journal->e2EeLockedFolder("123").isEmpty());
        QCOMPARE(_journal->e2EeLockedFolders().size(), 1);
    }

    void encryptedFolderTrust()
    {
        // Filled with values on purpose: the lookup of an unknown folder has to succeed and reset
        // every field, not leave the caller's old ones in place.
        EncryptedFolderTrust trust {
            {QStringLiteral("x")}, {"y"}, 1, EncryptionStatusEnums::ItemEncryptionStatus::Encrypted};
        QVERIFY(_journal->getE2EeFolderTrust("123", &trust));
        QCOMPARE(trust, EncryptedFolderTrust {});

        // A user without a kept certificate fingerprint, as a journal of an earlier version has them.
        const EncryptedFolderTrust stored {{QStringLiteral("alice"), QStringLiteral("bob \"quoted\"")},
            {QByteArray(64, 'a'), QByteArray(64, 'b')}, std::numeric_limits<quint64>::max(),
            EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0,
            {{QStringLiteral("alice"), QByteArray(64, 'f')}}};
        // The values are chosen to be hard to store. The counter, 18446744073709551615, is larger
        // than SQLite's signed 64-bit integers can hold, and the quotation marks in a user id must
        // survive the text form of the list.
        QVERIFY(_journal->setE2EeFolderTrust("123", stored));
        QVERIFY(_journal->getE2EeFolderTrust("123", &trust));
        QCOMPARE(trust, stored);
        // `trust` still holds the values of folder "123", so this also shows that they do not leak
        // into the answer for another folder.
        QVERIFY(_journal->getE2EeFolderTrust("456", &trust));
        QCOMPARE(trust, EncryptedFolderTrust {});

        // Journals of an earlier version list the user ids only.
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(*_journal),
            "UPDATE e2EeFolderTrust SET userIds='[\"alice\",\"bob\"]' WHERE folderId='123';"));
        QVERIFY(_journal->getE2EeFolderTrust("123", &trust));
        QCOMPARE(trust.userIds, (QSet<QString> {QStringLiteral("alice"), QStringLiteral("bob")}));
        // The fingerprint of "alice" was stored with the user ids, so the plain list that replaced
        // them has none. The ids are still read and the missing fingerprints are no error.
        QVERIFY(trust.certificateFingerprints.isEmpty());
    }

    // Each value is an SQL literal put into the statement as it stands, so texts bring their own
    // quotes: 'x' becomes a text, 9 a number.
    void damagedEncryptedFolderTrustIsAnError_data()
    {
        QTest::addColumn<QByteArray>("column");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("users neither a list nor an object") << QByteArray("userIds") << QByteArray("'alice'");
        QTest::newRow("checksums not a list") << QByteArray("keyChecksums") << QByteArray("'{}'");
        QTest::newRow("counter not a number") << QByteArray("counter") << QByteArray("'x'");
        QTest::newRow("unknown status") << QByteArray("encryptionStatus") << QByteArray("9");
    }

    void damagedEncryptedFolderTrustIsAnError()
    {
        QFETCH(QByteArray, column);
        QFETCH(QByteArray, value);
        // A complete trust is stored first and then one column is overwritten, so the failure can
        // only come from that column.
        QVERIFY(_journal->setE2EeFolderTrust("123", {{QStringLiteral("alice")}, {}, 3, {}}));
        QVERIFY(JournalTestAccess::run(JournalTestAccess::database(*_journal),
            "UPDATE e2EeFolderTrust SET " + column + "=" + value + " WHERE folderId='123';"));
        EncryptedFolderTrust trust;
        // Damage must not look like an unknown folder, for which the call returns true with an
        // empty trust.
        QVERIFY(!_journal->getE2EeFolderTrust("123", &trust));
    }
};

QTEST_GUILESS_MAIN(TestJournalPinStates)
#include "testjournalpinstates.moc"
