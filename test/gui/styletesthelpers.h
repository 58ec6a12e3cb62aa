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
/// dark desktop palette. Every role of every colour group is set, as a desktop's palette does:
/// disabled texts are dimmed but readable, so that a picture shows the program's colours and not
/// ones a half-set palette derived.
inline void setDarkMode(bool dark)
{
    struct Colours
    {
        QColor window, base, alternateBase, text, disabledText, placeholder, highlight, highlightedText, link,
            linkVisited, light, midlight, mid, dark, shadow, toolTipBase;
    };
    const Colours colours = dark
        ? Colours {QColor(0x1E, 0x21, 0x26), QColor(0x2A, 0x2E, 0x35), QColor(0x24, 0x28, 0x2E),
            QColor(0xD6, 0xE4, 0xF5), QColor(0x8A, 0x95, 0xA3), QColor(0x8A, 0x95, 0xA3), QColor(0x3D, 0x8E, 0xD9),
            QColor(Qt::white), QColor(0x6C, 0xB4, 0xF5), QColor(0xB0, 0x8C, 0xF0), QColor(0x3A, 0x40, 0x48),
            QColor(0x2F, 0x34, 0x3B), QColor(0x4A, 0x51, 0x5B), QColor(0x12, 0x14, 0x17), QColor(Qt::black),
            QColor(0x2A, 0x2E, 0x35)}
        : Colours {QColor(0xEF, 0xEF, 0xEF), QColor(Qt::white), QColor(0xF7, 0xF7, 0xF7), QColor(Qt::black),
            QColor(0x76, 0x76, 0x76), QColor(0x76, 0x76, 0x76), QColor(0x30, 0x8C, 0xC6), QColor(Qt::white),
            QColor(0x00, 0x57, 0xAE), QColor(0x6B, 0x2C, 0xA8), QColor(Qt::white), QColor(0xF7, 0xF7, 0xF7),
            QColor(0xB8, 0xB8, 0xB8), QColor(0x9F, 0x9F, 0x9F), QColor(0x76, 0x76, 0x76), QColor(0xFF, 0xFF, 0xDC)};
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? colours.disabledText : colours.text;
        palette.setColor(group, QPalette::Window, colours.window);
        palette.setColor(group, QPalette::Base, disabled ? colours.window : colours.base);
        palette.setColor(group, QPalette::AlternateBase, colours.alternateBase);
        palette.setColor(group, QPalette::Button, colours.base);
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, text);
        palette.setColor(group, QPalette::BrightText, colours.highlightedText);
        palette.setColor(group, QPalette::PlaceholderText, colours.placeholder);
        palette.setColor(group, QPalette::Highlight, disabled ? colours.mid : colours.highlight);
        palette.setColor(group, QPalette::HighlightedText, colours.highlightedText);
        palette.setColor(group, QPalette::Link, colours.link);
        palette.setColor(group, QPalette::LinkVisited, colours.linkVisited);
        palette.setColor(group, QPalette::Light, colours.light);
        palette.setColor(group, QPalette::Midlight, colours.midlight);
        palette.setColor(group, QPalette::Mid, colours.mid);
        palette.setColor(group, QPalette::Dark, colours.dark);
        palette.setColor(group, QPalette::Shadow, colours.shadow);
        palette.setColor(group, QPalette::ToolTipBase, colours.toolTipBase);
        palette.setColor(group, QPalette::ToolTipText, colours.text);
    }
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
