#pragma once

#include "account/account.h"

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
    NetworkSettings(const AccountPtr &account, QWidget *parent = nullptr);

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
