/*
 * Turns wheel and key events of a Flickable into direct changes of its content position. An event
 * filter sits on the target, on its scroll bars and on an invisible item laid over the content;
 * eventFilter() sorts what arrives and hands wheel and key events to their own handlers, which end
 * in scrollFlickable(). That method alone computes and clamps the new position, and its result
 * says whether anything moved, which largely decides whether the event is consumed. The overlay is
 * enabled only while a wheel scroll is under way. A target must be set before anything can scroll.
 */
#include "tray/wheelhandler.h"

#include <QGuiApplication>
#include <QQmlInfo>
#include <QQuickWindow>
#include <QStyleHints>
#include <QWheelEvent>
#include <cmath>

namespace Qiv {

namespace {

// Multiplied by the system's lines per wheel notch: 3 lines give a default step of 60 pixels.
constexpr int pixelsPerLine = 20;
// Qt reports wheel angles in eighths of a degree, and a usual wheel turns 15 degrees per notch: 15
// * 8 = 120.
constexpr qreal angleDeltaPerNotch = 120;

// Reads by name because the Flickable's C++ class is not part of Qt's public API. A missing or
// non-numeric property gives 0.
qreal numberProperty(const QObject *object, const char *name)
{
    return object->property(name).toReal();
}

} // namespace

// Takes a copy, since one event object is reused for each wheel signal. Resetting _accepted
// matters for that reason: an earlier event's acceptance would otherwise swallow this one.
void KirigamiWheelEvent::initializeFromEvent(QWheelEvent *event)
{
    _x = event->position().x();
    _y = event->position().y();
    _angleDelta = event->angleDelta();
    _pixelDelta = event->pixelDelta();
    _buttons = int(event->buttons());
    _modifiers = int(event->modifiers());
    _inverted = event->inverted();
    _accepted = false;
}

WheelFilterItem::WheelFilterItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Starts disabled, and eventFilter() ignores disabled items; setScrolling() switches it on.
    setEnabled(false);
}

WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
    , _filterItem(new WheelFilterItem)
    , _defaultPixelStepSize(pixelsPerLine * QGuiApplication::styleHints()->wheelScrollLines())
    , _verticalStepSize(_defaultPixelStepSize)
    , _horizontalStepSize(_defaultPixelStepSize)
{
    _filterItem->installEventFilter(this);
    _wheelScrollingTimer.setSingleShot(true);
    _wheelScrollingTimer.setInterval(400);
    connect(&_wheelScrollingTimer, &QTimer::timeout, this, [this] { setScrolling(false); });
    // Follows a change of the system setting at run time, for example from 3 to 5 lines, which
    // moves the default from 60 to 100 pixels. A step size that was set explicitly keeps its
    // value; the new default is still stored for a later reset.
    connect(QGuiApplication::styleHints(), &QStyleHints::wheelScrollLinesChanged, this, [this](int lines) {
        _defaultPixelStepSize = pixelsPerLine * lines;
        if (!_explicitVStepSize && !qFuzzyCompare(_verticalStepSize, _defaultPixelStepSize)) {
            _verticalStepSize = _defaultPixelStepSize;
            Q_EMIT verticalStepSizeChanged();
        }
        if (!_explicitHStepSize && !qFuzzyCompare(_horizontalStepSize, _defaultPixelStepSize)) {
            _horizontalStepSize = _defaultPixelStepSize;
            Q_EMIT horizontalStepSizeChanged();
        }
    });
}

WheelHandler::~WheelHandler()
{
    // setParentItem() gives the overlay a visual parent but no owner, so it has to be deleted
    // here.
    delete _filterItem.data();
}

