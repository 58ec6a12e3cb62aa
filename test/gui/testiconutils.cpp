// Recoloured icons: the silhouette of a two-colour SVG with its alpha kept, the prepared black and
// white variants, the search through the colour sub-folders, the pixmap cache keys and the black or
// white choice for a background.
#include "guitestmain.h"
#include "style/iconutils.h"

#include <QFile>
#include <QPixmapCache>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv::Ui;

namespace {

// Left half opaque red, right half blue at half opacity; 4 by 2 units.
const QByteArray twoColourSvg
    = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"2\" viewBox=\"0 0 4 2\">"
      "<rect x=\"0\" y=\"0\" width=\"2\" height=\"2\" fill=\"#ff0000\"/>"
      "<rect x=\"2\" y=\"0\" width=\"2\" height=\"2\" fill=\"#0000ff\" fill-opacity=\"0.5\"/></svg>";

/// Every pixel with alpha is of the colour (its RGB), and at least one is.
bool paintedOnlyIn(const QImage &image, const QColor &color)
{
    // Starting at false makes an image without a visible pixel fail. A null image has zero width
    // and height, so neither loop runs and it fails too.
    bool painted = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A fully transparent pixel shows no colour, so whatever RGB it stores is ignored.
            if (pixel.alpha() == 0)
                continue;
            // QColor::rgb() reports the colour as opaque whatever its alpha, so an antialiased
            // edge pixel passes as long as its hue is exact.
            if (pixel.rgb() != color.rgb())
                return false;
            painted = true;
        }
    }
    return painted;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once per row of
