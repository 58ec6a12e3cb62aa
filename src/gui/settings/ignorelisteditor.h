#pragma once

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;

namespace Qiv {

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
    explicit IgnoreListEditor(QWidget *parent = nullptr);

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

    QCheckBox *_syncHiddenFilesCheckBox;
    IgnoreListTableWidget *_ignoreTableWidget;
    QDialogButtonBox *_buttonBox;
    QString _readOnlyTooltip;
    /// The user's list, as it was when the editor was opened.
    QString _userListPath;
};

} // namespace Qiv
