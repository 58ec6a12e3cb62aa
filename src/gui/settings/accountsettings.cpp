/*
 * Sets up the page of one account: the constructor builds the widgets and then wires the folder
 * list, the notices, the encryption message and the account status to them step by step. The
 * folder model is the hub. Clicks in the notices go to its slots, and its change signals come back
 * to refresh the notices and the list's size. Account state changes and new quota figures both end
 * in the status line, and quota updates are switched with the page's visibility. A style change
 * recolours the page first and is then passed on to the delegate.
 */
#include "settings/accountsettings.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/theme.h"
#include "dialogs/tooltipupdater.h"
#include "e2ee/clientsideencryption.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "settings/accountsettings_p.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "settings/mousecursorchanger.h"
#include "style/basetheme.h"
#include "tray/systray.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QPushButton>

namespace Qiv {

// Debug messages are off by default at this level, so the error text that showConnectionLabel logs
// appears only when a logging rule enables it.
Q_LOGGING_CATEGORY(lcAccountSettings, "corvyn.gui.account.settings", QtInfoMsg)

using namespace AccountSettingsDetail;

namespace {

// Fixed, so that a long status text or folder name does not widen the page's size hint.
constexpr int pageWidth = 720;

} // namespace

// `accountState` must not be null, because the setup steps dereference it without a check. The two
// managers and the tray are kept as QPointer, which turns null when the object is deleted, so
// later uses have to test them.
AccountSettings::AccountSettings(
    AccountState *accountState, FolderMan *folderMan, AccountManager *accountManager, Systray *tray, QWidget *parent)
    : QWidget(parent)
    , _accountState(accountState)
    , _folderMan(folderMan)
    , _accountManager(accountManager)
    , _tray(tray)
    , _model(new FolderStatusModel(folderMan))
    , _delegate(new FolderStatusDelegate)
    , _userInfo(accountState, false, true)
    , _folderUrlChooser([this](QWidget *parent, const QString &caption, const QUrl &start,
                            const std::function<void(const QUrl &chosen)> &chosen) {
        // This `parent` is the widget given at each call and hides the constructor's argument of
        // the same name.
        Utility::openDirectoryDialog(parent, caption, start, this, chosen);
    })
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Qiv__AccountSettings"));

    // Has to come first: the widget pointers have no initial value, and the next step already
    // dereferences `_folderList`.
    buildForm();
    setupFolderList();
    setupShortcuts();
    setupSelectiveSyncNotices();
    setupEncryptionPanel();
    setupAccountStatus();
    // Runs after the status line got its text and style, because it recolours the links in that
    // text and checks that style for an error box.
    customizeStyle();
    connectEncryptionTokenDiscovery();
}

