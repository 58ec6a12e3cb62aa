#pragma once

// The windows, pages and dialogs that the screenshots program pictures. Each entry builds its window
// with sample data, once for the light and once for the dark palette; a new window is one more
// entry in screenshotList() (screenshotlist.cpp).
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QQuickWindow;
class QWidget;

namespace Screenshots {

/// What a builder made: a widget or a Quick window to picture, and every object to delete after the
/// picture, in reverse order (the widget among them; a window owned elsewhere is not).
struct Sample
{
    QWidget *widget = nullptr;
    QQuickWindow *window = nullptr;
    std::vector<std::unique_ptr<QObject>> owned;
};

struct Entry
{
    /// The base of the file names: "<name>-light.png" and "<name>-dark.png".
    QString name;
    std::function<Sample()> build;
};

/// Every registered window, in the order of the pictures.
const std::vector<Entry> &screenshotList();

} // namespace Screenshots
