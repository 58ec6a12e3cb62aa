// The per-folder log of sync runs: the file's name beside other folders' logs, its first lines, the
// fields of an item line, when item lines reach the file, rotation at 10 MiB and the file's mode.
#include "discovery/syncfileitem.h"
#include "folders/syncrunfilelog.h"
#include "guitestmain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <sys/stat.h>

using namespace Qiv;

namespace {

// The whole file is decoded as UTF-8 and cut at its newlines. A file that cannot be opened gives
// the single entry "<missing>", so a test fails on a readable marker instead of calling first() or
// last() on an empty list.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    // split() keeps empty parts, so last() is valid even for an empty file. A text that ends in a
    // newline leaves an empty last entry, which goes: "a", newline, "b", newline splits into three
    // parts and comes back as two lines. The line counts in the tests rest on this.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Puts a file in place before a log starts; the folder must exist already. A failed check is
// recorded and leaves this helper only, so the calling test still runs its next statement. The
// file is closed on return, so its bytes are on disk when the log looks at it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// The second line of a fresh log, compared as a whole. It names 15 fields in the order the item
// lines use; those have no spaces around the bars and end with one more bar.
const QString header
    = QStringLiteral("# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId "
                     "| status | errorString | http result code | other size | other modtime | X-Request-ID");

} // namespace

// The tests write real logs below a temporary folder and read them back. Each test and each data
// row starts without a data folder, so one that needs files beforehand makes the folder itself.
class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

    QTemporaryDir _dataHome;

    // Asked for anew at each call, because the answer depends on XDG_DATA_HOME, which
    // initTestCase() sets only after this object has been built.
    [[nodiscard]] static QString dataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

