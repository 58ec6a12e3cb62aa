#include "contrastcheck.h"

#include "styletesthelpers.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>

namespace Screenshots {

namespace {

/// Elements whose colour is fixed below the least ratio in the light palette: the style's hint and
/// search field colour #97A3B4 on white (2.56:1). An element is named by its object name, its text
/// or the start of its image source; a picture by the start of its name.
struct Exemption
{
    QStringView picture;
    QStringView element;
};

constexpr Exemption exemptions[] = {
    // The tray's search field: its placeholder and its icons.
    {u"tray-", u"Search files …"},
    {u"tray-", u"searchIcon"},
    {u"tray-", u"searchClearIcon"},
    // The sharee search field of the share view (also in the tray's file details), and its copy in
    // the style gallery.
    {u"share-", u"Search for users or groups…"},
    {u"share-", u"shareeSearchIcon"},
    {u"share-", u"shareeClearIcon"},
    {u"tray-window-file-details", u"Search for users or groups…"},
    {u"tray-window-file-details", u"shareeSearchIcon"},
    {u"style-qml", u"Share with users or groups"},
    // The hint texts of the setup pages.
    {u"wizard-server", u"serverAddressDescriptionLabel"},
    {u"wizard-terms-of-service", u"Waiting for terms to be accepted"},
    {u"wizard-folder-options", u"serverAddressLabel"},
    {u"wizard-folder-options", u"filePathLabel"},
    {u"wizard-folder-options", u"lFreeSpace"},
    {u"wizard-folder-options", u"lSyncEverythingSizeLabel"},
    {u"wizard-folder-options", u"lSelectiveSyncSizeLabel"},
};

bool exempt(const QString &pictureName, const QString &content, const QString &objectName)
{
    if (!pictureName.endsWith(QLatin1String("-light")))
        return false;
    return std::any_of(std::cbegin(exemptions), std::cend(exemptions), [&](const Exemption &exemption) {
        return pictureName.startsWith(exemption.picture)
            && ((!objectName.isEmpty() && objectName == exemption.element) || content.startsWith(exemption.element));
    });
}

QRgb commonest(const QImage &picture, const QList<QPoint> &points)
{
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (const QPoint &point : points) {
        const QRgb colour = picture.pixel(point) | 0xff000000;
        const int count = ++counts[colour];
        if (count > bestCount) {
            bestCount = count;
            best = colour;
        }
    }
    return best;
}

QString describe(const QString &kind, const QString &text, const QString &objectName, double ratio)
{
    QString what = kind;
    if (!objectName.isEmpty())
        what += QLatin1Char(' ') + objectName;
    if (!text.isEmpty())
        what += QStringLiteral(" \"%1\"").arg(text.left(40).simplified());
    return QStringLiteral("%1: contrast %2:1").arg(what).arg(ratio, 0, 'f', 2);
}

qreal effectiveOpacity(const QQuickItem *item)
{
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

/// The part of the item that is on screen: inside the window and every clipping ancestor.
QRect shownRect(const QQuickItem *item, const QRect &window)
{
    QRectF shown = item->mapRectToScene(item->boundingRect());
    for (const QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (ancestor->clip())
            shown &= ancestor->mapRectToScene(ancestor->boundingRect());
    }
    return shown.toAlignedRect() & window;
}

bool isShownEnabled(const QQuickItem *item)
{
    return item->isVisible() && item->isEnabled() && effectiveOpacity(item) > 0.2;
}

/// The popups of the window and the dims of modal ones, in the order they are painted, over the
/// window's content: what lies under a shown layer is hidden or dimmed by it, and not judged there.
class Layers
{
public:
    explicit Layers(QQuickWindow *window)
    {
        for (QQuickItem *child : window->contentItem()->childItems()) {
            if (child->inherits("QQuickOverlay"))
                _layers = child->childItems();
        }
        std::stable_sort(
            _layers.begin(), _layers.end(), [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    }

    /// Whether a layer painted over the item is shown where the item is.
    [[nodiscard]] bool covers(const QQuickItem *item, const QRect &area) const
    {
        qsizetype own = -1;
        for (const QQuickItem *ancestor = item; ancestor && own < 0; ancestor = ancestor->parentItem())
            own = _layers.indexOf(ancestor);
        for (qsizetype i = own + 1; i < _layers.size(); ++i) {
            const QQuickItem *layer = _layers.at(i);
            if (layer->isVisible() && effectiveOpacity(layer) > 0
                && layer->mapRectToScene(layer->boundingRect()).toAlignedRect().intersects(area))
                return true;
        }
        return false;
    }

private:
    QList<QQuickItem *> _layers;
};

} // namespace

double renderedContrast(const QImage &picture, const QRect &area, bool icon)
{
    const QRect inside = area & picture.rect();
    if (inside.width() < 2 || inside.height() < 2)
        return 21;
    QList<QPoint> points;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            points.append(QPoint(x, y));
    QRgb background = 0;
    if (icon) {
        QList<QPoint> ring;
        const QRect outer = inside.adjusted(-2, -2, 2, 2) & picture.rect();
        for (int y = outer.top(); y <= outer.bottom(); ++y)
            for (int x = outer.left(); x <= outer.right(); ++x)
                if (!inside.contains(x, y))
                    ring.append(QPoint(x, y));
        if (ring.isEmpty())
            return 21;
        background = commonest(picture, ring);
    } else {
        background = commonest(picture, points);
    }
    const QColor behind = QColor::fromRgb(background);
    QList<double> ratios;
    for (const QPoint &point : std::as_const(points)) {
        const QRgb colour = picture.pixel(point) | 0xff000000;
        if (colour != background)
            ratios.append(Qiv::StyleTest::contrastRatio(QColor::fromRgb(colour), behind));
    }
    if (ratios.isEmpty())
        return 1;
    // The few most distinct pixels are the foreground; a handful, so that one stray pixel does not
    // decide.
    const qsizetype rank = std::min<qsizetype>(ratios.size() - 1, std::max<qsizetype>(2, ratios.size() / 50));
    std::nth_element(ratios.begin(), ratios.begin() + rank, ratios.end(), std::greater<>());
    return ratios.at(rank);
}

QStringList contrastFaults(const QString &pictureName, const QImage &picture, QQuickWindow *window)
{
    QStringList faults;
    const QRect windowRect(QPoint(0, 0), window->size());
    const Layers layers(window);
    QList<QQuickItem *> pending {window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        pending.append(item->childItems());
        if (!isShownEnabled(item))
            continue;
        const bool text
            = item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
        const bool icon = item->inherits("QQuickImage") && !item->property("source").toUrl().isEmpty()
            && item->width() <= 48 && item->height() <= 48;
        if (!text && !icon)
            continue;
        const QString content = text ? item->property("text").toString() : item->property("source").toString();
        if (content.trimmed().isEmpty())
            continue;
        const QRect area = shownRect(item, windowRect);
        // A text or icon mostly scrolled or clipped away is judged where it is seen whole.
        const QRectF whole = item->mapRectToScene(item->boundingRect());
        if (area.width() < 4 || area.height() < 4 || area.width() * area.height() < 0.6 * whole.width() * whole.height()
            || layers.covers(item, area))
            continue;
        const double ratio = renderedContrast(picture, area, icon);
        if (ratio < leastReadableContrast && !exempt(pictureName, content, item->objectName()))
            faults.append(
                describe(text ? QStringLiteral("text") : QStringLiteral("icon"), content, item->objectName(), ratio));
    }
    return faults;
}

QStringList contrastFaults(const QString &pictureName, const QImage &picture, QWidget *widget)
{
    QStringList faults;
    const auto check = [&](QWidget *element, const QString &kind, const QString &content, bool icon) {
        if (!element->isVisible() || !element->isEnabled() || content.trimmed().isEmpty())
            return;
        const QRect area(element->mapTo(widget, QPoint(0, 0)), element->size());
        const double ratio = renderedContrast(picture, area, icon);
        if (ratio < leastReadableContrast && !exempt(pictureName, content, element->objectName()))
            faults.append(describe(kind, content, element->objectName(), ratio));
    };
    for (QLabel *label : widget->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            check(label, QStringLiteral("label"), label->text(), false);
        else if (!label->pixmap().isNull() && label->width() <= 48 && label->height() <= 48)
            check(label, QStringLiteral("icon"), QStringLiteral("pixmap"), true);
    }
    for (QAbstractButton *button : widget->findChildren<QAbstractButton *>())
        check(button, QStringLiteral("button"), button->text(), false);
    return faults;
}

} // namespace Screenshots
