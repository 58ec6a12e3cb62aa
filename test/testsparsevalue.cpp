// A value kept behind a pointer that stays null while it has its default: what its holders read,
// what they share and what they pay for.
#include "sparsevalue.h"

#include <QTest>

using namespace Qiv;

class TestSparseValue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theDefaultIsOneValueForEveryHolder_data()
    {
        QTest::addColumn<QString>("assigned");
        QTest::newRow("never set") << QString();
        QTest::newRow("set to the default") << QString();
        QTest::newRow("set, then back to the default") << QStringLiteral("x");
    }
    void theDefaultIsOneValueForEveryHolder()
    {
        QFETCH(QString, assigned);
        const SparseValue<QString> untouched;
        SparseValue<QString> value;
        if (QByteArray(QTest::currentDataTag()) != "never set")
            value = assigned;
        if (!assigned.isEmpty())
            value = QString();
        QVERIFY(value->isNull());
        // Nothing of its own: it reads the one default.
        QCOMPARE(&*value, &*untouched);
        QVERIFY(value == untouched);
    }

    void copiesShareUntilOneChanges()
    {
        SparseValue<QString> original = QStringLiteral("kept");
        SparseValue<QString> copy = original;
        QCOMPARE(&*copy, &*original);
        copy.edit() += QStringLiteral(" and changed");
        QCOMPARE(*original, QStringLiteral("kept"));
        QCOMPARE(*copy, QStringLiteral("kept and changed"));
        QVERIFY(!(copy == original));
    }

    void editingTheDefaultGivesAValueOfItsOwn()
    {
        const SparseValue<QString> untouched;
        SparseValue<QString> value;
        value.edit() = QStringLiteral("own");
        QCOMPARE(*value, QStringLiteral("own"));
        QVERIFY(untouched->isNull());
        QVERIFY(&*value != &*untouched);
    }
};

QTEST_GUILESS_MAIN(TestSparseValue)
#include "testsparsevalue.moc"
