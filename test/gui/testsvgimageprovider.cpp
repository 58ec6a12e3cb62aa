// The image provider "svgimage-custom-color": the program's SVG icons recoloured, read from ids of
// an icon file name, optional sub-folders and a colour.

#include "guitestmain.h"
#include "styletesthelpers.h"
#include "tray/svgimageprovider.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qiv;

namespace {

/// The colour of every opaque pixel of the image, or an invalid colour when they differ or there is none.
QColor paintedColor(const QImage &image)
{
    // Stays invalid until the first opaque pixel sets it, so an image without opaque pixels
    // returns an invalid colour.
    QColor color;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Antialiased edges are partly transparent, and their stored colour may be rounded, so
            // only fully opaque pixels count.
            if (pixel.alpha() != 255)
                continue;
            if (color.isValid() && pixel.rgb() != color.rgb())
                return {};
            color = pixel;
        }
    }
    return color;
}

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus "_data"; QFETCH reads the
// columns by name.
class TestSvgImageProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void icon_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QColor>("color");
        // The trailing slash leaves a single part, which is the file name, so the colour falls
        // back to black. With two parts the last one is read as the colour, see badId_data().
        QTest::newRow("no colour is black") << QStringLiteral("check.svg/") << QColor(Qt::black);
        QTest::newRow("hexadecimal") << QStringLiteral("check.svg/#ff0000") << QColor(Qt::red);
        QTest::newRow("folder and keyword")
            << QStringLiteral("yub/yub-syncstate-success.svg/dodgerblue") << QColor(QStringLiteral("dodgerblue"));
        // The parts left are "yub", "yub-file.svg" and "green". The SVG keyword green is #008000,
        // which is Qt::darkGreen; Qt::green would be #00ff00.
        QTest::newRow("empty parts are dropped")
            << QStringLiteral("/yub//yub-file.svg//green") << QColor(Qt::darkGreen);
        QTest::newRow("the last of two colours")
            << QStringLiteral("yub/yub-file.svg/#001b41/#ff0000") << QColor(Qt::red);
    }

    void icon()
    {
        QFETCH(QString, id);
        QFETCH(QColor, color);
        Ui::SvgImageProvider provider;
        QSize size;
        const QImage image = provider.requestImage(id, &size, QSize(32, 32));
        QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(size, QSize(32, 32));
        QCOMPARE(paintedColor(image).name(), color.name());
    }

    // Without a requested size, an empty size out-parameter becomes the default of 64 × 64.
    void defaultSize()
    {
        Ui::SvgImageProvider provider;
        QSize size(0, 0);
        const QImage image = provider.requestImage(QStringLiteral("check.svg/red"), &size, QSize());
        QCOMPARE(image.size(), QSize(64, 64));
        QCOMPARE(size, QSize(64, 64));
    }

    void badId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("not a colour") << QStringLiteral("check.svg/notacolour");
        // The last of the two parts is "yub-file.svg", which names no colour, so the id is
        // rejected although the icon path looks complete.
        QTest::newRow("file name read as the colour") << QStringLiteral("yub/yub-file.svg");
        QTest::newRow("slashes only") << QStringLiteral("///");
        QTest::newRow("empty") << QString();
    }

    void badId()
    {
        QFETCH(QString, id);
        Ui::SvgImageProvider provider;
        QSize size;
        // Has to come before the call that warns. The test also fails if the expected warning
        // never arrives.
        QTest::ignoreMessage(QtWarningMsg, "Image id is incorrect!");
        QVERIFY(provider.requestImage(id, &size, QSize(16, 16)).isNull());
    }

    void missingIcon()
    {
        Ui::SvgImageProvider provider;
        QSize size;
        // The id itself is well formed, so the failure comes from the file. The pattern only
        // requires the file name somewhere in the warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*nothere\\.svg.*")));
        QVERIFY(provider.requestImage(QStringLiteral("nothere.svg/red"), &size, QSize(16, 16)).isNull());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSvgImageProvider)
#include "testsvgimageprovider.moc"