// Moves the filters, the overlay and the scroll bar watching from the old target to the new one.
// Null is allowed and detaches everything; an item that is not a Flickable is refused with a
// warning and the old target stays.
void WheelHandler::setTarget(QQuickItem *target)
{
    if (target == _flickable)
        return;
    if (target && !target->inherits("QQuickFlickable")) {
        qmlWarning(this) << "target must be a QQuickFlickable";
        return;
    }
    if (_flickable) {
        _flickable->removeEventFilter(this);
        // Cuts the geometry connections made below, which have the overlay as their receiver.
        // Otherwise the old target would go on resizing the overlay to its own size.
        disconnect(_flickable, nullptr, _filterItem, nullptr);
    }
    _flickable = target;
    // The filter lies over the target's content. A menu takes every item put into its list as one
    // of its entries: over a menu's list the filter lies beside the list, in the menu's frame.
    QQuickItem *host = target;
    if (target && target->parentItem() && target->parentItem()->inherits("QQuickPopupItem"))
        host = target->parentItem();
    // Has to come before stackAfter(), which works only between items with the same parent.
    _filterItem->setParentItem(host);

    QQuickItem *verticalScrollBar = nullptr;
    QQuickItem *horizontalScrollBar = nullptr;
    if (target) {
        target->installEventFilter(this);
        if (host != target)
            _filterItem->stackAfter(target);
        else if (auto *content = target->property("contentItem").value<QQuickItem *>())
            _filterItem->stackAfter(content);
        // The overlay's position counts in its parent's coordinates: the origin when it lies
        // inside the target, the target's own position when it lies beside it.
        const auto cover = [this, target, host] {
            _filterItem->setPosition(host == target ? QPointF() : target->position());
            _filterItem->setSize(target->size());
        };
        // Called once by hand, as the signals connected next report only later changes.
        cover();
        for (const auto signal :
            {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged, &QQuickItem::heightChanged})
            connect(target, signal, _filterItem, cover);

        // Attached scroll bars hang on an object that is a plain QObject child of the item they
        // were declared on, so the children are searched for it. The search stops at the first
        // such object, even if it holds just one bar or none.
        const auto findScrollBars = [&](const QObject *owner) {
            for (const QObject *child : owner->children()) {
                if (child->inherits("QQuickScrollBarAttached")) {
                    verticalScrollBar = child->property("vertical").value<QQuickItem *>();
                    horizontalScrollBar = child->property("horizontal").value<QQuickItem *>();
                    return;
                }
            }
        };
        findScrollBars(target);
        // In a ScrollView the bars may be attached to the view instead of the Flickable, so the
        // parent is searched when the target yields neither.
        if (!verticalScrollBar && !horizontalScrollBar && target->parentItem()
            && target->parentItem()->inherits("QQuickScrollView"))
            findScrollBars(target->parentItem());
    }
    // Runs for null as well, which removes the filter from bars that no longer belong to the
    // target.
    watchScrollBar(_verticalScrollBar, verticalScrollBar);
    watchScrollBar(_horizontalScrollBar, horizontalScrollBar);
    Q_EMIT targetChanged();
}

// The stored pointer is passed by reference, so the same code serves both bars. An unchanged bar
// returns early and keeps its filter.
void WheelHandler::watchScrollBar(QPointer<QQuickItem> &stored, QQuickItem *item)
{
    if (stored == item)
        return;
    if (stored)
        stored->removeEventFilter(this);
    stored = item;
    if (item)
        item->installEventFilter(this);
}

// Zero means back to the default: with a default of 60, setting 100 makes the step explicit, and
// setting 0 afterwards restores 60 and lets it follow the system again. Setting the present value
// emits nothing but still marks it as explicit, so a later change of the system setting leaves it
// alone.
void WheelHandler::setStepSize(qreal &stepSize, bool &isExplicit, qreal value, void (WheelHandler::*changed)())
{
    isExplicit = true;
    if (qFuzzyCompare(value, stepSize))
        return;
    if (qFuzzyIsNull(value)) {
        isExplicit = false;
        value = _defaultPixelStepSize;
        if (qFuzzyCompare(value, stepSize))
            return;
    }
    stepSize = value;
    Q_EMIT(this->*changed)();
}

void WheelHandler::resetStepSize(qreal &stepSize, bool &isExplicit, void (WheelHandler::*changed)())
{
    isExplicit = false;
    if (qFuzzyCompare(_defaultPixelStepSize, stepSize))
        return;
    stepSize = _defaultPixelStepSize;
    Q_EMIT(this->*changed)();
}

void WheelHandler::setVerticalStepSize(qreal stepSize)
{
    setStepSize(_verticalStepSize, _explicitVStepSize, stepSize, &WheelHandler::verticalStepSizeChanged);
}

void WheelHandler::resetVerticalStepSize()
{
    resetStepSize(_verticalStepSize, _explicitVStepSize, &WheelHandler::verticalStepSizeChanged);
}

void WheelHandler::setHorizontalStepSize(qreal stepSize)
{
    setStepSize(_horizontalStepSize, _explicitHStepSize, stepSize, &WheelHandler::horizontalStepSizeChanged);
}

