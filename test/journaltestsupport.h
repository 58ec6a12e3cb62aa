#pragma once

// Shared by the journal tests: a journal in a fresh folder, a look at the journal's own connection,
// reading journal files with the SQL layer, and retries on busy databases counted instead of slept.
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"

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
};
