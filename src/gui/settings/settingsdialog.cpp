/*
 * Builds the settings window: a column of navigation entries on the left and a stack of pages on
 * the right, both in scroll areas. An entry is a checkable action in one exclusive group;
 * triggering it, by click or by code, runs slotSwitchPage(), which finds the page in
 * _pageByAction. Accounts add and remove their entry and page while the window lives, and
 * _actionByAccount leads from an account to its entry. On a style change customizeStyle() renews
 * the style sheets and redraws the icons in the new colours. setupUi() has to run first, as the
 * rest fills the toolbar and stack it creates.
 */
#include "settings/settingsdialog.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "accounts/userinfo.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "jobs/http/avatarjob.h"
#include "settings/accountsettings.h"
#include "settings/generalsettings.h"
#include "style/basetheme.h"
#include "style/stylechangeevent.h"
#include "tray/systray.h"
#include "tray/usermodel.h"

#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace Qiv {

namespace {

// The room the toolbar's style sheet keeps around the box of a navigation entry.
constexpr QMargins navigationEntryMargins(12, 2, 0, 7);

/// A navigation entry of the toolbar, which shows Tab's focus as the widget style's ring around its
/// box: the style sheet that draws the box draws no focus.
class NavigationEntry : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The button is painted first, so that the ring lies on top of its background.
        QToolButton::paintEvent(event);
        if (!hasFocus())
            return;
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The ring has to follow the visible box, not the widget: an entry of 200 x 94 gets a ring
        // of 188 x 85 at (12, 2).
        focus.rect = rect().marginsRemoved(navigationEntryMargins);
        QStylePainter(this).drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
};

// The action property that keeps the path of the icon, from which customizeStyle() draws it again
// in other colours.
constexpr char iconPathProperty[] = "iconPath";
/// The ring around an account's avatar, which sets it off the toolbar in either palette.
constexpr int avatarRingWidth = 3;

/// A stacked widget that takes its size hints from the page it shows, so that the scroll area
/// around it follows the visible page instead of the largest one.
class CurrentPageSizeStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;

    [[nodiscard]] QSize sizeHint() const override
    {
        // Without a page there is nothing to ask, and the stack's own hint is used.
        const QWidget *page = currentWidget();
        return page ? page->sizeHint() : QStackedWidget::sizeHint();
    }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->minimumSizeHint() : QStackedWidget::minimumSizeHint();
    }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QWidget *page = currentWidget();
        if (!page)
            return QStackedWidget::heightForWidth(width);
        // A page whose height does not depend on the width answers with its preferred height
        // instead.
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
    [[nodiscard]] bool hasHeightForWidth() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->hasHeightForWidth() : QStackedWidget::hasHeightForWidth();
    }
};

QScrollArea *makeScrollArea(const char *objectName, QWidget *inner, QWidget *parent)
{
    auto area = new QScrollArea(parent);
    area->setObjectName(QString::fromLatin1(objectName));
    // The area takes ownership of `inner`, which is why the callers may create it without a
    // parent.
    area->setWidget(inner);
    area->setWidgetResizable(true);
    area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area->setFrameShape(QFrame::NoFrame);
    // Content wider than the area gets no bar to reach it, so the width has to come from the
    // layout and the window's minimum size.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the background of the window show through behind the page.
    area->viewport()->setAutoFillBackground(false);
    // Not a Tab stop of its own, which would show nothing: Tab goes to its controls, and the one
    // focused is scrolled into sight.
    area->setFocusPolicy(Qt::NoFocus);
    return area;
}

/// The SVG at `path` drawn at `size` in one colour.
QImage svgInColor(const QString &path, QSize size, const QColor &color)
{
    QImage image = QIcon(path).pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // An icon that could not be loaded gives a null image, on which no painter can work; the
    // caller gets it back as it is.
    if (image.isNull())
        return image;
    QPainter painter(&image);
    // SourceIn takes the colour from the fill and the opacity from the image: a half transparent
    // black edge pixel becomes a half transparent pixel of `color`, so the outline stays smooth.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

/// A transparent square of `side` pixels holding a filled disc with the picture drawn on it at
/// (`offset`, `offset`).
QImage pictureOnDisc(int side, const QColor &discColor, const QImage &picture, int offset)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage has undefined content; without the fill the corners outside the disc would show
    // it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(discColor);
    painter.drawEllipse(image.rect());
    painter.drawImage(offset, offset, picture);
    return image;
}

} // namespace

QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    // For a container other than a toolbar no button is made.
    auto toolbar = qobject_cast<QToolBar *>(parent);
    if (!toolbar)
        return nullptr;
    auto button = new NavigationEntry(toolbar);
    // Taken from the text at the moment the action is added to the toolbar, so the text has to be
    // set before that; a later change of the text leaves the name as it is.
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    button->setFixedHeight(94);
    // The button takes icon, icon text, tool tip and checked state from the action and follows its
    // later changes.
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    return button;
}

void WindowDragHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // There is no window handle until the native window exists; the press then goes the normal
        // way, as it does for the other mouse buttons.
        if (QWindow *window = this->window()->windowHandle()) {
            window->startSystemMove();
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

SettingsDialog::SettingsDialog(FolderMan *folderMan, AccountManager *accountManager, Systray *tray, QWidget *parent)
    : QDialog(parent)
    , _folderMan(folderMan)
    , _accountManager(accountManager)
    , _tray(tray)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 9, 0)
    setWindowFlag(Qt::ExpandedClientAreaHint);
    setWindowFlag(Qt::NoTitleBarBackgroundHint);
#endif
    setupUi();

    auto closeWindowAction = new QAction(this);
    closeWindowAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+W"), QKeySequence::NativeText));
    connect(closeWindowAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindowAction);

    // The "#Settings" rule in customizeStyle() finds the window by this name.
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    connect(accountManager, &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(accountManager, &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _actionGroup = new QActionGroup(this);
    _actionGroup->setExclusive(true);
    connect(_actionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    // Added before any account, which makes it the first action of the toolbar and thereby the
    // page showFirstPage() falls back to.
    QAction *generalAction
        = createColorAwareAction(BaseTheme::instance()->settingsIcon(QStringLiteral("qtwidget")), tr("General"));
    _actionGroup->addAction(generalAction);
    _toolBar->addAction(generalAction);
    auto spacer = new QWidget(this);
    spacer->setFixedHeight(16);
    _toolBar->addWidget(spacer);
    _toolBar->addSeparator();

    // Needs no parent, as the stack takes ownership when the page is added.
    _generalSettings = new GeneralSettings(folderMan, accountManager);
    _stack->addWidget(_generalSettings);
    _stack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));
    connect(this, &SettingsDialog::styleChanged, _generalSettings, &GeneralSettings::slotStyleChanged);
    for (const auto signal : {&AccountManager::accountAdded, &AccountManager::accountRemoved})
        connect(accountManager, signal, _generalSettings, &GeneralSettings::loadUpdateChannelsList);
    connect(accountManager, &AccountManager::capabilitiesChanged, _generalSettings,
        &GeneralSettings::loadUpdateChannelsList);
    _pageByAction.insert(generalAction, _generalSettings);

    // The accounts that exist already take the same way as those that arrive later through the
    // signal.
    for (const AccountStatePtr &state : accountManager->accounts())
        accountAdded(state.data());

    // accountAdded() opens the page of the account it adds, so after the loop an account page
    // would be in front. The timer puts the intended first page there once the event loop runs,
    // and leaves the creator of the window time to call setInitialAccount().
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    auto showLogBrowser = new QAction(this);
    showLogBrowser->setShortcut(QKeySequence(QStringLiteral("F12")));
    addAction(showLogBrowser);
    auto showLogBrowser2 = new QAction(this);
    showLogBrowser2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(showLogBrowser2);
    connect(showLogBrowser, &QAction::triggered, this, &SettingsDialog::logBrowserRequested);
    connect(showLogBrowser2, &QAction::triggered, this, &SettingsDialog::logBrowserRequested);

    // Runs after the entries exist, because it also draws their icons.
    customizeStyle();

    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setWindowFlag(Qt::Window, true);

    // Comes before the size is worked out: the restored width and height enter the resize() below.
    ConfigFile().restoreGeometry(this);

    // The stack's own hint covers just the page in front, so the pages are asked one by one.
    // Otherwise the minimum height would depend on the page that happens to be shown.
    int tallest = _generalSettings->sizeHint().height();
    for (int i = 0; i < _stack->count(); ++i)
        tallest = qMax(tallest, _stack->widget(i)->sizeHint().height());
    // The pages scroll: on a small screen or at a large scale the window keeps within the screen.
    const int minimumHeight = tallest + 100;
    // Example: a tallest page of 600 asks for 790 x 700. On a screen with enough room, a restored
    // size of 900 x 650 then grows to 900 x 700, while a screen too small for that reduces both
    // the minimum and the size.
    const QSize minimum = Utility::fittedToScreen(this, QSize(790, minimumHeight));
    setMinimumSize(minimum);
    resize(Utility::fittedToScreen(this, QSize(qMax(width(), minimum.width()), qMax(height(), minimum.height()))));
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::setupUi()
{
    setWindowTitle(tr("Settings"));
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    _toolBar = new QToolBar;
    _toolBar->setIconSize(QSize(32, 32));
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _toolBar->setOrientation(Qt::Vertical);
    _toolBar->setMovable(false);
    _toolBar->setMinimumWidth(220);
    _toolBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);

    auto navigation = new QWidget(this);
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    // Makes the plain widget paint the background that the style sheet gives it.
    navigation->setAttribute(Qt::WA_StyledBackground);
    auto navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);
    navigationLayout->addWidget(_toolBar);
    // Takes up the remaining height, so that the entries stay at the top.
    navigationLayout->addStretch(1);

    _stack = new CurrentPageSizeStackedWidget;
    _stack->setObjectName(QStringLiteral("settings_content"));
    layout->addWidget(makeScrollArea("settings_navigation_scroll", navigation, this), 0);
    // The stretch of 1 against 0 gives additional width to the page and not to the navigation.
    layout->addWidget(makeScrollArea("settings_content_scroll", _stack, this), 1);

    // Lies over the content and belongs to no layout, so resizeEvent() has to keep its width up to
    // date. Raising it keeps it above the scroll areas, where it receives the mouse presses.
    _dragHandle = new WindowDragHandle(this);
    _dragHandle->setObjectName(QStringLiteral("settings_window_drag_handle"));
    _dragHandle->setFixedHeight(28);
    _dragHandle->setGeometry(0, 0, width(), _dragHandle->height());
    _dragHandle->raise();
}

