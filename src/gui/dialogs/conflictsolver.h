#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcConflict)

/// Carries out the user's decision about one conflict on the local disk: the local version (the
/// conflict copy) replaces the base file that holds the server's version, is deleted after the user
/// confirms, or takes a free numbered variant of the base name. Nothing is sent to the server; the
/// folder's next sync carries the change. The file-manager commands use it for plain local moves
/// (KeepLocalVersion onto a chosen path) and deletions (KeepRemoteVersion with only the local name).
///
/// Replacing uses an atomic rename: when it fails, both versions are still on disk. Failures of a
/// rename are shown in a warning box; a failed deletion is only logged. GUI thread only. Nothing
/// blocks: the deletion question and the warning box are opened with open(), and the outcome of
/// solve() arrives through finished(), at once or when the question has been answered.
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY
            localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY
            remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)
public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);

    [[nodiscard]] QString localVersionFilename() const { return _localVersionFilename; }
    [[nodiscard]] QString remoteVersionFilename() const { return _remoteVersionFilename; }
    [[nodiscard]] bool isBulkSolution() const { return _isBulkSolution; }
    [[nodiscard]] bool yesToAllRequested() const { return _yesToAllRequested; }

    /// Applies the solution and emits finished(): before it returns unless the deletion question is
    /// asked, otherwise once the user answered it. One solution at a time: a call while the question
    /// is open is ignored (and logged). A solver destroyed while asking closes its question, and
    /// nothing is deleted.
    void solve(Solution solution);

    /// Whether the deletion question is open, waiting for the user.
    [[nodiscard]] bool isAsking() const { return !_question.isNull(); }

    /// The question asked before the local version is deleted, about the file or the folder, with
    /// Yes, No and, for a bulk solution, Yes to All; not yet shown.
    [[nodiscard]] std::unique_ptr<QMessageBox> deletionQuestion() const;

    ~ConflictSolver() override;

public Q_SLOTS:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

Q_SIGNALS:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();
    /// The end of solve(): true when the local files were changed as chosen.
    void finished(bool solved);

private:
    bool overwriteRemoteVersion();
    void deleteLocalVersion();
    bool removeLocalVersion(const QString &path);
    bool renameLocalVersion();
    void showRenameError(const QString &errorString);

    QWidget *_parentWidget;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
    QPointer<QMessageBox> _question;
};

} // namespace Qiv
