// The journal's write-ahead log, written out in the background every few commits: what each commit
// wrote is read back, also by the next connection, and a closed journal keeps no descriptor of its log.
#include "journaltestsupport.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;

namespace {

// How many descriptors of this process refer to path (or to the file that was there, now removed).
int descriptorsOf(const QString &path)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target == path || target == path + QLatin1String(" (deleted)")) {
            ++count;
        }
    }
    return count;
}

} // namespace

class TestJournalLogWriteBack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commitsAreKeptAndTheClosedLogIsReleased_data()
    {
        QTest::addColumn<int>("commits");
        QTest::newRow("fewer than a write-out waits for") << 3;
        QTest::newRow("many write-outs") << 100;
    }

    void commitsAreKeptAndTheClosedLogIsReleased()
    {
        QFETCH(int, commits);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // As the system names the files that descriptors refer to.
        const QString path = QFileInfo(dir.path()).canonicalFilePath() + QLatin1String("/.sync_test.db");
        const QString log = path + QLatin1String("-wal");
        {
            SyncJournalDb journal(path);
            for (int i = 0; i < commits; ++i) {
                QVERIFY(journal.setFileRecord(makeRecord("f" + QByteArray::number(i))));
                journal.commit(QStringLiteral("test"));
            }
            QVERIFY(QFile::exists(log));
            // SQLite's own descriptor, and the one the write-out uses once it started.
            QVERIFY(descriptorsOf(log) >= 1);
            for (int i = 0; i < commits; ++i) {
                SyncJournalFileRecord record;
                QVERIFY(journal.getFileRecord("f" + QByteArray::number(i), &record));
                QVERIFY(record.isValid());
            }
            journal.close();
            QCOMPARE(descriptorsOf(log), 0);

            // The same object opens the journal again, and its log with it.
            QVERIFY(journal.open());
            for (int i = 0; i < 20; ++i) {
                QVERIFY(journal.setFileRecord(makeRecord("g" + QByteArray::number(i))));
                journal.commit(QStringLiteral("test"));
            }
        }
        QCOMPARE(descriptorsOf(log), 0);

        SyncJournalDb reopened(path);
        QCOMPARE(reopened.getFileRecordCount(), commits + 20);
    }
};

QTEST_GUILESS_MAIN(TestJournalLogWriteBack)
#include "testjournallogwriteback.moc"
