#include "settings/accountsettings.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "accounts/accountstate.h"
#include "asserts.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "dialogs/sslbutton.h"
#include "dialogs/tooltipupdater.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptfolderjob.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "integration/fileprovider.h"
#include "integration/fileprovidersettingscontroller.h"
#include "macsandboxpersistentaccess.h"
#include "macsandboxsecurityscopedaccess.h"
#include "settings/foldercreationdialog.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/ignorelisttablewidget.h"
#include "settings/mousecursorchanger.h"
#include "settings/networksettings.h"
#include "style/basetheme.h"
#include "syncjournalfilerecord.h"
#include "tray/systray.h"
#include "utility.h"
#include "vfs.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScopeGuard>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtMath>

namespace Qiv {

Q_LOGGING_CATEGORY(lcAccountSettings, "corvyn.gui.account.settings", QtInfoMsg)

namespace {

constexpr int pageWidth = 720;
/// The room that a line edit keeps on each side of its text, besides its frame.
constexpr int lineEditHorizontalMargin = 4;
const QString folderLinkSeparator = QStringLiteral("?folder=");

QFrame *panel(const QString &name, QWidget *parent)
{
    auto frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

/// A titled panel: a bold title and a contents widget below it.
QWidget *addTitledContents(QFrame *frame, QLabel *title, const QString &contentsName)
{
    QFont font = title->font();
    font.setWeight(QFont::Weight(700));
    title->setFont(font);
    auto contents = new QWidget(frame);
    contents->setObjectName(contentsName);
    contents->setAutoFillBackground(false);
    contents->setAttribute(Qt::WA_StyledBackground, false);
    contents->setContentsMargins(0, 0, 0, 0);
    auto layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(contents);
    return contents;
}

QString fontStyleSheet()
{
    const auto theme = BaseTheme::instance();
    return theme->fontStyleSheet(
        QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor());
}

/// The folder manager's folders; none in a program that runs without a folder manager.
Folder::Map folderMap()
{
    const auto folderMan = FolderMan::instance();
    return folderMan ? folderMan->map() : Folder::Map();
}

Folder *folderByAlias(const QString &alias)
{
    const auto folderMan = FolderMan::instance();
    return folderMan ? folderMan->folder(alias) : nullptr;
}

/// Whether the account's keys are usable now. After a failed set-up the engine still counts as
/// initialised until the keychain has deleted the mnemonic, although its keys are already gone.
bool keysReady(const ClientSideEncryption &e2e)
{
    return e2e.isInitialized() && (e2e.useTokenBasedEncryption() || !e2e.getPrivateKey().isEmpty());
}

} // namespace

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _accountState(accountState)
    , _model(new FolderStatusModel)
    , _delegate(new FolderStatusDelegate)
    , _userInfo(accountState, false, true)
    , _folderUrlChooser([this](QWidget *parent, const QString &caption, const QUrl &start,
                            const std::function<void(const QUrl &chosen)> &chosen) {
        Utility::openDirectoryDialog(parent, caption, start, this, chosen);
    })
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Qiv__AccountSettings"));

