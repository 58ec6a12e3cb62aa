#include "style/quickcontrolspalette.h"

#include "style/basetheme.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QVariant>

namespace Qiv {

namespace {

void applyToAllWindows()
{
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *window : windows) {
        if (auto *quickWindow = qobject_cast<QQuickWindow *>(window))
            QuickControlsPalette::apply(quickWindow);
    }
}

} // namespace

QuickControlsPalette::QuickControlsPalette(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
    applyToAllWindows();
}

void QuickControlsPalette::apply(QQuickWindow *window)
{
    // The window's palette is a QML palette object, whose roles are its properties. The controls
    // style fills highlighted buttons, busy indicators, progress bars and the combo box arrow with
    // "dark": the lighter of the primary blues stands out from the dark window and button too.
    auto *palette = window->property("palette").value<QObject *>();
    if (!palette)
        return;
    const BaseTheme *theme = BaseTheme::instance();
    const QString text = theme->trayFontColor();
    const QString background = theme->trayBackgroundColor();
    const std::pair<const char *, QString> roles[] = {{"window", background}, {"windowText", text},
        {"base", background}, {"text", text}, {"alternateBase", theme->secondaryButtonHoveredColor()},
        {"button", theme->secondaryButtonColor()}, {"buttonText", text}, {"light", theme->secondaryButtonColor()},
        {"midlight", theme->trayBorderColor()}, {"mid", theme->trayInputFieldBorderColor()},
        {"dark", theme->primaryButtonHoveredColor()}, {"shadow", theme->borderColor()},
        {"highlight", theme->primaryButtonColor()}, {"highlightedText", theme->checkboxCheckmarkColor()},
        {"brightText", theme->checkboxCheckmarkColor()}, {"link", theme->linkColor()},
        {"linkVisited", theme->linkColor()}, {"toolTipBase", theme->secondaryButtonColor()}, {"toolTipText", text},
        {"placeholderText", theme->secondaryFontColor()}};
    for (const auto &[role, colour] : roles)
        palette->setProperty(role, QColor(colour));
    if (auto *disabled = palette->property("disabled").value<QObject *>()) {
        for (const char *role : {"windowText", "text", "buttonText"})
            disabled->setProperty(role, QColor(theme->disabledButtonTextColor()));
        disabled->setProperty("button", QColor(theme->disabledButtonColor()));
    }
}

bool QuickControlsPalette::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        // A view inside a widget window renders into a window of its own that is never shown.
        if (auto *window = qobject_cast<QQuickWindow *>(watched))
            apply(window);
        else if (auto *view = qobject_cast<QQuickWidget *>(watched))
            apply(view->quickWindow());
    } else if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) {
        applyToAllWindows();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Qiv

#include "moc_quickcontrolspalette.cpp"
