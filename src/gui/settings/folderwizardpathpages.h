#pragma once

#include "account/account.h"

#include <QWizardPage>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace Qiv {

/// Step 1 of the add-folder wizard: the local folder, as the mandatory wizard field "sourceFolder".
/// Until the account page's own folder pages come, this page offers a plain path field.
class FolderWizardLocalPath : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(const AccountPtr &account);

    [[nodiscard]] QLineEdit *pathEdit() const { return _localFolderLineEdit; }

Q_SIGNALS:
    /// The user cancelled the first choice of a folder.
    void initialFolderSelectionCanceled();

private:
    QLabel *_title;
    QLabel *_subTitle;
    QLabel *_description;
    QLineEdit *_localFolderLineEdit;
    QPushButton *_localFolderChooseBtn;
};

/// Step 2 of the add-folder wizard: the remote folder, stored while the page is complete as the
/// wizard's dynamic property "targetPath". Until the account page's own folder pages come, this
/// page offers a plain path field.
class FolderWizardRemotePath : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(const AccountPtr &account);

    [[nodiscard]] bool isComplete() const override;
    void initializePage() override;

    [[nodiscard]] QLineEdit *pathEdit() const { return _pathEdit; }

private:
    void storeTargetPath();

    QLabel *_title;
    QLabel *_subTitle;
    QLabel *_description1;
    QLabel *_description2;
    QTreeWidget *_folderTreeWidget;
    QLineEdit *_pathEdit;
    QPushButton *_refreshButton;
    QPushButton *_addFolderButton;
};

} // namespace Qiv
