// The rows of the sync-conflicts window on real files and a real journal: what each row shows, the
// select-all switches, and what applying hands to the conflict solver (recorded here, or the
// program's own with its deletion question), row by row.
#include "activity/syncconflictsmodel.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "messageboxanswer.h"
#include "utility.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;
using Roles = SyncConflictsModel::SyncConflictRoles;

namespace {

// Type, id and account name decide whether the model takes two entries as equal. Type and account
// are fixed here, so entries that should differ need different ids.
Activity conflictEntry(qlonglong id, const QString &folder, const QString &file)
{
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._id = id;
    activity._accountName = QStringLiteral("alice@cloud");
    activity._folder = folder;
    activity._file = file;
    return activity;
}

QVariant value(const SyncConflictsModel &model, int row, Roles role)
{
    return model.index(row).data(int(role));
}

/// A folder "f" with conflicts of "a.txt" and "b.txt" in the local folder, and the model.
struct ConflictFixture
{
    ConflictFixture()
    {
        // The size texts checked below, such as "1.50 KiB", depend on the locale. The default
        // applies to the whole process, so it stays set after the fixture is gone.
        QLocale::setDefault(QLocale(QLocale::English));
        folder = fixture.addFolder(QStringLiteral("f"));
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            // Date and user are fixed, so the name of each conflict copy is the same in every run.
            const QString copy = Utility::makeConflictFileName(
                name, QDateTime(QDate(2024, 3, 1), QTime(12, 0)), QStringLiteral("alice"));
            // The two sizes differ so that a row shows which version it read: 1536 bytes are 1.5 ×
            // 1024, shown as "1.50 KiB", and the copy has 10 bytes.
            FolderFixture::writeFile(folder->path() + name, QByteArray(1536, 's'));
            FolderFixture::writeFile(folder->path() + copy, QByteArray(10, 'l'));
            // Keeps the order of the loop: copies.at(0) belongs to "a.txt" and copies.at(1) to
            // "b.txt".
            copies.append(copy);
        }
        // This solver only records and touches no file. It calls done before it returns, so
        // applySolution() has gone through all rows when it comes back. It captures this, so the
        // fixture must stay where it was built.
        model.setSolver([this](const SyncConflictsModel::SolverRequest &request, bool yesToAll,
                            const std::function<void(bool)> &done) {
            requests.append(request);
            yesToAllSeen.append(yesToAll);
            // A yes-to-all that came in is passed on; otherwise answerYesToAll decides. With
            // answerYesToAll set, the first row sees false and answers true, and the second row
            // then sees true.
            done(yesToAll || answerYesToAll);
        });
    }

    void setRows(const QStringList &files)
    {
        // Ids count up from 1 by position, so the same file can be listed twice and still give two
        // different entries.
        ActivityList entries;
        for (const QString &file : files)
            entries.append(conflictEntry(entries.size() + 1, QStringLiteral("f"), file));
        model.setConflictActivities(entries);
    }

    // Members are destroyed in reverse order: the tester goes before the model it watches, and the
    // model before the folders.
    FolderFixture fixture;
    Folder *folder = nullptr;
    QStringList copies;
    SyncConflictsModel model;
    // Checks the model's signals and indexes during every change and reports a violation as a
    // failure of the running test.
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QList<SyncConflictsModel::SolverRequest> requests;
    QList<bool> yesToAllSeen;
    bool answerYesToAll = false;
    /// Answers of a solver that finishes when the test calls them, as after a deletion question.
    QList<std::function<void()>> pending;
};

} // namespace