QWidget *SettingsDialog::currentPage() const
{
    return _stack->currentWidget();
}

void SettingsDialog::changeEvent(QEvent *event)
{
    if (isStyleChangeEvent(event)) {
        customizeStyle();
        Q_EMIT styleChanged();
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // ActivationChange also comes when the window loses the focus; the check for the active
        // window leaves that case out.
        Q_EMIT onActivate();
    }
    QDialog::changeEvent(event);
}

void SettingsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The width follows the window, while the height stays the fixed one from setupUi().
    _dragHandle->setGeometry(0, 0, width(), _dragHandle->height());
    _dragHandle->raise();
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    _stack->setCurrentWidget(_pageByAction.value(action));
    // The size hints of the stack come from the visible page and have just changed. Without this
    // the scroll area would go on with the size of the page before.
    _stack->updateGeometry();
    if (QWidget *parent = _stack->parentWidget())
        parent->updateGeometry();
}

void SettingsDialog::showFirstPage()
{
    if (_initialAccount) {
        // The exchange uses the wish up once: a later call, for example after the page in front
        // was removed, goes to the first entry of the toolbar.
        showAccount(std::exchange(_initialAccount, nullptr));
        return;
    }
    const QList<QAction *> actions = _toolBar->actions();
    // Triggering the action instead of switching the stack also checks the entry, and the group
    // then runs slotSwitchPage().
    if (!actions.isEmpty())
        actions.first()->activate(QAction::Trigger);
}

void SettingsDialog::setInitialAccount(AccountState *account)
{
    // Merely remembered until showFirstPage() runs, so it has to be set before that to decide
    // which page opens first.
    _initialAccount = account;
}

void SettingsDialog::showAccount(AccountState *account)
{
    if (!account || !account->account())
        return;
    // An account without an entry leaves the current page in front.
    if (QAction *action = _actionByAccount.value(account->account().data()))
        action->activate(QAction::Trigger);
}

