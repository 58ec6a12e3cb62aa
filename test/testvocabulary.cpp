// The shared value types: file-manager status words, results, encryption-state conversions and
// the instruction bits.
#include "pinstate.h"
#include "result.h"
#include "syncfilestatus.h"
#include "syncitemenums.h"
#include "tirvoenums.h"

#include <QMetaEnum>
#include <QTest>

using namespace Qiv;
using namespace Qiv::EncryptionStatusEnums;

// Checks small value types in isolation: each slot builds its own values, so no state passes
// between tests and their order is free. Slots ending in _data fill a table, and QtTest runs the
// slot of the same name once per row, fetching columns by name and type. The expected words and
// numbers are written out literally, so a change in what the types print, store or convert to
// fails here. Tests that misuse a result on purpose announce the expected critical message before
// the call that logs it.
class TestVocabulary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void socketWords_data()
    {
        // The tag travels as a plain int so that a row can also carry a number outside the enum,
        // such as 9.
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QByteArray>("word");

        QTest::newRow("none") << int(SyncFileStatus::TagNone) << false << QByteArray("NOP");
        // The shared flag appends "+SWM" to whatever word the tag gives, even to "NOP".
        QTest::newRow("none shared") << int(SyncFileStatus::TagNone) << true << QByteArray("NOP+SWM");
        QTest::newRow("syncing") << int(SyncFileStatus::TagSyncing) << false << QByteArray("SYNC");
        QTest::newRow("warning") << int(SyncFileStatus::TagWarning) << false << QByteArray("IGNORE");
        QTest::newRow("up to date shared") << int(SyncFileStatus::TagUpToDate) << true << QByteArray("OK+SWM");
        QTest::newRow("error") << int(SyncFileStatus::TagError) << false << QByteArray("ERROR");
        QTest::newRow("excluded") << int(SyncFileStatus::TagExcluded) << false << QByteArray("IGNORE");
        // A tag without a word gives an empty one, so only the suffix is left.
        QTest::newRow("out of range shared") << 9 << true << QByteArray("+SWM");
    }

    void socketWords()
    {
        QFETCH(int, tag);
        QFETCH(bool, shared);
        QFETCH(QByteArray, word);
        SyncFileStatus status(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        status.setShared(shared);
        QCOMPARE(status.toSocketAPIString(), word);
    }

    void statusEquality()
    {
        SyncFileStatus a(SyncFileStatus::TagUpToDate);
        SyncFileStatus b(SyncFileStatus::TagUpToDate);
        QCOMPARE(a, b);
        // Equality covers the flag as well as the tag: both sides are still TagUpToDate here.
        b.setShared(true);
        QVERIFY(a != b);
        // set() keeps the shared flag; a status made from a tag never carries it.
        b.set(SyncFileStatus::TagError);
        QVERIFY(b.shared());
        QVERIFY(!SyncFileStatus(b.tag()).shared());
        // Both tags print "IGNORE", yet they must stay distinguishable as values.
        QVERIFY(SyncFileStatus(SyncFileStatus::TagWarning) != SyncFileStatus(SyncFileStatus::TagExcluded));
        QCOMPARE(SyncFileStatus().toSocketAPIString(), QByteArray("NOP"));
    }

    void resultHoldsValueOrError()
    {
        Result<QString, int> ok(QStringLiteral("value"));
        QVERIFY(ok);
        QCOMPARE(*ok, QStringLiteral("value"));
        QCOMPARE(ok->size(), 5);

        // The argument's type picks the side: an int is the error here, a QString the value.
        Result<QString, int> failed(42);
        QVERIFY(!failed);
        QCOMPARE(failed.error(), 42);

        // Copies and moves carry the payload.
        Result<QString, int> copy = failed;
        QCOMPARE(copy.error(), 42);
        // The target held the int error until now, so this assignment also has to switch it to the
        // string side.
        copy = ok;
        QCOMPARE(copy.get(), QStringLiteral("value"));
        Result<QString, int> moved = std::move(copy);
        QCOMPARE(*moved, QStringLiteral("value"));

        // With no value to hold, default construction means success.
        Result<void, QString> voidOk;
        QVERIFY(voidOk);
        Result<void, QString> voidFailed(QStringLiteral("broken"));
        QCOMPARE(voidFailed.error(), QStringLiteral("broken"));
    }

    void wrongSideAccessIsReported()
    {
        Result<int, QString> failed(QStringLiteral("no"));
        // QtTest fails a test whose announced message never arrives, so this proves that the
        // assertion fires. The pattern includes the header's path, so moving that header means
        // changing it here too.
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^ASSERT: \"!_isError\" in file src/common/result\\.h, line \\d+$")));
        (void)failed.get();
        Result<int, QString> ok(1);
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: \"_isError\" in file src/common/result\\.h")));
        (void)ok.error();
    }

    void wrongSideAccessYieldsADefault()
    {
        // The other side's storage is never read as this side's type.
        const QRegularExpression assertion(QStringLiteral("^ASSERT: \"!?_isError\""));
        Result<QString, int> failed(42);
        QTest::ignoreMessage(QtCriticalMsg, assertion);
        QCOMPARE(*failed, QString());
        // Each announcement covers one message, so every wrong access needs its own.
        QTest::ignoreMessage(QtCriticalMsg, assertion);
        // The rvalue overload is a separate path and must give the same empty default as the
        // lvalue one above.
        QCOMPARE(*std::move(failed), QString());
        Result<int, QStringList> ok(7);
        QTest::ignoreMessage(QtCriticalMsg, assertion);
        QCOMPARE(ok.error(), QStringList());
        QTest::ignoreMessage(QtCriticalMsg, assertion);
        using Failure = Result<int, QStringList>;
        QCOMPARE(Failure(7).error(), QStringList());
    }

    void assignmentSwitchesSides()
    {
        Result<QString, QStringList> result(QStringLiteral("value"));
        // Value to error by assignment from a temporary; further down, error to value by copying
        // from a const object. Both sides are class types, so the old payload must be gone before
        // the other type is used.
        result = Result<QString, QStringList>(QStringList {QStringLiteral("e1"), QStringLiteral("e2")});
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringList({"e1", "e2"}));
        const Result<QString, QStringList> other(QStringLiteral("again"));
        result = other;
        QCOMPARE(*result, QStringLiteral("again"));
        // Containers move results instead of copying them.
        using Text = Result<QString, QStringList>;
        QVERIFY(std::is_nothrow_move_constructible_v<Text>);
        QVERIFY(std::is_nothrow_move_assignable_v<Text>);
    }

    void optionalDistinguishesEmptyFromInherited()
    {
        Optional<PinState> empty;
        QVERIFY(!empty);
        Optional<PinState> inherited(PinState::Inherited);
        // The test asks whether a state is present, not what it is: Inherited is an answer, an
        // empty optional is none.
        QVERIFY(inherited);
        QCOMPARE(*inherited, PinState::Inherited);
    }

    void encryptionStatusConversions_data()
    {
        // The stored number is an int because rows such as 17 have no enumerator.
        QTest::addColumn<int>("stored");
        QTest::addColumn<ItemEncryptionStatus>("item");
        QTest::addColumn<JournalDbEncryptionStatus>("storedAgain");

        QTest::newRow("not encrypted") << 0 << ItemEncryptionStatus::NotEncrypted
                                       << JournalDbEncryptionStatus::NotEncrypted;
        QTest::newRow("encrypted") << 1 << ItemEncryptionStatus::Encrypted << JournalDbEncryptionStatus::Encrypted;
        // The invalid 1.2 marker is read as plain encrypted and is never written back.
        QTest::newRow("1.2 invalid") << 2 << ItemEncryptionStatus::Encrypted << JournalDbEncryptionStatus::Encrypted;
        QTest::newRow("1.2") << 3 << ItemEncryptionStatus::EncryptedMigratedV1_2
                             << JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        QTest::newRow("2.0") << 4 << ItemEncryptionStatus::EncryptedMigratedV2_0
                             << JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        // An unknown number falls back to not encrypted, so 17 is written back as 0.
        QTest::newRow("unknown") << 17 << ItemEncryptionStatus::NotEncrypted << JournalDbEncryptionStatus::NotEncrypted;
    }

    void encryptionStatusConversions()
    {
        QFETCH(int, stored);
        QFETCH(ItemEncryptionStatus, item);
        QFETCH(JournalDbEncryptionStatus, storedAgain);
        const auto read = fromDbEncryptionStatus(static_cast<JournalDbEncryptionStatus>(stored));
        QCOMPARE(read, item);
        // The way back need not restore the input: 2 is read as Encrypted and stored as 1.
        QCOMPARE(toDbEncryptionStatus(read), storedAgain);
    }

    void encryptionStatusFromApiVersion_data()
    {
        QTest::addColumn<double>("version");
        QTest::addColumn<ItemEncryptionStatus>("status");
        // A version maps to the highest step it reaches: 0.9 is below the first, 1.1 stays with
        // 1.0, and 2.1 counts as 2.0.
        QTest::newRow("0.9") << 0.9 << ItemEncryptionStatus::NotEncrypted;
        QTest::newRow("1.0") << 1.0 << ItemEncryptionStatus::Encrypted;
        QTest::newRow("1.1") << 1.1 << ItemEncryptionStatus::Encrypted;
        QTest::newRow("1.2") << 1.2 << ItemEncryptionStatus::EncryptedMigratedV1_2;
        QTest::newRow("2.0") << 2.0 << ItemEncryptionStatus::EncryptedMigratedV2_0;
        QTest::newRow("2.1") << 2.1 << ItemEncryptionStatus::EncryptedMigratedV2_0;
    }

    void encryptionStatusFromApiVersion()
    {
        QFETCH(double, version);
        QFETCH(ItemEncryptionStatus, status);
        QCOMPARE(fromEndToEndEncryptionApiVersion(version), status);
    }

    void journalStatusPrintsAsNumber()
    {
        QString text;
        // The temporary stream ends with this statement, so the text is complete afterwards;
        // QDebug adds a trailing space, hence the trim.
        QDebug(&text) << JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        QCOMPARE(text.trimmed(), QStringLiteral("3"));
    }

    void instructionsAreDistinctBitsInDeclarationOrder()
    {
        const QMetaEnum meta = QMetaEnum::fromType<TirvoEnums::SyncInstructions>();
        QCOMPARE(meta.keyCount(), 16);
        QCOMPARE(QByteArray(meta.key(3)), QByteArray("TIRVO_INSTRUCTION_RENAME"));
        QCOMPARE(QByteArray(meta.key(4)), QByteArray("TIRVO_INSTRUCTION_EVAL_RENAME"));
        int seen = 0;
        // Index 0 is not one of the bits and is skipped, which leaves 15 keys.
        for (int i = 1; i < meta.keyCount(); ++i) {
            const int value = meta.value(i);
            // Clearing the lowest set bit leaves nothing for a single bit: 8 & 7 is 0, while 6 & 5
            // is 4.
            QCOMPARE(value & (value - 1), 0);
            QVERIFY(!(seen & value));
            seen |= value;
        }
        // Fifteen separate bits without a gap add up to 32767. A zero value would pass both checks
        // in the loop but leave a bit missing here.
        QCOMPARE(seen, (1 << 15) - 1);
        const int mask = TirvoEnums::TIRVO_INSTRUCTION_NEW | TirvoEnums::TIRVO_INSTRUCTION_SYNC;
        QVERIFY(mask & TirvoEnums::TIRVO_INSTRUCTION_SYNC);
        QVERIFY(!(mask & TirvoEnums::TIRVO_INSTRUCTION_REMOVE));
    }

    void statusCodesAreNumberedOn()
    {
        // Fixed numbers at three places reveal a shift when an enumerator is added or dropped
        // between them.
        QCOMPARE(int(TirvoEnums::TIRVO_STATUS_UNSUCCESSFUL), 1025);
        QCOMPARE(int(TirvoEnums::TIRVO_STATUS_ABORTED), 1040);
        QCOMPARE(int(TirvoEnums::TIRVO_STATUS_INDIVIDUAL_CANNOT_ENCODE), 1052);
        // The lookup returns null for a value that the meta-object does not know, so this also
        // shows that the enumerator is registered.
        QCOMPARE(QMetaEnum::fromType<TirvoEnums::ItemType>().valueToKey(TirvoEnums::ItemTypeVirtualDirectory),
            "ItemTypeVirtualDirectory");
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVocabulary)
#include "testvocabulary.moc"
