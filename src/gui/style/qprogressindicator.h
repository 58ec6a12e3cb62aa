#pragma once

#include <QColor>
#include <QWidget>

namespace Qiv {

/// A small busy indicator: twelve capsule-shaped spokes around the centre, the brightest one
/// turning clockwise by one spoke every delay() milliseconds while it is animated. Stopped after
/// construction; startAnimation() and stopAnimation() may be called any number of times.
class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    /// The spokes of an indicator whose smaller side is `width` pixels.
    struct Geometry
    {
        int outerRadius;
        int innerRadius;
        int capsuleHeight;
        int capsuleWidth;
        int cornerRadius;
    };
    [[nodiscard]] static Geometry geometryFor(int width);

    explicit QProgressIndicator(QWidget *parent = nullptr);

    [[nodiscard]] int animationDelay() const;
    [[nodiscard]] bool isAnimated() const;
    [[nodiscard]] bool isDisplayedWhenStopped() const;
    [[nodiscard]] QColor color() const;
    /// 20 by 20.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

public Q_SLOTS:
    /// Starts from the first position unless it is running already.
    void startAnimation();
    void stopAnimation();
    /// The time between two steps; a running animation goes on at the new pace.
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int _angle = 0;
    int _timerId = -1;
    int _delay = 40;
    bool _displayedWhenStopped = false;
    QColor _color = Qt::black;
};

} // namespace Qiv
