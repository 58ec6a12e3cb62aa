// Reading netrc files: entries by machine name, the default entry, what is dropped or skipped, and
// missing or empty files.
#include "netrcparser.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;

namespace {
/// Each look-up: the machine name asked for, then the login and password expected.
using Lookups = QList<QStringList>;
} // namespace

// A row of parse_data() goes through parse(), which writes the text to a file in a temporary
// directory, lets the parser read it by path and then asks for the listed machines. The remaining
// tests need no such content: one hands text straight to parseText(), one names a file that was
// not created, one looks at the path of a parser built without arguments.
class TestNetrcParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<Lookups>("lookups");

        const QStringList hEntry {QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("p")};
        // Stands for a machine that has no entry while no default entry exists either: login and
        // password both come back empty.
        const QStringList otherNothing {QStringLiteral("other"), QString(), QString()};
        QTest::newRow("one line") << QByteArray("machine h login u password p") << true
                                  << Lookups {hEntry, otherNothing};
        QTest::newRow("several lines, blanks around")
            << QByteArray("\n\n   machine h\n\tlogin u\n\tpassword p\n\n") << true << Lookups {hEntry, otherNothing};
        // The separators are a no-break space in UTF-8, vertical tab, form feed, carriage return
        // and tab. A hex escape in C++ swallows hex digits that follow it; "h" and "p" are none,
        // so the escapes end where they should.
        QTest::newRow("other white space")
            << QByteArray("machine\xc2\xa0h\vlogin\fu\rpassword\x09p") << true << Lookups {hEntry, otherNothing};
        QTest::newRow("default only") << QByteArray("default login d password dp") << true
                                      << Lookups {{QStringLiteral("any"), QStringLiteral("d"), QStringLiteral("dp")}};
        // A default entry counts without a login, unlike the machine entry in "entry without login
        // dropped".
        QTest::newRow("default with password only") << QByteArray(
            "default password dp") << true << Lookups {{QStringLiteral("any"), QString(), QStringLiteral("dp")}};
        // "h" gets its own entry and "other" falls back to the default, whichever of the two
        // stands first in the text.
        const Lookups mixed {hEntry, {QStringLiteral("other"), QStringLiteral("d"), QStringLiteral("dp")}};
        QTest::newRow("default first") << QByteArray("default login d password dp machine h login u password p") << true
                                       << mixed;
        QTest::newRow("default last") << QByteArray("machine h login u password p default login d password dp") << true
                                      << mixed;
        // With its single entry dropped nothing is left to look up, so parse() returns false as it
        // does for an empty file.
        QTest::newRow("entry without login dropped")
            << QByteArray("machine h password p") << false << Lookups {{QStringLiteral("h"), QString(), QString()}};
        QTest::newRow("second entry of a machine wins")
            << QByteArray("machine h login u1 password p1\nmachine h login u password p") << true << Lookups {hEntry};
        // "Machine" opens no entry, so "x" stays unknown, and "Login y" does not replace the login
        // "u" read before it.
        QTest::newRow("keywords are case-sensitive")
            << QByteArray("Machine x machine h login u password p Login y") << true
            << Lookups {hEntry, {QStringLiteral("x"), QString(), QString()}};
        // The macro's name is skipped with its keyword; its words are read as keywords and values.
        QTest::newRow("macro definition")
            << QByteArray("machine h login u password p\nmacdef init\nmachine m login ml\n\n") << true
            << Lookups {hEntry, {QStringLiteral("m"), QStringLiteral("ml"), QString()}};
        // The entry for "k" has a password but its login lacks a value, so it is dropped; "h"
        // keeps the result usable.
        QTest::newRow("keyword without value at the end")
            << QByteArray("machine h login u password p\nmachine k password kp login") << true
            << Lookups {hEntry, {QStringLiteral("k"), QString(), QString()}};
        QTest::newRow("pending entry filed after a missing value") << QByteArray(
            "machine k login kl password") << true << Lookups {{QStringLiteral("k"), QStringLiteral("kl"), QString()}};
        QTest::newRow("machine names are compared exactly")
            << QByteArray("machine Host.Example login u password p") << true
            << Lookups {{QStringLiteral("host.example"), QString(), QString()},
                   {QStringLiteral("Host.Example"), QStringLiteral("u"), QStringLiteral("p")}};
        QTest::newRow("empty") << QByteArray() << false << Lookups {otherNothing};
        QTest::newRow("white space only") << QByteArray(" \n\t\n") << false << Lookups {otherNothing};
    }

    void parse()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, usable);
        QFETCH(Lookups, lookups);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("netrc"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        // Closing writes out what QFile still buffers; the parser opens the path on its own and
        // could otherwise read an empty file.
        file.close();

        NetrcParser parser(path);
        QCOMPARE(parser.parse(), usable);
        for (const QStringList &lookup : std::as_const(lookups)) {
            QCOMPARE(parser.find(lookup.at(0)), NetrcParser::LoginPair(lookup.at(1), lookup.at(2)));
        }
    }

    void keywordWithoutValueIsReported()
    {
        NetrcParser parser;
        // Must be announced before the call that logs it. The test also fails if the message does
        // not come, so this line is a check of its own.
        QTest::ignoreMessage(QtDebugMsg, "error fetching value for \"login\"");
        // The entry ends up without a login and there is no other, hence false.
        QVERIFY(!parser.parseText(QStringLiteral("machine h login")));
    }

    void missingFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        NetrcParser parser(dir.filePath(QStringLiteral("missing")));
        QVERIFY(!parser.parse());
        QCOMPARE(parser.find(QStringLiteral("h")), NetrcParser::LoginPair());
    }

    void defaultLocation() { QCOMPARE(NetrcParser().filePath(), QDir::homePath() + QStringLiteral("/.netrc")); }
};

QTEST_GUILESS_MAIN(TestNetrcParser)
#include "testnetrcparser.moc"
