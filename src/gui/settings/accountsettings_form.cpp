// The account settings page's hand-built form: its panels from top to bottom (the account status
// with the encryption message, the virtual files, the sync folders with their notices, the hidden
// connection settings).
#include "account/account.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "dialogs/sslbutton.h"
#include "helpers/guiutility.h"
#include "integration/fileprovider.h"
#include "integration/fileprovidersettingscontroller.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusview.h"
#include "settings/networksettings.h"
#include "tray/systray.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QVBoxLayout>
#include <QtMath>

namespace Qiv {

namespace {

// Builds the page's widget tree and keeps the parts that other methods later fill, show or hide in
// member pointers. buildForm puts a vertical layout on the page and passes it to four build
// methods, which each make a panel, fill it and append it, so the order of the calls is the order
// on screen. That order also carries data: the sync folders panel reads margins from the layouts
// of the account status panel, which must exist by then. Two local helpers give the panels their
// plain frame and the titled ones their heading. Widgets belong to their Qt parents, so nothing
// here is deleted by hand.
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
    // Works on a copy of the label's own font, so family and size stay and only the weight
    // changes.
    QFont font = title->font();
    font.setWeight(QFont::Weight(700));
    title->setFont(font);
    // Returned without a layout of its own: the caller installs one and puts its widgets there.
    auto contents = new QWidget(frame);
    contents->setObjectName(contentsName);
    // With neither a filled nor a styled background, whatever the panel lies on shows through the
    // contents.
    contents->setAutoFillBackground(false);
    contents->setAttribute(Qt::WA_StyledBackground, false);
    contents->setContentsMargins(0, 0, 0, 0);
    // Installs itself as the frame's layout. A widget holds one layout at a time, so the frame
    // passed in must not have one yet.
    auto layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(contents);
    return contents;
}

} // namespace

void AccountSettings::buildForm()
{
    // The form, from top to bottom.
    auto layout = new QVBoxLayout(this);
    // Lets the panels reach the page's edges; indents come from the panels' own layouts.
    layout->setContentsMargins(0, 0, 0, 0);
    buildAccountStatusPanel(layout);
    buildFileProviderPanel(layout);
    buildSyncFoldersPanel(layout);
    buildConnectionSettingsPanel(layout);
    // The stretch takes the height left over, so the panels stay together at the top of a tall
    // page.
    layout->addStretch();
}

// Stacks two widgets in one panel: the status row and, below it, the encryption message. The
// message gets its structure here but no icon, text or buttons; the member pointers let other
// methods supply them.
void AccountSettings::buildAccountStatusPanel(QVBoxLayout *layout)
{
    _accountStatusPanel = panel(QStringLiteral("accountStatusPanel"), this);
    // This layout and the one of the status row keep the style's default margins.
    // buildSyncFoldersPanel adds up their left margins to align its texts, so a change to either
    // moves those texts too.
    auto statusLayout = new QVBoxLayout(_accountStatusPanel);
    _accountStatus = new QWidget(_accountStatusPanel);
    _accountStatus->setObjectName(QStringLiteral("accountStatus"));
    auto accountStatusRow = new QHBoxLayout(_accountStatus);
    _sslButton = new SslButton(_accountStatus);
    _sslButton->setObjectName(QStringLiteral("sslButton"));
    _connectLabel = new QLabel(tr("Connected with <server> as <user>"), _accountStatus);
    _connectLabel->setObjectName(QStringLiteral("connectLabel"));
    // Text set on this label is read as markup, so names placed in it must be escaped first.
    _connectLabel->setTextFormat(Qt::RichText);
    _connectLabel->setWordWrap(true);
    // Its link, the server's address, is reached with Tab as well as with the mouse.
    _connectLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Links reach the browser only through openBrowser, which takes http and https only: the
    // label may carry text from the server.
    connect(_connectLabel, &QLabel::linkActivated, this,
        [this](const QString &link) { Utility::openBrowser(QUrl(link), this); });
    accountStatusRow->addWidget(_sslButton);
    // The stretch factor gives the label the rest of the row, so that its text wraps at the
    // panel's width.
    accountStatusRow->addWidget(_connectLabel, 1);
    statusLayout->addWidget(_accountStatus);
    _encryptionMessage = new QWidget(_accountStatusPanel);
    _encryptionMessage->setObjectName(QStringLiteral("encryptionMessage"));
    auto encryptionLayout = new QHBoxLayout(_encryptionMessage);
    _encryptionMessageIcon = new QLabel(_encryptionMessage);
    _encryptionMessageIcon->setObjectName(QStringLiteral("encryptionMessageIcon"));
    // Keeps the icon level with the first line of text when the label beside it wraps to several.
    encryptionLayout->addWidget(_encryptionMessageIcon, 0, Qt::AlignTop);
    // Made without a parent; addLayout below hands it to the surrounding layout, which then owns
    // it.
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
}

