#pragma once

#include <QString>

class QSettings;

namespace Qiv {

class Folder;

/// A folder's entry in its account's settings: which of the three folder groups holds it ("Folders",
/// "Multifolders" for a second folder at the same local path, "FoldersWithPlaceholders" for virtual
/// files), and the writing and removing of the entry. A pause that only the remove-all question or
/// unsigned terms of service made is not saved. Owned by its folder; the folder manager reaches it
/// through Folder::settingsEntry(). GUI thread only.
class FolderSettingsEntry
{
public:
    explicit FolderSettingsEntry(Folder &folder);
    Q_DISABLE_COPY_MOVE(FolderSettingsEntry)

    /// Writes the definition into the one folder group of the account it belongs in.
    void saveToSettings() const;
    /// Removes the entry from all three folder groups.
    void removeFromSettings() const;
    /// Saves into "Folders" whatever else holds the local path, as older versions read it.
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    /// Saves into "FoldersWithPlaceholders" also while virtual files are off.
    void setSaveInFoldersWithPlaceholders(bool save = true) { _saveInFoldersWithPlaceholders = save; }
    /// Whether the folder's runs skip hidden files; takes effect at the next run, the caller saves.
    void setIgnoreHiddenFiles(bool ignore);

private:
    /// The folder group that saveToSettings writes to now.
    [[nodiscard]] QString settingsGroup() const;
    void removeFromSettings(QSettings &settings) const;

    Folder &_folder;
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
};

} // namespace Qiv
