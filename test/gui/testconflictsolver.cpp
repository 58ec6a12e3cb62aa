// The conflict solver on real files: keeping the local, the server or both versions, the deletion
// question with and without "Yes to All" (answered with a click on the open question), the numbered
// names, and failures that lose nothing.
#include "dialogs/conflictsolver.h"
#include "guitestmain.h"
#include "messageboxanswer.h"
#include "style/basetheme.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;

namespace {

// Creates the missing parent folders first, so a path such as "report.txt/inside.txt" turns
// report.txt into a folder. Existing content is replaced, and a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison with
// the expected content fails visibly in both cases.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The conflicted copy of report.txt: the part in parentheses sits between the base name and the
// extension, and taking it out gives the original name.
const QString conflictName = QStringLiteral("report (conflicted copy 2024-05-01 101010).txt");

/// How solve() ended: the one result of finished() (none when it did not come, or came more than
/// once) and what the deletion question showed, when one opened and was answered.
struct Outcome
{
    // An empty value equals neither true nor false, so a comparison with either fails when the
    // result is missing or was sent twice.
    std::optional<bool> solved;
    GuiTest::AnsweredMessageBox question;
};

/// Solves; a deletion question that opens is answered with `answer`.
Outcome solve(ConflictSolver &solver, ConflictSolver::Solution solution,
    QMessageBox::StandardButton answer = QMessageBox::NoButton)
{
    // The spy must exist before solve() is called, since the solver can finish inside that call
    // when no question is needed.
    QSignalSpy finished(&solver, &ConflictSolver::finished);
    solver.solve(solution);
    Outcome outcome;
    // A question is answered only if the solver is waiting for one. Otherwise `question` keeps its
    // default, and tests read its `answered` flag to prove that nothing was asked.
    if (finished.isEmpty() && solver.isAsking())
        outcome.question = GuiTest::answerMessageBox(answer);
    // Counted after the answer, so a result sent by solve() itself and one sent by the click are
    // both seen. Two results leave `solved` empty.
    if (finished.size() == 1)
        outcome.solved = finished.first().first().toBool();
    return outcome;
}

} // namespace

