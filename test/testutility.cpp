// Utility functions: sizes, durations, conflict names, ETags, paths and URLs, the case rule of the
// local file system, the key form of names, the stopwatch and the small system helpers.
#include "childtestrun.h"
#include "utility.h"
#include "version.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace Qiv;

namespace {
// Both constants spell the same moment, once as a local time and once as the text that the
// generated names carry, so a change to one needs the same change to the other.
const QDateTime conflictTime(QDate(2024, 1, 2), QTime(3, 4, 5));
const QString stamp = QStringLiteral("2024-01-02 030405");
} // namespace

// Qt Test runs the private slots in declaration order, and a slot named like a test plus _data
// fills the table for it. Such a test then runs once per row and reads its columns with QFETCH by
// name and type. The types streamed into a row must match the columns exactly, which is why the
// numbers are cast, while plain string literals are accepted for QString columns. Most
// expectations are literal texts, so a change in wording or rounding shows up here.
class TestUtility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. The size texts below expect English grouping such as 1,023
    // B, which would vary with the machine's locale without this default.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The unit is chosen from the exact octet count and the number is rounded afterwards. The rows
    // therefore sit in pairs around the points where the unit or the number of decimals changes.
    void octetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("bytes grouped") << qint64(1023) << "1,023 B";
        QTest::newRow("one KB") << qint64(1024) << "1 KB";
        // 1536 / 1024 is 1.5. KB are shown without decimals, and the half goes up to 2.
        QTest::newRow("KB rounded up") << qint64(1536) << "2 KB";
        // 1048575 is still below 1024 * 1024, so it stays in KB. 1023.999 then rounds to 1,024 KB
        // and is not carried over to 1 MB.
        QTest::newRow("one byte below a MB") << qint64(1048575) << "1,024 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1 MB";
        // 9.95 MB is 10433331.2 octets. This count lies just below it and rounds to 9.9, while the
        // next one lies just above, rounds to 10.0 and is shown without the zero.
        QTest::newRow("last below 9.95 MB") << qint64(10433331) << "9.9 MB";
        QTest::newRow("first above 9.95 MB") << qint64(10433332) << "10 MB";
        QTest::newRow("12 MB") << qint64(12) * 1048576 << "12 MB";
        QTest::newRow("1.5 GB") << qint64(1610612736) << "1.5 GB";
        // The parentheses keep the shift apart from the streaming operator. Without them the 1 and
        // the 40 would be streamed as two separate values.
        QTest::newRow("one TB") << (qint64(1) << 40) << "1 TB";
        // TB is the largest unit here, so larger sizes grow in the number, with grouping, and not
        // in the unit.
        QTest::newRow("thousands of TB") << (qint64(1500) << 40) << "1,500 TB";
    }

    void octetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, text);
        QCOMPARE(Utility::octetsToString(octets), text);
    }

    // The point of these rows is which zeros may go: those after the decimal separator, and the
    // separator itself once nothing follows it, but not the zeros of the integral part.
    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("zeros trimmed") << 1.50 << 2 << "MB"
                                       << "1.5 MB";
        QTest::newRow("separator dropped") << 2.0 << 2 << ""
                                           << "2";
        // With precision 0 the text has no separator at all. Trimming zeros from the end
        // regardless would turn 10 into 1.
        QTest::newRow("integral zeros kept") << 10.0 << 0 << ""
                                             << "10";
        QTest::newRow("integral zeros with unit") << 100.0 << 0 << "KB"
                                                  << "100 KB";
        QTest::newRow("rounded") << 3.14159 << 3 << ""
                                 << "3.142";
        // 20.0 loses its decimal zero and its separator, and trimming has to stop there, or the
        // result would be 2.
        QTest::newRow("trailing zero of integral part") << 20.0 << 1 << ""
                                                        << "20";
    }

    void compactFormatDouble()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        // The system locale decides the decimal separator.
        text.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
        QCOMPARE(Utility::compactFormatDouble(value, precision, unit), text);
    }

    // The one-unit form rounds to the nearest whole unit. The two-unit form floors the larger
    // unit, rounds the remainder in the next smaller one and leaves that part out when it rounds
    // to 0.
    void durations_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("oneUnit");
        QTest::addColumn<QString>("twoUnits");
        QTest::newRow("below a second") << quint64(400) << "0 second(s)"
                                        << "0 second(s)";
        // 59999 ms is 59.999 seconds. One unit rounds this to 60 without moving on to a minute,
        // and two units floor it to 59, as there is no smaller unit to take the rest.
        QTest::newRow("seconds") << quint64(59999) << "60 second(s)"
                                 << "59 second(s)";
        QTest::newRow("minute and a half") << quint64(90000) << "2 minute(s)"
                                           << "1 minute(s) 30 second(s)";
        QTest::newRow("hour and a half") << quint64(5400000) << "2 hour(s)"
                                         << "1 hour(s) 30 minute(s)";
        // One hour is taken off first, leaving 3599999 ms, which rounds to 60 minutes. The 60 is
        // not carried into the hours, so the text reads 1 hour(s) 60 minute(s).
        QTest::newRow("just below two hours") << quint64(7199999) << "2 hour(s)"
                                              << "1 hour(s) 60 minute(s)";
        // The rest of 1799999 ms is one millisecond short of half an hour. It rounds to 0 hours,
        // and the second part disappears altogether.
        QTest::newRow("day, minor rounds to 0") << quint64(86400000 + 1799999) << "1 day(s)"
                                                << "1 day(s)";
        QTest::newRow("day and an hour") << quint64(90000000) << "1 day(s)"
                                         << "1 day(s) 1 hour(s)";
        // 2592000000 ms is 30 days, the length counted as a month. The year in the next row is 365
        // days.
        QTest::newRow("month") << quint64(2592000000) << "1 month(s)"
                               << "1 month(s)";
        // The 1296000000 ms beyond the year are 15 days, exactly half a month, and round up to 1
        // month.
        QTest::newRow("year and a half month") << quint64(31536000000 + 1296000000) << "1 year(s)"
                                               << "1 year(s) 1 month(s)";
        // 129600000 ms is 36 hours. As one unit, 1.5 days becomes 2, and as two units the same
        // span is 1 day and 12 hours.
        QTest::newRow("days round half away") << quint64(129600000) << "2 day(s)"
                                              << "1 day(s) 12 hour(s)";
    }

    void durations()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, oneUnit);
        QFETCH(QString, twoUnits);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), oneUnit);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), twoUnits);
    }

    // Differences under 5 seconds count as now, minutes are rounded but at least 1, and hours are
    // floored. Fixed UTC times keep the rows independent of the clock and the time zone of the
    // machine.
    void timeAgoInWords_data()
    {
        QTest::addColumn<QDateTime>("event");
        QTest::addColumn<QDateTime>("reference");
        QTest::addColumn<QString>("text");
        const QDateTime noon(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);
        QTest::newRow("4 s") << noon.addSecs(-4) << noon << "now";
        // 5 seconds would round to 0 minutes, so the smallest minute text, 1min, is used from here
        // up to 89 seconds.
        QTest::newRow("5 s") << noon.addSecs(-5) << noon << "1min";
        QTest::newRow("29 s") << noon.addSecs(-29) << noon << "1min";
        QTest::newRow("30 s") << noon.addSecs(-30) << noon << "1min";
        QTest::newRow("89 s") << noon.addSecs(-89) << noon << "1min";
        // 90 / 60 is 1.5 and rounds up to 2. One second less still gives 1min.
        QTest::newRow("90 s") << noon.addSecs(-90) << noon << "2min";
        // 3599 / 60 is 59.98 and rounds to 60min. The step to hours depends on the seconds
        // reaching 3600, not on the rounded minutes.
        QTest::newRow("3599 s") << noon.addSecs(-3599) << noon << "60min";
        QTest::newRow("3600 s") << noon.addSecs(-3600) << noon << "1h";
        QTest::newRow("hours floored") << noon.addSecs(-(2 * 3600 + 3599)) << noon << "2h";
        QTest::newRow("future") << noon.addSecs(10) << noon << "in the future";
        // An hour before 00:30 is 23:30 of the previous date. The change of date decides, so the
        // text is 1d although only 3600 seconds have passed.
        const QDateTime afterMidnight(QDate(2024, 3, 10), QTime(0, 30), Qt::UTC);
        QTest::newRow("calendar day") << afterMidnight.addSecs(-3600) << afterMidnight << "1d";
        QTest::newRow("days") << noon.addDays(-3) << noon << "3d";
    }

    void timeAgoInWords()
    {
        QFETCH(QDateTime, event);
        QFETCH(QDateTime, reference);
        QFETCH(QString, text);
        QCOMPARE(Utility::timeAgoInWords(event, reference), text);
    }

    // Without a second argument the current time is the reference. The clock moves on a little
    // between the two readings, which the 5 second limit of now absorbs, and a full hour ahead
    // remains in the future despite it.
    void timeAgoInWordsWithoutReference()
    {
        QCOMPARE(Utility::timeAgoInWords(QDateTime::currentDateTimeUtc()), QStringLiteral("now"));
        QCOMPARE(
            Utility::timeAgoInWords(QDateTime::currentDateTimeUtc().addSecs(3600)), QStringLiteral("in the future"));
    }

    void timeConversions()
    {
        QCOMPARE(Utility::qDateTimeFromTime_t(0).toUTC(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        QCOMPARE(Utility::qDateTimeFromTime_t(1700000000).timeSpec(), Qt::LocalTime);
        // Seconds whose milliseconds do not fit 64 bits give no time at all.
        QVERIFY(!Utility::qDateTimeFromTime_t(std::numeric_limits<qint64>::max()).isValid());
        QVERIFY(!Utility::qDateTimeFromTime_t(std::numeric_limits<qint64>::min()).isValid());
        // The first count of seconds that overflows: 9223372036854775 * 1000 still fits a signed
        // 64-bit number, and one second more does not.
        QVERIFY(!Utility::qDateTimeFromTime_t(std::numeric_limits<qint64>::max() / 1000 + 1).isValid());
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(1999, Qt::UTC)), qint64(1));
        // Truncation toward zero before the epoch.
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC)), qint64(-1));
    }

    // Each generated name must also lead back to its original file name. The rows therefore
    // concentrate on dots, parentheses and markers that could mislead the search for the inserted
    // part.
    void conflictFileNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("conflictName");
        QTest::newRow("extension and user") << "a/b.txt"
                                            << "alice"
                                            << "a/b (conflicted copy alice " + stamp + ").txt";
        // An empty user leaves out its separating space too, so just one space remains before the
        // date.
        QTest::newRow("no user, no double space") << "name.ext"
                                                  << ""
                                                  << "name (conflicted copy " + stamp + ").ext";
        // The leading dot of a hidden file does not start an extension. The marker goes to the end
        // of the name instead of in front of the dot.
        QTest::newRow("hidden file") << "a/.hidden"
                                     << ""
                                     << "a/.hidden (conflicted copy " + stamp + ")";
        QTest::newRow("no extension") << "file"
                                      << ""
                                      << "file (conflicted copy " + stamp + ")";
        // Only a dot after the last slash counts. Otherwise the marker would be put into the
        // folder name and point to another folder.
        QTest::newRow("dot in folder only") << "a.d/file"
                                            << ""
                                            << "a.d/file (conflicted copy " + stamp + ")";
        // Only the part after the last dot is treated as the extension, so .tar stays before the
        // marker.
        QTest::newRow("last extension") << "x.tar.gz"
                                        << ""
                                        << "x.tar (conflicted copy " + stamp + ").gz";
        // Parentheses in the user part become underscores, because the marker is itself closed by
        // a parenthesis and an earlier one would cut it short when the base name is recovered.
        QTest::newRow("parentheses in user") << "f.txt"
                                             << "bob (admin)"
                                             << "f (conflicted copy bob _admin_ " + stamp + ").txt";
        // What remains of this user is evil. The slash matters most, since it would add a folder
        // level to the path.
        QTest::newRow("forbidden characters in user") << "f.txt"
                                                      << "e:v/i*l\"?<>|\\"
                                                      << "f (conflicted copy evil " + stamp + ").txt";
        // The user text contains the other kind of marker. Recovering the base name must still
        // remove everything from the opening parenthesis, not just from _conflict- onwards.
        QTest::newRow("underscore marker in user") << "f.txt"
                                                   << "x_conflict-y"
                                                   << "f (conflicted copy x_conflict-y " + stamp + ").txt";
        // Without an extension, the dot in 1.2 is the last one in the whole name. It lies inside
        // the marker and must not be taken for the start of an extension when a/f is recovered.
        QTest::newRow("underscore marker in user, no extension") << "a/f"
                                                                 << "_conflict-1.2"
                                                                 << "a/f (conflicted copy _conflict-1.2 " + stamp + ")";
        // The tab is a control character and U+200B is an invisible format character. Both are
        // dropped without a replacement.
        QTest::newRow("control and format characters in user")
            << "f.txt" << QStringLiteral("a\tb\u200Bc") << "f (conflicted copy abc " + stamp + ").txt";
    }

    // Checks creation, recognition and recovery together. A change to the marker's form has to be
    // made in all three functions, or the last comparison fails.
    void conflictFileNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);
        QFETCH(QString, conflictName);
        const auto made = Utility::makeConflictFileName(fileName, conflictTime, user);
        QCOMPARE(made, conflictName);
        QVERIFY(Utility::isConflictFile(made));
        QVERIFY(!Utility::isCaseClashConflictFile(made));
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(made.toUtf8()), fileName.toUtf8());
    }

    void caseClashFileNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("clashName");
        QTest::newRow("extension") << "a/B.txt"
                                   << "a/B (case clash from " + stamp + ").txt";
        QTest::newRow("no extension") << "a.d/B"
                                      << "a.d/B (case clash from " + stamp + ")";
    }

    void caseClashFileNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, clashName);
        const auto made = Utility::makeCaseClashConflictFileName(fileName, conflictTime);
        QCOMPARE(made, clashName);
        QVERIFY(Utility::isCaseClashConflictFile(made));
        // A case clash name counts as a conflict file as well, whereas an ordinary conflicted copy
        // is not a case clash. Code that treats the two differently has to ask for the case clash
        // first.
        QVERIFY(Utility::isConflictFile(made));
    }

    // Only the last path component is searched. An ordinary file inside a folder whose name
    // carries a marker is not a conflict.
    void conflictRecognition_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("caseClash");
        QTest::newRow("marker in parent folder") << "dir_conflict-1/file" << false << false;
        QTest::newRow("copy marker in parent folder") << "x (conflicted copy 1)/file" << false << false;
        QTest::newRow("underscore marker") << "a/file_conflict-20240102-030405.txt" << true << false;
        QTest::newRow("copy marker") << "file (conflicted copy 2024-01-02 030405).txt" << true << false;
        // The marker text is compared with case, so a file that merely has similar words in its
        // name is left alone.
        QTest::newRow("case-sensitive marker") << "file (Conflicted Copy 2024-01-02 030405).txt" << false << false;
        QTest::newRow("case clash") << "a/file (case clash from 2024-01-02 030405).txt" << true << true;
        QTest::newRow("plain") << "a/file.txt" << false << false;
    }

    void conflictRecognition()
    {
        QFETCH(QString, path);
        QFETCH(bool, conflict);
        QFETCH(bool, caseClash);
        QCOMPARE(Utility::isConflictFile(path), conflict);
        QCOMPARE(Utility::isCaseClashConflictFile(path), caseClash);
    }

    // A single marker is removed per call, and what follows it is kept. An empty result means that
    // the name holds no marker.
    void conflictBaseName_data()
    {
        QTest::addColumn<QByteArray>("conflictName");
        QTest::addColumn<QByteArray>("baseName");
        QTest::newRow("copy with extension")
            << QByteArray("x/file (conflicted copy 2024-01-02 030405).txt") << QByteArray("x/file.txt");
        QTest::newRow("underscore form") << QByteArray("file_conflict-20240102-030405.txt") << QByteArray("file.txt");
        QTest::newRow("copy without extension")
            << QByteArray("file (conflicted copy 2024-01-02 030405)") << QByteArray("file");
        // Removal ends at the closing parenthesis, so everything after it survives, here both .tar
        // and .gz.
        QTest::newRow("copy keeps inner dots")
            << QByteArray("f (conflicted copy u 2024-01-02 030405).tar.gz") << QByteArray("f.tar.gz");
        // The marker in the folder name comes first but stays. The later one in the file name is
        // removed.
        QTest::newRow("later copy marker wins")
            << QByteArray("a_conflict-1/b (conflicted copy x).txt") << QByteArray("a_conflict-1/b.txt");
        // With no closing parenthesis to stop at, the removal ends at the dot, which keeps the
        // extension.
        QTest::newRow("unclosed copy marker") << QByteArray("file (conflicted copy.txt") << QByteArray("file.txt");
        // The last marker by position is _conflict-2, but it lies inside the parentheses and
        // belongs to the user part. The copy marker is cut as a whole, and the earlier _conflict-1
        // stays in the base name.
        QTest::newRow("underscore marker inside the copy marker")
            << QByteArray("f_conflict-1 (conflicted copy u_conflict-2 2024-01-02 030405).txt")
            << QByteArray("f_conflict-1.txt");
        // Here the underscore marker starts after the closing parenthesis, so it is a marker in
        // its own right. It alone is removed, which leaves the name of the earlier conflicted
        // copy.
        QTest::newRow("underscore marker after the copy marker")
            << QByteArray("f (conflicted copy u 2024-01-02 030405)_conflict-1.txt")
            << QByteArray("f (conflicted copy u 2024-01-02 030405).txt");
        // The copy marker is also found without a space before it. Nothing is left in front, so
        // only the extension remains.
        QTest::newRow("marker at start") << QByteArray("(conflicted copy x).txt") << QByteArray(".txt");
        QTest::newRow("no marker") << QByteArray("file.txt") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void conflictBaseName()
    {
        QFETCH(QByteArray, conflictName);
        QFETCH(QByteArray, baseName);
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(conflictName), baseName);
    }

    void sanitizeForFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sanitized");
        QTest::newRow("plain") << "Alice Smith"
                               << "Alice Smith";
        QTest::newRow("forbidden set") << "a/b?c<d>e\\f:g*h|i\"j"
                                       << "abcdefghij";
        // The literal is split because a hexadecimal escape takes in as many hex digits as follow.
        // In one piece, the c would become part of the escape.
        QTest::newRow("control") << QStringLiteral("a\nb\x7f"
                                                   "c")
                                 << "abc";
        QTest::newRow("format in basic plane") << QStringLiteral("a\u200Eb\u00ADc") << "abc";
        // U+E0041 takes two UTF-16 units. Only when the pair is read as one code point does it
        // show as a format character, and then both units have to go.
        QTest::newRow("format outside basic plane") << QStringLiteral("a\U000E0041b") << "ab";
        QTest::newRow("letters outside basic plane kept")
            << QStringLiteral("a\U0001F600b") << QStringLiteral("a\U0001F600b");
        // Half a pair forms no code point to classify. It is passed through unchanged and not
        // removed.
        QTest::newRow("unpaired surrogate kept") << QString(QChar(0xD800)) << QString(QChar(0xD800));
        // Parentheses are legal in file names and stay here. Their replacement by underscores
        // belongs to the making of conflict names.
        QTest::newRow("parentheses kept") << "(x)"
                                          << "(x)";
    }

    void sanitizeForFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, sanitized);
        QCOMPARE(Utility::sanitizeForFileName(name), sanitized);
    }

    // Servers may send the same tag quoted, bare or with -gzip added by compression. All of these
    // must end in one text, or an unchanged file would look changed.
    void normalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("normalized");
        QTest::newRow("bare") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("compression suffix") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("suffix inside quotes") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        // Here the suffix hides the closing quote, and in the row before the quote hides the
        // suffix. Both arrangements must reduce to abc.
        QTest::newRow("suffix after quotes") << QByteArray("\"abc\"-gzip") << QByteArray("abc");
        // A weak validator begins with W and not with a quote, so nothing is stripped from it. The
        // next row shows that the suffix within its quotes stays too.
        QTest::newRow("weak validator stays") << QByteArray("W/\"abc\"") << QByteArray("W/\"abc\"");
        QTest::newRow("weak validator with suffix") << QByteArray("W/\"abc-gzip\"") << QByteArray("W/\"abc-gzip\"");
        QTest::newRow("empty quotes") << QByteArray("\"\"") << QByteArray("");
        // A single quote is both the first and the last character. It must be taken off once
        // without running past the end of the text.
        QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void normalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, normalized);
        QCOMPARE(Utility::normalizeEtag(etag), normalized);
    }

    void slashPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("leading");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("noLeading");
        QTest::addColumn<QString>("noTrailing");
        QTest::newRow("empty") << ""
                               << "/"
                               << "/"
                               << ""
                               << "";
        // Root is the exception to both removing functions: a lone slash is kept, as an empty text
        // would no longer name the root folder.
        QTest::newRow("root") << "/"
                              << "/"
                              << "/"
                              << "/"
                              << "/";
        // Only one slash is removed per call, so two become one. The adding functions leave the
        // text alone, since a slash is already in place.
        QTest::newRow("double root") << "//"
                                     << "//"
                                     << "//"
                                     << "/"
                                     << "/";
        QTest::newRow("relative") << "a"
                                  << "/a"
                                  << "a/"
                                  << "a"
                                  << "a";
        QTest::newRow("absolute") << "/a"
                                  << "/a"
                                  << "/a/"
                                  << "a"
                                  << "/a";
        QTest::newRow("folder") << "a/"
                                << "/a/"
                                << "a/"
                                << "a/"
                                << "a";
        QTest::newRow("both") << "/a/b/"
                              << "/a/b/"
                              << "/a/b/"
                              << "a/b/"
                              << "/a/b";
    }

    void slashPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, leading);
        QFETCH(QString, trailing);
        QFETCH(QString, noLeading);
        QFETCH(QString, noTrailing);
        QCOMPARE(Utility::leadingSlashPath(path), leading);
        QCOMPARE(Utility::trailingSlashPath(path), trailing);
        QCOMPARE(Utility::noLeadingSlashPath(path), noLeading);
        QCOMPARE(Utility::noTrailingSlashPath(path), noTrailing);
    }

    // The root counts as a prefix only together with its slash, whether or not the caller supplies
    // it. Paths outside the root come back unchanged, so the result alone does not say that a path
    // was inside.
    void remoteSyncRootRelative_data()
    {
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("relative");
        QTest::newRow("inside") << "/Photos/y/a.jpg"
                                << "/Photos"
                                << "y/a.jpg";
        QTest::newRow("root with slash") << "/Photos/y/a.jpg"
                                         << "/Photos/"
                                         << "y/a.jpg";
        QTest::newRow("the root folder") << "/Photos/"
                                         << "/Photos"
                                         << "";
        // Without its final slash the root folder does not match the prefix /Photos/ and is
        // returned as it is, unlike /Photos/ in the row above, which gives an empty text.
        QTest::newRow("root without slash") << "/Photos"
                                            << "/Photos"
                                            << "/Photos";
        QTest::newRow("outside") << "/Other/a"
                                 << "/Photos"
                                 << "/Other/a";
        // A comparison without the slash would accept this path and return Old/a.
        QTest::newRow("prefix of a name") << "/PhotosOld/a"
                                          << "/Photos"
                                          << "/PhotosOld/a";
        QTest::newRow("case matters") << "/photos/a"
                                      << "/Photos"
                                      << "/photos/a";
        // The server root leaves a/b: the trailing slash of the folder is dropped as well as the
        // leading one.
        QTest::newRow("server root") << "/a/b/"
                                     << "/"
                                     << "a/b";
        QTest::newRow("empty root") << "/a/b"
                                    << ""
                                    << "a/b";
    }

    void remoteSyncRootRelative()
    {
        QFETCH(QString, fullPath);
        QFETCH(QString, root);
        QFETCH(QString, relative);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(fullPath, root), relative);
    }

    void concatUrlPath_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QUrlQuery>("query");
        QTest::addColumn<QUrl>("result");
        const QUrlQuery noQuery;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        QTest::newRow("no slashes") << QUrl("http://h/a") << "b" << noQuery << QUrl("http://h/a/b");
        QTest::newRow("both slashes") << QUrl("http://h/a/") << "/b" << noQuery << QUrl("http://h/a/b");
        QTest::newRow("slash before") << QUrl("http://h/a/") << "b" << noQuery << QUrl("http://h/a/b");
        QTest::newRow("slash after") << QUrl("http://h/a") << "/b" << noQuery << QUrl("http://h/a/b");
        // An empty path adds no slash, so the address stays exactly as it was.
        QTest::newRow("empty path") << QUrl("http://h/a") << "" << noQuery << QUrl("http://h/a");
        QTest::newRow("query replaced") << QUrl("http://h/a?x=1") << "b" << query << QUrl("http://h/a/b?format=json");
        // The query argument replaces the query of the base address even when it is empty. A
        // caller that wants to keep x=1 has to pass it in again.
        QTest::newRow("query removed") << QUrl("http://h/a?x=1") << "b" << noQuery << QUrl("http://h/a/b");
        // The path is given as plain text, so # and ? must be encoded or they would start a
        // fragment or a query, and % becomes %25. The %20 already in the base address is not
        // encoded a second time.
        QTest::newRow("special characters encoded")
            << QUrl("http://h/a%20b") << "c d#?%" << noQuery << QUrl("http://h/a%20b/c%20d%23%3F%25");
    }

    void concatUrlPath()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QFETCH(QUrlQuery, query);
        QFETCH(QUrl, result);
        const auto joined = Utility::concatUrlPath(url, path, query);
        // Both sides are written out fully encoded, so that an encoded character and a bare
        // separator cannot pass for one another.
        QCOMPARE(joined.toString(QUrl::FullyEncoded), result.toString(QUrl::FullyEncoded));
    }

    void formatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<QString>("spaced");
        QTest::addColumn<QString>("colons");
        QTest::newRow("pairs") << QByteArray("a1b2c3") << "a1 b2 c3"
                               << "a1:b2:c3";
        // Characters are taken in pairs: a1b2c gives a1 and b2, and the c without a partner is
        // left out. The same rule turns a single character into an empty text.
        QTest::newRow("odd last character dropped") << QByteArray("a1b2c") << "a1 b2"
                                                    << "a1:b2";
        QTest::newRow("single character") << QByteArray("a") << ""
                                          << "";
        QTest::newRow("empty") << QByteArray() << ""
                               << "";
    }

    void formatFingerprint()
    {
        QFETCH(QByteArray, digest);
        QFETCH(QString, spaced);
        QFETCH(QString, colons);
        QCOMPARE(Utility::formatFingerprint(digest, false), spaced);
        QCOMPARE(Utility::formatFingerprint(digest, true), colons);
    }

    // Values above the limit of the target type are lowered to that limit, not wrapped. The last
    // row, 4294967296, would wrap to 0 in 32 bits. It also needs a 64-bit size_t to reach the
    // function intact.
    void convertSize_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<quint64>("asUint");
        QTest::addColumn<quint64>("asInt");
        QTest::newRow("small") << quint64(5) << quint64(5) << quint64(5);
        QTest::newRow("int limit") << quint64(2147483647) << quint64(2147483647) << quint64(2147483647);
        QTest::newRow("above int") << quint64(2147483648) << quint64(2147483648) << quint64(2147483647);
        QTest::newRow("uint limit") << quint64(4294967295) << quint64(4294967295) << quint64(2147483647);
        QTest::newRow("above uint") << quint64(4294967296) << quint64(4294967295) << quint64(2147483647);
    }

    void convertSize()
    {
        QFETCH(quint64, size);
        QFETCH(quint64, asUint);
        QFETCH(quint64, asInt);
        size_t forUint = size;
        QCOMPARE(quint64(Utility::convertSizeToUint(forUint)), asUint);
        // The argument is passed by reference and lowered along with the result, so the caller's
        // size matches what it hands on.
        QCOMPARE(quint64(forUint), asUint);
        // A new copy is needed, because the call before may already have lowered the first one.
        size_t forInt = size;
        QCOMPARE(quint64(Utility::convertSizeToInt(forInt)), asInt);
        QCOMPARE(quint64(forInt), asInt);
    }

    void sortFilenames()
    {
        QStringList names {
            QStringLiteral("file10"), QStringLiteral("File2"), QStringLiteral("file1"), QStringLiteral("b")};
        Utility::sortFilenames(names);
        // Runs of digits compare as numbers, so 2 comes before 10, and case is ignored. By plain
        // character codes File2 would lead the list and file10 would come before a lower-case
        // file2.
        QCOMPARE(names, QStringList({"b", "file1", "File2", "file10"}));
    }

    void escape()
    {
        // The ampersand of the input becomes &amp;, but those of the inserted entities must not.
        // Escaping it after the brackets would give &amp;lt; here.
        QCOMPARE(Utility::escape(QStringLiteral("<a href=\"x\">&</a>")),
            QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
    }

    void inertFunctions()
    {
        QVERIFY(!Utility::isPathWindowsDrivePartitionRoot(QStringLiteral("/")));
        QVERIFY(Utility::versionOfInstalledBinary().isEmpty());
        // A colon is a plain character of file names here and is shown as it is.
        QCOMPARE(Utility::fileNameForGuiUse(QStringLiteral("a:b")), QStringLiteral("a:b"));
    }

    void userAgents()
    {
        // The expected agent strings contain this name. It is set for the whole process and stays
        // in force for the tests that follow.
        QCoreApplication::setApplicationName(QStringLiteral("merrixdesk"));
        const auto agent = QString::fromLatin1(Utility::userAgentString());
        // The version is spelled out in the pattern, so a change of version has to be made here
        // too. The system and architecture parts vary by machine and are only required to be
        // present and free of spaces.
        const QRegularExpression pattern(
            QStringLiteral("^Mozilla/5\\.0 \\(Linux\\) merrixdesk/33\\.0\\.7stable \\(merrixdesk, [^ ]+-[^ ]+ "
                           "ClientArchitecture: [^ ]+ OsArchitecture: [^ ]+\\)$"));
        QVERIFY2(pattern.match(agent).hasMatch(), qPrintable(agent));
        // The pattern accepts any words for the system part, so its real content is compared
        // separately.
        QVERIFY(agent.contains(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion()));
        QCOMPARE(QString::fromUtf8(Utility::friendlyUserAgentString()),
            QSysInfo::machineHostName() + QStringLiteral(" (merrixdesk Desktop Client - Linux)"));
        QCOMPARE(Utility::platformName(), QSysInfo::prettyProductName());
    }

    void stopWatch()
    {
        Utility::StopWatch watch;
        // An unknown lap name is no error: it gives an invalid time and a duration of 0. The
        // validity of the time tells a missing lap from one that took 0 ms.
        QVERIFY(!watch.timeOfLap(QStringLiteral("a")).isValid());
        QCOMPARE(watch.durationOfLap(QStringLiteral("a")), quint64(0));

        // A lap starts an idle watch.
        const auto before = QDateTime::currentDateTimeUtc();
        watch.addLapTime(QStringLiteral("first"));
        QVERIFY(watch.startTime() >= before);
        QTest::qSleep(20);
        const auto lap = watch.addLapTime(QStringLiteral("lap"));
        // The sleep lies between the start and this lap, so at least its 20 ms must be counted.
        QVERIFY(lap >= 20);
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), lap);
        // Durations run from the start of the watch and not from the previous lap, which makes the
        // time of a lap the start time plus its duration.
        QCOMPARE(watch.timeOfLap(QStringLiteral("lap")), watch.startTime().addMSecs(qint64(lap)));

        const auto total = watch.stop();
        QVERIFY(total >= lap);
        // Stopping records the total as a lap under this reserved name, so a caller should not use
        // the name for a lap of its own.
        QCOMPARE(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")), total);

        // A reset forgets the laps as well as the start time, which goes back to the epoch. Old
        // lap names then behave like unknown ones.
        watch.reset();
        QCOMPARE(watch.startTime(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        QCOMPARE(watch.durationOfLap(QStringLiteral("lap")), quint64(0));
        QVERIFY(!watch.timeOfLap(QStringLiteral("lap")).isValid());
    }

    void freeDiskSpace()
    {
        QTemporaryDir dir;
        QVERIFY(Utility::freeDiskSpace(dir.path()) > 0);
        // A failed query gives -1, which keeps it distinct from 0 for a full disk. Callers must
        // test for the negative value before comparing sizes.
        QCOMPARE(Utility::freeDiskSpace(dir.filePath(QStringLiteral("missing/below"))), qint64(-1));
    }

    // The upper bound is one below the largest int. The loop checks the range only and says
    // nothing about how the values are spread.
    void rand()
    {
        for (int i = 0; i < 1000; ++i) {
            const auto value = Utility::rand();
            QVERIFY(value >= 0 && value <= 2147483646);
        }
    }

    void writeRandomFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("fixed size") << 1000;
        QTest::newRow("empty") << 0;
        // A negative size asks the function to choose the length itself. The test then checks only
        // that it stays below 102400 bytes.
        QTest::newRow("random size") << -1;
    }

    void writeRandomFile()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("random"));
        // A longer file in the way is replaced.
        QVERIFY(Utility::writeRandomFile(path, 200000));
        QVERIFY(Utility::writeRandomFile(path, size));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto data = file.readAll();
        if (size >= 0)
            QCOMPARE(data.size(), size);
        else
            QVERIFY(data.size() < 102400);
        // The cast matters where char is signed: a byte of 128 or more would be negative there and
        // pass the comparison.
        QVERIFY(std::all_of(data.begin(), data.end(), [](char c) { return uchar(c) < 128; }));
    }

    void writeRandomFileCannotOpen()
    {
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("missing/random"));
        // The parent folder does not exist and is not created on the way, so the write must report
        // failure.
        QVERIFY(!Utility::writeRandomFile(path, 10));
        QVERIFY(!QFileInfo::exists(path));
    }

    void normalizedNames()
    {
        const QString precomposed = QStringLiteral("caf\u00e9.txt");
        const QString decomposed = QStringLiteral("cafe\u0301.txt");
        // Guards the test itself. If an editor or a tool had unified the two spellings, the
        // comparisons below would prove nothing.
        QVERIFY(precomposed != decomposed);
        QCOMPARE(Utility::normalizedName(decomposed), precomposed);
        QCOMPARE(Utility::normalizedName(precomposed), precomposed);

        // The name on disk keeps its decomposed bytes; only the key form is precomposed.
        QTemporaryDir dir;
        QFile file(dir.filePath(decomposed));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const auto listed = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(listed, QStringList {decomposed});
        QCOMPARE(Utility::normalizedName(listed.constFirst()), precomposed);
        // The key form does not open the file, as this file system compares names byte by byte.
        // Code must keep the listed name for access and use the key form only for comparing.
        QVERIFY(!QFileInfo::exists(dir.filePath(precomposed)));
    }

    // Any whole number other than 0 switches the rule on, even a negative one. Text that is not
    // entirely a number counts as 0, so 1x leaves it off.
    void caseRule_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("casePreserving");
        QTest::newRow("unset: this platform's rule") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("one") << QByteArray("1") << true;
        QTest::newRow("other number") << QByteArray("42") << true;
        QTest::newRow("negative") << QByteArray("-1") << true;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("not a number") << QByteArray("yes") << false;
        QTest::newRow("number with tail") << QByteArray("1x") << false;
    }

    // Each row runs in a process of its own, since the rule cannot be changed once it has been
    // read. The parent only starts the child and reports its failure text; the checks below are
    // done in the child.
    void caseRule()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, casePreserving);
        if (!TestHelpers::isChildRun()) {
            const QString failure
                = TestHelpers::runCurrentTestInChild(QStringLiteral("BRIVEL_TEST_CASE_PRESERVING"), value);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            // The parent must stop here. Its own environment does not carry the value of the row,
            // so the checks would test the wrong setting.
            return;
        }
        QCOMPARE(Utility::fsCasePreserving(), casePreserving);
        // Read once per process.
        qputenv("BRIVEL_TEST_CASE_PRESERVING", casePreserving ? "0" : "1");
        QCOMPARE(Utility::fsCasePreserving(), casePreserving);

        QTemporaryDir dir;
        const auto lower = dir.filePath(QStringLiteral("name.txt"));
        const auto upper = dir.filePath(QStringLiteral("NAME.txt"));
        const auto other = dir.filePath(QStringLiteral("other.txt"));
        const auto link = dir.filePath(QStringLiteral("link.txt"));
        // Opening for writing creates the empty files, and each is closed as its QFile leaves the
        // scope.
        for (const auto &path : {lower, upper, other}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(lower, link));

        // Both spellings exist here as two files; the case rule decides whether they count as one.
        QCOMPARE(Utility::fileNamesEqual(lower, upper), casePreserving);
        QVERIFY(Utility::fileNamesEqual(lower, lower));
        // A symbolic link is followed to its target, so two different names are equal here
        // whatever the case rule says.
        QVERIFY(Utility::fileNamesEqual(link, lower));
        QVERIFY(!Utility::fileNamesEqual(lower, other));
        const auto missing = dir.filePath(QStringLiteral("missing"));
        // A file that does not exist equals nothing, not even the same path. A false result
        // therefore does not prove that the two names differ.
        QVERIFY(!Utility::fileNamesEqual(missing, missing));
        QVERIFY(!Utility::fileNamesEqual(missing, lower));
        QVERIFY(!Utility::fileNamesEqual(lower, missing));
    }

    // The program starts itself a second time, because the crash would otherwise end the whole
    // test run. The child takes the first branch, and the parent only looks at how it ended.
    void crash()
    {
        if (TestHelpers::isChildRun())
            Utility::crash();
        auto environment = QProcessEnvironment::systemEnvironment();
        // Marks the child, so that it crashes instead of starting yet another process. The rest of
        // the environment is passed on unchanged.
        environment.insert(QString::fromLatin1(TestHelpers::childRunVariable), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The argument limits the child to this one test function.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("crash")});
        // False after two minutes, and also when the child could not be started, so the exit
        // status is read only for a process that has really ended.
        QVERIFY(child.waitForFinished(120000));
        // An ordinary exit with an error code counts as NormalExit. Only an abnormal end, such as
        // one by a signal, satisfies this check.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }
};

// Creates a main function with a QCoreApplication, so the tests need no display. The moc file is
// included after it because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestUtility)
#include "testutility.moc"