void WheelHandler::resetHorizontalStepSize()
{
    resetStepSize(_horizontalStepSize, _explicitHStepSize, &WheelHandler::horizontalStepSizeChanged);
}

void WheelHandler::setPageScrollModifiers(Qt::KeyboardModifiers modifiers)
{
    if (modifiers == _pageScrollModifiers)
        return;
    _pageScrollModifiers = modifiers;
    Q_EMIT pageScrollModifiersChanged();
}

// Either key alone is enough to scroll by pages, since scrollFlickable() tests for any overlap
// with this set.
void WheelHandler::resetPageScrollModifiers()
{
    setPageScrollModifiers(Qt::ControlModifier | Qt::ShiftModifier);
}

void WheelHandler::setFilterMouseEvents(bool enabled)
{
    if (enabled == _filterMouseEvents)
        return;
    _filterMouseEvents = enabled;
    Q_EMIT filterMouseEventsChanged();
}

void WheelHandler::setKeyNavigationEnabled(bool enabled)
{
    if (enabled == _keyNavigationEnabled)
        return;
    _keyNavigationEnabled = enabled;
    Q_EMIT keyNavigationEnabledChanged();
}

// A negative step stands for the configured step size, zero does nothing. Upward is a positive
// delta, because scrollFlickable() subtracts the delta from the content position. The result is
// false when the content is already at its end.
bool WheelHandler::scrollUp(qreal stepSize)
{
    if (qFuzzyIsNull(stepSize))
        return false;
    return scrollFlickable(QPointF(0, stepSize < 0 ? _verticalStepSize : stepSize));
}

bool WheelHandler::scrollDown(qreal stepSize)
{
    if (qFuzzyIsNull(stepSize))
        return false;
    return scrollFlickable(QPointF(0, -(stepSize < 0 ? _verticalStepSize : stepSize)));
}

bool WheelHandler::scrollLeft(qreal stepSize)
{
    if (qFuzzyIsNull(stepSize))
        return false;
    // Horizontal steps are cut to whole pixels, so a step below one pixel becomes 0 and scrolls
    // nothing.
    return scrollFlickable(QPointF(std::trunc(stepSize < 0 ? _horizontalStepSize : stepSize), 0));
}

bool WheelHandler::scrollRight(qreal stepSize)
{
    if (qFuzzyIsNull(stepSize))
        return false;
    return scrollFlickable(QPointF(-std::trunc(stepSize < 0 ? _horizontalStepSize : stepSize), 0));
}

// While enabled, the overlay receives the wheel events in place of the items that slide under the
// pointer. A repeated true restarts the timer, whose timeout calls this with false.
void WheelHandler::setScrolling(bool scrolling)
{
    if (scrolling == _wheelScrolling) {
        if (_wheelScrolling)
            _wheelScrollingTimer.start();
        return;
    }
    _wheelScrolling = scrolling;
    _filterItem->setEnabled(scrolling);
}

