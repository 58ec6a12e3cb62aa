/*
 * Declares GeneralSettings::Ui, a plain holder of widget pointers together with the code that
 * fills them in. The one entry point is setupUi(), which runs the private section steps, and each
 * step stores what it creates in the public members. Those members are null until then, so code
 * that reaches into the form has to come after setupUi().
 */
#pragma once

// The widgets of the general settings page's hand-built form; not part of its interface.

#include "settings/generalsettings.h"

// Forward declarations are enough because only pointers are stored here. A source file that calls
// into one of these widgets has to include its Qt header itself.
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;

namespace Qiv {

class LinkButton;

// The struct has no destructor and holds raw pointers, so destroying it deletes no widget.
struct GeneralSettings::Ui
{
    QGridLayout *grid = nullptr;
    QGroupBox *generalGroupBox = nullptr;
    // A group's title is a label of its own. groupWithTitle() returns the group box and hands the
    // label back through its reference parameter, so one call fills both members.
    QLabel *generalGroupBoxTitle = nullptr;
    QCheckBox *autostartCheckBox = nullptr;
    QCheckBox *serverNotificationsCheckBox = nullptr;
    QCheckBox *callNotificationsCheckBox = nullptr;
    QCheckBox *monoIconsCheckBox = nullptr;
    QCheckBox *chatNotificationsCheckBox = nullptr;
    QGroupBox *advancedGroupBox = nullptr;
    QLabel *advancedGroupBoxTitle = nullptr;
    QHBoxLayout *newFolderLimitLayout = nullptr;
    QCheckBox *newFolderLimitCheckBox = nullptr;
    QSpinBox *newFolderLimitSpinBox = nullptr;
    QCheckBox *existingFolderLimitCheckBox = nullptr;
    QCheckBox *stopExistingFolderNowBigSyncCheckBox = nullptr;
    QCheckBox *newExternalStorage = nullptr;
    QCheckBox *moveFilesToTrashCheckBox = nullptr;
    QCheckBox *showInExplorerNavigationPaneCheckBox = nullptr;
    QSpinBox *remotePollIntervalSpinBox = nullptr;
    QLabel *labelInterval = nullptr;
    QPushButton *ignoredFilesButton = nullptr;
    QPushButton *debugArchiveButton = nullptr;
    QGroupBox *updateGroupBox = nullptr;
    QLabel *updateGroupBoxTitle = nullptr;
    QCheckBox *autoCheckForUpdatesCheckBox = nullptr;
    LinkButton *checkUpdateLinkButton = nullptr;
    QCheckBox *quotaWarningNotificationsCheckBox = nullptr;
    QLabel *updateStateLabel = nullptr;
    QFrame *updatesFrame = nullptr;
    QFrame *updatesContainer = nullptr;
    QLabel *updateChannelLabel = nullptr;
    QComboBox *updateChannel = nullptr;
    QPushButton *restartButton = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *usageDocumentationButton = nullptr;
    QPushButton *legalNoticeButton = nullptr;
    QPushButton *restoreUpdateChannelButton = nullptr;
    QGroupBox *dataProtectionGroupBox = nullptr;
    QLabel *dataProtectionGroupBoxTitle = nullptr;
    QCheckBox *sendNecessaryDataCheckBox = nullptr;
    QLabel *necessaryDataLabel = nullptr;
    QCheckBox *sendAnonymousDataCheckBox = nullptr;
    QLabel *anonymousDataLabel = nullptr;
    LinkButton *legalNoticeLinkButton = nullptr;
    LinkButton *privacyLinkButton = nullptr;
    LinkButton *openSourceLinkButton = nullptr;
    QFrame *footerFrame = nullptr;
    QLabel *infoAndUpdatesLabel = nullptr;
    LinkButton *moreInfoLinkButton = nullptr;

    void setupUi(GeneralSettings *page);

private:
    // Unqualified tr() calls inside Ui's members find this one first, ahead of any tr() of the
    // enclosing class.
    static QString tr(const char *text);
    /// A group box with a vertical layout and its title label.
    static QGroupBox *groupWithTitle(
        GeneralSettings *page, const char *name, const char *titleName, const char *title, QLabel *&titleLabel);
    // The steps of setupUi(): each section creates its widgets and takes its row of the grid.
    void setupGeneralGroup(GeneralSettings *page);
    void setupAdvancedGroup(GeneralSettings *page);
    void setupUpdateGroup(GeneralSettings *page);
    void setupUpdatesFrame(GeneralSettings *page);
    void setupDataProtectionGroup(GeneralSettings *page);
    void setupFooter(GeneralSettings *page);
    // Gets no page, unlike the other steps, so the widgets it can reach are those already stored
    // in the members.
    void setupTabOrder();
};

} // namespace Qiv
