#pragma once

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;

namespace Qiv {

class FolderMan;
class IgnoreListTableWidget;

/// The "Ignored Files Editor": the user's exclude list with the three built-in journal patterns
/// shown read-only, and the "Sync hidden files" option.
///
/// OK applies the hidden-files option to every folder and writes the user's list; when the list
/// cannot be written the file stays as it was, a warning is shown and the editor stays open, so
/// that nothing the user typed is lost. Cancel and Restore Defaults write nothing.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    /// The hidden-files option is that of the folder manager it is handed, whose folders a written
    /// list makes discover the server anew; handed none, it starts unchecked and applies nowhere.
    explicit IgnoreListEditor(FolderMan *folderMan, QWidget *parent = nullptr);

    /// True when "Sync hidden files" is unchecked.
    [[nodiscard]] bool ignoreHiddenFiles() const;

    void accept() override;

    [[nodiscard]] IgnoreListTableWidget *ignoreTableWidget() const { return _ignoreTableWidget; }
    [[nodiscard]] QDialogButtonBox *buttonBox() const { return _buttonBox; }
    [[nodiscard]] QCheckBox *syncHiddenFilesCheckBox() const { return _syncHiddenFilesCheckBox; }

private Q_SLOTS:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    void setupTableReadOnlyItems();

    QPointer<FolderMan> _folderMan;
    QCheckBox *_syncHiddenFilesCheckBox;
    IgnoreListTableWidget *_ignoreTableWidget;
    QDialogButtonBox *_buttonBox;
    QString _readOnlyTooltip;
    /// The user's list, as it was when the editor was opened.
    QString _userListPath;
};

} // namespace Qiv
