/*
 * Fills the general settings page from the configuration and writes changes back as the user makes
 * them, without an apply step. Loading sets the same widgets whose signals save, so a loading
 * flag, signal blockers and the order of connecting keep updates made by code from being taken for
 * user input. The page also shows the updater's state: slotUpdateInfo() runs at construction,
 * after a theme change and on the updater's own signals, so it has to bear repeated calls.
 * Questions and results appear in message boxes that open without blocking, and the debug archive
 * is written on a worker thread, so follow-up work sits in signal handlers.
 */
#include "settings/generalsettings.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "macsandboxsecurityscopedaccess.h"
#include "settings/debugarchive.h"
#include "settings/generalsettings_ui.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"
#include "style/basetheme.h"
#include "style/linkbutton.h"
#include "updater/sparkleupdater.h"
#include "updater/vuupdater.h"
#include "utility.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QtConcurrent>
#include <chrono>

namespace Qiv {

namespace {

/// The address behind a link of the page: the translation catalogue's entry for `key` when the
/// catalogue has one, else the address the branding gives (the help pages, the privacy policy);
/// empty when neither does, and a link without address is not shown.
QUrl themeLink(const char *key)
{
    // translate() hands back the key itself when the catalogue has no entry, so a result equal to
    // the key means "not translated". Without an entry, "Help-Link" goes on to the branding's help
    // address, while "OpenSource-Link" falls through to the empty URL.
    const QString translated = QCoreApplication::translate("Qiv::Theme", key);
    if (translated != QLatin1String(key))
        return QUrl(translated, QUrl::TolerantMode);
    // The keys are C strings, so == would compare addresses instead of text.
    if (qstrcmp(key, "Help-Link") == 0)
        return QUrl(Theme::instance()->helpUrl());
    if (qstrcmp(key, "Privacy-Link") == 0)
        return QUrl(QStringLiteral(MERRIXDESK_PRIVACY_POLICY_URL));
    return {};
}

} // namespace

GeneralSettings::GeneralSettings(FolderMan *folderMan, AccountManager *accountManager, QWidget *parent)
    : QWidget(parent)
    , _folderMan(folderMan)
    , _ui(std::make_unique<Ui>())
{
    _ui->setupUi(this);
    Ui &ui = *_ui;

    // The box cannot be switched off: a click has already toggled it when clicked is emitted, and
    // the handler checks it again. setChecked() emits no clicked signal, so this does not loop.
    connect(ui.sendNecessaryDataCheckBox, &QAbstractButton::clicked, ui.sendNecessaryDataCheckBox,
        [box = ui.sendNecessaryDataCheckBox] { box->setChecked(true); });
    // Connected before loadMiscSettings() and not held back by the loading flag: when loading
    // flips this box, the slot stores the value just read and updates the boxes that depend on it.
    connect(ui.serverNotificationsCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleOptionalServerNotifications);
    ui.serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(
        ui.chatNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleChatNotifications);
    ui.chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    ui.chatNotificationsCheckBox->hide();
    connect(
        ui.callNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    ui.callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));
    connect(ui.quotaWarningNotificationsCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleQuotaWarningNotifications);
    ui.quotaWarningNotificationsCheckBox->setToolTip(tr("Show notification when quota usage exceeds 80%."));
    ui.quotaWarningNotificationsCheckBox->hide();
    connect(ui.showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotShowInExplorerNavigationPane);
    ui.showInExplorerNavigationPaneCheckBox->setText(
        ui.showInExplorerNavigationPaneCheckBox->text().replace(QStringLiteral("Explorer"), QStringLiteral("Finder")));

    const QString appName = Theme::instance()->appName();
    // With a system-wide entry the box just shows the state. Its slot is not connected in this
    // branch, so checking it here does not create a launch entry for the user.
    if (Utility::hasSystemLaunchOnStartup(appName)) {
        ui.autostartCheckBox->setChecked(true);
        ui.autostartCheckBox->setDisabled(true);
        ui.autostartCheckBox->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        // Connecting before setting the state works because the slot returns early when the system
        // already has the requested state.
        connect(ui.autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        ui.autostartCheckBox->setChecked(Utility::hasLaunchOnStartup(appName));
    }

    ui.infoAndUpdatesLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextBrowserInteraction);
    ui.infoAndUpdatesLabel->setText(Theme::instance()->about());
    connect(ui.infoAndUpdatesLabel, &QLabel::linkActivated, this,
        [](const QString &link) { Utility::openBrowser(QUrl(link, QUrl::TolerantMode)); });
    connect(ui.usageDocumentationButton, &QAbstractButton::clicked, this,
        [] { Utility::openBrowser(themeLink("Help-Link")); });

