#pragma once

class QUrl;

namespace Qiv {

/// Hands a URL to the desktop: a web page to the default browser, a local file or folder to the
/// application that opens its type. The program reaches the desktop only through current(), so
/// that tests install a recording opener and never start a browser.
class UrlOpener
{
public:
    virtual ~UrlOpener();

    /// True when the desktop took the URL.
    virtual bool openUrl(const QUrl &url) = 0;

    /// The opener in use: the installed one, else the desktop's (QDesktopServices).
    [[nodiscard]] static UrlOpener &current();
    /// Installs `opener` (not owned) for every later call; nullptr returns to the desktop's.
    static void install(UrlOpener *opener);
};

} // namespace Qiv
