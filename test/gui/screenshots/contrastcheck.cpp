#include "contrastcheck.h"

#include "settings/folderstatusdelegate.h"
#include "style/basetheme.h"
#include "styletesthelpers.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRadioButton>
#include <QRawFont>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionSlider>
#include <QTextEdit>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <map>
#include <optional>

namespace Screenshots {

namespace {

/// Elements whose colour is fixed below the least ratio in the light palette: the style's hint and
/// search field colour #97A3B4 on white (2.56:1). An element is named by its object name, its text
/// or the start of its image source (a control by its object name); a picture by the start of its
/// name. No control needs one: their colours stand out in both palettes. A few controls are exempt
/// from the focus check instead.
struct Exemption
{
    /// What the element is exempt from: the readability of the light palette, or the focus check.
    enum Check { Readability, Focus };

    QStringView picture;
    QStringView element;
    Check check = Readability;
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
    // Controls whose focus ring no picture can judge: the emoji picker opens right under the status
    // message field, whose lower edge it touches, and the tray's header in the style gallery is made
    // of stand-ins of its buttons that draw no ring (the pictures of the tray window judge the
    // program's own).
    {u"tray-user-status-emoji-picker", u"userStatusMessageField", Exemption::Focus},
    {u"style-qml", u"accountMenu", Exemption::Focus},
    {u"style-qml", u"websiteButton", Exemption::Focus},
    {u"style-qml", u"foldersButton", Exemption::Focus},
    {u"style-qml", u"featuredAppButton", Exemption::Focus},
};

bool exempt(const QString &pictureName, const QString &content, const QString &objectName,
    Exemption::Check check = Exemption::Readability)
{
    if (check == Exemption::Readability && !pictureName.endsWith(QLatin1String("-light")))
        return false;
    return std::any_of(std::cbegin(exemptions), std::cend(exemptions), [&](const Exemption &exemption) {
        return exemption.check == check && pictureName.startsWith(exemption.picture)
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

/// The pixels of a picture of the window at its scale (QT_SCALE_FACTOR): a length measured at scale 1
/// as the pixels of the picture, the window's coordinates as the picture's.
class Scale
{
public:
    /// The scale of a picture `pixelWidth` pixels wide of a window `width` wide.
    Scale(int pixelWidth, int width)
        : _factor(width > 0 ? qreal(pixelWidth) / width : 1)
    {
    }

    [[nodiscard]] int pixels(int length) const { return std::max(1, qRound(length * _factor)); }
    [[nodiscard]] QRect pixels(const QRect &rect) const
    {
        return QRectF(QPointF(rect.topLeft()) * _factor, QSizeF(rect.size()) * _factor).toAlignedRect();
    }
    [[nodiscard]] QPoint pixels(const QPoint &point) const { return (QPointF(point) * _factor).toPoint(); }

private:
    qreal _factor;
};

/// The pixels of the rectangle inside the picture.
QList<QPoint> pointsOf(const QImage &picture, const QRect &rect)
{
    QList<QPoint> points;
    const QRect inside = rect & picture.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            points.append(QPoint(x, y));
    return points;
}

/// How deep the ring of pixels just outside an area is, at scale 1.
constexpr int ringDepth = 2;

/// The ring of pixels just outside the area, `depth` deep, inside `within` and the picture.
QList<QPoint> ringOf(const QImage &picture, const QRect &area, const QRect &within, int depth)
{
    QList<QPoint> ring = pointsOf(picture, area.adjusted(-depth, -depth, depth, depth) & within);
    ring.removeIf([&area](const QPoint &point) { return area.contains(point); });
    return ring;
}

/// How deep the band along the inside of a control's edges is in which its boundary is looked for,
/// at scale 1.
constexpr int boundaryDepth = 3;

/// The contrast against the background of what the band along the inside of the area's edges shows
/// (an outline or a fill), where the band is not `covered` by something else. The band's pixels are
/// ranked by their contrast and the one at the 85th percentile decides: an outline fills about a
/// third of the band, while anti-aliased corners, a text cursor or a stray pixel do not decide.
/// Nothing when no band is in the picture.
std::optional<double> bandContrast(
    const QImage &picture, const Scale &scale, const QRect &area, const QColor &background, const QRect &covered)
{
    const int depth = scale.pixels(boundaryDepth);
    const QRect core = area.adjusted(depth, depth, -depth, -depth);
    QList<double> ratios;
    for (const QPoint &point : pointsOf(picture, area)) {
        if (!core.contains(point) && !covered.contains(point))
            ratios.append(Qiv::StyleTest::contrastRatio(picture.pixelColor(point), background));
    }
    if (ratios.isEmpty())
        return std::nullopt;
    const qsizetype rank = ratios.size() * 15 / 100;
    std::nth_element(ratios.begin(), ratios.begin() + rank, ratios.end(), std::greater<>());
    return ratios.at(rank);
}

/// The contrast of the boundary of a control covering the area against its surroundings inside
/// `within`: their commonest colour against the band along the inside of the area's edges, outside
/// what `covered` (a part painted over the control). Nothing when nothing of the picture surrounds
/// the area.
std::optional<double> boundaryContrast(
    const QImage &picture, const Scale &scale, const QRect &area, const QRect &within, const QRect &covered = {})
{
    const QList<QPoint> ring = ringOf(picture, area, within, scale.pixels(ringDepth));
    if (ring.isEmpty())
        return std::nullopt;
    return bandContrast(picture, scale, area, QColor::fromRgb(commonest(picture, ring)), covered);
}

/// The font tables that hold glyphs in colour: bitmaps (two forms), layers of outlines, pictures.
constexpr const char *colourGlyphTables[] = {"CBDT", "sbix", "COLR", "SVG "};

/// The selector that asks for the emoji form of the character before it, and the joiner of emoji
/// sequences.
constexpr QChar emojiForm(0xFE0F);
constexpr QChar emojiJoiner(0x200D);

/// Where emoji stand in a text: the position and length of each.
using EmojiSpans = QList<std::pair<qsizetype, qsizetype>>;

/// The text laid out in the font as a text item shows it, its line breaks kept and none added,
/// with the fallbacks the font system finds for the characters the font lacks.
void layOut(QTextLayout &layout, QString text, const QFont &font)
{
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(text);
    layout.setFont(font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(1e6);
    layout.endLayout();
}

/// Whether the fonts draw every character of the text in the font: a character none of them has
/// is shaped as glyph 0, the box of a missing glyph.
bool drawsEveryGlyph(const QString &text, const QFont &font)
{
    QTextLayout layout;
    layOut(layout, text, font);
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return std::none_of(
        runs.cbegin(), runs.cend(), [](const QGlyphRun &run) { return run.glyphIndexes().contains(0); });
}

/// Whether the font has glyphs in colour: bitmaps, layers or pictures.
bool drawsInColour(const QRawFont &font)
{
    return std::any_of(std::cbegin(colourGlyphTables), std::cend(colourGlyphTables),
        [&font](const char *table) { return !font.fontTable(table).isEmpty(); });
}

/// Where the text holds emoji: characters of the emoji blocks, or ones followed by the selector of
/// their emoji form; each as its position and length.
EmojiSpans emojiIn(const QString &text)
{
    constexpr char32_t firstEmojiBlock = 0x1F000;
    constexpr char32_t lastEmojiBlock = 0x1FAFF;
    EmojiSpans emoji;
    for (qsizetype at = 0; at < text.size();) {
        const bool pair = at + 1 < text.size() && text.at(at).isHighSurrogate() && text.at(at + 1).isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        const char32_t character = pair ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1)) : text.at(at).unicode();
        if ((character >= firstEmojiBlock && character <= lastEmojiBlock)
            || (at + length < text.size() && text.at(at + length) == emojiForm))
            emoji.append({at, length});
        at += length;
    }
    return emoji;
}

/// Whether the text is emoji alone: a picture in colour more than a text.
bool isEmojiAlone(QString text, const EmojiSpans &emoji)
{
    for (auto it = emoji.crbegin(); it != emoji.crend(); ++it)
        text.remove(it->first, it->second);
    text.remove(emojiForm).remove(emojiJoiner);
    return !emoji.isEmpty() && text.trimmed().isEmpty();
}

/// The emoji of the text that the fonts draw as outlines in the text's colour: their glyphs come
/// from a font without colour glyphs.
QStringList monochromeEmoji(const QString &text, const EmojiSpans &emoji, const QFont &font)
{
    if (emoji.isEmpty())
        return {};
    QTextLayout layout;
    layOut(layout, text, font);
    QStringList monochrome;
    for (const auto &[at, length] : emoji) {
        const QList<QGlyphRun> runs = layout.glyphRuns(int(at), int(length));
        if (std::any_of(runs.cbegin(), runs.cend(), [](const QGlyphRun &run) { return !drawsInColour(run.rawFont()); }))
            monochrome.append(text.mid(at, length));
    }
    return monochrome;
}

/// The light patches of a dark picture: areas near white (a luminance above 0.75, a contrast below
/// 1.3:1 to white) larger than an icon once one pixel (at scale 1) is worn off their edges, so that
/// text and lines, which are thin, do not count; images are passed over. One line each.
QStringList lightPatches(const QImage &picture, const Scale &scale, const QList<QRect> &images)
{
    const int largestIcon = scale.pixels(32) * scale.pixels(32);
    const int wear = scale.pixels(1);
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> values {};
        for (int i = 0; i < 256; ++i) {
            const double value = i / 255.0;
            values.at(i) = value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        }
        return values;
    }();
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const int width = rgb.width();
    const int height = rgb.height();
    std::vector<char> light(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            light[std::size_t(y) * width + x]
                = 0.2126 * linear.at(qRed(pixel)) + 0.7152 * linear.at(qGreen(pixel)) + 0.0722 * linear.at(qBlue(pixel))
                > 0.75;
        }
    }
    for (const QRect &image : images) {
        const QRect inside = image & rgb.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            std::fill_n(light.begin() + std::ptrdiff_t(y) * width + inside.left(), inside.width(), 0);
    }
    const auto isLight = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height && light[std::size_t(y) * width + x];
    };
    // The solid part: light pixels whose neighbours as far as the wear are light too.
    const auto isSolid = [&](int x, int y) {
        for (int dy = -wear; dy <= wear; ++dy)
            for (int dx = -wear; dx <= wear; ++dx)
                if (!isLight(x + dx, y + dy))
                    return false;
        return true;
    };
    std::vector<char> solid(light.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            solid[std::size_t(y) * width + x] = isSolid(x, y);
    QStringList patches;
    QList<QPoint> pending;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!solid[std::size_t(y) * width + x])
                continue;
            solid[std::size_t(y) * width + x] = 0;
            pending = {QPoint(x, y)};
            QRect bounds(x, y, 1, 1);
            int size = 0;
            while (!pending.isEmpty()) {
                const QPoint point = pending.takeLast();
                ++size;
                bounds |= QRect(point, QSize(1, 1));
                for (const QPoint &next :
                    {point + QPoint(1, 0), point - QPoint(1, 0), point + QPoint(0, 1), point - QPoint(0, 1)}) {
                    if (next.x() >= 0 && next.y() >= 0 && next.x() < width && next.y() < height
                        && solid[std::size_t(next.y()) * width + next.x()]) {
                        solid[std::size_t(next.y()) * width + next.x()] = 0;
                        pending.append(next);
                    }
                }
            }
            if (size > largestIcon)
                patches.append(QStringLiteral("light patch of %1 pixels in %2x%3 at (%4, %5)")
                                   .arg(size)
                                   .arg(bounds.width())
                                   .arg(bounds.height())
                                   .arg(bounds.x())
                                   .arg(bounds.y()));
        }
    }
    return patches;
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

