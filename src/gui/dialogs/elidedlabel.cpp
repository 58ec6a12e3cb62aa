/*
 * Refits a label's text on each resize: whole if its words can wrap, else elided. _text keeps the
 * full text, since the base class may hold the shortened form.
 */
#include "dialogs/elidedlabel.h"

#include <QResizeEvent>
#include <algorithm>

namespace Qiv {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , _text(text)
{
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode elideMode)
{
    _elideMode = elideMode;
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    const int width = event->size().width();
    const QStringList words = _text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool wraps = wordWrap() && std::all_of(words.cbegin(), words.cend(), [this, width](const QString &word) {
        return fontMetrics().horizontalAdvance(word) <= width;
    });
    // This is the base setText; the class's own would overwrite _text with the shortened form.
    QLabel::setText(wraps ? _text : fontMetrics().elidedText(_text, _elideMode, width));
    // The layout may have made room for fewer lines before the text was known to wrap.
    setMinimumHeight(wraps ? heightForWidth(width) : 0);
}

} // namespace Qiv

#include "moc_elidedlabel.cpp"