    // Runs before the connections to saveMiscSettings() below are made. Later reloads, such as the
    // one after an account is added, rely on the loading flag instead.
    loadMiscSettings();

    // These boxes share one slot that stores the whole group, since some of the values depend on
    // each other.
    for (QCheckBox *box : {ui.monoIconsCheckBox, ui.newFolderLimitCheckBox, ui.existingFolderLimitCheckBox,
             ui.stopExistingFolderNowBigSyncCheckBox, ui.newExternalStorage, ui.moveFilesToTrashCheckBox,
             ui.sendAnonymousDataCheckBox})
        connect(box, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(ui.newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::saveMiscSettings);
    connect(
        ui.remotePollIntervalSpinBox, &QSpinBox::valueChanged, this, &GeneralSettings::slotRemotePollIntervalChanged);

    ui.showInExplorerNavigationPaneCheckBox->hide();
    const QMargins margins = ui.newFolderLimitLayout->contentsMargins();
    ui.newFolderLimitLayout->setContentsMargins(0, margins.top(), margins.right(), margins.bottom());
    ui.monoIconsCheckBox->setVisible(Theme::instance()->monoIconsAvailable());

    connect(ui.ignoredFilesButton, &QAbstractButton::clicked, this, &GeneralSettings::slotIgnoreFilesEditor);
    connect(ui.debugArchiveButton, &QAbstractButton::clicked, this, &GeneralSettings::slotCreateDebugArchive);
    connect(accountManager, &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    // The casts give the pairs one common type, which the braced list needs in order to be
    // deduced. Without a catalogue entry the "MoreInformation-Link", "LegalNotice-Link" and
    // "OpenSource-Link" buttons are hidden, as themeLink() has no other address for them.
    for (auto [link, key] : {std::pair {static_cast<QWidget *>(ui.usageDocumentationButton), "Help-Link"},
             std::pair {static_cast<QWidget *>(ui.moreInfoLinkButton), "MoreInformation-Link"},
             std::pair {static_cast<QWidget *>(ui.legalNoticeLinkButton), "LegalNotice-Link"},
             std::pair {static_cast<QWidget *>(ui.openSourceLinkButton), "OpenSource-Link"},
             std::pair {static_cast<QWidget *>(ui.privacyLinkButton), "Privacy-Link"}}) {
        if (themeLink(key).isEmpty())
            link->hide();
    }
    connect(ui.moreInfoLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenMoreInformationLink);
    connect(ui.legalNoticeLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenLegalNoticeLink);
    connect(ui.openSourceLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenOpenSourceLink);
    connect(ui.privacyLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotOpenPrivacyLink);
    // Second slot on this box's toggled signal: saveMiscSettings() was connected earlier and
    // stores the value first, then the data collection is told.
    connect(ui.sendAnonymousDataCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleSendData);
    connect(ui.checkUpdateLinkButton, &LinkButton::clicked, this, &GeneralSettings::slotUpdateCheckNow);

    loadUpdateChannelsList();
    connectToTracking();
    // Colours and link colours are written into style sheets and label texts, so a switch of dark
    // mode has to build them again.
    connect(Theme::instance(), &Theme::darkModeChanged, this, &GeneralSettings::slotStyleChanged);
    // Also fills in the update section for the first time, since it ends with slotUpdateInfo().
    customizeStyle();
}

// Defaulted here, where the included generalsettings_ui.h makes Ui a complete type, as the
// unique_ptr needs to delete it.
GeneralSettings::~GeneralSettings() = default;

QSize GeneralSettings::sizeHint() const
{
    return {720, 500};
}

void GeneralSettings::loadMiscSettings()
{
    // Makes saveMiscSettings() and slotRemotePollIntervalChanged() return at once while the
    // widgets are being set. Without it the first changed box would store the others before they
    // are loaded. The old flag value comes back at the end of the scope.
    const QScopedValueRollback<bool> loading(_currentlyLoading, true);
    Ui &ui = *_ui;
    ConfigFile cfgFile;
    ui.monoIconsCheckBox->setChecked(cfgFile.monoIcons());
    ui.serverNotificationsCheckBox->setChecked(cfgFile.optionalServerNotifications());
    ui.callNotificationsCheckBox->setEnabled(cfgFile.optionalServerNotifications());
    ui.callNotificationsCheckBox->setChecked(cfgFile.showCallNotifications());
    ui.quotaWarningNotificationsCheckBox->setEnabled(cfgFile.optionalServerNotifications());
    ui.quotaWarningNotificationsCheckBox->setChecked(cfgFile.showQuotaWarningNotifications());
    ui.showInExplorerNavigationPaneCheckBox->setChecked(cfgFile.showInExplorerNavigationPane());
    ui.newExternalStorage->setChecked(cfgFile.confirmExternalStorage());
    ui.moveFilesToTrashCheckBox->setChecked(cfgFile.moveToTrash());
    ui.sendAnonymousDataCheckBox->setChecked(cfgFile.sendData());
    const auto [useLimit, limit] = cfgFile.newBigFolderSizeLimit();
    ui.newFolderLimitCheckBox->setChecked(useLimit);
    ui.newFolderLimitSpinBox->setValue(int(limit));
    // The three limit boxes form a chain in which each one needs the one before it. If the
    // configuration has the limit off but the notification on, the second box is shown unchecked
    // and disabled, and so is the third.
    ui.existingFolderLimitCheckBox->setEnabled(ui.newFolderLimitCheckBox->isChecked());
    ui.existingFolderLimitCheckBox->setChecked(
        ui.newFolderLimitCheckBox->isChecked() && cfgFile.notifyExistingFoldersOverLimit());
    ui.stopExistingFolderNowBigSyncCheckBox->setEnabled(ui.existingFolderLimitCheckBox->isChecked());
    ui.stopExistingFolderNowBigSyncCheckBox->setChecked(
        ui.existingFolderLimitCheckBox->isChecked() && cfgFile.stopSyncingExistingFoldersOverLimit());
    // duration_cast cuts off fractions of a second: an interval of 30500 ms is shown as 30. The
    // loading flag keeps the rounded value from being written back.
    ui.remotePollIntervalSpinBox->setValue(
        int(std::chrono::duration_cast<std::chrono::seconds>(cfgFile.remotePollInterval()).count()));
}

// Stores the whole group from the widgets, whichever of them changed. Boxes that are hidden take
// part too and write back the state they were loaded with.
void GeneralSettings::saveMiscSettings()
{
    if (_currentlyLoading)
        return;
    Ui &ui = *_ui;
    ConfigFile cfgFile;
    const bool mono = ui.monoIconsCheckBox->isChecked();
    // A dependent option is stored as on just when the options it depends on are on. Unchecking
    // the limit while the other two are checked stores false for all three, but the boxes keep
    // their ticks; checking the limit again stores all three as true.
    const bool limit = ui.newFolderLimitCheckBox->isChecked();
    const bool notify = limit && ui.existingFolderLimitCheckBox->isChecked();
    const bool stop = notify && ui.stopExistingFolderNowBigSyncCheckBox->isChecked();
    // Applies the icon style to the running program; the configuration call after it keeps it for
    // the next start.
    Theme::instance()->setSystrayUseMonoIcons(mono);
    cfgFile.setMonoIcons(mono);
    cfgFile.setMoveToTrash(ui.moveFilesToTrashCheckBox->isChecked());
    cfgFile.setNewBigFolderSizeLimit(limit, ui.newFolderLimitSpinBox->value());
    cfgFile.setConfirmExternalStorage(ui.newExternalStorage->isChecked());
    cfgFile.setNotifyExistingFoldersOverLimit(notify);
    cfgFile.setStopSyncingExistingFoldersOverLimit(stop);
    cfgFile.setSendData(ui.sendAnonymousDataCheckBox->isChecked());
    // Enabling or disabling a box emits no toggled signal, so these calls do not bring the slot
    // back in.
    ui.existingFolderLimitCheckBox->setEnabled(limit);
    ui.stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
}

void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const auto theme = Theme::instance();
    // Ends calls in which nothing is to change, such as the one caused by the constructor setting
    // the box to the state it has just read.
    if (Utility::hasLaunchOnStartup(theme->appName()) == enable)
        return;
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
    // Reads the state back instead of assuming success, and stores that. If enabling fails, actual
    // is false: the configuration gets false and the box is unchecked again.
    const bool actual = Utility::hasLaunchOnStartup(theme->appName());
    ConfigFile().setLaunchOnSystemStartup(actual);
    if (actual != enable) {
        // Without the blocker, correcting the box would call this slot again with the opposite
        // value.
        const QSignalBlocker blocker(_ui->autostartCheckBox);
        _ui->autostartCheckBox->setChecked(actual);
    }
    // Checked apart from the result above: a login item can be registered and still wait for the
    // user's consent in the System Settings.
    if (enable && Utility::launchOnStartupRequiresApproval()) {
        auto box = new QMessageBox(QMessageBox::Information, tr("Login Item Requires Approval"),
            tr("The login item has been registered but needs your approval to become active. Please open System "
               "Settings → General → Login Items and enable %1 there.")
                .arg(theme->appNameGUI()),
            QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile().setOptionalServerNotifications(enable);
    // The dependent boxes are just greyed out; their own stored settings are kept for when
    // notifications are switched on again.
    _ui->callNotificationsCheckBox->setEnabled(enable);
    _ui->quotaWarningNotificationsCheckBox->setEnabled(enable);
}

void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    ConfigFile().setShowChatNotifications(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    ConfigFile().setShowCallNotifications(enable);
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    ConfigFile().setShowQuotaWarningNotifications(enable);
}

void GeneralSettings::slotShowInExplorerNavigationPane(bool show)
{
    ConfigFile().setShowInExplorerNavigationPane(show);
}

void GeneralSettings::slotRemotePollIntervalChanged(int seconds)
{
    // Loading rounds the interval to whole seconds, and saving it from here would replace the more
    // exact value in the configuration.
    if (_currentlyLoading)
        return;
    ConfigFile().setRemotePollInterval(std::chrono::seconds(seconds));
}

void GeneralSettings::slotIgnoreFilesEditor()
{
    // One editor at a time: a second click brings the open one to the front. The editor deletes
    // itself on closing, so this test relies on the member turning null when that happens.
    if (_ignoreEditor) {
        _ignoreEditor->showNormal();
        _ignoreEditor->raise();
        _ignoreEditor->activateWindow();
        return;
    }
    _ignoreEditor = new IgnoreListEditor(_folderMan, this);
    _ignoreEditor->setAttribute(Qt::WA_DeleteOnClose, true);
    _ignoreEditor->open();
}

void GeneralSettings::slotShowLegalNotice()
{
    // Has no parent, so it is a window of its own and WA_DeleteOnClose is what frees it.
    auto notice = new LegalNotice;
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->open();
}

void GeneralSettings::slotOpenMoreInformationLink()
{
    Utility::openBrowser(themeLink("MoreInformation-Link"));
}

void GeneralSettings::slotOpenLegalNoticeLink()
{
    Utility::openBrowser(themeLink("LegalNotice-Link"));
}

void GeneralSettings::slotOpenPrivacyLink()
{
    Utility::openBrowser(themeLink("Privacy-Link"));
}

void GeneralSettings::slotOpenOpenSourceLink()
{
    Utility::openBrowser(themeLink("OpenSource-Link"));
}

void GeneralSettings::slotToggleSendData()
{
    // Reads the box instead of taking the signal's argument. The loading flag does not stop this
    // slot, so a reload that changes the box reaches the data collection as well.
    DataCollectionWrapper().setSendData(_ui->sendAnonymousDataCheckBox->isChecked());
}

void GeneralSettings::connectToTracking()
{
    // The controls are of different classes, so the lambda takes the clicked signal from the class
    // of the pointer it is given. clicked reports user actions and not setChecked(), so loading
    // the settings is not counted.
    const auto track = [this](auto *control, DataCollectionWrapper::TrackingElement element) {
        connect(control, &std::remove_pointer_t<decltype(control)>::clicked, this,
            [this, element] { _dataCollection.clicked(DataCollectionWrapper::GeneralSettings, element); });
    };
    Ui &ui = *_ui;
    track(ui.autoCheckForUpdatesCheckBox, DataCollectionWrapper::AutoCheckforUpdate);
    track(ui.autostartCheckBox, DataCollectionWrapper::AutoStart);
    track(ui.serverNotificationsCheckBox, DataCollectionWrapper::ServerNotifications);
    track(ui.moreInfoLinkButton, DataCollectionWrapper::MoreInformation);
    track(ui.legalNoticeLinkButton, DataCollectionWrapper::LegalNotice);
    track(ui.openSourceLinkButton, DataCollectionWrapper::OpenSourceComponents);
    track(ui.privacyLinkButton, DataCollectionWrapper::PrivacyPolicy);
    track(ui.sendAnonymousDataCheckBox, DataCollectionWrapper::ToogleSendData);
}

void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

void GeneralSettings::customizeStyle()
{
    Ui &ui = *_ui;
    const auto theme = BaseTheme::instance();
    // Starts from the original text on each call, because the link colour is written into the text
    // and has to suit the current background.
    QString about = Theme::instance()->about();
    Theme::replaceLinkColorStringBackgroundAware(about);
    ui.infoAndUpdatesLabel->setText(about);

    const QString fontColor = theme->fontColor();
    const QString medium = theme->fontSizeMediumPx();
    const QString large = theme->fontSizeLargePx();
    // In a Qt style sheet selector the "::" of a namespace is written as "--", so this matches
    // Qiv::GeneralSettings.
    setStyleSheet(
        QStringLiteral("Qiv--GeneralSettings { background-color: %1; } QGroupBox { border: none; font-size: %2; "
                       "font-weight: %3; color: %4; }")
            .arg(theme->dialogBackgroundColor(), large, QStringLiteral("600"), fontColor)
        // The check boxes line up with the headings above them.
        + QStringLiteral("QCheckBox { font-size: %1; font-weight: %2; color: %3; }")
              .arg(medium, QStringLiteral("400"), fontColor)
        + QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; }")
              .arg(medium, QStringLiteral("500"), fontColor)
        + QStringLiteral("QFrame { font-size: %1; font-weight: %2; color: %3; }")
              .arg(medium, QStringLiteral("600"), fontColor));
    const QString titleStyle = QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; }")
                                   .arg(large, QStringLiteral("600"), fontColor);
    // A style sheet set on a widget itself takes precedence over rules from its ancestors, so the
    // headings get the large font despite the page's general QLabel rule.
    for (QLabel *title :
        {ui.generalGroupBoxTitle, ui.advancedGroupBoxTitle, ui.updateGroupBoxTitle, ui.dataProtectionGroupBoxTitle})
        title->setStyleSheet(titleStyle);

    ui.sendNecessaryDataCheckBox->setChecked(true);
    const QString dataBoxStyle = QStringLiteral("QCheckBox { font-size: %1; font-weight: %2; color: %3; }")
                                     .arg(medium, QStringLiteral("600"), theme->headingFontColor());
    ui.sendNecessaryDataCheckBox->setStyleSheet(dataBoxStyle);
    ui.sendAnonymousDataCheckBox->setStyleSheet(dataBoxStyle);
    const QString indented = QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3; margin-left: %4; }")
                                 .arg(medium, QStringLiteral("400"), fontColor, QStringLiteral("24"));
    ui.necessaryDataLabel->setStyleSheet(indented);
    ui.updateStateLabel->setStyleSheet(indented);
    ui.anonymousDataLabel->setStyleSheet(
        QStringLiteral("QLabel { font-size: %1; font-weight: %2; color: %3;  margin-left: %4; margin-bottom: %5; }")
            .arg(medium, QStringLiteral("400"), fontColor, QStringLiteral("24"), QStringLiteral("16")));

