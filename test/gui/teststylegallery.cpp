// Renders the vendor look to PNG files in the build folder, in light and dark mode: the widget
// style and widgets on one page ("style-widgets"), the QML components on another ("style-qml").
// The pictures are for people to look at; the test checks that each is written and not blank.

#include "guitestmain.h"
#include "style/basetheme.h"
#include "style/vendorlook.h"
#include "style/yubstyle.h"
#include "stylegallery.h"
#include "styletesthelpers.h"

#include <QDir>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>

using namespace Qiv;

namespace {

QString screenshotPath(const QString &name, bool dark)
{
    return QStringLiteral(MERRIXDESK_SCREENSHOT_DIR "/") + name
        + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
}

// Written, of the expected size and with more than one colour in it.
void verifyPicture(const QString &path, QSize size)
{
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 3)
        for (int x = 0; x < image.width() && !varied; x += 3)
            varied = image.pixel(x, y) != first;
    QVERIFY2(varied, qPrintable(path));
}

} // namespace

class TestStyleGallery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(registerVendorFonts());
        QApplication::setFont(BaseTheme::instance()->font());
        QApplication::setStyle(new yubStyle);
        QVERIFY(QDir().mkpath(QStringLiteral(MERRIXDESK_SCREENSHOT_DIR)));
    }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }
    void cleanup() { StyleTest::setDarkMode(false); }

    void widgets_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void widgets()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        std::unique_ptr<QWidget> page(StyleTest::buildWidgetGallery());
        page->resize(page->sizeHint());
        const QString path = screenshotPath(QStringLiteral("style-widgets"), dark);
        QVERIFY(page->grab().save(path));
        verifyPicture(path, page->size());
    }

    void qml_data() { widgets_data(); }

    void qml()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        const std::unique_ptr<QQuickView> gallery = StyleTest::buildQmlGallery();
        QQuickView &view = *gallery;
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString path = screenshotPath(QStringLiteral("style-qml"), dark);
        QVERIFY(view.grabWindow().save(path));
        verifyPicture(path, view.size());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestStyleGallery)
#include "teststylegallery.moc"
