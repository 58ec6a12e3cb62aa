/*
 * Shows the progress of a browser login and lets the user open or copy the link again. startAuth()
 * creates a Flow2Auth for the account and connects it; its status changes drive the label, spinner
 * and buttons through slotStatusChanged(), and its results reach slotAuthResult(), which shows
 * errors and passes every result on as authResult(). The buttons and slotPollNow() go the other
 * way, to the current flow. _statusUpdateSkipCount links the status text and the buttons: while it
 * is above zero, the "link copied" text stays and the buttons are disabled.
 */
#include "creds/flow2authwidget.h"

#include "account/account.h"
#include "config/theme.h"
#include "style/basetheme.h"
#include "style/qprogressindicator.h"
#include "style/widgetlook.h"
#include "style/yubsnackbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Qiv {

Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _layout(new QVBoxLayout(this))
    , _topSpacer(new QSpacerItem(20, 110, QSizePolicy::Minimum, QSizePolicy::Fixed))
    , _logoLabel(new QLabel(this))
    , _label(new QLabel(this))
    , _statusLabel(new QLabel(this))
    , _errorSnackbar(new yubSnackBar(this))
    , _progressLayout(new QHBoxLayout)
    , _buttonLayout(new QHBoxLayout)
    , _copyLinkButton(new QPushButton(this))
    , _openLinkButton(new QPushButton(this))
    , _errorLabel(new QLabel(this))
    , _progressIndicator(new QProgressIndicator(this))
{
    resize(580, 405);
    setMinimumSize(580, 405);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _label->setObjectName(QStringLiteral("label"));
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _errorSnackbar->setObjectName(QStringLiteral("errorSnackbar"));
    _copyLinkButton->setObjectName(QStringLiteral("copyLinkButton"));
    _openLinkButton->setObjectName(QStringLiteral("openLinkButton"));
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));

    _logoLabel->setAlignment(Qt::AlignCenter);
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setMargin(0);
    _statusLabel->hide();
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setText(tr("An error occurred while connecting. Please try again."));
    _errorLabel->hide();

    // The layout owns the spacer from here on; the pointer is kept so that
    // shrinkTopMarginForText() can resize it.
    _layout->addItem(_topSpacer);
    _layout->addWidget(_logoLabel);
    _layout->addWidget(_label);
    _layout->addWidget(_statusLabel);
    _layout->addWidget(_errorSnackbar);
    _layout->addLayout(_progressLayout);
    _buttonLayout->addStretch();
    _buttonLayout->addWidget(_copyLinkButton);
    _buttonLayout->addWidget(_openLinkButton);
    _buttonLayout->addStretch();
    _layout->addLayout(_buttonLayout);
    _layout->addWidget(_errorLabel);
    _layout->addStretch();

    _errorSnackbar->hide();
    connect(_openLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);

    WidgetLook::addBusyIndicator(_progressLayout, _progressIndicator);
    stopSpinner(false);
    customizeStyle();
}

void Flow2AuthWidget::startAuth(Account *account, Flow2Auth::OtherOrigin otherOrigin)
{
    // A login already running is dropped, so at most one flow is current. Deletion is deferred,
    // since this may be called while that flow is still emitting a signal.
    if (_asyncAuth)
        _asyncAuth->deleteLater();
    _asyncAuth = nullptr;
    _statusUpdateSkipCount = 0;
    _errorLabel->hide();
    _errorLabel->clear();
    // Without an account the call only ends the current login; the buttons then find no flow and
    // do nothing.
    if (!account)
        return;

    _account = account;
    _asyncAuth = new Flow2Auth(account, this);
    _asyncAuth->setOtherOriginPolicy(otherOrigin);
    // Queued, so the result is handled after the flow's own method has returned. When the browser
    // could not be opened, for instance, the flow is no longer busy by then and accepts a new
    // request. Status changes are connected normally and are shown at once.
    connect(_asyncAuth, &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_asyncAuth, &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _asyncAuth, &Flow2Auth::slotPollNow);
    _asyncAuth->start();
}

void Flow2AuthWidget::resetAuth(Account *account)
{
    startAuth(account);
}

