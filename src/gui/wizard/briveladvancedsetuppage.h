#pragma once

#include <QStringList>
#include <QWizardPage>

class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QUrl;
class QVBoxLayout;

namespace Qiv {

class BrivelWizard;
class ElidedLabel;
class QProgressIndicator;

/// The setup wizard's folder options page, the last one: the user picks the local folder and
/// whether to sync everything of the remote folder or a selection made in the selective-sync
/// dialog, and sees the account that logged in (picture, name, server address). A local folder
/// that is not empty asks whether to keep its data or to erase it. "Connect" asks the setup flow to
/// create the local and remote folders (createLocalAndRemoteFolders); the flow answers with
/// directoriesCreated() or an error.
///
/// The sync mode (everything or a selection) and the resolution (keep or erase) are two separate
/// exclusive groups, each with exactly one choice at any time.
///
/// The page changes the program's global big-folder settings only where the user changed them on
/// the page: the stored limit is never overwritten by a selection, and the confirmation of
/// external storage is never touched.
class BrivelAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit BrivelAdvancedSetupPage(BrivelWizard *wizard);

    void initializePage() override;
    bool validatePage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] int nextId() const override;

    [[nodiscard]] QString localFolder() const;
    [[nodiscard]] QStringList selectiveSyncBlacklist() const { return _selectiveSyncBlacklist; }
    [[nodiscard]] bool useVirtualFileSync() const { return false; }
    /// Whether big folders of the new sync folder wait for the user's confirmation.
    [[nodiscard]] bool isConfirmBigFolderChecked() const;
    void setRemoteFolder(const QString &remoteFolder);
    /// Shows the error of setting up the folders (empty: none) and ends the attempt. It stays until the
    /// next attempt, whatever else the page learns meanwhile.
    void setErrorString(const QString &text);
    void directoriesCreated();

    [[nodiscard]] QLabel *serverAddressLabel() const { return _serverAddressLabel; }
    [[nodiscard]] QLabel *errorLabel() const { return _errorLabel; }
    [[nodiscard]] QRadioButton *syncEverythingButton() const { return _rSyncEverything; }
    [[nodiscard]] QRadioButton *selectiveSyncButton() const { return _rSelectiveSync; }
    [[nodiscard]] QRadioButton *keepLocalButton() const { return _rKeepLocal; }
    [[nodiscard]] QRadioButton *eraseLocalButton() const { return _cbSyncFromScratch; }
    [[nodiscard]] QCheckBox *confirmBigFolderBox() const { return _confCheckBoxSize; }
    [[nodiscard]] QSpinBox *bigFolderLimitBox() const { return _confSpinBox; }

public Q_SLOTS:
    void slotStyleChanged();
    void slotSelectFolder();
    void slotSyncEverythingClicked();
    void slotSelectiveSyncClicked();

Q_SIGNALS:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

private:
    // Steps of the constructor.
    void nameWidgets();
    /// Text formats, alignments, ranges, the two button groups and the hidden big-folder controls.
    void configureWidgets();
    void layOutPage();
    /// The account's column, the sync logo and the local folder's column.
    QHBoxLayout *accountAndFolderColumns();
    /// Sync everything or a selection, each with its size.
    QVBoxLayout *syncChoices();
    void updateStatus();
    void showError(const QString &text);
    void setRadioChecked(QRadioButton *radio);
    void setUserInformation();
    void setAvatarIcon();
    void startSpinner();
    void stopSpinner();
    void customizeStyle();
    void slotQuotaRetrieved(const QVariantMap &result);
    void slotQuotaRetrievedWithError();
    [[nodiscard]] qint64 availableLocalSpace() const;
    /// The account's address with its user, as the folder manager tells accounts apart.
    [[nodiscard]] QUrl serverUrl() const;

    BrivelWizard *_vuWizard;
    QLabel *_topLabel;
    QLabel *_bottomLabel;
    QLabel *_lServerIcon;
    ElidedLabel *_userNameLabel;
    QLabel *_serverAddressLabel;
    QLabel *_syncLogoLabel;
    QLabel *_lLocal;
    QLabel *_localFolderDescriptionLabel;
    ElidedLabel *_pathLabel;
    QLabel *_lFreeSpace;
    QPushButton *_pbSelectLocalFolder;
    QRadioButton *_rSyncEverything;
    QLabel *_lSyncEverythingSizeLabel;
    QRadioButton *_rSelectiveSync;
    QLabel *_lSelectiveSyncSizeLabel;
    QCheckBox *_confCheckBoxSize;
    QSpinBox *_confSpinBox;
    QLabel *_confTrailingSizeLabel;
    QLabel *_syncModeLabel;
    QRadioButton *_rKeepLocal;
    QRadioButton *_cbSyncFromScratch;
    QButtonGroup *_syncModeGroup;
    QButtonGroup *_resolutionGroup;
    QLabel *_errorLabel;
    QHBoxLayout *_resultLayout;
    QProgressIndicator *_progressIndi;

    QString _remoteFolder;
    QString _setupError;
    QStringList _selectiveSyncBlacklist;
    qint64 _rSize = -1;
    bool _created = false;
    bool _creating = false;
    /// The local folder may become the new sync folder.
    bool _folderAcceptable = false;
    /// The global big-folder settings as the page found them, to write back only changes.
    bool _storedConfirmBigFolder = false;
    qint64 _storedBigFolderLimit = 0;
};

} // namespace Qiv