// The tests work in temporary folders of their own and check the disk as well as the reported
// result, because a solution that claims success must also have moved or deleted the right file.
class TestConflictSolver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepLocalVersion_data()
    {
        QTest::addColumn<bool>("baseExists");
        QTest::newRow("base file replaced") << true;
        QTest::newRow("base file missing") << false;
    }

    void keepLocalVersion()
    {
        QFETCH(bool, baseExists);
        QTemporaryDir dir;
        const QString local = dir.filePath(conflictName);
        const QString remote = dir.filePath(QStringLiteral("report.txt"));
        QVERIFY(writeFile(local, "local"));
        // Without a base file the rename has nothing to replace, and the outcome must be the same.
        if (baseExists)
            QVERIFY(writeFile(remote, "server"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(local);
        solver.setRemoteVersionFilename(remote);
        QCOMPARE(solve(solver, ConflictSolver::KeepLocalVersion).solved, true);
        // The base name now holds the local content and the conflicted copy is gone, so the file
        // was moved and not copied.
        QCOMPARE(readFile(remote), QByteArray("local"));
        QVERIFY(!QFile::exists(local));
    }

    void missingNamesChangeNothing()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath(conflictName);
        QVERIFY(writeFile(local, "local"));
        ConflictSolver solver;
        // The remote name is left unset, which alone is enough to refuse keeping the local version
        // although the local file exists.
        solver.setLocalVersionFilename(local);
        QCOMPARE(solve(solver, ConflictSolver::KeepLocalVersion).solved, false);
        // Now the name is set but no such file exists. Deleting or renaming it must be refused
        // before a question is shown, which the check for an open message box confirms.
        solver.setLocalVersionFilename(dir.filePath(QStringLiteral("gone.txt")));
        QCOMPARE(solve(solver, ConflictSolver::KeepRemoteVersion).solved, false);
        QCOMPARE(solve(solver, ConflictSolver::KeepBothVersions).solved, false);
        QVERIFY(!GuiTest::openMessageBox());
        QCOMPARE(readFile(local), QByteArray("local"));
    }

    // The rename replaces in one step: when it fails (here the target is a non-empty folder), both
    // versions are still there and the user is told.
    void failingRenameLeavesBothVersions()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath(conflictName);
        const QString remote = dir.filePath(QStringLiteral("report.txt"));
        QVERIFY(writeFile(local, "local"));
        // Makes "report.txt" a folder with a file in it, which a rename of a plain file cannot
        // replace.
        QVERIFY(writeFile(remote + QStringLiteral("/inside.txt"), "server"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(local);
        solver.setRemoteVersionFilename(remote);
        // The warning stays open after the solver has finished, until the user closes it.
        QCOMPARE(solve(solver, ConflictSolver::KeepLocalVersion).solved, false);
        // solve() already had its result and so left the message box alone. It is answered here,
        // after the solver has reported the failure.
        const GuiTest::AnsweredMessageBox answer = GuiTest::answerMessageBox(QMessageBox::Ok);
        QVERIFY(answer.answered);
        QCOMPARE(answer.title, QStringLiteral("Error"));
        // The reason after the blank line comes from the failed operation and can differ between
        // systems, so only the fixed beginning is compared.
        QVERIFY(answer.text.startsWith(QStringLiteral("Moving file failed:\n\n")));
        QCOMPARE(readFile(local), QByteArray("local"));
        QCOMPARE(readFile(remote + QStringLiteral("/inside.txt")), QByteArray("server"));
    }

    void keepRemoteVersionAsks_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("file, yes") << false << QMessageBox::Yes << true;
        QTest::newRow("file, no") << false << QMessageBox::No << false;
        // Cancel is not one of the buttons the question offers. Leaving the question this way has
        // to count as No and keep the file.
        QTest::newRow("file, escape") << false << QMessageBox::Cancel << false;
        QTest::newRow("directory, yes") << true << QMessageBox::Yes << true;
    }

    void keepRemoteVersionAsks()
    {
        QFETCH(bool, directory);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, deleted);
        QTemporaryDir dir;
        // Both names hold characters that mean something in rich text. Unescaped, "<b>" would be
        // taken as a tag and vanish from the question.
        const QString name = directory ? QStringLiteral("a & <b>") : QStringLiteral("x & <y>.txt");
        const QString local = dir.filePath(name);
        // The directory gets a nested file, so deleting it works only if its contents are removed
        // as well.
        QVERIFY(writeFile(directory ? local + QStringLiteral("/sub/inner.txt") : local, "local"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(local);
        // The solve() helper would answer at once, so this test keeps its own spy to look at the
        // state while the question is still open.
        QSignalSpy finished(&solver, &ConflictSolver::finished);
        solver.solve(ConflictSolver::KeepRemoteVersion);
        // Nothing is decided nor deleted while the question is open.
        QVERIFY(solver.isAsking());
        // No result for the refused second call either: the later count of one result belongs to
        // the first solution alone.
        QVERIFY(finished.isEmpty());
        QVERIFY(QFileInfo::exists(local));
        // A second solution meanwhile is refused.
        solver.solve(ConflictSolver::KeepBothVersions);
        QVERIFY(finished.isEmpty());
        GuiTest::AnsweredMessageBox box = GuiTest::answerMessageBox(answer);
        QVERIFY(box.answered);
        // Exactly one result after the answer shows that the refused solution was not kept for
        // later.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), deleted);
        QVERIFY(!solver.isAsking());
        QCOMPARE(box.title, QStringLiteral("Confirm deletion"));
        // The name as it must appear inside the <i> element: "x & <y>.txt" becomes "x &amp;
        // &lt;y&gt;.txt".
        const QString escaped
            = directory ? QStringLiteral("a &amp; &lt;b&gt;") : QStringLiteral("x &amp; &lt;y&gt;.txt");
        QCOMPARE(box.text,
            directory
                ? QStringLiteral("Do you want to delete the directory <i>%1</i> and all its contents permanently?")
                      .arg(escaped)
                : QStringLiteral("Do you want to delete the file <i>%1</i> permanently?").arg(escaped));
        // The order of buttons in a dialog depends on the platform's layout. Sorting by value
        // gives Yes before No everywhere.
        std::sort(box.buttons.begin(), box.buttons.end());
        QCOMPARE(box.buttons, QList<QMessageBox::StandardButton>({QMessageBox::Yes, QMessageBox::No}));
        QCOMPARE(box.primaryButtonStyle.value<ButtonStyleName>(), ButtonStyleName::Primary);
        // Its text in the dialogs' font; the background is the one the style gives every dialog.
        QVERIFY(box.styleSheet.startsWith(QStringLiteral("QLabel { ")));
        QVERIFY(!box.styleSheet.contains(QStringLiteral("background")));
        QCOMPARE(QFileInfo::exists(local), !deleted);
    }

    void yesToAllAnswersTheRest()
    {
        QTemporaryDir dir;
        ConflictSolver solver;
        // The bulk mode is what adds "Yes to All" to the question; the single solution above
        // offers just Yes and No.
        solver.setIsBulkSolution(true);
        QSignalSpy yesToAll(&solver, &ConflictSolver::yesToAllRequestedChanged);
        const QString first = dir.filePath(QStringLiteral("a (conflicted copy 2024-05-01 101010).txt"));
        const QString second = dir.filePath(QStringLiteral("b (conflicted copy 2024-05-01 101010).txt"));
        QVERIFY(writeFile(first, "1"));
        QVERIFY(writeFile(second, "2"));
        solver.setLocalVersionFilename(first);
        Outcome outcome = solve(solver, ConflictSolver::KeepRemoteVersion, QMessageBox::YesToAll);
        QCOMPARE(outcome.solved, true);
        // By value the order is Yes, YesToAll, No, which is why YesToAll stands in the middle of
        // the expected list.
        std::sort(outcome.question.buttons.begin(), outcome.question.buttons.end());
        QCOMPARE(outcome.question.buttons,
            QList<QMessageBox::StandardButton>({QMessageBox::Yes, QMessageBox::YesToAll, QMessageBox::No}));
        // The click itself has set the property and signalled it once. The flag stays in the
        // solver and decides the next file.
        QVERIFY(solver.yesToAllRequested());
        QCOMPARE(yesToAll.size(), 1);
        // No question any more.
        solver.setLocalVersionFilename(second);
        // No answer is passed because no question may open. If one did, the solver would still be
        // waiting and `solved` would not be true.
        outcome = solve(solver, ConflictSolver::KeepRemoteVersion);
        QCOMPARE(outcome.solved, true);
        QVERIFY(!outcome.question.answered);
        QVERIFY(!QFile::exists(first));
        QVERIFY(!QFile::exists(second));
        // Applying the earlier answer to the second file does not signal the property again.
        QCOMPARE(yesToAll.size(), 1);
    }

    // With "Yes to All" given before, every solution is applied without a question.
    void solutionsAfterYesToAll_data()
    {
        QTest::addColumn<ConflictSolver::Solution>("solution");
        QTest::addColumn<QStringList>("remaining");
        // Each remaining file is written as "name:content", so a row checks which files are left
        // and also which version each one holds.
        QTest::newRow("keep local") << ConflictSolver::KeepLocalVersion
                                    << QStringList({QStringLiteral("report.txt:local")});
        QTest::newRow("keep server") << ConflictSolver::KeepRemoteVersion
                                     << QStringList({QStringLiteral("report.txt:server")});
        // The server's version keeps the plain name and the local one gets the numbered name.
        // Swapped contents would fail the row even though the names match.
        QTest::newRow("keep both") << ConflictSolver::KeepBothVersions
                                   << QStringList(
                                          {QStringLiteral("report.txt:server"), QStringLiteral("report_1.txt:local")});
    }

    void solutionsAfterYesToAll()
    {
        QFETCH(ConflictSolver::Solution, solution);
        QFETCH(QStringList, remaining);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(conflictName), "local"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("report.txt")), "server"));
        ConflictSolver solver;
        solver.setIsBulkSolution(true);
        // Set directly here, as if an earlier question had been answered, so no first file is
        // needed.
        solver.setYesToAllRequested(true);
        solver.setLocalVersionFilename(dir.filePath(conflictName));
        solver.setRemoteVersionFilename(dir.filePath(QStringLiteral("report.txt")));
        // The answer is No on purpose: should a question open after all, "keep server" would be
        // refused and the row would fail instead of passing by accident.
        const Outcome outcome = solve(solver, solution, QMessageBox::No);
        QCOMPARE(outcome.solved, true);
        QVERIFY(!outcome.question.answered);
        QStringList files;
        // Sorted by name so that the list can be compared as a whole: "report.txt" comes before
        // "report_1.txt" because '.' sorts before '_'.
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files, QDir::Name))
            files.append(name + QLatin1Char(':') + QString::fromUtf8(readFile(dir.filePath(name))));
        QCOMPARE(files, remaining);
    }

    void keepBothVersionsNames_data()
    {
        QTest::addColumn<QString>("conflict");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension") << conflictName << QStringList() << QStringLiteral("report_1.txt");
        // report_1.txt is taken, so the number goes on to 2 and the existing file is not
        // overwritten.
        QTest::newRow("next free number")
            << conflictName << QStringList({QStringLiteral("report_1.txt")}) << QStringLiteral("report_2.txt");
        QTest::newRow("no extension") << QStringLiteral("notes (conflicted copy 2024-05-01 101010)") << QStringList()
                                      << QStringLiteral("notes_1");
        // The number goes before the last extension only: "archive.tar" is the base name and ".gz"
        // the extension.
        QTest::newRow("two dots") << QStringLiteral("archive.tar (conflicted copy 2024-05-01 101010).gz")
                                  << QStringList() << QStringLiteral("archive.tar_1.gz");
        // The dot belongs to the folder. Looking for the extension in the whole path would put the
        // number into "my.docs" instead of behind "notes".
        QTest::newRow("dotted folder") << QStringLiteral("my.docs/notes (conflicted copy 2024-05-01 101010)")
                                       << QStringList() << QStringLiteral("my.docs/notes_1");
        // The number lands right behind the percent sign, and the sign must come through unchanged
        // and not be read as a placeholder.
        QTest::newRow("percent sign") << QStringLiteral("100% (conflicted copy 2024-05-01 101010).txt") << QStringList()
                                      << QStringLiteral("100%_1.txt");
    }

    void keepBothVersionsNames()
    {
        QFETCH(QString, conflict);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // Also creates "my.docs" for the row whose name contains a folder.
        QVERIFY(writeFile(dir.filePath(conflict), "local"));
        for (const QString &name : existing)
            QVERIFY(writeFile(dir.filePath(name), "other"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(dir.filePath(conflict));
        QCOMPARE(solve(solver, ConflictSolver::KeepBothVersions).solved, true);
        // The content tells the renamed file from the ones that were there before, which hold
        // "other".
        QCOMPARE(readFile(dir.filePath(expected)), QByteArray("local"));
        QVERIFY(!QFile::exists(dir.filePath(conflict)));
    }

    void keepBothVersionsNeedsAConflictName()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("plain.txt")), "local"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(dir.filePath(QStringLiteral("plain.txt")));
        // "plain.txt" has no conflict part to take out, so no original name can be derived. The
        // solver refuses, and the folder's listing stays as it was.
        QCOMPARE(solve(solver, ConflictSolver::KeepBothVersions).solved, false);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("plain.txt")}));
    }

    // The answer concerns the file the question named: a name set while it is open is not deleted.
    void answerConcernsTheAskedFile()
    {
        QTemporaryDir dir;
        const QString asked = dir.filePath(conflictName);
        const QString other = dir.filePath(QStringLiteral("other (conflicted copy 2024-05-01 101010).txt"));
        QVERIFY(writeFile(asked, "asked"));
        QVERIFY(writeFile(other, "other"));
        ConflictSolver solver;
        solver.setLocalVersionFilename(asked);
        QSignalSpy finished(&solver, &ConflictSolver::finished);
        solver.solve(ConflictSolver::KeepRemoteVersion);
        // From here the solver's current name and the file in the question differ. The Yes below
        // must go by the question.
        solver.setLocalVersionFilename(other);
        QVERIFY(GuiTest::answerMessageBox(QMessageBox::Yes).answered);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!QFile::exists(asked));
        QCOMPARE(readFile(other), QByteArray("other"));
    }

    // The question goes with its solver, and an answer can no longer delete anything.
    void solverGoneWhileAsking()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath(conflictName);
        QVERIFY(writeFile(local, "local"));
        // Held by pointer so that the test can destroy the solver while its question is still
        // open.
        auto solver = std::make_unique<ConflictSolver>();
        solver->setLocalVersionFilename(local);
        solver->solve(ConflictSolver::KeepRemoteVersion);
        // A QPointer turns null when the message box is destroyed, so it can be checked later
        // without touching a deleted object.
        const QPointer<QMessageBox> question = GuiTest::openMessageBox();
        QVERIFY(question);
        solver.reset();
        // Checked right after reset(), with no event loop in between: the box has to be deleted
        // together with the solver, not at some later point.
        QVERIFY(question.isNull());
        QVERIFY(!GuiTest::openMessageBox());
        QCOMPARE(readFile(local), QByteArray("local"));
    }

    void settersSignalChangesOnly()
    {
        // Three calls give two signals: the first sets "/a", the second repeats it and is silent,
        // and the third differs only in case, which counts as another file name.
        ConflictSolver solver;
        QSignalSpy changed(&solver, &ConflictSolver::localVersionFilenameChanged);
        solver.setLocalVersionFilename(QStringLiteral("/a"));
        solver.setLocalVersionFilename(QStringLiteral("/a"));
        solver.setLocalVersionFilename(QStringLiteral("/A"));
        QCOMPARE(changed.size(), 2);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestConflictSolver)
#include "testconflictsolver.moc"