// the matching "_data" slot. Column names and types there have to agree with the QFETCH lines of
// the test.
class TestIconUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void silhouetteKeepsTheAlpha_data()
    {
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("opaqueAlpha");
        QTest::addColumn<int>("halfAlpha");
        // QSize() is -1 by -1 and therefore invalid. The right half's opacity of 0.5 gives 0.5 *
        // 255 = 127.5, expected as 128.
        QTest::newRow("natural size") << QColor(0, 128, 0) << QSize() << QSize(4, 2) << 255 << 128;
        // Unlike QSize(), a size of 0 by 0 counts as valid for QSize::isValid(), so it needs its
        // own row to show that it also means "no size asked for".
        QTest::newRow("zero size is the natural size") << QColor(0, 128, 0) << QSize(0, 0) << QSize(4, 2) << 255 << 128;
        QTest::newRow("requested size") << QColor(0, 128, 0) << QSize(8, 4) << QSize(8, 4) << 255 << 128;
        // The fill's alpha multiplies the alpha of the drawing: 255 becomes 128, and the
        // half-opaque side becomes 128 * 128 / 255, about 64.
        QTest::newRow("semi-transparent fill") << QColor(0, 128, 0, 128) << QSize() << QSize(4, 2) << 128 << 64;
    }

    void silhouetteKeepsTheAlpha()
    {
        QFETCH(QColor, fill);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        QFETCH(int, opaqueAlpha);
        QFETCH(int, halfAlpha);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("two.svg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(twoColourSvg);
        // Closing flushes the buffered bytes to disk; the function under test opens the file again
        // by name.
        file.close();
        QSize natural;
        // The size reported through the pointer is the SVG's own, 4 by 2, even in the row that
        // asks for an 8 by 4 image.
        const QImage image = IconUtils::drawSvgWithCustomFillColor(file.fileName(), fill, &natural, requested);
        QCOMPARE(image.size(), size);
        QCOMPARE(natural, QSize(4, 2));
        // Opposite corners lie well inside the two halves at both sizes: (0, 0) with (3, 1) for 4
        // by 2, and (0, 0) with (7, 3) for 8 by 4.
        const QColor left = image.pixelColor(0, 0);
        const QColor right = image.pixelColor(size.width() - 1, size.height() - 1);
        QCOMPARE(left.rgb(), fill.rgb());
        QCOMPARE(right.rgb(), fill.rgb());
        QCOMPARE(left.alpha(), opaqueAlpha);
        // One step of difference is allowed because 127.5 has no exact 8-bit value and may round
        // either way.
        QVERIFY(qAbs(right.alpha() - halfAlpha) <= 1);
    }

    void unreadableSvg()
    {
        // The expected warning has to be registered before the call that prints it and match its
        // text exactly; if it never comes, the test fails.
        QTest::ignoreMessage(QtWarningMsg, "Could no load initial SVG image");
        QVERIFY(IconUtils::drawSvgWithCustomFillColor(QStringLiteral("/nowhere/x.svg"), Qt::red).isNull());
    }

    void themeIcons_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QString>("prepared");
        QTest::addColumn<QSize>("size");
        // state-ok.svg lives only in the black, white and colored sub-folders.
        QTest::newRow("white variant") << "state-ok.svg" << QColor(Qt::white) << QSize(16, 16) << "white"
                                       << QSize(16, 16);
        // The expected size is read from the resource itself, so the row holds whatever size that
        // drawing has.
        QTest::newRow("black variant, natural size")
            << "state-ok.svg" << QColor(Qt::black) << QSize(-1, -1) << "black"
            << QImage(QStringLiteral(":/client/theme/black/state-ok.svg")).size();
        // An empty "prepared" column means there is no ready-made file to compare with, so the
        // test checks the colour of the pixels instead.
        QTest::newRow("red from the black source")
            << "state-ok.svg" << QColor(Qt::red) << QSize(16, 16) << QString() << QSize(16, 16);
    }

    void themeIcons()
    {
        QFETCH(QString, fileName);
        QFETCH(QColor, color);
        QFETCH(QSize, requested);
        QFETCH(QString, prepared);
        QFETCH(QSize, size);
        const QImage image = IconUtils::createSvgImageWithCustomColor(fileName, color, nullptr, requested);
        QCOMPARE(image.size(), size);
        if (prepared.isEmpty()) {
            QVERIFY(paintedOnlyIn(image, color));
        } else {
            const QString path = QStringLiteral(":/client/theme/") + prepared + QLatin1Char('/') + fileName;
            // The reference is made the way the request was: scaled by QIcon for a real size,
            // loaded as it is for the invalid size -1 by -1.
            const QImage expected = requested.isValid() ? QIcon(path).pixmap(requested).toImage() : QImage(path);
            // QImage equality also compares the pixel format, so both sides are brought to the
            // same one first.
            QCOMPARE(image.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
        }
    }

    void failures()
    {
        QTest::ignoreMessage(QtWarningMsg, "Failed to find base SVG file for \"nothere.svg\"");
        QVERIFY(IconUtils::createSvgImageWithCustomColor(QStringLiteral("nothere.svg"), Qt::red).isNull());
        QTest::ignoreMessage(QtWarningMsg, "invalid fileName or customColor");
        QVERIFY(IconUtils::createSvgImageWithCustomColor(QString(), Qt::red).isNull());
        // Each registration covers a single message, so the same text is registered again for the
        // second call.
        QTest::ignoreMessage(QtWarningMsg, "invalid fileName or customColor");
        QVERIFY(IconUtils::createSvgImageWithCustomColor(QStringLiteral("state-ok.svg"), QColor()).isNull());
    }

    void cachedPixmaps()
    {
        // The pixmap cache is shared by the whole process, and an entry left by an earlier test
        // would be returned instead of a new drawing.
        QPixmapCache::clear();
        QSize natural;
        const QPixmap first = IconUtils::createSvgPixmapWithCustomColorCached(
            QStringLiteral("state-ok.svg"), QColor(255, 0, 0, 100), &natural, QSize(16, 16));
        QVERIFY(!first.isNull());
        QVERIFY(natural.isValid());
        QPixmap cached;
        // The key holds the colour without its alpha and no size.
        QVERIFY(QPixmapCache::find(QStringLiteral("state-ok.svg,#ff0000"), &cached));
        // Copies of a pixmap share their cacheKey, so equal keys prove that the cache holds this
        // very pixmap and not a similar one.
        QCOMPARE(cached.cacheKey(), first.cacheKey());
        // Another size and another alpha still give the same key, so the 16 by 16 pixmap comes
        // back for a request of 32 by 32: the first caller decides the size.
        const QPixmap second = IconUtils::createSvgPixmapWithCustomColorCached(
            QStringLiteral("state-ok.svg"), QColor(Qt::red), &natural, QSize(32, 32));
        QCOMPARE(second.cacheKey(), first.cacheKey());
        // The first call left a valid size here, so an invalid one shows that a cache hit
        // overwrites it and reports no natural size.
        QVERIFY(!natural.isValid());
        // A failure is not cached.
        QTest::ignoreMessage(QtWarningMsg, "Failed to find base SVG file for \"nothere.svg\"");
        QVERIFY(IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("nothere.svg"), Qt::red).isNull());
        QVERIFY(!QPixmapCache::find(QStringLiteral("nothere.svg,#ff0000"), &cached));
    }

    void pixmapForBackground_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QString>("key");
        // Without a valid background the choice falls on white, as for a dark one.
        QTest::newRow("invalid") << QColor() << "state-ok.svg,#ffffff";
        QTest::newRow("dark") << QColor(20, 20, 30) << "state-ok.svg,#ffffff";
        QTest::newRow("light") << QColor(Qt::white) << "state-ok.svg,#000000";
    }

    void pixmapForBackground()
    {
        QFETCH(QColor, background);
        QFETCH(QString, key);
        // The "invalid" and "dark" rows expect the same key, so without clearing, the second of
        // them would find the entry of the first.
        QPixmapCache::clear();
        const QPixmap pixmap = IconUtils::pixmapForBackground(QStringLiteral("state-ok.svg"), background);
        QVERIFY(!pixmap.isNull());
        QPixmap cached;
        QVERIFY(QPixmapCache::find(key, &cached));
        QCOMPARE(cached.cacheKey(), pixmap.cacheKey());
        // A second call returns the cached pixmap; one drawn anew would have a different cacheKey.
        QCOMPARE(
            IconUtils::pixmapForBackground(QStringLiteral("state-ok.svg"), background).cacheKey(), pixmap.cacheKey());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestIconUtils)
#include "testiconutils.moc"
