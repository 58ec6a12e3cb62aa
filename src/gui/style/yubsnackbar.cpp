/*
 * Builds an inline message bar from three labels and recolours it as its look or the theme
 * changes. A state setter such as setError() applies the look first, then stores the message and
 * the caption, and emits its own signal last. Theme and style changes run applyLook() again with
 * the stored look, leaving the texts alone. applyLook() ends in a new style sheet, which can
 * itself raise a style change and come back through changeEvent().
 */
#include "style/yubsnackbar.h"

#include "style/basetheme.h"
#include "style/iconutils.h"
#include "style/stylechangeevent.h"

#include <QEvent>
#include <QHBoxLayout>

namespace Qiv {

namespace {
constexpr int iconSize = 24;
constexpr int textSpacing = 8;
constexpr qreal backgroundAlpha = 0.2;
} // namespace

yubSnackBar::yubSnackBar(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("yubSnackBar"));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setContentsMargins(0, 0, 0, 0);

    auto *layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("yubSnackBarLayout"));
    layout->setContentsMargins(16, 15, 16, 15);
    layout->setSpacing(0);

    _captionLabel.setObjectName(QStringLiteral("yubSnackBarCaption"));
    _captionLabel.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    _messageLabel.setObjectName(QStringLiteral("yubSnackBarMessage"));
    // MinimumExpanding lets the message take the spare width, ahead of the caption with its
    // Preferred policy.
    _messageLabel.setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    _messageLabel.setWordWrap(true);
    _iconLabel.setObjectName(QStringLiteral("yubSnackBarIcon"));
    _iconLabel.setFixedSize(iconSize, iconSize);
    for (QLabel *label : {&_captionLabel, &_messageLabel})
        label->setTextFormat(Qt::PlainText);

    // The labels are members that the layout also makes children of the bar. They are destroyed
    // before the QWidget base and detach themselves from it then, so the base doesn't delete them
    // a second time.
    layout->addWidget(&_captionLabel);
    layout->addSpacing(textSpacing);
    layout->addWidget(&_messageLabel);
    layout->addSpacing(textSpacing);
    layout->addWidget(&_iconLabel);

    applyLook(Look::Error);
    // A hidden bar gets no palette change when the mode switches; the provider tells it.
    connect(BaseTheme::instance(), &BaseTheme::themeColorsChanged, this, [this] { applyLook(_look); });
}

QString yubSnackBar::caption() const
{
    return _caption;
}

QString yubSnackBar::message() const
{
    return _message;
}

bool yubSnackBar::wordWrap() const
{
    return _messageLabel.wordWrap();
}

yubSnackBar::Look yubSnackBar::look() const
{
    return _look;
}

void yubSnackBar::setWordWrap(bool on)
{
    _messageLabel.setWordWrap(on);
}

void yubSnackBar::setCaption(const QString &captionText)
{
    // Two setError() calls in a row emit captionChanged() at most once, but errorChanged() twice.
    // A null and an empty QString compare equal, so clearing an empty caption emits nothing.
    if (captionText == _caption)
        return;
    _caption = captionText;
    _captionLabel.setText(_caption);
    Q_EMIT captionChanged(_caption);
}

void yubSnackBar::setMessage(const QString &message)
{
    _message = message;
    _messageLabel.setText(_message);
}

void yubSnackBar::clearMessage()
{
    setCaption(QString());
    setMessage(QString());
}

void yubSnackBar::setError(const QString &errorMessage)
{
    // The caption comes after look and message because it may emit captionChanged(): a slot
    // connected directly then already reads the new look() and message().
    applyLook(Look::Error);
    setMessage(errorMessage);
    setCaption(tr("Error"));
    Q_EMIT errorChanged(errorMessage);
}

void yubSnackBar::setWarning(const QString &warningMessage)
{
    applyLook(Look::Warning);
    setMessage(warningMessage);
    setCaption(tr("Warning"));
    Q_EMIT warningChanged(warningMessage);
}

void yubSnackBar::setSuccess(const QString &successMessage)
{
    applyLook(Look::Success);
    setMessage(successMessage);
    setCaption(tr("Success"));
    Q_EMIT successChanged(successMessage);
}

void yubSnackBar::applyLook(Look look)
{
    // Stored before the style sheet is touched: the style change that follows re-enters here with
    // _look, and an old value would bring the previous look back.
    _look = look;
    const BaseTheme *theme = BaseTheme::instance();
    QString icon;
    QString color;
    switch (look) {
    case Look::Error:
        icon = QStringLiteral(":/client/theme/yub/yub-snackbar-error.svg");
        color = theme->errorSurfaceColor();
        break;
    case Look::Warning:
        icon = QStringLiteral(":/client/theme/yub/yub-snackbar-warning.svg");
        color = theme->warningSurfaceColor();
        break;
    case Look::Success:
        icon = QStringLiteral(":/client/theme/yub/yub-snackbar-success.svg");
        color = theme->successSurfaceColor();
        break;
    }
    // The icon in the text colour: in its own colour it would barely stand out from the bar, which
    // is tinted with that colour.
    _iconLabel.setPixmap(QPixmap::fromImage(Ui::IconUtils::drawSvgWithCustomFillColor(
        icon, QColor(theme->fontColor()), nullptr, QSize(iconSize, iconSize))));
    updateStyleSheet(QColor(color));
}

void yubSnackBar::updateStyleSheet(const QColor &color)
{
    QColor background = color;
    // 0.2 becomes 51 of 255: for #ff0000 the fill is rgba(255, 0, 0, 51), while the border keeps
    // the opaque #ff0000.
    background.setAlphaF(backgroundAlpha);
    const QString fontColor = QColor(BaseTheme::instance()->fontColor()).name();
    // QLabel derives from QFrame, so the first rule matches the labels too. The later QLabel rule
    // takes border and tint off them again; without it each label would be drawn as a box of its
    // own.
    const QString styleSheet
        = QStringLiteral("QFrame {border: 1px solid %1; border-radius: 4px;"
                         "background-color: rgba(%2, %3, %4, %5); color: %6;}"
                         "QLabel {border: 0px none; padding: 0px; background-color: transparent; color: %6;}"
                         "QLabel#yubSnackBarCaption {font-weight: bold;}")
              .arg(color.name(), QString::number(background.red()), QString::number(background.green()),
                  QString::number(background.blue()), QString::number(background.alpha()), fontColor);
    // Replacing the style sheet causes a style change, which applies the look again: the same
    // style sheet ends that.
    if (styleSheet != this->styleSheet())
        setStyleSheet(styleSheet);
}

void yubSnackBar::changeEvent(QEvent *event)
{
    if (isStyleChangeEvent(event))
        applyLook(_look);
    // The base class gets the event whether or not the look was applied, as QFrame updates its
    // frame width on style changes.
    QFrame::changeEvent(event);
}

} // namespace Qiv

#include "moc_yubsnackbar.cpp"
