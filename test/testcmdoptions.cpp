// The command line of the command-line client read into its options: numbers and limits, the last of
// repeated options, values that look like options, and the source folder made absolute.
#include "cmdoptions.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

using namespace Qiv;

// Qt Test runs init() before each data row as well as each plain test, so no row sees files left
// by another. The _data slots fill the tables that the slots of the same base name fetch by column
// name.
class TestCmdOptions : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    /// The program name, the options, then an existing source folder and a server URL.
    [[nodiscard]] QStringList commandLine(const QStringList &options) const
    {
        // The two positional arguments come last, so an option missing its value would swallow the
        // folder path instead.
        return QStringList {QStringLiteral("merrixdeskcmd")} + options
            + QStringList {_dir->path(), QStringLiteral("https://cloud.example.com")};
    }

private Q_SLOTS:
    void init()
    {
        // Assigning the new object destroys the previous QTemporaryDir, which removes its folder
        // from disk.
        _dir = std::make_unique<QTemporaryDir>();
        // A failure here makes Qt Test skip the test function, so no test works with an unusable
        // path.
        QVERIFY(_dir->isValid());
    }

    void values_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<int>("maxSyncRetries");
        QTest::addColumn<QString>("loginName");

        const int largest = std::numeric_limits<int>::max();
        QTest::newRow("defaults") << QStringList() << 0 << 0 << 3 << QString();
        // The options count in thousands of bytes and the parsed fields in bytes: 100 becomes 100
        // * 1000 = 100000.
        QTest::newRow("limits in KB/s") << QStringList {QStringLiteral("--uplimit"), QStringLiteral("100"),
            QStringLiteral("--downlimit"), QStringLiteral("2")}
                                        << 100000 << 2000 << 3 << QString();
        // Text that can't be read as a number yields 0, the same as the default, and parsing still
        // succeeds.
        QTest::newRow("limit that is no number")
            << QStringList {QStringLiteral("--downlimit"), QStringLiteral("abc")} << 0 << 0 << 3 << QString();
        // 3000000 fits an int, but times 1000 it is 3000000000, above 2147483647, so the result is
        // capped at the largest int.
        QTest::newRow("limit beyond the largest rate")
            << QStringList {QStringLiteral("--uplimit"), QStringLiteral("3000000")} << largest << 0 << 3 << QString();
        // Here the typed number itself exceeds an int, so it counts as unreadable and gives 0, not
        // the cap of the row above.
        QTest::newRow("limit beyond 32 bits")
            << QStringList {QStringLiteral("--uplimit"), QStringLiteral("9999999999")} << 0 << 0 << 3 << QString();
        QTest::newRow("retries") << QStringList {QStringLiteral("--max-sync-retries"), QStringLiteral("7")} << 0 << 0
                                 << 7 << QString();
        // An unreadable count gives 0 and does not fall back to the default of 3.
        QTest::newRow("retries that are no number")
            << QStringList {QStringLiteral("--max-sync-retries"), QStringLiteral("abc")} << 0 << 0 << 0 << QString();
        QTest::newRow("the last of repeated options") << QStringList {QStringLiteral("-u"), QStringLiteral("first"),
            QStringLiteral("--user"), QStringLiteral("second")}
                                                      << 0 << 0 << 3 << QStringLiteral("second");
    }

    void values()
    {
        QFETCH(QStringList, options);
        QFETCH(int, uploadLimit);
        QFETCH(int, downloadLimit);
        QFETCH(int, maxSyncRetries);
        QFETCH(QString, loginName);

        CmdOptions parsed;
        // An empty optional means that parsing succeeded; a contained number is the exit code to
        // end with.
        QCOMPARE(parseOptions(commandLine(options), parsed), std::nullopt);
        QCOMPARE(parsed.uploadLimit, uploadLimit);
        QCOMPARE(parsed.downloadLimit, downloadLimit);
        QCOMPARE(parsed.maxSyncRetries, maxSyncRetries);
        QCOMPARE(parsed.loginName, loginName);
        QCOMPARE(parsed.serverUrl, QStringLiteral("https://cloud.example.com"));
        QCOMPARE(parsed.remoteFolder, QStringLiteral("/"));
    }

    void valueThatLooksLikeAnOption_data()
    {
        QTest::addColumn<QStringList>("options");
        // The value starts with a dash, so it is refused rather than read as -5 or turned into 0.
        QTest::newRow("negative limit") << QStringList {QStringLiteral("--uplimit"), QStringLiteral("-5")};
        QTest::newRow("password with a leading dash") << QStringList {QStringLiteral("-p"), QStringLiteral("-secret")};
    }

    void valueThatLooksLikeAnOption()
    {
        // The help text goes to standard output, and the program is to end with a failure.
        QFETCH(QStringList, options);
        CmdOptions parsed;
        QCOMPARE(parseOptions(commandLine(options), parsed), std::optional(1));
    }

    void sourceFolderMadeAbsolute()
    {
        QVERIFY(QDir(_dir->path()).mkdir(QStringLiteral("folder")));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(_dir->path()));
        // QCOMPARE returns from the function on failure, so the guard is what puts the working
        // directory back on every path.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

        CmdOptions parsed;
        QCOMPARE(parseOptions({QStringLiteral("merrixdeskcmd"), QStringLiteral("folder"),
                                  QStringLiteral("https://cloud.example.com")},
                     parsed),
            std::nullopt);
        // The relative name is resolved against the current directory, and a closing slash is
        // added.
        QCOMPARE(parsed.sourceDir, _dir->path() + QStringLiteral("/folder/"));
    }
};

QTEST_GUILESS_MAIN(TestCmdOptions)
#include "testcmdoptions.moc"
