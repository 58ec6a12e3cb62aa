#include "style/vendorlook.h"

#include "style/basetheme.h"
#include "style/quickcontrolspalette.h"
#include "style/yubstyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLoggingCategory>

namespace Qiv {

Q_LOGGING_CATEGORY(lcVendorLook, "corvyn.gui.style", QtInfoMsg)

bool registerVendorFonts()
{
    static bool registered = false;
    if (registered)
        return true;
    bool ok = true;
    for (const char *name : {"OpenSans-Regular.ttf", "OpenSans-Semibold.ttf", "OpenSans-Bold.ttf"}) {
        const QString path = QStringLiteral(":/client/fonts/") + QLatin1String(name);
        if (QFontDatabase::addApplicationFont(path) == -1) {
            qCWarning(lcVendorLook) << "Could not register the font file" << path;
            ok = false;
        }
    }
    registered = ok;
    return ok;
}

void installVendorLook()
{
    registerVendorFonts();
    QApplication::setFont(BaseTheme::instance()->font());
    QApplication::setStyle(new yubStyle);
    // The stock Quick controls take the vendor colours too; one watcher for the application.
    if (!qApp->findChild<QuickControlsPalette *>(QString(), Qt::FindDirectChildrenOnly))
        new QuickControlsPalette(qApp);
}

} // namespace Qiv
