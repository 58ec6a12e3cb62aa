#pragma once

#include "account/account.h"
#include "listingproperties.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWizardPage>
#include <chrono>
#include <functional>

class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Qiv {

class FolderMan;
class LsColJob;
class yubSnackBar;

/// Base of the add-folder wizard's path pages: warnings as one rich text.
class FormatWarningsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    /// Empty for no warning, the escaped warning for one, an escaped list for more.
    [[nodiscard]] QString formatWarnings(const QStringList &warnings) const;
};

/// Step 1 of the add-folder wizard: the local folder, as the mandatory wizard field "sourceFolder",
/// checked against the existing sync folders. The directory chooser opens when the page is first
/// entered; cancelling that first choice closes the wizard (initialFolderSelectionCanceled).
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    /// Asks for a folder (title, start folder) without waiting; `chosen` runs with the folder, or an
    /// empty path when cancelled.
    using DirectoryChooser = std::function<void(QWidget *parent, const QString &title, const QString &start,
        const std::function<void(const QString &chosen)> &chosen)>;

    /// Checks the chosen folder against the folders of the folder manager it is handed (none when
    /// null).
    FolderWizardLocalPath(const AccountPtr &account, FolderMan *folderMan);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;

    [[nodiscard]] QLineEdit *pathEdit() const { return _localFolderLineEdit; }
    [[nodiscard]] yubSnackBar *messageBar() const { return _messageBar; }
    /// Replaces the directory chooser (tests).
    void setDirectoryChooser(DirectoryChooser chooser) { _chooser = std::move(chooser); }

Q_SIGNALS:
    /// The user cancelled the first choice of a folder.
    void initialFolderSelectionCanceled();

public Q_SLOTS:
    void slotChooseLocalFolder();

protected:
    void changeEvent(QEvent *event) override;

private:
    void changeStyle();

    AccountPtr _account;
    QPointer<FolderMan> _folderMan;
    bool _firstChoice = true;
    DirectoryChooser _chooser;
    QLabel *_title;
    QLabel *_subTitle;
    QLabel *_description;
    QLineEdit *_localFolderLineEdit;
    QPushButton *_localFolderChooseBtn;
    yubSnackBar *_messageBar;
};

/// Step 2 of the add-folder wizard: the server folder, chosen in a lazily listed tree, typed, or
/// created; stored as the wizard's dynamic property "targetPath" (with a leading "/") while a
/// folder is selected. Warns, without blocking, when the choice overlaps a synced folder of the
/// account.
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    /// Warns of overlaps with the folders of the folder manager it is handed (none when null).
    FolderWizardRemotePath(const AccountPtr &account, FolderMan *folderMan);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;

    [[nodiscard]] QLineEdit *pathEdit() const { return _folderEntry; }
    [[nodiscard]] QTreeWidget *folderTree() const { return _folderTreeWidget; }
    [[nodiscard]] yubSnackBar *messageBar() const { return _messageBar; }
    [[nodiscard]] QPushButton *addFolderButton() const { return _addFolderButton; }

    /// How long typing rests before the typed path is listed.
    static constexpr std::chrono::milliseconds listingDelay {500};

public Q_SLOTS:
    void showWarn(const QString &message = {}) const;
    void showSuccess(const QString &message = {}) const;
    void showError(const QString &message = {}) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &href, const ListingProperties &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);
    void changeStyle();

protected:
    void changeEvent(QEvent *event) override;

private:
    LsColJob *runLsColJob(const QString &path);
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path);
    bool selectByPath(QString path);

    AccountPtr _account;
    QPointer<FolderMan> _folderMan;
    QTimer _listingDelayTimer;
    QStringList _encryptedPaths;
    QLabel *_title;
    QLabel *_subTitle;
    QLabel *_description1;
    QLabel *_description2;
    QLineEdit *_folderEntry;
    QTreeWidget *_folderTreeWidget;
    yubSnackBar *_messageBar;
    QPushButton *_refreshButton;
    QPushButton *_addFolderButton;
};

} // namespace Qiv
