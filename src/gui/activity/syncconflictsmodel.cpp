/*
 * Lists sync conflicts as rows with a selectable existing and conflicting side, and solves the
 * chosen ones one after another. setConflictActivities() rebuilds the rows from the activities;
 * sides are then marked through setData() or the two select-all methods, which share one flag per
 * side for "all selected". applySolution() copies the valid rows into a SolutionRun, and
 * solveNext() hands them to the solver, by default runConflictSolver(). Rows without a known
 * folder or base file stay in the list but are left out of the run.
 */
#include "activity/syncconflictsmodel.h"

#include "folders/folder.h"
#include "folders/folderman.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSyncConflictsModel, "corvyn.syncconflictsmodel", QtInfoMsg)

namespace {

int roleValue(SyncConflictsModel::SyncConflictRoles role)
{
    return int(role);
}

void runConflictSolver(const SyncConflictsModel::SolverRequest &request, bool yesToAllRequested,
    const std::function<void(bool yesToAllRequested)> &done)
{
    // Without parent: the deletion question outlives the window that asked for it.
    auto solver = new ConflictSolver;
    solver->setIsBulkSolution(request.isBulkSolution);
    solver->setYesToAllRequested(yesToAllRequested);
    solver->setLocalVersionFilename(request.localVersionFilename);
    solver->setRemoteVersionFilename(request.remoteVersionFilename);
    QObject::connect(solver, &ConflictSolver::finished, solver, [solver, done] {
        solver->deleteLater();
        // The solver is still alive here because its deletion is deferred. Its "yes to all" answer
        // is passed on, so that the next request starts with it.
        done(solver->yesToAllRequested());
    });
    // Comes last because solve() may emit finished before it returns, and the connection has to
    // exist by then.
    solver->solve(request.solution);
}

/// The requests of one applySolution(), solved in turn.
struct SolutionRun
{
    SyncConflictsModel::Solver solver;
    QList<SyncConflictsModel::SolverRequest> requests;
    qsizetype next = 0;
    bool yesToAllRequested = false;
    // True while the loop in solveNext() is running; a nested call sees it and returns, leaving
    // the work to that loop.
    bool inLoop = false;
    // Set by each call of solveNext() and cleared before each request. If it is still false when
    // the solver returns, the request is waiting for its answer.
    bool goOn = false;
};

/// Hands the next request to the solver. Requests solved at once go on in the loop, without
/// recursion; a request that waits for its question goes on from its `done`.
void solveNext(const std::shared_ptr<SolutionRun> &run)
{
    run->goOn = true;
    if (run->inLoop)
        return;
    run->inLoop = true;
    // Take three requests of which the second asks a question. The first sets goOn again before
    // the solver returns, so the loop continues; the second leaves it false and ends the loop. Its
    // later callback enters solveNext() anew with next at 2 and hands out the third.
    while (run->goOn && run->next < run->requests.size()) {
        run->goOn = false;
        const SyncConflictsModel::SolverRequest request = run->requests.at(run->next++);
        // The callback's copy of run keeps the remaining requests alive while a question is open,
        // after applySolution() has returned.
        run->solver(request, run->yesToAllRequested, [run](bool yesToAllRequested) {
            run->yesToAllRequested = yesToAllRequested;
            solveNext(run);
        });
    }
    run->inLoop = false;
}

QUrl iconUrl(const QString &path)
{
    return QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + path);
}

} // namespace

bool SyncConflictsModel::ConflictInfo::isValid() const
{
    // Rows with neither side selected, and placeholder rows with empty paths, fail here and are
    // skipped by applySolution().
    return (_existingSelected || _conflictSelected) && !_existingFilePath.isEmpty() && !_conflictingFilePath.isEmpty();
}

