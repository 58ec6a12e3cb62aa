/*
 * Passes URLs to QDesktopServices unless another opener is installed; current() reads that pointer
 * at each call, so the opener must live until it is replaced.
 */
#include "platform/urlopener.h"

#include <QDesktopServices>
#include <QUrl>

namespace Qiv {

namespace {

class DesktopUrlOpener : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

UrlOpener *installedOpener = nullptr;

} // namespace

UrlOpener::~UrlOpener() = default;

UrlOpener &UrlOpener::current()
{
    static DesktopUrlOpener desktop;
    return installedOpener ? *installedOpener : desktop;
}

void UrlOpener::install(UrlOpener *opener)
{
    installedOpener = opener;
}

} // namespace Qiv
