#pragma once

#include "account/account.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace Qiv {

class AccountManager;
class FolderMan;

/// The network page of one account: the bandwidth limits of downloads and uploads, stored on the
/// account, saved and handed to the account's running syncs at every change. Building or showing
/// the page stores nothing.
///
/// The page also carries a proxy group that stays hidden: the application settles the proxy at
/// start-up. Its operations store the proxy on the account; the proxy password goes to the
/// keychain with the account, never into the settings file or a log.
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    /// Saves the account through the account registry it is handed and hands the limits to the
    /// account's running syncs through the folder manager it is handed; either may be null (nothing
    /// saved, no sync told).
    NetworkSettings(
        const AccountPtr &account, AccountManager *accountManager, FolderMan *folderMan, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

    void loadBWLimitSettings();
    void loadProxySettings();

public Q_SLOTS:
    void saveBWLimitSettings();
    void saveProxySettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

protected:
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] QGroupBox *makeLimitBox(const QString &title, QRadioButton *noLimit, QRadioButton *limit,
        QSpinBox *spinBox, QLabel *unit, int minimum, int value);
    void makeProxyGroup();

    AccountPtr _account;
    QPointer<AccountManager> _accountManager;
    QPointer<FolderMan> _folderMan;

    QGroupBox *_proxyGroupBox;
    QButtonGroup *_proxyButtonGroup;
    QRadioButton *_noProxyRadioButton;
    QRadioButton *_systemProxyRadioButton;
    QRadioButton *_manualProxyRadioButton;
    QWidget *_manualSettings;
    QComboBox *_typeComboBox;
    QLineEdit *_hostLineEdit;
    QSpinBox *_portSpinBox;
    QCheckBox *_authRequiredcheckBox;
    QWidget *_authWidgets;
    QLineEdit *_userLineEdit;
    QLineEdit *_passwordLineEdit;
    QLabel *_labelLocalhost;

    QRadioButton *_noDownloadLimitRadioButton;
    QRadioButton *_downloadLimitRadioButton;
    QSpinBox *_downloadSpinBox;
    QLabel *_downloadSpinBoxLabel;
    QRadioButton *_noUploadLimitRadioButton;
    QRadioButton *_uploadLimitRadioButton;
    QSpinBox *_uploadSpinBox;
    QLabel *_uploadSpinBoxLabel;
};

} // namespace Qiv
