// The general settings page's hand-built form: its group boxes, their widgets, and the tab order.
#include "settings/generalsettings_ui.h"

#include "helpers/guiutility.h"
#include "style/linkbutton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Qiv {

namespace {

// Builds a widget of the requested type, passes the remaining arguments to its constructor and
// gives it an object name. Each call below ends with a parent widget, and that parent deletes the
// widget, so the returned pointer does not own it. Leaving the parent out would put the caller in
// charge of the lifetime.
template<typename Widget, typename... Args>
Widget *named(const char *objectName, Args &&...args)
{
    auto widget = new Widget(std::forward<Args>(args)...);
    // The object name is independent of the member that holds the pointer. For instance,
    // updatesFrame is named "updates_frame", so a lookup by name has to use the string given here.
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

} // namespace

// Builds the whole form on the page. The grid has to exist first because each group helper puts
// its box into it. The helpers use separate rows: 0 general, 1 advanced, 2 updates, 3 update
// channel, 4 data protection, 5 footer, 6 spacer. A new section needs a free row, or it will
// overlap another.
void GeneralSettings::Ui::setupUi(GeneralSettings *page)
{
    page->setObjectName(QStringLiteral("Qiv__GeneralSettings"));
    page->setWindowTitle(GeneralSettings::tr("Form"));
    page->resize(601, 700);
    // Passing the page to the constructor installs the grid as the page's layout, so widgets added
    // later are arranged without a further setLayout() call.
    grid = new QGridLayout(page);
    grid->setContentsMargins(24, 0, 24, 24);
    grid->setSpacing(16);

    setupGeneralGroup(page);
    setupAdvancedGroup(page);
    setupUpdateGroup(page);
    setupUpdatesFrame(page);
    setupDataProtectionGroup(page);
    setupFooter(page);
    // Has to run last: it reads pointers that the general, advanced and updates frame helpers
    // assign.
    setupTabOrder();
}

// Looks texts up in the translation context of GeneralSettings, so the form shares its
// translations with the page's own code.
QString GeneralSettings::Ui::tr(const char *text)
{
    return GeneralSettings::tr(text);
}

// Creates a group box whose title is a separate QLabel at the top of its content, not the box's
// built-in title. The label is handed back through `titleLabel`, and `title` must arrive
// untranslated because it is translated here. The box always gets a QVBoxLayout, which two callers
// rely on when they cast layout(). The caller still has to add the box to the grid.
QGroupBox *GeneralSettings::Ui::groupWithTitle(
    GeneralSettings *page, const char *name, const char *titleName, const char *title, QLabel *&titleLabel)
{
    auto box = named<QGroupBox>(name, page);
    auto layout = new QVBoxLayout(box);
    titleLabel = named<QLabel>(titleName, tr(title), box);
    layout->addWidget(titleLabel);
    return box;
}

void GeneralSettings::Ui::setupGeneralGroup(GeneralSettings *page)
{
    generalGroupBox
        = groupWithTitle(page, "generalGroupBox", "generalGroupBoxTitle", "General settings", generalGroupBoxTitle);
    generalGroupBox->setMinimumWidth(250);
    auto generalLayout = generalGroupBox->layout();
    autostartCheckBox = named<QCheckBox>("autostartCheckBox", tr("&Launch on System Startup"), generalGroupBox);
    serverNotificationsCheckBox
        = named<QCheckBox>("serverNotificationsCheckBox", tr("Show Server &Notifications"), generalGroupBox);
    callNotificationsCheckBox
        = named<QCheckBox>("callNotificationsCheckBox", tr("Show Call Notifications"), generalGroupBox);
    monoIconsCheckBox = named<QCheckBox>("monoIconsCheckBox", tr("Use &Monochrome Icons"), generalGroupBox);
    monoIconsCheckBox->setToolTip(tr("For System Tray"));
    chatNotificationsCheckBox
        = named<QCheckBox>("chatNotificationsCheckBox", tr("Show Chat Notifications"), generalGroupBox);
    // The order of this list is the order on screen, below the title label. It differs from the
    // tab order set in setupTabOrder().
    for (QWidget *widget : std::initializer_list<QWidget *> {autostartCheckBox, serverNotificationsCheckBox,
             callNotificationsCheckBox, monoIconsCheckBox, chatNotificationsCheckBox})
        generalLayout->addWidget(widget);
    grid->addWidget(generalGroupBox, 0, 0);
}

void GeneralSettings::Ui::setupAdvancedGroup(GeneralSettings *page)
{
    advancedGroupBox
        = groupWithTitle(page, "advancedGroupBox", "advancedGroupBoxTitle", "Advanced", advancedGroupBoxTitle);
    // layout() returns a plain QLayout, which has no addLayout(), and this group nests rows. The
    // cast holds because groupWithTitle() installs a QVBoxLayout; changing the layout type there
    // would break it without a compile error.
    auto advancedLayout = static_cast<QVBoxLayout *>(advancedGroupBox->layout());
    // Created without a parent; addLayout() below hands it to the group's layout, which then owns
    // it.
    newFolderLimitLayout = new QHBoxLayout;
    newFolderLimitCheckBox = named<QCheckBox>("newFolderLimitCheckBox",
        tr("Ask for confirmation before synchronizing new folders larger than"), advancedGroupBox);
    newFolderLimitCheckBox->setChecked(true);
    newFolderLimitSpinBox = named<QSpinBox>("newFolderLimitSpinBox", advancedGroupBox);
    // The range has to be set before any larger value. A QSpinBox stops at 99 by default, so a
    // limit of 500 would be cut to 99 without this call. With it, values above 999999 are cut to
    // 999999.
    newFolderLimitSpinBox->setRange(0, 999999);
    newFolderLimitSpinBox->setValue(99);
    // The limit can be edited only while its check box is ticked. toggled() fires only on a
    // change, so the starting states have to agree by themselves: the box was ticked above and a
    // new spin box is enabled.
    QObject::connect(newFolderLimitCheckBox, &QAbstractButton::toggled, newFolderLimitSpinBox, &QWidget::setEnabled);
    newFolderLimitLayout->addWidget(newFolderLimitCheckBox);
    newFolderLimitLayout->addWidget(newFolderLimitSpinBox);
    newFolderLimitLayout->addWidget(new QLabel(tr("MB"), advancedGroupBox));
    advancedLayout->addLayout(newFolderLimitLayout);
    existingFolderLimitCheckBox = named<QCheckBox>("existingFolderLimitCheckBox",
        tr("Notify when synchronised folders grow larger than specified limit"), advancedGroupBox);
    stopExistingFolderNowBigSyncCheckBox = named<QCheckBox>("stopExistingFolderNowBigSyncCheckBox",
        tr("Automatically disable synchronisation of folders that overcome limit"), advancedGroupBox);
    newExternalStorage = named<QCheckBox>(
        "newExternalStorage", tr("Ask for confirmation before synchronizing external storages"), advancedGroupBox);
    moveFilesToTrashCheckBox
        = named<QCheckBox>("moveFilesToTrashCheckBox", tr("Move removed files to trash"), advancedGroupBox);
    showInExplorerNavigationPaneCheckBox = named<QCheckBox>("showInExplorerNavigationPaneCheckBox",
        tr("Show sync folders in &Explorer's navigation pane"), advancedGroupBox);
    for (QWidget *widget :
        std::initializer_list<QWidget *> {existingFolderLimitCheckBox, stopExistingFolderNowBigSyncCheckBox,
            newExternalStorage, moveFilesToTrashCheckBox, showInExplorerNavigationPaneCheckBox})
        advancedLayout->addWidget(widget);
    // The row is wrapped in a widget, not just a layout, so it can be hidden or disabled as a
    // unit. No member keeps the pointer; after setup it is reached through its parent or its
    // object name.
    auto pollWidget = named<QWidget>("horizontalLayoutWidget_remotePollInterval", advancedGroupBox);
    auto pollRow = new QHBoxLayout(pollWidget);
    pollRow->addWidget(named<QLabel>("remotePollIntervalLabel", tr("Server poll interval"), pollWidget));
    remotePollIntervalSpinBox = named<QSpinBox>("remotePollIntervalSpinBox", pollWidget);
    // Five seconds is the shortest interval the control accepts: setting 3 gives 5. The spin box
    // starts at 0, so this call itself raises its value to 5.
    remotePollIntervalSpinBox->setRange(5, 999999);
    remotePollIntervalSpinBox->setSingleStep(1);
    pollRow->addWidget(remotePollIntervalSpinBox);
    // The link is part of the translatable text, so each translation has to carry the anchor as
    // well.
    labelInterval = named<QLabel>("labelInterval",
        tr("seconds (if <a href=\"https://merrixdesk.invalid/client-push\">Client Push</a> is unavailable)"),
        pollWidget);
    labelInterval->setTextFormat(Qt::RichText);
    // QLabel emits linkActivated() only while openExternalLinks is off, which is its default;
    // turning it on would bypass this handler. The label is also the context object, so the
    // connection ends with it.
    QObject::connect(labelInterval, &QLabel::linkActivated, labelInterval,
        [](const QString &link) { Utility::openBrowser(QUrl(link, QUrl::TolerantMode)); });
    pollRow->addWidget(labelInterval);
    advancedLayout->addWidget(pollWidget);
    auto buttonRow = new QHBoxLayout;
    ignoredFilesButton = named<QPushButton>("ignoredFilesButton", tr("Edit &Ignored Files"), advancedGroupBox);
    debugArchiveButton = named<QPushButton>("debugArchiveButton", tr("Create Debug Archive"), advancedGroupBox);
    buttonRow->addWidget(ignoredFilesButton);
    buttonRow->addWidget(debugArchiveButton);
    advancedLayout->addLayout(buttonRow);
    grid->addWidget(advancedGroupBox, 1, 0);
}

// Builds the box for the update check and its status text. The quota warning check box is also
// placed here, not with the other notification options.
void GeneralSettings::Ui::setupUpdateGroup(GeneralSettings *page)
{
    updateGroupBox = groupWithTitle(page, "updateGroupBox", "updateGroupBoxTitle", "Updates", updateGroupBoxTitle);
    auto updateLayout = updateGroupBox->layout();
    autoCheckForUpdatesCheckBox
        = named<QCheckBox>("autoCheckForUpdatesCheckBox", tr("&Automatically check for updates"), updateGroupBox);
    autoCheckForUpdatesCheckBox->setChecked(true);
    checkUpdateLinkButton = named<LinkButton>("checkUpdateLinkButton", updateGroupBox);
    checkUpdateLinkButton->setText(tr("Check Now"));
    quotaWarningNotificationsCheckBox = named<QCheckBox>(
        "quotaWarningNotificationsCheckBox", tr("Show &Quota Warning Notifications"), updateGroupBox);
    updateStateLabel = named<QLabel>("updateStateLabel", updateGroupBox);
    updateStateLabel->setWordWrap(true);
    // Links in the status text are reported through linkActivated() and not opened by the label,
    // so a click has an effect only where that signal is connected.
    updateStateLabel->setOpenExternalLinks(false);
    for (QWidget *widget :
        std::initializer_list<QWidget *> {autoCheckForUpdatesCheckBox, static_cast<QWidget *>(checkUpdateLinkButton),
            quotaWarningNotificationsCheckBox, static_cast<QWidget *>(updateStateLabel)})
        updateLayout->addWidget(widget);
    grid->addWidget(updateGroupBox, 2, 0);
}

// Builds the channel controls in a container nested inside an outer frame, so hiding updatesFrame
// hides all of them. The container's grid has three columns; in its middle row only the first is
// filled.
void GeneralSettings::Ui::setupUpdatesFrame(GeneralSettings *page)
{
    updatesFrame = named<QFrame>("updates_frame", page);
    auto framesLayout = new QVBoxLayout(updatesFrame);
    updatesContainer = named<QFrame>("updatesContainer", updatesFrame);
    auto containerLayout = new QGridLayout(updatesContainer);
    updateChannelLabel = named<QLabel>("updateChannelLabel", tr("Update channel"), updatesContainer);
    updateChannel = named<QComboBox>("updateChannel", updatesContainer);
    // The entries are translated display text, so their wording depends on the language while
    // their positions do not: 0 is stable, 1 is beta. Filling the empty box selects entry 0.
    updateChannel->addItems({tr("stable"), tr("beta")});
    // The single ampersand makes R the keyboard shortcut, and the doubled one prints a literal
    // ampersand: the button reads "Restart & Update".
    restartButton = named<QPushButton>("restartButton", tr("&Restart && Update"), updatesContainer);
    updateButton = named<QPushButton>("updateButton", tr("Check Now"), updatesContainer);
    usageDocumentationButton
        = named<QPushButton>("usageDocumentationButton", tr("Usage Documentation"), updatesContainer);
    legalNoticeButton = named<QPushButton>("legalNoticeButton", tr("Legal Notice"), updatesContainer);
    restoreUpdateChannelButton
        = named<QPushButton>("restoreUpdateChannelButton", tr("Restore &Default"), updatesContainer);
    // Starts disabled, so it ignores clicks until other code enables it.
    restoreUpdateChannelButton->setEnabled(false);
    containerLayout->addWidget(updateChannelLabel, 0, 0);
    containerLayout->addWidget(updateChannel, 0, 1);
    containerLayout->addWidget(restartButton, 0, 2);
    containerLayout->addWidget(updateButton, 1, 0);
    containerLayout->addWidget(usageDocumentationButton, 2, 0);
    containerLayout->addWidget(legalNoticeButton, 2, 1);
    containerLayout->addWidget(restoreUpdateChannelButton, 2, 2);
    framesLayout->addWidget(updatesContainer);
    grid->addWidget(updatesFrame, 3, 0);
}

void GeneralSettings::Ui::setupDataProtectionGroup(GeneralSettings *page)
{
    dataProtectionGroupBox = groupWithTitle(
        page, "dataprotection_groupbox", "dataProtectionGroupBoxTitle", "Data Protection", dataProtectionGroupBoxTitle);
    // The QVBoxLayout type is needed for the addLayout() call that appends the link row below.
    auto dataLayout = static_cast<QVBoxLayout *>(dataProtectionGroupBox->layout());
    sendNecessaryDataCheckBox
        = named<QCheckBox>("sendNecessaryData_checkbox", tr("Necessary data"), dataProtectionGroupBox);
    sendNecessaryDataCheckBox->setChecked(true);
    necessaryDataLabel = named<QLabel>("necessaryDataLabel",
        tr("Required to ensure that the software can be used as expected"), dataProtectionGroupBox);
    necessaryDataLabel->setWordWrap(true);
    sendAnonymousDataCheckBox
        = named<QCheckBox>("sendAnonymousData_checkbox", tr("Send anonymous use"), dataProtectionGroupBox);
    sendAnonymousDataCheckBox->setChecked(true);
    anonymousDataLabel = named<QLabel>("anonymousDataLabel",
        tr("This helps us to optimize the software and to better identify system crashes and unexpected errors."),
        dataProtectionGroupBox);
    anonymousDataLabel->setWordWrap(true);
    for (QWidget *widget : std::initializer_list<QWidget *> {static_cast<QWidget *>(sendNecessaryDataCheckBox),
             static_cast<QWidget *>(necessaryDataLabel), static_cast<QWidget *>(sendAnonymousDataCheckBox),
             static_cast<QWidget *>(anonymousDataLabel)})
        dataLayout->addWidget(widget);
    auto linkRow = new QHBoxLayout;
    linkRow->setSpacing(12);
    linkRow->setContentsMargins(0, 5, 0, 0);
    legalNoticeLinkButton = named<LinkButton>("legalNoticeLinkButton", dataProtectionGroupBox);
    legalNoticeLinkButton->setText(tr("Legal Notice"));
    privacyLinkButton = named<LinkButton>("privacyLinkButton", dataProtectionGroupBox);
    privacyLinkButton->setText(tr("Privacy Policy"));
    openSourceLinkButton = named<LinkButton>("openSourceLinkButton", dataProtectionGroupBox);
    openSourceLinkButton->setText(tr("Open Source Software"));
    linkRow->addWidget(legalNoticeLinkButton);
    linkRow->addWidget(privacyLinkButton);
    linkRow->addWidget(openSourceLinkButton);
    // The stretch takes the spare width, which keeps the three links together at the leading edge.
    linkRow->addStretch();
    dataLayout->addLayout(linkRow);
    grid->addWidget(dataProtectionGroupBox, 4, 0);
}

void GeneralSettings::Ui::setupFooter(GeneralSettings *page)
{
    footerFrame = named<QFrame>("footer_frame", page);
    auto footerLayout = new QHBoxLayout(footerFrame);
    infoAndUpdatesLabel = named<QLabel>("infoAndUpdatesLabel", QStringLiteral("Desktop client x.x.x"), footerFrame);
    moreInfoLinkButton = named<LinkButton>("moreInfoLinkButton", footerFrame);
    moreInfoLinkButton->setText(tr("More Information"));
    footerLayout->addWidget(infoAndUpdatesLabel);
    footerLayout->addWidget(moreInfoLinkButton);
    grid->addWidget(footerFrame, 5, 0);
    // The expanding spacer absorbs extra height, so the sections stay at the top when the window
    // grows. The grid takes ownership of the item.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0);
}

// Each call moves its second widget directly behind its first, so the pairs form a chain and have
// to stay in this order. Widgets not listed keep their creation order after the chain: Tab goes
// from the server notifications box to the monochrome icons box, and the call notifications box
// follows only after restartButton.
void GeneralSettings::Ui::setupTabOrder()
{
    QWidget::setTabOrder(autostartCheckBox, serverNotificationsCheckBox);
    QWidget::setTabOrder(serverNotificationsCheckBox, monoIconsCheckBox);
    // Focus reaches this button before the folder limit controls, although it is displayed below
    // them.
    QWidget::setTabOrder(monoIconsCheckBox, ignoredFilesButton);
    QWidget::setTabOrder(ignoredFilesButton, newFolderLimitCheckBox);
    QWidget::setTabOrder(newFolderLimitCheckBox, newFolderLimitSpinBox);
    QWidget::setTabOrder(newFolderLimitSpinBox, restartButton);
}

} // namespace Qiv
