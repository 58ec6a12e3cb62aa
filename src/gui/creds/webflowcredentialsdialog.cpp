/*
 * Hosts one browser login for an account that has to log in again and passes a successful result
 * on through urlCatched. The constructor builds the contents, connects the login widget and starts
 * the attempt. A failed attempt leaves the window open and brings it to the front. Closing goes
 * through done(), which stops the login before it emits onClose.
 */
#include "creds/webflowcredentialsdialog.h"

#include "creds/flow2authwidget.h"
#include "helpers/guiutility.h"
#include "style/basetheme.h"
#include "style/stylechangeevent.h"
#include "style/widgetlook.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace Qiv {

WebFlowCredentialsDialog::WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent)
    : QDialog(parent)
    , _useFlow2(useFlow2)
    , _errorLabel(new QLabel(this))
    , _infoLabel(new QLabel(this))
    , _layout(new QVBoxLayout(this))
    , _containerLayout(new QVBoxLayout)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const BaseTheme *theme = BaseTheme::instance();
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    // The outer layout only fixes the window's size. The default spacing and margins are saved
    // before they are zeroed there, and the inner layout gets them.
    const int spacing = _layout->spacing();
    const QMargins margins = _layout->contentsMargins();
    _layout->setSpacing(0);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSizeConstraint(QLayout::SetFixedSize);
    _containerLayout->setSpacing(spacing);
    _containerLayout->setContentsMargins(margins);

    _infoLabel->setTextFormat(Qt::RichText);
    _infoLabel->setAlignment(Qt::AlignCenter);
    _infoLabel->setWordWrap(true);
    _infoLabel->setContentsMargins(0, 32, 0, 0);
    _infoLabel->setStyleSheet(theme->fontStyleSheet(
        QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("600"), theme->fontColor()));
    _containerLayout->addWidget(_infoLabel);

    if (_useFlow2) {
        _flow2AuthWidget = new Flow2AuthWidget(this);
        _flow2AuthWidget->shrinkTopMarginForText();
        _containerLayout->addWidget(_flow2AuthWidget);
        // Connected before startAuth(), so that no signal of the attempt is missed.
        connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this, &WebFlowCredentialsDialog::slotFlow2AuthResult);
        connect(this, &WebFlowCredentialsDialog::styleChanged, _flow2AuthWidget, &Flow2AuthWidget::slotStyleChanged);
        connect(this, &WebFlowCredentialsDialog::onActivate, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
        // A re-login keeps the account's server: a reply naming another one is refused.
        _flow2AuthWidget->startAuth(account, Flow2Auth::OtherOrigin::Refuse);
    }

    _errorLabel->setTextFormat(Qt::PlainText);
    WidgetLook::initErrorLabel(_errorLabel);
    _containerLayout->addWidget(_errorLabel);
    // The dialog is 646 wide and as high as its contents: the layout fixes the dialog to the size
    // its contents ask for, so the width is the contents'.
    auto *contents = new QWidget(this);
    contents->setFixedWidth(646);
    // Also moves the labels and the login widget, which were created as children of the dialog,
    // under contents.
    contents->setLayout(_containerLayout);
    _layout->addWidget(contents);
}

void WebFlowCredentialsDialog::setInfo(const QString &text)
{
    _infoLabel->setText(text);
}

// While the login widget exists, its snack bar shows the error; _errorLabel serves a window
// without one. An empty error hides either.
void WebFlowCredentialsDialog::setError(const QString &error)
{
    raiseSoon();
    if (_flow2AuthWidget) {
        _flow2AuthWidget->setError(tr("Error"), error);
        return;
    }
    _errorLabel->setText(error);
    _errorLabel->setVisible(!error.isEmpty());
}

// The host is passed empty, as a re-login keeps the account's server. The window does not close
// itself on success: WebFlowCredentials does that after it has taken the new password.
void WebFlowCredentialsDialog::slotFlow2AuthResult(
    Flow2Auth::Result result, const QString &, const QString &user, const QString &appPassword)
{
    if (result == Flow2Auth::LoggedIn)
        Q_EMIT urlCatched(user, appPassword, QString());
    else
        raiseSoon();
}

void WebFlowCredentialsDialog::slotShowSettingsDialog()
{
    raiseSoon();
}

void WebFlowCredentialsDialog::settingsWindowShown()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto dialog = qobject_cast<WebFlowCredentialsDialog *>(window))
            dialog->slotShowSettingsDialog();
    }
}

void WebFlowCredentialsDialog::raiseSoon()
{
    // The window is the timer's context, so one that is deleted within the 100 ms is not raised.
    QTimer::singleShot(100, this, [this] { Utility::raiseDialog(this); });
}

// Can run again for a window that is already closed; _closed keeps the second call from repeating
// onClose. The widget is deleted later but its pointer is cleared at once, so a setError() that
// still arrives uses the label.
void WebFlowCredentialsDialog::done(int result)
{
    // Every way of closing ends here: Escape rejects directly, a close event rejects a visible dialog.
    if (!_closed) {
        _closed = true;
        if (_flow2AuthWidget) {
            _flow2AuthWidget->resetAuth();
            _flow2AuthWidget->deleteLater();
            _flow2AuthWidget = nullptr;
        }
        Q_EMIT onClose();
    }
    QDialog::done(result);
}

void WebFlowCredentialsDialog::changeEvent(QEvent *event)
{
    if (isStyleChangeEvent(event)) {
        Q_EMIT styleChanged();
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // ActivationChange is sent for losing the focus too, so only gaining it gets here, as when
        // the user returns from the browser; the login widget is then told to poll now.
        Q_EMIT onActivate();
    }
    QDialog::changeEvent(event);
}

} // namespace Qiv

#include "moc_webflowcredentialsdialog.cpp"
