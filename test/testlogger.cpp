// The log sink: line format, flushing, rotation by size and time stamp, compression, expiry, the
// permanent delete log, the crash log and the private temporary log folder.
#include "config/logger.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace Qiv;

// The first category lets debug lines through from the start, which the flushing and rotation
// tests need. The second starts at info, so debugRuleEnablesTheProgramsCategories() can watch a
// rule switch its debug output on.
Q_LOGGING_CATEGORY(lcTestLogger, "corvyn.test.logger", QtDebugMsg)
Q_LOGGING_CATEGORY(lcTestQuiet, "corvyn.test.quiet", QtInfoMsg)

namespace {

// The time that init() gives the logger as its clock. File names use it only down to the minute,
// so 14:07:33 becomes 1407 in fixedStamp, and files opened during one test share the stamp and
// differ by their index.
const QDateTime fixedNow(QDate(2024, 3, 5), QTime(14, 7, 33));
const QString fixedStamp = QStringLiteral("20240305_1407");

// A file that ends in a line feed gives one empty entry at the end, so "a\nb\n" yields three
// entries. The line counts in the tests are therefore one higher than the number of messages. A
// file that cannot be opened gives an empty list.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// Returns nothing when the archive cannot be opened, so a comparison of the content also fails
// when the archive is missing. gzread() gives 0 at the end and a negative number on an error, and
// both end the loop.
QByteArray gunzip(const QString &path)
{
    QByteArray out;
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return out;
    char buffer[4096];
    int read = 0;
    while ((read = gzread(file, buffer, sizeof(buffer))) > 0)
        out.append(buffer, read);
    gzclose(file);
    return out;
}

// A failing QVERIFY only leaves this helper: the test is marked as failed, but its code goes on.
// An invalid time, the default, leaves the modification time as the write set it.
void writeFile(const QString &path, const QByteArray &content, const QDateTime &modified = {})
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    QVERIFY(file.flush()); // a later write would touch the modification time again
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Scenarios that need a logger of their own, run in a child process of this test program.
int runChildScenario(const QString &scenario, const QString &dir)
{
    // The logger is one instance per process, so only a new process has one that never had a file
    // or a message. The return value becomes the exit code: 0 when the scenario ran, 2 for an
    // unknown name, which runChild() turns into a failure.
    Logger *logger = Logger::instance();
    if (scenario == QLatin1String("fatal")) {
        logger->setLogFile(dir + QStringLiteral("/fatal.log"));
        qCInfo(lcTestLogger) << "before the end";
        // Aborts the process, so the return below is not reached and the parent expects a crash
        // exit.
        qFatal("the end");
    } else if (scenario == QLatin1String("stdout")) {
        // The name "-" stands for the standard output. The empty name afterwards ends the logging,
        // which also writes out the info line that is still buffered.
        logger->setLogFile(QStringLiteral("-"));
        qCInfo(lcTestLogger) << "to the standard output";
        logger->setLogFile(QString());
    } else if (scenario == QLatin1String("first-files")) {
        // No clock is set in the child, so the new files carry the real time and not fixedStamp.
        logger->setLogDir(dir);
        logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);
    } else if (scenario == QLatin1String("fresh-crash-dump")) {
        // No log file is set: the crash log has to work from the lines the logger keeps in memory.
        qCInfo(lcTestLogger) << "one";
        qCInfo(lcTestLogger) << "two";
        qCInfo(lcTestLogger) << "three";
        logger->dumpCrashLog();
    } else {
        return 2;
    }
    return 0;
}

} // namespace

// All tests share the one logger of the process. init() and cleanup() therefore bring its files,
// folder, clock, expiry, flushing and rules back to a known state around each test, and a test
// that changes anything else must undo it itself. What depends on a logger's very first use, or
// ends the process, runs in a child through runChild() and runChildScenario().
class TestLogger : public QObject
{
    Q_OBJECT

    Logger *_logger = nullptr;
    // Lives as long as the whole run and serves as XDG_RUNTIME_DIR. Child processes inherit the
    // variable, so the crash log path worked out here is also the one they write to.
    QTemporaryDir _runtimeDir;
    // Replaced by init() for each test, which deletes the previous folder with its files.
    std::unique_ptr<QTemporaryDir> _dir;

    QString path(const QString &name) const { return _dir->filePath(name); }

