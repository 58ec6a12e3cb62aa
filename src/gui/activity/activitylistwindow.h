#pragma once

class QUrl;

namespace Qiv {

/// The window that shows the activity lists, as the lists see it: the tray, which installs itself
/// when it is made (Systray). Until then there is none: no list asks for further pages, and a row's
/// local file is not opened.
class ActivityListWindow
{
public:
    /// Whether the window is open: the lists ask the server for further pages only then.
    [[nodiscard]] virtual bool isOpen() const = 0;
    /// Opens the URL as the window's own links do: a web page in the browser, a local file only when
    /// it lies inside a sync folder. True when the desktop took it.
    virtual bool openUrlInBrowser(const QUrl &url) const = 0;

    /// The installed window, or null.
    [[nodiscard]] static ActivityListWindow *current();
    /// Installs `window` (not owned) for every later call; nullptr removes it.
    static void install(ActivityListWindow *window);

protected:
    ~ActivityListWindow() = default;
};

} // namespace Qiv
