#pragma once

#include <QObject>

class QQuickWindow;

namespace Qiv {

/// The palette of the stock Quick controls (buttons, text fields, combo boxes, progress bars, busy
/// indicators, labels, and the popups: menus, dialogs, drawers, tool tips) in every Quick window
/// of the program: the controls' style brings a light palette of its own, which the application
/// palette does not change, so on a dark desktop the stock controls would stay light. This object
/// gives each window, and each view inside a widget window, the vendor colours of the current mode
/// when it is shown, each popup when it opens, and again to every window and its open popups when
/// the application palette changes.
class QuickControlsPalette : public QObject
{
    Q_OBJECT

public:
    /// Watches the application's windows from now on and colours those that exist already.
    explicit QuickControlsPalette(QObject *parent = nullptr);

    /// Gives the controls of the window, and of its popups from now on, the vendor colours of the
    /// current mode.
    static void apply(QQuickWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace Qiv
