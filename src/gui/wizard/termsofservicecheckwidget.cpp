/*
 * Runs a countdown on a repeating timer and shows its state in a status label with a busy
 * indicator. start() loads the interval, starts the timer and opens the address, so setUrl() has
 * to come first. Ticks lower the count until pollNow goes out; from then on _isBusy holds the
 * countdown still until termsNotAcceptedYet() refills and releases it. statusChanged() turns each
 * state into text, spinner and button state, and a skip counter keeps the note about a copied link
 * in sight for a few ticks.
 */
#include "wizard/termsofservicecheckwidget.h"

#include "common/timings.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "helpers/guiutility.h"
#include "style/qprogressindicator.h"
#include "style/widgetlook.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace Qiv {

Q_LOGGING_CATEGORY(lcTermsOfServiceCheckWidget, "corvyn.gui.wizard.termsofservicecheckwidget", QtInfoMsg)

TermsOfServiceCheckWidget::TermsOfServiceCheckWidget(QWidget *parent)
    : QWidget(parent)
    , _logoLabel(new QLabel(this))
    , _label(new QLabel(tr("Switch to your browser to accept the terms of service"), this))
    , _statusLabel(new QLabel(this))
    , _progressLayout(new QHBoxLayout)
    , _copyLinkButton(new QPushButton(this))
    , _openLinkButton(new QPushButton(this))
    , _progressIndicator(new QProgressIndicator(this))
{
    // The timer repeats, so ticks keep arriving while a check runs; slotPollTimerTimeout() drops
    // those.
    _pollTimer.setInterval(Timings::current().countdownTick);
    connect(&_pollTimer, &QTimer::timeout, this, &TermsOfServiceCheckWidget::slotPollTimerTimeout);

    resize(597, 387);
    setMinimumSize(500, 280);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    QFont bold = _label->font();
    bold.setBold(true);
    bold.setPointSize(12);
    _label->setFont(bold);
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setMargin(0);
    for (QPushButton *button : {_copyLinkButton, _openLinkButton}) {
        QFont font = button->font();
        font.setPointSize(9);
        button->setFont(font);
        button->setAutoDefault(true);
        button->setDefault(false);
    }

    const auto layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(_logoLabel);
    layout->addWidget(_label);
    layout->addWidget(_statusLabel);
    layout->addLayout(_progressLayout);
    const auto buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(_copyLinkButton);
    buttons->addWidget(_openLinkButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();

    connect(_openLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &TermsOfServiceCheckWidget::slotCopyLinkToClipboard);

    WidgetLook::addBusyIndicator(_progressLayout, _progressIndicator);
    // Hidden until the first status: startSpinner() and stopSpinner() both show it.
    _statusLabel->hide();
    customizeStyle();
}

void TermsOfServiceCheckWidget::start()
{
    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcTermsOfServiceCheckWidget) << "setting remote poll timer interval to" << interval.count() << "msec";
    // The division drops the remainder: 30500 ms gives 30. Below 1000 ms the result is 0, and the
    // first tick polls already.
    _secondsInterval = interval.count() / 1000;
    _secondsLeft = _secondsInterval;
    _pollTimer.start();
    slotOpenBrowser();
}

// Also valid without a preceding pollNow, when the page checked for a reason of its own: a running
// countdown then just starts over.
void TermsOfServiceCheckWidget::termsNotAcceptedYet()
{
    _secondsLeft = _secondsInterval;
    _isBusy = false;
    statusChanged(CountingDown);
}

void TermsOfServiceCheckWidget::slotPollTimerTimeout()
{
    if (_isBusy)
        return;
    _isBusy = true;
    // The value before the decrement is tested, so the tick that reaches 0 polls instead of
    // showing it. With 3 seconds left the ticks show 2, then 1, and the third one polls.
    const qint64 before = _secondsLeft--;
    if (before <= 1) {
        statusChanged(Polling);
        Q_EMIT pollNow();
        // _isBusy stays set on this path; termsNotAcceptedYet() clears it once the check has its
        // result.
        return;
    }
    statusChanged(CountingDown);
    _isBusy = false;
}

void TermsOfServiceCheckWidget::statusChanged(Status status)
{
    switch (status) {
    case CountingDown:
        // After a copy, three countdown updates leave the text and the disabled buttons alone
        // while the seconds go on counting. Copied at 20, the label next shows 16.
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            break;
        }
        _statusLabel->setText(tr("Waiting for terms to be accepted") + QStringLiteral("… (%1)").arg(_secondsLeft));
        stopSpinner();
        break;
    case Polling:
        // A poll ends the link note early; otherwise the first countdown updates after it would be
        // swallowed and the spinner would keep turning.
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Polling") + QStringLiteral("…"));
        startSpinner();
        break;
    case LinkCopied:
        // Has to be set before stopSpinner(), which reads it to keep both buttons disabled while
        // the note shows.
        _statusUpdateSkipCount = 3;
        _statusLabel->setText(tr("Link copied to clipboard."));
        stopSpinner();
        break;
    }
}

void TermsOfServiceCheckWidget::slotOpenBrowser()
{
    // The address comes from the server: only http and https are opened.
    Utility::openBrowser(_url);
}

void TermsOfServiceCheckWidget::slotCopyLinkToClipboard()
{
    statusChanged(LinkCopied);
    // The percent-encoded form is copied: a space becomes %20, so the pasted link stays in one
    // piece.
    QApplication::clipboard()->setText(QString::fromUtf8(_url.toEncoded()));
}

void TermsOfServiceCheckWidget::startSpinner()
{
    _statusLabel->setVisible(true);
    WidgetLook::setBusy(_progressLayout, _progressIndicator, true);
    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
}

void TermsOfServiceCheckWidget::stopSpinner()
{
    _statusLabel->setVisible(true);
    WidgetLook::setBusy(_progressLayout, _progressIndicator, false);
    _openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);
}

void TermsOfServiceCheckWidget::slotStyleChanged()
{
    customizeStyle();
}

// Runs at construction and again on each style change, because the indicator's colour is picked
// from the current palette and does not follow it by itself.
void TermsOfServiceCheckWidget::customizeStyle()
{
    const QColor window = palette().window().color();
    // The logo of the login page: no theme ships an "external.png" of its own.
    WidgetLook::setExternalLinkLogo(_logoLabel);
    _progressIndicator->setColor(Theme::isDarkColor(window) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
    WidgetLook::customizeHintLabel(_statusLabel);
}

} // namespace Qiv

#include "moc_termsofservicecheckwidget.cpp"