// Moves the content by a pixel delta or, where that is zero, by an angle delta, on both axes.
// Positive deltas lead towards the start. Returns true when at least one axis really changed its
// position.
bool WheelHandler::scrollFlickable(QPointF pixelDelta, QPointF angleDelta, Qt::KeyboardModifiers modifiers)
{
    if (!_flickable || (pixelDelta.isNull() && angleDelta.isNull()))
        return false;
    const qreal width = _flickable->width();
    const qreal height = _flickable->height();
    const qreal devicePixelRatio
        = _flickable->window() ? _flickable->window()->devicePixelRatio() : qApp->devicePixelRatio();

    // With Alt held a vertical wheel scrolls sideways; on X11 the system does that itself.
    const bool swapAxes
        = modifiers.testFlag(Qt::AltModifier) && QGuiApplication::platformName() != QLatin1String("xcb");
    const QPointF horizontalDeltas(
        swapAxes ? pixelDelta.y() : pixelDelta.x(), swapAxes ? angleDelta.y() : angleDelta.x());
    const QPointF verticalDeltas(
        swapAxes ? pixelDelta.x() : pixelDelta.y(), swapAxes ? angleDelta.x() : angleDelta.y());

    // One axis: deltas holds the pixel and the angle component; true when the content moved.
    const auto scrollAxis
        = [&](qreal viewSize, const char *contentSizeName, const char *positionName, const char *startMarginName,
              const char *endMarginName, const char *originName, qreal stepSize, QPointF deltas) {
              const qreal startMargin = numberProperty(_flickable, startMarginName);
              const qreal endMargin = numberProperty(_flickable, endMarginName);
              const qreal contentSize = numberProperty(_flickable, contentSizeName);
              // The part of the view left for content. Content that fits into it does not scroll
              // on this axis.
              const qreal pageSize = viewSize - startMargin - endMargin;
              if (contentSize <= pageSize)
                  return false;
              const qreal notches = deltas.y() / angleDeltaPerNotch;
              qreal step = 0;
              // In page mode one notch is one page, and a single event moves at most one page
              // however large its angle. Pixel deltas play no part here.
              if (modifiers & _pageScrollModifiers)
                  step = qBound(-pageSize, notches * pageSize, pageSize);
              else
                  step = deltas.x() != 0 ? deltas.x() : notches * stepSize;
              const qreal position = numberProperty(_flickable, positionName);
              const qreal origin = numberProperty(_flickable, originName);
              // The margins widen the range and the origin shifts it, as a ListView may start at a
              // coordinate other than 0. With a view of 400, content of 1000, margins of 10 and
              // origin 0, the position runs from -10 to 610.
              qreal newPosition = qMin(position - step, contentSize + endMargin + origin - viewSize);
              newPosition = qMax(newPosition, origin - startMargin);
              // Snaps to whole device pixels, which keeps the content sharp: at a ratio of 2,
              // 100.3 becomes round(200.6) / 2 = 100.5.
              newPosition = std::round(newPosition * devicePixelRatio) / devicePixelRatio;
              // At the end of the range the clamped position equals the old one, and false lets
              // the caller pass the event on.
              if (newPosition == position)
                  return false;
              _flickable->setProperty(positionName, newPosition);
              return true;
          };
    // Both results are computed before they are combined; calling inside the || would skip the
    // vertical axis whenever the horizontal one moved.
    const bool movedHorizontally = scrollAxis(width, "contentWidth", "contentX", "leftMargin", "rightMargin", "originX",
        _horizontalStepSize, horizontalDeltas);
    const bool movedVertically = scrollAxis(
        height, "contentHeight", "contentY", "topMargin", "bottomMargin", "originY", _verticalStepSize, verticalDeltas);
    return movedHorizontally || movedVertically;
}

void WheelHandler::setScrollBarsInteractive(bool interactive)
{
    for (QQuickItem *scrollBar : {_verticalScrollBar.data(), _horizontalScrollBar.data()}) {
        if (scrollBar)
            scrollBar->setProperty("interactive", interactive);
    }
}

// A key is consumed only when the content moved, so at the end of the content it travels on. Alt
// turns Home, End and the page keys sideways; the arrow keys ignore it.
bool WheelHandler::filterKeyPress(
    const QKeyEvent *keyEvent, qreal contentWidth, qreal contentHeight, qreal pageWidth, qreal pageHeight)
{
    if (!_keyNavigationEnabled)
        return false;
    const bool horizontal = keyEvent->modifiers().testFlag(Qt::AltModifier);
    switch (keyEvent->key()) {
    case Qt::Key_Home:
        // The whole content length is more than enough distance, and the clamping in
        // scrollFlickable() stops it exactly at the start.
        return horizontal ? scrollLeft(contentWidth) : scrollUp(contentHeight);
    case Qt::Key_End:
        return horizontal ? scrollRight(contentWidth) : scrollDown(contentHeight);
    case Qt::Key_PageUp:
        return horizontal ? scrollLeft(pageWidth) : scrollUp(pageHeight);
    case Qt::Key_PageDown:
        return horizontal ? scrollRight(pageWidth) : scrollDown(pageHeight);
    case Qt::Key_Up:
        return scrollUp();
    case Qt::Key_Down:
        return scrollDown();
    case Qt::Key_Left:
        return scrollLeft();
    case Qt::Key_Right:
        return scrollRight();
    default:
        return false;
    }
}

