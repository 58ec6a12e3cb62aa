#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QMessageBox;

namespace Qiv::ConfigMigration {

/// Moves the configuration folder of an older version (`oldFolder`) to `configFolder`, once: only
/// while `configFolder` does not exist. The whole folder when the rename works (a link to the new
/// place is left at the old path), else each file of it. Nothing happens when the old folder is
/// missing. Failures are only logged.
void moveConfigFolder(const QString &oldFolder, const QString &configFolder);

/// The configuration folder of an older version that start-up moves into place: the generic
/// configuration folder's "merrixdesk". Never the application's data folder, which holds files the
/// program writes itself (the sync-run logs).
QString oldConfigFolder();

enum class VersionMigrationResult {
    NothingToMigrate, ///< the settings were written by this version
    Migrated, ///< the settings file is now this version's
    Refused, ///< the user chose to quit in the warning box
};

/// The question of the warning box: settings of another version were backed up (the text names the
/// backups). True when the user chose to continue.
using AskToContinue = std::function<bool(const QString &text)>;

/// Reconciles the settings file with this version when another version wrote it last: removes the
/// updater's state, backs up every "*.cfg" file, and records this version. When settings too new
/// for this version exist and the user was warned (the warning is switched on and the user chose
/// to continue), their groups are deleted; without the warning they are kept and only ignored.
VersionMigrationResult configVersionMigration(const AskToContinue &askToContinue);

/// The warning box with the rich `text` and the buttons Quit and Continue; the caller owns it.
std::unique_ptr<QMessageBox> createWarningBox(const QString &text);

/// Shows the warning box (Quit and Continue) as a window-modal dialog and waits for the answer.
bool askToContinueInWarningBox(const QString &text);

} // namespace Qiv::ConfigMigration
