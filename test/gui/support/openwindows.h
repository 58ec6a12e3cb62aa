#pragma once

#include <QApplication>
#include <QList>
#include <QWidget>

namespace GuiTest {

/// The visible top-level windows of the type, in the application's order.
template<typename Window>
QList<Window *> openWindows()
{
    QList<Window *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto window = qobject_cast<Window *>(widget); window && window->isVisible())
            found.append(window);
    }
    return found;
}

} // namespace GuiTest
