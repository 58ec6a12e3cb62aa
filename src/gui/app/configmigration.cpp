/*
 * Moves an old configuration folder to its new place, and brings the settings file in line with
 * the running version. The folder move works on paths alone and must run before anything creates
 * the new folder, whose existence turns it into a no-op. The version step marks the migration
 * phase, collects the keys that are too new, backs up the files and then lets a callback decide
 * whether to go on. The running version is recorded last, so a refusal returns without recording
 * it.
 */
#include "app/configmigration.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

namespace Qiv {

Q_LOGGING_CATEGORY(lcConfigMigration, "corvyn.gui.application.migration", QtInfoMsg)

namespace {

// Drops one slash at most: "/a/b/" becomes "/a/b", and a lone "/" becomes empty.
QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The texts are looked up under the "Qiv::Application" context; with another context their
// translations would not be found.
QString tr(const char *text, const char *disambiguation = nullptr)
{
    return QCoreApplication::translate("Qiv::Application", text, disambiguation);
}

} // namespace

void ConfigMigration::moveConfigFolder(const QString &oldFolder, const QString &configFolder)
{
    const QString oldPath = withoutTrailingSlash(oldFolder);
    const QString newPath = withoutTrailingSlash(configFolder);
    // Once the configuration folder exists the move is done: files that appear in the old folder
    // later are none of its business.
    if (!QFileInfo(oldPath).isDir() || QFileInfo::exists(newPath))
        return;

    qCDebug(lcConfigMigration) << "Migrating old config from" << oldPath << "to" << newPath;
    // A folder rename fails across file systems or when the parent of the new path is missing; the
    // file-by-file way below covers both. The link's result is not checked, as the move is
    // complete without it.
    if (QFile::rename(oldPath, newPath)) {
        QFile::link(newPath, oldPath);
        return;
    }
    qCDebug(lcConfigMigration) << "Failed to move the old config directory to its new location (" << oldPath << "to"
                               << newPath << ")";
    // From here on the new folder exists, so a later call returns early: a file that fails to move
    // below stays in the old folder and is not tried again.
    if (!QDir().mkpath(newPath))
        return;

    // Hidden files are included, but subfolders and symbolic links are not listed and stay behind.
    const QStringList files
        = QDir(oldPath).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    qCDebug(lcConfigMigration) << "Will move the individual files" << files;
    for (const QString &file : files) {
        if (!QFile::rename(oldPath + QLatin1Char('/') + file, newPath + QLatin1Char('/') + file))
            qCDebug(lcConfigMigration) << "Fallback move of " << file << "also failed";
    }
}

QString ConfigMigration::oldConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/merrixdesk");
}

ConfigMigration::VersionMigrationResult ConfigMigration::configVersionMigration(const AskToContinue &askToContinue)
{
    ConfigFile config;
    if (!config.shouldTryToMigrate()) {
        qCInfo(lcConfigMigration)
            << "This is not an upgrade/downgrade/migration. Proceed to read current application config file.";
        config.setMigrationPhase(ConfigFile::Done);
        return VersionMigrationResult::NothingToMigrate;
    }
    config.setMigrationPhase(ConfigFile::MigratingConfig);

    // An empty deleteKeys makes the warning say "ignoring" instead of "deleting" and leaves the
    // settings' keys alone.
    QStringList deleteKeys;
    QStringList ignoreKeys;
    AccountManager::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);

    // Recorded here as well as at the end, because a refusal returns before the second call.
    config.setClientPreviousVersionString(config.clientVersionString());
    qCDebug(lcConfigMigration) << "Migration is in progress:" << config.isMigrationInProgress();

    qCInfo(lcConfigMigration) << "Version changed. Removing updater settings from config.";
    config.cleanUpdaterConfiguration();

    const bool launchOnStartup = config.launchOnSystemStartup();
    config.setLaunchOnSystemStartup(launchOnStartup);
    Utility::setLaunchOnStartup(Theme::instance()->appName(), Theme::instance()->appNameGUI(), launchOnStartup);

    config.setPromptDeleteFiles(false);

    QStringList backups;
    const QString settingsFile = config.configFile();
    const QFileInfoList configFiles = QDir(config.configPath()).entryInfoList({QStringLiteral("*.cfg")}, QDir::Files);
    // Each file is backed up before it may be renamed. QFile::rename() does not replace an
    // existing file, so another "*.cfg" becomes the settings file only while that one is absent;
    // otherwise it stays where it is and a warning is logged.
    for (const QFileInfo &file : configFiles) {
        backups.append(config.backup(file.fileName()));
        if (file.absoluteFilePath() != settingsFile && !QFile::rename(file.absoluteFilePath(), settingsFile))
            qCWarning(lcConfigMigration) << "Failed to rename configuration file from" << file.absoluteFilePath()
                                         << "to" << settingsFile;
    }

    // Settings too new for this version go only when the user was told so and continued; otherwise
    // they stay in the file, and the accounts and folders of this version skip them.
    bool userContinued = false;
    if (config.showConfigBackupWarning() && !backups.isEmpty()) {
        const QString versionText
            = config.isDowngrade() ? tr("newer", "newer software version") : tr("older", "older software version");
        const QString text
            = tr("Some settings were configured in %1 versions of this client and use features that are not available "
                 "in this version.<br><br>Continuing will mean <b>%2 these settings</b>.<br><br>The current "
                 "configuration file was already backed up to <i>%3</i>.")
                  .arg(versionText, deleteKeys.isEmpty() ? tr("ignoring") : tr("deleting"),
                      backups.join(QStringLiteral("<br>")));
        // Refusing keeps the too-new keys, but the backups, the renames and the removal of the
        // updater's state have already happened.
        if (!askToContinue(text))
            return VersionMigrationResult::Refused;
        userContinued = true;
    }

    if (!deleteKeys.isEmpty() && userContinued) {
        // Leaving the group at once puts the settings at their root; otherwise remove("X") would
        // act on "foo/X". Removing a group's name removes everything below it.
        const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("foo"));
        settings->endGroup();
        for (const QString &key : std::as_const(deleteKeys)) {
            qCInfo(lcConfigMigration) << "Migration: removed" << key << "key from settings.";
            settings->remove(key);
        }
    } else if (!deleteKeys.isEmpty()) {
        qCInfo(lcConfigMigration) << "Settings of a newer version are kept and ignored:" << deleteKeys;
    }

    // Has to precede the next call, or the previous version would be read back as the new one.
    config.setClientPreviousVersionString(config.clientVersionString());
    config.setClientVersionString(Theme::instance()->version());
    return VersionMigrationResult::Migrated;
}

std::unique_ptr<QMessageBox> ConfigMigration::createWarningBox(const QString &text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("PalvorMerrix"), text);
    box->setTextFormat(Qt::RichText);
    box->addButton(tr("Quit"), QMessageBox::AcceptRole);
    box->addButton(tr("Continue"), QMessageBox::DestructiveRole);
    return box;
}

// Only the role of the Continue button counts as consent. Quit, or no clicked button at all, gives
// false.
bool ConfigMigration::askToContinueInWarningBox(const QString &text)
{
    const std::unique_ptr<QMessageBox> box = createWarningBox(text);
    Utility::waitForAnswer(*box);
    return box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
}

} // namespace Qiv