    // The form, from top to bottom.
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    _accountStatusPanel = panel(QStringLiteral("accountStatusPanel"), this);
    auto statusLayout = new QVBoxLayout(_accountStatusPanel);
    _accountStatus = new QWidget(_accountStatusPanel);
    _accountStatus->setObjectName(QStringLiteral("accountStatus"));
    auto accountStatusRow = new QHBoxLayout(_accountStatus);
    _sslButton = new SslButton(_accountStatus);
    _sslButton->setObjectName(QStringLiteral("sslButton"));
    _connectLabel = new QLabel(tr("Connected with <server> as <user>"), _accountStatus);
    _connectLabel->setObjectName(QStringLiteral("connectLabel"));
    _connectLabel->setTextFormat(Qt::RichText);
    _connectLabel->setWordWrap(true);
    // Links reach the browser only through openBrowser, which takes http and https only: the
    // label may carry text from the server.
    connect(_connectLabel, &QLabel::linkActivated, this,
        [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    accountStatusRow->addWidget(_sslButton);
    accountStatusRow->addWidget(_connectLabel, 1);
    statusLayout->addWidget(_accountStatus);
    _encryptionMessage = new QWidget(_accountStatusPanel);
    _encryptionMessage->setObjectName(QStringLiteral("encryptionMessage"));
    auto encryptionLayout = new QHBoxLayout(_encryptionMessage);
    _encryptionMessageIcon = new QLabel(_encryptionMessage);
    _encryptionMessageIcon->setObjectName(QStringLiteral("encryptionMessageIcon"));
    encryptionLayout->addWidget(_encryptionMessageIcon, 0, Qt::AlignTop);
    auto encryptionTextLayout = new QVBoxLayout;
    _encryptionMessageLabel = new QLabel(_encryptionMessage);
    _encryptionMessageLabel->setObjectName(QStringLiteral("encryptionMessageLabel"));
    _encryptionMessageLabel->setWordWrap(true);
    encryptionTextLayout->addWidget(_encryptionMessageLabel);
    _encryptionMessageButtonsLayout = new QHBoxLayout;
    _encryptionMessageButtonsLayout->setObjectName(QStringLiteral("encryptionMessageButtonsLayout"));
    encryptionTextLayout->addLayout(_encryptionMessageButtonsLayout);
    encryptionLayout->addLayout(encryptionTextLayout, 1);
    statusLayout->addWidget(_encryptionMessage);
    layout->addWidget(_accountStatusPanel);

    _fileProviderPanel = panel(QStringLiteral("fileProviderPanel"), this);
    _fileProviderPanelTitle = new QLabel(tr("Virtual files"), _fileProviderPanel);
    _fileProviderPanelTitle->setObjectName(QStringLiteral("fileProviderPanelTitle"));
    QWidget *fileProviderContents
        = addTitledContents(_fileProviderPanel, _fileProviderPanelTitle, QStringLiteral("fileProviderPanelContents"));
    layout->addWidget(_fileProviderPanel);
    if (Mac::FileProvider::available()) {
        auto fileProviderLayout = new QVBoxLayout(fileProviderContents);
        fileProviderLayout->setContentsMargins(0, 0, 0, 0);
        fileProviderLayout->setSpacing(0);
        QQuickWidget *view = Mac::FileProviderSettingsController::instance()->settingsViewWidget(
            Systray::instance()->trayEngine(), _accountState->account()->userIdAtHostWithPort(), fileProviderContents,
            QQuickWidget::SizeRootObjectToView);
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        fileProviderLayout->addWidget(view, 1);
        if (const QQuickItem *root = view->rootObject()) {
            const auto fitHeight = [view, root] { view->setFixedHeight(qCeil(root->implicitHeight())); };
            fitHeight();
            connect(root, &QQuickItem::implicitHeightChanged, view, fitHeight);
        }
    } else {
        _fileProviderPanel->hide();
    }

    auto syncFoldersPanel = panel(QStringLiteral("syncFoldersPanel"), this);
    _syncFoldersPanelTitle = new QLabel(tr("Classic sync"), syncFoldersPanel);
    _syncFoldersPanelTitle->setObjectName(QStringLiteral("syncFoldersPanelTitle"));
    // The title and the notices below the folder list start where the status texts above them do,
    // and the notices end where those texts end.
    const int textIndent = statusLayout->contentsMargins().left() + accountStatusRow->contentsMargins().left();
    const auto indentNotice = [textIndent](QLayout *notice) {
        const QMargins margins = notice->contentsMargins();
        notice->setContentsMargins(textIndent, margins.top(), textIndent, margins.bottom());
    };
    _syncFoldersPanelTitle->setContentsMargins(textIndent, 0, 0, 0);
    QWidget *syncFoldersContents
        = addTitledContents(syncFoldersPanel, _syncFoldersPanelTitle, QStringLiteral("syncFoldersPanelContents"));
    auto foldersLayout = new QVBoxLayout(syncFoldersContents);
    foldersLayout->setContentsMargins(0, 0, 0, 0);
    _folderList = new FolderStatusView(syncFoldersContents);
    _folderList->setObjectName(QStringLiteral("_folderList"));
    _folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    _folderList->setFrameShape(QFrame::NoFrame);
    _folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    _folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _folderList->setAnimated(true);
    foldersLayout->addWidget(_folderList);

    _selectiveSyncStatus = new QWidget(syncFoldersContents);
    _selectiveSyncStatus->setObjectName(QStringLiteral("selectiveSyncStatus"));
    auto selectiveLayout = new QVBoxLayout(_selectiveSyncStatus);
    _selectiveSyncLabel = new QLabel(tr("Unchecked folders will be <b>removed</b> from your local file system and will "
                                        "not be synchronized to this computer anymore"),
        _selectiveSyncStatus);
    _selectiveSyncLabel->setObjectName(QStringLiteral("selectiveSyncLabel"));
    _selectiveSyncLabel->setTextFormat(Qt::RichText);
    _selectiveSyncLabel->setWordWrap(true);
    selectiveLayout->addWidget(_selectiveSyncLabel);
    _selectiveSyncButtons = new QWidget(_selectiveSyncStatus);
    _selectiveSyncButtons->setObjectName(QStringLiteral("selectiveSyncButtons"));
    auto selectiveButtonsLayout = new QHBoxLayout(_selectiveSyncButtons);
    selectiveButtonsLayout->addStretch();
    _selectiveSyncCancel = new QPushButton(tr("Cancel"), _selectiveSyncButtons);
    _selectiveSyncCancel->setObjectName(QStringLiteral("selectiveSyncCancel"));
    _selectiveSyncApply = new QPushButton(tr("Apply"), _selectiveSyncButtons);
    _selectiveSyncApply->setObjectName(QStringLiteral("selectiveSyncApply"));
    selectiveButtonsLayout->addWidget(_selectiveSyncCancel);
    selectiveButtonsLayout->addWidget(_selectiveSyncApply);
    selectiveLayout->addWidget(_selectiveSyncButtons);
    indentNotice(selectiveLayout);
    const QMargins buttonsMargins = selectiveButtonsLayout->contentsMargins();
    selectiveButtonsLayout->setContentsMargins(0, buttonsMargins.top(), 0, buttonsMargins.bottom());
    foldersLayout->addWidget(_selectiveSyncStatus);

    _bigFolderUi = new QWidget(syncFoldersContents);
    _bigFolderUi->setObjectName(QStringLiteral("bigFolderUi"));
    auto bigFolderLayout = new QVBoxLayout(_bigFolderUi);
    _selectiveSyncNotification = new QLabel(_bigFolderUi);
    _selectiveSyncNotification->setObjectName(QStringLiteral("selectiveSyncNotification"));
    _selectiveSyncNotification->setStyleSheet(QStringLiteral("color: red"));
    _selectiveSyncNotification->setWordWrap(true);
    _selectiveSyncNotification->setTextFormat(Qt::RichText);
    bigFolderLayout->addWidget(_selectiveSyncNotification);
    auto bigFolderButtons = new QHBoxLayout;
    bigFolderButtons->addStretch();
    _bigFolderSyncAll = new QPushButton(tr("Synchronize all"), _bigFolderUi);
    _bigFolderSyncAll->setObjectName(QStringLiteral("bigFolderSyncAll"));
    _bigFolderSyncNone = new QPushButton(tr("Synchronize none"), _bigFolderUi);
    _bigFolderSyncNone->setObjectName(QStringLiteral("bigFolderSyncNone"));
    _bigFolderApply = new QPushButton(tr("Apply manual changes"), _bigFolderUi);
    _bigFolderApply->setObjectName(QStringLiteral("bigFolderApply"));
    bigFolderButtons->addWidget(_bigFolderSyncAll);
    bigFolderButtons->addWidget(_bigFolderSyncNone);
    bigFolderButtons->addWidget(_bigFolderApply);
    bigFolderLayout->addLayout(bigFolderButtons);
    indentNotice(bigFolderLayout);
    foldersLayout->addWidget(_bigFolderUi);
    layout->addWidget(syncFoldersPanel);

    _connectionSettingsPanel = panel(QStringLiteral("connectionSettingsPanel"), this);
    _connectionSettingsPanelTitle = new QLabel(tr("Connection settings"), _connectionSettingsPanel);
    _connectionSettingsPanelTitle->setObjectName(QStringLiteral("connectionSettingsPanelTitle"));
    QWidget *connectionContents = addTitledContents(
        _connectionSettingsPanel, _connectionSettingsPanelTitle, QStringLiteral("connectionSettingsPanelContents"));
    auto connectionLayout = new QVBoxLayout(connectionContents);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setSpacing(0);
    _networkSettings = new NetworkSettings(accountState->account(), connectionContents);
    if (_networkSettings->layout())
        _networkSettings->layout()->setContentsMargins(0, 0, 0, 0);
    connectionLayout->addWidget(_networkSettings, 1);
    layout->addWidget(_connectionSettingsPanel);
    _connectionSettingsPanel->hide();
    layout->addStretch();

    // The model and the list.
    _model->setAccountState(accountState);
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
    _folderList->setMouseTracking(true);
    _folderList->setAttribute(Qt::WA_Hover, true);
    // Hover events reach the list's viewport, whose coordinates are the rows'.
    _folderList->viewport()->installEventFilter(new MouseCursorChanger(_folderList, _model, this));

    connect(_folderList, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(_folderList, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(_folderList, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_folderList, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, _folderList, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(_model, signal, _folderList, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::modelReset, _folderList, &QWidget::updateGeometry);

    auto syncNow = new QAction(this);
    syncNow->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNow, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNow);
    auto syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this,
        &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    slotHideSelectiveSyncWidget();
    _bigFolderUi->hide();
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    connect(_selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    if (const auto folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    if (_accountState->isConnected())
        setupE2eEncryption();
    else
        _encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    _encryptionMessageLabel->setTextFormat(Qt::RichText);
    _encryptionMessageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(_encryptionMessageLabel, &QLabel::linkActivated, this,
        [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    _encryptionMessageButtonsLayout->addStretch();
    setEncryptionMessageIcon({});

    _connectLabel->setText(tr("No account configured."));
    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    slotAccountStateChanged();
    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);

    customizeStyle();

    // A search for a hardware token shows the tray's busy dialog until it ends.
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, Systray::instance(),
        &Systray::createEncryptionTokenDiscoveryDialog);
    connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, Systray::instance(),
        &Systray::destroyEncryptionTokenDiscoveryDialog);
}

AccountSettings::~AccountSettings() = default;

QSize AccountSettings::sizeHint() const
{
    return {pageWidth, layout() ? layout()->sizeHint().height() : QWidget::sizeHint().height()};
}

bool AccountSettings::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        _userInfo.setActive(isVisible());
        if (event->type() == QEvent::Show && _model->rowCount() <= 2)
            _folderList->setExpanded(_model->index(0, 0), true);
    }
    return QWidget::event(event);
}

// ---- status line ----

void AccountSettings::slotAccountStateChanged()
{
    const AccountState::State state = _accountState ? _accountState->state() : AccountState::Disconnected;
    if (state == AccountState::Disconnected) {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
        _folderList->setItemsExpandable(false);
        collapseAll();
        refreshSelectiveSyncStatus();
        return;
    }

    const AccountPtr account = _accountState->account();
    _sslButton->updateAccountState(_accountState);
    _sslButton->hide();
    const QUrl url = account->url();
    const QString displayUrl = url.toString(QUrl::RemovePassword);
    for (Folder *folder : folderMap())
        _model->slotUpdateFolderState(folder);

    const QString server
        = QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(url.toString()), Utility::escape(displayUrl));
    QString serverWithUser = server;
    if (AbstractCredentials *credentials = account->credentials()) {
        QString user = account->davDisplayName();
        if (user.isEmpty())
            user = credentials->user();
        serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
    }
    const QString appName = Utility::escape(Theme::instance()->appNameGUI());

    switch (state) {
    case AccountState::SignedOut:
        showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
        break;
    case AccountState::Connected: {
        QStringList errors;
        if (account->serverVersionUnsupported())
            errors
                << tr("The server version %1 is unsupported! Proceed at your own risk.").arg(account->serverVersion());
        showConnectionLabel(_quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                                 : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText),
            errors);
        break;
    }
    case AccountState::ServiceUnavailable:
        showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(server));
        break;
    case AccountState::RedirectDetected:
        showConnectionLabel(
            tr("Server %1 is currently being redirected, or your connection is behind a captive portal.").arg(server));
        break;
    case AccountState::MaintenanceMode:
        showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(server));
        break;
    case AccountState::NetworkError:
        showConnectionLabel(tr("Unable to connect to %1.").arg(appName), _accountState->connectionErrors());
        break;
    case AccountState::ConfigurationError:
        showConnectionLabel(
            tr("Server configuration error: %1 at %2.").arg(appName, server), _accountState->connectionErrors());
        break;
    case AccountState::AskingCredentials:
        showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
        break;
    case AccountState::NeedToSignTermsOfService:
        showConnectionLabel(tr("You need to accept the terms of service at %1.").arg(server));
        break;
    case AccountState::Disconnected:
        break;
    }

