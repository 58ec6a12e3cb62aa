/*
 * Writes a folder's definition into exactly one of three settings groups and removes it from all
 * of them. The group is worked out anew at each save from the virtual files state, two flags and
 * the other folders at the same path. Since it can differ from the last one, a save first clears
 * the old entry everywhere. What is stored is a copy of the definition in which a temporary pause
 * is undone.
 */
#include "folders/foldersettingsentry.h"

#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "folders/folderowner.h"
#include "folders/folderremoval.h"
#include "folders/foldervfsstate.h"

#include <QLoggingCategory>
#include <QSettings>
#include <algorithm>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

namespace {

const QString foldersGroup = QStringLiteral("Folders");
const QString multifoldersGroup = QStringLiteral("Multifolders");
const QString foldersWithPlaceholdersGroup = QStringLiteral("FoldersWithPlaceholders");

} // namespace

FolderSettingsEntry::FolderSettingsEntry(Folder &folder)
    : _folder(folder)
{
}

void FolderSettingsEntry::setIgnoreHiddenFiles(bool ignore)
{
    _folder._definition.ignoreHiddenFiles = ignore;
}

// The order of the tests is the precedence: virtual files win over the backwards compatible flag,
// and that flag wins over the search for a second folder at the path.
QString FolderSettingsEntry::settingsGroup() const
{
    if (_folder._vfsState->virtualFilesEnabled() || _saveInFoldersWithPlaceholders)
        return foldersWithPlaceholdersGroup;
    if (_saveBackwardsCompatible)
        return foldersGroup;
    // The conditional yields a temporary map, which the const reference keeps alive. Without an
    // owner it is empty, so the folder counts as the only one at its path.
    const auto &map = _folder._owner ? _folder._owner->map() : Folder::Map();
    const bool onlyAtPath = std::none_of(map.cbegin(), map.cend(),
        [this](const Folder *other) { return other != &_folder && other->cleanPath() == _folder.cleanPath(); });
    return onlyAtPath ? foldersGroup : multifoldersGroup;
}

void FolderSettingsEntry::saveToSettings() const
{
    // One settings object for the removal and the new entry, so that the file is written once.
    const auto settings = _folder._accountState->settings();
    removeFromSettings(*settings);
    settings->beginGroup(settingsGroup());
    settings->beginGroup(FolderDefinition::escapeAlias(_folder._definition.alias));
    // Only the copy is adjusted; the running folder keeps its pause.
    FolderDefinition stored = _folder._definition;
    if (const auto pausedForPrompt = _folder._removal->pausedForPrompt())
        stored.paused = *pausedForPrompt;
    else if (_folder._pausedForTerms)
        stored.paused = false;
    FolderDefinition::save(*settings, stored);
    settings->endGroup();
    settings->endGroup();
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << _folder._definition.alias << "to settings, status" << settings->status();
}

void FolderSettingsEntry::removeFromSettings() const
{
    removeFromSettings(*_folder._accountState->settings());
}

void FolderSettingsEntry::removeFromSettings(QSettings &settings) const
{
    const QString escaped = FolderDefinition::escapeAlias(_folder._definition.alias);
    for (const QString &group : {foldersGroup, multifoldersGroup, foldersWithPlaceholdersGroup}) {
        settings.beginGroup(group);
        // QSettings removes the key with everything below it, and an empty key would clear the
        // whole group, so the alias must not be empty.
        settings.remove(escaped);
        settings.endGroup();
    }
}

} // namespace Qiv
