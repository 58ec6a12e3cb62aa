/*
 * Animates a ring of fading spokes with a plain object timer. The timer id doubles as the running
 * flag, with -1 for stopped; each tick advances the angle by one spoke and asks for a repaint, and
 * paintEvent() derives the whole picture from the angle, the colour and the widget's current size.
 */
#include "style/qprogressindicator.h"

#include <QPainter>
#include <QTimerEvent>
#include <cmath>

namespace Qiv {

namespace {
constexpr int spokeCount = 12;
constexpr int degreesPerSpoke = 360 / spokeCount;
// From this size on the spokes are drawn thinner.
constexpr int largeWidth = 33;

// Halves away from zero, also for negative values (qRound rounds them up).
int roundAway(double value)
{
    return static_cast<int>(std::lround(value));
}
} // namespace

QProgressIndicator::Geometry QProgressIndicator::geometryFor(int width)
{
    // Each step builds on rounded values. For width 20 the radii are 9.5 and 3.61, rounded to 10
    // and 4, so a spoke is 6 high, 2 wide (2.1) with corner radius 1. For width 40 a spoke is 13
    // high and 3 wide, where the factor 0.35 would give 5.
    Geometry geometry {};
    geometry.outerRadius = roundAway((width - 1) * 0.5);
    geometry.innerRadius = roundAway((width - 1) * 0.5 * 0.38);
    geometry.capsuleHeight = geometry.outerRadius - geometry.innerRadius;
    geometry.capsuleWidth = roundAway(geometry.capsuleHeight * (width >= largeWidth ? 0.23 : 0.35));
    geometry.cornerRadius = geometry.capsuleWidth / 2;
    return geometry;
}

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

int QProgressIndicator::animationDelay() const
{
    return _delay;
}

bool QProgressIndicator::isAnimated() const
{
    return _timerId != -1;
}

bool QProgressIndicator::isDisplayedWhenStopped() const
{
    return _displayedWhenStopped;
}

QColor QProgressIndicator::color() const
{
    return _color;
}

QSize QProgressIndicator::sizeHint() const
{
    return {20, 20};
}

int QProgressIndicator::heightForWidth(int width) const
{
    return width;
}

void QProgressIndicator::startAnimation()
{
    _angle = 0;
    // The angle goes back to 0 on every call, but a timer starts only when none runs; a second one
    // would tick on with its id lost.
    if (_timerId == -1)
        _timerId = startTimer(_delay, Qt::CoarseTimer);
}

void QProgressIndicator::stopAnimation()
{
    if (_timerId != -1)
        killTimer(_timerId);
    // Cleared before the repaint, because paintEvent() reads it through isAnimated() to decide
    // whether to leave the widget empty.
    _timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    _delay = delay;
    if (_timerId != -1) {
        // A running timer keeps its interval, so it is replaced; the angle is left alone and the
        // turn goes on from where it was.
        killTimer(_timerId);
        _timerId = startTimer(_delay, Qt::CoarseTimer);
    }
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

void QProgressIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != _timerId) {
        QWidget::timerEvent(event);
        return;
    }
    // Wraps after twelve steps, 330 + 30 giving 0; at the default delay of 40 ms a turn takes
    // about half a second.
    _angle = (_angle + degreesPerSpoke) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent *)
{
    if (!_displayedWhenStopped && !isAnimated())
        return;
    const Geometry geometry = geometryFor(std::min(width(), height()));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The spoke pointing straight up from the origin, between outer and inner radius; the rotation
    // below moves it into place.
    const QRectF capsule(
        roundAway(-geometry.capsuleWidth * 0.5), -geometry.outerRadius, geometry.capsuleWidth, geometry.capsuleHeight);
    for (int i = 0; i < spokeCount; ++i) {
        QColor color = _color;
        // Spoke 0 is opaque and leads at the current angle; each following one lies 30 degrees
        // further back and is a twelfth fainter, down to 1/12. This replaces any alpha set in the
        // colour.
        color.setAlphaF(1.0 - static_cast<double>(i) / spokeCount);
        painter.setBrush(color);
        // Saved and restored for each spoke, or the shifts and rotations would add up.
        painter.save();
        painter.translate(rect().center());
        painter.rotate(_angle - i * degreesPerSpoke);
        painter.drawRoundedRect(capsule, geometry.cornerRadius, geometry.cornerRadius);
        painter.restore();
    }
}

} // namespace Qiv

#include "moc_qprogressindicator.cpp"
