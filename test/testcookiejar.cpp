// The cookie jar and its file: the origins its cookies go to, what is kept, the byte format, broken
// files and file modes.
#include "network/cookiejar.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qiv;

namespace {
// Without a valid expiry time the cookie is a session cookie, which the jar does not save. Domain
// and path are fixed, so the cookies suit any address on example.org. The value is derived from
// the name: "keep" gets "value-keep".
QNetworkCookie cookie(const QByteArray &name, const QDateTime &expires = QDateTime())
{
    QNetworkCookie c(name, "value-" + name);
    c.setDomain(QStringLiteral("example.org"));
    c.setPath(QStringLiteral("/"));
    if (expires.isValid())
        c.setExpirationDate(expires);
    return c;
}

// Far enough ahead, 86400 seconds, that a cookie cannot expire while a test runs.
QDateTime tomorrow()
{
    // Whole seconds: the file keeps no milliseconds.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 24 * 3600, Qt::UTC);
}

// QDataStream writes the most significant byte first, so 23 becomes the bytes 00 00 00 17 in
// hexadecimal. The file's version and count are built with this.
QByteArray int32(qint32 value)
{
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << value;
    return bytes;
}

/// A byte array as the file holds it: its length as an unsigned 32-bit number, then the bytes.
QByteArray entry(const QByteArray &bytes)
{
    // An entry with the single byte "=" is 5 bytes long: 00 00 00 01 for the length, then the byte
    // itself. For lengths in this range the signed and unsigned forms are the same.
    return int32(qint32(bytes.size())) + bytes;
}

// Returns a null path if the file cannot be opened. The file is closed when the function returns,
// so the contents are on disk before a caller reads them. The name is fixed, so a second call for
// the same folder overwrites the first file.
QString writeFile(const QTemporaryDir &dir, const QByteArray &contents)
{
    const QString path = dir.filePath(QStringLiteral("cookies.db"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(contents);
    return path;
}

mode_t fileMode(const QString &path)
{
    // Starts as zeros, so if stat fails the mode is 0 and matches none of the expected modes.
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask removes the bits for the kind of file and leaves the nine permission bits.
    return info.st_mode & 0777;
}
} // namespace

// Each test makes its own jars and, where it needs files, its own temporary folder, which is
// removed at the end of the test. One test starts this program again as a child process, which
// main sends to saveManyCookies.
class TestCookieJar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixes the exact bytes of the file, so that a change which would make existing cookie files
    // unreadable is noticed.
    void savesOnlyPersistentCookiesInTheFileFormat()
    {
        QTemporaryDir dir;
        CookieJar jar;
        const auto persistent = cookie("keep", tomorrow());
        // One cookie of each kind: without an expiry time, valid until tomorrow, and expired since
        // yesterday. Only the second may reach the file.
        jar.setAllCookies({cookie("session"), persistent, cookie("old", QDateTime::currentDateTimeUtc().addDays(-1))});

        const QString path = dir.filePath(QStringLiteral("c.db"));
        QVERIFY(jar.save(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The version 23, the count 1, and one entry with the cookie's full raw form, which
        // includes its expiry time, domain and path. Nothing may follow.
        QCOMPARE(file.readAll(), int32(23) + int32(1) + entry(persistent.toRawForm(QNetworkCookie::Full)));

        // A new jar, so that what it holds can only come from the file.
        CookieJar restored;
        QVERIFY(restored.restore(path));
        QCOMPARE(restored.allCookies().size(), 1);
        QCOMPARE(restored.allCookies().first().name(), QByteArray("keep"));
        QCOMPARE(restored.allCookies().first().expirationDate(), persistent.expirationDate());
    }

    // The contents are put together byte by byte, independent of save. The last column tells
    // whether reading ends with an error status; that is separate from the question of which
    // cookies were read.
    void restoreReadsWhatItCan_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QByteArrayList>("names");
        QTest::addColumn<bool>("damaged");

        // One time for both cookies.
        const QDateTime expires = tomorrow();
        const QByteArray a = cookie("a", expires).toRawForm(QNetworkCookie::Full);
        const QByteArray b = cookie("b", expires).toRawForm(QNetworkCookie::Full);
        // Expired 5 seconds ago, as if its time had run out between saving and reading.
        const QByteArray past
            = cookie("past", QDateTime::currentDateTimeUtc().addSecs(-5)).toRawForm(QNetworkCookie::Full);

        // Only version 23 is read. The version below and the one above give no cookies, but
        // neither counts as damage, although a good entry follows.
        QTest::newRow("version 22") << int32(22) + int32(1) + entry(a) << QByteArrayList() << false;
        QTest::newRow("version 24") << int32(24) + int32(1) + entry(a) << QByteArrayList() << false;
        // The count decides how much is read: the entry behind a count of 0 is ignored and is no
        // error.
        QTest::newRow("count zero") << int32(23) + int32(0) + entry(a) << QByteArrayList() << false;
        // The count promises three entries and the data ends after two. The two are kept, and the
        // missing one sets the error status.
        QTest::newRow("truncated after two of three")
            << int32(23) + int32(3) + entry(a) + entry(b) << QByteArrayList({"a", "b"}) << true;
        // The length of the second entry promises 4 bytes more than there are, so that entry is
        // dropped while the first is kept.
        QTest::newRow("truncated inside an entry")
            << int32(23) + int32(2) + entry(a) + entry(b).chopped(4) << QByteArrayList({"a"}) << true;
        // "=" has no name and gives no cookie. Its length is right, so reading goes on with the
        // next entry.
        QTest::newRow("unparsable entry skipped")
            << int32(23) + int32(2) + entry("=") + entry(a) << QByteArrayList({"a"}) << false;
        // An entry may hold several cookies on lines of their own, so the count is one of entries
        // and not of cookies.
        QTest::newRow("one entry, two cookies")
            << int32(23) + int32(1) + entry(a + '\n' + b) << QByteArrayList({"a", "b"}) << false;
        QTest::newRow("expired since saving")
            << int32(23) + int32(2) + entry(past) + entry(b) << QByteArrayList({"b"}) << false;
        // Even the version is missing, so this is damage, unlike a count of zero.
        QTest::newRow("empty file") << QByteArray() << QByteArrayList() << true;
    }

    // Reads the same contents twice, first through the stream operator to check the status, then
    // through a jar and a file to check what the jar makes of it.
    void restoreReadsWhatItCan()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QByteArrayList, names);
        QFETCH(bool, damaged);

        QDataStream stream(contents);
        QList<QNetworkCookie> read;
        stream >> read;
        QCOMPARE(stream.status() != QDataStream::Ok, damaged);

        QTemporaryDir dir;
        const QString path = writeFile(dir, contents);
        CookieJar jar;
        // No row expects this cookie, so restore has to replace the jar's contents, even where the
        // file yields nothing.
        jar.setAllCookies({cookie("earlier", tomorrow())});
        // The message has to be announced before the call that causes it, and the test fails if it
        // does not come. Rows without damage announce nothing.
        if (damaged)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^The cookie file .* is damaged"));
        // Damage is no failure: restore is true once the file could be opened, and the jar holds
        // what was readable.
        QVERIFY(jar.restore(path));
        QByteArrayList restored;
        for (const auto &c : jar.allCookies())
            restored.append(c.name());
        QCOMPARE(restored, names);
    }