// Adds the panel to the page whether or not the feature is available, and hides it when it is not.
// A hidden widget takes no room in the layout, and the member pointers stay valid in both cases.
void AccountSettings::buildFileProviderPanel(QVBoxLayout *layout)
{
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
        // The view is asked for by the account's user id, so the account must be set before the
        // form is built. A page without a tray passes a null engine. The resize mode makes the
        // root item follow the widget's size, which is why the height has to be carried back the
        // other way below.
        QQuickWidget *view = Mac::FileProviderSettingsController::instance()->settingsViewWidget(
            _tray ? _tray->trayEngine() : nullptr, _accountState->account()->userIdAtHostWithPort(),
            fileProviderContents, QQuickWidget::SizeRootObjectToView);
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        fileProviderLayout->addWidget(view, 1);
        // The root object is null when the scene has not loaded; the view then keeps the Expanding
        // policy and no fixed height.
        if (const QQuickItem *root = view->rootObject()) {
            // Rounds up, as widget heights are whole pixels: an implicit height of 240.3 gives
            // 241, where 240 would cut off the lower edge.
            const auto fitHeight = [view, root] { view->setFixedHeight(qCeil(root->implicitHeight())); };
            // Needed once by hand, because the signal reports later changes and not the height the
            // item already has.
            fitHeight();
            // With the view as context, the connection ends when the view is destroyed, so the
            // captured pointers are not used after it.
            connect(root, &QQuickItem::implicitHeightChanged, view, fitHeight);
        }
    } else {
        _fileProviderPanel->hide();
    }
}

// Stacks the folder list, the notice of unapplied choices and the notice of big folders below the
// title. Must run after buildAccountStatusPanel, whose two layouts are dereferenced here without a
// null check.
void AccountSettings::buildSyncFoldersPanel(QVBoxLayout *layout)
{
    auto syncFoldersPanel = panel(QStringLiteral("syncFoldersPanel"), this);
    _syncFoldersPanelTitle = new QLabel(tr("Classic sync"), syncFoldersPanel);
    _syncFoldersPanelTitle->setObjectName(QStringLiteral("syncFoldersPanelTitle"));
    // The title and the notices below the folder list start where the status texts above them do,
    // and the notices end where those texts end.
    const int textIndent
        = _accountStatusPanel->layout()->contentsMargins().left() + _accountStatus->layout()->contentsMargins().left();
    // Replaces the side margins and keeps the style's top and bottom ones. With status margins of
    // 9 and 9, the indent is 18 on both sides.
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
    // Makes the view emit customContextMenuRequested on a right click, leaving the menu to whoever
    // connects to it.
    _folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    _folderList->setFrameShape(QFrame::NoFrame);
    // The list's size hint follows its rows, so the list asks for more or less height as its
    // contents change.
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
    // The buttons have a widget of their own so that they can be shown and hidden apart from the
    // warning label.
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
    // This row sits on a widget, so it has the style's side margins on top of the notice's indent.
    // With an indent of 18 and a margin of 9, the buttons would end 27 from the edge; zeroing the
    // sides brings them back to 18.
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
    // refreshSelectiveSyncStatus sends links and line breaks in this text, so it must be shown as
    // markup.
    _selectiveSyncNotification->setTextFormat(Qt::RichText);
    bigFolderLayout->addWidget(_selectiveSyncNotification);
    // A layout nested in another has no margins by default, so this row needs no correction like
    // the one above.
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
}

// Wraps the network settings widget in a titled panel and leaves that panel hidden. The widget is
// still fully built, so it can be reached through its member pointer while out of sight.
void AccountSettings::buildConnectionSettingsPanel(QVBoxLayout *layout)
{
    _connectionSettingsPanel = panel(QStringLiteral("connectionSettingsPanel"), this);
    _connectionSettingsPanelTitle = new QLabel(tr("Connection settings"), _connectionSettingsPanel);
    _connectionSettingsPanelTitle->setObjectName(QStringLiteral("connectionSettingsPanelTitle"));
    QWidget *connectionContents = addTitledContents(
        _connectionSettingsPanel, _connectionSettingsPanelTitle, QStringLiteral("connectionSettingsPanelContents"));
    auto connectionLayout = new QVBoxLayout(connectionContents);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setSpacing(0);
    _networkSettings = new NetworkSettings(_accountState->account(), _accountManager, _folderMan, connectionContents);
    // The widget may have no layout, hence the check; its margins are dropped so that it lines up
    // with the edges of the contents.
    if (_networkSettings->layout())
        _networkSettings->layout()->setContentsMargins(0, 0, 0, 0);
    connectionLayout->addWidget(_networkSettings, 1);
    layout->addWidget(_connectionSettingsPanel);
    _connectionSettingsPanel->hide();
}

} // namespace Qiv
