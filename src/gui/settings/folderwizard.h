#pragma once

#include "account/account.h"

#include <QLoggingCategory>
#include <QWizard>

namespace Qiv {

class FolderMan;

/// The log category of both wizards: the folder wizard here and the account set-up (wizard/).
Q_DECLARE_LOGGING_CATEGORY(lcWizard)

class FolderWizardLocalPath;
class FolderWizardRemotePath;
class FolderWizardSelectiveSync;

/// The add-folder wizard: the local folder (page 0), the remote folder (page 1, left out when the
/// theme allows a single sync folder only) and the remote subfolders to leave out (page 2).
///
/// After accepted() the caller reads the field "sourceFolder" and the properties "targetPath",
/// "selectiveSyncBlackList" and "useVirtualFiles".
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageIds {
        Page_Source = 0,
        Page_Target = 1,
        Page_SelectiveSync = 2,
    };
    Q_ENUM(PageIds)

    /// The pages check the choices against the folders of the folder manager it is handed.
    FolderWizard(const AccountPtr &account, FolderMan *folderMan, QWidget *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void adjustWizardSize();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();
    /// Makes the wizard lay out its header again.
    void relayoutHeader();

    FolderWizardLocalPath *_folderWizardSourcePage;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage;
};

} // namespace Qiv