    _folderList->setItemsExpandable(state == AccountState::Connected);
    if (state == AccountState::Connected) {
        if (_model->isDirty())
            doExpand();
    } else {
        collapseAll();
    }
    refreshSelectiveSyncStatus();
}

void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    const auto theme = BaseTheme::instance();
    if (!errors.isEmpty()) {
        for (QString &error : errors)
            error = Utility::escape(error);
        QString text = message + QStringLiteral("<br>") + errors.join(QStringLiteral("<br>"));
        qCDebug(lcAccountSettings) << text;
        Theme::replaceLinkColorString(text, QColor(QStringLiteral("#c1c8e6")));
        _connectLabel->setText(text);
        _connectLabel->setToolTip({});
        _connectLabel->setStyleSheet(QStringLiteral(
            "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; "
            "border-color: #aaaaaa;border-radius:5px;"));
    } else {
        QString text = message;
        Theme::replaceLinkColorString(text, QColor(theme->linkColor()));
        _connectLabel->setText(text);
        _connectLabel->setToolTip({});
        _connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme->fontColor()));
    }
    _accountStatus->setVisible(!message.isEmpty());
}

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0)
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    else if (total < -1)
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    else
        _quotaText.clear();
    slotAccountStateChanged();
}

void AccountSettings::slotLinkActivated(const QString &link)
{
    const QStringList parts = link.split(folderLinkSeparator);
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    Folder *folder = folderByAlias(parts.at(1));
    const QModelIndex root = _model->indexForPath(folder, QString());
    if (root.isValid() && !_folderList->isExpanded(root))
        _folderList->setExpanded(root, true);
    const QModelIndex index = _model->indexForPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for" << path;
        return;
    }
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        if (!_folderList->isExpanded(parent))
            _folderList->setExpanded(parent, true);
    }
    _folderList->setSelectionMode(QAbstractItemView::SingleSelection);
    _folderList->setCurrentIndex(index);
    _folderList->scrollTo(index);
}

void AccountSettings::slotToggleSignInState()
{
    if (_accountState->isSignedOut()) {
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUi();
    }
}

void AccountSettings::slotOpenVu()
{
    if (_browserUrl.isValid())
        Utility::openBrowser(_browserUrl);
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
    setPalette(QPalette(QColor(0, 0, 10), QColor(theme->dialogBackgroundColor())));

    QString text = _connectLabel->text();
    Theme::replaceLinkColorString(text, QColor(theme->linkColor()));
    _connectLabel->setText(text);
    if (!_connectLabel->styleSheet().contains(QLatin1String("background-color")))
        _connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme->fontColor()));

    const QString color = QStringLiteral("color: %1;").arg(theme->fontColor());
    for (QLabel *label : {_syncFoldersPanelTitle, _fileProviderPanelTitle, _connectionSettingsPanelTitle,
             _encryptionMessageLabel, _selectiveSyncLabel})
        label->setStyleSheet(color);
    _folderList->setStyleSheet(
        QStringLiteral("background: %1; %2;").arg(theme->dialogBackgroundColor(), fontStyleSheet()));
    _selectiveSyncButtons->layout()->setSpacing(16);
}

