#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace Qiv {

class QProgressIndicator;

/// The body of the terms-of-service page: opens the server's web interface in the browser, counts
/// down the remote poll interval and asks for a check (pollNow) when it runs out; offers to open
/// the address again or to copy it.
class TermsOfServiceCheckWidget : public QWidget
{
    Q_OBJECT
public:
    enum Status {
        CountingDown = 1,
        Polling = 2,
        LinkCopied = 3,
    };
    Q_ENUM(Status)

    explicit TermsOfServiceCheckWidget(QWidget *parent = nullptr);

    void setUrl(const QUrl &url) { _url = url; }
    /// Starts the countdown and opens the address in the browser (http and https only).
    void start();
    /// A check found the terms unsigned: the countdown starts over.
    void termsNotAcceptedYet();
    void statusChanged(Qiv::TermsOfServiceCheckWidget::Status status);

    [[nodiscard]] QLabel *statusLabel() const { return _statusLabel; }
    [[nodiscard]] QPushButton *openLinkButton() const { return _openLinkButton; }
    [[nodiscard]] QPushButton *copyLinkButton() const { return _copyLinkButton; }

public Q_SLOTS:
    void slotStyleChanged();
    void slotPollTimerTimeout();

Q_SIGNALS:
    void pollNow();

private:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();
    void startSpinner();
    void stopSpinner();
    void customizeStyle();

    QTimer _pollTimer;
    QLabel *_logoLabel;
    QLabel *_label;
    QLabel *_statusLabel;
    QHBoxLayout *_progressLayout;
    QPushButton *_copyLinkButton;
    QPushButton *_openLinkButton;
    QProgressIndicator *_progressIndicator;
    int _statusUpdateSkipCount = 0;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    QUrl _url;
};

} // namespace Qiv