    // The left, right and bottom margins of the first group are given to all three, so their
    // contents line up. The top is a fixed value, so repeated calls after theme changes do not add
    // up.
    const QMargins general = ui.generalGroupBox->layout()->contentsMargins();
    for (QGroupBox *box : {ui.generalGroupBox, ui.updateGroupBox, ui.dataProtectionGroupBox})
        box->layout()->setContentsMargins(general.left(), 32, general.right(), general.bottom());

    // Has the last word over the visibility the constructor gave this box from
    // monoIconsAvailable().
    ui.monoIconsCheckBox->hide();
    ui.callNotificationsCheckBox->hide();
    ui.advancedGroupBox->hide();
    ui.updatesFrame->hide();

    // The status text carries link colours too, so it is built again after the other colours.
    slotUpdateInfo();
}

// Update channel and status

QString GeneralSettings::updateChannelToLocalized(const QString &channel) const
{
    if (channel == QLatin1String("stable"))
        return tr("stable");
    if (channel == QLatin1String("beta"))
        return tr("beta");
    if (channel == QLatin1String("daily"))
        return tr("daily");
    if (channel == QLatin1String("enterprise"))
        return tr("enterprise");
    // An unknown channel gives an empty string, which lets a caller notice it and fall back to the
    // raw name, as slotUpdateInfo() does for its enterprise note.
    return QString();
}