double renderedContrast(const QImage &picture, const QRect &area, bool icon, int ringDepth)
{
    const QRect inside = area & picture.rect();
    if (inside.width() < 2 || inside.height() < 2)
        return 21;
    const QList<QPoint> points = pointsOf(picture, inside);
    QRgb background = 0;
    if (icon) {
        const QList<QPoint> ring = ringOf(picture, inside, picture.rect(), ringDepth);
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

namespace {

/// Collects the faults of one picture of a window `width` wide. Areas are given in the window's
/// coordinates and judged on the picture's pixels at its scale.
class PictureCheck
{
public:
    PictureCheck(const QString &pictureName, const QImage &picture, int width)
        : _pictureName(pictureName)
        , _picture(picture)
        , _scale(picture.width(), width)
    {
    }

    /// A text or an icon in the area: readable, and every character of a text drawn.
    void text(const QString &kind, const QString &content, const QString &objectName, const QRect &area, bool icon,
        const QFont &font)
    {
        if (content.trimmed().isEmpty())
            return;
        if (!icon && !drawsEveryGlyph(content, font))
            _faults.append(QStringLiteral("%1: a character no font can draw").arg(describe(kind, content, objectName)));
        const EmojiSpans emoji = icon ? EmojiSpans() : emojiIn(content);
        if (const QStringList monochrome = monochromeEmoji(content, emoji, font); !monochrome.isEmpty()) {
            _faults.append(QStringLiteral("%1: emoji drawn without colour: %2")
                               .arg(describe(kind, content, objectName), monochrome.join(QLatin1Char(' '))));
        } else if (isEmojiAlone(content, emoji)) {
            // A picture in colour, which has no one colour to stand out in.
            image(area);
            return;
        }
        const double ratio = renderedContrast(_picture, _scale.pixels(area), icon, _scale.pixels(ringDepth));
        if (ratio < leastReadableContrast && !exempt(_pictureName, content, objectName))
            _faults.append(
                QStringLiteral("%1: contrast %2:1").arg(describe(kind, content, objectName)).arg(ratio, 0, 'f', 2));
    }

    /// A control whose boundary covers the area: it stands out from its surroundings.
    void boundary(const QString &kind, const QString &objectName, const QRect &area)
    {
        report(kind + QStringLiteral(" boundary"), objectName,
            boundaryContrast(_picture, _scale, _scale.pixels(area), _picture.rect()));
    }

    /// A scroll bar's thumb stands out from its groove.
    void scrollBar(const QString &objectName, const QRect &groove, const QRect &thumb)
    {
        report(QStringLiteral("scroll bar thumb"), objectName,
            boundaryContrast(_picture, _scale, _scale.pixels(thumb), _scale.pixels(groove)));
    }

    /// A progress bar whose track covers `track` and whose done part covers `done` (empty at 0 %),
    /// painted in `doneColour` (read from the picture when invalid and the done part is wide enough):
    /// the track stands out from its surroundings and the done part from the rest of the track.
    void progressBar(const QString &objectName, const QRect &trackArea, const QRect &doneArea, QColor doneColour)
    {
        const QRect track = _scale.pixels(trackArea);
        const QRect done = doneArea.isEmpty() ? QRect() : _scale.pixels(doneArea);
        const int depth = _scale.pixels(boundaryDepth);
        // The track's own boundary, beside the done part.
        report(QStringLiteral("progress track boundary"), objectName,
            boundaryContrast(_picture, _scale, track, _picture.rect(),
                done.isEmpty() ? QRect() : done.adjusted(-depth, 0, depth, 0)));
        const QRect inner = track.adjusted(depth, depth, -depth, -depth);
        if (!doneColour.isValid() && done.width() > 2 * depth)
            doneColour = QColor::fromRgb(commonest(_picture, pointsOf(_picture, done & inner)));
        QList<QPoint> rest = pointsOf(_picture, inner);
        rest.removeIf([&done](const QPoint &point) { return done.contains(point); });
        if (!doneColour.isValid() || rest.isEmpty())
            return;
        const QColor trackColour = QColor::fromRgb(commonest(_picture, rest));
        report(QStringLiteral("progress track against its done part"), objectName,
            Qiv::StyleTest::contrastRatio(trackColour, doneColour));
    }

    /// An image, which may be light in a dark picture.
    void image(const QRect &area) { _images.append(_scale.pixels(area)); }

    [[nodiscard]] QStringList faults() const
    {
        QStringList faults = _faults;
        if (_pictureName.endsWith(QLatin1String("-dark")))
            faults += lightPatches(_picture, _scale, _images);
        return faults;
    }

private:
    static QString describe(const QString &kind, const QString &text, const QString &objectName)
    {
        QString what = kind;
        if (!objectName.isEmpty())
            what += QLatin1Char(' ') + objectName;
        if (!text.isEmpty())
            what += QStringLiteral(" \"%1\"").arg(text.left(40).simplified());
        return what;
    }

    void report(const QString &kind, const QString &objectName, std::optional<double> ratio)
    {
        if (ratio && *ratio < leastControlContrast && !exempt(_pictureName, {}, objectName))
            _faults.append(
                QStringLiteral("%1: contrast %2:1").arg(describe(kind, {}, objectName)).arg(*ratio, 0, 'f', 2));
    }

    const QString &_pictureName;
    const QImage &_picture;
    const Scale _scale;
    QList<QRect> _images;
    QStringList _faults;
};

/// The item's rectangle in the window when it is shown whole and under no layer.
std::optional<QRect> wholeShown(const QQuickItem *item, const QRect &window, const Layers &layers)
{
    if (!item || !isShownEnabled(item))
        return std::nullopt;
    const QRect area = shownRect(item, window);
    if (area != item->mapRectToScene(item->boundingRect()).toAlignedRect() || layers.covers(item, area))
        return std::nullopt;
    return area;
}

QQuickItem *itemProperty(const QQuickItem *item, const char *name)
{
    return item->property(name).value<QQuickItem *>();
}

/// The controls of a Quick window that a person must see to use.
void checkQuickControl(PictureCheck &check, QQuickItem *item, const QRect &window, const Layers &layers)
{
    const QString name = item->objectName();
    if ((item->inherits("QQuickTextField") && !item->property("readOnly").toBool())
        || item->inherits("QQuickComboBox")) {
        QQuickItem *background = itemProperty(item, "background");
        if (const auto area = wholeShown(background ? background : item, window, layers))
            check.boundary(
                item->inherits("QQuickComboBox") ? QStringLiteral("combo box") : QStringLiteral("text field"), name,
                *area);
    } else if (item->inherits("QQuickCheckBox") || item->inherits("QQuickCheckDelegate")) {
        if (const auto area = wholeShown(itemProperty(item, "indicator"), window, layers))
            check.boundary(QStringLiteral("check box"), name, *area);
    } else if (item->inherits("QQuickRadioButton") || item->inherits("QQuickRadioDelegate")) {
        if (const auto area = wholeShown(itemProperty(item, "indicator"), window, layers))
            check.boundary(QStringLiteral("radio button"), name, *area);
    } else if (item->inherits("QQuickScrollBar") && item->property("size").toReal() < 1) {
        const auto thumb = wholeShown(itemProperty(item, "contentItem"), window, layers);
        QQuickItem *background = itemProperty(item, "background");
        const auto groove = wholeShown(
            background && background->isVisible() && effectiveOpacity(background) > 0.2 ? background : item, window,
            layers);
        if (thumb && groove)
            check.scrollBar(name, *groove, *thumb);
    } else if (item->inherits("QQuickProgressBar") && !item->property("indeterminate").toBool()) {
        const auto track = wholeShown(itemProperty(item, "background"), window, layers);
        const auto content = wholeShown(itemProperty(item, "contentItem"), window, layers);
        if (!track || !content)
            return;
        QRect done = *content;
        done.setWidth(qRound(content->width() * item->property("visualPosition").toReal()));
        if (item->property("mirrored").toBool())
            done.moveRight(content->right());
        check.progressBar(name, *track, done, {});
    }
}

/// The widget's rectangle in the root when it is shown whole, not clipped by an ancestor.
std::optional<QRect> wholeShown(const QWidget *widget, const QWidget *root)
{
    const QRect area(widget->mapTo(root, QPoint(0, 0)), widget->size());
    QRect shown = area;
    for (const QWidget *ancestor = widget->parentWidget(); ancestor && ancestor != root;
         ancestor = ancestor->parentWidget())
        shown &= QRect(ancestor->mapTo(root, QPoint(0, 0)), ancestor->size());
    if (shown != area)
        return std::nullopt;
    return area;
}

/// The folder list's progress bars, which its delegate paints.
void checkFolderProgress(PictureCheck &check, const QAbstractItemView *view, const QWidget *root)
{
    const QAbstractItemModel *model = view->model();
    if (!model || !qobject_cast<const Qiv::FolderStatusDelegate *>(view->itemDelegate()))
        return;
    const QPoint offset = view->viewport()->mapTo(root, QPoint(0, 0));
    const QRect viewport(offset, view->viewport()->size());
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        option.font = view->font();
        const auto bar = Qiv::FolderStatusDelegate::progressBarOption(option, index);
        if (!bar)
            continue;
        const QRect track = bar->rect.translated(offset);
        if (!viewport.contains(track))
            continue;
        QRect done = track;
        done.setWidth(track.width() * (bar->progress - bar->minimum) / std::max(1, bar->maximum - bar->minimum));
        if (option.direction == Qt::RightToLeft)
            done.moveRight(track.right());
        check.progressBar(index.data().toString(), track, done, bar->palette.color(QPalette::Highlight));
    }
}

/// The controls of a widget window that a person must see to use.
void checkWidgetControl(PictureCheck &check, QWidget *child, const QWidget *root)
{
    if (!child->isVisible() || !child->isEnabled())
        return;
    const auto area = wholeShown(child, root);
    if (!area)
        return;
    const QString name = child->objectName();
    const auto indicator = [&](QStyle::SubElement element) {
        QStyleOptionButton option;
        option.initFrom(child);
        return child->style()->subElementRect(element, &option, child).translated(area->topLeft());
    };
    if (auto *edit = qobject_cast<QLineEdit *>(child)) {
        if (edit->hasFrame() && !edit->isReadOnly() && !qobject_cast<QAbstractSpinBox *>(edit->parentWidget())
            && !qobject_cast<QComboBox *>(edit->parentWidget()))
            check.boundary(QStringLiteral("text field"), name, *area);
    } else if (qobject_cast<QAbstractSpinBox *>(child)) {
        check.boundary(QStringLiteral("text field"), name, *area);
    } else if (auto *frame = qobject_cast<QFrame *>(child); frame && frame->frameShape() != QFrame::NoFrame
               && ((qobject_cast<QTextEdit *>(child) && !qobject_cast<QTextEdit *>(child)->isReadOnly())
                   || (qobject_cast<QPlainTextEdit *>(child)
                       && !qobject_cast<QPlainTextEdit *>(child)->isReadOnly()))) {
        check.boundary(QStringLiteral("text field"), name, *area);
    } else if (qobject_cast<QComboBox *>(child)) {
        check.boundary(QStringLiteral("combo box"), name, *area);
    } else if (qobject_cast<QCheckBox *>(child)) {
        check.boundary(QStringLiteral("check box"), name, indicator(QStyle::SE_CheckBoxIndicator));
    } else if (qobject_cast<QRadioButton *>(child)) {
        check.boundary(QStringLiteral("radio button"), name, indicator(QStyle::SE_RadioButtonIndicator));
    } else if (auto *bar = qobject_cast<QScrollBar *>(child); bar && bar->maximum() > bar->minimum()) {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = bar->orientation();
        if (option.orientation == Qt::Horizontal)
            option.state |= QStyle::State_Horizontal;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        option.upsideDown = bar->invertedAppearance();
        const auto rect = [&](QStyle::SubControl control) {
            return bar->style()
                ->subControlRect(QStyle::CC_ScrollBar, &option, control, bar)
                .translated(area->topLeft());
        };
        check.scrollBar(name, rect(QStyle::SC_ScrollBarGroove), rect(QStyle::SC_ScrollBarSlider));
    } else if (auto *view = qobject_cast<QAbstractItemView *>(child)) {
        // A framed list or tree shows where it ends.
        if (view->frameShape() != QFrame::NoFrame)
            check.boundary(QStringLiteral("item view frame"), name, *area);
        checkFolderProgress(check, view, root);
    }
}

} // namespace

namespace {

/// The pixel of the picture at the point, or at its nearest edge.
QColor pixelNear(const QImage &picture, const QPoint &point)
{
    return picture.pixelColor(
        std::clamp(point.x(), 0, picture.width() - 1), std::clamp(point.y(), 0, picture.height() - 1));
}

/// Where a focus ring may start at one place of a control's edge, as offsets in pixels from the edge
/// along `inward` (inward positive), each with the ring's colour: a line focusRingWidth deep (at the
/// picture's scale) of one colour that stands out from the pixel just outside it by
/// leastControlContrast and was not there in `before`.
std::map<int, QColor> ringOffsets(
    const QImage &now, const QImage &before, const Scale &scale, const QPoint &edge, const QPoint &inward)
{
    // The ring may lie a little inside the control's edge or a little outside it.
    const int inside = scale.pixels(8);
    const int outside = scale.pixels(4);
    const int ringWidth = scale.pixels(focusRingWidth);
    std::map<int, QColor> offsets;
    for (int start = inside; start >= -outside; --start) {
        // At the picture's edge the ring stands out from what it encloses.
        const QPoint beyond = edge + inward * (start - 1);
        const QColor out = pixelNear(now, now.rect().contains(beyond) ? beyond : edge + inward * (start + ringWidth));
        const QColor first = pixelNear(now, edge + inward * start);
        bool ring = true;
        bool isNew = false;
        for (int i = 0; i < ringWidth && ring; ++i) {
            const QColor pixel = pixelNear(now, edge + inward * (start + i));
            ring = Qiv::StyleTest::contrastRatio(pixel, out) >= leastControlContrast
                && Qiv::StyleTest::contrastRatio(pixel, first) < 1.5;
            isNew
                = isNew || Qiv::StyleTest::contrastRatio(pixel, pixelNear(before, edge + inward * (start + i))) >= 1.5;
        }
        if (ring && isNew)
            offsets.emplace(start, first);
    }
    return offsets;
}

/// What misses of a focus ring around the box (in pixels) in `now` that `before` did not show, or
/// nothing: on each side, at five places away from the corners, a ring at offsets within a pixel
/// (at the picture's scale) of each other, of one colour all round.
std::optional<QString> ringProblem(const QImage &now, const QImage &before, const Scale &scale, const QRect &box)
{
    const int tolerance = scale.pixels(1);
    struct Side
    {
        const char *name;
        QPoint start;
        QPoint along;
        QPoint inward;
        int length;
    };
    const Side sides[] = {
        {"top", box.topLeft(), {1, 0}, {0, 1}, box.width()},
        {"bottom", box.bottomLeft(), {1, 0}, {0, -1}, box.width()},
        {"left", box.topLeft(), {0, 1}, {1, 0}, box.height()},
        {"right", box.topRight(), {0, 1}, {-1, 0}, box.height()},
    };
    QStringList missing;
    QList<QColor> colours;
    for (const Side &side : sides) {
        std::vector<std::map<int, QColor>> found;
        for (const int percent : {30, 40, 50, 60, 70})
            found.push_back(
                ringOffsets(now, before, scale, side.start + side.along * (side.length * percent / 100), side.inward));
        std::optional<QColor> colour;
        std::vector<std::pair<int, QColor>> candidates(found.front().cbegin(), found.front().cend());
        std::stable_sort(candidates.begin(), candidates.end(),
            [](const auto &a, const auto &b) { return std::abs(a.first) < std::abs(b.first); });
        for (const auto &[offset, ringColour] : candidates) {
            const bool allAlong = std::all_of(
                found.cbegin() + 1, found.cend(), [offset = offset, tolerance](const auto &others) {
                    return std::any_of(others.cbegin(), others.cend(),
                        [offset, tolerance](const auto &other) { return std::abs(other.first - offset) <= tolerance; });
                });
            if (allAlong) {
                colour = ringColour;
                break;
            }
        }
        if (colour)
            colours.append(*colour);
        else
            missing.append(QString::fromLatin1(side.name));
    }
    if (!missing.isEmpty())
        return QStringLiteral("no focus ring along the %1").arg(missing.join(QStringLiteral(" and ")));
    if (std::any_of(colours.cbegin(), colours.cend(),
            [&colours](const QColor &colour) { return Qiv::StyleTest::contrastRatio(colour, colours.first()) >= 1.5; }))
        return QStringLiteral("the focus ring's sides differ in colour");
    return std::nullopt;
}

/// A name of the control for a fault: its class, object name and text.
QString describeControl(const QQuickItem *item)
{
    QString what = QString::fromLatin1(item->metaObject()->className()).section(QLatin1Char('_'), 0, 0);
    if (!item->objectName().isEmpty())
        what += QLatin1Char(' ') + item->objectName();
    if (const QString text = item->property("text").toString(); !text.isEmpty())
        what += QStringLiteral(" \"%1\"").arg(text.left(40).simplified());
    return what;
}

/// Where the item shows the focus: a list or grid around its current entry, a control around its
/// background where that reaches beyond it (a field's frame), anything else around itself.
QRect focusBox(const QQuickItem *item)
{
    if (item->inherits("QQuickItemView")) {
        if (const auto *current = item->property("currentItem").value<QQuickItem *>())
            return current->mapRectToScene(current->boundingRect()).toAlignedRect();
    }
    QRectF box = item->mapRectToScene(item->boundingRect());
    if (const auto *background = item->property("background").value<QQuickItem *>();
        background && background->isVisible())
        box |= background->mapRectToScene(background->boundingRect());
    return box.toAlignedRect();
}

} // namespace

QStringList focusFaults(const QString &pictureName, QQuickWindow *window)
{
    const QRect windowRect(QPoint(0, 0), window->size());
    const Layers layers(window);
    QList<QQuickItem *> stops;
    QList<QQuickItem *> pending {window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        pending.append(item->childItems());
        if (!item->activeFocusOnTab() || !isShownEnabled(item))
            continue;
        // A control judged where it is seen whole, with room for a ring, and no popup beside it.
        const QRect whole = item->mapRectToScene(item->boundingRect()).toAlignedRect();
        const int around = 4 * focusRingWidth;
        if (whole.width() <= 3 * focusRingWidth || whole.height() <= 3 * focusRingWidth
            || shownRect(item, windowRect) != whole
            || layers.covers(item, whole.adjusted(-around, -around, around, around))
            || exempt(pictureName, {}, item->objectName(), Exemption::Focus))
            continue;
        stops.append(item);
    }
    // Before: no control has the focus, but one that keeps it (a field whose suggestions show),
    // which is judged in no picture without it.
    window->contentItem()->forceActiveFocus();
    const QImage before = window->grabWindow();
    const Scale scale(before.width(), window->width());
    stops.removeIf([](const QQuickItem *item) { return item->hasActiveFocus(); });
    QStringList faults;
    for (QQuickItem *item : std::as_const(stops)) {
        item->forceActiveFocus(Qt::TabFocusReason);
        const QImage now = window->grabWindow();
        if (const auto problem = ringProblem(now, before, scale, scale.pixels(focusBox(item))))
            faults.append(QStringLiteral("%1 focused by Tab: %2").arg(describeControl(item), *problem));
        window->contentItem()->forceActiveFocus();
    }
    return faults;
}

QStringList contrastFaults(const QString &pictureName, const QImage &picture, QQuickWindow *window)
{
    PictureCheck check(pictureName, picture, window->width());
    const QRect windowRect(QPoint(0, 0), window->size());
    const Layers layers(window);
    QList<QQuickItem *> pending {window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        pending.append(item->childItems());
        if (!isShownEnabled(item))
            continue;
        checkQuickControl(check, item, windowRect, layers);
        const bool text
            = item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
        if (item->inherits("QQuickImageBase"))
            check.image(shownRect(item, windowRect));
        const bool icon = item->inherits("QQuickImage") && !item->property("source").toUrl().isEmpty()
            && item->width() <= 48 && item->height() <= 48;
        if (!text && !icon)
            continue;
        const QString content = text ? item->property("text").toString() : item->property("source").toString();
        const QRect area = shownRect(item, windowRect);
        // A text or icon mostly scrolled or clipped away is judged where it is seen whole.
        const QRectF whole = item->mapRectToScene(item->boundingRect());
        if (area.width() < 4 || area.height() < 4 || area.width() * area.height() < 0.6 * whole.width() * whole.height()
            || layers.covers(item, area))
            continue;
        check.text(text ? QStringLiteral("text") : QStringLiteral("icon"), content, item->objectName(), area, icon,
            item->property("font").value<QFont>());
    }
    return check.faults();
}

QStringList contrastFaults(const QString &pictureName, const QImage &picture, QWidget *widget)
{
    PictureCheck check(pictureName, picture, widget->width());
    // A text scrolled out of sight, even in part, is judged where it is seen whole.
    const auto checkText = [&](QWidget *element, const QString &kind, const QString &content, bool icon) {
        if (!element->isVisible() || !element->isEnabled())
            return;
        if (const auto area = wholeShown(element, widget))
            check.text(kind, content, element->objectName(), *area, icon, element->font());
    };
    for (QLabel *label : widget->findChildren<QLabel *>()) {
        if (label->isVisible() && !label->pixmap().isNull())
            check.image(QRect(label->mapTo(widget, QPoint(0, 0)), label->size()));
        if (!label->text().isEmpty())
            checkText(label, QStringLiteral("label"), label->text(), false);
        else if (!label->pixmap().isNull() && label->width() <= 48 && label->height() <= 48)
            checkText(label, QStringLiteral("icon"), QStringLiteral("pixmap"), true);
    }
    for (QAbstractButton *button : widget->findChildren<QAbstractButton *>()) {
        // A button that shows nothing but its icon is an image.
        if (button->isVisible() && button->text().isEmpty() && !button->icon().isNull())
            check.image(QRect(button->mapTo(widget, QPoint(0, 0)), button->size()));
        checkText(button, QStringLiteral("button"), button->text(), false);
    }
    for (QWidget *child : widget->findChildren<QWidget *>())
        checkWidgetControl(check, child, widget);
    QStringList faults = check.faults();
    if (qobject_cast<QDialog *>(widget)) {
        // Every dialog has the one background; its edge shows it.
        const int depth = Scale(picture.width(), widget->width()).pixels(ringDepth);
        const QRect whole = picture.rect();
        const QColor background = QColor::fromRgb(
            commonest(picture, ringOf(picture, whole.adjusted(depth, depth, -depth, -depth), whole, depth)));
        const QColor expected(Qiv::BaseTheme::instance()->dialogBackgroundColor());
        if (background != expected)
            faults.append(QStringLiteral("dialog background %1, not %2").arg(background.name(), expected.name()));
    }
    return faults;
}

} // namespace Screenshots