    // When the file cannot be opened at all, restore is false and the jar stays as it was. A
    // damaged file, by contrast, replaces the contents.
    void restoreOfAMissingFileKeepsTheJar()
    {
        QTemporaryDir dir;
        CookieJar jar;
        jar.setAllCookies({cookie("earlier")});
        QVERIFY(!jar.restore(dir.filePath(QStringLiteral("missing.db"))));
        // A folder exists but cannot be opened for reading like a file.
        QVERIFY(!jar.restore(dir.path()));
        QCOMPARE(jar.allCookies().size(), 1);
    }

    // The file holds login cookies, so only its owner may read it, and the folders that save
    // creates on the way are closed to others as well.
    void saveCreatesPrivateFolderAndFile()
    {
        QTemporaryDir dir;
        CookieJar jar;
        jar.setAllCookies({cookie("keep", tomorrow())});
        // Neither of the two levels exists yet; both are checked below, since the outer folder
        // must not be left open.
        const QString folder = dir.filePath(QStringLiteral("a/b"));
        const QString path = folder + QStringLiteral("/cookies1.db");
        QVERIFY(jar.save(path));
        QCOMPARE(fileMode(path), mode_t(0600));
        QCOMPARE(fileMode(folder), mode_t(0700));
        QCOMPARE(fileMode(dir.filePath(QStringLiteral("a"))), mode_t(0700));

        // A file that was readable by others before is narrowed when it is written again.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        QVERIFY(jar.save(path));
        QCOMPARE(fileMode(path), mode_t(0600));
    }

    // Writing straight into the existing file would destroy it when the process stops halfway. The
    // old contents must still be complete afterwards.
    void interruptedSaveKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cookies.db"));
        CookieJar jar;
        jar.setAllCookies({cookie("old", tomorrow())});
        QVERIFY(jar.save(path));

        // Another process saves many cookies and is stopped in the middle of writing them.
        QProcess child;
        // The child is this same program. With these two arguments its main does not run any tests
        // but calls saveManyCookies on the same path.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-many-cookies"), path});
        QVERIFY(child.waitForFinished(60000));
        // The child is either ended by the signal for a file that is too large or reports a
        // failure. If it had saved successfully, nothing was interrupted and the rest would prove
        // nothing.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);

