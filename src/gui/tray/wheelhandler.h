#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>

class QKeyEvent;
class QWheelEvent;

namespace Qiv {

/// The wheel event handed to QML by WheelHandler::wheel; one object per handler, refilled for every
/// event. QML sets `accepted` to take the event over.
class KirigamiWheelEvent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qreal x READ x CONSTANT)
    Q_PROPERTY(qreal y READ y CONSTANT)
    Q_PROPERTY(QPointF angleDelta READ angleDelta CONSTANT)
    Q_PROPERTY(QPointF pixelDelta READ pixelDelta CONSTANT)
    Q_PROPERTY(int buttons READ buttons CONSTANT)
    Q_PROPERTY(int modifiers READ modifiers CONSTANT)
    Q_PROPERTY(bool inverted READ inverted CONSTANT)
    Q_PROPERTY(bool accepted READ isAccepted WRITE setAccepted)
public:
    using QObject::QObject;

    void initializeFromEvent(QWheelEvent *event);

    [[nodiscard]] qreal x() const { return _x; }
    [[nodiscard]] qreal y() const { return _y; }
    [[nodiscard]] QPointF angleDelta() const { return _angleDelta; }
    [[nodiscard]] QPointF pixelDelta() const { return _pixelDelta; }
    [[nodiscard]] int buttons() const { return _buttons; }
    [[nodiscard]] int modifiers() const { return _modifiers; }
    [[nodiscard]] bool inverted() const { return _inverted; }
    [[nodiscard]] bool isAccepted() const { return _accepted; }
    void setAccepted(bool accepted) { _accepted = accepted; }

private:
    qreal _x = 0;
    qreal _y = 0;
    QPointF _angleDelta;
    QPointF _pixelDelta;
    int _buttons = 0;
    int _modifiers = 0;
    bool _inverted = false;
    bool _accepted = false;
};

/// An item that covers a Flickable's content while wheel scrolling, so that the content's items
/// see no hover changes; disabled otherwise.
class WheelFilterItem : public QQuickItem
{
    Q_OBJECT
public:
    explicit WheelFilterItem(QQuickItem *parent = nullptr);
};

/// Wheel and keyboard scrolling of a Flickable (`target`) in the program's steps: a wheel notch
/// moves by the step size (20 pixels per desktop wheel scroll line unless set), with the page
/// modifiers by one page at most, positions land on the device pixel grid, and the content never
/// leaves its bounds. QML may take a wheel event over through the `wheel` signal.
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(qreal verticalStepSize READ verticalStepSize WRITE setVerticalStepSize RESET resetVerticalStepSize NOTIFY
            verticalStepSizeChanged)
    Q_PROPERTY(qreal horizontalStepSize READ horizontalStepSize WRITE setHorizontalStepSize RESET
            resetHorizontalStepSize NOTIFY horizontalStepSizeChanged)
    Q_PROPERTY(Qt::KeyboardModifiers pageScrollModifiers READ pageScrollModifiers WRITE setPageScrollModifiers RESET
            resetPageScrollModifiers NOTIFY pageScrollModifiersChanged)
    Q_PROPERTY(bool filterMouseEvents READ filterMouseEvents WRITE setFilterMouseEvents NOTIFY filterMouseEventsChanged)
    Q_PROPERTY(bool keyNavigationEnabled READ keyNavigationEnabled WRITE setKeyNavigationEnabled NOTIFY
            keyNavigationEnabledChanged)
    Q_PROPERTY(bool blockTargetWheel MEMBER _blockTargetWheel NOTIFY blockTargetWheelChanged)
    Q_PROPERTY(bool scrollFlickableTarget MEMBER _scrollFlickableTarget NOTIFY scrollFlickableTargetChanged)
public:
    explicit WheelHandler(QObject *parent = nullptr);
    ~WheelHandler() override;

    [[nodiscard]] QQuickItem *target() const { return _flickable; }
    void setTarget(QQuickItem *target);
    [[nodiscard]] qreal verticalStepSize() const { return _verticalStepSize; }
    void setVerticalStepSize(qreal stepSize);
    void resetVerticalStepSize();
    [[nodiscard]] qreal horizontalStepSize() const { return _horizontalStepSize; }
    void setHorizontalStepSize(qreal stepSize);
    void resetHorizontalStepSize();
    [[nodiscard]] Qt::KeyboardModifiers pageScrollModifiers() const { return _pageScrollModifiers; }
    void setPageScrollModifiers(Qt::KeyboardModifiers modifiers);
    void resetPageScrollModifiers();
    [[nodiscard]] bool filterMouseEvents() const { return _filterMouseEvents; }
    void setFilterMouseEvents(bool enabled);
    [[nodiscard]] bool keyNavigationEnabled() const { return _keyNavigationEnabled; }
    void setKeyNavigationEnabled(bool enabled);

    Q_INVOKABLE bool scrollUp(qreal stepSize = -1);
    Q_INVOKABLE bool scrollDown(qreal stepSize = -1);
    Q_INVOKABLE bool scrollLeft(qreal stepSize = -1);
    Q_INVOKABLE bool scrollRight(qreal stepSize = -1);

    /// Moves the target's content by the wheel deltas; true when it moved.
    bool scrollFlickable(QPointF pixelDelta, QPointF angleDelta = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

Q_SIGNALS:
    void targetChanged();
    void verticalStepSizeChanged();
    void horizontalStepSizeChanged();
    void pageScrollModifiersChanged();
    void filterMouseEventsChanged();
    void keyNavigationEnabledChanged();
    void blockTargetWheelChanged();
    void scrollFlickableTargetChanged();
    void wheel(Qiv::KirigamiWheelEvent *wheel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setScrolling(bool scrolling);
    void setStepSize(qreal &stepSize, bool &isExplicit, qreal value, void (WheelHandler::*changed)());
    void resetStepSize(qreal &stepSize, bool &isExplicit, void (WheelHandler::*changed)());
    void setScrollBarsInteractive(bool interactive);
    // Steps of eventFilter(), with the flickable's content and page sizes.
    bool filterKeyPress(
        const QKeyEvent *keyEvent, qreal contentWidth, qreal contentHeight, qreal pageWidth, qreal pageHeight);
    bool filterWheel(
        QWheelEvent *wheelEvent, qreal contentWidth, qreal contentHeight, qreal pageWidth, qreal pageHeight);
    void watchScrollBar(QPointer<QQuickItem> &stored, QQuickItem *item);

    QPointer<QQuickItem> _flickable;
    QPointer<QQuickItem> _verticalScrollBar;
    QPointer<QQuickItem> _horizontalScrollBar;
    QPointer<WheelFilterItem> _filterItem;
    qreal _defaultPixelStepSize;
    qreal _verticalStepSize;
    qreal _horizontalStepSize;
    bool _explicitVStepSize = false;
    bool _explicitHStepSize = false;
    bool _wheelScrolling = false;
    bool _filterMouseEvents = false;
    bool _keyNavigationEnabled = false;
    bool _wasTouched = false;
    bool _blockTargetWheel = true;
    bool _scrollFlickableTarget = true;
    Qt::KeyboardModifiers _pageScrollModifiers = Qt::ControlModifier | Qt::ShiftModifier;
    QTimer _wheelScrollingTimer;
    KirigamiWheelEvent _kirigamiWheelEvent;
};

} // namespace Qiv
