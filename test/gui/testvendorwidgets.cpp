// The vendor widgets: the busy indicator, the snack bar, the link button and the file icon provider.

#include "guitestmain.h"
#include "style/basetheme.h"
#include "style/linkbutton.h"
#include "style/qprogressindicator.h"
#include "style/yubfileiconprovider.h"
#include "style/yubsnackbar.h"
#include "styletesthelpers.h"

#include <QDir>
#include <QLayout>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qiv;
using Look = yubSnackBar::Look;
using ColorGetter = QString (BaseTheme::*)() const;
// Test data tables keep their values in QVariant, so a pointer-to-member type must be known to the
// meta-type system before it can be a column. The macro specialises a Qt template and therefore
// has to stand outside any namespace, above the anonymous one.
Q_DECLARE_METATYPE(ColorGetter)

namespace {

// Counts the style changes a widget receives.
class StyleChangeCounter : public QObject
{
public:
    int count = 0;

protected:
    // Installed on the watched widget, this sees an event before the widget does, so a style
    // change is counted even if the widget's own handler then cuts its handling short.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // False lets the event go on to the widget. True would swallow it, and the widget under
        // test would no longer react as it does without the counter.
        return false;
    }
};

// Brings an icon to one size and one pixel format. QImage comparison fails on differing formats
// even if the pixels look alike, and the fixed 32 pixel size is what the sampled positions in
// fileIcons rely on.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// The tests build their own widgets and compare them with what BaseTheme::instance() answers at
// that moment. What they share is the application-wide mode, so expected colours have to be read
// after a switch of the mode, not before it.
class TestVendorWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and each data row, also when a check failed and the function
    // returned early. A test that stopped in dark mode therefore doesn't pass it on to the next
    // one.
    void cleanup() { StyleTest::setDarkMode(false); }

    void indicatorGeometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("outerRadius");
        QTest::addColumn<int>("innerRadius");
        QTest::addColumn<int>("capsuleHeight");
        QTest::addColumn<int>("capsuleWidth");
        QTest::addColumn<int>("cornerRadius");
        // In each row the capsule height is the outer radius less the inner one, here 10 - 4 = 6,
        // and the corner radius is half the capsule width rounded down, so widths 2, 3 and 4 give
        // 1, 1 and 2.
        QTest::newRow("20") << 20 << 10 << 4 << 6 << 2 << 1;
        QTest::newRow("40") << 40 << 20 << 7 << 13 << 3 << 1;
        // This row and the next sit on both sides of the limit. Radii and height are the same for
        // 33 and 32 pixels, so a moved limit shows only in the capsule width (2 against 4) and the
        // corner radius (1 against 2).
        QTest::newRow("33, thin spokes") << 33 << 16 << 6 << 10 << 2 << 1;
        QTest::newRow("32, wide spokes") << 32 << 16 << 6 << 10 << 4 << 2;
    }

    // Halves round away from zero; from 33 pixels on the spokes are thinner.
    void indicatorGeometry()
    {
        QFETCH(int, width);
        // The geometry depends on the width alone and comes from a static function, so the
        // rounding is tested without a widget or any painting.
        const QProgressIndicator::Geometry geometry = QProgressIndicator::geometryFor(width);
        QTEST(geometry.outerRadius, "outerRadius");
        QTEST(geometry.innerRadius, "innerRadius");
        QTEST(geometry.capsuleHeight, "capsuleHeight");
        QTEST(geometry.capsuleWidth, "capsuleWidth");
        QTEST(geometry.cornerRadius, "cornerRadius");
    }

    void indicatorDefaults()
    {
        const QProgressIndicator indicator;
        QVERIFY(!indicator.isAnimated());
        QVERIFY(!indicator.isDisplayedWhenStopped());
        QCOMPARE(indicator.animationDelay(), 40);
        QCOMPARE(indicator.color(), QColor(Qt::black));
        QCOMPARE(indicator.sizeHint(), QSize(20, 20));
        // The height follows the width one to one, which keeps the indicator square in a layout
        // that asks for it.
        QCOMPARE(indicator.heightForWidth(33), 33);
        QCOMPARE(indicator.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(indicator.focusPolicy(), Qt::NoFocus);
    }

    // Start and stop in any order; a new delay neither starts a stopped indicator nor stops a
    // running one.
    void indicatorStartAndStop()
    {
        QProgressIndicator indicator;
        // Stopping an indicator that was never started must be harmless and leave it stopped.
        indicator.stopAnimation();
        QVERIFY(!indicator.isAnimated());
        indicator.setAnimationDelay(5);
        QVERIFY(!indicator.isAnimated());
        indicator.startAnimation();
        indicator.startAnimation();
        QVERIFY(indicator.isAnimated());
        // The delay changes here while the animation runs, the case in which a timer has to be
        // replaced without losing the running state. The value 10 must also win over the 5 set
        // while stopped.
        indicator.setAnimationDelay(10);
        QVERIFY(indicator.isAnimated());
        QCOMPARE(indicator.animationDelay(), 10);
        indicator.stopAnimation();
        indicator.stopAnimation();
        QVERIFY(!indicator.isAnimated());
    }

    // Stopped it draws nothing unless asked to; running, the bright spoke moves on.
    void indicatorDrawing()
    {
        QProgressIndicator indicator;
        // At 40 pixels the spokes reach from 7 to 20 pixels out from the middle, as the "40" row
        // of the geometry test says. Row 5, sampled below, is about 15 pixels above the middle and
        // so lies inside the spoke that points up.
        indicator.resize(40, 40);
        indicator.setColor(Qt::red);
        const auto image = [&indicator] {
            QImage image = StyleTest::transparentImage(40, 40);
            // DrawChildren alone leaves out the window background. Otherwise the background would
            // fill the image, and a stopped indicator could not be compared with a blank one.
            indicator.render(&image, {}, {}, QWidget::DrawChildren);
            return image;
        };
        const QImage blank = StyleTest::transparentImage(40, 40);
        QCOMPARE(image(), blank);
        indicator.setDisplayedWhenStopped(true);
        const QImage stopped = image();
        QVERIFY(stopped != blank);
        // The opaque spoke points straight up at the start.
        QCOMPARE(stopped.pixelColor(18, 5), QColor(Qt::red));

        // With a delay of one millisecond the spoke moves soon. QTRY_VERIFY renders a new image on
        // each try and handles events in between, which the animation needs to advance.
        indicator.setAnimationDelay(1);
        indicator.startAnimation();
        QTRY_VERIFY(image() != stopped);
        indicator.stopAnimation();
        // Turning the display off again only after the stop checks that no spoke from the last
        // running frame stays behind.
        indicator.setDisplayedWhenStopped(false);
        QCOMPARE(image(), blank);
    }

    void snackBarLooks_data()
    {
        QTest::addColumn<Look>("look");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<ColorGetter>("surface");
        // A table cell must have exactly the type its column was declared with, which QTest checks
        // at run time, so the getter is written as a ColorGetter explicitly.
        QTest::newRow("error") << Look::Error << QStringLiteral("Error") << ColorGetter(&BaseTheme::errorSurfaceColor);
        QTest::newRow("warning") << Look::Warning << QStringLiteral("Warning")
                                 << ColorGetter(&BaseTheme::warningSurfaceColor);
        QTest::newRow("success") << Look::Success << QStringLiteral("Success")
                                 << ColorGetter(&BaseTheme::successSurfaceColor);
    }

    // Each look shows its caption, the message as plain text, its icon and its colour, and follows
    // a switch of the mode.
    void snackBarLooks()
    {
        QFETCH(Look, look);
        QFETCH(QString, caption);
        QFETCH(ColorGetter, surface);
        QWidget page;
        // The page owns the bar and deletes it. The page is declared before the spies, so they are
        // gone by the time the bar is destroyed.
        yubSnackBar &bar = *new yubSnackBar(&page);
        QSignalSpy captionSpy(&bar, &yubSnackBar::captionChanged);
        // The three signals have the same signature, so one spy can watch whichever belongs to the
        // look of this row.
        QSignalSpy messageSpy(&bar,
            look == Look::Error         ? &yubSnackBar::errorChanged
                : look == Look::Warning ? &yubSnackBar::warningChanged
                                        : &yubSnackBar::successChanged);
        // The tags and the ampersand are there on purpose: they must come out of message() and the
        // label unchanged, which only says something for a text that could be taken for markup.
        const QString message = QStringLiteral("Folder <b>Documents</b> & more");
        switch (look) {
        case Look::Error:
            bar.setError(message);
            break;
        case Look::Warning:
            bar.setWarning(message);
            break;
        case Look::Success:
            bar.setSuccess(message);
            break;
        }
        QCOMPARE(bar.look(), look);
        QCOMPARE(bar.caption(), caption);
        QCOMPARE(bar.message(), message);
        // A new bar has an empty caption, so the first message of any look, the error look
        // included, changes the caption exactly once.
        QCOMPARE(captionSpy.count(), 1);
        QCOMPARE(messageSpy.count(), 1);
        QCOMPARE(messageSpy.first().first().toString(), message);

        const auto *captionLabel = bar.findChild<QLabel *>(QStringLiteral("yubSnackBarCaption"));
        const auto *messageLabel = bar.findChild<QLabel *>(QStringLiteral("yubSnackBarMessage"));
        const auto *iconLabel = bar.findChild<QLabel *>(QStringLiteral("yubSnackBarIcon"));
        QVERIFY(captionLabel && messageLabel && iconLabel);
        QCOMPARE(captionLabel->text(), caption);
        QCOMPARE(messageLabel->text(), message);
        QCOMPARE(messageLabel->textFormat(), Qt::PlainText);
        QVERIFY(messageLabel->wordWrap());
        QVERIFY(!iconLabel->pixmap().isNull());
        QCOMPARE(iconLabel->size(), QSize(24, 24));

        // The same bar goes through both modes. The second pass therefore proves that an existing
        // bar is styled again, not just that a new one starts with the right colours.
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            const QColor color((BaseTheme::instance()->*surface)());
            // The markers are filled in order: %1 is the border colour, %2 to %4 its red, green
            // and blue parts, and %5 the font colour, which one arg() call puts in both places. A
            // surface of #c98f5e gives rgba(201, 143, 94, 51), where 51 of 255 is an opacity of 20
            // percent.
            const QString expected
                = QStringLiteral("QFrame {border: 1px solid %1; border-radius: 4px;background-color: rgba(%2, %3, "
                                 "%4, 51); color: %5;}QLabel {border: 0px none; padding: 0px; background-color: "
                                 "transparent; color: %5;}QLabel#yubSnackBarCaption {font-weight: bold;}")
                      .arg(color.name())
                      .arg(color.red())
                      .arg(color.green())
                      .arg(color.blue())
                      .arg(QColor(BaseTheme::instance()->fontColor()).name());
            QCOMPARE(bar.styleSheet(), expected);
        }
    }

    // The error look is there from the start, with empty texts.
    void snackBarStartsAsError()
    {
        const yubSnackBar bar;
        QCOMPARE(bar.look(), Look::Error);
        QVERIFY(bar.caption().isEmpty());
        QVERIFY(bar.message().isEmpty());
        // The getters return text. Passing it through QColor gives the lower-case #rrggbb form
        // that the style sheet contains, whatever the spelling in the theme.
        QVERIFY(bar.styleSheet().contains(QColor(BaseTheme::instance()->errorSurfaceColor()).name()));
        QCOMPARE(bar.objectName(), QStringLiteral("yubSnackBar"));
        QVERIFY(bar.findChild<QLayout *>(QStringLiteral("yubSnackBarLayout")));
    }

    void snackBarSignals()
    {
        yubSnackBar bar;
        QSignalSpy captionSpy(&bar, &yubSnackBar::captionChanged);
        QSignalSpy errorSpy(&bar, &yubSnackBar::errorChanged);
        // Setting the caption it already has, here the empty one, must not emit a signal.
        bar.setCaption(QString());
        QCOMPARE(captionSpy.count(), 0);
        bar.setError(QStringLiteral("one"));
        bar.setError(QStringLiteral("one"));
        // errorChanged counts calls, even with the same text twice, while captionChanged counts
        // real changes: only the first setError moves the caption from empty to "Error".
        QCOMPARE(errorSpy.count(), 2);
        QCOMPARE(captionSpy.count(), 1);
        bar.setCaption(QStringLiteral("Error"));
        QCOMPARE(captionSpy.count(), 1);
        // setMessage changes the text only.
        bar.setMessage(QStringLiteral("two"));
        QCOMPARE(bar.message(), QStringLiteral("two"));
        QCOMPARE(errorSpy.count(), 2);
        QCOMPARE(bar.caption(), QStringLiteral("Error"));
    }

    // After clearMessage the next message shows its caption again, also one of the same look.
    void snackBarClearMessage()
    {
        yubSnackBar bar;
        bar.setWarning(QStringLiteral("Folder already synced"));
        // The spy starts after the first warning, so clearing the bar is change one and the
        // caption's return is change two.
        QSignalSpy captionSpy(&bar, &yubSnackBar::captionChanged);
        bar.clearMessage();
        QVERIFY(bar.caption().isEmpty());
        QVERIFY(bar.message().isEmpty());
        QVERIFY(bar.findChild<QLabel *>(QStringLiteral("yubSnackBarCaption"))->text().isEmpty());
        QVERIFY(bar.findChild<QLabel *>(QStringLiteral("yubSnackBarMessage"))->text().isEmpty());
        QCOMPARE(captionSpy.count(), 1);
        bar.setWarning(QStringLiteral("Folder already synced"));
        QCOMPARE(bar.findChild<QLabel *>(QStringLiteral("yubSnackBarCaption"))->text(), QStringLiteral("Warning"));
        QCOMPARE(captionSpy.count(), 2);
    }

    void snackBarFollowsModeSwitch_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("hidden") << false;
        QTest::newRow("shown") << true;
    }

    // A switch of the mode recolours the bar, shown or hidden. A shown bar sees one style change: the
    // one its new style sheet causes ends there. A palette change that keeps the mode changes nothing.
    void snackBarFollowsModeSwitch()
    {
        QFETCH(bool, shown);
        QWidget page;
        yubSnackBar &bar = *new yubSnackBar(&page);
        bar.setWarning(QStringLiteral("Low disk space"));
        if (shown) {
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
        }
        // The counter is installed after the page is on screen, so the style changes that come
        // with showing it are not counted.
        StyleChangeCounter counter;
        bar.installEventFilter(&counter);
        StyleTest::setDarkMode(true);
        QVERIFY(bar.styleSheet().contains(QColor(BaseTheme::instance()->warningSurfaceColor()).name()));
        // The literal colour pins the dark mode. Without it, a bar and a theme that had both
        // stayed light would agree with each other and pass.
        QVERIFY(bar.styleSheet().contains(QLatin1String("#c98f5e")));
        // A bar that was never shown still gets its new style sheet but receives no style change
        // event, hence 0.
        const int styleChanges = shown ? 1 : 0;
        QCOMPARE(counter.count, styleChanges);
        const QString darkStyleSheet = bar.styleSheet();
        // A nearly black palette keeps the application dark. An unneeded restyling would leave the
        // same text in the sheet, so the event count is compared as well.
        QApplication::setPalette(QPalette(QColor(0x10, 0x10, 0x10)));
        QCOMPARE(bar.styleSheet(), darkStyleSheet);
        QCOMPARE(counter.count, styleChanges);
        QCOMPARE(bar.look(), Look::Warning);
    }

    void snackBarWordWrap()
    {
        yubSnackBar bar;
        bar.setWordWrap(false);
        QVERIFY(!bar.wordWrap());
        QVERIFY(!bar.findChild<QLabel *>(QStringLiteral("yubSnackBarMessage"))->wordWrap());
        // Goes through the meta-object: setProperty returns true only for a declared property, and
        // a misspelt one would become a dynamic property and return false.
        QVERIFY(bar.setProperty("wordWrap", true));
        QVERIFY(bar.wordWrap());
    }

    // A left press is a click (on press, not on release); other buttons are not.
    void linkButtonClicks()
    {
        LinkButton link;
        link.setText(QStringLiteral("Open the folder"));
        // QTest presses in the middle of the widget when no position is given, so the link gets a
        // definite size first.
        link.resize(200, 30);
        QSignalSpy spy(&link, &LinkButton::clicked);
        QTest::mousePress(&link, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QTest::mouseRelease(&link, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QTest::mouseClick(&link, Qt::RightButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    }

    void linkButtonLook()
    {
        QWidget page;
        LinkButton &link = *new LinkButton(&page);
        // A function rather than a string, because the link colour must be read again after the
        // switch of the mode.
        const auto expected = [] {
            return QStringLiteral(
                "QLabel { color: %1; text-decoration: underline; font-size: 16px; font-weight: 600; }")
                .arg(BaseTheme::instance()->linkColor());
        };
        QCOMPARE(link.styleSheet(), expected());
        StyleTest::setDarkMode(true);
        QCOMPARE(link.styleSheet(), expected());
        // The theme's spelling goes into this sheet unchanged, so upper-case digits are expected
        // here, unlike in the snack bar's sheet.
        QVERIFY(link.styleSheet().contains(QLatin1String("#5FA8E0")));
    }

    // Folders (a dot in the name too) get the folder icon in the icon colour; files without an
    // extension the vendor file icon in that colour too; other files the platform's icon, or the
    // vendor file icon where the platform has none (no icon theme): every file has an icon.
    void fileIcons()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // By its name alone this folder seems to have an extension, so the provider has to look at
        // what the entry is.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("photos.2024")));
        for (const char *name : {"README", "notes.txt"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // One provider serves both modes, so an icon kept from the light pass would show up as a
        // wrong colour in the dark one.
        const YubFileIconProvider provider;

        const QFileInfo notes(dir.filePath(QStringLiteral("notes.txt")));
        // The files are empty, so the type is taken from the name only. Its specific and generic
        // icon names then tell which of the two outcomes below applies on this machine.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(notes, QMimeDatabase::MatchExtension);
        const bool themed = QIcon::hasThemeIcon(type.iconName()) || QIcon::hasThemeIcon(type.genericIconName());
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            const QString iconColour = QColor(BaseTheme::instance()->iconDarkColor()).name();
            const QImage folder = iconImage(provider.icon(QFileInfo(dir.filePath(QStringLiteral("photos.2024")))));
            QCOMPARE(folder.pixelColor(16, 20).name(), iconColour);
            // name() leaves out the alpha value, so opacity is checked separately. The transparent
            // corner shows that a shape was drawn, not a filled square.
            QCOMPARE(folder.pixelColor(16, 20).alpha(), 255);
            QCOMPARE(folder.pixelColor(0, 0).alpha(), 0);
            const QImage file = iconImage(provider.icon(QFileInfo(dir.filePath(QStringLiteral("README")))));
            QCOMPARE(file.pixelColor(16, 20).name(), iconColour);
            QCOMPARE(file.pixelColor(0, 0).alpha(), 0);
            const QImage other = iconImage(provider.icon(notes));
            if (themed)
                QCOMPARE(other, iconImage(QFileIconProvider().icon(notes)));
            else
                QCOMPARE(other, file);
        }
        StyleTest::setDarkMode(false);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestVendorWidgets)
#include "testvendorwidgets.moc"
