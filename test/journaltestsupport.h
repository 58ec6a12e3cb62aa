#pragma once

// Shared by the journal tests: a journal in a fresh folder, a look at the journal's own connection,
// reading journal files with the SQL layer, retries on busy databases counted instead of slept, and a
// record with every field set.
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <memory>

struct RetryPauses
{
    static inline int count = 0;
    static void install()
    {
        Qiv::SqlDatabase::setBusyHandling({0, [](int) { ++count; }});
    }
};

/// A file record as a sync stores it (with a valid modification time), its ETag and file id made from
/// the path.
inline Qiv::SyncJournalFileRecord makeRecord(
    const QByteArray &path, TirvoEnums::ItemType type = TirvoEnums::ItemTypeFile)
{
    Qiv::SyncJournalFileRecord record;
    record._path = path;
    record._type = type;
    record._modtime = 1700000000;
    record._etag = "etag-" + path;
    record._fileId = "id-" + path;
    return record;
}

/// Copies a journal's database file and its write-ahead log to `copy` and `copy` + "-wal", as a crash
/// at this moment would leave them: what was committed, and nothing of the open transaction.
inline bool copyJournalFiles(const QString &journalPath, const QString &copy)
{
    for (const QLatin1String suffix : {QLatin1String(""), QLatin1String("-wal")}) {
        QFile::remove(copy + suffix);
        if (QFile::exists(journalPath + suffix) && !QFile::copy(journalPath + suffix, copy + suffix))
            return false;
    }
    return true;
}

/// The record of the path in the journal's committed state, as a process killed at this moment would
/// leave it (read from a copy of the journal's files); invalid when there is none.
inline Qiv::SyncJournalFileRecord committedRecord(const QString &journalPath, const QString &path)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("committed.db"));
    Qiv::SyncJournalFileRecord record;
    if (copyJournalFiles(journalPath, copy)) {
        Qiv::SyncJournalDb journal(copy);
        journal.getFileRecord(path.toUtf8(), &record);
    }
    return record;
}

/// A fresh folder for one test function and a journal object under the usual name in it.
struct TemporaryJournal
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral(".sync_0123456789ab.db"));
    Qiv::SyncJournalDb journal {path};
};

/// A fresh journal in its own temporary folder for each test function: call createJournal() from
/// init() and dropJournal() from cleanup().
struct JournalFixture
{
    std::unique_ptr<TemporaryJournal> _tmp;
    Qiv::SyncJournalDb *_journal = nullptr;

    [[nodiscard]] bool createJournal()
    {
        _tmp = std::make_unique<TemporaryJournal>();
        _journal = &_tmp->journal;
        return _tmp->dir.isValid();
    }

    void dropJournal()
    {
        _journal = nullptr;
        _tmp.reset();
    }
};

/// Expects the journal's failure path for a failed statement: the "SQL Error" warning naming context,
/// then the soft assertion.
inline void expectSqlFail(const QString &context)
{
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QLatin1String("^SQL Error \"") + QRegularExpression::escape(context) + QLatin1Char('"')));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: \"false\"")));
}