    // Runs a scenario in a fresh process; returns its standard output.
    QByteArray runChild(const QString &scenario, QProcess::ExitStatus expectedStatus = QProcess::NormalExit)
    {
        // The program starts itself with three arguments, which makes argc 4 in main() and selects
        // the child branch there.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), scenario, _dir->path()});
        // The check macros return without a value when they fail, which this function cannot do as
        // it returns a QByteArray. Inside a lambda they leave only the lambda and still mark the
        // test as failed.
        [&] { QVERIFY(child.waitForFinished(60000)); }();
        // The exit code means something only after a normal exit, so it is not compared for a
        // crash.
        [&] {
            QCOMPARE(child.exitStatus(), expectedStatus);
            if (expectedStatus == QProcess::NormalExit)
                QCOMPARE(child.exitCode(), 0);
        }();
        return child.readAllStandardOutput();
    }

    // All deletions of the tests are logged from this one place, so file, line and function in the
    // prefix are the same for each. Together with noquote(), which keeps quotation marks away from
    // the text, this makes the line length predictable, as the rotation test at 10240 bytes needs.
    void logDeletion(const QString &message) { qCInfo(lcPermanentLog).noquote() << message; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_runtimeDir.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
        _logger = Logger::instance();
        // Both log files have had a name from here on, as after a normal start.
        QTemporaryDir first;
        // The folder is deleted at the end of this function, and init() then closes both files.
        // What matters is that the logger is past its first file; the handling of leftovers from
        // an earlier run is tested in a child process instead.
        _logger->setLogFile(first.filePath(QStringLiteral("first.log")));
        _logger->setPermanentDeleteLogFile(first.filePath(QStringLiteral("first_delete.log")));
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The empty name stops the logging but does not clear what logFile() returns.
        _logger->setLogFile(QString());
        _logger->setPermanentDeleteLogFile(QString());
        _logger->setLogDir(QString());
        _logger->setLogExpire(0);
        _logger->setLogFlush(false);
        // Governs file names and expiry only. The lines themselves carry the real time, as
        // linePattern() checks.
        _logger->setClock([] { return fixedNow; });
    }

    void cleanup()
    {
        // Closes the files before the next init() deletes the folder they are in.
        _logger->setLogFile(QString());
        _logger->setPermanentDeleteLogFile(QString());
        _logger->setClock({});
        _logger->setLogRules({});
        // Undoes the Arabic default locale of nextFileIndex(), also when that test failed halfway.
        QLocale::setDefault(QLocale::c());
    }