QString GeneralSettings::channelOfBoxPosition() const
{
    // Goes by the position in the box, not by its text. Position 0 and the -1 of an empty box both
    // end in the default branch.
    switch (_ui->updateChannel->currentIndex()) {
    case 1:
        return QStringLiteral("beta");
    case 2:
        return QStringLiteral("daily");
    case 3:
        return QStringLiteral("enterprise");
    default:
        return QStringLiteral("stable");
    }
}

void GeneralSettings::loadUpdateChannelsList()
{
    Ui &ui = *_ui;
    ConfigFile cfgFile;
    // With a valid subscription there is no choice of channel: the controls are hidden and stay
    // unconnected.
    if (cfgFile.serverHasValidSubscription()) {
        ui.updateChannel->hide();
        ui.updateChannelLabel->hide();
        ui.restoreUpdateChannelButton->hide();
        return;
    }
    const QStringList validChannels = cfgFile.validUpdateChannels();
    const QString currentChannel = cfgFile.currentUpdateChannel();
    // The box is filled again just when the list of channels differs from the one shown, so an
    // unchanged list leaves the selection alone.
    if (_currentUpdateChannelList.isEmpty() || _currentUpdateChannelList != validChannels) {
        _currentUpdateChannelList = validChannels;
        ui.updateChannel->clear();
        ui.updateChannel->addItems(validChannels);
        // indexOf() returns -1 for a channel that is not in the list, and qMax() turns that into
        // 0, the first entry.
        ui.updateChannel->setCurrentIndex(qMax(0, int(validChannels.indexOf(currentChannel))));
        // exchange() returns the old flag and sets it, so the connection is made once, however
        // often the list is refilled. Connecting after the first fill keeps that fill from calling
        // the slot.
        if (!std::exchange(_channelBoxConnected, true))
            connect(ui.updateChannel, &QComboBox::currentTextChanged, this, &GeneralSettings::slotUpdateChannelChanged);
    }
    const QString defaultChannel = cfgFile.defaultUpdateChannel();
    // The "&" in front of the name makes the channel's first letter the button's shortcut key.
    ui.restoreUpdateChannelButton->setText(tr("Restore to &%1").arg(updateChannelToLocalized(defaultChannel)));
    ui.restoreUpdateChannelButton->setEnabled(currentChannel != defaultChannel);
    if (!std::exchange(_restoreButtonConnected, true))
        connect(
            ui.restoreUpdateChannelButton, &QAbstractButton::clicked, this, &GeneralSettings::slotRestoreUpdateChannel);
}

