#pragma once

#include "account/account.h"

#include <QWizardPage>

class ClickableLabel;
class QCheckBox;
class QHBoxLayout;
class QLabel;

namespace Qiv {

class FolderMan;
class SelectiveSyncWidget;

/// Step 3 of the add-folder wizard: the remote subfolders to leave out, and the switch to virtual
/// files where the platform offers them. On Finish it hands the wizard the properties
/// "selectiveSyncBlackList" (a black list, or an invalid variant with virtual files) and
/// "useVirtualFiles".
///
/// The page is complete only once the chooser's first listing succeeded or found no folder on the
/// server (a folder not made yet is empty): an empty tree after a failed listing must not become
/// "sync everything".
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    /// The tree hides hidden folders when the folder manager it is handed ignores hidden files.
    FolderWizardSelectiveSync(const AccountPtr &account, FolderMan *folderMan);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    [[nodiscard]] bool isComplete() const override;

    [[nodiscard]] SelectiveSyncWidget *chooser() const { return _selectiveSync; }
    [[nodiscard]] QCheckBox *virtualFilesCheckBox() const { return _virtualFilesCheckBox; }

private Q_SLOTS:
    void virtualFilesCheckboxClicked();
    void virtualFilesCheckboxLabelClicked();

private:
    void setupVirtualFilesCheckbox();
    [[nodiscard]] QString rootName(const QString &targetPath) const;
    [[nodiscard]] static QString virtualFilesLabelText();

    QLabel *_title;
    QLabel *_subTitle;
    SelectiveSyncWidget *_selectiveSync;
    QHBoxLayout *_virtualFilesLayout = nullptr;
    QCheckBox *_virtualFilesCheckBox = nullptr;
    ClickableLabel *_virtualFilesLabel = nullptr;
};

} // namespace Qiv
