#pragma once

#include "activity/activity.h"
#include "dialogs/conflictsolver.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QLoggingCategory>
#include <QUrl>
#include <functional>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcSyncConflictsModel)

/// The rows of the "Solve sync conflicts" window: one per conflict entry, showing the base file
/// (the server's version) and the conflict copy (the local version) with a check box each, and a
/// select-all switch per side. applySolution() hands every decided row to a conflict solver, one
/// after another: the next row once the solver of the row before has finished (its deletion
/// question answered); a yes-to-all answer given to one carries over to the later ones. The rows
/// go on being solved when the model, with its window, is gone in between.
///
/// A row whose folder is unknown, or whose conflict copy has no base file in the journal, is empty
/// and is never applied, whatever is ticked on it.
class SyncConflictsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Qiv::ActivityList conflictActivities READ conflictActivities WRITE setConflictActivities NOTIFY
            conflictActivitiesChanged)
    Q_PROPERTY(bool allExistingsSelected READ allExistingsSelected NOTIFY allExistingsSelectedChanged)
    Q_PROPERTY(bool allConflictingSelected READ allConflictingSelected NOTIFY allConflictingSelectedChanged)

public:
    enum class SyncConflictRoles {
        ExistingFileName = Qt::UserRole,
        ExistingSize,
        ConflictSize,
        ExistingDate,
        ConflictDate,
        ExistingSelected,
        ConflictSelected,
        ExistingPreviewUrl,
        ConflictPreviewUrl,
    };
    Q_ENUM(SyncConflictRoles)

    /// One row. The existing side is the base file, the conflict side the conflict copy.
    struct ConflictInfo
    {
        QString _existingFileName;
        QString _existingSize;
        QString _conflictSize;
        QString _existingDate;
        QString _conflictDate;
        QUrl _existingPreviewUrl;
        QUrl _conflictPreviewUrl;
        bool _existingSelected = false;
        bool _conflictSelected = false;
        QString _existingFilePath;
        QString _conflictingFilePath;

        /// At least one version is chosen and both files are known.
        [[nodiscard]] bool isValid() const;
        /// Both chosen: keep both; only the base file: the server's; otherwise the local version.
        [[nodiscard]] ConflictSolver::Solution solution() const;
    };

    /// What one solver is asked to do.
    struct SolverRequest
    {
        QString localVersionFilename;
        QString remoteVersionFilename;
        bool isBulkSolution = false;
        ConflictSolver::Solution solution = ConflictSolver::KeepLocalVersion;
    };
    /// Runs a solver for the request, which starts with the yes-to-all answer given so far, and calls
    /// `done` with the answer after it (at once or later, once).
    using Solver = std::function<void(
        const SolverRequest &request, bool yesToAllRequested, const std::function<void(bool yesToAllRequested)> &done)>;

    explicit SyncConflictsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] ActivityList conflictActivities() const { return _conflictActivities; }
    [[nodiscard]] bool allExistingsSelected() const { return _allExistingsSelected; }
    [[nodiscard]] bool allConflictingSelected() const { return _allConflictingSelected; }

    /// Replaces the solver, which runs a ConflictSolver by default.
    void setSolver(Solver solver) { _solver = std::move(solver); }

public Q_SLOTS:
    /// Rebuilds the rows unless the entries equal the current ones.
    void setConflictActivities(const Qiv::ActivityList &conflicts);
    void selectAllExisting(bool selected);
    void selectAllConflicting(bool selected);
    void applySolution();

Q_SIGNALS:
    void conflictActivitiesChanged();
    void allExistingsSelectedChanged();
    void allConflictingSelectedChanged();

private:
    void setSelected(bool ConflictInfo::*side, bool &allSelected, void (SyncConflictsModel::*allSignal)(), bool value,
        const QModelIndex &index, SyncConflictRoles role);
    void selectAll(bool ConflictInfo::*side, bool &allSelected, void (SyncConflictsModel::*allSignal)(), bool selected,
        SyncConflictRoles role);
    void updateConflictsData();

    ActivityList _conflictActivities;
    QList<ConflictInfo> _conflictData;
    QLocale _locale;
    bool _allExistingsSelected = false;
    bool _allConflictingSelected = false;
    Solver _solver;
};

} // namespace Qiv
