#pragma once

#include "dialogs/conflictsolver.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLabel;

namespace Qiv {

class FileVersionView;

/// Shows the two versions of a file in conflict, the local version (the conflict copy) and the
/// server version (the base file), each with its time, size, icon and a link that opens it. The user
/// ticks the version or versions to keep; OK applies the choice through the dialog's ConflictSolver
/// and closes the dialog as accepted only when the solver succeeded (after the deletion question,
/// when it asks one), otherwise it stays open.
///
/// Openers set the base file name, then the local and remote version file names (absolute paths).
/// The dialog does not delete itself. GUI thread only.
class ConflictDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;

    [[nodiscard]] QString baseFilename() const { return _baseFilename; }
    [[nodiscard]] QString localVersionFilename() const;
    [[nodiscard]] QString remoteVersionFilename() const;

public Q_SLOTS:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    void updateWidgets();
    void updateButtonStates();
    void customizeStyle();

    QString _baseFilename;
    QLabel *_conflictMessage;
    QCheckBox *_localVersionRadio;
    QCheckBox *_remoteVersionRadio;
    std::unique_ptr<FileVersionView> _localVersion;
    std::unique_ptr<FileVersionView> _remoteVersion;
    QDialogButtonBox *_buttonBox;
    ConflictSolver *_solver;
};

} // namespace Qiv
