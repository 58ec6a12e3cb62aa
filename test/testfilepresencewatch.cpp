// Whether a file may have left its path: what the watch reports after each kind of change to the
// file, its folder and its neighbours, and its answers when it cannot watch.
#include "filepresencewatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>

using namespace Qiv;
using Action = std::function<void(const QString &folder, const QString &file)>;

// Checks that a FilePresenceWatch armed on a file reports changes that may have taken the file
// from its path and stays quiet about others. Each data row carries an Action, a function that
// alters the folder or the file, and the answer expected afterwards; declaring the metatype lets
// QTest store such functions in a column. The test arms the watch first, runs the action, then
// asks, because the watch can tell just what happens after arming.
Q_DECLARE_METATYPE(Action)

namespace {

// A failed check in here marks the test as failed but returns from this helper alone, so the
// calling test or action runs on.
void writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    QVERIFY(file.open(mode));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class TestFilePresenceWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsWhatMayMoveTheFile_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("mayHaveChanged");

        QTest::newRow("nothing") << Action([](const QString &, const QString &) {}) << false;
        QTest::newRow("content appended")
            << Action([](const QString &, const QString &file) { writeFile(file, "more", QIODevice::Append); })
            << false;
        // Events about other names in the same folder must not count, even though the file's own
        // folder changes twice.
        QTest::newRow("neighbour created and removed") << Action([](const QString &folder, const QString &) {
            writeFile(folder + QStringLiteral("/other"), "x");
            QVERIFY(QFile::remove(folder + QStringLiteral("/other")));
        }) << false;
        // The file is still in its place, yet the answer is true: the watch says what may have
        // happened and errs on the side of a change.
        QTest::newRow("permissions changed") << Action([](const QString &, const QString &file) {
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        }) << true;
        QTest::newRow("removed") << Action([](const QString &, const QString &file) { QVERIFY(QFile::remove(file)); })
                                 << true;
        QTest::newRow("renamed") << Action([](const QString &, const QString &file) {
            QVERIFY(QFile::rename(file, file + QStringLiteral(".moved")));
        }) << true;
        QTest::newRow("replaced by a rename") << Action([](const QString &folder, const QString &file) {
            writeFile(folder + QStringLiteral("/new"), "new");
            // The system call is used because QFile::rename refuses to overwrite an existing file.
            // The path exists throughout but names a different file afterwards.
            QVERIFY(::rename(QFile::encodeName(folder + QStringLiteral("/new")).constData(),
                        QFile::encodeName(file).constData())
                == 0);
        }) << true;
        QTest::newRow("folder renamed") << Action([](const QString &folder, const QString &) {
            QVERIFY(QDir().rename(folder, folder + QStringLiteral("-moved")));
        }) << true;
    }

    void reportsWhatMayMoveTheFile()
    {
        QFETCH(Action, action);
        QFETCH(bool, mayHaveChanged);

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("folder"));
        const QString file = folder + QStringLiteral("/journal.db");
        QVERIFY(QDir().mkpath(folder));
        writeFile(file, "content");

        FilePresenceWatch watch;
        QVERIFY(watch.arm(file));
        // Asked before the action too, so a true answer later must come from the action and not
        // from arming or from writing the file.
        QVERIFY(!watch.mayHaveChanged());
        action(folder, file);
        QCOMPARE(watch.mayHaveChanged(), mayHaveChanged);
        // The answer stays until the watch is armed again.
        QCOMPARE(watch.mayHaveChanged(), mayHaveChanged);
        // After a removal or a move there is nothing at the path to arm on. Where a file is still
        // there, such as the replaced one, arming again must clear the old answer.
        if (QFile::exists(file)) {
            QVERIFY(watch.arm(file));
            QVERIFY(!watch.mayHaveChanged());
        }
    }

    // With nothing watched, the watch must answer that the file may have changed, since it can't
    // rule it out. This holds before the first arming, after a failed one and after disarming.
    void withoutAWatchEverythingMayHaveChanged()
    {
        QTemporaryDir dir;
        FilePresenceWatch watch;
        QVERIFY(watch.mayHaveChanged());
        QVERIFY(!watch.arm(dir.filePath(QStringLiteral("missing.db"))));
        QVERIFY(watch.mayHaveChanged());

        const QString file = dir.filePath(QStringLiteral("journal.db"));
        writeFile(file, "content");
        QVERIFY(watch.arm(file));
        watch.disarm();
        QVERIFY(watch.mayHaveChanged());
    }
};

QTEST_GUILESS_MAIN(TestFilePresenceWatch)
#include "testfilepresencewatch.moc"
