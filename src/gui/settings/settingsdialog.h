#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidgetAction>

class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace Qiv {

class Account;
class AccountManager;
class AccountState;
class FolderMan;
class GeneralSettings;
class Systray;
class WindowDragHandle;

/// A navigation entry of the settings window that makes its own tool button in a toolbar.
class ToolButtonAction : public QWidgetAction
{
    Q_OBJECT
public:
    using QWidgetAction::QWidgetAction;

protected:
    QWidget *createWidget(QWidget *parent) override;
};

/// The settings window: a navigation toolbar with the general entry and one entry per account,
/// beside the page of the checked entry. Entries and pages follow the account registry while the
/// window is open; entry icons follow the accounts' avatars and the light or dark appearance. The
/// window keeps its geometry in the settings file (group "Settings"), saved on every close.
///
/// Removing the last account hides the window without closing it.
///
/// The window follows the account registry it is handed and hands its pages what they need of it,
/// of the folder manager and of the tray (the tray may be null).
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage)
public:
    SettingsDialog(FolderMan *folderMan, AccountManager *accountManager, Systray *tray, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    [[nodiscard]] QWidget *currentPage() const;
    [[nodiscard]] QToolBar *toolBar() const { return _toolBar; }
    [[nodiscard]] GeneralSettings *generalSettings() const { return _generalSettings; }
    /// The two-line label of an account's entry, each line elided in the middle to `width`
    /// pixels (no eliding for a width of 0 or less).
    [[nodiscard]] static QString shortDisplayNameForSettings(const Account *account, int width);

public Q_SLOTS:
    void setInitialAccount(Qiv::AccountState *account);
    void showFirstPage();
    void showAccount(Qiv::AccountState *account);
    /// Makes the account's user the tray's current one and shows the tray window.
    void showIssuesList(Qiv::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

    void accept() override;
    void reject() override;

Q_SIGNALS:
    void styleChanged();
    /// The window became the active one.
    void onActivate();
    /// A shortcut of the log browser (F12, Ctrl+L) was pressed.
    void logBrowserRequested();
    /// An account page changed its account's folders (added or removed one).
    void folderChanged();
    /// An account page asks to open the folder of the alias in the file manager.
    void openFolderAlias(const QString &alias);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void accountAdded(Qiv::AccountState *accountState);
    void accountRemoved(Qiv::AccountState *accountState);

private:
    void setupUi();
    void customizeStyle();
    QAction *createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath = QString());
    QAction *createColorAwareAction(const QString &iconPath, const QString &text);
    [[nodiscard]] QIcon brandColoredIcon(const QString &iconPath) const;
    [[nodiscard]] QIcon createContrastAwareAvatarIcon(const QString &iconPath) const;
    [[nodiscard]] QImage addAvatarContrastBorder(const QImage &avatar) const;
    [[nodiscard]] int entryIconSize() const;
    void updateAccountAvatar(const Account *account);

    QPointer<FolderMan> _folderMan;
    QPointer<AccountManager> _accountManager;
    QPointer<Systray> _tray;
    QActionGroup *_actionGroup = nullptr;
    QHash<QAction *, QWidget *> _pageByAction;
    QHash<Account *, QAction *> _actionByAccount;
    QToolBar *_toolBar = nullptr;
    QStackedWidget *_stack = nullptr;
    WindowDragHandle *_dragHandle = nullptr;
    GeneralSettings *_generalSettings = nullptr;
    bool _styling = false;
    AccountState *_initialAccount = nullptr;
};

/// The strip along the top edge of the settings window by which the window is moved.
class WindowDragHandle : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace Qiv