// ---- folder actions ----

QString AccountSettings::selectedFolderAlias() const
{
    const QModelIndex current = _folderList->selectionModel()->currentIndex();
    if (!current.isValid())
        return {};
    return _model->data(current, FolderStatusModel::AliasRole).toString();
}

Folder *AccountSettings::selectedFolder() const
{
    return folderByAlias(selectedFolderAlias());
}

void AccountSettings::doExpand()
{
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row, 0);
        if (!_folderList->isExpanded(index))
            _folderList->setExpanded(index, true);
    }
}

void AccountSettings::collapseAll()
{
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row, 0);
        if (_folderList->isExpanded(index))
            _folderList->setExpanded(index, false);
    }
}

void AccountSettings::slotFolderListClicked(const QModelIndex &index)
{
    if (index.data(FolderStatusModel::AddFolderButtonRole).toBool()) {
        if (_model->flags(index) & Qt::ItemIsEnabled)
            slotAddFolder();
        else
            QToolTip::showText(QCursor::pos(), index.data(Qt::ToolTipRole).toString(), this);
        return;
    }
    if (_model->classify(index) != FolderStatusModel::RootFolderItem)
        return;
    const QPoint pos = _folderList->mapFromGlobal(QCursor::pos());
    const QRect rect = _folderList->visualRect(index);
    if (FolderStatusDelegate::optionsButtonRect(rect, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
    } else if (FolderStatusDelegate::errorsListRect(rect).contains(pos)) {
        Folder *folder = folderByAlias(index.data(FolderStatusModel::AliasRole).toString());
        if (folder && folder->needsSandboxBookmark())
            slotFixSandboxBookmark(folder);
        else
            Q_EMIT showIssuesList(_accountState);
    } else if (_accountState->state() == AccountState::Connected) {
        _folderList->setExpanded(index, !_folderList->isExpanded(index));
    }
}

void AccountSettings::styleCustomContextMenu(QMenu *menu) const
{
    const auto theme = BaseTheme::instance();
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setStyleSheet(
        QStringLiteral("QMenu {background-color: %1; border: 1px solid %2; padding: 15px; border-radius: %7; "
                       "font-family: %8; font-size: %9; font-weight: %10; }QMenu::item  {background-color: "
                       "transparent;padding: 16px 18px; color: %3; border-radius: 8px; }QMenu::item:selected  "
                       "{background-color: %5; color: %3; border-radius: 8px; }QMenu::item:pressed  {background-color: "
                       "%6; color: %4; border-radius: 8px; }")
            .arg(theme->trayBackgroundColor(), theme->borderColor(), theme->menuItemTextColor(),
                theme->menuItemPressedTextColor(), theme->menuItemSelectedColor(), theme->menuItemPressedColor(),
                QStringLiteral("16px"), QStringLiteral("Open Sans"), theme->fontSizeMediumPx())
            .arg(QStringLiteral("400")));
}

void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = _folderList->indexAt(pos);
    if (!index.isValid())
        return;
    const auto kind = _model->classify(index);
    if (kind == FolderStatusModel::SubfolderItem) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (kind != FolderStatusModel::RootFolderItem)
        return;

    _folderList->setCurrentIndex(index);
    const bool paused = index.data(FolderStatusModel::SyncPausedRole).toBool();
    const bool connected = index.data(FolderStatusModel::AccountConnectedRole).toBool();
    Folder *folder = folderByAlias(index.data(FolderStatusModel::AliasRole).toString());
    if (!folder)
        return;

    auto menu = new QMenu(_folderList);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::aboutToHide, this, [this] {
        _delegate->_pointerPos = QPoint(-1, -1);
        _folderList->viewport()->update();
    });
    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
        &AccountSettings::slotEditCurrentIgnoredFiles);
    QAction *createFolder = menu->addAction(tr("Create new folder"));
    createFolder->setEnabled(QFile::exists(folder->path()));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    if (!_folderList->isExpanded(index) && folder->supportsSelectiveSync()) {
        QAction *choose = menu->addAction(tr("Choose what to sync"));
        choose->setEnabled(connected);
        connect(choose, &QAction::triggered, this, &AccountSettings::doExpand);
    }
    if (!paused) {
        QAction *force = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
        force->setEnabled(connected);
        connect(force, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    }
    connect(menu->addAction(paused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this,
        &AccountSettings::slotEnableCurrentFolder);
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this,
        &AccountSettings::slotRemoveCurrentFolder);

    const auto theme = Theme::instance();
    if (folder->virtualFilesEnabled()) {
        QMenu *availability = menu->addMenu(tr("Availability"));
        QAction *pin = availability->addAction(Utility::vfsPinActionText());
        pin->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(pin, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
            [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });
        styleCustomContextMenu(availability);
        QAction *disable = menu->addAction(tr("Disable virtual file support …"));
        disable->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(disable, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
    }
    const Vfs::Mode mode = bestAvailableVfsMode();
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && !folder->virtualFilesEnabled()
        && mode != Vfs::Off && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        const QString experimental = mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
        connect(menu->addAction(tr("Enable virtual file support %1 …").arg(experimental)), &QAction::triggered, this,
            &AccountSettings::slotEnableVfsCurrentFolder);
    }
    styleCustomContextMenu(menu);
    menu->popup(_folderList->mapToGlobal(pos));
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &pos)
{
    Q_UNUSED(pos)
    const QString fileName = index.data(FolderStatusModel::LocalPathRole).toString();
    auto menu = new QMenu(_folderList);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *open = menu->addAction(tr("Open folder"));
    open->setEnabled(QFile::exists(fileName));
    connect(open, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);
    FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(index);
    const bool firstLevel = index.parent().isValid() && !index.parent().parent().isValid();
    if (info && _accountState->account()->capabilities().clientSideEncryptionAvailable() && firstLevel
        && !info->_isEncrypted && !_model->isAnyAncestorEncrypted(index) && !info->_isMounted) {
        // The menu does not block: the rows may be listed again before the choice, which leaves
        // this row's index invalid (another folder may then stand at its place).
        connect(menu->addAction(tr("Encrypt")), &QAction::triggered, this, [this, row = QPersistentModelIndex(index)] {
            if (FolderStatusModel::SubFolderInfo *current = row.isValid() ? _model->infoForIndex(row) : nullptr)
                slotMarkSubfolderEncrypted(current);
        });
    }
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
        &AccountSettings::slotEditCurrentLocalIgnoredFiles);
    QAction *createFolder = menu->addAction(tr("Create new folder"));
    createFolder->setEnabled(QFile::exists(fileName));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    if (info && info->_folder && info->_folder->virtualFilesEnabled()) {
        // Encrypted subfolders are pinned by their plain path, which the journal knows.
        QString path = info->_path;
        path.chop(1);
        SyncJournalFileRecord record;
        if (!info->_folder->journalDb().getFileRecordByE2eMangledName(path, &record))
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << path;
        if (record.isValid())
            path = record.path();
        const QPointer<Folder> folder(info->_folder);
        QMenu *availability = menu->addMenu(tr("Availability"));
        for (const auto &[text, state] : {std::pair {Utility::vfsPinActionText(), PinState::AlwaysLocal},
                 std::pair {Utility::vfsFreeSpaceActionText(), PinState::OnlineOnly}}) {
            connect(availability->addAction(text), &QAction::triggered, this, [this, folder, path, state = state] {
                if (folder)
                    slotSetSubFolderAvailability(folder, path, state);
            });
        }
        styleCustomContextMenu(availability);
    }
    styleCustomContextMenu(menu);
    // Shown without blocking, like the folder's own menu, so that tests and the event loop go on.
    menu->popup(QCursor::pos());
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    if (!alias.isEmpty())
        Q_EMIT openFolderAlias(alias);
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QModelIndex current = _folderList->currentIndex();
    if (!current.isValid() || _model->classify(current) != FolderStatusModel::SubfolderItem)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(current.data(FolderStatusModel::LocalPathRole).toString()));
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        FolderMan::instance()->scheduleFolder(folder);
}