/// Expects what opening a damaged database for writing reports: the failed check, then the move of
/// the damaged file aside.
inline void expectBrokenDatabaseMovedAside()
{
    QTest::ignoreMessage(
        QtCriticalMsg, QRegularExpression(QStringLiteral("^Consistency check failed, moving broken db aside ")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Broken db moved aside to ")));
}

struct JournalTestAccess
{
    static Qiv::SqlDatabase &database(Qiv::SyncJournalDb &journal) { return journal._db; }

    /// Column 0 of the first row of sql on db, as text; a null QString when there is no row.
    static QString firstValue(Qiv::SqlDatabase &db, const QByteArray &sql)
    {
        Qiv::SqlQuery query(sql, db);
        query.exec();
        return query.next().hasData ? query.stringValue(0) : QString();
    }

    /// Column 0 of every row of sql on db, as text.
    static QStringList allValues(Qiv::SqlDatabase &db, const QByteArray &sql)
    {
        Qiv::SqlQuery query(sql, db);
        query.exec();
        QStringList values;
        while (query.next().hasData) {
            values.append(query.stringValue(0));
        }
        return values;
    }

    static bool run(Qiv::SqlDatabase &db, const QByteArray &sql)
    {
        Qiv::SqlQuery query(sql, db);
        return query.exec();
    }

    /// Makes every `operation` ("INSERT" or "DELETE") on table fail with the message "refused"
    /// for the rows that match condition.
    static bool refuse(
        Qiv::SqlDatabase &db, const QByteArray &operation, const QByteArray &table, const QByteArray &condition = "1")
    {
        return run(db,
            "CREATE TRIGGER refuse_" + operation + " BEFORE " + operation + " ON " + table + " WHEN " + condition
                + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
};

/// A record with every field set to a value other than its default.
inline Qiv::SyncJournalFileRecord fullRecord()
{
    Qiv::SyncJournalFileRecord record;
    record._path = QStringLiteral("Ordner/Größe.txt").toUtf8();
    record._inode = quint64(1) << 60;
    record._modtime = 1712345678;
    record._modtimeNsec = Q_INT64_C(1712345678123456789);
    record._changeTimeNsec = Q_INT64_C(1712345679000000001);
    record._type = TirvoEnums::ItemTypeVirtualFile;
    record._etag = "\"5f2b\"";
    record._fileId = "00042ocabc";
    record._fileSize = qint64(5) << 33;
    record._remotePerm = Qiv::RemotePermissions::fromDbValue("GWDNVRSm");
    record._ignoredChildrenRemote = true;
    record._checksumHeader = "SHA256:0badc0de";
    record._e2eMangledName = "E/1f2e3d";
    record._encryptionStatus = Qiv::EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    record._lockInfo.edit()._locked = true;
    record._lockInfo.edit()._lockOwnerDisplayName = QStringLiteral("Zoë");
    record._lockInfo.edit()._lockOwnerId = QStringLiteral("zoe");
    record._lockInfo.edit()._lockOwnerType = int(Qiv::SyncFileItemEnums::LockOwnerType::AppLock);
    record._lockInfo.edit()._lockOwnerEditor = QStringLiteral("office");
    record._lockInfo.edit()._lockTime = 1712000000;
    record._lockInfo.edit()._lockTimeout = 1800;
    record._lockInfo.edit()._lockToken = QStringLiteral("token-1");
    record._isShared = true;
    record._lastShareStateFetchedTimestamp = 1712340000;
    record._sharedByMe = true;
    record._isLivePhoto = true;
    record._livePhotoFile = QStringLiteral("Größe.mov");
    record._folderQuota = {1024, 4096};
    return record;
}

/// Compares every field of two records, each on its own line.
inline void compareAllFields(const Qiv::SyncJournalFileRecord &actual, const Qiv::SyncJournalFileRecord &expected)
{
    QCOMPARE(actual._path, expected._path);
    QCOMPARE(actual._inode, expected._inode);
    QCOMPARE(actual._modtime, expected._modtime);
    QCOMPARE(actual._modtimeNsec, expected._modtimeNsec);
    QCOMPARE(actual._changeTimeNsec, expected._changeTimeNsec);
    QCOMPARE(actual._type, expected._type);
    QCOMPARE(actual._etag, expected._etag);
    QCOMPARE(actual._fileId, expected._fileId);
    QCOMPARE(actual._fileSize, expected._fileSize);
    QCOMPARE(actual._remotePerm.toDbValue(), expected._remotePerm.toDbValue());
    QCOMPARE(actual._ignoredChildrenRemote, expected._ignoredChildrenRemote);
    QCOMPARE(actual._checksumHeader, expected._checksumHeader);
    QCOMPARE(actual._e2eMangledName, expected._e2eMangledName);
    QCOMPARE(actual._encryptionStatus, expected._encryptionStatus);
    QCOMPARE(actual._lockInfo->_locked, expected._lockInfo->_locked);
    QCOMPARE(actual._lockInfo->_lockOwnerDisplayName, expected._lockInfo->_lockOwnerDisplayName);
    QCOMPARE(actual._lockInfo->_lockOwnerId, expected._lockInfo->_lockOwnerId);
    QCOMPARE(actual._lockInfo->_lockOwnerType, expected._lockInfo->_lockOwnerType);
    QCOMPARE(actual._lockInfo->_lockOwnerEditor, expected._lockInfo->_lockOwnerEditor);
    QCOMPARE(actual._lockInfo->_lockTime, expected._lockInfo->_lockTime);
    QCOMPARE(actual._lockInfo->_lockTimeout, expected._lockInfo->_lockTimeout);
    QCOMPARE(actual._lockInfo->_lockToken, expected._lockInfo->_lockToken);
    QCOMPARE(actual._isShared, expected._isShared);
    QCOMPARE(actual._lastShareStateFetchedTimestamp, expected._lastShareStateFetchedTimestamp);
    QCOMPARE(actual._sharedByMe, expected._sharedByMe);
    QCOMPARE(actual._isLivePhoto, expected._isLivePhoto);
    QCOMPARE(actual._livePhotoFile, expected._livePhotoFile);
    QCOMPARE(actual._folderQuota->bytesUsed, expected._folderQuota->bytesUsed);
    QCOMPARE(actual._folderQuota->bytesAvailable, expected._folderQuota->bytesAvailable);
}
