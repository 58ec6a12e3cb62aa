#pragma once

#include <QObject>

class QWidget;

namespace Qiv {

/// What the keyboard focus of the widgets needs beyond the style, for the whole application:
/// - The focused widget stays in sight: whenever the focus moves to a widget inside scroll areas,
///   each of them, the innermost first, scrolls as far as it takes to show it. A scroll area does
///   so by itself only while Tab moves within it; the focus that comes from outside it (the
///   settings window's page after its navigation) would stay out of sight, where Space still acts
///   on it.
/// - The focus ring shows the keyboard's focus only: a mouse press in a window ends the window's
///   keyboard focus change (Qt::WA_KeyboardFocusChange, which Tab sets and nothing clears), so the
///   control clicked, or still focused, shows no ring until Tab is pressed again.
class KeyboardFocus : public QObject
{
    Q_OBJECT

public:
    /// Follows the application's focus and mouse presses from now on.
    explicit KeyboardFocus(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void slotFocusChanged(QWidget *old, QWidget *now);
};

} // namespace Qiv
