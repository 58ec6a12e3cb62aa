// A sync run's options: defaults, the bounds of the chunk sizes, the environment overrides and the
// path patterns that restrict propagation.
#include "discovery/syncoptions.h"

#include <QTest>

using namespace Qiv;
using namespace std::chrono_literals;

namespace {

// Every variable that a test sets must be listed here, because init() clears exactly these. A
// missing one would leak into the tests that follow.
const QByteArrayList variables {"BRIVEL_CHUNK_SIZE", "BRIVEL_MIN_CHUNK_SIZE", "BRIVEL_MAX_CHUNK_SIZE",
    "BRIVEL_TARGET_CHUNK_UPLOAD_DURATION", "BRIVEL_MAX_PARALLEL"};

/// The chunk sizes, upload duration and parallelism after the environment was applied.
struct Tuning
{
    // The initial values are the expected defaults of SyncOptions: defaults() compares against a
    // plain Tuning(), and the environment rows start from one.
    qint64 initial = 104857600;
    qint64 min = 5000000;
    qint64 max = 5000000000;
    qint64 durationMs = 60000;
    int parallel = 6;

    // Collects the values from fields and accessors in the order of the members above, since the
    // result is an aggregate without names.
    static Tuning of(const SyncOptions &options)
    {
        return {options._initialChunkSize, options.minChunkSize(), options.maxChunkSize(),
            options._targetChunkUploadDuration.count(), options._parallelNetworkJobs};
    }
    // QCOMPARE needs this comparison; as it is defaulted, a member added later is compared as
    // well.
    friend bool operator==(const Tuning &, const Tuning &) = default;
};

// QCOMPARE finds this overload through the namespace of Tuning and prints both sides with it on a
// mismatch. The caller frees the returned buffer with delete[], which is why it comes from
// QTest::toString().
char *toString(const Tuning &t)
{
    return QTest::toString(QStringLiteral("initial %1 min %2 max %3 duration %4 parallel %5")
                               .arg(t.initial)
                               .arg(t.min)
                               .arg(t.max)
                               .arg(t.durationMs)
                               .arg(t.parallel));
}

} // namespace

// Needed for Tuning as a data column and in QFETCH. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(Tuning)

class TestSyncOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row, so values inherited from the shell or left
    // by an earlier row cannot change the result.
    void init()
    {
        for (const auto &name : variables)
            qunsetenv(name.constData());
    }

    void cleanup() { init(); }

    void defaults()
    {
        const SyncOptions options;
        QCOMPARE(Tuning::of(options), Tuning());
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QVERIFY(!options._confirmExternalStorage);
        QVERIFY(!options._moveFilesToTrash);
        QVERIFY(!options.fileRegex().isValid());
        QVERIFY(!options.isCmd());
        // Default options already hold a virtual files object, in mode Off, so the pointer must be
        // checked before it is used on the next line.
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
    }

    // Copying options copies the pointer to the virtual files, so both refer to one object, while
    // plain settings such as the command line flag are separate from then on.
    void copiesShareTheVirtualFiles()
    {
        SyncOptions options;
        SyncOptions copy = options;
        QCOMPARE(copy._vfs.data(), options._vfs.data());
        copy.setIsCmd(true);
        QVERIFY(copy.isCmd());
        QVERIFY(!options.isCmd());
    }

    // The setters clamp to the bounds in force, at first 5000000 and 5000000000, so a range can
    // shrink but not grow. In the first row 1000 is raised to 5000000 and 10000000000 lowered to
    // 5000000000.
    void chunkBoundsOnlyNarrow_data()
    {
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("expectedMin");
        QTest::addColumn<qint64>("expectedMax");

        QTest::newRow("below the minimum") << 1000LL << 10000000000LL << 5000000LL << 5000000000LL;
        QTest::newRow("lower maximum") << 1000LL << 20000000LL << 5000000LL << 20000000LL;
        QTest::newRow("higher minimum") << 6000000LL << 5000000000LL << 6000000LL << 5000000000LL;
        // The minimum is set first and stops at the current maximum, which leaves both bounds at
        // 5000000000.
        QTest::newRow("minimum above the maximum") << 9000000000LL << 5000000000LL << 5000000000LL << 5000000000LL;
        // The minimum of 8000000 is accepted, then the maximum of 7000000 is raised to it. In the
        // opposite order both would end at 7000000.
        QTest::newRow("maximum below the new minimum") << 8000000LL << 7000000LL << 8000000LL << 8000000LL;
    }

    void chunkBoundsOnlyNarrow()
    {
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(qint64, expectedMin);
        QFETCH(qint64, expectedMax);
        // In the order the folder applies them: the minimum first.
        SyncOptions options;
        options.setMinChunkSize(min);
        options.setMaxChunkSize(max);
        QCOMPARE(options.minChunkSize(), expectedMin);
        QCOMPARE(options.maxChunkSize(), expectedMax);
    }

    void environment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("warns");
        QTest::addColumn<Tuning>("expected");

        const Tuning defaults;
        // Returns the defaults with a single field replaced, the field being chosen by a pointer
        // to member.
        auto with = [&](auto member, auto value) {
            Tuning t = defaults;
            t.*member = value;
            return t;
        };
        // The initial chunk size as the environment gives it, then the bounds widened around it.
        QTest::newRow("chunk size") << QByteArray("BRIVEL_CHUNK_SIZE") << QByteArray("2000000") << false
                                    << Tuning {2000000, 2000000, 5000000000, 60000, 6};
        // 4294967295 is the largest value of 32 bits and is accepted. It lies within the default
        // bounds, so neither of them moves.
        QTest::newRow("chunk size at the 32-bit limit") << QByteArray("BRIVEL_CHUNK_SIZE") << QByteArray("4294967295")
                                                        << false << with(&Tuning::initial, 4294967295LL);
        QTest::newRow("chunk size above the 32-bit limit")
            << QByteArray("BRIVEL_CHUNK_SIZE") << QByteArray("9000000000") << true << defaults;
        QTest::newRow("chunk size zero") << QByteArray("BRIVEL_CHUNK_SIZE") << QByteArray("0") << true << defaults;
        QTest::newRow("chunk size negative") << QByteArray("BRIVEL_CHUNK_SIZE") << QByteArray("-1") << true << defaults;
        // The whole value must be a decimal number: a unit behind it or a 0x prefix makes it
        // invalid, and the default stays.
        QTest::newRow("chunk size text") << QByteArray("BRIVEL_CHUNK_SIZE") << QByteArray("10MB") << true << defaults;
        QTest::newRow("chunk size hexadecimal")
            << QByteArray("BRIVEL_CHUNK_SIZE") << QByteArray("0x100000") << true << defaults;
        // An empty value counts as not set, so unlike text or zero it gives no warning.
        QTest::newRow("chunk size empty") << QByteArray("BRIVEL_CHUNK_SIZE") << QByteArray() << false << defaults;
        // The environment may go below the 5000000 that setMinChunkSize() would enforce.
        QTest::newRow("minimum") << QByteArray("BRIVEL_MIN_CHUNK_SIZE") << QByteArray("1000000") << false
                                 << with(&Tuning::min, 1000000LL);
        // 200000000 is taken over first, but it exceeds the initial size, so verifyChunkSizes()
        // brings the minimum down to 104857600.
        QTest::newRow("minimum bypasses the bounds") << QByteArray("BRIVEL_MIN_CHUNK_SIZE") << QByteArray("200000000")
                                                     << false << Tuning {104857600, 104857600, 5000000000, 60000, 6};
        QTest::newRow("minimum zero") << QByteArray("BRIVEL_MIN_CHUNK_SIZE") << QByteArray("0") << true << defaults;
        QTest::newRow("maximum") << QByteArray("BRIVEL_MAX_CHUNK_SIZE") << QByteArray("3000000000") << false
                                 << with(&Tuning::max, 3000000000LL);
        // The same from the other side: a maximum of 50000000 is below the initial size and is
        // raised to 104857600.
        QTest::newRow("maximum below the initial size") << QByteArray("BRIVEL_MAX_CHUNK_SIZE") << QByteArray("50000000")
                                                        << false << Tuning {104857600, 5000000, 104857600, 60000, 6};
        QTest::newRow("maximum invalid") << QByteArray("BRIVEL_MAX_CHUNK_SIZE") << QByteArray("lots") << true
                                         << defaults;
        QTest::newRow("duration") << QByteArray("BRIVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("5000") << false
                                  << with(&Tuning::durationMs, 5000LL);
        // Zero is a valid duration, although it is rejected for the chunk sizes.
        QTest::newRow("duration zero keeps the chunk size fixed")
            << QByteArray("BRIVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("0") << false
            << with(&Tuning::durationMs, 0LL);
        QTest::newRow("duration invalid")
            << QByteArray("BRIVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("1min") << true << defaults;
        QTest::newRow("parallel") << QByteArray("BRIVEL_MAX_PARALLEL") << QByteArray("3") << false
                                  << with(&Tuning::parallel, 3);
        // An unusable parallelism keeps the default of 6 without a warning, here and in the two
        // rows below.
        QTest::newRow("parallel zero") << QByteArray("BRIVEL_MAX_PARALLEL") << QByteArray("0") << false << defaults;
        QTest::newRow("parallel negative")
            << QByteArray("BRIVEL_MAX_PARALLEL") << QByteArray("-2") << false << defaults;
        QTest::newRow("parallel text") << QByteArray("BRIVEL_MAX_PARALLEL") << QByteArray("many") << false << defaults;
    }

    void environment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(bool, warns);
        QFETCH(Tuning, expected);

        qputenv(variable.constData(), value);
        if (warns) {
            // The test also fails if this exact message does not appear, so rows with a warning
            // are checked in both directions.
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(QStringLiteral("Ignoring the invalid value of %1 : \"%2\"")
                               .arg(QString::fromLatin1(variable), QString::fromLatin1(value))));
        }
        // Any warning other than the one expected above fails the row, which covers the rows that
        // must stay silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        // Has to follow the reading of the environment, which can leave the bounds on the wrong
        // side of the initial size. It moves the bounds, not the initial size.
        options.verifyChunkSizes();
        QCOMPARE(Tuning::of(options), expected);
        QVERIFY(options.minChunkSize() <= options._initialChunkSize);
        QVERIFY(options._initialChunkSize <= options.maxChunkSize());
    }

    // With contradictory values the initial size wins: the minimum of 30000000 is lowered to
    // 20000000 and the maximum of 10000000 is raised to it.
    void environmentAllAtOnce()
    {
        qputenv("BRIVEL_CHUNK_SIZE", "20000000");
        qputenv("BRIVEL_MIN_CHUNK_SIZE", "30000000");
        qputenv("BRIVEL_MAX_CHUNK_SIZE", "10000000");
        qputenv("BRIVEL_TARGET_CHUNK_UPLOAD_DURATION", "1000");
        qputenv("BRIVEL_MAX_PARALLEL", "12");
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        QCOMPARE(Tuning::of(options), (Tuning {20000000, 20000000, 20000000, 1000, 12}));
    }

    // The pattern has to match a whole file name: it may start only at the beginning of the path
    // or after a separator, and must reach the end of the path.
    void filePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");

        QTest::newRow("in a folder") << "dir/a1.txt" << true;
        QTest::newRow("at the root") << "a1.txt" << true;
        QTest::newRow("after a backslash") << "dir\\a1.txt" << true;
        QTest::newRow("name continues before") << "dir/ba1.txt" << false;
        QTest::newRow("name continues after") << "dir/a1.txt.bak" << false;
        // Names are compared byte for byte on this platform.
        QTest::newRow("other case") << "dir/A1.TXT" << false;
    }

    void filePattern()
    {
        QFETCH(QString, path);
        QFETCH(bool, matches);
        SyncOptions options;
        options.setFilePattern(QStringLiteral("a.*\\.txt"));
        const auto regex = options.fileRegex();
        QVERIFY(regex.isValid());
        // The given pattern is wrapped between a start or separator and an end anchor.
        // "dir/ba1.txt" fails because its "a" follows a "b", and "dir/a1.txt.bak" because text
        // remains after ".txt".
        QCOMPARE(regex.pattern(), QStringLiteral("(^|/|\\\\)a.*\\.txt$"));
        QCOMPARE(regex.match(path).hasMatch(), matches);
    }

    // Unlike a file pattern, a path pattern gets no anchors and no options added. Here it is its
    // own caret that keeps "x/docs/a" from matching, and "Docs/a" fails on letter case.
    void pathPatternIsTakenAsItStands()
    {
        SyncOptions options;
        options.setPathPattern(QStringLiteral("^docs/"));
        const auto regex = options.fileRegex();
        QCOMPARE(regex.pattern(), QStringLiteral("^docs/"));
        QCOMPARE(regex.patternOptions(), QRegularExpression::NoPatternOption);
        QVERIFY(regex.match(QStringLiteral("docs/a")).hasMatch());
        QVERIFY(!regex.match(QStringLiteral("Docs/a")).hasMatch());
        QVERIFY(!regex.match(QStringLiteral("x/docs/a")).hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "testsyncoptions.moc"