ConflictSolver::Solution SyncConflictsModel::ConflictInfo::solution() const
{
    // The existing file stands for the remote version and the conflict copy for the local one, so
    // selecting only the existing file keeps the remote version. The last return would also be
    // reached with nothing selected, which isValid() rules out beforehand.
    if (_existingSelected && _conflictSelected)
        return ConflictSolver::KeepBothVersions;
    if (_existingSelected)
        return ConflictSolver::KeepRemoteVersion;
    return ConflictSolver::KeepLocalVersion;
}

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
    , _solver(&runConflictSolver)
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a row has no children, so a valid parent reports 0.
    return parent.isValid() ? 0 : int(_conflictData.size());
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ConflictInfo &row = _conflictData.at(index.row());
    switch (SyncConflictRoles(role)) {
    case SyncConflictRoles::ExistingFileName:
        return row._existingFileName;
    case SyncConflictRoles::ExistingSize:
        return row._existingSize;
    case SyncConflictRoles::ConflictSize:
        return row._conflictSize;
    case SyncConflictRoles::ExistingDate:
        return row._existingDate;
    case SyncConflictRoles::ConflictDate:
        return row._conflictDate;
    case SyncConflictRoles::ExistingSelected:
        return row._existingSelected;
    case SyncConflictRoles::ConflictSelected:
        return row._conflictSelected;
    case SyncConflictRoles::ExistingPreviewUrl:
        return row._existingPreviewUrl;
    case SyncConflictRoles::ConflictPreviewUrl:
        return row._conflictPreviewUrl;
    }
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    if (role == roleValue(SyncConflictRoles::ExistingSelected)) {
        // The member pointer, flag, signal and role passed here have to belong to the same side;
        // mixing them would update one side and announce the other.
        setSelected(&ConflictInfo::_existingSelected, _allExistingsSelected,
            &SyncConflictsModel::allExistingsSelectedChanged, value.toBool(), index,
            SyncConflictRoles::ExistingSelected);
        return true;
    }
    if (role == roleValue(SyncConflictRoles::ConflictSelected)) {
        setSelected(&ConflictInfo::_conflictSelected, _allConflictingSelected,
            &SyncConflictsModel::allConflictingSelectedChanged, value.toBool(), index,
            SyncConflictRoles::ConflictSelected);
        return true;
    }
    return false;
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    // Starts from the base class's names, so the standard roles keep theirs.
    auto names = QAbstractListModel::roleNames();
    names[roleValue(SyncConflictRoles::ExistingFileName)] = "existingFileName";
    names[roleValue(SyncConflictRoles::ExistingSize)] = "existingSize";
    names[roleValue(SyncConflictRoles::ConflictSize)] = "conflictSize";
    names[roleValue(SyncConflictRoles::ExistingDate)] = "existingDate";
    names[roleValue(SyncConflictRoles::ConflictDate)] = "conflictDate";
    names[roleValue(SyncConflictRoles::ExistingSelected)] = "existingSelected";
    names[roleValue(SyncConflictRoles::ConflictSelected)] = "conflictSelected";
    names[roleValue(SyncConflictRoles::ExistingPreviewUrl)] = "existingPreviewUrl";
    names[roleValue(SyncConflictRoles::ConflictPreviewUrl)] = "conflictPreviewUrl";
    return names;
}

void SyncConflictsModel::setConflictActivities(const ActivityList &conflicts)
{
    // An equal list keeps the rows as they are; rebuilding them would lose the user's selection.
    if (conflicts == _conflictActivities)
        return;
    beginResetModel();
    _conflictActivities = conflicts;
    Q_EMIT conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    selectAll(&ConflictInfo::_existingSelected, _allExistingsSelected, &SyncConflictsModel::allExistingsSelectedChanged,
        selected, SyncConflictRoles::ExistingSelected);
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    selectAll(&ConflictInfo::_conflictSelected, _allConflictingSelected,
        &SyncConflictsModel::allConflictingSelectedChanged, selected, SyncConflictRoles::ConflictSelected);
}

void SyncConflictsModel::applySolution()
{
    // The run gets its own copies of the solver and the paths, so changes to the model while a
    // question is open do not affect requests already queued.
    auto run = std::make_shared<SolutionRun>();
    run->solver = _solver;
    for (const ConflictInfo &row : std::as_const(_conflictData)) {
        if (!row.isValid())
            continue;
        qCInfo(lcSyncConflictsModel) << row._existingFilePath << row._conflictingFilePath << row.solution();
        // The bulk mark counts all rows of the model, not just the valid ones: with two rows and
        // only one selected, its request is still marked as bulk.
        run->requests.append(
            {row._conflictingFilePath, row._existingFilePath, _conflictData.size() >= 2, row.solution()});
    }
    solveNext(run);
}

