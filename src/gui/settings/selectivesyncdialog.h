#pragma once

#include "account/account.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QPushButton;

namespace Qiv {

class Folder;
class FolderMan;
class SelectiveSyncWidget;

/// The "Choose What to Sync" window around a SelectiveSyncWidget, with OK and Cancel.
///
/// Path form: for a folder about to be created. OK closes the window; the caller reads
/// createBlackList(), oldBlackList() and estimatedSize(). A folder the server does not have yet
/// (404) counts as an empty folder.
///
/// Existing-folder form: OK writes the new black list into the folder's journal and schedules
/// the changed paths for rediscovery. A sync that runs is terminated first and the list written
/// once it has ended, so that the ending sync cannot act on half of the change.
///
/// In both forms OK stays disabled until the first listing succeeded: an empty tree must never
/// turn into an empty black list.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    /// Schedules the folder through the folder manager it is handed, whose hidden-files option the
    /// tree follows.
    SelectiveSyncDialog(const AccountPtr &account, Folder *folder, FolderMan *folderMan, QWidget *parent = nullptr,
        Qt::WindowFlags flags = {});
    /// The new-folder form of the account set-up: the tree follows the hidden-files option of the
    /// folder manager it is handed.
    SelectiveSyncDialog(const AccountPtr &account, const QString &folder, const QStringList &blacklist,
        FolderMan *folderMan, QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    void accept() override;

    [[nodiscard]] QStringList createBlackList() const;
    [[nodiscard]] QStringList oldBlackList() const;
    [[nodiscard]] qint64 estimatedSize() const;

    [[nodiscard]] SelectiveSyncWidget *chooser() const { return _selectiveSync; }
    [[nodiscard]] QPushButton *okButton() const { return _okButton; }

private:
    void init(const AccountPtr &account);
    void customizeStyle();
    /// Writes the black list (when the folder's journal still holds `oldList`), schedules the
    /// changed paths and closes the window; false when the journal refused it.
    bool applyBlackList(const QStringList &oldList, const QStringList &newList);

    SelectiveSyncWidget *_selectiveSync = nullptr;
    QPointer<Folder> _folder;
    QPointer<FolderMan> _folderMan;
    QPushButton *_okButton = nullptr;
};

} // namespace Qiv