void GeneralSettings::slotUpdateChannelChanged()
{
    const QString channel = channelOfBoxPosition();
    ConfigFile cfgFile;
    const QString currentChannel = cfgFile.currentUpdateChannel();
    // Choosing the stored channel again needs neither a question nor a new check.
    if (channel == currentChannel)
        return;
    // Going back to the default channel happens without the confirmation that the other channels
    // need.
    if (channel == cfgFile.defaultUpdateChannel()) {
        restoreUpdateChannel();
        return;
    }
    _ui->restoreUpdateChannelButton->setEnabled(true);

    QString text = tr("The channel determines which upgrades will be offered to install:\n"
                      "- stable: contains tested versions considered reliable\n",
        "starts list of available update channels, stable is always available");
    if (cfgFile.validUpdateChannels().contains(QStringLiteral("enterprise"))) {
        text += tr("- enterprise: contains stable versions for customers.\n\nDowngrading versions is not possible "
                   "immediately: changing from stable to enterprise means waiting for the new enterprise version.",
            "list of available update channels to enterprise users and downgrading warning");
    } else {
        text += tr("- beta: contains versions with new features that may not be tested thoroughly\n- daily: contains "
                   "versions created daily only for testing and development\n\nDowngrading versions is not possible "
                   "immediately: changing from beta to stable means waiting for the new stable version.",
            "list of available update channels to non enterprise users and downgrading warning");
    }
    auto box = new QMessageBox(QMessageBox::Warning, tr("Changing update channel?"), text, QMessageBox::NoButton, this);
    QPushButton *acceptButton = box->addButton(tr("Change update channel"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // The answer arrives after this method has returned, so the lambda keeps its own copies of
    // both channels. Closing the box without a choice also emits finished and takes the cancel
    // branch. The box is freed with deleteLater() because it is still in use inside its own
    // signal.
    connect(box, &QMessageBox::finished, this, [this, box, acceptButton, channel, currentChannel] {
        box->deleteLater();
        if (box->clickedButton() == acceptButton) {
            setAndCheckNewUpdateChannel(channel);
        } else {
            // Blocked so that putting the old entry back does not start another change of channel.
            const QSignalBlocker blocker(_ui->updateChannel);
            _ui->updateChannel->setCurrentText(updateChannelToLocalized(currentChannel));
        }
    });
    box->open();
}

void GeneralSettings::setAndCheckNewUpdateChannel(const QString &channel)
{
    // Stored before the updater is given its address: updateUrl() takes no channel argument, so
    // the new channel has to be in the configuration by then.
    ConfigFile().setUpdateChannel(channel);
    Updater *updater = Updater::instance();
    // qobject_cast gives null for a null updater too, so without an updater both tests fail and
    // the method ends after storing the channel.
    if (auto vuUpdater = qobject_cast<VuUpdater *>(updater)) {
        vuUpdater->setUpdateUrl(Updater::updateUrl());
    } else if (auto sparkleUpdater = qobject_cast<SparkleUpdater *>(updater)) {
        sparkleUpdater->setUpdateUrl(Updater::updateUrl());
    } else {
        return;
    }
    updater->checkForUpdate();
}

void GeneralSettings::restoreUpdateChannel()
{
    const QString defaultChannel = ConfigFile().defaultUpdateChannel();
    _ui->restoreUpdateChannelButton->setEnabled(false);
    {
        // Keeps slotUpdateChannelChanged() from running for this change; the inner scope ends the
        // blocking before the new channel is stored and checked.
        const QSignalBlocker blocker(_ui->updateChannel);
        _ui->updateChannel->setCurrentText(updateChannelToLocalized(defaultChannel));
    }
    setAndCheckNewUpdateChannel(defaultChannel);
}

void GeneralSettings::slotRestoreUpdateChannel()
{
    restoreUpdateChannel();
}

void GeneralSettings::slotUpdateInfo()
{
    Ui &ui = *_ui;
    ConfigFile cfgFile;
    Updater *updater = Updater::instance();
    // Without an updater, or with update checks turned off by configuration, the section is hidden
    // and nothing is connected.
    if (cfgFile.skipUpdateCheck() || !updater) {
        ui.updatesContainer->hide();
        ui.checkUpdateLinkButton->hide();
        return;
    }
    // This method runs many times, and Qt::UniqueConnection keeps one click from starting several
    // checks.
    connect(
        ui.updateButton, &QAbstractButton::clicked, this, &GeneralSettings::slotUpdateCheckNow, Qt::UniqueConnection);
    connect(ui.autoCheckForUpdatesCheckBox, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleAutoUpdateCheck, Qt::UniqueConnection);
    ui.autoCheckForUpdatesCheckBox->setChecked(cfgFile.autoUpdateCheck());

    // Called on the spot to build the text. A channel without a translation is shown under its raw
    // name.
    const QString enterpriseNote = [&] {
        const QString channel = cfgFile.currentUpdateChannel();
        const QString shown = updateChannelToLocalized(channel);
        return tr("Connected to an enterprise system. Update channel (%1) cannot be changed.")
            .arg(shown.isEmpty() ? channel : shown);
    }();

    if (auto vuUpdater = qobject_cast<VuUpdater *>(updater)) {
        connect(
            vuUpdater, &VuUpdater::downloadStateChanged, this, &GeneralSettings::slotUpdateInfo, Qt::UniqueConnection);
        connect(ui.restartButton, &QAbstractButton::clicked, vuUpdater, &VuUpdater::slotStartInstaller,
            Qt::UniqueConnection);
        QString status = vuUpdater->statusString(VuUpdater::LinkFormat);
        if (cfgFile.serverHasValidSubscription())
            status += QStringLiteral("<br/>%1").arg(enterpriseNote);
        Theme::replaceLinkColorStringBackgroundAware(status);
        // QLabel emits linkActivated just when it does not open links itself.
        ui.updateStateLabel->setOpenExternalLinks(false);
        // Qt::UniqueConnection does not work with lambdas, so the previous connection is kept and
        // cut by hand. Otherwise one click would open as many browser pages as there had been
        // updates of the status.
        disconnect(_updateInfoLinkConnection);
        _updateInfoLinkConnection = connect(ui.updateStateLabel, &QLabel::linkActivated, this,
            [](const QString &link) { Utility::openBrowser(QUrl(link, QUrl::TolerantMode)); });
        ui.updateStateLabel->setText(status);
        ui.updateStateLabel->show();
        const auto state = vuUpdater->downloadState();
        // Once an update is downloaded, the restart button appears and a new check is disabled.
        // While checking or downloading, neither action is offered.
        ui.restartButton->setVisible(state == VuUpdater::UpdateDownloaded);
        ui.updateButton->setEnabled(state != VuUpdater::Checking && state != VuUpdater::DownloadInProgress
            && state != VuUpdater::UpdateDownloaded);
    } else if (auto sparkleUpdater = qobject_cast<SparkleUpdater *>(updater)) {
        connect(sparkleUpdater, &SparkleUpdater::statusChanged, this, &GeneralSettings::slotUpdateInfo,
            Qt::UniqueConnection);
        QString status = sparkleUpdater->statusString();
        if (cfgFile.serverHasValidSubscription()) {
            // The added line has to match the kind of text: HTML ignores a newline, so rich text
            // needs a break tag, while plain text takes the newline.
            status += Qt::mightBeRichText(status) ? QStringLiteral("<br/>") : QStringLiteral("\n");
            status += tr("Connected to an enterprise system. Update channel (%1) cannot be changed.")
                          .arg(cfgFile.currentUpdateChannel());
        }
        ui.updateStateLabel->setText(status);
        ui.restartButton->hide();
        // Relies on the order of the enum: the states declared before Busy are the ones that allow
        // a new check.
        ui.updateButton->setEnabled(sparkleUpdater->state() < SparkleUpdater::Busy);
    }
}

void GeneralSettings::slotUpdateCheckNow()
{
    Updater *updater = Updater::instance();
    if (!updater || ConfigFile().skipUpdateCheck())
        return;
    // Disabled before the check starts, so a second click cannot start another one.
    // slotUpdateInfo() sets the button again from the updater's state.
    _ui->updateButton->setEnabled(false);
    // The feed-driven updater shows the check's progress in the status label (slotUpdateInfo).
    if (qobject_cast<SparkleUpdater *>(updater))
        _ui->updateStateLabel->hide();
    updater->checkForUpdate();
}

void GeneralSettings::slotToggleAutoUpdateCheck()
{
    ConfigFile().setAutoUpdateCheck(_ui->autoCheckForUpdatesCheckBox->isChecked());
}

// Debug archive

void GeneralSettings::slotCreateDebugArchive()
{
    auto dialog = new QFileDialog(this, tr("Create Debug Archive"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        tr("Zip Archives") + QStringLiteral(" (*.zip)"));
    // Save mode accepts a file that does not exist yet.
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted when the user confirms a file; cancelling the dialog ends without any further step.
    connect(dialog, &QFileDialog::fileSelected, this,
        [this](const QString &file) { createDebugArchiveAt(QUrl::fromLocalFile(file)); });
    dialog->open();
}

void GeneralSettings::createDebugArchiveAt(const QUrl &url)
{
    // An address that is not local or has no path is dropped silently: no message appears and
    // debugArchiveFinished is not emitted.
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return;
    // The archive is written beside the target and then takes its place; access is granted for a
    // target that does not exist yet when its folder does.
    const QString target = url.toLocalFile();
    // Held by a shared_ptr so that the handler below can keep a copy after this method has
    // returned.
    std::shared_ptr<Utility::MacSandboxSecurityScopedAccess> access
        = Utility::MacSandboxSecurityScopedAccess::create(QUrl::fromLocalFile(target));
    // Refused access is reported to the user, but debugArchiveFinished is not emitted here either.
    if (!access || !access->isValid()) {
        auto box = new QMessageBox(QMessageBox::Critical, tr("Failed to Access File"),
            tr("Could not access the selected location. Please try again or choose a different location."),
            QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }

    // Stays disabled until the handler below runs, so the button cannot start a second archive in
    // the meantime.
    _ui->debugArchiveButton->setEnabled(false);
    auto watcher = new QFutureWatcher<QString>(this);
    // The access lasts until the archive is written and in place.
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, target, access] {
        watcher->deleteLater();
        _ui->debugArchiveButton->setEnabled(true);
        // An empty result means success; any other text is the error to show.
        const QString message = watcher->result();
        auto box = message.isEmpty()
            ? new QMessageBox(QMessageBox::Information, tr("Debug Archive Created"),
                tr("Redact information deemed sensitive before sharing! Debug archive created at %1").arg(target),
                QMessageBox::Ok, this)
            : new QMessageBox(
                QMessageBox::Critical, tr("Failed to create debug archive"), message, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        // Emitted once the message box is open, without waiting for the user to close it.
        Q_EMIT debugArchiveFinished(target, message);
    });
    // Set after the handler is connected, so a quick finish is not missed. collect() is evaluated
    // here, on the calling thread, as an argument; just write() runs on the worker thread, with
    // its own copies of the target and the collected data.
    watcher->setFuture(QtConcurrent::run(&DebugArchive::write, target, DebugArchive::collect(_folderMan)));
}

} // namespace Qiv

#include "moc_generalsettings.cpp"
