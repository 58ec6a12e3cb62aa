// The vendor look at start-up: the program's font and widget style as main installs them.

#include "guitestmain.h"
#include "style/basetheme.h"
#include "style/vendorlook.h"
#include "style/yubstyle.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QPushButton>
#include <QTest>

using namespace Qiv;

class TestStartupLook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // After start-up every widget gets the vendor style and Open Sans at 16 pixels, from the font
    // files of the resources. (The test runs on a font configuration without Open Sans, where
    // the family falls back silently to another one.)
    void installsStyleAndFont()
    {
        if (qEnvironmentVariableIsSet("FONTCONFIG_FILE"))
            QVERIFY(QFontInfo(BaseTheme::instance()->font()).family() != QStringLiteral("Open Sans"));
        installVendorLook();
        QVERIFY(qobject_cast<yubStyle *>(QApplication::style()));
        QCOMPARE(QApplication::font().family(), QStringLiteral("Open Sans"));
        QCOMPARE(QApplication::font().pixelSize(), 16);
        QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("Open Sans"));
        QVERIFY(QFontDatabase::applicationFontFamilies(0).contains(QStringLiteral("Open Sans")));

        const QPushButton button(QStringLiteral("OK"));
        QVERIFY(qobject_cast<yubStyle *>(button.style()));
        QCOMPARE(button.sizeHint(), QSize(80, 40));

        // A second call changes nothing but the style object.
        installVendorLook();
        QVERIFY(qobject_cast<yubStyle *>(QApplication::style()));
        QCOMPARE(QApplication::font(), BaseTheme::instance()->font());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestStartupLook)
#include "teststartuplook.moc"
