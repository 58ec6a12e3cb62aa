#include "style/quickcontrolspalette.h"

#include "style/basetheme.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QVariant>
#include <algorithm>

namespace Qiv {

namespace {

/// Gives the QML palette object (whose roles are its properties) the vendor colours of the mode.
void colour(QObject *palette)
{
    if (!palette)
        return;
    // The controls style fills highlighted buttons, busy indicators, progress bars and the combo
    // box arrow with "dark": the lighter of the primary blues stands out from the dark window and
    // button too. It dims what lies behind a modal popup with "shadow", which darkens in both modes.
    const BaseTheme *theme = BaseTheme::instance();
    const QString text = theme->trayFontColor();
    const QString background = theme->trayBackgroundColor();
    const std::pair<const char *, QString> roles[] = {{"window", background}, {"windowText", text},
        {"base", background}, {"text", text}, {"alternateBase", theme->secondaryButtonHoveredColor()},
        {"button", theme->secondaryButtonColor()}, {"buttonText", text}, {"light", theme->secondaryButtonColor()},
        {"midlight", theme->trayBorderColor()}, {"mid", theme->trayInputFieldBorderColor()},
        {"dark", theme->primaryButtonHoveredColor()}, {"shadow", QStringLiteral("#000000")},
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

QObject *paletteOf(QObject *object)
{
    return object->property("palette").value<QObject *>();
}

/// The overlay that holds the window's shown popups, once one was shown.
QQuickItem *overlayOf(QQuickWindow *window)
{
    // A window that is being destroyed has no content item any more.
    if (!window->contentItem())
        return nullptr;
    const QList<QQuickItem *> children = window->contentItem()->childItems();
    const auto overlay = std::find_if(
        children.cbegin(), children.cend(), [](const QQuickItem *child) { return child->inherits("QQuickOverlay"); });
    return overlay == children.cend() ? nullptr : *overlay;
}

void colourPopups(QQuickItem *overlay)
{
    for (QQuickItem *popup : overlay->childItems()) {
        if (popup->inherits("QQuickPopupItem"))
            colour(paletteOf(popup));
    }
}

/// Colours the popups (menus, dialogs, drawers, the lists of combo boxes, tool tips) of the window
/// now and whenever one enters the window's overlay: in this Qt version they do not take the palette
/// of their window.
void followPopups(QQuickWindow *window)
{
    static const char followed[] = "merrixdeskPopupsFollowed";
    const auto followOverlay = [window] {
        QQuickItem *overlay = overlayOf(window);
        if (!overlay)
            return;
        if (!overlay->property(followed).toBool()) {
            overlay->setProperty(followed, true);
            QObject::connect(overlay, &QQuickItem::childrenChanged, overlay, [overlay] { colourPopups(overlay); });
        }
        colourPopups(overlay);
    };
    if (!window->property(followed).toBool()) {
        window->setProperty(followed, true);
        // The overlay is made with the first popup.
        QObject::connect(window->contentItem(), &QQuickItem::childrenChanged, window, followOverlay);
    }
    followOverlay();
}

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
    colour(paletteOf(window));
    followPopups(window);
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