        CookieJar restored;
        QVERIFY(restored.restore(path));
        QCOMPARE(restored.allCookies().size(), 1);
        QCOMPARE(restored.allCookies().first().name(), QByteArray("old"));
    }

    // In the first case the parent is a regular file, in the second the target itself is a folder.
    // Both fail because of the kind of entry and not because of permissions, so the result is the
    // same for a user with full rights.
    void saveFailsWhereNoFileCanBeWritten()
    {
        QTemporaryDir dir;
        const QString blocker = writeFile(dir, "not a folder");
        CookieJar jar;
        QVERIFY(!jar.save(blocker + QStringLiteral("/cookies.db")));
        QVERIFY(!jar.save(dir.path()));
    }

    // The first part leaves an empty jar, the second leaves the one cookie with an expiry time.
    void clearSessionCookiesKeepsPersistentOnes()
    {
        CookieJar jar;
        jar.setAllCookies({cookie("s1"), cookie("s2")});
        jar.clearSessionCookies();
        QVERIFY(jar.allCookies().isEmpty());

        jar.setAllCookies({cookie("s1"), cookie("keep", tomorrow())});
        jar.clearSessionCookies();
        QCOMPARE(jar.allCookies().size(), 1);
    }

    // A reply's cookie goes back to the origin that set it only; the jar's own cookies (restored,
    // set as a whole) go where their domain and path say.
    void answersPerOrigin_data()
    {
        // All rows start from a cookie set by https on a.example.org with port 8443, and change
        // one part of the address or the cookie's domain. An empty domain means that the cookie
        // takes the host of the address that set it.
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("given");

        QTest::newRow("same origin, other path") << QString() << QStringLiteral("https://a.example.org:8443/y") << true;
        QTest::newRow("other port") << QString() << QStringLiteral("https://a.example.org:9443/x") << false;
        QTest::newRow("other scheme") << QString() << QStringLiteral("http://a.example.org:8443/x") << false;
        QTest::newRow("same origin, domain cookie")
            << QStringLiteral(".example.org") << QStringLiteral("https://a.example.org:8443/x") << true;
        // By its domain alone the cookie would go to each host below example.org. The rule about
        // the origin is narrower and holds it back.
        QTest::newRow("other host in the cookie's domain")
            << QStringLiteral(".example.org") << QStringLiteral("https://b.example.org:8443/x") << false;
    }

    void answersPerOrigin()
    {
        QFETCH(QString, domain);
        QFETCH(QString, asked);
        QFETCH(bool, given);

        // The path is left out as well and follows from the address: "/x" gives "/", which is why
        // the row that asks for "/y" gets the cookie.
        QNetworkCookie session("sess", "1");
        session.setDomain(domain);
        CookieJar jar;
        QVERIFY(jar.setCookiesFromUrl({session}, QUrl(QStringLiteral("https://a.example.org:8443/x"))));
        QCOMPARE(jar.cookiesForUrl(QUrl(asked)).size(), given ? 1 : 0);

        // Copying the cookies as a whole does not carry over the origin that set them. Port 9443,
        // which gets nothing in the row "other port", is answered here, because domain and path
        // alone decide and ports play no part in them.
        CookieJar restored;
        restored.setAllCookies(jar.allCookies());
        QCOMPARE(restored.cookiesForUrl(QUrl(QStringLiteral("https://a.example.org:9443/x"))).size(), 1);
    }

    // The signal is sent once for each accepted reply, with the address as its second argument.
    void announcesAcceptedCookies()
    {
        CookieJar jar;
        QSignalSpy spy(&jar, &CookieJar::newCookiesForUrl);
        const QUrl url(QStringLiteral("https://example.org/x"));
        QVERIFY(jar.setCookiesFromUrl({cookie("a")}, url));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(1).toUrl(), url);
        QCOMPARE(jar.cookiesForUrl(url).size(), 1);

        // A cookie for another domain is refused and not announced.
        QVERIFY(!jar.setCookiesFromUrl({cookie("b")}, QUrl(QStringLiteral("https://other.org/"))));
        QCOMPARE(spy.size(), 1);
    }
};

// Run in a child process: saves 500 cookies, but writing more than 4 KiB to a file ends the process.
int saveManyCookies(const QString &path)
{
    // Both the soft and the hard limit are 4096 bytes. A write beyond it raises a signal whose
    // default action ends the process, so the limit must be set before save is called.
    const rlimit limit {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    // Names and values alone come to at least 19 bytes for each cookie, as in
    // "many-0=value-many-0". For 500 cookies that is more than 9500 bytes, well beyond the limit.
    QList<QNetworkCookie> cookies;
    for (int i = 0; i < 500; ++i)
        cookies.append(cookie("many-" + QByteArray::number(i), tomorrow()));
    CookieJar jar;
    jar.setAllCookies(cookies);
    return jar.save(path) ? 0 : 1;
}

// Written out instead of using the Qt Test macro, because the program has a second role as the
// child process of interruptedSaveKeepsTheOldFile.
int main(int argc, char **argv)
{
    // Needed in both roles and created first; the test also asks it for the path of the program.
    QCoreApplication app(argc, argv);
    // The program's name, the switch and the path make three arguments. This is checked before
    // qExec, which would not accept the switch as one of its own options.
    if (argc == 3 && qstrcmp(argv[1], "--save-many-cookies") == 0)
        return saveManyCookies(QString::fromLocal8Bit(argv[2]));
    TestCookieJar test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "testcookiejar.moc"
