// Wheel and keyboard scrolling of a Flickable through the wheel handler: the step sizes and their
// desktop default, wheel notches, pixel deltas, page modifiers, Alt for sideways scrolling, the
// bounds of the content, rounding to the pixel grid, QML taking the event over, content that fits,
// and a target that is no Flickable.
#include "guitestmain.h"
#include "tray/wheelhandler.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>

using namespace Qiv;

namespace {

/// Counts the wheel and key events that reach the object past the filters installed after it.
struct PassedEvents : QObject
{
    // Returning false passes the event on to the Flickable itself, so the filter only observes.
    // Other event types, such as those the Flickable gets while it is set up, leave the count
    // alone.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Wheel || event->type() == QEvent::KeyPress)
            ++count;
        return false;
    }
    int count = 0;
};

// A Flickable with a handler attached and a counter behind it. A test sends events through wheel()
// or send(), learns from the count whether the handler let them through, and reads the result from
// position().
struct FlickableFixture
{
    FlickableFixture()
    {
        QQmlComponent component(&engine);
        // Content of 1000 in a viewport of 100 scrolls from 0 to 900, and starting at 500 leaves
        // room in all four directions.
        component.setData("import QtQuick; Flickable { width: 100; height: 100; contentWidth: 1000; "
                          "contentHeight: 1000; contentX: 500; contentY: 500 }",
            QUrl());
        flickable.reset(qobject_cast<QQuickItem *>(component.create()));
        // Qt runs the filter installed last first. The counter therefore has to go in before
        // setTarget(): it then sees only what the handler did not swallow. In the reverse order it
        // would count every event.
        flickable->installEventFilter(&passed);
        handler.setTarget(flickable.get());
        // Fixed steps keep the expected positions independent of the desktop's wheel setting.
        handler.setVerticalStepSize(60);
        handler.setHorizontalStepSize(60);
    }

    /// Sends a wheel event to the Flickable; true when the handler swallowed it.
    bool wheel(QPoint angleDelta, QPoint pixelDelta = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The constructor takes the pixel delta before the angle delta, the reverse of this
        // helper's parameters.
        QWheelEvent event(QPointF(50, 50), QPointF(50, 50), pixelDelta, angleDelta, Qt::NoButton, modifiers,
            Qt::NoScrollPhase, false);
        return !send(&event);
    }

    /// Sends the event to the Flickable; true when it went past the handler.
    bool send(QEvent *event)
    {
        // sendEvent() delivers synchronously, so the count is final when it returns. Comparing
        // with the earlier value lets one fixture send several events.
        const int before = passed.count;
        QCoreApplication::sendEvent(flickable.get(), event);
        return passed.count > before;
    }

    [[nodiscard]] QPointF position() const
    {
        return {flickable->property("contentX").toReal(), flickable->property("contentY").toReal()};
    }

    // Members are destroyed in reverse order: the handler goes before its target, and the item
    // before the engine it was created with.
    QQmlEngine engine;
    PassedEvents passed;
    std::unique_ptr<QQuickItem> flickable;
    WheelHandler handler;
};

} // namespace

class TestWheelHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepSizesFollowTheDesktop()
    {
        // The style hints belong to the whole application, so the guard puts the old value back
        // even when a comparison fails and returns early.
        const int lines = QGuiApplication::styleHints()->wheelScrollLines();
        const auto restore = qScopeGuard([lines] { QGuiApplication::styleHints()->setWheelScrollLines(lines); });
        QGuiApplication::styleHints()->setWheelScrollLines(3);
        WheelHandler handler;
        // The default step is 20 pixels per line: 3 lines give 60, and further down 5 give 100 and
        // 2 give 40.
        QCOMPARE(handler.verticalStepSize(), 60.0);
        QCOMPARE(handler.horizontalStepSize(), 60.0);
        // An explicit size detaches this axis from the desktop: it stays at 33 when the lines
        // change to 5, while the vertical one moves to 100.
        handler.setHorizontalStepSize(33);
        QSignalSpy vertical(&handler, &WheelHandler::verticalStepSizeChanged);
        QGuiApplication::styleHints()->setWheelScrollLines(5);
        QCOMPARE(handler.verticalStepSize(), 100.0);
        QCOMPARE(handler.horizontalStepSize(), 33.0);
        QCOMPARE(vertical.size(), 1);
        // Zero returns to the default and to following the desktop.
        handler.setHorizontalStepSize(0);
        QCOMPARE(handler.horizontalStepSize(), 100.0);
        QGuiApplication::styleHints()->setWheelScrollLines(2);
        QCOMPARE(handler.horizontalStepSize(), 40.0);
        handler.setVerticalStepSize(12);
        handler.resetVerticalStepSize();
        QCOMPARE(handler.verticalStepSize(), 40.0);
        handler.setPageScrollModifiers(Qt::AltModifier);
        handler.resetPageScrollModifiers();
        QCOMPARE(handler.pageScrollModifiers(), Qt::ControlModifier | Qt::ShiftModifier);
    }

    void wheelScrolls_data()
    {
        QTest::addColumn<QPoint>("angleDelta");
        QTest::addColumn<QPoint>("pixelDelta");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QPointF>("start");
        QTest::addColumn<QPointF>("end");
        const QPointF middle(500, 500);
        // An angle delta of 120 is one notch and moves one step of 60. Positive scrolls towards
        // the start: 500 - 60 = 440.
        QTest::newRow("notch up") << QPoint(0, 120) << QPoint() << Qt::KeyboardModifiers() << middle
                                  << QPointF(500, 440);
        QTest::newRow("notch down") << QPoint(0, -120) << QPoint() << Qt::KeyboardModifiers() << middle
                                    << QPointF(500, 560);
        QTest::newRow("angle wins over pixels")
            << QPoint(0, -120) << QPoint(0, -7) << Qt::KeyboardModifiers() << middle << QPointF(500, 560);
        // Pixel deltas apply one to one: 500 + 7 = 507.
        QTest::newRow("pixels without angle")
            << QPoint() << QPoint(0, -7) << Qt::KeyboardModifiers() << middle << QPointF(500, 507);
        QTest::newRow("page with control")
            << QPoint(0, -120) << QPoint() << Qt::KeyboardModifiers(Qt::ControlModifier) << middle << QPointF(500, 600);
        // Three notches still move by a single viewport height, from 500 to 600.
        QTest::newRow("one page at most")
            << QPoint(0, -360) << QPoint() << Qt::KeyboardModifiers(Qt::ShiftModifier) << middle << QPointF(500, 600);
        // Nothing moves here, yet wheelScrolls() expects the handler to swallow the event as in
        // the other rows.
        QTest::newRow("page modifier without angle")
            << QPoint() << QPoint(0, -7) << Qt::KeyboardModifiers(Qt::ControlModifier) << middle << middle;
        QTest::newRow("sideways with alt")
            << QPoint(0, -120) << QPoint() << Qt::KeyboardModifiers(Qt::AltModifier) << middle << QPointF(560, 500);
        QTest::newRow("not before the start")
            << QPoint(0, 120) << QPoint() << Qt::KeyboardModifiers() << QPointF(500, 20) << QPointF(500, 0);
        // 880 + 60 = 940 is cut to 900, the content height less the viewport height.
        QTest::newRow("not past the end")
            << QPoint(0, -120) << QPoint() << Qt::KeyboardModifiers() << QPointF(500, 880) << QPointF(500, 900);
        // 3.3 + 7 = 10.3 lands on the whole pixel 10.
        QTest::newRow("pixel grid") << QPoint() << QPoint(0, -7) << Qt::KeyboardModifiers() << QPointF(500, 3.3)
                                    << QPointF(500, 10);
    }

    void wheelScrolls()
    {
        QFETCH(QPoint, angleDelta);
        QFETCH(QPoint, pixelDelta);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QPointF, start);
        QFETCH(QPointF, end);
        FlickableFixture fixture;
        fixture.flickable->setProperty("contentX", start.x());
        fixture.flickable->setProperty("contentY", start.y());
        QVERIFY(fixture.wheel(angleDelta, pixelDelta, modifiers));
        QCOMPARE(fixture.position(), end);
    }

    void scrollsByCalls()
    {
        FlickableFixture fixture;
        QVERIFY(fixture.handler.scrollRight(20.7));
        // The axes snap differently: 500 + 20.7 = 520.7 ends at 520 sideways, but at 521
        // downwards.
        QCOMPARE(fixture.position(), QPointF(520, 500));
        QVERIFY(fixture.handler.scrollDown(20.7));
        QCOMPARE(fixture.position(), QPointF(520, 521));
        // A distance of zero moves nothing and reports false. Without an argument the vertical
        // step applies: 521 - 60 = 461.
        QVERIFY(!fixture.handler.scrollUp(0));
        QVERIFY(fixture.handler.scrollUp());
        QCOMPARE(fixture.position(), QPointF(520, 461));
    }

    void keysScrollWhenEnabled()
    {
        FlickableFixture fixture;
        QKeyEvent pageDown(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        // Key navigation is off until enabled, so the first Page Down passes and the content
        // stays.
        QVERIFY(fixture.send(&pageDown));
        QCOMPARE(fixture.position(), QPointF(500, 500));
        fixture.handler.setKeyNavigationEnabled(true);
        QKeyEvent pageDownAgain(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QVERIFY(!fixture.send(&pageDownAgain));
        QCOMPARE(fixture.position(), QPointF(500, 600));
        // Alt turns Home sideways: x goes to 0 and y keeps the 600 that Page Down reached.
        QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::AltModifier);
        QVERIFY(!fixture.send(&home));
        QCOMPARE(fixture.position(), QPointF(0, 600));
        // A key that moves nothing passes.
        QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
        QVERIFY(fixture.send(&left));
    }

    void qmlTakesTheEventOver()
    {
        FlickableFixture fixture;
        // The slot runs inside wheel(), before the handler decides. Accepting the event there
        // makes the handler swallow it without scrolling.
        connect(&fixture.handler, &WheelHandler::wheel, this, [](KirigamiWheelEvent *event) {
            QCOMPARE(event->angleDelta(), QPointF(0, -120));
            event->setAccepted(true);
        });
        QVERIFY(fixture.wheel(QPoint(0, -120)));
        QCOMPARE(fixture.position(), QPointF(500, 500));
    }

    void contentThatFits_data()
    {
        QTest::addColumn<bool>("block");
        QTest::newRow("blocked") << true;
        QTest::newRow("passed on") << false;
    }

    void contentThatFits()
    {
        QFETCH(bool, block);
        FlickableFixture fixture;
        fixture.flickable->setProperty("contentHeight", 50);
        fixture.flickable->setProperty("contentWidth", 50);
        // The fixture starts at 500, which lies outside content of 50, so both positions go back
        // to 0.
        fixture.flickable->setProperty("contentX", 0);
        fixture.flickable->setProperty("contentY", 0);
        fixture.handler.setProperty("blockTargetWheel", block);
        // With no room to scroll, blockTargetWheel alone decides whether the event is swallowed;
        // the content stays put either way.
        QCOMPARE(fixture.wheel(QPoint(0, -120)), block);
        QCOMPARE(fixture.position(), QPointF(0, 0));
    }

    void targetMustBeAFlickable()
    {
        FlickableFixture fixture;
        QQuickItem item;
        QSignalSpy changed(&fixture.handler, &WheelHandler::targetChanged);
        // The expected warning is announced before the call; the test fails if it never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("target must be a QQuickFlickable")));
        fixture.handler.setTarget(&item);
        // A refused target leaves the old one in place and emits no signal.
        QCOMPARE(fixture.handler.target(), fixture.flickable.get());
        QCOMPARE(changed.size(), 0);
        // Null is accepted and detaches the handler: the change is signalled once, and the wheel
        // event that follows passes through to the counter.
        fixture.handler.setTarget(nullptr);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!fixture.wheel(QPoint(0, -120)));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestWheelHandler)

#include "testwheelhandler.moc"
