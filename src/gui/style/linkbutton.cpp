#include "style/linkbutton.h"

#include "style/basetheme.h"
#include "style/stylechangeevent.h"

#include <QMouseEvent>

namespace Qiv {

LinkButton::LinkButton(QWidget *parent)
    : QLabel(parent)
{
    customizeStyle();
    setCursor(Qt::PointingHandCursor);
    // A hidden link gets no palette change when the mode switches; the provider tells it.
    connect(BaseTheme::instance(), &BaseTheme::themeColorsChanged, this, &LinkButton::customizeStyle);
}

void LinkButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT clicked();
    QLabel::mousePressEvent(event);
}

void LinkButton::changeEvent(QEvent *event)
{
    if (isStyleChangeEvent(event))
        customizeStyle();
    QLabel::changeEvent(event);
}

void LinkButton::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    const QString styleSheet
        = QStringLiteral("QLabel { color: %1; text-decoration: underline; font-size: %2; font-weight: %3; }")
              .arg(theme->linkColor(), theme->fontSizeMediumPx(), QStringLiteral("600"));
    // The style change that a new style sheet causes comes back here and ends at the same sheet.
    if (styleSheet != this->styleSheet())
        setStyleSheet(styleSheet);
}

} // namespace Qiv

#include "moc_linkbutton.cpp"
