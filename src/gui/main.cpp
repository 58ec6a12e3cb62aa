// The desktop program's entry: everything it does lives in the merrixdeskgui library.
#include "app/singleinstancemanager.h"
#include "style/vendorlook.h"

#include <QApplication>
#include <QQuickStyle>

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    Qiv::SingleInstanceManager guard;
    if (guard.isSecondaryInstance())
        return guard.sendMessage(QByteArrayLiteral("MSG_SHOWMAINDIALOG"), 1000) ? 0 : 255;
    if (guard.failed())
        return 1;
    Qiv::installVendorLook();
    return app.exec();
}