void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = selectedFolder()) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb().forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (Folder *folder = selectedFolder())
        FolderMan::instance()->forceSyncForFolder(folder);
}

void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = selectedFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = folderByAlias(alias);
    if (!folder)
        return;
    if (folder->needsSandboxBookmark()) {
        slotFixSandboxBookmark(folder);
        return;
    }
    const bool currentlyPaused = folder->syncPaused();
    if (!terminate && !currentlyPaused && folder->isBusy()) {
        auto box = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
            tr("The syncing operation is running.<br/>Do you want to terminate it?"),
            QMessageBox::Yes | QMessageBox::No, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setDefaultButton(QMessageBox::Yes);
        box->defaultButton()->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        if (auto boxLayout = box->findChild<QHBoxLayout *>())
            boxLayout->setSpacing(24);
        box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1; }").arg(fontStyleSheet()));
        connect(box, &QMessageBox::accepted, this, [this] { slotEnableCurrentFolder(true); });
        box->open();
        return;
    }
    if (terminate && folder->isBusy())
        folder->slotTerminateSync();
    folder->setSyncPaused(!currentlyPaused);
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotRemoveCurrentFolder()
{
    Folder *folder = selectedFolder();
    const QModelIndex current = _folderList->currentIndex();
    if (!current.isValid() || !folder)
        return;
    qCInfo(lcAccountSettings) << "Remove Folder alias " << folder->alias();
    auto box = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
        tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p><p><b>Note:</b> This will <b>not</b> "
           "delete any files.</p>")
            .arg(Utility::escape(folder->shortGuiLocalPath())),
        QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStyleSheet(QStringLiteral("QMessageBox QLabel { %1; } QDialog { background-color: %2; }")
                           .arg(fontStyleSheet(), BaseTheme::instance()->dialogBackgroundColor()));
    QPushButton *removeButton = box->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    removeButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    const QPointer<Folder> guardedFolder(folder);
    connect(box, &QMessageBox::finished, this, [this, box, removeButton, guardedFolder] {
        if (box->clickedButton() == removeButton && guardedFolder) {
            FolderMan::instance()->removeFolder(guardedFolder);
            Q_EMIT folderChanged();
        }
    });
    box->open();
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (Folder *folder = selectedFolder())
        openIgnoredFilesDialog(folder->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex current = _folderList->currentIndex();
    if (!current.isValid() || _model->classify(current) != FolderStatusModel::SubfolderItem)
        return;
    openIgnoredFilesDialog(current.data(FolderStatusModel::LocalPathRole).toString());
}

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    auto dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto layout = new QVBoxLayout(dialog);
    auto table = new IgnoreListTableWidget(dialog);
    QFont font = table->font();
    font.setFamily(QStringLiteral("Open Sans"));
    table->setFont(font);
    table->readIgnoreFile(ignoreFile, false);
    layout->addWidget(table);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->layout()->setSpacing(32);
    buttons->setContentsMargins(0, 0, 11, 10);
    buttons->button(QDialogButtonBox::Ok)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    for (const auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel})
        buttons->button(which)->setMinimumSize(80, 40);
    layout->addWidget(buttons);
    dialog->setPalette(QPalette(QColor(0, 0, 10), QColor(BaseTheme::instance()->dialogBackgroundColor())));
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(buttons, &QDialogButtonBox::clicked, dialog, [buttons, table, ignoreFile, dialog](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            table->slotWriteIgnoreFile(ignoreFile);
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    dialog->open();
}

void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex current = _folderList->currentIndex();
    if (!current.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto kind = _model->classify(current);
    if (kind != FolderStatusModel::RootFolderItem && kind != FolderStatusModel::SubfolderItem)
        return;
    const auto info = _model->infoForIndex(current);
    if (!info || !info->_folder)
        return;
    Folder *folder = info->_folder;
    QString fileName = kind == FolderStatusModel::SubfolderItem
        ? current.data(FolderStatusModel::LocalPathRole).toString()
        : folder->path();
    if (fileName.endsWith(QLatin1Char('/')))
        fileName.chop(1);
    if (fileName.isEmpty())
        return;
    auto dialog = new FolderCreationDialog(fileName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<Folder> guardedFolder(folder);
    connect(dialog, &FolderCreationDialog::folderCreated, this, [guardedFolder](const QString &fullFolderPath) {
        if (guardedFolder)
            guardedFolder->slotWatchedPathChanged(fullFolderPath, Folder::ChangeReason::Other);
    });
    dialog->open();
}

// ---- adding a folder, restoring access ----

void AccountSettings::slotAddFolder()
{
    FolderMan::instance()->setSyncEnabled(false);
    auto wizard = new FolderWizard(_accountState->account(), this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(wizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    wizard->open();
}

void AccountSettings::slotFolderWizardAccepted()
{
    auto wizard = qobject_cast<FolderWizard *>(sender());
    const auto folderMan = FolderMan::instance();
    // Syncing was switched off for the wizard: it comes back on whichever way this ends.
    const auto enableSync = qScopeGuard([folderMan] { folderMan->setSyncEnabled(true); });
    if (!wizard)
        return;
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(wizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(wizard->property("targetPath").toString());
    const bool useVirtualFiles = wizard->property("useVirtualFiles").toBool();
    if (useVirtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();

    QDir localDir(definition.localPath);
    if (!localDir.exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        if (!localDir.mkpath(QStringLiteral("."))) {
            Utility::openMessageBox(QMessageBox::Warning, tr("Folder creation failed"),
                tr("<p>Could not create local folder <i>%1</i>.</p>")
                    .arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))),
                QMessageBox::Ok, this);
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(definition.localPath);
    Utility::setupFavLink(definition.localPath);
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    const QStringList blackList = wizard->property("selectiveSyncBlackList").toStringList();

    folderMan->setSyncEnabled(true);
    const bool onlineOnly = definition.virtualFilesMode != Vfs::Off && useVirtualFiles;
    folderMan->addFolderAsking(_accountState, definition, this, [this, onlineOnly, blackList](Folder *folder) {
        if (!folder)
            return;
        if (onlineOnly)
            folder->setRootPinState(PinState::OnlineOnly);
        if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)
            || !folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")}))
            qCWarning(lcAccountSettings) << "Could not store the selective sync lists of the new folder";
        FolderMan::instance()->scheduleAllFolders();
        Q_EMIT folderChanged();
    });
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

void AccountSettings::slotFixSandboxBookmark(Folder *folder)
{
    if (!folder || !folder->needsSandboxBookmark())
        return;
    const QString expectedPath = FolderDefinition::prepareLocalPath(folder->path());
    _folderUrlChooser(this, tr("Grant access to sync folder"), QUrl::fromLocalFile(expectedPath),
        [this, page = QPointer<AccountSettings>(this), guardedFolder = QPointer<Folder>(folder), expectedPath](
            const QUrl &chosen) {
            if (page && guardedFolder && !chosen.isEmpty())
                restoreSandboxAccess(guardedFolder, expectedPath, chosen);
        });
}

void AccountSettings::restoreSandboxAccess(Folder *folder, const QString &expectedPath, const QUrl &chosen)
{
    const auto scopedAccess = Utility::MacSandboxSecurityScopedAccess::create(chosen);
    if (!scopedAccess || !scopedAccess->isValid()) {
        Utility::openMessageBox(QMessageBox::Warning, tr("Access Error"),
            tr("Could not acquire access to the selected folder. Please try again."), QMessageBox::Ok, this);
        return;
    }
    const QString selectedPath = FolderDefinition::prepareLocalPath(chosen.toLocalFile());
    if (selectedPath != expectedPath) {
        Utility::openMessageBox(QMessageBox::Warning, tr("Wrong Folder"),
            tr("Please select the original sync folder: %1").arg(QDir::toNativeSeparators(expectedPath)),
            QMessageBox::Ok, this);
        return;
    }
    const QByteArray bookmark = Utility::createSecurityScopedBookmarkData(selectedPath);
    if (bookmark.isEmpty()) {
        Utility::openMessageBox(QMessageBox::Warning, tr("Bookmark Error"),
            tr("Could not create a security bookmark for the folder. Please try again."), QMessageBox::Ok, this);
        return;
    }
    auto persistent = Utility::MacSandboxPersistentAccess::createFromBookmarkData(bookmark);
    if (!persistent || !persistent->isValid()) {
        Utility::openMessageBox(QMessageBox::Warning, tr("Bookmark Error"),
            tr("Could not resolve the security bookmark. Please try again."), QMessageBox::Ok, this);
        return;
    }
    folder->applySandboxBookmark(bookmark, std::move(persistent));
    FolderMan::instance()->scheduleFolder(folder);
    _model->slotUpdateFolderState(folder);
}

// ---- virtual files ----

void AccountSettings::switchVirtualFiles(Folder *folder, const std::function<void()> &doSwitch)
{
    if (!folder->isSyncRunning()) {
        doSwitch();
        return;
    }
    // Neither mode while the switch waits: no availability entries, no choosing what to sync.
    folder->setVfsOnOffSwitchPending(true);
    FolderStatusModel::runAfterSync(folder, this, doSwitch);
    _folderList->doItemsLayout();
}

void AccountSettings::slotEnableVfsCurrentFolder()
{
    Folder *folder = selectedFolder();
    if (!_folderList->currentIndex().isValid() || !folder)
        return;
    const QPointer<Folder> guardedFolder(folder);
    switchVirtualFiles(folder, [this, guardedFolder] {
        if (!guardedFolder)
            return;
        Folder *folder = guardedFolder;
        qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
        bool ok = false;
        const QStringList oldBlackList
            = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}))
            qCWarning(lcAccountSettings) << "Could not empty the black list of" << folder->path();
        folder->setVirtualFilesEnabled(true);
        folder->setVfsOnOffSwitchPending(false);
        folder->setRootPinState(PinState::Unspecified);
        for (const QString &entry : oldBlackList) {
            folder->journalDb().schedulePathForRemoteDiscovery(entry.toUtf8());
            // Entries are relative to the folder, not to the working directory.
            if (QFileInfo::exists(folder->path() + entry) && folder->vfs()
                && !folder->vfs()->setPinState(entry, PinState::OnlineOnly))
                qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
        }
        folder->slotNextSyncFullLocalDiscovery();
        FolderMan::instance()->scheduleFolder(folder);
        _folderList->doItemsLayout();
        _selectiveSyncStatus->setVisible(false);
    });
}

void AccountSettings::slotDisableVfsCurrentFolder()
{
    Folder *folder = selectedFolder();
    if (!_folderList->currentIndex().isValid() || !folder)
        return;
    auto box = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
        tr("This action will disable virtual file support. As a consequence contents of folders that are currently "
           "marked as \"available online only\" will be downloaded.\n\nThe only advantage of disabling virtual file "
           "support is that the selective sync feature will become available again.\n\nThis action will abort any "
           "currently running synchronization."),
        QMessageBox::NoButton, this);
    // The box has the labels' background: without it they stand out as blocks on the window colour.
    box->setStyleSheet(
        QStringLiteral("QMessageBox { background-color: %2; } QMessageBox QLabel { %1 background-color: %2; }")
            .arg(fontStyleSheet(), BaseTheme::instance()->dialogBackgroundColor()));
    QPushButton *disable = box->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    disable->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    const QPointer<Folder> guardedFolder(folder);
    connect(box, &QMessageBox::finished, this, [this, box, disable, guardedFolder] {
        box->deleteLater();
        if (box->clickedButton() != disable || !guardedFolder)
            return;
        switchVirtualFiles(guardedFolder, [this, guardedFolder] {
            if (!guardedFolder)
                return;
            Folder *folder = guardedFolder;
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
            folder->setVirtualFilesEnabled(false);
            folder->setVfsOnOffSwitchPending(false);
            folder->setRootPinState(PinState::AlwaysLocal);
            if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}))
                qCWarning(lcAccountSettings) << "Could not empty the black list of" << folder->path();
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _folderList->doItemsLayout();
        });
    });
    box->open();
}