void Flow2AuthWidget::slotAuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    // Hides the status text too. After a failed poll the flow keeps counting, so its next tick
    // shows the text again while the error stays visible.
    stopSpinner(false);
    switch (result) {
    case Flow2Auth::NotSupported:
        setError(tr("Error"), tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::Error:
        setError(tr("Error"), errorString);
        break;
    case Flow2Auth::LoggedIn:
        _errorSnackbar->hide();
        break;
    }
    Q_EMIT authResult(result, errorString, user, appPassword);
}

// The first argument is ignored; an empty message hides the bar instead of showing it blank.
void Flow2AuthWidget::setError(const QString &, const QString &message)
{
    if (message.isEmpty()) {
        _errorSnackbar->hide();
        return;
    }
    _errorSnackbar->setError(message);
    _errorSnackbar->show();
}

void Flow2AuthWidget::slotOpenBrowser()
{
    _errorSnackbar->hide();
    // Asks for a new link and token instead of reopening the previous page; copying the link does
    // the same.
    if (_asyncAuth)
        _asyncAuth->openBrowser();
}

void Flow2AuthWidget::slotCopyLinkToClipboard()
{
    _errorSnackbar->hide();
    if (_asyncAuth)
        _asyncAuth->copyLinkToClipboard();
}

void Flow2AuthWidget::slotPollNow()
{
    Q_EMIT pollNow();
}

void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::CountingDown:
        // After a link was copied, three ticks only lower the count (3, 2, 1 to 0), and the fourth
        // shows the countdown and enables the buttons again.
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            break;
        }
        _statusLabel->setText(tr("Waiting for authorization") + QStringLiteral("… (%1)").arg(secondsLeft));
        stopSpinner(true);
        break;
    case Flow2Auth::Polling:
        // Ends a skip still in progress, so the countdown after this poll is shown from its first
        // tick.
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Polling for authorization") + QStringLiteral("…"));
        startSpinner();
        break;
    case Flow2Auth::FetchingToken:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Starting authorization") + QStringLiteral("…"));
        startSpinner();
        break;
    case Flow2Auth::LinkCopied:
        _statusLabel->setText(tr("Link copied to clipboard."));
        // Must be set before stopSpinner(), which reads it to keep the buttons disabled. The flow
        // emits its first CountingDown before LinkCopied, so that one does not use up a skip.
        _statusUpdateSkipCount = 3;
        stopSpinner(true);
        break;
    }
}

void Flow2AuthWidget::startSpinner()
{
    _statusLabel->setVisible(true);
    WidgetLook::setBusy(_progressLayout, _progressIndicator, true);
    // The flow ignores new requests while one is in flight, so the buttons are disabled for that
    // time.
    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
}

void Flow2AuthWidget::stopSpinner(bool showStatusLabel)
{
    _statusLabel->setVisible(showStatusLabel);
    WidgetLook::setBusy(_progressLayout, _progressIndicator, false);
    _openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);
}

void Flow2AuthWidget::shrinkTopMarginForText()
{
    // Reduces the space above the logo from 110 to 30 pixels. A spacer already in a layout takes
    // its new size only once the layout is invalidated, hence the last call.
    _topSpacer->changeSize(20, 30, QSizePolicy::Minimum, QSizePolicy::Minimum);
    setMinimumHeight(340);
    setMaximumHeight(400);
    _layout->invalidate();
}

void Flow2AuthWidget::slotStyleChanged()
{
    customizeStyle();
}

// Runs in the constructor and again on each style change, so everything here must be repeatable.
// Whatever depends on the theme's colours belongs here, or it would keep the old look after a
// switch.
void Flow2AuthWidget::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    WidgetLook::setExternalLinkLogo(_logoLabel);
    // Picks the colour that contrasts with the window background: white on dark, black on light.
    _progressIndicator->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
    _openLinkButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _openLinkButton->setMinimumSize(180, 40);
    _layout->setContentsMargins(32, 0, 32, 0);
    _layout->setSpacing(16);
    _buttonLayout->setSpacing(32);
    // The font colour is written into the style sheet text, so the string has to be rebuilt when
    // the theme changes.
    const QString labelStyle = theme->fontStyleSheet(
        QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor());
    _statusLabel->setStyleSheet(labelStyle);
    _label->setStyleSheet(labelStyle);
    _label->setText(tr("Switch to your browser to connect your account"));
}

} // namespace Qiv

#include "moc_flow2authwidget.cpp"
