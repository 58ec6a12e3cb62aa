// Remote permissions: the letter table, the journal text form, the null set, share attributes and
// the mount-root rule.
#include "remotepermissions.h"

#include <QTest>

using namespace Qiv;
using Algorithm = RemotePermissions::MountedPermissionAlgorithm;

namespace {
const QString downloadForbidden = QStringLiteral(R"([{"scope":"permissions","key":"download","value":false}])");
}

// Qt Test runs a slot once per row of the table filled by the slot with the same name plus _data.
// A new column therefore needs both halves changed: addColumn, and a QFETCH with the same name and
// type.
class TestRemotePermissions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromServerString_data()
    {
        QTest::addColumn<QString>("letters");
        // The enum travels as int, which the table can hold without registering a metatype; the
        // test casts it back to Algorithm.
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QByteArray>("dbValue");

        const int consult = int(Algorithm::ConsultMountRoot);
        const int asSent = int(Algorithm::LettersAsSent);
        const QVariantMap none;
        const QVariantMap mountRoot {{QStringLiteral("is-mount-root"), QStringLiteral("true")}};
        const QVariantMap notMountRoot {{QStringLiteral("is-mount-root"), QStringLiteral("false")}};

        // A single space stands for a set that is known but has no letters. Empty bytes are taken
        // by the null set, so the two must not be mixed up.
        QTest::newRow("empty text: known, no letters") << "" << consult << none << QByteArray(" ");
        QTest::newRow("table order") << "mSG" << consult << none << QByteArray("GSm");
        QTest::newRow("unknown letters dropped") << "XGZW" << consult << none << QByteArray("GW");
        QTest::newRow("repetition") << "GGG" << consult << none << QByteArray("G");
        QTest::newRow("lower-case letters differ") << "gw" << consult << none << QByteArray(" ");
        // With no is-mount-root property, ConsultMountRoot turns M into m and leaves the other
        // eight letters alone. A missing property thus counts as not being the root.
        QTest::newRow("mount: no property") << "WDNVCKRSM" << consult << none << QByteArray("WDNVCKRSm");
        QTest::newRow("mount: root") << "WDNVCKRSM" << consult << mountRoot << QByteArray("WDNVCKRSM");
        QTest::newRow("mount: not root") << "WDNVCKRSM" << consult << notMountRoot << QByteArray("WDNVCKRSm");
        // The text 1 is not the text false, so M stays. In this table M is lowered for a missing
        // property, the text false and the boolean false, but not for other values.
        QTest::newRow("mount: other value")
            << "M" << consult << QVariantMap {{QStringLiteral("is-mount-root"), QStringLiteral("1")}}
            << QByteArray("M");
        // Variants compare as Qt compares them: a boolean false equals the text "false".
        QTest::newRow("mount: boolean false")
            << "M" << consult << QVariantMap {{QStringLiteral("is-mount-root"), false}} << QByteArray("m");
        QTest::newRow("mount: boolean true")
            << "M" << consult << QVariantMap {{QStringLiteral("is-mount-root"), true}} << QByteArray("M");
        // LettersAsSent ignores the property: M survives here without one and in the next row with
        // the value false, both of which give m under ConsultMountRoot.
        QTest::newRow("letters as sent: no property") << "WDNVCKRSM" << asSent << none << QByteArray("WDNVCKRSM");
        QTest::newRow("letters as sent: not root") << "WDNVCKRSM" << asSent << notMountRoot << QByteArray("WDNVCKRSM");
        QTest::newRow("sub letter kept") << "Mm" << consult << mountRoot << QByteArray("Mm");

        const auto shareAttributes = [](const QString &json) {
            return QVariantMap {{QStringLiteral("share-attributes"), json}};
        };
        QTest::newRow("download forbidden")
            << "GWD" << consult << shareAttributes(downloadForbidden) << QByteArray("WD");
        QTest::newRow("download allowed")
            << "GWD" << consult
            << shareAttributes(QStringLiteral(R"([{"scope":"permissions","key":"download","value":true}])"))
            << QByteArray("GWD");
        // A matching entry with no value leaves G in place. In the next row the value is present
        // but is the text true, not a boolean, and G is lost.
        QTest::newRow("download without value")
            << "GWD" << consult << shareAttributes(QStringLiteral(R"([{"scope":"permissions","key":"download"}])"))
            << QByteArray("GWD");
        QTest::newRow("download value of another type")
            << "GWD" << consult
            << shareAttributes(QStringLiteral(R"([{"scope":"permissions","key":"download","value":"true"}])"))
            << QByteArray("WD");
        // The first entry has the right key but another scope, so it is passed over; the second
        // matches on both and removes G.
        QTest::newRow("non-matching object does not stop the walk")
            << "GWD" << consult
            << shareAttributes(QStringLiteral(R"([{"scope":"other","key":"download","value":true},)"
                                              R"({"scope":"permissions","key":"download","value":false}])"))
            << QByteArray("WD");
        // The walk ends at the first entry that matches: its true keeps G, and the later false has
        // no effect.
        QTest::newRow("first match decides")
            << "GWD" << consult
            << shareAttributes(QStringLiteral(R"([{"scope":"permissions","key":"download","value":true},)"
                                              R"({"scope":"permissions","key":"download","value":false}])"))
            << QByteArray("GWD");
        QTest::newRow("non-object elements")
            << "GWD" << consult
            << shareAttributes(QStringLiteral(R"([1,"x",{"scope":"permissions","key":"download","value":false}])"))
            << QByteArray("WD");
        QTest::newRow("case of scope matters")
            << "GWD" << consult
            << shareAttributes(QStringLiteral(R"([{"scope":"Permissions","key":"download","value":false}])"))
            << QByteArray("GWD");
        // Text that does not parse leaves the letters as sent. So does the next row, which is
        // valid JSON but has an object at the top level instead of an array.
        QTest::newRow("invalid JSON") << "GWD" << consult << shareAttributes(QStringLiteral("[{")) << QByteArray("GWD");
        QTest::newRow("not an array") << "GWD" << consult
                                      << shareAttributes(QStringLiteral(
                                             R"({"scope":"permissions","key":"download","value":false})"))
                                      << QByteArray("GWD");
        // Both rules act on one set: the attribute removes G, and the missing is-mount-root turns
        // M into m, so GM ends as m.
        QTest::newRow("share attributes and mount")
            << "GM" << consult << shareAttributes(downloadForbidden) << QByteArray("m");
    }

    void fromServerString()
    {
        QFETCH(QString, letters);
        QFETCH(int, algorithm);
        QFETCH(QVariantMap, properties);
        QFETCH(QByteArray, dbValue);

        const auto fromVariants = RemotePermissions::fromServerString(letters, Algorithm(algorithm), properties);
        QCOMPARE(fromVariants.toDbValue(), dbValue);
        QVERIFY(!fromVariants.isUnset());

        // The text-map overload behaves the same wherever the properties are texts.
        const bool allTexts = std::all_of(properties.cbegin(), properties.cend(),
            [](const QVariant &value) { return value.typeId() == QMetaType::QString; });
        // Rows with a boolean property are left out, since a text map cannot carry that type. An
        // empty map passes, because all_of is true for an empty range, so the rows without
        // properties check this overload too.
        if (allTexts) {
            QMap<QString, QString> texts;
            for (auto it = properties.cbegin(); it != properties.cend(); ++it)
                texts.insert(it.key(), it.value().toString());
            QCOMPARE(RemotePermissions::fromServerString(letters, Algorithm(algorithm), texts), fromVariants);
        }

        // The journal form reads back to the same set.
        QCOMPARE(RemotePermissions::fromDbValue(dbValue), fromVariants);
        QCOMPARE(fromVariants.toString(), QString::fromUtf8(dbValue));
    }

    void dbValue_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("unset");
        QTest::addColumn<QByteArray>("dbValue");
        QTest::newRow("empty: null set") << QByteArray() << true << QByteArray();
        QTest::newRow("space: known empty set") << QByteArray(" ") << false << QByteArray(" ");
        QTest::newRow("order and repetition") << QByteArray("mDGGW") << false << QByteArray("GWDm");
        // The hex escape ends before G, which is not a hex digit, so the bytes are x, 0xC7, G and
        // 0x01, and G alone is kept.
        QTest::newRow("other bytes ignored") << QByteArray("x\xc7G\x01") << false << QByteArray("G");
        // Bytes without a single known letter still give a known set, because the input is not
        // empty; compare the first row, where no bytes at all give the null set.
        QTest::newRow("only other bytes") << QByteArray("xyz") << false << QByteArray(" ");
    }

    void dbValue()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, unset);
        QFETCH(QByteArray, dbValue);
        const auto permissions = RemotePermissions::fromDbValue(stored);
        QCOMPARE(permissions.isUnset(), unset);
        QCOMPARE(permissions.toDbValue(), dbValue);
    }

    void nullSet()
    {
        const RemotePermissions null;
        QVERIFY(null.isUnset());
        QVERIFY(null.toDbValue().isEmpty());
        QVERIFY(null.toString().isEmpty());
        // Neither set has a letter, yet they must compare unequal, so equality has to take in the
        // known state as well as the letters.
        QVERIFY(null != RemotePermissions::fromDbValue(" "));
        QCOMPARE(null, RemotePermissions::fromDbValue(QByteArray()));
    }

    void bits_data()
    {
        QTest::addColumn<int>("bit");
        QTest::addColumn<QByteArray>("letter");
        QTest::newRow("G") << int(RemotePermissions::ReadAllowed) << QByteArray("G");
        QTest::newRow("W") << int(RemotePermissions::WriteAllowed) << QByteArray("W");
        QTest::newRow("D") << int(RemotePermissions::DeleteAllowed) << QByteArray("D");
        QTest::newRow("N") << int(RemotePermissions::RenameAllowed) << QByteArray("N");
        QTest::newRow("V") << int(RemotePermissions::MoveAllowed) << QByteArray("V");
        QTest::newRow("C") << int(RemotePermissions::AddFileAllowed) << QByteArray("C");
        QTest::newRow("K") << int(RemotePermissions::AddFolderAllowed) << QByteArray("K");
        QTest::newRow("R") << int(RemotePermissions::ReshareAllowed) << QByteArray("R");
        QTest::newRow("S") << int(RemotePermissions::SharedFlag) << QByteArray("S");
        QTest::newRow("M") << int(RemotePermissions::MountedFlag) << QByteArray("M");
        QTest::newRow("m") << int(RemotePermissions::MountedSubFlag) << QByteArray("m");
    }

    void bits()
    {
        QFETCH(int, bit);
        QFETCH(QByteArray, letter);
        const auto permissionBit = RemotePermissions::PermissionBit(bit);

        RemotePermissions permissions;
        // Setting a bit on a null set also makes it known. The comparison with the single letter
        // below shows that no second bit is set along with it.
        permissions.setBit(permissionBit);
        QVERIFY(!permissions.isUnset());
        QVERIFY(permissions.testBit(permissionBit));
        QCOMPARE(permissions.toDbValue(), letter);
        QCOMPARE(RemotePermissions::fromDbValue(letter), permissions);

        // Clearing the letter keeps the set known.
        permissions.clearBit(permissionBit);
        QVERIFY(!permissions.testBit(permissionBit));
        QVERIFY(!permissions.isUnset());
        // Once the last letter is gone the value is the space, not empty bytes, so a cleared set
        // reads back as known.
        QCOMPARE(permissions.toDbValue(), QByteArray(" "));
    }

    void metaType()
    {
        const auto permissions = RemotePermissions::fromDbValue("GW");
        const auto variant = QVariant::fromValue(permissions);
        QCOMPARE(variant.value<RemotePermissions>(), permissions);
    }
};

// The test runs on a QCoreApplication, without a GUI. The moc include after it is required because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "testremotepermissions.moc"