void AccountSettings::setupFolderList()
{
    // The account is set before the connections below exist, so signals sent during this call do
    // not reach them.
    _model->setAccountState(_accountState);
    // setModel and setItemDelegate take no ownership; the page as parent is what deletes both
    // objects.
    _model->setParent(this);
    _delegate->setParent(this);
    connect(this, &AccountSettings::styleChanged, _delegate, &FolderStatusDelegate::slotStyleChanged);
    _folderList->header()->hide();
    _folderList->setAutoFillBackground(false);
    _folderList->viewport()->setAutoFillBackground(false);
    _folderList->setItemDelegate(_delegate);
    _folderList->setModel(_model);
    _folderList->setMinimumWidth(300);
    new ToolTipUpdater(_folderList);
    // Without tracking, move events would arrive only while a mouse button is held down.
    _folderList->setMouseTracking(true);
    _folderList->setAttribute(Qt::WA_Hover, true);
    // Hover events reach the list's viewport, whose coordinates are the rows'.
    _folderList->viewport()->installEventFilter(new MouseCursorChanger(_folderList, _model, this));

    connect(_folderList, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(_folderList, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(_folderList, &FolderStatusView::rowTriggered, this, &AccountSettings::slotFolderRowTriggered);
    connect(_folderList, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_folderList, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, _folderList, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    // Covers the rows the model holds already, whose insertion the next connection comes too late
    // to report.
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    // Both signals have the same signature and fit one list; modelReset has another and needs its
    // own line. updateGeometry makes the layout ask for the list's size hint again once the number
    // of rows has changed.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(_model, signal, _folderList, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::modelReset, _folderList, &QWidget::updateGeometry);
}

void AccountSettings::setupShortcuts()
{
    auto syncNow = new QAction(this);
    syncNow->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNow, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    // The action is in no menu and on no button; adding it to the page is what makes its shortcut
    // work.
    addAction(syncNow);
    auto syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this,
        &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);
}

void AccountSettings::setupSelectiveSyncNotices()
{
    slotHideSelectiveSyncWidget();
    _bigFolderUi->hide();
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Slots of one signal run in the order they were connected. The notice is therefore hidden
    // first, and a refresh caused by the model's apply or reset comes afterwards and decides what
    // stays visible.
    connect(_selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    // connect would fail with a warning on a null sender.
    if (_folderMan)
        connect(_folderMan, &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);
}

void AccountSettings::setupEncryptionPanel()
{
    if (_accountState->isConnected())
        setupE2eEncryption();
    else
        _encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    // From here on the label reads its text as HTML, so text from outside must be escaped before
    // it is set.
    _encryptionMessageLabel->setTextFormat(Qt::RichText);
    _encryptionMessageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(_encryptionMessageLabel, &QLabel::linkActivated, this,
        [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    _encryptionMessageButtonsLayout->addStretch();
    setEncryptionMessageIcon({});
}

void AccountSettings::setupAccountStatus()
{
    _connectLabel->setText(tr("No account configured."));
    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    // The signal reports changes only. Without this first call, an account that is already
    // connected would keep the placeholder text until its next change.
    slotAccountStateChanged();
    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);
}

void AccountSettings::connectEncryptionTokenDiscovery()
{
    // Without a tray there is nobody to show the busy dialog, so the discovery signals stay
    // unconnected.
    if (!_tray)
        return;
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, _tray,
        &Systray::createEncryptionTokenDiscoveryDialog);
    connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, _tray,
        &Systray::destroyEncryptionTokenDiscoveryDialog);
}

AccountSettings::~AccountSettings() = default;

QSize AccountSettings::sizeHint() const
{
    // Takes only the height from the content: a layout that asks for 500 by 900 gives 720 by 900.
    return {pageWidth, layout() ? layout()->sizeHint().height() : QWidget::sizeHint().height()};
}

bool AccountSettings::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        // Asks isVisible() and not the event's type, because minimising the window also sends a
        // Hide event while the page still counts as visible; the quota updates then go on.
        _userInfo.setActive(isVisible());
        // With at most two top-level rows, such as one sync folder and the add-folder row, the
        // first is opened at once. With three or more, the rows stay as they are.
        if (event->type() == QEvent::Show && _model->rowCount() <= 2)
            _folderList->setExpanded(_model->index(0, 0), true);
    }
    // Passed on in every case, since QWidget does its own handling of showing and hiding here.
    return QWidget::event(event);
}

void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    Q_EMIT styleChanged();
}

void AccountSettings::customizeStyle()
{
    const auto theme = BaseTheme::instance();
    setAutoFillBackground(true);
    // The two colours are those of buttons and of the window; the window colour is what the
    // automatic fill paints.
    setPalette(QPalette(QColor(0, 0, 10), QColor(theme->dialogBackgroundColor())));

    QString text = _connectLabel->text();
    Theme::replaceLinkColorString(text, QColor(theme->linkColor()));
    _connectLabel->setText(text);
    // A background colour marks the red error box of showConnectionLabel, whose white text must
    // survive a theme change.
    if (!_connectLabel->styleSheet().contains(QLatin1String("background-color")))
        _connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme->fontColor()));

    const QString color = QStringLiteral("color: %1;").arg(theme->fontColor());
    for (QLabel *label : {_syncFoldersPanelTitle, _fileProviderPanelTitle, _connectionSettingsPanelTitle,
             _encryptionMessageLabel, _selectiveSyncLabel})
        label->setStyleSheet(color);
    // For the list alone: a style sheet that reached its scroll bars would have the style sheet
    // engine paint their thumbs in the page's colour.
    _folderList->setStyleSheet(
        QStringLiteral("QTreeView { background: %1; %2; }").arg(theme->dialogBackgroundColor(), fontStyleSheet()));
    _selectiveSyncButtons->layout()->setSpacing(16);
}

} // namespace Qiv

#include "moc_accountsettings.cpp"
