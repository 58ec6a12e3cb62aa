// The journal file: its name, moving an old journal, opening with its connection settings, the
// tables of a new journal, upgrades of journals written by older clients, transactions, the error
// path, and journals that are busy or damaged.
#include "journaltestsupport.h"
#include "sqldatabase.h"
#include "syncjournaldb.h"
#include "timings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <sqlite3.h>
#include <unistd.h>

using namespace Qiv;

namespace {

// A statement of the structure update that fails takes the journal's failure path, soft assertion
// included.
void expectFailedUpgradeStatement()
{
    // An announced message covers one occurrence, so this has to be called again before each
    // operation that is expected to fail in this way.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: \"false\"")));
}

// Listed in the order of SQLite's ORDER BY name, because the list is compared as a whole. A table
// added to the journal needs its name here, at its sorted place.
const QStringList allTables = {"async_poll", "blacklist", "caseconflicts", "checksumtype", "conflicts",
    "datafingerprint", "downloadinfo", "e2EeFolderTrust", "e2EeLockedFolders", "flags", "key_value_store", "metadata",
    "selectivesync", "uploadinfo", "version"};

// Name and declared type in the order of the table. A column added to an existing table goes to
// its end, so a new one belongs at the end here as well, or upgraded journals would not match.
const QStringList metadataColumns = {"phash INTEGER(8)", "pathlen INTEGER", "path VARCHAR(4096)", "inode INTEGER",
    "uid INTEGER", "gid INTEGER", "mode INTEGER", "modtime INTEGER(8)", "type INTEGER", "md5 VARCHAR(32)",
    "fileid VARCHAR(128)", "remotePerm VARCHAR(128)", "filesize BIGINT", "ignoredChildrenRemote INT",
    "contentChecksum TEXT", "contentChecksumTypeId INTEGER", "e2eMangledName TEXT", "isE2eEncrypted INTEGER",
    "e2eCertificateFingerprint TEXT", "isShared INTEGER", "lastShareStateFetchedTimestmap INTEGER",
    "sharedByMe INTEGER", "lock INTEGER", "lockType INTEGER", "lockOwnerDisplayName TEXT", "lockOwnerId TEXT",
    "lockOwnerEditor TEXT", "lockTime INTEGER", "lockTimeout INTEGER", "lockToken TEXT", "isLivePhoto INTEGER",
    "livePhotoFile TEXT", "quotaBytesUsed BIGINT", "quotaBytesAvailable BIGINT", "modtimeNsec INTEGER(8)",
    "changeTimeNsec INTEGER(8)"};

// The types are compared as the text of their declaration, so the spelling, including the
// brackets, has to be the same as in the statement that creates the column.
const QStringList blacklistColumns = {"path VARCHAR(4096)", "lastTryEtag VARCHAR[32]", "lastTryModtime INTEGER[8]",
    "retrycount INTEGER", "errorstring VARCHAR[4096]", "lastTryTime INTEGER(8)", "ignoreDuration INTEGER(8)",
    "renameTarget VARCHAR(4096)", "errorCategory INTEGER(8)", "requestId VARCHAR(36)"};

// Only the indexes made by a statement of their own are listed. Those that SQLite adds for primary
// keys and unique columns are left out by the query that compares this list.
const QStringList allIndexes
    = {"blacklist_index", "caseconflicts_basePath", "metadata_e2e_id", "metadata_e2e_status", "metadata_fileid",
        "metadata_fileid_number", "metadata_inode", "metadata_parent", "metadata_path", "metadata_unusual"};

QStringList tableColumns(SqlDatabase &db, const QByteArray &table)
{
    return JournalTestAccess::allValues(
        db, "SELECT name || ' ' || type FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Every table, index and column of a journal of this version.
void verifyCurrentSchema(SqlDatabase &db)
{
    QCOMPARE(JournalTestAccess::allValues(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
        allTables);
    // SQLite keeps no statement for the indexes it makes itself, so the condition on sql leaves
    // just the ones the journal creates.
    QCOMPARE(JournalTestAccess::allValues(
                 db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
        allIndexes);
    QCOMPARE(tableColumns(db, "metadata"), metadataColumns);
    QCOMPARE(tableColumns(db, "blacklist"), blacklistColumns);
    // For these three tables only the column that older journals lack is looked up. The complete
    // column lists of new journals are checked in tableColumnsOfNewJournal().
    QVERIFY(tableColumns(db, "uploadinfo").contains(QStringLiteral("contentChecksum TEXT")));
    QVERIFY(tableColumns(db, "downloadinfo").contains(QStringLiteral("placedChecksum TEXT")));
    QVERIFY(tableColumns(db, "conflicts").contains(QStringLiteral("basePath TEXT")));
}

// The content is written out when the file object goes at the end of the function, so the caller
// can use the file at once.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that does not exist and an empty one give the same result. Where the difference matters,
// as in migration(), the caller checks for existence too.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The tables of older clients, without the columns and tables added since. "modern" adds what the
// 3.x clients had: file ids, checksums and the encryption columns.
QByteArray oldSchema(bool modern)
{
    QByteArray sql
        = "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,"
          "gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),";
    // Without these columns the table has no place for file ids or encryption, which is why
    // insertRow() has to be called with the same value of modern.
    if (modern) {
        sql += "fileid VARCHAR(128),remotePerm VARCHAR(128),filesize BIGINT,ignoredChildrenRemote INT,contentChecksum "
               "TEXT,"
               "contentChecksumTypeId INTEGER,e2eMangledName TEXT,isE2eEncrypted INTEGER,";
    }
    // The key is a constraint of the table and has to follow the last column, so it is added after
    // the optional ones.
    sql += "PRIMARY KEY(phash));";
    if (modern) {
        // The index needs the fileid column, so it can exist only in the newer of the two layouts.
        sql += "CREATE INDEX metadata_fileid ON metadata(fileid);";
    }
    // These tables are the same for both layouts. The download table has no placed checksum and
    // the blacklist ends with the error text, so the upgrade has columns to add in each case.
    sql += "CREATE TABLE downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount "
           "INTEGER,PRIMARY KEY(path));"
           "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount "
           "INTEGER,"
           "errorstring VARCHAR[4096],PRIMARY KEY(path));"
           "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));";
    // The older layout lacks the checksum of uploads and the base path of conflicts. The newer one
    // already has both, so the upgrade must not try to add them again.
    sql += modern ? "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount "
                    "INTEGER,size INTEGER(8),"
                    "modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));"
                    "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
                    "INTEGER,basePath TEXT);"
                  : "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount "
                    "INTEGER,size INTEGER(8),"
                    "modtime INTEGER(8),PRIMARY KEY(path));"
                    "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);";
    return sql;
}

// Every object of the database with its statement: equal listings mean an untouched structure.
QStringList schemaOf(const QString &path)
{
    SqlDatabase db;
    // A file that cannot be opened gives an empty list. A caller that compares two listings has to
    // make sure that the first is not empty, or two failures would count as equal.
    if (!db.openReadOnly(path)) {
        return {};
    }
    // The ifnull is needed for the indexes SQLite makes itself: their statement is NULL, and
    // joining NULL to a text would turn the whole line into NULL.
    return JournalTestAccess::allValues(db, "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master");
}

// The hidden filter is required because the journal names used here start with a dot, and a file
// moved aside keeps that beginning.
QStringList movedAside(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::Hidden);
}

// sqlite3_exec runs several statements from one string, which the scripts here rely on. It stops
// at the first one that fails, and the result is then false.
bool runScript(SqlDatabase &db, const QByteArray &script)
{
    return sqlite3_exec(db.sqliteDb(), script.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The key has to be computed by getPHash(), because the journal looks a record up by that hash.
// The path is placed between quotes as it is, so it must not contain a quote.
QByteArray insertRow(const QByteArray &path, int type, const QByteArray &etag, int encrypted, bool modern)
{
    const QByteArray values = QByteArray::number(SyncJournalDb::getPHash(path)) + ", " + QByteArray::number(path.size())
        + ", '" + path + "', 7, 0, 0, 0, 1700000000, " + QByteArray::number(type) + ", '" + etag + "'";
    // The older table has no column for the file id or the encryption state, so the parameter
    // encrypted has no effect here.
    if (!modern) {
        return "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5) VALUES ("
            + values + ");";
    }
    // The file id is built from the path, for example id-Secret/file, so that each row has its
    // own.
    return "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
           "isE2eEncrypted) VALUES ("
        + values + ", 'id-" + path + "', " + QByteArray::number(encrypted) + ");";
}

// Counts the consistency checks that opens run, from the line each logs as it starts, while it lives;
// one at a time.
class ConsistencyChecks
{
public:
    // The counter starts anew with each object. The line that is counted is logged at debug level,
    // so the category has to be enabled before the journal is opened.
    ConsistencyChecks()
    {
        _count = 0;
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.database.sql.debug=true"));
        // The handler that was active is kept, so that messages announced to Qt Test still reach
        // it. If a second object were made while one lives, it would keep record() itself as the
        // previous handler, and the next other message would call it without end.
        _previous = qInstallMessageHandler(&record);
    }
    // Puts the former handler back. The logging rules are cleared and not restored, so a test that
    // needs its own debug output has to set its rules again afterwards.
    ~ConsistencyChecks()
    {
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    [[nodiscard]] int count() const { return _count; }

private:
    // Qt takes a plain function as message handler, with no place for an object. That is why this
    // function and the two values it uses are static.
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // A counted line goes no further. Any other message is passed on, otherwise announced
        // warnings would be swallowed while the object lives.
        if (type == QtDebugMsg && message.startsWith(QLatin1String("Checking the consistency of")))
            ++_count;
        else
            _previous(type, context, message);
    }
    static inline QtMessageHandler _previous = nullptr;
    static inline int _count = 0;
};

// Timings whose clock stands still at the moment given.
Timings clockAt(const QDateTime &now)
{
    Timings timings;
    // The time is captured by value, because the function stored here is called long after the
    // parameter is gone.
    timings.utcClock = [now] { return now; };
    return timings;
}

} // namespace

// Each test makes its own journal objects, since what happens while opening and closing is the
// subject here. Shared between them is only the folder, which init() makes anew for each test
// function and data row.
class TestJournalSchema : public QObject
{
    Q_OBJECT

    QTemporaryDir *_dir = nullptr;
    // Only builds the path. The file does not exist until a test writes it or opens a journal
    // there.
    QString journalPath() const { return _dir->filePath(QStringLiteral(".sync_0123456789ab.db")); }

public:
    // Run in a child process: the environment's SQLite modes are read once per process.
    // Run in a child process, under another user where the test runs as root.
    static int openJournal(const QString &path)
    {
        SyncJournalDb journal(path);
        // The exit code is the only answer the parent process gets from this call.
        // readOnlyJournalThatNeedsAnUpgrade() expects the 3.
        return journal.open() ? 0 : 3;
    }

    // Prints the settings as one line that environmentModes() compares as a whole. If a value is
    // added or the order changes, the expected texts in environmentModes_data() have to follow.
    static int reportPragmas(const QString &path)
    {
        SyncJournalDb journal(path);
        if (!journal.open()) {
            return 1;
        }
        // The values are read over the journal's own connection, because locking mode, temp store
        // and synchronous belong to a connection and not to the file.
        auto &db = JournalTestAccess::database(journal);
        const auto value = [&](const QByteArray &sql) { return JournalTestAccess::firstValue(db, sql); };
        QTextStream(stdout) << "journal_mode=" << value("PRAGMA journal_mode;")
                            << " locking_mode=" << value("PRAGMA locking_mode;")
                            << " temp_store=" << value("PRAGMA temp_store;")
                            << " synchronous=" << value("PRAGMA synchronous;")
                            << " like_ignores_case=" << value("SELECT 'a' LIKE 'A';")
                            << " tables=" << value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table';")
                            << Qt::endl;
        return 0;
    }

private Q_SLOTS:
    // Installed once for the whole run. From then on RetryPauses::count tells how often an open
    // paused to try again, which the tests of busy journals check.
    void initTestCase() { RetryPauses::install(); }

    void init()
    {
        _dir = new QTemporaryDir;
        QVERIFY(_dir->isValid());
        // The counter is shared by the whole process, so without the reset a test would see the
        // pauses of an earlier one.
        RetryPauses::count = 0;
    }

    void cleanup()
    {
        // Removes the folder with the journals in it. The journal objects are local to the test
        // functions and are already gone by now.
        delete _dir;
        _dir = nullptr;
        // A check that fails leaves its test at once, possibly with debug output still switched
        // on.
        QLoggingCategory::setFilterRules(QString());
    }

    void dbName()
    {
        // The two calls below differ only in the remote folder, so the two names show that one
        // account can sync several folders without sharing a journal.
        const QUrl server(QStringLiteral("https://cloud.example.org"));
        const QString photos
            = SyncJournalDb::makeDbName(_dir->path(), server, QStringLiteral("/Photos"), QStringLiteral("alice"));
        const QString documents
            = SyncJournalDb::makeDbName(_dir->path(), server, QStringLiteral("/Documents"), QStringLiteral("alice"));
        // The first six bytes of the MD5 digest of "alice@https://cloud.example.org:/Photos".
        QCOMPARE(photos, QStringLiteral(".sync_831fa714deb3.db"));
        QCOMPARE(documents, QStringLiteral(".sync_75c71daa82d7.db"));
        // The same input has to give the same name each time, or a client would not find its
        // journal again after a restart.
        QCOMPARE(SyncJournalDb::makeDbName(_dir->path(), server, QStringLiteral("/Photos"), QStringLiteral("alice")),
            photos);
        // The probe leaves nothing behind.
        QVERIFY(QDir(_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    // The name is the same as in dbName(), although the folder does not exist: it depends on
    // server, remote folder and user. The folder only decides whether the warning is logged.
    void dbNameInUnusableFolder()
    {
        const QString missing = _dir->filePath(QStringLiteral("missing"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not find a writable database path"));
        QCOMPARE(SyncJournalDb::makeDbName(missing, QUrl(QStringLiteral("https://cloud.example.org")),
                     QStringLiteral("/Photos"), QStringLiteral("alice")),
            QStringLiteral(".sync_831fa714deb3.db"));
    }

    void mountedVolumesAvoidWal()
    {
        // The message comes from the constructor, which judges the path alone. The journal is
        // never opened, so the volume does not have to exist.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Mounted sync dir, do not use WAL for.*/Volumes/usb/"));
        SyncJournalDb journal(QStringLiteral("/Volumes/usb/.sync_0123456789ab.db"));
        Q_UNUSED(journal)
    }

    // Each entry of the environment has the form NAME=value. The column expected is the complete
    // line of reportPragmas(), and warns tells whether the value must be reported as unknown.
    void environmentModes_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        // The number of tables is part of the line, so a statement smuggled in through a variable
        // that drops one would change it from 15.
        const QString defaults = QStringLiteral(
            "journal_mode=wal locking_mode=exclusive temp_store=0 synchronous=1 like_ignores_case=0 tables=15");
        QTest::newRow("defaults") << QStringList() << defaults << false;
        // Two values of the line change with this mode: without WAL, synchronous is 2 and not 1.
        QTest::newRow("truncate journal") << QStringList {"BRIVEL_SQLITE_JOURNAL_MODE=truncate"}
                                          << QStringLiteral("journal_mode=truncate locking_mode=exclusive temp_store=0 "
                                                            "synchronous=2 like_ignores_case=0 tables=15")
                                          << false;
        // SQLite reports the temp store MEMORY as 2. The journal mode is not set here and keeps
        // its default.
        QTest::newRow("normal locking and memory temp store")
            << QStringList {"BRIVEL_SQLITE_LOCKING_MODE=NORMAL", "BRIVEL_SQLITE_TEMP_STORE=MEMORY"}
            << QStringLiteral(
                   "journal_mode=wal locking_mode=normal temp_store=2 synchronous=1 like_ignores_case=0 tables=15")
            << false;
        QTest::newRow("statement in journal mode")
            << QStringList {"BRIVEL_SQLITE_JOURNAL_MODE=WAL; DROP TABLE version"} << defaults << true;
        // The value begins with a valid mode, yet locking stays exclusive. A value has to match as
        // a whole; its valid beginning is not taken over.
        QTest::newRow("statement in locking mode")
            << QStringList {"BRIVEL_SQLITE_LOCKING_MODE=NORMAL;PRAGMA writable_schema=ON"} << defaults << true;
        // If the leading 2 were accepted, the child would report temp_store=2. The expected 0
        // shows that the whole value was dropped.
        QTest::newRow("statement in temp store")
            << QStringList {"BRIVEL_SQLITE_TEMP_STORE=2; ATTACH '/tmp/x' AS x"} << defaults << true;
        QTest::newRow("unknown mode") << QStringList {"BRIVEL_SQLITE_JOURNAL_MODE=fast"} << defaults << true;
    }

    // The modes are tested in a child process: this test program starts itself with a switch that
    // main() handles before Qt Test runs, and compares what the child prints.
    void environmentModes()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, expected);
        QFETCH(bool, warns);

        auto env = QProcessEnvironment::systemEnvironment();
        for (const char *name :
            {"BRIVEL_SQLITE_JOURNAL_MODE", "BRIVEL_SQLITE_LOCKING_MODE", "BRIVEL_SQLITE_TEMP_STORE"}) {
            // Variables set in the shell that runs the tests would change the defaults, so they
            // are taken out before the row's own are added.
            env.remove(QLatin1String(name));
        }
        for (const auto &assignment : environment) {
            const auto equals = assignment.indexOf(QLatin1Char('='));
            env.insert(assignment.left(equals), assignment.mid(equals + 1));
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--report-pragmas"), journalPath()});
        // A child that does not end within 60 seconds, or that could not be started, fails the
        // test here and does not block the run.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
        // The warning is looked for in both directions: it must appear for refused values and must
        // not appear for accepted ones.
        QCOMPARE(
            QString::fromUtf8(child.readAllStandardError()).contains(QLatin1String("none of the modes SQLite defines")),
            warns);
    }

    // Follows a journal from an object without a file, through its first opening, to the closed
    // file, and then reads that file over a separate connection.
    void newJournal()
    {
        QTest::ignoreMessage(QtInfoMsg, "Forcing remote re-discovery by deleting folder Etags");
        SyncJournalDb journal(journalPath());
        // Making the object does not create the file. That happens when the journal is opened.
        QVERIFY(!journal.exists());
        QVERIFY(journal.open());
        QVERIFY(journal.exists());
        QVERIFY(journal.isOpen());
        QCOMPARE(journal.getFileRecordCount(), 0);
        journal.close();
        QVERIFY(!journal.isOpen());

        // The journal has to be closed by now, since its connection holds an exclusive lock that
        // would keep this one from reading.
        SqlDatabase db;
        QVERIFY(db.openReadOnly(journalPath()));
        verifyCurrentSchema(db);
        // quote() leaves numbers bare and puts text between quotes. The version 33, 0, 7 with the
        // custom text 0 therefore reads 3307'0'.
        QCOMPARE(JournalTestAccess::allValues(
                     db, "SELECT quote(major) || quote(minor) || quote(patch) || quote(custom) FROM version"),
            QStringList {"3307'0'"});
    }

    // One row for each table not covered in full by metadataColumns and blacklistColumns. A column
    // added to one of these tables has to be entered here at the end of its list.
    void tableColumnsOfNewJournal_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("key_value_store") << QByteArray("key_value_store")
                                         << QStringList {"key VARCHAR(4096)", "value VARCHAR(4096)"};
        QTest::newRow("downloadinfo") << QByteArray("downloadinfo")
                                      << QStringList {"path VARCHAR(4096)", "tmpfile VARCHAR(4096)", "etag VARCHAR(32)",
                                             "errorcount INTEGER", "placedChecksum TEXT"};
        QTest::newRow("uploadinfo") << QByteArray("uploadinfo")
                                    << QStringList {"path VARCHAR(4096)", "chunk INTEGER", "transferid INTEGER",
                                           "errorcount INTEGER", "size INTEGER(8)", "modtime INTEGER(8)",
                                           "contentChecksum TEXT"};
        QTest::newRow("async_poll") << QByteArray("async_poll")
                                    << QStringList {"path VARCHAR(4096)", "modtime INTEGER(8)", "filesize BIGINT",
                                           "pollpath VARCHAR(4096)"};
        QTest::newRow("selectivesync") << QByteArray("selectivesync")
                                       << QStringList {"path VARCHAR(4096)", "type INTEGER"};
        QTest::newRow("checksumtype") << QByteArray("checksumtype") << QStringList {"id INTEGER", "name TEXT"};
        QTest::newRow("datafingerprint") << QByteArray("datafingerprint") << QStringList {"fingerprint TEXT"};
        QTest::newRow("flags") << QByteArray("flags") << QStringList {"path TEXT", "pinState INTEGER"};
        QTest::newRow("conflicts") << QByteArray("conflicts")
                                   << QStringList {"path TEXT", "baseFileId TEXT", "baseEtag TEXT",
                                          "baseModtime INTEGER", "basePath TEXT"};
        QTest::newRow("caseconflicts") << QByteArray("caseconflicts")
                                       << QStringList {"path TEXT", "baseFileId TEXT", "baseEtag TEXT",
                                              "baseModtime INTEGER", "basePath TEXT", "copySize INTEGER",
                                              "copyModtime INTEGER", "copyChecksum TEXT"};
        QTest::newRow("version") << QByteArray("version")
                                 << QStringList {"major INTEGER(8)", "minor INTEGER(8)", "patch INTEGER(8)",
                                        "custom VARCHAR(256)"};
        QTest::newRow("e2EeLockedFolders")
            << QByteArray("e2EeLockedFolders") << QStringList {"folderId VARCHAR(128)", "token VARCHAR(4096)"};
        QTest::newRow("e2EeFolderTrust") << QByteArray("e2EeFolderTrust")
                                         << QStringList {"folderId VARCHAR(128)", "userIds TEXT", "keyChecksums TEXT",
                                                "counter TEXT", "encryptionStatus INTEGER"};
    }

    void tableColumnsOfNewJournal()
    {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, columns);
        {
            // The journal lives in a block of its own, so it is closed and its lock released
            // before the file is opened again below.
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
        }
        SqlDatabase db;
        QVERIFY(db.openReadOnly(journalPath()));
        QCOMPARE(tableColumns(db, table), columns);
    }

    // The -1 stands for a quota that is not known. It has to come from the column's default,
    // because rows written by older clients get their value from there.
    void quotaColumnsDefaultToUnknown()
    {
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
        }
        SqlDatabase db;
        QVERIFY(db.openReadOnly(journalPath()));
        // The name notnull is put in quotes because SQLite also knows it as an operator. Each line
        // reads default and flag, so "-1 1" means default -1 and NULL not allowed.
        QCOMPARE(JournalTestAccess::allValues(db,
                     "SELECT name || ' ' || dflt_value || ' ' || \"notnull\" FROM pragma_table_info('metadata') WHERE "
                     "name LIKE 'quota%'"),
            QStringList({"quotaBytesUsed -1 1", "quotaBytesAvailable -1 1"}));
    }

    void connectionSettingsAreApplied()
    {
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        // The journal's own connection is asked. Of these settings only the WAL mode is kept in
        // the file; a second connection would answer with its own values for the others.
        auto &db = JournalTestAccess::database(journal);
        QCOMPARE(JournalTestAccess::firstValue(db, "PRAGMA journal_mode;"), QStringLiteral("wal"));
        QCOMPARE(JournalTestAccess::firstValue(db, "PRAGMA locking_mode;"), QStringLiteral("exclusive"));
        // NORMAL, the setting for WAL journals.
        QCOMPARE(JournalTestAccess::firstValue(db, "PRAGMA synchronous;"), QStringLiteral("1"));
        // LIKE ignores the case of ASCII letters by default in SQLite. The 0 shows that the
        // journal switched this off, and the next line that an equal text still matches.
        QCOMPARE(JournalTestAccess::firstValue(db, "SELECT 'abc' LIKE 'ABC';"), QStringLiteral("0"));
        QCOMPARE(JournalTestAccess::firstValue(db, "SELECT 'abc' LIKE 'abc';"), QStringLiteral("1"));
    }

    // Fills the log with many small commits, shows that the database file itself is still without
    // them, and then checks that a single checkpoint moves them over and empties the log.
    void walCheckpointRuns()
    {
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        QVERIFY(journal.keyValueStoreSet(QStringLiteral("k"), 1));
        // Records committed one at a time, as the uploads of a sync run are: they fill more pages of
        // the log than one checkpoint used to wait for.
        constexpr int records = 500;
        for (int i = 0; i < records; ++i) {
            QVERIFY(journal.setFileRecord(makeRecord("f" + QByteArray::number(i))));
            // The commit after each record is what makes the log grow. In one large transaction a
            // page changed repeatedly would be written fewer times.
            journal.commit(QStringLiteral("record"));
        }
        const QString log = journalPath() + "-wal";
        QVERIFY(QFileInfo(log).size() > 0);

        // The database file alone, without its log, shows what was checkpointed into it.
        const auto checkpointed = [&](const QByteArray &query) {
            const QString copy = _dir->filePath(QStringLiteral("copy.db"));
            // QFile::copy() does not replace an existing file. Without the removal, the checks
            // after the checkpoint would read the copy made before it.
            QFile::remove(copy);
            QFile::copy(journalPath(), copy);
            SqlDatabase db;
            // The result is a null string both when the copy cannot be opened and when the query
            // finds nothing. Before the checkpoint either is possible.
            return db.openReadOnly(copy) ? JournalTestAccess::firstValue(db, query) : QString();
        };
        const QByteArray value = "SELECT value FROM key_value_store WHERE key = 'k'";
        const QByteArray recordCount = "SELECT COUNT(*) FROM metadata";
        // Nothing was checkpointed while the records were committed.
        QVERIFY(checkpointed(value).isNull());
        // Not even a count of 0 is returned, so the file table itself has not reached the database
        // file yet.
        QVERIFY(checkpointed(recordCount).isNull());
        // The duration is logged at debug level, so the category has to be switched on for the
        // announced message to arrive.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.database.debug=true"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^took \\d+ msec$"));
        journal.walCheckpoint();
        QCOMPARE(checkpointed(value), QStringLiteral("1"));
        // The count covers the 500 commits, so a checkpoint that stopped after part of the log
        // would fail here.
        QCOMPARE(checkpointed(recordCount), QString::number(records));
        // The log is emptied, and its file does not keep its size.
        QCOMPARE(QFileInfo(log).size(), 0);
        // Reads the last of the records, f0 to f499, through the journal, which shows that the
        // connection still works after its log was emptied.
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QByteArrayLiteral("f499"), &record));
        QVERIFY(record.isValid());
    }

    void walCheckpointOfAJournalNotOpen()
    {
        // The end of a run whose journal could not be opened: nothing to checkpoint, nothing to report.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        // The pattern set above matches any text that is not empty, so a single warning from here
        // on fails the test.
        SyncJournalDb journal(journalPath());
        journal.walCheckpoint();
        QVERIFY(!journal.isOpen());
        // The checkpoint must not open the journal either, because that would create the file.
        QVERIFY(!QFileInfo::exists(journalPath()));
    }

    void pathHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<qint64>("hash");
        // Values of the 64-bit hash the journal keys its file table by; existing journals depend on them.
        QTest::newRow("empty") << QByteArray() << Q_INT64_C(-8235331962034358849);
        QTest::newRow("one byte") << QByteArray("a") << Q_INT64_C(2110215103713784748);
        QTest::newRow("short") << QByteArray("a/b") << Q_INT64_C(-1132705550295867721);
        QTest::newRow("22 bytes") << QByteArray("Documents/Reports/2024") << Q_INT64_C(-2117013577379636358);
        QTest::newRow("non-ASCII, 38 bytes")
            << QStringLiteral("Fotos/Überblick/été 2023/bild.jpg").toUtf8() << Q_INT64_C(-1903601009579337492);
        QTest::newRow("two blocks") << QByteArray(47, 'x') << Q_INT64_C(-8863773173393227499);
    }

    // The expected values are written as signed numbers, since SQLite stores its integers as
    // signed 64-bit values and the hash is kept in such a column.
    void pathHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), hash);
    }

    void pathHashKeepsTheBytes()
    {
        // The two Unicode forms of one name are two names on disk, and two keys in the journal.
        const QString composed = QStringLiteral("caf\u00e9");
        const QString decomposed = QStringLiteral("cafe\u0301");
        // In UTF-8 the composed name has 5 bytes and the decomposed one 6. Normalising the path
        // before hashing would make both one key and mix up the records of two files.
        QVERIFY(SyncJournalDb::getPHash(decomposed.toUtf8()) != SyncJournalDb::getPHash(composed.toUtf8()));
    }

    // The index of items by their parent depends on this function giving the same value in SQL as
    // getPHash() gives in C++. It is registered on the journal's connection, so the test has to
    // ask through that one.
    void parentHashFunction()
    {
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        auto &db = JournalTestAccess::database(journal);
        const auto parentHash = [&](const QByteArray &path) {
            return JournalTestAccess::firstValue(db, "SELECT parent_hash('" + path + "');").toLongLong();
        };
        QCOMPARE(parentHash("a/b/c.txt"), SyncJournalDb::getPHash("a/b"));
        // An item at the top has the empty path as its parent, so its value is the hash of an
        // empty text and not 0 or NULL.
        QCOMPARE(parentHash("top"), SyncJournalDb::getPHash(""));
        const QByteArray composed = QStringLiteral("Übersicht/été").toUtf8();
        QCOMPARE(parentHash(composed + "/x"), SyncJournalDb::getPHash(composed));
        // Both rules hash the same bytes, also for a name that is not in composed form.
        const QByteArray decomposed = QStringLiteral("U\u0308bersicht/e\u0301te\u0301").toUtf8();
        QCOMPARE(parentHash(decomposed + "/x"), SyncJournalDb::getPHash(decomposed));
        // The comparison is made in SQL and must give 1. If the function returned NULL for NULL,
        // the comparison would be NULL too and the check would fail.
        QCOMPARE(
            JournalTestAccess::firstValue(db, "SELECT parent_hash(NULL) = parent_hash('top');"), QStringLiteral("1"));
    }

    // The versions are chosen in pairs on both sides of a limit: 1.8.1 and 1.8.2, 2.2.5 and 2.3.0,
    // 3.16.9 and 3.17.0. In each pair only the older one triggers the extra work.
    void upgradeFromOlderClients_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("modern");
        QTest::addColumn<bool>("forcesRediscovery");
        QTest::addColumn<bool>("repairsEncryption");
        QTest::newRow("1.8.0") << QByteArray("1, 8, 0") << false << true << false;
        QTest::newRow("1.8.1") << QByteArray("1, 8, 1") << false << true << false;
        QTest::newRow("1.8.2") << QByteArray("1, 8, 2") << false << false << false;
        QTest::newRow("2.2.5") << QByteArray("2, 2, 5") << false << true << false;
        QTest::newRow("2.3.0") << QByteArray("2, 3, 0") << false << false << false;
        QTest::newRow("3.16.9") << QByteArray("3, 16, 9") << true << false << true;
        QTest::newRow("3.17.0") << QByteArray("3, 17, 0") << true << false << false;
        // The version is already the current one, but the tables are those of oldSchema(). The
        // upgrade must go by the columns it finds and not by the version alone.
        QTest::newRow("current") << QByteArray("33, 0, 7") << true << false << false;
    }

    // Writes a journal by hand as an older client left it, opens it once to have it upgraded, and
    // checks first through the journal and then in the file what became of structure and content.
    void upgradeFromOlderClients()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, modern);
        QFETCH(bool, forcesRediscovery);
        QFETCH(bool, repairsEncryption);
        {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(journalPath()));
            // The three rows form a folder with a file and a subfolder. The folder is marked as
            // encrypted and its content is not, which is the state the repair has to recognise. In
            // the older layout the mark is dropped by insertRow().
            QVERIFY(runScript(db,
                oldSchema(modern) + "INSERT INTO version VALUES (" + version + ", '');"
                    + insertRow("Secret", 2, "etag-secret", 1, modern)
                    + insertRow("Secret/file", 0, "etag-file", 0, modern)
                    + insertRow("Secret/sub", 2, "etag-sub", 0, modern)
                    + "INSERT INTO downloadinfo VALUES ('Secret/file', '.file.~partial', 'etag-new', 2);"));
        }

        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        // An interrupted download of the older client resumes; nothing is known to have been placed.
        const SyncJournalDb::DownloadInfo download = journal.getDownloadInfo(QStringLiteral("Secret/file"));
        QVERIFY(download._valid);
        QCOMPARE(download._tmpfile, QStringLiteral(".file.~partial"));
        QCOMPARE(download._etag, QByteArray("etag-new"));
        QCOMPARE(download._errorCount, 2);
        QVERIFY(download._placedChecksum.isEmpty());
        SyncJournalFileRecord file;
        QVERIFY(journal.getFileRecord("Secret/file", &file));
        // The 7 and the modification time are the fixed values of insertRow(). They must come
        // through the upgrade unchanged, or local files would look modified.
        QCOMPARE(file._inode, quint64(7));
        QCOMPARE(file._modtime, qint64(1700000000));
        QCOMPARE(file._etag, QByteArray("etag-file"));
        // Older clients kept no local times to the nanosecond.
        QVERIFY(!file.hasLocalTimes());
        QCOMPARE(file._modtimeNsec, qint64(0));
        // The file is read over another connection next, which the exclusive lock of the journal
        // would prevent.
        journal.close();

        SqlDatabase db;
        QVERIFY(db.openReadOnly(journalPath()));
        verifyCurrentSchema(db);
        // The version row names this client; "custom" is only written when the row changes.
        QCOMPARE(JournalTestAccess::firstValue(db, "SELECT quote(major) || quote(minor) || quote(patch) FROM version"),
            QStringLiteral("3307"));

        // A forced rediscovery replaces the etag of the folder with a value no server etag equals.
        // The file keeps its own etag, as the check after the next shows, so it is not taken for
        // changed.
        const QString expectedFolderEtag
            = forcesRediscovery ? QStringLiteral("_invalid_") : QStringLiteral("etag-secret");
        QCOMPARE(
            JournalTestAccess::firstValue(db, "SELECT md5 FROM metadata WHERE path = 'Secret'"), expectedFolderEtag);
        QCOMPARE(JournalTestAccess::firstValue(db, "SELECT md5 FROM metadata WHERE path = 'Secret/file'"),
            QStringLiteral("etag-file"));
        // The three rows were written before the quota columns existed. Each has to carry the
        // default now, and none may be left with NULL.
        QCOMPARE(JournalTestAccess::firstValue(
                     db, "SELECT COUNT(*) FROM metadata WHERE quotaBytesUsed = -1 AND quotaBytesAvailable = -1"),
            QStringLiteral("3"));
        // Only the newer layout had an encryption column before the upgrade, so only there can a
        // wrong state have been stored.
        if (modern) {
            // Items of an encrypted folder stored as not encrypted by clients before 3.17.
            const QString expected = repairsEncryption ? QStringLiteral("4") : QStringLiteral("0");
            QCOMPARE(
                JournalTestAccess::firstValue(db, "SELECT isE2eEncrypted FROM metadata WHERE path = 'Secret/file'"),
                expected);
            QCOMPARE(JournalTestAccess::firstValue(db, "SELECT isE2eEncrypted FROM metadata WHERE path = 'Secret/sub'"),
                expected);
        }
    }

    // A new journal is made with the current schema at once: it holds exactly what the upgrade makes
    // of a journal of an older client (the statements compared with the spaces after commas taken out,
    // the only difference between a column created with its table and one added to it).
    void newJournalHasTheSchemaOfAnUpgradedOne_data()
    {
        QTest::addColumn<bool>("modern");
        QTest::addColumn<QByteArray>("version");
        QTest::newRow("1.8.2") << false << QByteArray("1, 8, 2");
        QTest::newRow("3.16.9") << true << QByteArray("3, 16, 9");
    }

    void newJournalHasTheSchemaOfAnUpgradedOne()
    {
        QFETCH(bool, modern);
        QFETCH(QByteArray, version);
        // Besides name and statement the listing holds the table an object belongs to. The ifnull
        // keeps the line of an index without a statement from becoming NULL and being lost.
        const auto schema = [](const QString &path) {
            SqlDatabase db;
            return db.openReadOnly(path) ? JournalTestAccess::allValues(db,
                       "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || replace(ifnull(sql, ''), ', ', ',') "
                       "FROM sqlite_master ORDER BY type, name")
                                         : QStringList();
        };
        {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(journalPath()));
            // No rows are written, since only the structure is compared here.
            QVERIFY(runScript(db, oldSchema(modern) + "INSERT INTO version VALUES (" + version + ", '');"));
        }
        {
            // Opening is enough to run the upgrade. The end of the block closes the journal, so
            // that the listing can read the file.
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
        }
        const QString newPath = _dir->filePath(QStringLiteral(".sync_new.db"));
        {
            // A journal that did not exist before asks for a rediscovery, which is why the message
            // is announced for this opening.
            QTest::ignoreMessage(QtInfoMsg, "Forcing remote re-discovery by deleting folder Etags");
            SyncJournalDb journal(newPath);
            QVERIFY(journal.open());
        }
        // Compared with the fixed number below first. If both files could not be read, the two
        // listings would be equal and empty.
        const QStringList upgraded = schema(journalPath());
        // 15 tables, 13 indexes of their keys and 10 of the schema.
        QCOMPARE(upgraded.size(), 38);
        QCOMPARE(schema(newPath), upgraded);
    }

    // Case-clash records of journals from before the copy's state was kept are read with that state
    // unknown; the columns are added.
    void caseConflictsWithoutTheCopyState()
    {
        {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(journalPath()));
            // The case-clash table is added by hand because oldSchema() does not have it. Its
            // unique base path is kept, and the three columns for the copy's state are left out.
            QVERIFY(runScript(db,
                oldSchema(true)
                    + "INSERT INTO version VALUES (3, 17, 0, '');"
                      "CREATE TABLE caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime "
                      "INTEGER,basePath TEXT UNIQUE);"
                      "INSERT INTO caseconflicts VALUES ('a (case clash from 2024-03-01 101010).txt', 'id', 'etag', "
                      "1700000000, 'A.txt');"));
        }
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        const ConflictRecord record
            = journal.caseConflictRecordByPath(QStringLiteral("a (case clash from 2024-03-01 101010).txt"));
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, QByteArray("A.txt"));
        QCOMPARE(record._baseModtime, qint64(1700000000));
        // The size -1 marks the state as unknown. A 0 could be taken for the size of an empty
        // copy.
        QCOMPARE(record._copySize, qint64(-1));
        QCOMPARE(record._copyModtime, qint64(-1));
        QVERIFY(record._copyChecksum.isEmpty());
        journal.close();

        SqlDatabase db;
        QVERIFY(db.openReadOnly(journalPath()));
        // The three new columns have to follow the old ones in this order, the same as in a new
        // journal.
        QCOMPARE(tableColumns(db, "caseconflicts"),
            QStringList({"path TEXT", "baseFileId TEXT", "baseEtag TEXT", "baseModtime INTEGER", "basePath TEXT",
                "copySize INTEGER", "copyModtime INTEGER", "copyChecksum TEXT"}));
    }

    // SQLite cannot give an existing column a default, so the upgrade has to drop the quota
    // columns and add them again. The test takes a current journal back to that earlier state,
    // then opens it and checks columns and values.
    void quotaColumnsWithoutDefaultAreRecreated()
    {
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
            auto &db = JournalTestAccess::database(journal);
            // The journal of a version that had the quota columns last, without their default.
            QVERIFY(JournalTestAccess::run(db, "ALTER TABLE metadata DROP COLUMN modtimeNsec;"));
            // The two columns for times in nanoseconds go first because they follow the quota
            // columns in the table. With them in place, the recreated quota columns would end up
            // behind them and the order would not be that of metadataColumns.
            QVERIFY(JournalTestAccess::run(db, "ALTER TABLE metadata DROP COLUMN changeTimeNsec;"));
            QVERIFY(JournalTestAccess::run(db, "ALTER TABLE metadata DROP COLUMN quotaBytesUsed;"));
            QVERIFY(JournalTestAccess::run(db, "ALTER TABLE metadata DROP COLUMN quotaBytesAvailable;"));
            QVERIFY(JournalTestAccess::run(db, "ALTER TABLE metadata ADD COLUMN quotaBytesUsed BIGINT;"));
            QVERIFY(JournalTestAccess::run(db, "ALTER TABLE metadata ADD COLUMN quotaBytesAvailable BIGINT;"));
            // The row names no quota, and the columns have no default at this point, so both
            // values are NULL in the table.
            QVERIFY(runScript(db, insertRow("Folder", 2, "etag", 0, false)));
            journal.commit(QStringLiteral("test"), false);
        }
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
            SyncJournalFileRecord folder;
            QVERIFY(journal.getFileRecord("Folder", &folder));
            // The NULL of the older column must not come back as a quota of 0, which would read as
            // a folder with no space left.
            QCOMPARE(folder._folderQuota->bytesUsed, qint64(-1));
            QCOMPARE(folder._folderQuota->bytesAvailable, qint64(-1));
        }
        SqlDatabase db;
        QVERIFY(db.openReadOnly(journalPath()));
        // The order is compared too: quota columns first, then the two time columns, both pairs
        // added by the same opening.
        QCOMPARE(tableColumns(db, "metadata"), metadataColumns);
        QCOMPARE(
            JournalTestAccess::allValues(db,
                "SELECT dflt_value || ' ' || \"notnull\" FROM pragma_table_info('metadata') WHERE name LIKE 'quota%'"),
            QStringList({"-1 1", "-1 1"}));
    }

    void failedUpgradeFailsTheOpenOnce_data()
    {
        QTest::addColumn<QByteArray>("damage");
        // A column cannot be added to a view, so the first statement that extends the file table
        // fails.
        QTest::newRow("file table is a view")
            << QByteArray("ALTER TABLE metadata RENAME TO old_metadata;"
                          "CREATE VIEW metadata AS SELECT phash, path FROM old_metadata;");
        QTest::newRow("blacklist is a view") << QByteArray(
            "ALTER TABLE blacklist RENAME TO old_blacklist; CREATE VIEW blacklist AS SELECT path FROM old_blacklist;");
        // A quota column without its default must be dropped, which its index forbids.
        QTest::newRow("quota column cannot be dropped")
            << QByteArray("ALTER TABLE metadata DROP COLUMN quotaBytesUsed;"
                          "ALTER TABLE metadata ADD COLUMN quotaBytesUsed BIGINT;"
                          "CREATE INDEX quota_used ON metadata(quotaBytesUsed);");
    }

    // Damages the structure of a closed journal in a way the upgrade cannot repair. Each opening
    // must fail once, without repeating the upgrade, and must leave the file as it found it.
    void failedUpgradeFailsTheOpenOnce()
    {
        QFETCH(QByteArray, damage);
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
            // The damage is done over the journal's own connection because its lock shuts out
            // others. The journal closes at the end of the block, before the structure is listed.
            QVERIFY(runScript(JournalTestAccess::database(journal), damage));
        }
        const QStringList schema = schemaOf(journalPath());
        // An empty listing would mean that the file could not be read, and the comparison at the
        // end would then prove nothing.
        QVERIFY(!schema.isEmpty());

        SyncJournalDb journal(journalPath());
        // The same object tries twice, so a failed upgrade must not leave it in a state where the
        // next attempt succeeds or reports something else.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to update the database structure"));
            // One warning and one assertion are announced for each opening. A second pass through
            // the upgrade would log more than that.
            expectFailedUpgradeStatement();
            QVERIFY(!journal.open());
            QVERIFY(!journal.isOpen());
        }
        // Operations fail as well, each after one attempt to open.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to update the database structure"));
        expectFailedUpgradeStatement();
        SyncJournalFileRecord record;
        // Asking for a record opens the journal on its own, so the same two messages appear again.
        // The result is false, which tells the failure from a record that does not exist.
        QVERIFY(!journal.getFileRecord("a", &record));
        QVERIFY(!journal.isOpen());

        // The file stays where it is, as it was.
        QVERIFY(movedAside(_dir->path()).isEmpty());
        // Changes made before the failing statement have to be undone, or a later client would
        // find a structure that is half upgraded.
        QCOMPARE(schemaOf(journalPath()), schema);
    }

    void readOnlyJournalThatNeedsAnUpgrade()
    {
        // A journal in rollback-journal mode that lacks a column (and the index that uses it),
        // readable but not writable for the user who opens it.
        {
            SyncJournalDb journal(journalPath());
            QVERIFY(journal.open());
            // The mode is switched to DELETE so that no log file is involved. The index goes
            // before the column, because SQLite refuses to drop a column that an index uses.
            QVERIFY(runScript(JournalTestAccess::database(journal),
                "DROP INDEX metadata_unusual; ALTER TABLE metadata DROP COLUMN sharedByMe; PRAGMA "
                "journal_mode=DELETE;"));
        }
        QVERIFY(!QFile::exists(journalPath() + QLatin1String("-wal")));
        const QStringList schema = schemaOf(journalPath());
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(journalPath(), readOnly));
        // The folder stays writable for its owner, so that it can be removed after the test. Other
        // users can enter it and read, which the child needs when it runs as another user.
        QVERIFY(QFile::setPermissions(_dir->path(),
            readOnly | QFileDevice::ExeOwner | QFileDevice::WriteOwner | QFileDevice::ExeGroup
                | QFileDevice::ExeOther));

        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        // Without this the child would try to switch the journal to WAL, which is a write to the
        // file of its own. The test is meant to reach the upgrade.
        env.insert(QStringLiteral("BRIVEL_SQLITE_JOURNAL_MODE"), QStringLiteral("DELETE"));
        child.setProcessEnvironment(env);
        const QStringList arguments {QStringLiteral("--open-journal"), journalPath()};
        // The permissions set above do not bind root, so under root the upgrade would succeed and
        // the test would check nothing.
        if (geteuid() == 0) {
            // Root may write any file: the child drops to an unprivileged user.
            child.start(QStringLiteral("setpriv"),
                QStringList {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath()}
                    + arguments);
        } else {
            child.start(QCoreApplication::applicationFilePath(), arguments);
        }
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // The child has to end normally with the 3 of openJournal(). A crash or a program that
        // could not be run gives a different result.
        QCOMPARE(child.exitCode(), 3);
        // The text is SQLite's own and shows that the opening failed on the write, not on some
        // earlier step such as reading the file.
        QVERIFY(child.readAllStandardError().contains("attempt to write a readonly database"));
        QCOMPARE(schemaOf(journalPath()), schema);
    }

    void emptyPathCannotOpen()
    {
        // The braces matter: with QString() in their place, this line would declare a function and
        // not make a journal.
        SyncJournalDb journal(QString {});
        QVERIFY(!journal.exists());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database filename.*is empty"));
        QVERIFY(!journal.open());
    }

    // Closing has to work in any state, because it is also called when opening was never tried. It
    // must not create the file on its way.
    void closingAnUnopenedJournal()
    {
        // The line about the transaction is a debug message and arrives only with the category
        // enabled.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.database.debug=true"));
        SyncJournalDb journal(journalPath());
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Closing DB"));
        QTest::ignoreMessage(QtDebugMsg, "No database Transaction to commit");
        journal.close();
        QVERIFY(!journal.isOpen());
        QVERIFY(!QFile::exists(journalPath()));
    }

    // Walks the connection through its states: no transaction, one started, one committed with the
    // next begun, and none again. SQLite itself is asked each time, not the journal.
    void transactions()
    {
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        auto &db = JournalTestAccess::database(journal);
        // sqlite3_get_autocommit() returns 0 while a transaction is open, so the comparison with 0
        // means that there is one.
        const auto inTransaction = [&] { return sqlite3_get_autocommit(db.sqliteDb()) == 0; };
        QVERIFY(!inTransaction());

        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("first"));
        QVERIFY(inTransaction());
        QVERIFY(journal.keyValueStoreSet(QStringLiteral("k"), 1));
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.sync.database.debug=true"));
        QTest::ignoreMessage(
            QtDebugMsg, QRegularExpression("Transaction commit \"second\" and starting new transaction"));
        // The call commits the value written above and begins a new transaction in the same step,
        // so the connection is inside a transaction both before and after it.
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("second"));
        QVERIFY(inTransaction());

        journal.commit(QStringLiteral("done"), false);
        QVERIFY(!inTransaction());
        QTest::ignoreMessage(QtDebugMsg, "No database Transaction to commit");
        // A second commit finds nothing open. It must only log this and not fail, since callers
        // commit without knowing the state.
        journal.commit(QStringLiteral("again"), false);
        // The value was written in the first transaction, and it is still there after the second
        // one ended.
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("k"), 0), qint64(1));
    }

    // A failed statement closes the connection while a transaction is open. The test checks that
    // the next operation can connect again and that no trace of the old transaction keeps a new
    // one from starting.
    void failedStatementClosesAndNextOperationReopens()
    {
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
        auto &db = JournalTestAccess::database(journal);
        QVERIFY(JournalTestAccess::run(db, "DROP TABLE flags;"));

        // The failure logs two messages, the SQL error with the name of the operation and the soft
        // assertion, and both have to be announced.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SQL Error \"deleteStaleFlagsEntries\".*no such table"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("ASSERT: \"false\""));
        QVERIFY(!journal.deleteStaleFlagsEntries());
        QVERIFY(!journal.isOpen());

        // The next operation reconnects, recreates what is missing, and transactions work again.
        QVERIFY(journal.internalPinStates().setForPath("a", PinState::OnlineOnly));
        QVERIFY(journal.isOpen());
        QCOMPARE(*journal.internalPinStates().rawForPath("a"), PinState::OnlineOnly);
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("after reopening"));
        // Autocommit is off, so the new transaction did begin. If the journal still counted the
        // old one as open, it could have skipped the start.
        QCOMPARE(sqlite3_get_autocommit(JournalTestAccess::database(journal).sqliteDb()), 0);
    }

    // A journal that was open knows that its file existed. When the file is gone, the object must
    // report this and refuse to work, and not silently begin with an empty journal.
    void removedFileIsNoticed()
    {
        SyncJournalDb journal(journalPath());
        QVERIFY(journal.open());
        // The file is removed while the connection is open, which Unix allows. The connection
        // itself notices nothing, so the journal has to look for the file.
        QVERIFY(QFile::remove(journalPath()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database open, but file.*does not exist"));
        QVERIFY(!journal.open());
        QVERIFY(!journal.isOpen());
        QVERIFY(journal.hasVanished());
        // It is not made again by this object: its folder may no longer be the one it was made for.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database file.*vanished; it is not made again"));
        QVERIFY(!journal.open());
        QVERIFY(!QFile::exists(journalPath()));
        // A journal object made afresh (the folder set up again) makes it.
        SyncJournalDb again(journalPath());
        QVERIFY(!again.hasVanished());
        // The fresh object has never seen the file, so for it this is an ordinary first opening.
        QVERIFY(again.open());
        QVERIFY(QFile::exists(journalPath()));
    }

    // A lock held by someone else looks like a failed check of the file. It must not be taken for
    // damage, because the journal would then be moved aside and its content lost.
    void busyJournalIsKept()
    {
        SyncJournalDb owner(journalPath());
        SyncJournalFileRecord record;
        record._path = "kept.txt";
        record._modtime = 1700000000;
        record._type = TirvoEnums::ItemTypeFile;
        QVERIFY(owner.setFileRecord(record));
        // Completes the write, but the connection stays open, and with it the exclusive lock.
        owner.commit(QStringLiteral("test"), false);

        // The first journal's connection keeps its exclusive lock: the second cannot even check the file.
        SyncJournalDb second(journalPath());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database is busy or locked"));
        QVERIFY(!second.open());
        // The opening may give up only after it has used its retries. Waiting is counted and not
        // measured by the clock.
        QVERIFY(RetryPauses::count >= SqlDatabase::kRetryAttempts);
        QVERIFY(QDir(_dir->path()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::Hidden).isEmpty());

        SyncJournalFileRecord found;
        // The owner works on undisturbed: the failed attempt of the other object has changed
        // neither the file nor its record.
        QVERIFY(owner.getFileRecord("kept.txt", &found));
        QVERIFY(found.isValid());

        owner.close();
        // No explicit call to open() is needed; asking for a record opens the journal, now that
        // the lock is gone.
        QVERIFY(second.getFileRecord("kept.txt", &found));
        QCOMPARE(found._path, QByteArray("kept.txt"));
    }

    // Another program keeps its hold on the journal: the first attempt waits for it (the bounded
    // retries), each later one asks once without waiting, until one finds the journal free.
    void busyJournalIsAskedOnceWithoutWaiting()
    {
        SyncJournalDb owner(journalPath());
        QVERIFY(owner.setFileRecord(makeRecord("kept.txt")));
        owner.commit(QStringLiteral("test"), false);

        SyncJournalDb second(journalPath());
        // The lock is already held, but this object has not tried to open yet. Busy describes the
        // result of its last attempt.
        QVERIFY(!second.isBusy());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database is busy or locked"));
        QVERIFY(!second.open());
        QVERIFY(second.isBusy());
        // The first attempt uses exactly the allowed number of pauses. From then on the object
        // remembers that the journal was busy.
        QCOMPARE(RetryPauses::count, SqlDatabase::kRetryAttempts);

        RetryPauses::count = 0;
        SyncJournalFileRecord found;
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Each attempt still asks and logs its own warning, so it is a real attempt and not
            // just a repeated answer.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Database is busy or locked"));
            QVERIFY(!second.getFileRecord("kept.txt", &found));
        }
        // Three attempts without a single pause. With the full retries each time, a run over many
        // files would stand still at every record.
        QCOMPARE(RetryPauses::count, 0);
        QVERIFY(second.isBusy());

        owner.close();
        QVERIFY(second.getFileRecord("kept.txt", &found));
        QCOMPARE(found._path, QByteArray("kept.txt"));
        // The mark has to be cleared by the success, so that a later lock is waited for again.
        QVERIFY(!second.isBusy());
        QCOMPARE(RetryPauses::count, 0);
    }

    // The check reads the whole file: it runs once a day, and at once after anything that may have
    // left the file damaged.
    void consistencyCheckAtOpen_data()
    {
        // May be negative, for a clock that was set back between the two openings.
        QTest::addColumn<int>("minutesLater");
        // How the first journal object let go of the file: "closed", "killed" (its files as a process
        // killed while it writes leaves them) or "failed" (a statement of it failed; the same object
        // opens again).
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("checks");
        // 23 * 60 is 1380 minutes, one hour short of a day, so the check is not due. The next row
        // has 1440 minutes, exactly a day, and there it is due.
        QTest::newRow("closed, opened again within a day") << 23 * 60 << "closed" << 0;
        QTest::newRow("closed, opened again a day later") << 24 * 60 << "closed" << 1;
        // The last check then lies in the future. The journal must not wait until the clock has
        // caught up, so it checks at once.
        QTest::newRow("closed, clock set back") << -60 << "closed" << 1;
        QTest::newRow("killed, opened again at once") << 1 << "killed" << 1;
        QTest::newRow("statement failed, opened again at once") << 0 << "failed" << 1;
    }

    // A first journal object opens the file at a fixed time and lets go of it in the way the row
    // names. A second one opens it at a shifted time, and the checks are counted around each
    // opening.
    void consistencyCheckAtOpen()
    {
        QFETCH(int, minutesLater);
        QFETCH(QString, end);
        QFETCH(int, checks);
        const QDateTime start = QDateTime::currentDateTimeUtc();
        const QString killedPath = _dir->filePath(QStringLiteral(".sync_killed.db"));
        QString path = journalPath();
        {
            // The clock is replaced only inside this block, so the second opening below can be
            // given a time of its own.
            const Timings::Override clock(clockAt(start));
            SyncJournalDb journal(journalPath());
            {
                const ConsistencyChecks first;
                QVERIFY(journal.open());
                // A journal that was never checked has no time to go by, so its first opening
                // always counts one.
                QCOMPARE(first.count(), 1);
            }
            QVERIFY(journal.setFileRecord(makeRecord("kept.txt")));
            journal.commit(QStringLiteral("test"));
            if (end == QLatin1String("killed")) {
                // The files are copied while the journal is still open, so the copy has none of
                // what closing would have tidied up. The original is closed normally and not used
                // again.
                QVERIFY(copyJournalFiles(journalPath(), killedPath));
                path = killedPath;
            } else if (end == QLatin1String("failed")) {
                QVERIFY(JournalTestAccess::run(JournalTestAccess::database(journal), "DROP TABLE flags;"));
                expectSqlFail(QStringLiteral("deleteStaleFlagsEntries"));
                QVERIFY(!journal.deleteStaleFlagsEntries());
                QVERIFY(!journal.isOpen());
                const ConsistencyChecks again;
                // The same object opens the file again at the same moment. Only the failed
                // statement can be the reason for a check, as no time has passed.
                QVERIFY(journal.open());
                QCOMPARE(again.count(), checks);
                return;
            }
        }

        // The shift is given in minutes and the clock counts seconds, so 1440 minutes become 86400
        // seconds.
        const Timings::Override clock(clockAt(start.addSecs(60 * minutesLater)));
        SyncJournalDb journal(path);
        {
            const ConsistencyChecks later;
            QVERIFY(journal.open());
            QCOMPARE(later.count(), checks);
        }
        SyncJournalFileRecord record;
        // The record is still there, so the check, where one ran, found the file in order and did
        // not replace it.
        QVERIFY(journal.getFileRecord("kept.txt", &record));
        QVERIFY(record.isValid());
        journal.close();

        // Each check that passed counts from its own time.
        const ConsistencyChecks sameDay;
        QVERIFY(journal.open());
        // The row with the clock set back is the telling one: its new check has to replace the
        // time that lay in the future, or this opening would check again.
        QCOMPARE(sameDay.count(), 0);
    }

    // Damage that comes after a check passed makes a statement fail; the next open checks the file
    // however recent the check was, and replaces it.
    void damageAfterTheCheckIsFoundAtTheNextOpen()
    {
        const QDateTime start = QDateTime::currentDateTimeUtc();
        {
            const Timings::Override clock(clockAt(start));
            SyncJournalDb journal(journalPath());
            // Enough records to make the file much larger than its first pages, so that the damage
            // below can spare the beginning.
            for (int i = 0; i < 2000; ++i)
                QVERIFY(journal.setFileRecord(makeRecord("folder/file" + QByteArray::number(i))));
            // Closing moves the log into the database file, so the damage done to that file is not
            // covered by newer pages in the log.
            journal.close();
        }
        QFile file(journalPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 64 * 1024);
        // Only the second half is overwritten. The header and the first pages stay readable, so
        // the next opening succeeds and the damage shows later.
        file.seek(file.size() / 2);
        file.write(QByteArray(int(file.size() / 2), '\xee'));
        file.close();

        // One hour later, well within the day for which the passed check counts.
        const Timings::Override clock(clockAt(start.addSecs(3600)));
        {
            SyncJournalDb journal(journalPath());
            const ConsistencyChecks checks;
            QVERIFY(journal.open());
            // No check runs, so the opening cannot know about the damage yet.
            QCOMPARE(checks.count(), 0);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^database error: .*malformed"));
            // Goes through the 2000 records and so reaches the overwritten pages. The failure has
            // to be reported as false and not as a shorter list.
            QVERIFY(!journal.getFilesBelowPath("folder", [](const SyncJournalFileRecord &) {}));
            // The damage is remembered until the journal is closed, and the next opening is told
            // about it. The time of the last check no longer counts then.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^The database was found damaged"));
            journal.close();
        }
        // The damaged file is not moved while closing. That is left to the next opening, after a
        // check has confirmed the damage.
        QVERIFY(movedAside(_dir->path()).isEmpty());

        SyncJournalDb journal(journalPath());
        const ConsistencyChecks checks;
        expectBrokenDatabaseMovedAside();
        QVERIFY(journal.open());
        QCOMPARE(checks.count(), 1);
        // The file, with its companions.
        QCOMPARE(movedAside(_dir->path()).filter(QRegularExpression(QStringLiteral("\\d$"))).size(), 1);
        // The replacement starts empty. Its records have to be collected again by a sync run.
        QCOMPARE(journal.getFileRecordCount(), 0);
    }

    void damagedJournalIsReplaced()
    {
        // 8000 bytes that do not begin with the header of an SQLite file, so the very first access
        // fails.
        const QByteArray garbage = QByteArray("garbage ").repeated(1000);
        writeFile(journalPath(), garbage);
        SyncJournalDb journal(journalPath());
        expectBrokenDatabaseMovedAside();
        QVERIFY(journal.open());
        QCOMPARE(journal.getFileRecordCount(), 0);
        const auto moved = QDir(_dir->path()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::Hidden);
        // Exactly one file, since this journal had neither a log nor an index beside it.
        QCOMPARE(moved.size(), 1);
        // The damaged file is kept byte for byte under its new name, so that it can still be
        // examined.
        QCOMPARE(readFile(_dir->filePath(moved.first())), garbage);
    }

    void migrationWithoutOldJournal()
    {
        writeFile(journalPath(), "current");
        // The folder is passed with a slash at its end, here and in the tests below. Having
        // nothing to move counts as success.
        QVERIFY(SyncJournalDb::maybeMigrateDb(_dir->path() + QLatin1Char('/'), journalPath()));
        // Without an old journal, the current one must stay as it is. Removing it to make room
        // before looking for the old one would lose it.
        QCOMPARE(readFile(journalPath()), QByteArray("current"));
    }

    void migration_data()
    {
        // The lists hold the endings of the files to create, where the empty one stands for the
        // database file itself.
        QTest::addColumn<QStringList>("oldFiles");
        QTest::addColumn<QStringList>("newFiles");
        QTest::newRow("old journal alone") << QStringList {""} << QStringList {};
        QTest::newRow("old journal with log and index") << QStringList {"", "-wal", "-shm"} << QStringList {};
        // The log and index of the replaced journal have to go with it. SQLite takes a log by its
        // name alone as belonging to the database beside it, so a leftover one would be paired
        // with the moved file.
        QTest::newRow("old journal replaces the new one") << QStringList {""} << QStringList {"", "-wal", "-shm"};
        QTest::newRow("old log replaces the new one") << QStringList {"", "-wal"} << QStringList {"", "-wal"};
    }

    void migration()
    {
        QFETCH(QStringList, oldFiles);
        QFETCH(QStringList, newFiles);
        const QString oldJournal = _dir->filePath(QStringLiteral(".tirvo_journal.db"));
        for (const auto &suffix : oldFiles) {
            // Each file holds its origin and ending, for example old-wal, so that the checks can
            // tell which file arrived where.
            writeFile(oldJournal + suffix, "old" + suffix.toUtf8());
        }
        for (const auto &suffix : newFiles) {
            writeFile(journalPath() + suffix, "new" + suffix.toUtf8());
        }

        QVERIFY(SyncJournalDb::maybeMigrateDb(_dir->path() + QLatin1Char('/'), journalPath()));

        // Every old file arrived; nothing of the replaced journal stays beside it.
        for (const QString suffix : {"", "-wal", "-shm"}) {
            QVERIFY(!QFile::exists(oldJournal + suffix));
            // Where the old journal had no such file, nothing is expected, even if the new one had
            // it before.
            const QByteArray expected = oldFiles.contains(suffix) ? "old" + suffix.toUtf8() : QByteArray();
            QCOMPARE(readFile(journalPath() + suffix), expected);
            // Needed in addition to the content, because readFile() returns the same for an empty
            // file as for none.
            QCOMPARE(QFile::exists(journalPath() + suffix), oldFiles.contains(suffix));
        }
        // Nothing left to move.
        QVERIFY(SyncJournalDb::maybeMigrateDb(_dir->path() + QLatin1Char('/'), journalPath()));
    }

    // The tests above move plain text files. This one moves a real journal and checks that it can
    // be opened and read in its new place.
    void migratedJournalOpens()
    {
        const QString oldJournal = _dir->filePath(QStringLiteral(".tirvo_journal.db"));
        {
            SyncJournalDb old(oldJournal);
            SyncJournalFileRecord record;
            record._path = "moved.txt";
            record._modtime = 1700000000;
            QVERIFY(old.setFileRecord(record));
        }
        // Closing the old journal has emptied and removed its log, so the record is in the single
        // file that is moved.
        QVERIFY(!QFile::exists(oldJournal + "-wal"));
        QVERIFY(SyncJournalDb::maybeMigrateDb(_dir->path() + QLatin1Char('/'), journalPath()));
        SyncJournalDb journal(journalPath());
        SyncJournalFileRecord found;
        QVERIFY(journal.getFileRecord("moved.txt", &found));
        QVERIFY(found.isValid());
    }
};

// Written out instead of using a Qt Test macro, because the program also serves as its own child
// process. Those calls have to be recognised before Qt Test sees the arguments, as it would reject
// the unknown switches.
int main(int argc, char **argv)
{
    // Needed in each of the three roles; the tests also ask it for the path of this program in
    // order to start it again.
    QCoreApplication app(argc, argv);
    // Three arguments are the program, the switch and the path of the journal. With any other
    // number the arguments are left to Qt Test.
    if (argc == 3 && qstrcmp(argv[1], "--report-pragmas") == 0) {
        return TestJournalSchema::reportPragmas(QString::fromLocal8Bit(argv[2]));
    }
    // The exit code of openJournal() becomes that of the process, which is what the waiting test
    // reads.
    if (argc == 3 && qstrcmp(argv[1], "--open-journal") == 0) {
        return TestJournalSchema::openJournal(QString::fromLocal8Bit(argv[2]));
    }
    TestJournalSchema test;
    // Tells Qt Test where the source lies, which its own main macros do as well.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "testjournalschema.moc"