void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    QIV_ASSERT(state == PinState::OnlineOnly || state == PinState::AlwaysLocal);
    Folder *folder = selectedFolder();
    if (!_folderList->currentIndex().isValid() || !folder)
        return;
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder->vfs() || !folder->vfs()->setPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

// ---- end-to-end encryption ----

void AccountSettings::setupE2eEncryption()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    if (e2e->isInitialized())
        return;
    setupE2eEncryptionMessage();
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this, e2e] {
        if (!e2e->getPublicKey().isNull())
            _encryptionMessageLabel->setText(
                tr("End-to-end encryption has been initialized on this account with another device.<br>Enter the "
                   "unique mnemonic to have the encrypted folders synchronize on this device as well."));
    });
    _accountState->account()->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(this);
}

void AccountSettings::setupE2eEncryptionMessage()
{
    _encryptionMessageLabel->setText(tr("This account supports end-to-end encryption, but it needs to be set up first.")
        + QLatin1Char(' ') + tr("The virtual files integration does not support end-to-end encryption yet."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), QSize(64, 64)));
    _encryptionMessage->hide();
    QAction *setUp = addActionToEncryptionMessage(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    connect(setUp, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);
}

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    if (icon.isNull()) {
        _encryptionMessageIcon->clear();
        _encryptionMessageIcon->hide();
        return;
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    _encryptionMessageIcon->setPixmap(icon.pixmap(size, size));
    _encryptionMessageIcon->show();
}

