// The dark-appearance query: derived from the application palette.
#include "platform/systrayappearance.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTest>

// Sets the application palette and checks that the query reports dark when the window colour is
// darker than its text, and light otherwise.
class TestSystrayAppearance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void palettes_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black) << false;
        QTest::newRow("dark") << QColor(0x20, 0x20, 0x20) << QColor(0xee, 0xee, 0xee) << true;
        // A window of 0x70 is darker than middle grey, but its text at 0x10 is darker still, so
        // the answer is light: the two colours are weighed against each other.
        QTest::newRow("dim but lighter than its text") << QColor(0x70, 0x70, 0x70) << QColor(0x10, 0x10, 0x10) << false;
    }

    void palettes()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(bool, dark);
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        QGuiApplication::setPalette(palette);
        QCOMPARE(Qiv::Utility::hasDarkSystray(), dark);
    }
};

QTEST_MAIN(TestSystrayAppearance)
#include "testsystrayappearance.moc"