// Offers the event to the wheel signal first and scrolls only if no slot accepted it.
bool WheelHandler::filterWheel(
    QWheelEvent *wheelEvent, qreal contentWidth, qreal contentHeight, qreal pageWidth, qreal pageHeight)
{
    if (_filterMouseEvents)
        setScrollBarsInteractive(true);
    if (wheelEvent->pixelDelta() == wheelEvent->angleDelta()) {
        // Some systems report the angle as pixels too: only the angle counts then.
        QWheelEvent angleOnly(wheelEvent->position(), wheelEvent->globalPosition(), QPoint(), wheelEvent->angleDelta(),
            wheelEvent->buttons(), wheelEvent->modifiers(), wheelEvent->phase(), wheelEvent->inverted(),
            wheelEvent->source(), QPointingDevice::primaryPointingDevice());
        _kirigamiWheelEvent.initializeFromEvent(&angleOnly);
    } else {
        _kirigamiWheelEvent.initializeFromEvent(wheelEvent);
    }
    // Acceptance is read right after the emit, so it counts only for slots that run directly, as
    // QML handlers do here.
    Q_EMIT wheel(&_kirigamiWheelEvent);
    if (_kirigamiWheelEvent.isAccepted())
        return true;
    bool moved = false;
    if (_scrollFlickableTarget || (pageHeight >= contentHeight && pageWidth >= contentWidth)) {
        const QPointF angleDelta = _kirigamiWheelEvent.angleDelta();
        // The pixel delta is used only when there is no angle, so a device that reports both
        // scrolls by angle.
        moved = scrollFlickable(angleDelta.isNull() ? _kirigamiWheelEvent.pixelDelta() : QPointF(), angleDelta,
            Qt::KeyboardModifiers(_kirigamiWheelEvent.modifiers()));
    }
    // At the end of the content nothing moves, which disables the overlay and lets later events
    // reach the items below it.
    setScrolling(moved);
    // Besides a real move, synthesized events with pixel deltas are consumed too, so that the
    // Flickable does not scroll by them on its own.
    return moved || _blockTargetWheel
        || (wheelEvent->source() != Qt::MouseEventNotSynthesized && !wheelEvent->pixelDelta().isNull());
}

// Returning true stops the event before the watched item sees it; false lets it through.
bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    auto *item = qobject_cast<QQuickItem *>(watched);
    if (!item || !item->isEnabled())
        return false;

    // Without a target these stay 0, and scrollFlickable() then returns false.
    qreal contentWidth = 0;
    qreal contentHeight = 0;
    qreal pageWidth = 0;
    qreal pageHeight = 0;
    if (_flickable) {
        contentWidth = numberProperty(_flickable, "contentWidth");
        contentHeight = numberProperty(_flickable, "contentHeight");
        pageWidth = _flickable->width() - numberProperty(_flickable, "leftMargin")
            - numberProperty(_flickable, "rightMargin");
        pageHeight = _flickable->height() - numberProperty(_flickable, "topMargin")
            - numberProperty(_flickable, "bottomMargin");
    }

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouseEvent = static_cast<QMouseEvent *>(event);
        // A press synthesized from touch counts as touch, not as mouse.
        _wasTouched = mouseEvent->source() != Qt::MouseEventNotSynthesized;
        if (_filterMouseEvents && !_wasTouched)
            setScrollBarsInteractive(true);
        return false;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        setScrolling(false);
        const auto *mouseEvent = static_cast<QMouseEvent *>(event);
        // Holds back real mouse moves and releases from the Flickable itself, so the mouse does
        // not drag its content; the scroll bars still get theirs.
        return _filterMouseEvents && mouseEvent->source() == Qt::MouseEventNotSynthesized && item == _flickable;
    }
    case QEvent::KeyPress:
        return filterKeyPress(static_cast<QKeyEvent *>(event), contentWidth, contentHeight, pageWidth, pageHeight);
    case QEvent::Wheel:
        return filterWheel(static_cast<QWheelEvent *>(event), contentWidth, contentHeight, pageWidth, pageHeight);
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Hovering over a bar after touch input makes the bars usable with the mouse again.
        if (_filterMouseEvents && _wasTouched && (item == _verticalScrollBar || item == _horizontalScrollBar))
            setScrollBarsInteractive(true);
        return false;
    case QEvent::TouchBegin:
        _wasTouched = true;
        // The bars stop taking input during touch, so a finger scrolls the content instead of
        // grabbing a bar.
        if (_filterMouseEvents)
            setScrollBarsInteractive(false);
        return false;
    case QEvent::TouchEnd:
        _wasTouched = false;
        return false;
    default:
        return false;
    }
}

} // namespace Qiv

#include "moc_wheelhandler.cpp"
