/*
 * Shows and stores one account's transfer limits, and holds the logic of a proxy form that is
 * built but kept hidden. For the limits, values go from the account into the controls once during
 * construction; after that each change writes both directions to the account, saves it and informs
 * the folder manager. The proxy half works through explicit load and save calls, and its save also
 * triggers a new connection attempt. Controls have to be filled before their signals are
 * connected, since otherwise filling them would count as a user's change.
 */
#include "settings/networksettings.h"

#include "accounts/accountmanager.h"
#include "config/theme.h"
#include "folders/folderman.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Qiv {

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

NetworkSettings::NetworkSettings(
    const AccountPtr &account, AccountManager *accountManager, FolderMan *folderMan, QWidget *parent)
    : QWidget(parent)
    , _account(account)
    , _accountManager(accountManager)
    , _folderMan(folderMan)
    , _noDownloadLimitRadioButton(new QRadioButton(tr("No limit"), this))
    , _downloadLimitRadioButton(new QRadioButton(tr("Limit to"), this))
    , _downloadSpinBox(new QSpinBox(this))
    , _downloadSpinBoxLabel(new QLabel(tr("KBytes/s"), this))
    , _noUploadLimitRadioButton(new QRadioButton(tr("No limit"), this))
    , _uploadLimitRadioButton(new QRadioButton(tr("Limit to"), this))
    , _uploadSpinBox(new QSpinBox(this))
    , _uploadSpinBoxLabel(new QLabel(tr("KBytes/s"), this))
{
    // A valid account is a precondition: the methods below dereference it without a check, and
    // Q_ASSERT does nothing in release builds.
    Q_ASSERT(account);
    resize(524, 527);
    auto grid = new QGridLayout(this);
    // Creates the proxy widgets, which the initialiser list leaves unset, so it must run before
    // anything below touches them.
    makeProxyGroup();
    grid->addWidget(_proxyGroupBox, 0, 0);
    auto limits = new QHBoxLayout;
    _downloadSpinBox->setObjectName(QStringLiteral("downloadSpinBox"));
    _uploadSpinBox->setObjectName(QStringLiteral("uploadSpinBox"));
    // The last two arguments are the smallest and the initial value; loadBWLimitSettings()
    // replaces the initial one further down.
    limits->addWidget(makeLimitBox(tr("Download Bandwidth"), _noDownloadLimitRadioButton, _downloadLimitRadioButton,
                          _downloadSpinBox, _downloadSpinBoxLabel, 0, 80),
        0, Qt::AlignLeft | Qt::AlignTop);
    limits->addWidget(makeLimitBox(tr("Upload Bandwidth"), _noUploadLimitRadioButton, _uploadLimitRadioButton,
                          _uploadSpinBox, _uploadSpinBoxLabel, 1, 10),
        0, Qt::AlignLeft | Qt::AlignTop);
    grid->addLayout(limits, 1, 0);
    grid->setRowStretch(2, 1);

    setAutoFillBackground(false);
    // toggled() reports changes only, and "No proxy" was checked before the connection was made,
    // so the initial visibility is set by hand.
    _manualSettings->setVisible(_manualProxyRadioButton->isChecked());
    _proxyGroupBox->hide();

    loadBWLimitSettings();

    // clicked() fires once for a user's choice and not for setChecked(). With toggled(), one
    // switch between two buttons would save twice, once for the button going off and once for the
    // one going on.
    for (QRadioButton *button :
        {_uploadLimitRadioButton, _noUploadLimitRadioButton, _downloadLimitRadioButton, _noDownloadLimitRadioButton})
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    // valueChanged() also fires for setValue(), which is why the spin boxes are connected only
    // after the load above.
    connect(_downloadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(_uploadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

// Arranges existing controls into one titled box and ties the spin box and its unit to the "Limit
// to" button, so that they show only while a limit is chosen. Adding the controls to the layouts
// also makes them children of the box.
QGroupBox *NetworkSettings::makeLimitBox(const QString &title, QRadioButton *noLimit, QRadioButton *limit,
    QSpinBox *spinBox, QLabel *unit, int minimum, int value)
{
    auto box = new QGroupBox(title, this);
    auto layout = new QVBoxLayout(box);
    layout->setSpacing(6);
    layout->setContentsMargins(layout->contentsMargins().left(), 9, layout->contentsMargins().right(), 9);
    // Each group's radio buttons exclude each other.
    auto group = new QButtonGroup(box);
    group->addButton(noLimit);
    group->addButton(limit);
    noLimit->setChecked(true);
    layout->addWidget(noLimit);
    layout->addWidget(limit);
    auto row = new QHBoxLayout;
    // The range comes before any value, because setValue() clamps to it: with QSpinBox's default
    // maximum of 99, a stored limit of 5000 would turn into 99.
    spinBox->setRange(minimum, 999999);
    spinBox->setValue(value);
    row->addWidget(spinBox);
    row->addWidget(unit);
    layout->addLayout(row);
    // "No limit" is the checked button at this point and toggled() has not fired, so both start
    // hidden; a later setChecked() on the limit button reveals them through the connections below.
    spinBox->setVisible(false);
    unit->setVisible(false);
    connect(limit, &QAbstractButton::toggled, spinBox, &QWidget::setVisible);
    connect(limit, &QAbstractButton::toggled, unit, &QWidget::setVisible);
    return box;
}

void NetworkSettings::makeProxyGroup()
{
    _proxyGroupBox = new QGroupBox(tr("Proxy Settings"), this);
    _proxyGroupBox->setObjectName(QStringLiteral("proxyGroupBox"));
    _proxyGroupBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto layout = new QVBoxLayout(_proxyGroupBox);
    _proxyButtonGroup = new QButtonGroup(_proxyGroupBox);
    _noProxyRadioButton = new QRadioButton(tr("No proxy"), _proxyGroupBox);
    _systemProxyRadioButton = new QRadioButton(tr("Use system proxy"), _proxyGroupBox);
    _manualProxyRadioButton = new QRadioButton(tr("Manually specify proxy"), _proxyGroupBox);
    for (QRadioButton *button : {_noProxyRadioButton, _systemProxyRadioButton, _manualProxyRadioButton}) {
        _proxyButtonGroup->addButton(button);
        layout->addWidget(button);
    }
    _noProxyRadioButton->setChecked(true);

    _manualSettings = new QWidget(_proxyGroupBox);
    auto manual = new QVBoxLayout(_manualSettings);
    _typeComboBox = new QComboBox(_manualSettings);
    manual->addWidget(_typeComboBox);
    auto hostRow = new QHBoxLayout;
    hostRow->addWidget(new QLabel(tr("Host"), _manualSettings));
    _hostLineEdit = new QLineEdit(_manualSettings);
    hostRow->addWidget(_hostLineEdit);
    hostRow->addWidget(new QLabel(QStringLiteral(":"), _manualSettings));
    _portSpinBox = new QSpinBox(_manualSettings);
    // Must precede setValue(): under the default maximum of 99 the port 8080 would be cut to 99.
    _portSpinBox->setRange(1, 65535);
    _portSpinBox->setValue(8080);
    hostRow->addWidget(_portSpinBox);
    manual->addLayout(hostRow);
    _authRequiredcheckBox = new QCheckBox(tr("Proxy server requires authentication"), _manualSettings);
    _authRequiredcheckBox->setEnabled(false);
    manual->addWidget(_authRequiredcheckBox);
    _authWidgets = new QWidget(_manualSettings);
    auto auth = new QHBoxLayout(_authWidgets);
    _userLineEdit = new QLineEdit(_authWidgets);
    _passwordLineEdit = new QLineEdit(_authWidgets);
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    _userLineEdit->setEnabled(false);
    _passwordLineEdit->setEnabled(false);
    auth->addWidget(_userLineEdit);
    auth->addWidget(_passwordLineEdit);
    manual->addWidget(_authWidgets);
    _labelLocalhost = new QLabel(tr("Note: proxy settings have no effects for accounts on localhost"), _manualSettings);
    manual->addWidget(_labelLocalhost);
    layout->addWidget(_manualSettings);
    connect(_manualProxyRadioButton, &QAbstractButton::toggled, _manualSettings, &QWidget::setVisible);
}

QSize NetworkSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

void NetworkSettings::loadBWLimitSettings()
{
    // Any setting that ranks below ManualLimit is shown as "No limit", and any at or above it as
    // "Limit to". Saving later writes back just NoLimit or ManualLimit.
    const bool downloadLimited = int(_account->downloadLimitSetting()) >= int(LimitSetting::ManualLimit);
    (downloadLimited ? _downloadLimitRadioButton : _noDownloadLimitRadioButton)->setChecked(true);
    // The minimum is taken while the value is still unsigned: a stored 4000000000 becomes 999999,
    // whereas converting it to int first would give a negative number.
    _downloadSpinBox->setValue(int(qMin(_account->downloadLimit(), unsigned(_downloadSpinBox->maximum()))));
    const bool uploadLimited = int(_account->uploadLimitSetting()) >= int(LimitSetting::ManualLimit);
    (uploadLimited ? _uploadLimitRadioButton : _noUploadLimitRadioButton)->setChecked(true);
    // The upload box starts at 1, so a stored upload limit of 0 is displayed as 1.
    _uploadSpinBox->setValue(int(qMin(_account->uploadLimit(), unsigned(_uploadSpinBox->maximum()))));
}

// Writes both directions whichever control changed, so the account always gets the complete state
// of the four values on the page.
void NetworkSettings::saveBWLimitSettings()
{
    const int downloadLimit = _downloadSpinBox->value();
    const int uploadLimit = _uploadSpinBox->value();
    _account->setDownloadLimitSetting(
        _downloadLimitRadioButton->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit);
    // The number is stored even while "No limit" is chosen, so it is still there when the user
    // switches the limit back on.
    _account->setDownloadLimit(unsigned(downloadLimit));
    _account->setUploadLimitSetting(
        _uploadLimitRadioButton->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit);
    _account->setUploadLimit(unsigned(uploadLimit));
    // The pointers are checked at each save because a QPointer also becomes null when its object
    // is destroyed while the page lives on.
    if (_accountManager)
        _accountManager->saveAccount(_account);
    if (_folderMan)
        _folderMan->setDirtyNetworkLimits(_account);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only a show by the application itself turns a manual proxy without a host back
    // into "No proxy" and stores that.
    if (!event->spontaneous() && _manualProxyRadioButton->isChecked() && _hostLineEdit->text().isEmpty()) {
        _noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        saveProxySettings();
    }
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

// Decides whether the localhost note is shown. It looks at every account in the registry, not just
// the one this page belongs to, and only while a manual proxy is selected.
void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (_manualProxyRadioButton->isChecked() && _accountManager) {
        const auto accounts = _accountManager->accounts();
        visible = std::any_of(accounts.cbegin(), accounts.cend(), [](const AccountStatePtr &state) {
            const QUrl url = state->account()->url();
            const QString host = url.host();
            // The prefix also matches loopback addresses such as 127.0.1.1. QUrl::host() returns
            // an IPv6 address without its brackets, hence the plain "::1".
            return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
                || host == QLatin1String("::1");
        });
    }
    _labelLocalhost->setVisible(visible);
}

void NetworkSettings::checkEmptyProxyHost()
{
    // isEnabled() is false as well when a parent is disabled, so the field is not marked while the
    // whole proxy group is switched off.
    const bool mark = _hostLineEdit->isEnabled() && _hostLineEdit->text().isEmpty();
    _hostLineEdit->setStyleSheet(mark ? QStringLiteral("border: 1px solid red") : QString());
}

void NetworkSettings::saveProxySettings()
{
    checkEmptyProxyHost();
    const QString user = _userLineEdit->text();
    const QString password = _passwordLineEdit->text();
    const QString host = _hostLineEdit->text();
    const int port = _portSpinBox->value();
    const bool needsAuth = _authRequiredcheckBox->isChecked();

    // NoProxy is the result for "No proxy" and also for a manual proxy whose host is empty, so an
    // unfinished form never stores a manual type.
    auto type = QNetworkProxy::NoProxy;
    if (_systemProxyRadioButton->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (_manualProxyRadioButton->isChecked() && !host.isEmpty()) {
        type = QNetworkProxy::ProxyType(_typeComboBox->currentData().toInt());
    }
    // Host, port and credentials are passed along whatever the type, so choosing "No proxy" does
    // not blank them here.
    _account->setProxySettings(type, host, port, needsAuth, user, password);
    if (!_accountManager)
        return;
    // Comes after setProxySettings() so that the new attempt already finds the new proxy. An
    // account that the registry does not know gets no attempt but is still saved below.
    if (const auto state = _accountManager->accountFromUserId(_account->userIdAtHostWithPort()))
        state->freshConnectionAttempt();
    _accountManager->saveAccount(_account);
}

void NetworkSettings::loadProxySettings()
{
    // When the theme imposes the system proxy, the account's own values are not loaded and the
    // group is disabled.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _systemProxyRadioButton->setChecked(true);
        _proxyGroupBox->setEnabled(false);
        return;
    }
    const auto type = _account->proxyType();
    if (type == QNetworkProxy::DefaultProxy) {
        _systemProxyRadioButton->setChecked(true);
    } else if (type == QNetworkProxy::NoProxy) {
        _noProxyRadioButton->setChecked(true);
    } else if (type == QNetworkProxy::Socks5Proxy || type == QNetworkProxy::HttpProxy) {
        _typeComboBox->setCurrentIndex(_typeComboBox->findData(int(type)));
        _manualProxyRadioButton->setChecked(true);
    }
    _hostLineEdit->setText(_account->proxyHostName());
    // Port 0 stands for "not set" here and becomes 8080; passed on as it is, it would be clamped
    // to 1, the lowest value of the box.
    _portSpinBox->setValue(_account->proxyPort() ? _account->proxyPort() : 8080);
    _authRequiredcheckBox->setChecked(_account->proxyNeedsAuth());
    _userLineEdit->setText(_account->proxyUser());
    _passwordLineEdit->setText(_account->proxyPassword());
}

} // namespace Qiv

#include "moc_networksettings.cpp"
