#pragma once

#include "creds/flow2auth.h"
#include "creds/flow2authwidget.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QVBoxLayout;

namespace Qiv {

class Account;

/// The re-login window of an account that logs in through the browser: hosts the browser login,
/// which starts at once, and reports the new login name and app password through urlCatched.
/// However the window is closed (Escape, its close button, the window manager or close()), the login
/// stops and onClose is reported once. A login whose reply names another server than the account's
/// is refused with an error; the account's address stays. When the settings window comes to the
/// front, every re-login window is raised above it (settingsWindowShown()).
class WebFlowCredentialsDialog : public QDialog
{
    Q_OBJECT
public:
    WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent = nullptr);

    void setInfo(const QString &text);
    void setError(const QString &error);

    [[nodiscard]] Flow2AuthWidget *loginWidget() const { return _flow2AuthWidget; }
    [[nodiscard]] QLabel *infoLabel() const { return _infoLabel; }

    void done(int result) override;

    /// Raises every re-login window soon, so that none stays hidden behind the settings window that
    /// just came to the front. The application connects its isShowingSettingsDialog() signal here.
    static void settingsWindowShown();

public Q_SLOTS:
    void slotFlow2AuthResult(
        Qiv::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotShowSettingsDialog();

Q_SIGNALS:
    void urlCatched(const QString &user, const QString &pass, const QString &host);
    void styleChanged();
    void onActivate();
    void onClose();

protected:
    void changeEvent(QEvent *event) override;

private:
    void raiseSoon();

    bool _useFlow2;
    QPointer<Flow2AuthWidget> _flow2AuthWidget;
    QLabel *_errorLabel;
    QLabel *_infoLabel;
    QVBoxLayout *_layout;
    QVBoxLayout *_containerLayout;
    bool _closed = false;
};

} // namespace Qiv
