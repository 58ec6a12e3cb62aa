// The writer of a small download's body: it reaches the file's folder by walking down from the
// sync folder on its own thread, so that nothing is written through a folder that is a link, a
// file or missing when it writes, and the file it makes holds the body, the time and the checksum.
#include "checksums.h"
#include "platform/filesystem.h"
#include "propagation/transfer/bodyfilewriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace Qiv;

class TestBodyFileWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesOnlyIntoRealFolders_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("stoppedAt");

        QTest::newRow("real folders") << QString() << QString();
        QTest::newRow("first folder swapped for a link") << QStringLiteral("A") << QStringLiteral("A");
        QTest::newRow("file's folder swapped for a link") << QStringLiteral("A/B") << QStringLiteral("A/B");
        QTest::newRow("file in place of a folder") << QStringLiteral("file:A") << QStringLiteral("A");
        QTest::newRow("folder missing") << QStringLiteral("missing:A/B") << QString();
    }

    void writesOnlyIntoRealFolders()
    {
        QFETCH(QString, way);
        QFETCH(QString, stoppedAt);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/A/B")));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/B")));
        // What the way down holds instead of a folder.
        const QString changed = way.section(u':', -1);
        if (!changed.isEmpty()) {
            QVERIFY(QDir(root + u'/' + changed).removeRecursively());
            if (way.startsWith(QLatin1String("file:"))) {
                QFile file(root + u'/' + changed);
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else if (!way.startsWith(QLatin1String("missing:"))) {
                QVERIFY(QFile::link(
                    changed == QLatin1String("A") ? outside : outside + QStringLiteral("/B"), root + u'/' + changed));
            }
        }

        const QByteArray body(3000, 'x');
        const time_t modTime = 1700000000;
        const auto writer = BodyFileWriter::create();
        QSignalSpy finished(writer.get(), &BodyFileWriter::finished);
        writer->start(root + u'/', QStringLiteral("A/B/.new.~1"), body, modTime, checksumTypeSha1);
        QVERIFY(finished.wait());

        const QStringList outsideEntries
            = QDir(outside + QStringLiteral("/B")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(outsideEntries, QStringList());
        if (!way.isEmpty()) {
            QVERIFY(!writer->succeeded());
            QVERIFY(!writer->errorString().isEmpty());
            QCOMPARE(writer->stoppedAt(), stoppedAt.isEmpty() ? QString() : root + u'/' + stoppedAt);
            return;
        }
        QVERIFY2(writer->succeeded(), qPrintable(writer->errorString()));
        QCOMPARE(writer->stoppedAt(), QString());
        const QString path = root + QStringLiteral("/A/B/.new.~1");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        QVERIFY(writer->timeSet());
        QCOMPARE(FileSystem::regularFileStat(path), std::optional(writer->identity()));
        QCOMPARE(writer->identity().modTime, modTime);
        QCOMPARE(writer->checksumHeader(),
            QByteArray("SHA1:") + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
    }

    void removesOnlyTheFileItWrote_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("removed");

        QTest::newRow("as written") << QString() << true;
        QTest::newRow("another file moved to its name") << QStringLiteral("replaced") << false;
        QTest::newRow("written to by another program") << QStringLiteral("appended") << false;
    }

    void removesOnlyTheFileItWrote()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, removed);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/A")));
        const auto writer = BodyFileWriter::create();
        QSignalSpy finished(writer.get(), &BodyFileWriter::finished);
        writer->start(root + u'/', QStringLiteral("A/.new.~1"), QByteArray(3000, 'x'), 1700000000, checksumTypeSha1);
        QVERIFY(finished.wait());
        QVERIFY2(writer->succeeded(), qPrintable(writer->errorString()));

        const QString path = root + QStringLiteral("/A/.new.~1");
        QByteArray expected;
        if (meanwhile == QLatin1String("replaced")) {
            const QString other = root + QStringLiteral("/A/other");
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            expected = QByteArray(3000, 'y');
            QCOMPARE(file.write(expected), qint64(expected.size()));
            file.close();
            QVERIFY(FileSystem::setModTime(other, 1700000000));
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        } else if (meanwhile == QLatin1String("appended")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            QVERIFY(file.write("more") == 4);
            file.close();
            expected = QByteArray(3000, 'x') + "more";
        }

        QCOMPARE(writer->removeWritten(), removed);
        QFile file(path);
        QCOMPARE(file.exists(), !removed);
        if (!removed) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), expected);
        }
    }

    // A write that fails half-way leaves nothing behind: the file it made goes again.
    void failedWriteLeavesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/A")));
        // No file of the process may grow beyond 1000 bytes: the writes past them fail.
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {1000, saved.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, previousHandler);
        });
        const auto writer = BodyFileWriter::create();
        QSignalSpy finished(writer.get(), &BodyFileWriter::finished);
        writer->start(root + u'/', QStringLiteral("A/.new.~1"), QByteArray(3000, 'x'), 1700000000, checksumTypeSha1);
        QVERIFY(finished.wait());
        QVERIFY(!writer->succeeded());
        QCOMPARE(QDir(root + QStringLiteral("/A")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
    }
};

QTEST_GUILESS_MAIN(TestBodyFileWriter)
#include "testbodyfilewriter.moc"