void SettingsDialog::showIssuesList(AccountState *account)
{
    UserModel *users = UserModel::instance();
    // A negative id means that the account is not in the user model; the current user then stays,
    // and the window opens all the same.
    if (const int id = users->findUserIdForAccount(account); id >= 0)
        users->setCurrentUserId(id);
    if (_tray)
        _tray->showWindow();
}

QString SettingsDialog::shortDisplayNameForSettings(const Account *account, int width)
{
    QString user = account->prettyName();
    const QUrl url = account->url();
    QString host = url.host(QUrl::FullyDecoded);
    const int port = url.port();
    // A URL without a port reports -1. The standard ports 80 and 443 are left out as well, whereas
    // 8443 is appended to the host as ":8443".
    if (port > 0 && port != 80 && port != 443)
        host += QLatin1Char(':') + QString::number(port);
    // A width of 0 or less keeps both lines in full. Cutting in the middle keeps the beginning and
    // the end readable, and name and host are cut separately so that a long name takes nothing
    // from the host.
    if (width > 0) {
        const QFontMetrics metrics {QFont()};
        user = metrics.elidedText(user, Qt::ElideMiddle, width);
        host = metrics.elidedText(host, Qt::ElideMiddle, width);
    }
    return QStringLiteral("%1\n%2").arg(user, host);
}

void SettingsDialog::accountAdded(AccountState *accountState)
{
    // Measured before the new entry joins the toolbar. The height sets the room for the label: a
    // hint of 300 allows lines of 485 pixels.
    const int height = _toolBar->sizeHint().height();
    const AccountPtr account = accountState->account();
    const bool multiAccount = Theme::instance()->multiAccount();
    const QString text = multiAccount ? account->displayName() : tr("Account");
    const QString iconPath = BaseTheme::instance()->avatarIcon(QStringLiteral("qtwidget"));
    QAction *accountAction = createActionWithIcon(createContrastAwareAvatarIcon(iconPath), text, iconPath);
    if (multiAccount) {
        accountAction->setToolTip(account->displayName());
        // The button shows the icon text, while the action's text stays the full display name.
        accountAction->setIconText(shortDisplayNameForSettings(account.data(), int(float(height) * 1.618f)));
    }
    _toolBar->addAction(accountAction);

    auto accountSettings = new AccountSettings(accountState, _folderMan, _accountManager, _tray, this);
    accountSettings->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    _stack->insertWidget(0, accountSettings);

    // The group and both maps are filled before the entry is activated: activation reaches
    // slotSwitchPage() through the group and looks the page up, and updateAccountAvatar() finds
    // the entry through _actionByAccount.
    _actionGroup->addAction(accountAction);
    _pageByAction.insert(accountAction, accountSettings);
    _actionByAccount.insert(account.data(), accountAction);
    updateAccountAvatar(account.data());
    accountAction->activate(QAction::Trigger);

    connect(accountSettings, &AccountSettings::folderChanged, this, &SettingsDialog::folderChanged);
    connect(accountSettings, &AccountSettings::openFolderAlias, this, &SettingsDialog::openFolderAlias);
    connect(accountSettings, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    connect(account.data(), &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account.data(), &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, accountSettings, &AccountSettings::slotStyleChanged);

    auto userInfo = new UserInfo(accountState, false, true, this);
    // The object serves a single fetch. It is deleted later and not at once, because it is still
    // emitting the signal at this point.
    connect(userInfo, &UserInfo::fetchedLastInfo, this, [userInfo] { userInfo->deleteLater(); });
    userInfo->setActive(true);
    userInfo->slotFetchInfo();
}

void SettingsDialog::accountRemoved(AccountState *accountState)
{
    for (auto it = _pageByAction.begin(); it != _pageByAction.end(); ++it) {
        auto page = qobject_cast<AccountSettings *>(it.value());
        // The cast fails for the general page, which is thereby passed over.
        if (!page || page->accountState() != accountState)
            continue;
        QAction *action = it.key();
        _toolBar->removeAction(action);
        // Another page comes to the front while the old one is still in the stack, so that the
        // checked entry and the visible page agree; removing it first would let the stack pick a
        // neighbour without telling the toolbar.
        if (_stack->currentWidget() == page)
            showFirstPage();
        // The page leaves the window now; deleted later, as the removal may have come from it.
        _stack->removeWidget(page);
        page->hide();
        action->deleteLater();
        page->deleteLater();
        // The iterator is invalid for this loop after the erase, so the loop has to end here.
        _pageByAction.erase(it);
        break;
    }
    // Otherwise showAccount() and customizeStyle() would still reach the action that is about to
    // be deleted.
    if (accountState->account())
        _actionByAccount.remove(accountState->account().data());
    if (_accountManager->accounts().isEmpty())
        hide();
}

void SettingsDialog::slotAccountAvatarChanged()
{
    if (auto account = qobject_cast<Account *>(sender()))
        updateAccountAvatar(account);
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto account = qobject_cast<Account *>(sender());
    if (!account)
        return;
    QAction *action = _actionByAccount.value(account);
    if (!action)
        return;
    // Both are set, because an icon text that was given explicitly does not follow the text. The
    // label is cut anew for the present height of the toolbar.
    action->setText(account->displayName());
    action->setIconText(shortDisplayNameForSettings(account, int(float(_toolBar->sizeHint().height()) * 1.618f)));
}

int SettingsDialog::entryIconSize() const
{
    const int height = _toolBar->iconSize().height();
    // Keeps the icons drawable when the toolbar reports no usable size.
    return height > 0 ? height : 32;
}

QAction *SettingsDialog::createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto action = new ToolButtonAction(this);
    action->setIcon(icon);
    action->setText(text);
    action->setCheckable(true);
    if (!iconPath.isEmpty())
        action->setProperty(iconPathProperty, iconPath);
    return action;
}

