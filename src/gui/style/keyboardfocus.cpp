/*
 * Hooks into the application object at two points, its focus signal and its event stream, to
 * scroll the focused widget into view and to drop the focus ring after a mouse press.
 */
#include "style/keyboardfocus.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>

namespace Qiv {

KeyboardFocus::KeyboardFocus(QObject *parent)
    : QObject(parent)
{
    connect(qApp, &QApplication::focusChanged, this, &KeyboardFocus::slotFocusChanged);
    qApp->installEventFilter(this);
}

bool KeyboardFocus::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees events of objects that are not widgets too, so the type test must precede
    // the cast.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        QWidget *window = static_cast<QWidget *>(watched)->window();
        if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
            window->setAttribute(Qt::WA_KeyboardFocusChange, false);
            // The focused widget must be repainted for a ring already drawn to disappear.
            if (QWidget *focused = window->focusWidget())
                focused->update();
        }
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardFocus::slotFocusChanged(QWidget *, QWidget *now)
{
    if (!now)
        return;
    for (QWidget *ancestor = now->parentWidget(); ancestor && !ancestor->isWindow();
         ancestor = ancestor->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(ancestor);
        // The focus may also sit in the area but outside its scrolled widget, such as on a scroll
        // bar, and ensureWidgetVisible() needs a descendant of that widget.
        if (area && area->widget() && area->widget()->isAncestorOf(now))
            area->ensureWidgetVisible(now);
    }
}

} // namespace Qiv

#include "moc_keyboardfocus.cpp"
