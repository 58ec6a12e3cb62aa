// Texts that take a colour of their own stay readable in the light and the dark palette: a
// contrast of at least 4.5:1 against what they are drawn on.
#include "dialogs/addcertificatedialog.h"
#include "guitestmain.h"
#include "styletesthelpers.h"
#include "wizard/wizardcommon.h"

#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using namespace Qiv;

namespace {

/// The colour that a rich text template gives its text.
QColor templateColour(const QString &text)
{
    // Only a six-digit hex colour in double quotes matches. Without a match, captured(1) is an
    // empty string and the QColor made from it is invalid, which contrast() reports through its
    // isValid() check.
    static const QRegularExpression colour(QStringLiteral("color=\"(#[0-9a-fA-F]{6})\""));
    return QColor(colour.match(text).captured(1));
}

} // namespace

class TestReadability : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contrast_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dark");

        for (const char *text : {"dialog error line", "wizard page title", "wizard page subtitle"}) {
            // Each text gets one row per palette, so the three texts make six rows, such as
            // "wizard page title, dark".
            QTest::addRow("%s, light", text) << QString::fromLatin1(text) << false;
            QTest::addRow("%s, dark", text) << QString::fromLatin1(text) << true;
        }
    }

    void contrast()
    {
        QFETCH(QString, text);
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        // A failing QVERIFY returns from the function early; the guard still puts the light
        // palette back, so the next row does not start dark.
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        QColor foreground;
        // Read after setDarkMode(), so that it belongs to the palette under test. The wizard texts
        // are measured against it; the dialog replaces it with its own window colour.
        QColor background = QApplication::palette().window().color();
        if (text == QLatin1String("dialog error line")) {
            AddCertificateDialog dialog;
            dialog.showErrorMessage(QStringLiteral("Could not load certificate."));
            auto *label = dialog.findChild<QLabel *>(QStringLiteral("labelErrorCertif"));
            QVERIFY(label);
            foreground = label->palette().color(QPalette::Active, QPalette::WindowText);
            background = dialog.palette().window().color();
        } else if (text == QLatin1String("wizard page title")) {
            foreground = templateColour(WizardCommon::titleTemplate());
        } else {
            foreground = templateColour(WizardCommon::subTitleTemplate());
        }
        QVERIFY(foreground.isValid());
        // The limit is sharp: black on white gives 21:1, while #777777 on white gives about 4.48:1
        // and would fail.
        QVERIFY2(StyleTest::contrastRatio(foreground, background) >= 4.5,
            qPrintable(foreground.name() + QLatin1String(" on ") + background.name()));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestReadability)
#include "testreadability.moc"