QAction *SettingsDialog::createColorAwareAction(const QString &iconPath, const QString &text)
{
    // The path is passed on as well as the finished icon, so that a style change can draw it
    // again.
    return createActionWithIcon(brandColoredIcon(iconPath), text, iconPath);
}

QIcon SettingsDialog::brandColoredIcon(const QString &iconPath) const
{
    const int size = entryIconSize();
    const QImage image = svgInColor(iconPath, QSize(size, size), QColor(BaseTheme::instance()->buttonIconColor()));
    return QIcon(QPixmap::fromImage(image));
}

QIcon SettingsDialog::createContrastAwareAvatarIcon(const QString &iconPath) const
{
    const int size = entryIconSize();
    // At an icon size of 32 the figure is 18 pixels wide (17.6 rounded) and starts at (32 - 18) /
    // 2 = 7, which centres it on the disc.
    const int figure = qRound(size * 0.55);
    const QImage svg = svgInColor(iconPath, QSize(figure, figure), palette().color(QPalette::Window));
    const QImage image = pictureOnDisc(size, palette().color(QPalette::WindowText), svg, (size - figure) / 2);
    QIcon icon;
    // The unchecked entry shows the figure in the window colour on a disc in the text colour; the
    // checked one shows the figure without a disc. Both come from the palette and therefore have
    // to be drawn again when it changes.
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
    icon.addPixmap(Theme::createColorAwareIcon(iconPath, palette(), QSize(size, size)).pixmap(size, size),
        QIcon::Normal, QIcon::On);
    return icon;
}

QImage SettingsDialog::addAvatarContrastBorder(const QImage &avatar) const
{
    if (avatar.isNull())
        return avatar;
    // An avatar of 26 pixels gives a square of 26 + 2 * 3 = 32 with the avatar at (3, 3). The side
    // is taken from the width, so the avatar has to be square.
    return pictureOnDisc(
        avatar.width() + 2 * avatarRingWidth, palette().color(QPalette::WindowText), avatar, avatarRingWidth);
}

void SettingsDialog::updateAccountAvatar(const Account *account)
{
    if (!account)
        return;
    // The map is keyed by the non-const pointer; the cast serves the lookup and the account is not
    // modified.
    QAction *action = _actionByAccount.value(const_cast<Account *>(account));
    // Without a picture the entry keeps its placeholder icon.
    if (!action || account->avatar().isNull())
        return;
    // Whatever size the server sent (an icon never grows a smaller picture), the avatar fills the
    // entries' icon size as the placeholder does: ring included while unchecked, alone when checked.
    const QImage avatar = account->avatar();
    // At 32 the unchecked avatar is scaled to 26 and the ring brings it to 32, while the checked
    // one is scaled to 32 directly, so the entry does not change its size when it is selected.
    const int size = entryIconSize();
    const auto circularAt = [&avatar](int width) {
        return AvatarJob::makeCircularAvatar(avatar.scaledToWidth(width, Qt::SmoothTransformation));
    };
    QIcon icon;
    icon.addPixmap(
        QPixmap::fromImage(addAvatarContrastBorder(circularAt(size - 2 * avatarRingWidth))), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap::fromImage(circularAt(size)), QIcon::Normal, QIcon::On);
    action->setIcon(icon);
}