    void linePattern()
    {
        _logger->setLogFile(path(QStringLiteral("pattern.log")));
        _logger->setLogFlush(true);
        qCInfo(lcTestLogger) << "an info line";
        qCDebug(lcTestLogger) << "a debug line";
        qWarning() << "an uncategorised warning";

        const QStringList lines = readLines(path(QStringLiteral("pattern.log")));
        // Three messages and the empty entry after the last line feed.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.last(), QString());
        // The time is a capture group so that it can be parsed below; a colon, not a point, stands
        // before the milliseconds.
        const QString head = QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}) \[ )");
        const QRegularExpression info(
            head + QStringLiteral(R"(info corvyn\.test\.logger \S*test/testlogger\.cpp:\d+ \]:\tan info line$)"));
        // Only debug lines name the function, in brackets before the message.
        const QRegularExpression debug(head
            + QStringLiteral(
                R"(debug corvyn\.test\.logger \S*test/testlogger\.cpp:\d+ \]\t\[ TestLogger::linePattern \]:\ta debug line$)"));
        const QRegularExpression warning(
            head + QStringLiteral(R"(warning default \S*test/testlogger\.cpp:\d+ \]:\tan uncategorised warning$)"));
        const auto infoMatch = info.match(lines.at(0));
        QVERIFY2(infoMatch.hasMatch(), qPrintable(lines.at(0)));
        QVERIFY2(debug.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
        QVERIFY2(warning.match(lines.at(2)).hasMatch(), qPrintable(lines.at(2)));

        // The time is the local wall-clock time of the message.
        const QDateTime logged
            = QDateTime::fromString(infoMatch.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
        QVERIFY(logged.isValid());
        // The fixed clock of 2024 would fail this comparison, so it also shows that the line time
        // does not come from setClock().
        QVERIFY(qAbs(logged.secsTo(QDateTime::currentDateTime())) < 60);
    }

    // The logger writes the lines of its own pattern itself: they are those that Qt makes of it.
    void linesAreThoseOfThePattern_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("message");
        QTest::newRow("info") << int(QtInfoMsg) << QByteArray("src/a/b.cpp") << 12 << QByteArray("corvyn.test.logger")
                              << QStringLiteral("a line");
        // The message contains a line feed and characters beyond ASCII, one of them a surrogate
        // pair in UTF-16, all of which must arrive unchanged.
        QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("b.cpp") << 0 << QByteArray("default")
                                 << QStringLiteral("tab\tand\nline feed, ä, 🙂");
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("c.cpp") << 123456
                                  << QByteArray("corvyn.test.logger") << QString();
        // A null byte array becomes a null pointer in the message context, as does the missing
        // category in the next row.
        QTest::newRow("no source file") << int(QtInfoMsg) << QByteArray() << 0 << QByteArray("corvyn.test.logger")
                                        << QStringLiteral("from a library built without context");
        QTest::newRow("no category") << int(QtWarningMsg) << QByteArray("d.cpp") << 7 << QByteArray()
                                     << QStringLiteral("none");
    }

    void linesAreThoseOfThePattern()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, file);
        QFETCH(int, line);
        QFETCH(QByteArray, category);
        QFETCH(QString, message);
        // The context keeps plain pointers into file and category, so both must stay alive until
        // doLog() is done.
        const QMessageLogContext context(file.isNull() ? nullptr : file.constData(), line, "void f()",
            category.isNull() ? nullptr : category.constData());
        _logger->setLogFile(path(QStringLiteral("lines.log")));
        _logger->setLogFlush(true);
        // Qt formats the same message with the installed pattern; this is the reference for the
        // line the logger builds itself.
        const QString expected = qFormatLogMessage(QtMsgType(type), context, message);
        _logger->doLog(QtMsgType(type), context, message);

        const QStringList lines = readLines(path(QStringLiteral("lines.log")));
        // A line feed in the message adds a line: the "warning" row has one, so 2 + 1 = 3 entries,
        // two of text and the empty last one.
        QCOMPARE(lines.size(), 2 + message.count(u'\n'));
        // Leaves out the empty last entry and joins the rest, which restores a message that spans
        // lines.
        const QString written = lines.mid(0, lines.size() - 1).join(u'\n');
        // The time differs by the moments of the two: it is compared apart.
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz");
        // The format text is as long as the time it produces, 23 characters, so it also marks
        // where the rest of the line begins.
        const qsizetype timeLength = format.size();
        QCOMPARE(written.mid(timeLength), expected.mid(timeLength));
        const QDateTime writtenAt = QDateTime::fromString(written.left(timeLength), format);
        const QDateTime expectedAt = QDateTime::fromString(expected.left(timeLength), format);
        QVERIFY2(writtenAt.isValid(), qPrintable(written));
        QVERIFY(qAbs(writtenAt.msecsTo(expectedAt)) < 60000);
    }

    void anotherPatternFormatsTheLines()
    {
        _logger->setLogFile(path(QStringLiteral("other.log")));
        _logger->setLogFlush(true);
        _logger->setMessagePattern(QStringLiteral("%{type}|%{category}|%{message}"));
        qCInfo(lcTestLogger) << "info";
        qCWarning(lcTestLogger) << "warning";
        // cleanup() does not reset the pattern, so this line is needed for the tests that follow.
        // It stands before the first check, so a failed comparison cannot skip it.
        _logger->setMessagePattern(QString::fromLatin1(Logger::messagePattern));
        qCInfo(lcTestLogger) << "own again";

        const QStringList lines = readLines(path(QStringLiteral("other.log")));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("info|corvyn.test.logger|info"));
        QCOMPARE(lines.at(1), QStringLiteral("warning|corvyn.test.logger|warning"));
        const QRegularExpression own(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[ info corvyn\.test\.logger \S*test/testlogger\.cpp:\d+ \]:\town again$)"));
        QVERIFY2(own.match(lines.at(2)).hasMatch(), qPrintable(lines.at(2)));
    }

    void everyTenthLineIsFlushed()
    {
        const QString file = path(QStringLiteral("flush.log"));
        _logger->setLogFile(file);
        // A warning is flushed at once, which also starts the count of buffered lines anew.
        qCWarning(lcTestLogger) << "a warning is written at once";
        const qint64 afterWarning = QFileInfo(file).size();
        QVERIFY(afterWarning > 0);

        for (int i = 1; i <= 9; ++i)
            qCDebug(lcTestLogger) << "buffered" << i;
        // Nine debug lines are still in the buffer, so the size on disk has not moved.
        QCOMPARE(QFileInfo(file).size(), afterWarning);
        qCDebug(lcTestLogger) << "the tenth";
        const qint64 afterTenth = QFileInfo(file).size();
        QVERIFY(afterTenth > afterWarning);
        // The warning is entry 0 and the buffered lines are 1 to 9, so the tenth debug line is
        // entry 10.
        QVERIFY(readLines(file).at(10).endsWith(QLatin1String("the tenth")));

        qCInfo(lcTestLogger) << "buffered again";
        QCOMPARE(QFileInfo(file).size(), afterTenth);
        qCCritical(lcTestLogger) << "a critical line flushes what is buffered";
        // The messages are 1 warning, 9 and 1 debug lines, 1 info and 1 critical line, 13 in all;
        // the empty last entry makes 14.
        QCOMPARE(readLines(file).size(), 14);
    }

    void flushSwitchFlushesEveryLine()
    {
        const QString file = path(QStringLiteral("flush.log"));
        _logger->setLogFile(file);
        _logger->setLogFlush(true);
        for (int i = 1; i <= 3; ++i) {
            qCDebug(lcTestLogger) << "line" << i;
            // Read while the file is still open: after message i there must be i lines on disk and
            // the empty last entry.
            QCOMPARE(readLines(file).size(), i + 1);
        }
    }

    void stoppingFileLoggingKeepsTheName()
    {
        const QString file = path(QStringLiteral("stop.log"));
        _logger->setLogFile(file);
        QVERIFY(_logger->isLoggingToFile());
        qCInfo(lcTestLogger) << "kept";
        _logger->setLogFile(QString());
        QVERIFY(!_logger->isLoggingToFile());
        // The name outlives the logging, so isLoggingToFile() and not logFile() tells whether a
        // file is being written.
        QCOMPARE(_logger->logFile(), file);
        qCInfo(lcTestLogger) << "not written";
        const QStringList lines = readLines(file);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith(QLatin1String("kept")));
    }

    void namingTheOpenFileAgainKeepsItsContent()
    {
        const QString file = path(QStringLiteral("again.log"));
        _logger->setLogFile(file);
        qCInfo(lcTestLogger) << "before";
        // Opening the file anew must not empty it: "before" has to survive this call.
        _logger->setLogFile(file);
        qCInfo(lcTestLogger) << "after";
        _logger->setLogFile(QString());
        const QStringList lines = readLines(file);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith(QLatin1String("before")));
        QVERIFY(lines.at(1).endsWith(QLatin1String("after")));
    }

    void aNamedFileOutsideTheLogFolderDoesNotRotate()
    {
        const QString file = path(QStringLiteral("named.log"));
        _logger->setLogFile(file);
        // Logs 50001 messages, one more than a rotating file holds in sizeRotation(). No log
        // folder is set here, so the file must keep its name and take them all.
        for (int i = 0; i <= 50000; ++i)
            qCDebug(lcTestLogger) << "line" << i;
        QCOMPARE(_logger->logFile(), file);
        QVERIFY(_logger->isLoggingToFile());
        _logger->setLogFile(QString());
        const QStringList lines = readLines(file);
        QCOMPARE(lines.size(), 50002);
        QVERIFY(lines.at(50000).endsWith(QLatin1String("line 50000")));
    }

    void openFailureIsShownOnce()
    {
        QSignalSpy messages(_logger, &Logger::guiMessage);
        // The folder is never created, so opening the file fails.
        const QString impossible = path(QStringLiteral("missing-folder/x.log"));
        _logger->setLogFile(impossible);
        QVERIFY(!_logger->isLoggingToFile());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Error"));
        QVERIFY(messages.at(0).at(1).toString().contains(QStringLiteral("File \"%1\"").arg(impossible)));

        // Both logs share one notice: after the failure of the main log, that of the delete log
        // stays silent.
        _logger->setPermanentDeleteLogFile(impossible);
        QCOMPARE(messages.size(), 1);

        // A successful open re-arms the notice.
        _logger->setLogFile(path(QStringLiteral("fine.log")));
        QVERIFY(_logger->isLoggingToFile());
        _logger->setLogFile(impossible);
        QCOMPARE(messages.size(), 2);
    }

    void nextFileIndex_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expectedIndex");

        const QString sameMinute = fixedStamp + QStringLiteral("_merrix.log.");
        QTest::newRow("empty folder") << QStringList() << QStringLiteral("0");
        // The index follows the highest one in use, compressed or not: 7 and 2 exist, so the next
        // is 8.
        QTest::newRow("compressed 7") << QStringList {sameMinute + QStringLiteral("7.gz"),
            sameMinute + QStringLiteral("2")}
                                      << QStringLiteral("8");
        // Only files of the same minute count; index 9 of 14:06 has no effect at 14:07.
        QTest::newRow("other minute") << QStringList {QStringLiteral("20240305_1406_merrix.log.9")}
                                      << QStringLiteral("0");
        QTest::newRow("no number") << QStringList {sameMinute + QStringLiteral("x")} << QStringLiteral("0");
        // The number does not fit an int and counts as 0, but the file still counts as existing,
        // so the next index is 1. A name without a number, as in the row above, is not counted at
        // all.
        QTest::newRow("number too large")
            << QStringList {sameMinute + QStringLiteral("99999999999")} << QStringLiteral("1");
        // One above the largest int must not wrap to a negative index, so the sum needs a wider
        // type.
        QTest::newRow("largest index") << QStringList {sameMinute + QStringLiteral("2147483647")}
                                       << QStringLiteral("2147483648");
    }

    void nextFileIndex()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, expectedIndex);
        for (const QString &name : existing)
            writeFile(path(name), "old");
        // File names are stamped in the C locale whatever the user's locale.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));

        // Setting the folder opens nothing yet; the old names are looked through when the next
        // file is entered, so they have to exist by then.
        _logger->setLogDir(_dir->path());
        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        QCOMPARE(_logger->logFile(), path(fixedStamp + QStringLiteral("_merrix.log.") + expectedIndex));
        QVERIFY(_logger->isLoggingToFile());
    }

    void nextFileCompressesThePreviousOne()
    {
        _logger->setLogDir(_dir->path());
        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        const QString first = _logger->logFile();
        QCOMPARE(first, path(fixedStamp + QStringLiteral("_merrix.log.0")));
        // An info line is still buffered at this point, so it reaches the archive only if the file
        // is flushed before it is compressed.
        qCInfo(lcTestLogger) << "in the first file";

        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        QCOMPARE(_logger->logFile(), path(fixedStamp + QStringLiteral("_merrix.log.1")));
        // After a successful compression the plain file is gone and only the .gz remains.
        QVERIFY(!QFile::exists(first));
        const QByteArray content = gunzip(first + QStringLiteral(".gz"));
        QVERIFY(content.endsWith("in the first file\n"));
        QCOMPARE(content.count('\n'), 1);
    }

    void compressionFailureKeepsTheLog()
    {
        // The switch to the next file must work even when the old one cannot be compressed, and
        // the old file is then kept as it was.
        _logger->setLogDir(_dir->path());
        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        const QString first = _logger->logFile();
        qCWarning(lcTestLogger) << "must survive";
        // A folder in the place of the archive makes compression fail.
        QVERIFY(QDir().mkdir(first + QStringLiteral(".gz")));

        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        QVERIFY(_logger->logFile() != first);
        QVERIFY(readLines(first).at(0).endsWith(QLatin1String("must survive")));
    }

    void emptyLogDirChangesNothing()
    {
        const QString file = path(QStringLiteral("current.log"));
        _logger->setLogFile(file);
        // init() left the log folder empty, so this call neither opens nor renames anything and
        // the file that was set stays in use.
        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        QCOMPARE(_logger->logFile(), file);
        QVERIFY(_logger->isLoggingToFile());
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files), QStringList {QStringLiteral("current.log")});
    }

    void expiry_data()
    {
        QTest::addColumn<int>("expireHours");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("deleted");

        // The age is that of the modification time against the fixed clock; the date in the name
        // does not decide, as the row "old name" shows with a stamp two months back and an age of
        // 25 hours.
        QTest::newRow("expired") << 24 << QStringLiteral("20240304_1300_merrix.log.0.gz") << 25 << true;
        QTest::newRow("young") << 24 << QStringLiteral("20240304_1500_merrix.log.0.gz") << 23 << false;
        // An expiry of 0 hours turns the deletion off.
        QTest::newRow("expiry off") << 0 << QStringLiteral("20240304_1300_merrix.log.0.gz") << 25 << false;
        // Files named brivel.log expire together with those of merrix.log.
        QTest::newRow("old name") << 24 << QStringLiteral("20240101_1300_brivel.log.3.gz") << 25 << true;
        // Entering the main log leaves the files of the delete log alone, however old they are.
        QTest::newRow("other base name") << 24 << QStringLiteral("20240304_1300_permanent_delete.log.0.gz") << 25
                                         << false;
    }

    void expiry()
    {
        QFETCH(int, expireHours);
        QFETCH(QString, name);
        QFETCH(int, ageHours);
        QFETCH(bool, deleted);
        // With 25 hours the file gets the time 2024-03-04 13:07:33, one hour past a limit of 24
        // hours. The widening to qint64 comes before the multiplication.
        writeFile(path(name), "old", fixedNow.addSecs(-qint64(ageHours) * 3600));

        _logger->setLogExpire(expireHours);
        _logger->setLogDir(_dir->path());
        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        QCOMPARE(QFile::exists(path(name)), !deleted);
    }

    void firstFileOfARunCompressesTheNewestOldFile()
    {
        // The newest main log is still plain, while the newest delete log is already compressed,
        // so both cases are met in one run.
        const QStringList old = {QStringLiteral("20240101_1000_merrix.log.0"),
            QStringLiteral("20240102_1000_merrix.log.0"), QStringLiteral("20240101_1000_permanent_delete.log.0.gz"),
            QStringLiteral("20240102_1000_permanent_delete.log.1.gz")};
        for (const QString &name : old)
            writeFile(path(name), "earlier run\n");

        runChild(QStringLiteral("first-files"));

        // Only the newest main log is compressed; a newest file that is already compressed stays as it is.
        QVERIFY(QFile::exists(path(old.at(0))));
        QVERIFY(!QFile::exists(path(old.at(1))));
        QCOMPARE(gunzip(path(old.at(1) + QStringLiteral(".gz"))), QByteArray("earlier run\n"));
        QVERIFY(QFile::exists(path(old.at(2))));
        QVERIFY(QFile::exists(path(old.at(3))));
        // The pattern needs .log.0 at the end, so compressed files do not match. It leaves the
        // date open because the child names its files by the real time.
        const QStringList created
            = QDir(_dir->path()).entryList({QStringLiteral("2???????_????_*.log.0")}, QDir::Files);
        QCOMPARE(created.size(), 3); // the untouched old one and the two new files
    }

    void sizeRotation()
    {
        _logger->setLogDir(_dir->path());
        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        const QString first = _logger->logFile();

        // Lines logged before this test count too, so the first rotation comes after at most 50000 lines.
        int logged = 0;
        // Stops at the first change of file name, or after 50001 lines if no rotation comes, so a
        // failure cannot loop forever.
        while (_logger->logFile() == first && logged <= 50000)
            qCDebug(lcTestLogger) << "line" << logged++;
        const QString second = _logger->logFile();
        QCOMPARE(second, path(fixedStamp + QStringLiteral("_merrix.log.1")));
        QVERIFY(!QFile::exists(first));
        if (logged > 1)
            QVERIFY(
                gunzip(first + QStringLiteral(".gz")).endsWith(QStringLiteral("line %1\n").arg(logged - 2).toUtf8()));

        // From the rotation on, 50000 messages fit into one file.
        for (int i = 1; i < 50000; ++i)
            qCDebug(lcTestLogger) << "filler";
        // The second file now holds the message that caused the rotation and 49999 fillers,
        // exactly 50000, and is still in use.
        QCOMPARE(_logger->logFile(), second);
        qCDebug(lcTestLogger) << "first of the third file";
        QCOMPARE(_logger->logFile(), path(fixedStamp + QStringLiteral("_merrix.log.2")));
        // Closes the third file, since its single debug line would otherwise still be in the
        // buffer.
        _logger->setLogFile(QString());
        const QStringList lines = readLines(path(fixedStamp + QStringLiteral("_merrix.log.2")));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).endsWith(QLatin1String("first of the third file")));
        QCOMPARE(gunzip(second + QStringLiteral(".gz")).count('\n'), 50000);
    }

    void permanentDeleteLog()
    {
        const QString main = path(QStringLiteral("main.log"));
        const QString deletions = path(QStringLiteral("deletions.log"));
        _logger->setLogFile(main);
        _logger->setPermanentDeleteLogFile(deletions);
        // A deletion goes to both files, an ordinary line only to the main log.
        logDeletion(QStringLiteral("removed a/b.txt"));
        qCInfo(lcTestLogger) << "an ordinary line";
        // The same category name from another category object counts as well.
        QLoggingCategory sameName("corvyn.log.permanent");
        qCInfo(sameName) << "removed c.txt";
        // Writes out the buffered info lines of the main log before it is read.
        _logger->setLogFile(QString());

        const QStringList deleted = readLines(deletions);
        QCOMPARE(deleted.size(), 3);
        QVERIFY(deleted.at(0).contains(QLatin1String(" corvyn.log.permanent ")));
        QVERIFY(deleted.at(0).endsWith(QLatin1String("removed a/b.txt")));
        QVERIFY(deleted.at(1).endsWith(QLatin1String("removed c.txt")));
        const QStringList mainLines = readLines(main);
        // Two deletions, one ordinary line and the empty last entry.
        QCOMPARE(mainLines.size(), 4);
        // The whole line is equal, time included, so both files get the same formatted text.
        QCOMPARE(mainLines.at(0), deleted.at(0));
    }

    void permanentDeleteLogRotatesAfter10240Bytes()
    {
        _logger->setLogDir(_dir->path());
        _logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::LogType::DeleteLog);
        const QString first = path(fixedStamp + QStringLiteral("_permanent_delete.log.0"));
        const QString second = path(fixedStamp + QStringLiteral("_permanent_delete.log.1"));

        logDeletion(QStringLiteral("x"));
        // Read without closing the file, so a deletion must be on disk as soon as it is logged.
        const qint64 lineSize = QFileInfo(first).size();
        const qint64 prefixSize = lineSize - 2; // everything but "x\n"
        // Fills the file to exactly 10240 bytes. If the first line has 100 bytes, the prefix has
        // 98 and the text 10240 - 100 - 98 - 1 = 10041 characters, so the second line takes 98 +
        // 10041 + 1 = 10140 bytes.
        logDeletion(QString(int(10240 - lineSize - prefixSize - 1), QLatin1Char('y')));
        // Exactly 10240 bytes do not rotate yet; the limit has to be exceeded.
        QCOMPARE(QFileInfo(first).size(), 10240);
        QVERIFY(!QFile::exists(second));

        // Other than in the main log, the line that crosses the limit still goes into the old
        // file, and the rotation follows it. The new file therefore starts empty.
        logDeletion(QStringLiteral("one too many"));
        QVERIFY(QFile::exists(second));
        QVERIFY(!QFile::exists(first));
        QVERIFY(gunzip(first + QStringLiteral(".gz")).endsWith("one too many\n"));
        QCOMPARE(QFileInfo(second).size(), 0);
    }

    void standardOutput()
    {
        const QByteArray out = runChild(QStringLiteral("stdout"));
        QVERIFY2(out.contains("info corvyn.test.logger"), out.constData());
        QVERIFY(out.endsWith("to the standard output\n"));
    }

    void crashDumpOfAFreshLogger()
    {
        runChild(QStringLiteral("fresh-crash-dump"));
        const QStringList lines = readLines(Logger::crashLogFilePath());
        // The crash log always has 20 lines, and the empty last entry makes 21. With three
        // messages the 17 unused places come first as empty lines, then the messages from oldest
        // to newest in entries 17 to 19.
        QCOMPARE(lines.size(), 21);
        for (int i = 0; i < 17; ++i)
            QCOMPARE(lines.at(i), QString());
        QVERIFY(lines.at(17).endsWith(QLatin1String("one")));
        QVERIFY(lines.at(19).endsWith(QLatin1String("three")));
    }

    void fatalMessageWritesEverything()
    {
        runChild(QStringLiteral("fatal"), QProcess::CrashExit);
        const QStringList lines = readLines(path(QStringLiteral("fatal.log")));
        // The info line was buffered when the process aborted, yet it is there: the fatal message
        // flushes what came before it.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith(QLatin1String("before the end")));
        QVERIFY(lines.at(1).contains(QLatin1String("[ fatal default ")));
        QVERIFY(lines.at(1).endsWith(QLatin1String("the end")));
        const QStringList crash = readLines(Logger::crashLogFilePath());
        QCOMPARE(crash.size(), 21);
        // The last line of the crash log is the fatal one, with the same text as in the log file.
        QCOMPARE(crash.at(19), lines.at(1));
        QCOMPARE(crash.at(18), lines.at(0));
    }

    void crashLogIsPrivate()
    {
        const QString crashLog = Logger::crashLogFilePath();
        QVERIFY(crashLog.startsWith(_runtimeDir.path() + QLatin1Char('/')));
        QCOMPARE(QFileInfo(crashLog).fileName(), QStringLiteral("Palvor Merrix-crash.log"));
        // An earlier test may have left a crash log; without it the dump has to create the file,
        // and the permissions checked are those it gives.
        QFile::remove(crashLog);
        qCInfo(lcTestLogger) << "last words";
        _logger->dumpCrashLog();
        QVERIFY(readLines(crashLog).at(19).endsWith(QLatin1String("last words")));
        QVERIFY(!(QFileInfo(crashLog).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)));
    }

    void crashLogDoesNotFollowLinks()
    {
        const QString crashLog = Logger::crashLogFilePath();
        const QString victim = path(QStringLiteral("victim"));
        writeFile(victim, "precious");
        QFile::remove(crashLog);
        // Puts a link where the crash log belongs. The dump must leave both the target and the
        // link as they are, so in this case no crash log is written.
        QVERIFY(QFile::link(victim, crashLog));

        _logger->dumpCrashLog();
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious"));
        QVERIFY(QFileInfo(crashLog).isSymLink());
        // Frees the path again for the tests that expect a crash log there.
        QFile::remove(crashLog);
    }

    void noCrashLogInASharedRuntimeFolder()
    {
        // A runtime folder that others may write to is not used.
        QTemporaryDir shared;
        // Qt's permission values are hexadecimal, with one digit each for owner, user, group and
        // others, so 0x7777 gives everyone full access.
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
        // The variable is read at the time of the call, so it can be put back before the check. A
        // failed check then leaves no wrong folder for the following tests.
        const QString crashLog = Logger::crashLogFilePath();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtimeDir.path()));
        QVERIFY(!crashLog.startsWith(shared.path()));
    }

    void temporaryFolderLogging()
    {
        const QString folder = Logger::temporaryFolderLogDirPath();
        QCOMPARE(folder, _runtimeDir.filePath(QStringLiteral("PalvorMerrix-logdir")));
        // A folder left with wider permissions is narrowed.
        QVERIFY(QDir().mkdir(folder));
        // Group and others may read and enter the folder at first; setting up the log folder has
        // to take that away.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));

        _logger->setupTemporaryFolderLogDir();
        QVERIFY(_logger->isLoggingToTemporaryFolder());
        QCOMPARE(_logger->logDir(), folder);
        // Compared as a whole, so a bit left over for group or others fails. Qt reports the rights
        // of a file's owner under User as well when the process runs as that owner.
        QVERIFY(QFileInfo(folder).permissions()
            == (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                | QFileDevice::WriteUser | QFileDevice::ExeUser));
        QVERIFY(_logger->logRules().contains(QString::fromLatin1(Logger::debugLogRule)));

        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        const QString logged = _logger->logFile();
        QVERIFY(logged.startsWith(folder + QLatin1Char('/')));
        qCInfo(lcTestLogger) << "temporary";

        // Undoes the whole setup in one call: the current file is closed and compressed, the log
        // folder is cleared and the debug rule is removed.
        _logger->disableTemporaryFolderLogDir();
        QVERIFY(!_logger->isLoggingToTemporaryFolder());
        QVERIFY(!_logger->isLoggingToFile());
        QVERIFY(_logger->logDir().isEmpty());
        QVERIFY(!_logger->logRules().contains(QString::fromLatin1(Logger::debugLogRule)));
        QVERIFY(gunzip(logged + QStringLiteral(".gz")).endsWith("temporary\n"));
        // The next test puts its own entries at this path, so it has to be free.
        QVERIFY(QDir(folder).removeRecursively());
    }

    void temporaryFolderRefusesPlantedEntries_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("link to a folder") << QStringLiteral("link");
        QTest::newRow("folder of another user") << QStringLiteral("foreign");
    }

    void temporaryFolderRefusesPlantedEntries()
    {
        QFETCH(QString, planted);
        const QString folder = Logger::temporaryFolderLogDirPath();
        const QString outside = path(QStringLiteral("outside"));
        QVERIFY(QDir().mkdir(outside));
        // Open to all, so that a narrowing of the permissions through the link would be visible in
        // the check further down.
        QVERIFY(QFile::setPermissions(outside, QFileDevice::Permissions(0x7777)));
        if (planted == QLatin1String("link")) {
            QVERIFY(QFile::link(outside, folder));
        } else {
            // The skip comes before anything is created at the shared path, so nothing is left
            // behind there.
            if (::geteuid() != 0)
                QSKIP("Handing a folder to another user needs root");
            // getpwnam() gives null when the system has no such user.
            const passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }

        // The entry must be refused, not repaired: the log folder stays empty, so entering a log
        // file afterwards has no effect either.
        _logger->setupTemporaryFolderLogDir();
        QVERIFY(!_logger->isLoggingToTemporaryFolder());
        QVERIFY(_logger->logDir().isEmpty());
        _logger->enterNextLogFile(QStringLiteral("merrix.log"), Logger::LogType::Log);
        QVERIFY(QDir(outside).isEmpty());
        QVERIFY(QFileInfo(outside).permissions() & QFileDevice::WriteOther);
        // QFile::remove() takes away the link and not its target. rmdir() succeeds only on an
        // empty folder, so it also shows that nothing was written into the foreign one.
        if (planted == QLatin1String("link"))
            QVERIFY(QFile::remove(folder));
        else
            QVERIFY(QDir().rmdir(folder));
    }

    void debugRuleEnablesTheProgramsCategories()
    {
        QVERIFY(!lcTestQuiet().isDebugEnabled());
        // A rule independent of the debug switch; the end of the test shows that switching debug
        // off removes only the switch's own rule.
        _logger->addLogRule({QStringLiteral("corvyn.test.other.debug=true")});
        _logger->setLogDebug(true);
        QVERIFY(lcTestQuiet().isDebugEnabled());
        // Created after the rule was set and with info as its own level, so the rule must also
        // reach new categories.
        QLoggingCategory other("corvyn.test.other", QtInfoMsg);
        QVERIFY(other.isDebugEnabled());

        _logger->setLogDebug(false);
        QVERIFY(!lcTestQuiet().isDebugEnabled());
        QCOMPARE(_logger->logRules(), QSet<QString> {QStringLiteral("corvyn.test.other.debug=true")});
        QVERIFY(other.isDebugEnabled());
    }
};

// The child branch comes before the application object and the test object, so initTestCase() has
// not touched the logger when a scenario starts. Its arguments are the scenario name and the
// folder, in the order in which runChild() passes them.
int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChildScenario(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "testlogger.moc"