private Q_SLOTS:
    void initTestCase()
    {
        // The data folder's parent does not exist yet: the log makes the whole path.
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dataHome.filePath(QStringLiteral("fresh/share"))));
    }

    // Runs after every data row too. A log left behind would be taken up by the next row, which
    // would change its line counts and the file name it gets.
    void cleanup() { QDir(dataDir()).removeRecursively(); }

    void firstAndLaterRuns()
    {
        SyncRunFileLog log;
        log.start(QStringLiteral("/Users/a/Documents/"));
        log.logLap(QStringLiteral("Propagation starts"));
        log.finish();
        const QString path = dataDir() + QStringLiteral("/Documents_sync.log");
        QCOMPARE(log.fileName(), path);
        QStringList lines = readLines(path);
        // Folder path, header, start, lap and finish make five lines.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("/Users/a/Documents/"));
        QCOMPARE(lines.at(1), header);
        QVERIFY(
            QRegularExpression(QStringLiteral("^#=#=#=# Syncrun started \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                .match(lines.at(2))
                .hasMatch());
        QVERIFY(QRegularExpression(
            QStringLiteral("^#=#=#=#=# Propagation starts \\S+Z \\(last step: \\d+ msec, total: \\d+ msec\\)$"))
                    .match(lines.at(3))
                    .hasMatch());
        QVERIFY(QRegularExpression(
            QStringLiteral("^#=#=#=# Syncrun finished \\S+Z \\(last step: \\d+ msec, total: \\d+ msec\\)$"))
                    .match(lines.at(4))
                    .hasMatch());
        // Only the owner may read the list of synced paths.
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits of st_mode and keeps the nine permission bits.
        QCOMPARE(info.st_mode & 0777, 0600u);

        log.start(QStringLiteral("/Users/a/Documents/"));
        log.finish();
        lines = readLines(path);
        // A later run of the same folder appends to the file and repeats neither path nor header:
        // five lines plus a start and a finish make seven, with the new start at index 5.
        QCOMPARE(lines.size(), 7);
        QVERIFY(lines.at(5).startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
    }

    // Every lap and finish line shows a last step no longer than the total, and a lap name that
    // looks like a placeholder stays as it is. A step read after the total could pass it when a
    // millisecond ends between the two reads, which the first lap right after the start meets.
    void stepsNeverExceedTheTotal()
    {
        SyncRunFileLog log;
        for (int run = 0; run < 200; ++run) {
            log.start(QStringLiteral("/Users/a/Documents/"));
            log.logLap(QStringLiteral("step %1 %2"));
            log.logLap(QStringLiteral("second"));
            log.finish();
        }
        // Three "#=" pairs open a finish line and four a lap line. The lap name must come out as
        // the literal "step %1 %2": filling a template one value after the other would put later
        // values into the name's own placeholders.
        static const QRegularExpression durations(
            QStringLiteral("^(?:#=){3,4}# (step %1 %2|second|Syncrun finished) \\S+Z \\(last step: (\\d+) msec, total: "
                           "(\\d+) msec\\)$"));
        int checked = 0;
        for (const QString &line : readLines(log.fileName())) {
            // Passes over the lines without durations: the folder path, the header, which starts
            // with "# ", and the start line of each run. A lap or finish line with a wrong layout
            // still gets through to the match below and fails there.
            if (line.startsWith(QLatin1String("#=#=#=# Syncrun started")) || !line.startsWith(QLatin1String("#=#=#")))
                continue;
            const QRegularExpressionMatch match = durations.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QVERIFY2(match.captured(2).toLongLong() <= match.captured(3).toLongLong(), qPrintable(line));
            ++checked;
        }
        // 200 runs with two laps and one finish each give 600. The count keeps the loop from
        // passing on an empty or half-written log, and it needs all runs in one file, so they must
        // stay below the rotation limit.
        QCOMPARE(checked, 600);
    }

    // Each row lists the files that another folder has taken and the name left for
    // /Users/a/Documents/. The name grows by one parent at a time: Documents, a_Documents,
    // Users_a_Documents, then _Users_a_Documents for the root.
    void nameBesideOtherFoldersLogs_data()
    {
        QTest::addColumn<QStringList>("foreignFiles");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList() << QStringLiteral("Documents_sync.log");
        QTest::newRow("one parent") << QStringList({QStringLiteral("Documents_sync.log")})
                                    << QStringLiteral("a_Documents_sync.log");
        QTest::newRow("to the root") << QStringList({QStringLiteral("Documents_sync.log"),
            QStringLiteral("a_Documents_sync.log"), QStringLiteral("Users_a_Documents_sync.log")})
                                     << QStringLiteral("_Users_a_Documents_sync.log");
        // Past the root, "_1" is added to the last name tried, again and again. With
        // _Users_a_Documents_1 taken as well, the next name is _Users_a_Documents_1_1 and not one
        // ending in "_2".
        QTest::newRow("numbered beyond the root") << QStringList({QStringLiteral("Documents_sync.log"),
            QStringLiteral("a_Documents_sync.log"), QStringLiteral("Users_a_Documents_sync.log"),
            QStringLiteral("_Users_a_Documents_sync.log"), QStringLiteral("_Users_a_Documents_1_sync.log")})
                                                  << QStringLiteral("_Users_a_Documents_1_1_sync.log");
    }

    void nameBesideOtherFoldersLogs()
    {
        QFETCH(QStringList, foreignFiles);
        QFETCH(QString, expected);
        // The log would make the folder itself, but the foreign files have to be there before it
        // starts.
        QDir().mkpath(dataDir());
        for (const QString &name : foreignFiles)
            writeFile(dataDir() + QLatin1Char('/') + name, "/Users/b/Documents/\n");
        SyncRunFileLog log;
        log.start(QStringLiteral("/Users/a/Documents/"));
        log.finish();
        QCOMPARE(log.fileName(), dataDir() + QLatin1Char('/') + expected);
        // The first line tells whose log a file is. The foreign files carry /Users/b/Documents/
        // there, which is why they are passed over, and the second log below finds its file by the
        // same line.
        QCOMPARE(readLines(log.fileName()).first(), QStringLiteral("/Users/a/Documents/"));
        // The folder finds its own log again.
        SyncRunFileLog again;
        again.start(QStringLiteral("/Users/a/Documents/"));
        QCOMPARE(again.fileName(), log.fileName());
    }

    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // The limit itself still counts as small enough; one byte more rotates. The rows therefore
        // sit at the limit and one byte to either side.
        QTest::newRow("just below the limit") << SyncRunFileLog::maxLogSize - 1 << false;
        QTest::newRow("at the limit") << SyncRunFileLog::maxLogSize << false;
        QTest::newRow("above the limit") << SyncRunFileLog::maxLogSize + 1 << true;
    }

    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        QDir().mkpath(dataDir());
        const QString path = dataDir() + QStringLiteral("/Documents_sync.log");
        QByteArray content = "/Users/a/Documents/\n";
        // The first line must be this folder's path, or the log would choose another name and
        // never look at the size. It takes 20 bytes with its newline, and the filler brings the
        // file to exactly the wanted size.
        content.append(QByteArray(size - content.size(), 'x'));
        writeFile(path, content);
        writeFile(path + QStringLiteral(".1"), "older");
        SyncRunFileLog log;
        log.start(QStringLiteral("/Users/a/Documents/"));
        log.finish();
        if (rotated) {
            // The full log has taken the place of the older ".1" file, with its size unchanged, so
            // nothing was written to it before the move. The new log starts over with path,
            // header, start and finish.
            QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), size);
            const QStringList lines = readLines(path);
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.at(1), header);
        } else {
            // The five bytes of "older" are still there, and the run was appended to the existing
            // log.
            QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), 5);
            QVERIFY(QFileInfo(path).size() > size);
        }
    }

    void itemLinesReachTheFileByTheTenthOrTheNextLap()
    {
        SyncFileItem item;
        item._instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
        item._direction = SyncFileItem::Down;
        item._status = SyncFileItem::Success;
        // Counts by the "item-" in the file names, which the path, header, start, lap and finish
        // lines do not contain.
        const auto countItemLines = [](const QStringList &lines) {
            return std::count_if(
                lines.begin(), lines.end(), [](const QString &line) { return line.contains(QLatin1String("item-")); });
        };

        SyncRunFileLog log;
        log.start(QStringLiteral("/Users/a/Documents/"));
        // The start line is there at once, before any item.
        QVERIFY(readLines(log.fileName()).last().startsWith(QLatin1String("#=#=#=# Syncrun started ")));
        // Nine items are one short of the ten that write themselves out, so it is the lap that has
        // to bring them to the file, ahead of its own line.
        for (int i = 0; i < 9; ++i) {
            item._file = QStringLiteral("item-%1.txt").arg(i);
            log.logItem(item);
        }
        log.logLap(QStringLiteral("Propagation starts"));
        QStringList lines = readLines(log.fileName());
        QCOMPARE(countItemLines(lines), 9);
        QVERIFY(lines.last().contains(QLatin1String("Propagation starts")));

        // Ten more items, 9 to 18, with neither lap nor finish after them. The count must start
        // again at the lap: if it ran on, item-9 would be the tenth and the items after it would
        // still be waiting.
        for (int i = 9; i < 19; ++i) {
            item._file = QStringLiteral("item-%1.txt").arg(i);
            log.logItem(item);
        }
        lines = readLines(log.fileName());
        QCOMPARE(countItemLines(lines), 19);
        QVERIFY(lines.last().startsWith(QLatin1String("||item-18.txt|")));
        log.finish();
        // finish() adds no item a second time: the number stays at 19.
        QCOMPARE(countItemLines(readLines(log.fileName())), 19);
    }

    void itemLines_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<QByteArray>("timeStamp");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QString>("expected");
        // The time of day is cut out of the response's time stamp, and the duration stays empty.
        // New is written as 8, down as 2 and success as 13. The bar in "bad|a" gives the line one
        // bar more than it has fields.
        QTest::newRow("download") << int(TirvoEnums::TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Down) << QString()
                                  << QByteArray("Wed, 01 May 2024 10:10:12 GMT") << 200
                                  << QStringLiteral(
                                         "10:10:12||notes/a.txt|8|2|1714558212|5f2a9c|1024|00000042|13|bad|a|200|"
                                         "7|1700000000|7d1e|");
        // "10:1:12" has a minute of one digit and does not count as a time of day, so the whole
        // stamp is written.
        QTest::newRow("date without a time of day")
            << int(TirvoEnums::TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Down) << QString()
            << QByteArray("Wed, 01 May 2024 10:1:12 GMT") << 200
            << QStringLiteral("Wed, 01 May 2024 10:1:12 GMT||notes/a.txt|8|2|1714558212|5f2a9c|1024|00000042|13|"
                              "bad|a|200|7|1700000000|7d1e|");
        // "1:2:3" is passed over for its single digits, and of the two times that fit, the first
        // one is taken.
        QTest::newRow("the first time of day")
            << int(TirvoEnums::TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::Down) << QString()
            << QByteArray("1:2:3 09:08:07 10:10:12") << 200
            << QStringLiteral("09:08:07||notes/a.txt|8|2|1714558212|5f2a9c|1024|00000042|"
                              "13|bad|a|200|7|1700000000|7d1e|");
        // Only a rename shows both names with an arrow. The next row has a target as well, but
        // with another instruction just the target is written.
        QTest::newRow("rename") << int(TirvoEnums::TIRVO_INSTRUCTION_RENAME) << int(SyncFileItem::Up)
                                << QStringLiteral("new/a.txt") << QByteArray() << 0
                                << QStringLiteral(
                                       "||notes/a.txt -> new/a.txt|4|1|1714558212|5f2a9c|1024|00000042|13|bad|a|"
                                       "0|7|1700000000|7d1e|");
        QTest::newRow("moved by another rule")
            << int(TirvoEnums::TIRVO_INSTRUCTION_SYNC) << int(SyncFileItem::Up) << QStringLiteral("new/a.txt")
            << QByteArray("short") << 0
            << QStringLiteral("short||new/a.txt|64|1|1714558212|5f2a9c|1024|00000042|"
                              "13|bad|a|0|7|1700000000|7d1e|");
        // An empty expected text means that the item gets no line at all. A missing direction is
        // enough for that, and so is the ignore instruction.
        QTest::newRow("no direction") << int(TirvoEnums::TIRVO_INSTRUCTION_NEW) << int(SyncFileItem::None) << QString()
                                      << QByteArray() << 0 << QString();
        QTest::newRow("ignored") << int(TirvoEnums::TIRVO_INSTRUCTION_IGNORE) << int(SyncFileItem::Up) << QString()
                                 << QByteArray() << 0 << QString();
    }

    void itemLines()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QString, renameTarget);
        QFETCH(QByteArray, timeStamp);
        QFETCH(int, httpCode);
        QFETCH(QString, expected);
        SyncFileItem item;
        item._file = QStringLiteral("notes/a.txt");
        item.setRenameTarget(renameTarget);
        item._instruction = TirvoEnums::SyncInstructions(instruction);
        item._direction = SyncFileItem::Direction(direction);
        item.setResponseTimeStamp(timeStamp);
        item._modtime = 1714558212;
        item._etag = "5f2a9c";
        item._size = 1024;
        item._fileId = "00000042";
        item._status = SyncFileItem::Success;
        // Fields are written as they are, a bar inside included: the layout is fixed.
        item.setErrorString(QStringLiteral("bad|a"));
        item._httpErrorCode = quint16(httpCode);
        item._previousSize = 7;
        item._previousModtime = 1700000000;
        item.setRequestId("7d1e");

        SyncRunFileLog log;
        log.start(QStringLiteral("/Users/a/Documents/"));
        log.logItem(item);
        log.finish();
        const QStringList lines = readLines(log.fileName());
        if (expected.isEmpty()) {
            // Path, header, start and finish; an item line would be a fifth, at index 3 between
            // start and finish.
            QCOMPARE(lines.size(), 4);
        } else {
            QCOMPARE(lines.size(), 5);
            QCOMPARE(lines.at(3), expected);
        }
    }
};

// The class is declared in a .cpp file, so the moc output has to be included below it for its
// Q_OBJECT parts to be built.
MERRIXDESK_GUI_TEST_MAIN(TestSyncRunFileLog)
#include "testsyncrunfilelog.moc"
