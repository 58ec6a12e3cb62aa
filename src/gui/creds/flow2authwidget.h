#pragma once

#include "creds/flow2auth.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace Qiv {

class Account;
class QProgressIndicator;
class yubSnackBar;

/// The body of the browser login, shared by the setup wizard's page and the re-login dialog: runs
/// one Flow2Auth per attempt, shows its countdown and errors, and offers to open the login link in
/// the browser again or to copy it.
class Flow2AuthWidget : public QWidget
{
    Q_OBJECT
public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);

    /// Starts a new attempt for the account (the browser opens); without an account only ends the
    /// running one. A server address of another origin in the reply follows the policy.
    void startAuth(Account *account, Flow2Auth::OtherOrigin otherOrigin = Flow2Auth::OtherOrigin::Refuse);
    void resetAuth(Account *account = nullptr);
    /// Shows the message in the snack bar; an empty message hides it.
    void setError(const QString &title, const QString &message);
    /// The compact form of the re-login dialog.
    void shrinkTopMarginForText();

    [[nodiscard]] Flow2Auth *flow() const { return _asyncAuth; }
    [[nodiscard]] QLabel *statusLabel() const { return _statusLabel; }
    [[nodiscard]] yubSnackBar *errorSnackbar() const { return _errorSnackbar; }
    [[nodiscard]] QPushButton *openLinkButton() const { return _openLinkButton; }
    [[nodiscard]] QPushButton *copyLinkButton() const { return _copyLinkButton; }

public Q_SLOTS:
    void slotAuthResult(
        Qiv::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotStatusChanged(Qiv::Flow2Auth::PollStatus status, int secondsLeft);
    void slotStyleChanged();
    void slotPollNow();

Q_SIGNALS:
    void authResult(
        Qiv::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void pollNow();

private:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();
    void startSpinner();
    void stopSpinner(bool showStatusLabel);
    void customizeStyle();

    QPointer<Account> _account;
    QPointer<Flow2Auth> _asyncAuth;
    QVBoxLayout *_layout;
    QSpacerItem *_topSpacer;
    QLabel *_logoLabel;
    QLabel *_label;
    QLabel *_statusLabel;
    yubSnackBar *_errorSnackbar;
    QHBoxLayout *_progressLayout;
    QHBoxLayout *_buttonLayout;
    QPushButton *_copyLinkButton;
    QPushButton *_openLinkButton;
    QLabel *_errorLabel;
    QProgressIndicator *_progressIndicator;
    int _statusUpdateSkipCount = 0;
};

} // namespace Qiv