void SettingsDialog::customizeStyle()
{
    // Setting the style sheets below can send this window a style change event, whose handler
    // calls this method again. The flag ends that circle, and the rollback clears it on leaving.
    if (_styling)
        return;
    const QScopedValueRollback<bool> styling(_styling, true);
    const auto theme = BaseTheme::instance();
    const QString buttonFont = theme->fontStyleSheet(
        QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"), theme->menuItemTextColor());
    // The margin %9 is written in style sheet order, top, right, bottom, left: "2px 0px 7px 12px".
    // It comes from the same constant that NavigationEntry uses for its focus ring, so box and
    // ring move together when the constant changes.
    const QString toolBarStyle = QStringLiteral(
        "QToolBar { background: %1; border: none; } QToolBar QToolButton { background: %1; border: none; margin: %9; "
        "padding: 10px 4px 4px 4px; border-radius: %5; %8; } QToolBar QToolButton:checked { background: "
        "%7; color: %4; }QToolBar QToolButton:hover { background: %3; }QToolBar QToolButton:pressed { background: %6; "
        "color: %4; }QToolBar::separator { width: 100%; height: 1px; background: %2; margin-left: 12px; } "
        "QToolBarExtension#qt_toolbar_ext_button {margin: 0 0 7px 0; padding: 0;}QMenu { background: %1; color: %4; "
        "}QMenu::item::checked { background: %7; color: %4; }QMenu::item::selected { background: %3; color: %4; "
        "}QMenu::item::pressed { background: %6; color: %4; }QToolTip { color: %4; background-color: %1; border: 1px "
        "solid %2; }");
    // All nine values in one pass, so that a "%" inside one of them stays as it is.
    _toolBar->setStyleSheet(toolBarStyle.arg(theme->dialogBackgroundColor(), theme->controlBorderColor(),
        theme->toolButtonHoveredColor(), theme->fontColor(), QStringLiteral("8px"), theme->toolButtonPressedColor(),
        theme->menuItemSelectedColor(), buttonFont,
        QStringLiteral("%1px %2px %3px %4px")
            .arg(navigationEntryMargins.top())
            .arg(navigationEntryMargins.right())
            .arg(navigationEntryMargins.bottom())
            .arg(navigationEntryMargins.left())));
    // The rules name their widgets, so that the backgrounds and borders do not spread to the
    // controls on the pages.
    setStyleSheet(QStringLiteral("#Settings { background: %1; } #settings_navigation { background: %1; border: none; } "
                                 "#settings_navigation_scroll { background: %1; border: none; border-right: 1px solid "
                                 "%2; }")
                      .arg(theme->dialogBackgroundColor(), theme->borderColor()));

    // Tells account entries, which get the avatar placeholder, from the general entry with its
    // single-coloured icon.
    const QList<QAction *> accountActions = _actionByAccount.values();
    for (QAction *action : _actionGroup->actions()) {
        const QString iconPath = action->property(iconPathProperty).toString();
        const QIcon icon
            = accountActions.contains(action) ? createContrastAwareAvatarIcon(iconPath) : brandColoredIcon(iconPath);
        action->setIcon(icon);
        if (auto button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action)))
            button->setIcon(icon);
    }
    // Has to follow the loop, which has just put the placeholder on the account entries; this sets
    // the real pictures again where an account has one.
    for (auto it = _actionByAccount.cbegin(); it != _actionByAccount.cend(); ++it)
        updateAccountAvatar(it.key());
}

void SettingsDialog::accept()
{
    // Saved while the window is still open, before the base class hides it.
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    // Closing through the window frame or Ctrl+W also arrives here, as QDialog turns the close of
    // a visible dialog into reject(); the geometry is therefore saved on that way too.
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

} // namespace Qiv

#include "moc_settingsdialog.cpp"