// Each test builds its own fixture, so files, rows and recorded requests never carry over to the
// next one.
class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsShowBothVersions()
    {
        ConflictFixture conflicts;
        QSignalSpy reset(&conflicts.model, &QAbstractItemModel::modelReset);
        conflicts.setRows({conflicts.copies.first()});
        QCOMPARE(reset.size(), 1);
        QCOMPARE(conflicts.model.rowCount(), 1);
        const QString base = conflicts.folder->path() + QStringLiteral("a.txt");
        const QString copy = conflicts.folder->path() + conflicts.copies.first();
        QCOMPARE(value(conflicts.model, 0, Roles::ExistingFileName).toString(), QStringLiteral("a.txt"));
        QCOMPARE(value(conflicts.model, 0, Roles::ExistingSize).toString(), QStringLiteral("1.50 KiB"));
        QCOMPARE(value(conflicts.model, 0, Roles::ConflictSize).toString(), QStringLiteral("10 bytes"));
        QCOMPARE(value(conflicts.model, 0, Roles::ExistingDate).toString(),
            QFileInfo(base).lastModified().toString(Qt::TextDate));
        // The path is appended to the prefix without a separator, so the file's path is part of
        // the image id.
        QCOMPARE(value(conflicts.model, 0, Roles::ExistingPreviewUrl).toUrl(),
            QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + base));
        QCOMPARE(value(conflicts.model, 0, Roles::ConflictPreviewUrl).toUrl(),
            QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + copy));
        QCOMPARE(value(conflicts.model, 0, Roles::ExistingSelected).toBool(), false);
        QCOMPARE(conflicts.model.roleNames().value(int(Roles::ConflictPreviewUrl)), QByteArray("conflictPreviewUrl"));

        // Entries equal by type, id and account: nothing happens.
        ActivityList same = conflicts.model.conflictActivities();
        // Only the file name changes, which is not part of the comparison, so the count of resets
        // stays at the one from setRows().
        same.first()._file = QStringLiteral("other");
        conflicts.model.setConflictActivities(same);
        QCOMPARE(reset.size(), 1);

        // The selection roles can be written, but the file name cannot: setData() returns false
        // and the old value stays.
        QVERIFY(!conflicts.model.setData(conflicts.model.index(0), true, int(Roles::ExistingFileName)));
        QCOMPARE(value(conflicts.model, 0, Roles::ExistingFileName).toString(), QStringLiteral("a.txt"));
    }

    void selectionsAndTheirSwitches()
    {
        ConflictFixture conflicts;
        // "plain.txt" is no conflict copy, yet its row can be selected and counts towards the
        // select-all state.
        conflicts.setRows({conflicts.copies.at(0), conflicts.copies.at(1), QStringLiteral("plain.txt")});
        QSignalSpy all(&conflicts.model, &SyncConflictsModel::allExistingsSelectedChanged);
        // The switch is still off before each of the three selections and turns on with the last
        // one, so its signal comes once and not once per row.
        for (int row = 0; row < 3; ++row) {
            QVERIFY(!conflicts.model.allExistingsSelected());
            QVERIFY(conflicts.model.setData(conflicts.model.index(row), true, int(Roles::ExistingSelected)));
        }
        QVERIFY(conflicts.model.allExistingsSelected());
        QCOMPARE(all.size(), 1);
        // One deselected row out of three is enough to turn the switch off, which gives the second
        // signal.
        QVERIFY(conflicts.model.setData(conflicts.model.index(1), false, int(Roles::ExistingSelected)));
        QVERIFY(!conflicts.model.allExistingsSelected());
        QCOMPARE(all.size(), 2);

        // Created only now, so that the single row changes above are not counted.
        QSignalSpy changed(&conflicts.model, &QAbstractItemModel::dataChanged);
        QSignalSpy allConflicting(&conflicts.model, &SyncConflictsModel::allConflictingSelectedChanged);
        conflicts.model.selectAllConflicting(true);
        // Selecting all rows sends one change for the range from row 0 to row 2, naming only the
        // role that changed.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int> {int(Roles::ConflictSelected)});
        QCOMPARE(allConflicting.size(), 1);
        QVERIFY(conflicts.model.allConflictingSelected());
        // Everything is already selected, so the switch does not change and its signal count stays
        // at 1.
        conflicts.model.selectAllConflicting(true);
        QCOMPARE(allConflicting.size(), 1);
    }

    void applyingHandsEachDecidedRowToTheSolver()
    {
        ConflictFixture conflicts;
        // The third row repeats the copy of "a.txt" and is never selected. It must produce no
        // request, so three rows give two requests.
        conflicts.setRows({conflicts.copies.at(0), conflicts.copies.at(1), conflicts.copies.at(0)});
        auto &model = conflicts.model;
        // Row 0 selects both versions, which becomes KeepBothVersions. Row 1 selects only the
        // conflict copy, which becomes KeepLocalVersion: the copy is the local version and the
        // file under the plain name is the remote one.
        model.setData(model.index(0), true, int(Roles::ExistingSelected));
        model.setData(model.index(0), true, int(Roles::ConflictSelected));
        model.setData(model.index(1), true, int(Roles::ConflictSelected));
        conflicts.answerYesToAll = true;
        model.applySolution();
        QCOMPARE(conflicts.requests.size(), 2);
        QCOMPARE(conflicts.requests.at(0).solution, ConflictSolver::KeepBothVersions);
        QCOMPARE(conflicts.requests.at(0).localVersionFilename, conflicts.folder->path() + conflicts.copies.at(0));
        QCOMPARE(conflicts.requests.at(0).remoteVersionFilename, conflicts.folder->path() + QStringLiteral("a.txt"));
        QCOMPARE(conflicts.requests.at(1).solution, ConflictSolver::KeepLocalVersion);
        QVERIFY(conflicts.requests.at(1).isBulkSolution);
        // The yes-to-all answer of the first row reaches the second.
        QCOMPARE(conflicts.yesToAllSeen, (QList<bool> {false, true}));

        // The recording solver left the files alone, so the same rows can be applied again. Row 0
        // now has only the existing file selected and gives KeepRemoteVersion; row 1 has nothing
        // selected and is skipped.
        conflicts.requests.clear();
        conflicts.yesToAllSeen.clear();
        model.setData(model.index(0), false, int(Roles::ConflictSelected));
        model.setData(model.index(1), false, int(Roles::ConflictSelected));
        model.applySolution();
        QCOMPARE(conflicts.requests.size(), 1);
        QCOMPARE(conflicts.requests.first().solution, ConflictSolver::KeepRemoteVersion);
    }

    // Each row waits for the one before to finish, also when the window and its model went in
    // between.
    void rowsWaitForTheRowBefore()
    {
        ConflictFixture conflicts;
        // A model of its own, because it is destroyed in the middle of the test. The fixture
        // supplies the files and the lists the solver writes to, and it outlives the model.
        auto model = std::make_unique<SyncConflictsModel>();
        model->setSolver([&conflicts](const SyncConflictsModel::SolverRequest &request, bool yesToAll,
                             const std::function<void(bool)> &done) {
            conflicts.requests.append(request);
            conflicts.yesToAllSeen.append(yesToAll);
            // Keeps a copy of done instead of calling it, so the row stays unfinished until the
            // test runs the entry. The copy is needed because done is only a reference during this
            // call.
            conflicts.pending.append([done] { done(true); });
        });
        ActivityList entries;
        for (const QString &copy : std::as_const(conflicts.copies))
            entries.append(conflictEntry(entries.size() + 1, QStringLiteral("f"), copy));
        model->setConflictActivities(entries);
        model->selectAllExisting(true);
        model->applySolution();
        // Both rows are selected, but the second is held back while the first has no answer.
        QCOMPARE(conflicts.requests.size(), 1);
        // The first row is still open here. The remaining row and the solver have to survive the
        // model, since the answer below starts the second request.
        model.reset();
        QCOMPARE(conflicts.pending.size(), 1);
        // The entry is taken out of the list before it runs, because running it calls the solver
        // again, which appends the next entry to the same list.
        conflicts.pending.takeFirst()();
        QCOMPARE(conflicts.requests.size(), 2);
        QCOMPARE(conflicts.requests.at(1).localVersionFilename, conflicts.folder->path() + conflicts.copies.at(1));
        QCOMPARE(conflicts.yesToAllSeen, (QList<bool> {false, true}));
        // The last row is finished, so no further request may follow.
        conflicts.pending.takeFirst()();
        QCOMPARE(conflicts.requests.size(), 2);
    }

    // The program's own solver: a deletion question per row, and "Yes to All" on the first one
    // answers for the second.
    void yesToAllOfTheQuestionAnswersTheLaterRows()
    {
        ConflictFixture conflicts;
        // No setSolver() here, so this model uses the program's own solver and really deletes
        // files. The fixture's own model stays empty.
        SyncConflictsModel model;
        ActivityList entries;
        for (const QString &copy : std::as_const(conflicts.copies))
            entries.append(conflictEntry(entries.size() + 1, QStringLiteral("f"), copy));
        model.setConflictActivities(entries);
        model.selectAllExisting(true);
        // Returns while the question is still open, which lets the test look at the files before
        // it answers.
        model.applySolution();
        // The first row asks; nothing is deleted before the answer.
        QVERIFY(GuiTest::openMessageBox());
        for (const QString &copy : std::as_const(conflicts.copies))
            QVERIFY(QFile::exists(conflicts.folder->path() + copy));
        const GuiTest::AnsweredMessageBox question = GuiTest::answerMessageBox(QMessageBox::YesToAll);
        QVERIFY(question.buttons.contains(QMessageBox::YesToAll));
        // The second row has been handled without a question of its own, since the answer to the
        // first was carried over.
        QVERIFY(!GuiTest::openMessageBox());
        // Keeping the existing version removes both conflict copies and leaves "a.txt" and "b.txt"
        // in place.
        for (const QString &copy : std::as_const(conflicts.copies))
            QVERIFY(!QFile::exists(conflicts.folder->path() + copy));
        QVERIFY(QFile::exists(conflicts.folder->path() + QStringLiteral("a.txt")));
        QVERIFY(QFile::exists(conflicts.folder->path() + QStringLiteral("b.txt")));
    }

    void aSingleRowIsNoBulkSolution()
    {
        ConflictFixture conflicts;
        // One row only, in contrast to the rows above whose requests are marked as bulk. The
        // request must still name "b.txt", the file this copy belongs to.
        conflicts.setRows({conflicts.copies.at(1)});
        conflicts.model.selectAllExisting(true);
        conflicts.model.applySolution();
        QCOMPARE(conflicts.requests.size(), 1);
        QVERIFY(!conflicts.requests.first().isBulkSolution);
        QCOMPARE(conflicts.requests.first().remoteVersionFilename, conflicts.folder->path() + QStringLiteral("b.txt"));
    }

    void rowsWithoutBothFilesApplyNothing()
    {
        ConflictFixture conflicts;
        // A copy whose base file the journal does not know, and an entry of an unknown folder.
        ActivityList entries {conflictEntry(1, QStringLiteral("f"), QStringLiteral("plain.txt")),
            conflictEntry(2, QStringLiteral("gone"), conflicts.copies.first())};
        conflicts.model.setConflictActivities(entries);
        // Such entries keep their rows in the model; they just have no file names to show.
        QCOMPARE(conflicts.model.rowCount(), 2);
        for (int row = 0; row < 2; ++row)
            QVERIFY(value(conflicts.model, row, Roles::ExistingFileName).toString().isEmpty());
        // Selecting both versions would mean KeepBothVersions for a complete row. That no request
        // follows is therefore due to the missing files and not to a missing choice.
        conflicts.model.selectAllExisting(true);
        conflicts.model.selectAllConflicting(true);
        conflicts.model.applySolution();
        QVERIFY(conflicts.requests.isEmpty());
        QVERIFY(QFile::exists(conflicts.folder->path() + QStringLiteral("a.txt")));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSyncConflictsModel)
#include "testsyncconflictsmodel.moc"