void SyncConflictsModel::setSelected(bool ConflictInfo::*side, bool &allSelected,
    void (SyncConflictsModel::*allSignal)(), bool value, const QModelIndex &index, SyncConflictRoles role)
{
    _conflictData[index.row()].*side = value;
    Q_EMIT dataChanged(index, index, {roleValue(role)});
    // Clearing one row is enough to end the "all selected" state, while setting one needs a scan
    // of the rows. The scan runs after the new value was stored: with three rows and two already
    // set, setting the third finds all three set, raises the flag and emits its signal once.
    if (!value && allSelected) {
        allSelected = false;
        Q_EMIT(this->*allSignal)();
    } else if (value && !allSelected
        && std::all_of(
            _conflictData.cbegin(), _conflictData.cend(), [side](const ConflictInfo &row) { return row.*side; })) {
        allSelected = true;
        Q_EMIT(this->*allSignal)();
    }
}

void SyncConflictsModel::selectAll(bool ConflictInfo::*side, bool &allSelected, void (SyncConflictsModel::*allSignal)(),
    bool selected, SyncConflictRoles role)
{
    for (ConflictInfo &row : _conflictData)
        row.*side = selected;
    // Without rows the last index would be -1, so there is no range to announce.
    if (!_conflictData.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(_conflictData.size()) - 1), {roleValue(role)});
    // The flag follows the request even when there are no rows, and its signal goes out only when
    // the flag changes.
    if (selected != allSelected) {
        allSelected = selected;
        Q_EMIT(this->*allSignal)();
    }
}

void SyncConflictsModel::updateConflictsData()
{
    _conflictData.clear();
    _conflictData.reserve(_conflictActivities.size());
    for (const Activity &conflict : std::as_const(_conflictActivities)) {
        ConflictInfo row;
        // A missing FolderMan is treated like an unknown folder.
        Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(conflict._folder) : nullptr;
        if (!folder) {
            qCWarning(lcSyncConflictsModel) << "no Folder instance for" << conflict._folder;
            // The empty row keeps rows and activities in step, so row n still belongs to activity
            // n. Its empty paths make isValid() false, which keeps it away from the solver.
            _conflictData.append(row);
            continue;
        }
        const QString baseName = QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflict._file.toUtf8()));
        if (baseName.isEmpty()) {
            // Without its base file the copy has nothing to replace or sit beside.
            qCWarning(lcSyncConflictsModel) << "no base file known for the conflict copy" << conflict._file;
            _conflictData.append(row);
            continue;
        }
        const QDir root(folder->path());
        const QFileInfo existing(root.filePath(baseName));
        const QFileInfo conflicting(root.filePath(conflict._file));
        row._existingFileName = existing.fileName();
        // Sizes are shown in units of 1024 with two decimals, so 1536 bytes read as 1.50 KiB in an
        // English locale. QFileInfo reports size 0 for a file that does not exist.
        row._existingSize = _locale.formattedDataSize(existing.size(), 2, QLocale::DataSizeIecFormat);
        row._conflictSize = _locale.formattedDataSize(conflicting.size(), 2, QLocale::DataSizeIecFormat);
        row._existingDate = existing.lastModified().toString(Qt::TextDate);
        row._conflictDate = conflicting.lastModified().toString(Qt::TextDate);
        row._existingPreviewUrl = iconUrl(existing.absoluteFilePath());
        row._conflictPreviewUrl = iconUrl(conflicting.absoluteFilePath());
        // The absolute paths are set only here, once folder and base name are known; isValid()
        // relies on them being empty in the other rows.
        row._existingFilePath = existing.absoluteFilePath();
        row._conflictingFilePath = conflicting.absoluteFilePath();
        _conflictData.append(row);
    }
}

} // namespace Qiv
