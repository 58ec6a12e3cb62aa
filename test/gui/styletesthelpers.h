#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace Qiv::StyleTest {

/// Switches the application between light and dark mode the way the desktop does on this Qt: by
/// replacing the application palette (Theme::darkMode() follows the window colour) with a light or
/// dark desktop palette.
inline void setDarkMode(bool dark)
{
    const QColor window = dark ? QColor(0x1E, 0x21, 0x26) : QColor(0xEF, 0xEF, 0xEF);
    const QColor base = dark ? QColor(0x2A, 0x2E, 0x35) : QColor(Qt::white);
    const QColor text = dark ? QColor(0xD6, 0xE4, 0xF5) : QColor(Qt::black);
    QPalette palette(window);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Button, base);
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, text);
    QApplication::setPalette(palette);
}

/// A transparent image to paint style elements into.
inline QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

/// The colour of a pixel without its premultiplication, for comparison with a colour text.
inline QString pixelName(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y).name(QColor::HexRgb);
}

/// The contrast ratio of two colours as the accessibility guidelines define it, from 1 (the same
/// luminance) to 21 (black on white); body text needs at least 4.5.
inline double contrastRatio(const QColor &one, const QColor &other)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel
            = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double first = luminance(one);
    const double second = luminance(other);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

} // namespace Qiv::StyleTest
