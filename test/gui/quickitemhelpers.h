#pragma once

// Finding items of a QML scene by object name and using them as a user does: with the mouse and
// the keyboard, in the window that shows them.
#include "styletesthelpers.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>

namespace GuiTest {

/// The first item of that name in the visual tree below `item`, depth first; null without one.
inline QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

/// Every item of that name in the visual tree below `item`, depth first (a repeater's items too,
/// which are not its QObject children).
inline QList<QQuickItem *> findItems(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    if (!item)
        return found;
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            found.append(child);
        found.append(findItems(child, name));
    }
    return found;
}

/// The program's top-level QML windows of that object name, in the order the system lists them.
inline QList<QQuickWindow *> windowsNamed(const QString &objectName)
{
    QList<QQuickWindow *> found;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == objectName) {
            if (auto quickWindow = qobject_cast<QQuickWindow *>(window))
                found.append(quickWindow);
        }
    }
    return found;
}

/// Whether the item is shown: visible and with a size.
inline bool isShown(const QQuickItem *item)
{
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

/// The free space between two items side by side in the scene, whichever is on the left; negative
/// when they overlap.
inline qreal horizontalGap(const QQuickItem *first, const QQuickItem *second)
{
    const QRectF a = first->mapRectToScene(first->boundingRect());
    const QRectF b = second->mapRectToScene(second->boundingRect());
    return a.left() < b.left() ? b.left() - a.right() : a.left() - b.right();
}

/// A left click in the middle of the item, where the user would click. False when the item is
/// not shown, so that a test never clicks what the user could not.
[[nodiscard]] inline bool mouseClick(QQuickItem *item)
{
    if (!isShown(item) || !item->window())
        return false;
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre);
    return true;
}

/// What a person misses of the keyboard's focus on the item, or an empty text when the focus shows:
/// its own "focusRing" shows, and the ring's two pixels in the middle of its left side stand out by 3:1
/// from the pixel just outside it in the window's picture.
inline QString focusRingProblem(QQuickItem *focused)
{
    if (!focused || !focused->window())
        return QStringLiteral("nothing has the focus");
    const QString name
        = QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char(' ') + focused->objectName();
    // The item's own ring, not one of a control inside it.
    const QList<QQuickItem *> rings = findItems(focused, QStringLiteral("focusRing"));
    const auto own = std::find_if(rings.cbegin(), rings.cend(), [focused](const QQuickItem *ring) {
        for (const QQuickItem *above = ring->parentItem(); above != focused; above = above->parentItem())
            if (above->activeFocusOnTab())
                return false;
        return true;
    });
    const QQuickItem *ring = own == rings.cend() ? nullptr : *own;
    if (!ring || !ring->isVisible())
        return name + QStringLiteral(" shows no focus ring");
    const QImage picture = focused->window()->grabWindow();
    const QPoint left = ring->mapToScene(QPointF(0, ring->height() / 2)).toPoint();
    const QColor outside = picture.pixelColor(left - QPoint(1, 0));
    for (const QPoint &point : {left, left + QPoint(1, 0)}) {
        const QColor pixel = picture.pixelColor(point);
        if (Qiv::StyleTest::contrastRatio(pixel, outside) < 3)
            return QStringLiteral("%1: its ring's %2 against %3").arg(name, pixel.name(), outside.name());
    }
    return {};
}

/// Presses the key in the window as a keyboard user does; the object name of the item that then
/// has the focus, or what misses of its focus ring (focusRingProblem).
inline QString pressToFocus(QQuickWindow *window, Qt::Key key)
{
    QTest::keyClick(window, key);
    QQuickItem *focused = window->activeFocusItem();
    const QString problem = focusRingProblem(focused);
    return problem.isEmpty() ? focused->objectName() : problem;
}

/// Types the text (Latin-1) into the window's focus item, key by key.
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace GuiTest