QAction *AccountSettings::addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId)
{
    const auto actions = _encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property("id").toString() == actionId)
            return action;
    }
    auto action = new QAction(actionTitle, this);
    if (!actionId.isEmpty())
        action->setProperty("id", actionId);
    _encryptionMessage->addAction(action);
    updateEncryptionMessageActions();
    return action;
}

void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    const auto actions = _encryptionMessage->actions();
    const auto found = std::find_if(actions.cbegin(), actions.cend(),
        [&actionId](const QAction *action) { return action->property("id").toString() == actionId; });
    if (found == actions.cend())
        return;
    _encryptionMessage->removeAction(*found);
    (*found)->deleteLater();
    updateEncryptionMessageActions();
}

void AccountSettings::updateEncryptionMessageActions()
{
    for (QPushButton *button : std::as_const(_encryptionMessageButtons)) {
        _encryptionMessageButtonsLayout->removeWidget(button);
        button->deleteLater();
    }
    _encryptionMessageButtons.clear();

    int position = -1;
    for (int i = 0; i < _encryptionMessageButtonsLayout->count() && position < 0; ++i) {
        if (_encryptionMessageButtonsLayout->itemAt(i)->spacerItem())
            position = i;
    }
    if (position < 0) {
        _encryptionMessageButtonsLayout->addStretch();
        position = _encryptionMessageButtonsLayout->count() - 1;
    }
    const auto actions = _encryptionMessage->actions();
    for (QAction *action : actions) {
        auto button = new QPushButton(_encryptionMessage);
        const auto mirror = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        mirror();
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, mirror);
        _encryptionMessageButtonsLayout->insertWidget(position++, button);
        _encryptionMessageButtons.insert(action, button);
    }
}

void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    const AccountPtr account = _accountState->account();
    connect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::SingleShotConnection);
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    account->e2e()->initialize(this);
}

void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const AccountPtr account = _accountState->account();
    if (keysReady(*account->e2e())) {
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        if (isNewMnemonicGenerated)
            displayMnemonic(account->e2e()->getMnemonic());
        Q_EMIT account->wantsFoldersSynced();
    }
    account->setAskUserForMnemonic(false);
}

std::unique_ptr<QDialog> AccountSettings::makeMnemonicDialog(const QString &mnemonic)
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(tr("End-to-end encryption mnemonic"));
    auto layout = new QVBoxLayout(dialog.get());
    auto label = new QLabel(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary "
                               "words. Please note it down and keep it safe. You will need it to set-up the "
                               "synchronization of encrypted folders on your other devices."),
        dialog.get());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto edit = new QLineEdit(mnemonic, dialog.get());
    edit->setReadOnly(true);
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    edit->setFont(font);
    edit->setStyleSheet(QStringLiteral("QLineEdit{ color: black; background: lightgrey; border-style: inset;}"));
    edit->selectAll();
    edit->setAlignment(Qt::AlignCenter);
    // Wide enough for every word in the edit's own font, inside its frame and text margins.
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(mnemonic) + 2 * frame + margins.left() + margins.right()
        + 2 * lineEditHorizontalMargin);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog.get());
    connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    dialog->resize(dialog->sizeHint());
    return dialog;
}

void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    QDialog *dialog = makeMnemonicDialog(mnemonic).release();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    if (!keysReady(*_accountState->account()->e2e()))
        return;
    disconnect(_accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    for (Folder *folder : folderMap()) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList toRemove = folder->journalDb().getSelectiveSyncList(
            SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, &ok);
        if (toRemove.isEmpty())
            continue;
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (blackList.isEmpty())
            continue;
        const auto removed = blackList.removeIf([&toRemove](const QString &entry) { return toRemove.contains(entry); });
        if (removed == 0)
            continue;
        if (folder->isSyncRunning()) {
            folderTerminateSyncAndUpdateBlackList(blackList, folder, toRemove);
            return;
        }
        updateBlackListAndScheduleFolderSync(blackList, folder, toRemove);
    }
}

void AccountSettings::folderTerminateSyncAndUpdateBlackList(
    const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    if (_pendingTerminations.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    _pendingTerminations.insert(alias);
    const QPointer<Folder> guardedFolder(folder);
    FolderStatusModel::runAfterSync(
        folder, this, [this, alias, blackList, guardedFolder, foldersToRemoveFromBlacklist] {
            _pendingTerminations.remove(alias);
            if (guardedFolder)
                updateBlackListAndScheduleFolderSync(blackList, guardedFolder, foldersToRemoveFromBlacklist);
        });
}

void AccountSettings::updateBlackListAndScheduleFolderSync(
    const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist) const
{
    SyncJournalDb &journal = folder->journalDb();
    if (!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)
        || !journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, {}))
        qCWarning(lcAccountSettings) << "Could not store the selective sync lists of" << folder->alias();
    for (const QString &path : foldersToRemoveFromBlacklist)
        journal.schedulePathForRemoteDiscovery(path.toUtf8());
    FolderMan::instance()->scheduleFolder(folder);
}

