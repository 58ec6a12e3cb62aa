/*
 * Carries out one conflict decision on the local disk and reports it through finished(). Keeping
 * the local version or both is a rename and reports before solve returns; keeping the server's
 * version deletes the local one and may first wait for a message box. While that box is open,
 * _question points to it and makes solve turn down further calls. The file names and the two flags
 * come in through setters that signal only real changes.
 */
#include "dialogs/conflictsolver.h"

#include "filesystembase.h"
#include "helpers/guiutility.h"
#include "platform/filesystem.h"
#include "style/basetheme.h"
#include "utility.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace Qiv {

Q_LOGGING_CATEGORY(lcConflict, "corvyn.gui.conflictsolver", QtInfoMsg)

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    if (_localVersionFilename == localVersionFilename)
        return;
    _localVersionFilename = localVersionFilename;
    Q_EMIT localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename)
        return;
    _remoteVersionFilename = remoteVersionFilename;
    Q_EMIT remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution)
        return;
    _isBulkSolution = isBulkSolution;
    Q_EMIT isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested)
        return;
    _yesToAllRequested = yesToAllRequested;
    Q_EMIT yesToAllRequestedChanged();
}

ConflictSolver::~ConflictSolver()
{
    // An answer that comes after the solver went would delete what nobody asked for any more.
    if (_question) {
        // Cutting the connection comes first, so nothing the box emits on its way out reaches a
        // solver that is being destroyed. The QPointer is null if the parent widget has already
        // deleted the box.
        disconnect(_question, nullptr, this, nullptr);
        delete _question;
    }
}

void ConflictSolver::solve(Solution solution)
{
    // A call turned down here emits no finished(); the open question still delivers its own.
    if (isAsking()) {
        qCWarning(lcConflict) << "Still asking about" << _localVersionFilename << "; not solving" << solution;
        return;
    }
    switch (solution) {
    case KeepLocalVersion:
        Q_EMIT finished(overwriteRemoteVersion());
        return;
    case KeepRemoteVersion:
        // Emits finished() itself, since the outcome may have to wait for an answer.
        deleteLocalVersion();
        return;
    case KeepBothVersions:
        Q_EMIT finished(renameLocalVersion());
        return;
    }
    Q_EMIT finished(false);
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty())
        return false;
    if (!FileSystem::fileExists(_localVersionFilename))
        return false;
    // An atomic replacement: when it fails, the server's version is still there.
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error))
        return true;
    showRenameError(error);
    return false;
}

void ConflictSolver::deleteLocalVersion()
{
    // A file that is already gone counts as not solved, not as a deletion done.
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        Q_EMIT finished(false);
        return;
    }
    if (_yesToAllRequested) {
        Q_EMIT finished(removeLocalVersion(_localVersionFilename));
        return;
    }
    // The box passes from the unique_ptr to Qt: its parent or its closing deletes it, and
    // _question only watches.
    _question = deletionQuestion().release();
    _question->setAttribute(Qt::WA_DeleteOnClose);
    // The answer concerns the item the question named, even when the name is set anew meanwhile.
    connect(_question, &QMessageBox::finished, this, [this, asked = _localVersionFilename] {
        // Yes and Yes to All delete; No, Escape and closing the box do not.
        const QMessageBox::StandardButton answer = _question->standardButton(_question->clickedButton());
        // Cleared only after the answer was read, and before finished() goes out, so that a slot
        // on finished() finds isAsking() false and can call solve for the next item.
        _question.clear();
        if (answer == QMessageBox::YesToAll)
            setYesToAllRequested(true);
        Q_EMIT finished((answer == QMessageBox::Yes || answer == QMessageBox::YesToAll) && removeLocalVersion(asked));
    });
    _question->open();
}

bool ConflictSolver::removeLocalVersion(const QString &path)
{
    const QFileInfo info(path);
    // Removing an entry needs write permission on the folder that holds it, so the guard is given
    // the parent folder, not the path itself. It is a named local so that it lives until the
    // removal is over.
    const FileSystem::FilePermissionsRestore writable(info.absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    if (FileSystem::isDir(path))
        return FileSystem::removeRecursively(path);
    return FileSystem::remove(path);
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename))
        return false;

    const QString baseName
        = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    // A name without conflict marker has no base to number; a bare "_1" would land elsewhere.
    if (baseName.isEmpty()) {
        qCWarning(lcConflict) << "Not a conflict copy, nothing to rename:" << _localVersionFilename;
        return false;
    }
    // "report.txt" gives "report_1.txt", "notes" gives "notes_1"; a dot in a folder name is no extension.
    const qsizetype nameStart = baseName.lastIndexOf(QLatin1Char('/')) + 1;
    // The last dot after the final slash splits the name. For "/a.b/notes" nameStart is 5 and dot
    // is 2, so split is the full length and the number goes at the end; "archive.tar.gz" gives
    // "archive.tar_1.gz", and ".profile", whose dot is at nameStart, gives "_1.profile".
    const qsizetype dot = baseName.lastIndexOf(QLatin1Char('.'));
    const qsizetype split = dot >= nameStart ? dot : baseName.size();
    const auto numbered = [&](int number) -> QString {
        return baseName.left(split) + QLatin1Char('_') + QString::number(number) + baseName.mid(split);
    };
    // Counts up to the first free name: with "_1" and "_2" taken, the copy becomes "_3".
    int number = 1;
    QString target = numbered(number);
    while (FileSystem::fileExists(target))
        target = numbered(++number);

    // The rename replaces an existing target, so the search above is what keeps earlier numbered
    // copies.
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, target, &error))
        return true;
    showRenameError(error);
    return false;
}

std::unique_ptr<QMessageBox> ConflictSolver::deletionQuestion() const
{
    const QFileInfo info(_localVersionFilename);
    // The question is rich text, so a name such as "a<b>.txt" has to be escaped or part of it
    // would be read as a tag.
    const QString name = Utility::escape(info.fileName());
    const QString question = FileSystem::isDir(_localVersionFilename)
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);

    auto box = std::make_unique<QMessageBox>(
        QMessageBox::NoIcon, tr("Confirm deletion"), question, QMessageBox::Yes | QMessageBox::No, _parentWidget);
    box->setTextFormat(Qt::RichText);
    if (_isBulkSolution)
        box->addButton(QMessageBox::YesToAll);
    box->button(QMessageBox::Yes)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    const BaseTheme *theme = BaseTheme::instance();
    box->setStyleSheet(QStringLiteral("QLabel { %1 }")
                           .arg(theme->fontStyleSheet(QStringLiteral("Open Sans"), theme->fontSizeMediumPx(),
                               QStringLiteral("400"), theme->fontColor())));
    return box;
}

void ConflictSolver::showRenameError(const QString &errorString)
{
    qCWarning(lcConflict) << "Rename error:" << errorString;
    Utility::openMessageBox(QMessageBox::Warning, tr("Error"), tr("Moving file failed:\n\n%1").arg(errorString),
        QMessageBox::Ok, _parentWidget);
}

} // namespace Qiv
