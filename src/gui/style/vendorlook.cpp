#include "style/vendorlook.h"

#include "style/basetheme.h"
#include "style/keyboardfocus.h"
#include "style/quickcontrolspalette.h"
#include "style/yubstyle.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcVendorLook, "corvyn.gui.style", QtInfoMsg)

bool registerBundledFont(const QString &path)
{
    if (QFontDatabase::addApplicationFont(path) != -1)
        return true;
    qCWarning(lcVendorLook) << "Failed to register bundled font" << path;
    return false;
}

bool registerVendorFonts()
{
    static bool registered = false;
    if (registered)
        return true;
    bool ok = true;
    for (const char *name : {"OpenSans-Regular.ttf", "OpenSans-SemiBold.ttf", "OpenSans-Bold.ttf"})
        ok = registerBundledFont(QStringLiteral(":/client/fonts/") + QLatin1String(name)) && ok;
    registered = ok;
    return ok;
}

void installVendorLook()
{
    registerVendorFonts();
    // Emoji in texts of the vendor font come from the colour emoji font that the package depends on:
    // the system's fallback would pick a font with monochrome outlines of many of them first.
    QFont::insertSubstitution(BaseTheme::instance()->fontFamily(), QStringLiteral("Noto Color Emoji"));
    QApplication::setFont(BaseTheme::instance()->font());
    QApplication::setStyle(new yubStyle);
    // The stock Quick controls take the vendor colours too; one watcher for the application.
    if (!qApp->findChild<QuickControlsPalette *>(QString(), Qt::FindDirectChildrenOnly))
        new QuickControlsPalette(qApp);
    if (!qApp->findChild<KeyboardFocus *>(QString(), Qt::FindDirectChildrenOnly))
        new KeyboardFocus(qApp);
}

} // namespace Qiv