bool AccountSettings::canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo &info)
{
    if (info._fileId.isEmpty()) {
        QString text = tr("Please wait for the folder to sync before trying to encrypt it.");
        const auto status = info._folder->syncResult().status();
        if (status == SyncResult::Error)
            text = tr("The folder has a sync error. Encryption of this folder will be possible once it has synced "
                      "successfully");
        else if (status == SyncResult::Problem)
            text = tr("The folder has a minor sync problem. Encryption of this folder will be possible once it has "
                      "synced successfully");
        Utility::openMessageBox(QMessageBox::NoIcon, QString(), text);
        return false;
    }
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        QMessageBox *box = Utility::openMessageBox(QMessageBox::NoIcon, QString(),
            tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this device.")
                + QLatin1Char('\n') + tr("Would you like to do this now?"),
            QMessageBox::Ok | QMessageBox::Cancel);
        box->setDefaultButton(QMessageBox::Ok);
        connect(box, &QMessageBox::accepted, this, &AccountSettings::slotE2eEncryptionGenerateKeys);
        return false;
    }
    // Hidden entries count too: they would stay on the server in the clear inside a folder that is
    // marked encrypted.
    const QDir local(info._folder->path() + info._path);
    if (!local.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        Utility::openMessageBox(QMessageBox::NoIcon, QString(),
            tr("You cannot encrypt a folder with contents, please remove the files.") + QLatin1Char('\n')
                + tr("Wait for the new sync, then encrypt it."));
        return false;
    }
    return true;
}

void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !canEncryptOrDecrypt(*folderInfo))
        return;
    const QString alias = folderInfo->_folder->alias();
    const QString path = folderInfo->_path;
    const QByteArray fileId = folderInfo->_fileId;
    auto box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(tr("End-to-end Encryption"));
    box->setTextFormat(Qt::RichText);
    box->setInformativeText(tr("This will encrypt your folder and all files within it. These files will no longer be "
                               "accessible without your encryption mnemonic key. ")
        + QStringLiteral("<br>") + tr("<b>This process is not reversible. Are you sure you want to proceed?</b>"));
    box->setIcon(QMessageBox::Warning);
    box->addButton(tr("Do not encrypt folder"), QMessageBox::RejectRole);
    box->addButton(tr("Encrypt folder"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::accepted, this, [this, alias, path, fileId] {
        Folder *folder = folderByAlias(alias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias
                                         << "does not exist anymore";
            Utility::openMessageBox(QMessageBox::Warning, tr("Encryption failed"),
                tr("Could not encrypt folder because the folder does not exist anymore"));
            return;
        }
        QString relative = path;
        relative.chop(1);
        auto job = new EncryptFolderJob(_accountState->account(), &folder->journalDb(), relative, relative,
            folder->remotePath(), fileId, nullptr, {}, this);
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", path);
        connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    });
    box->open();
}

void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    auto job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job)
        return;
    if (!job->errorString().isEmpty())
        Utility::openMessageBox(QMessageBox::Warning, tr("Warning"), job->errorString());
    const auto folder = job->property("folder").value<Folder *>();
    const QModelIndex index = _model->indexForPath(folder, job->property("path").toString());
    _model->resetAndFetch(index.parent());
    job->deleteLater();
}

// ---- selective sync notices ----

void AccountSettings::slotExpandMemoryClicked()
{
    // The link belongs to the brand and comes with the translations; an untranslated catalogue
    // gives back the key itself, which is no web address.
    Utility::openBrowser(QUrl(QCoreApplication::translate("Qiv::Theme", "ExpandMemory-Link")), this);
}

void AccountSettings::slotSelectiveSyncChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    Q_UNUSED(bottomRight)
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const auto info = _model->infoForIndex(topLeft);
    if (!info)
        return;
    if (_accountState->isConnected() && info->_checked == Qt::Unchecked)
        _selectiveSyncLabel->show();
    const bool wasVisible = _selectiveSyncStatus->isVisible();
    _selectiveSyncStatus->setVisible(true);
    _selectiveSyncApply->setEnabled(true);
    _selectiveSyncApply->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _selectiveSyncButtons->show();
    if (!wasVisible) {
        const int height = _selectiveSyncStatus->sizeHint().height();
        _selectiveSyncStatus->setMaximumHeight(0);
        auto animation = new QPropertyAnimation(_selectiveSyncStatus, "maximumHeight", _selectiveSyncStatus);
        animation->setEndValue(height);
        connect(animation, &QPropertyAnimation::finished, _selectiveSyncStatus,
            [this] { _selectiveSyncStatus->setMaximumHeight(QWIDGETSIZE_MAX); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void AccountSettings::slotHideSelectiveSyncWidget()
{
    _selectiveSyncApply->setEnabled(false);
    _selectiveSyncStatus->hide();
    _selectiveSyncButtons->hide();
    _selectiveSyncLabel->hide();
}

void AccountSettings::refreshSelectiveSyncStatus()
{
    _bigFolderUi->hide();
    QString notSynced;
    QString grown;
    for (Folder *folder : folderMap()) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList undecided
            = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blackList.sort();
        for (const QString &entry : undecided) {
            const QString folderTrailingSlash = Utility::trailingSlashPath(entry);
            QString myFolder = entry;
            if (myFolder.endsWith(QLatin1Char('/')))
                myFolder.chop(1);
            // Server names in rich text: escaped, in a link as outside one.
            const QString item = _model->indexForPath(folder, myFolder).isValid()
                ? QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                      .arg(Utility::escape(myFolder), Utility::escape(folder->alias()))
                : Utility::escape(myFolder);
            QString &target
                = SyncJournalDb::findPathInSelectiveSyncList(blackList, folderTrailingSlash) ? notSynced : grown;
            if (!target.isEmpty())
                target += QStringLiteral(", ");
            target += item;
        }
    }

    QString message;
    const ConfigFile config;
    if (!notSynced.isEmpty()) {
        QString intro;
        if (!config.confirmExternalStorage())
            intro = tr("There are folders that were not synchronized because they are too big:");
        else if (config.newBigFolderSizeLimit().first)
            intro = tr("There are folders that were not synchronized because they are too big or external storages:");
        else
            intro = tr("There are folders that were not synchronized because they are external storages:");
        message = intro + QLatin1Char(' ') + notSynced;
    }
    if (!grown.isEmpty()) {
        if (!message.isEmpty())
            message += QStringLiteral("<br>");
        message += tr("There are folders that have grown in size beyond %1MB: %2")
                       .arg(QString::number(config.newBigFolderSizeLimit().second), grown);
    }
    _selectiveSyncNotification->setText(message);
    _bigFolderUi->setVisible(!message.isEmpty());
}

} // namespace Qiv

#include "moc_accountsettings.cpp"
