// The scenario runner itself: reading, writing and comparing trees and the differences it prints,
// generated contents, and whole scenarios run with small stand-in clients (shell scripts) against the
// standalone test server: passing, failing with a readable report, killed at a point, faults
// scripted on the server, and a client that cannot run a sync.
#include "scenario.h"
#include "scenariorunner.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv::Testing;
using namespace Qiv::Testing::Steps;

namespace {

// The build passes the path in as a string literal, which QStringLiteral requires.
const QString serverProgram = QStringLiteral(MERRIXDESK_TESTSERVER_PROGRAM);

/// The SHA-1 of the text as a difference shows it.
QString sha1Of(const QByteArray &content)
{
    // The first 12 of the 40 hex digits. The length has to match the one used in the printed
    // differences, or every expected line below would be wrong.
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().left(12));
}

/// "file, 3 bytes, sha1 …, "one"".
QString fileText(const QByteArray &content)
{
    // Both texts go in through one arg() call, so a %1 within the content would not be taken for a
    // place marker.
    return QStringLiteral("file, %1 bytes, sha1 %2, \"%3\"")
        .arg(content.size())
        .arg(sha1Of(content), QString::fromLatin1(content));
}

} // namespace

// Lets QTest keep these types in data columns. The macro belongs at global scope and before the
// first addColumn() or QFETCH that names the type.
Q_DECLARE_METATYPE(Qiv::Testing::TreeDescription)
Q_DECLARE_METATYPE(Qiv::Testing::ScenarioRun::Verdict)

class TestScenarioRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The `found` tree is written to disk and read back, while `expected` is only compared with
    // it. The third column is the complete list of lines in their order, so an extra line fails a
    // row too.
    void differences_data()
    {
        QTest::addColumn<TreeDescription>("found");
        QTest::addColumn<TreeDescription>("expected");
        QTest::addColumn<QStringList>("differences");

        // A trailing slash marks a folder; d/ is not listed because d/b.txt implies it.
        const TreeDescription tree = {{"a.txt", "one"}, {"d/b.txt", "two"}, "e/"};
        QTest::newRow("same") << tree << tree << QStringList();
        QTest::newRow("folders on the way are implied")
            << tree << TreeDescription {{"a.txt", "one"}, {"d/b.txt", "two"}, "e/"} << QStringList();
        QTest::newRow("missing file") << tree << (tree + TreeDescription {{"d/c.txt", "three"}})
                                      << QStringList {
                                             QStringLiteral("missing:    d/c.txt (%1)").arg(fileText("three"))};
        // Writing x/y.txt creates x/ as well, and neither is expected, so the folder gets a line
        // of its own.
        QTest::newRow("unexpected entries") << (tree + TreeDescription {{"x/y.txt", "why"}}) << tree
                                            << QStringList {QStringLiteral("unexpected: x/ (folder)"),
                                                   QStringLiteral("unexpected: x/y.txt (%1)").arg(fileText("why"))};
        // Both contents are 3 bytes long, so comparing sizes alone would miss the change.
        QTest::newRow("other content")
            << tree << TreeDescription {{"a.txt", "ONE"}, {"d/b.txt", "two"}, "e/"}
            << QStringList {
                   QStringLiteral("differs:    a.txt: expected %1; found %2").arg(fileText("ONE"), fileText("one"))};
        // A folder's name ends in a slash and a file's does not, so a change of type shows as one
        // missing and one unexpected entry, not as differing content.
        QTest::newRow("folder instead of a file")
            << TreeDescription {"a.txt/", {"d/b.txt", "two"}, "e/"} << tree
            << QStringList {QStringLiteral("missing:    a.txt (%1)").arg(fileText("one")),
                   QStringLiteral("unexpected: a.txt/ (folder)")};
        QTest::newRow("any content") << tree << TreeDescription {{"a.txt", Content::any()}, {"d/b.txt", "two"}, "e/"}
                                     << QStringList();
        const TreeDescription copies = {{"a.txt", "there"}, {"a (copy 1).txt", "here"}, {"a (copy 2).txt", "here 2"}};
        // The patterns stand in the opposite order to the copies. Pairing by name alone could give
        // "here 2" to copy 1 and report a difference; the content has to decide.
        QTest::newRow("wildcards match by content")
            << copies << TreeDescription {{"a (copy *).txt", "here 2"}, {"a (copy *).txt", "here"}, {"a.txt", "there"}}
            << QStringList();
        // Copy 2 does not fit the pattern left over, so the two are reported separately instead of
        // as a pair.
        QTest::newRow("wildcard without a match")
            << copies << TreeDescription {{"a (copy *).txt", "here"}, {"a.txt", "there"}, {"a (other *).txt", "x"}}
            << QStringList {QStringLiteral("missing:    a (other *).txt (%1)").arg(fileText("x")),
                   QStringLiteral("unexpected: a (copy 2).txt (%1)").arg(fileText("here 2"))};
        // The pattern fits the name of copy 1 but not its content. The line then names both the
        // real file and the pattern it was matched to.
        QTest::newRow("wildcard with other content")
            << copies << TreeDescription {{"a (copy 1)*", "HERE"}, {"a (copy 2).txt", "here 2"}, {"a.txt", "there"}}
            << QStringList {QStringLiteral("differs:    a (copy 1).txt (as a (copy 1)*): expected %1; found %2")
                                .arg(fileText("HERE"), fileText("here"))};
        // The byte that is not UTF-8 is printed as the four characters \xff, which keeps the
        // report readable; the emoji is valid UTF-8 and matches.
        QTest::newRow("names that are not UTF-8")
            << TreeDescription {{"bad \xff.txt", "x"}, {"emoji \xF0\x9F\x98\x80", "y"}}
            << TreeDescription {{"emoji \xF0\x9F\x98\x80", "y"}}
            << QStringList {QStringLiteral("unexpected: bad \\xff.txt (%1)").arg(fileText("x"))};
        // 3 * 1024 * 1024 + 5 is the 3145733 in the text. The sizes are equal and just the seeds
        // differ, and for contents this large the line leaves out the text and shows size and
        // hash.
        const Content large = Content::generated(3 * 1024 * 1024 + 5, 7);
        QTest::newRow("large contents")
            << TreeDescription {{"big", large}} << TreeDescription {{"big", Content::generated(3 * 1024 * 1024 + 5, 8)}}
            << QStringList {
                   QStringLiteral("differs:    big: expected file, 3145733 bytes, sha1 %1; found file, "
                                  "3145733 bytes, sha1 %2")
                       .arg(QString::fromLatin1(Content::generated(3 * 1024 * 1024 + 5, 8).sha1().toHex().left(12)),
                           QString::fromLatin1(large.sha1().toHex().left(12)))};
    }

    // Goes through write(), read(), differences() and remove() in turn, so every row also checks
    // that a tree survives the way to the disk and back.
    void differences()
    {
        QFETCH(TreeDescription, found);
        QFETCH(TreeDescription, expected);
        QFETCH(QStringList, differences);
        QTemporaryDir root;
        QString error;
        QVERIFY2(FileTree::write(root.path(), found, &error), qPrintable(error));
        const auto tree = FileTree::read(root.path(), {}, &error);
        QVERIFY2(tree, qPrintable(error));
        QCOMPARE(tree->differences(expected), differences);
        // Removes the root folder itself too, as the next check confirms. The path is passed as
        // bytes, in keeping with entry names that need not be valid text.
        QVERIFY(FileTree::remove(QFile::encodeName(root.path())));
        QVERIFY(!QFileInfo::exists(root.path()));
    }

    void ignoredTopLevelNames()
    {
        QTemporaryDir root;
        QString error;
        QVERIFY(FileTree::write(root.path(), {{".sync_1.db", "j"}, {"d/.sync_1.db", "k"}}, &error));
        const auto tree = FileTree::read(root.path(), {".sync_*.db"}, &error);
        QVERIFY2(tree, qPrintable(error));
        // The pattern applies at the top level alone: .sync_1.db is left out, while the file of
        // the same name inside d/ stays.
        QCOMPARE(tree->nodes().keys(), QList<QByteArray>({"d/", "d/.sync_1.db"}));
    }

    void generatedContent()
    {
        // 5242883 bytes: the extra 3 leave an incomplete last block for any block size that is a
        // power of two.
        const Content content = Content::generated(5 * 1024 * 1024 + 3, 1);
        QCOMPARE(content.size(), 5 * 1024 * 1024 + 3);
        // The start of the content depends on the seed and not on the total size, so a long and a
        // short content of seed 1 share their first 16 bytes.
        QCOMPARE(content.head(16), Content::generated(16, 1).head(16));
        // The whole content, across the blocks it is generated in, as sent to the server.
        const QByteArray whole = content.head(content.size());
        QCOMPARE(whole.size(), content.size());
        // sha1() must agree with the bytes head() returns; the check of the file at the end holds
        // writeTo() to the same hash.
        QCOMPARE(QCryptographicHash::hash(whole, QCryptographicHash::Sha1), content.sha1());
        QCOMPARE(content.sha1(), Content::generated(5 * 1024 * 1024 + 3, 1).sha1());
        // Another seed has to give other bytes, or tests that replace one large file by another
        // would not notice a lost change.
        QVERIFY(content.sha1() != Content::generated(5 * 1024 * 1024 + 3, 2).sha1());
        QTemporaryDir root;
        QVERIFY(content.writeTo(QFile::encodeName(root.filePath(QStringLiteral("f")))));
        QFile file(root.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1), content.sha1());
    }

    // Each row pairs a shell script with a scenario and names the verdict and the pieces of text
    // its report must contain.
    void standInClients_data()
    {
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<ScenarioRun::Verdict>("verdict");
        QTest::addColumn<QStringList>("report");

        // The stand-ins get "--non-interactive LOCAL URL"; the server's folder lies beside LOCAL.
        const QByteArray copyUp = "cp -R \"$2\"/. \"$(dirname \"$2\")/server/\"\n";
        // The base for several rows below, which copy it and then replace its steps.
        Scenario upload;
        upload.local = {{"a.txt", "one"}, {"d/b.txt", "two"}};
        upload.steps = {syncRun(), expectServer(upload.local)};
        upload.expectedLocal = upload.expectedServer = upload.local;
        // copyUp stands in for a sync: $2 is LOCAL, and "/." copies what is in it, hidden names
        // included, into the server's folder.
        QTest::newRow("passes") << copyUp << upload << ScenarioRun::Verdict::Passed << QStringList();

        // The expectServer() step is dropped so that the run gets as far as the comparison at the
        // end; with it, the step would fail first and the report would differ.
        Scenario nothingHappens = upload;
        nothingHappens.steps = {syncRun()};
        QTest::newRow("trees differ") << QByteArray("echo did nothing\n") << nothingHappens
                                      << ScenarioRun::Verdict::Failed
                                      << QStringList {QStringLiteral("the trees at the end differ"),
                                             QStringLiteral("server:\n  missing:    a.txt (%1)").arg(fileText("one")),
                                             QStringLiteral("run 1: exit status 0"), QStringLiteral("did nothing")};

        // The step asks for success and for the text "done"; the client gives status 3 and
        // "cannot". The report has to name the step and the status and repeat the client's output.
        Scenario failing = upload;
        failing.steps = {syncRun(Outcome::Success, QStringLiteral("done"))};
        QTest::newRow("run fails") << QByteArray("echo cannot; exit 3\n") << failing << ScenarioRun::Verdict::Failed
                                   << QStringList {
                                          QStringLiteral("step 1 (a run that succeeds saying \"done\") failed:\n"
                                                         "the run ended with status 3"),
                                          QStringLiteral("cannot")};

        // No starting trees are given, so both sides begin empty, and the server is expected to
        // stay so.
        Scenario killed;
        killed.steps = {syncKilledAt(localFileReached(".gr?w", 20)), expectLocal({{".grow", Content::any()}})};
        killed.expectedLocal = {{".grow", Content::any()}};
        // The loop does not end by itself. Each pass adds 8 bytes ("growing" and a line break), so
        // the limit of 20 is passed at the third write, with 24. The final size depends on when
        // the kill lands, hence Content::any().
        QTest::newRow("killed at a point")
            << QByteArray("while true; do echo growing >> \"$2/.grow\"; sleep 0.05; done\n") << killed
            << ScenarioRun::Verdict::Passed << QStringList();
        // A client that exits too early must not count as killed, or an interruption test would
        // pass without any interruption.
        QTest::newRow("ended before the point")
            << QByteArray("exit 0\n") << killed << ScenarioRun::Verdict::Failed
            << QStringList {QStringLiteral("the run ended before the point where it was to be killed")};

        // The server's fault controls reach the server: the request of the step gets the fault.
        Scenario faults;
        faults.steps = {serverFault(QStringLiteral("status:507"), QStringLiteral("PUT"), QStringLiteral("a.txt"), 1),
            serverPut(QStringLiteral("a.txt"), "one")};
        // There is no run among the steps, so the empty client is not needed: the put made by step
        // 2 itself meets the fault and is answered with 507.
        QTest::newRow("server faults") << QByteArray() << faults << ScenarioRun::Verdict::Failed
                                       << QStringList {QStringLiteral("step 2 (put a.txt on the server) failed:\n"
                                                                      "PUT a.txt: status 507")};
        faults.steps = {serverFault(QStringLiteral("status:507"), QStringLiteral("PUT"), QStringLiteral("a.txt"), 1),
            clearServerFaults(), serverPut(QStringLiteral("a.txt"), "one")};
        // With the fault cleared the put succeeds, so the file now belongs in the expected tree;
        // the row before stopped at its failing step.
        faults.expectedServer = {{"a.txt", "one"}};
        QTest::newRow("server faults cleared")
            << QByteArray() << faults << ScenarioRun::Verdict::Passed << QStringList();

        // A client that cannot sync at all gets a verdict of its own, apart from Failed:
        // testscenarios.cpp skips a test on it instead of failing it.
        QTest::newRow("no sync run") << QByteArray("echo 'The sync engine cannot start a sync run' >&2; exit 1\n")
                                     << upload << ScenarioRun::Verdict::RunUnavailable
                                     << QStringList {QStringLiteral("the scenario was not run")};
    }

    void standInClients()
    {
        QFETCH(QByteArray, client);
        QFETCH(Scenario, scenario);
        QFETCH(ScenarioRun::Verdict, verdict);
        QFETCH(QStringList, report);

        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("client"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + client);
        // Closing writes out the buffered text and releases the file; Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        // The script is started as a program through its #! line, so the owner needs the right to
        // execute it.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        ScenarioRun run(scenario, program, serverProgram);
        const ScenarioRun::Verdict result = run.run();
        // The message is the report itself, which says more about a wrong verdict than two enum
        // values would.
        QVERIFY2(result == verdict, qPrintable(run.report()));
        // Each text has to occur somewhere in the report; order and surrounding text are left
        // open. An empty list, as in the passing rows, checks nothing.
        for (const QString &text : report)
            QVERIFY2(run.report().contains(text), qPrintable(run.report()));
    }
};

QTEST_GUILESS_MAIN(TestScenarioRunner)
#include "testscenariorunner.moc"
