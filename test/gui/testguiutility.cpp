// The shared pieces of the desktop program's windows: the e-mail composer's URL, raising a window,
// the availability texts of virtual files, the eliding label, the tooltip updater of tree views and
// the download error dialog.
#include "dialogs/elidedlabel.h"
#include "dialogs/tooltipupdater.h"
#include "dialogs/vfsdownloaderrordialog.h"
#include "guitestmain.h"
#include "helpers/guiutility.h"
#include "platformfakes.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QToolTip>
#include <QTreeView>
#include <QUrlQuery>
#include <algorithm>

using namespace Qiv;

// Each function builds its own widgets and needs no order among the tests. The tooltip is the
// exception, as Qt has a single one for the whole program; both tooltip tests hide it when they
// finish.
class TestGuiUtility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emailComposer()
    {
        GuiTest::RecordingUrlOpener desktop;
        QVERIFY(Utility::openEmailComposer(QStringLiteral("Hello there"), QStringLiteral("a & b=c")));
        QCOMPARE(desktop.opened.size(), 1);
        const QUrl url = desktop.opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        // The path of a mailto URL is the recipient; it stays empty, so the user fills it in.
        QCOMPARE(url.path(), QString());
        // Subject before body, each value encoded so that "&" and "=" stay inside it.
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        QCOMPARE(items,
            (QList<QPair<QString, QString>> {{QStringLiteral("subject"), QStringLiteral("Hello there")},
                {QStringLiteral("body"), QStringLiteral("a & b=c")}}));
        // The encoded form is checked too, because mail programs receive it: a space has to be %20
        // and not a plus sign, and the "&" and "=" of the body become %26 and %3D.
        QCOMPARE(
            url.toString(QUrl::FullyEncoded), QStringLiteral("mailto:?subject=Hello%20there&body=a%20%26%20b%3Dc"));

        // From here on the opener refuses URLs, which leads into the failure path. The expected
        // warning has to be announced before the call that prints it.
        desktop.accept = false;
        QWidget window;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QDesktopServices::openUrl failed for")));
        QVERIFY(!Utility::openEmailComposer(QStringLiteral("s"), QStringLiteral("b"), &window));
        // The box is a child of the window passed in, and it is still there after the call has
        // returned, so the error is shown without blocking the caller.
        const auto box = window.findChild<QMessageBox *>();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Could not open email client"));
        box->close();
    }

    // A top-level window is shown and raised; a null widget and a child are left alone.
    void raiseDialog()
    {
        QWidget topLevel;
        QWidget child(&topLevel);
        Utility::raiseDialog(&child);
        QVERIFY(!child.isVisible());
        // There is nothing to compare for a null widget; the call passes by returning.
        Utility::raiseDialog(nullptr);
        Utility::raiseDialog(&topLevel);
        QVERIFY(topLevel.isVisible());
    }

    void availabilityTexts_data()
    {
        // The text column is a QString, and Qt Test converts the string literals of the rows. Two
        // states, all dehydrated and online only, share one text on purpose.
        QTest::addColumn<VfsItemAvailability>("availability");
        QTest::addColumn<QString>("text");
        QTest::newRow("always local") << VfsItemAvailability::AlwaysLocal << "Always available locally";
        QTest::newRow("all hydrated") << VfsItemAvailability::AllHydrated << "Currently available locally";
        QTest::newRow("mixed") << VfsItemAvailability::Mixed << "Some available online only";
        QTest::newRow("all dehydrated") << VfsItemAvailability::AllDehydrated << "Available online only";
        QTest::newRow("online only") << VfsItemAvailability::OnlineOnly << "Available online only";
    }

    void availabilityTexts()
    {
        QFETCH(VfsItemAvailability, availability);
        QFETCH(QString, text);
        QCOMPARE(Utility::vfsCurrentAvailabilityText(availability), text);
    }

    void elidedLabel_data()
    {
        QTest::addColumn<Qt::TextElideMode>("mode");
        QTest::newRow("middle") << Qt::ElideMiddle;
        QTest::newRow("none") << Qt::ElideNone;
    }

    void elidedLabel()
    {
        QFETCH(Qt::TextElideMode, mode);
        const QString text = QStringLiteral("The beginning of a long text that cannot fit, and its end");
        ElidedLabel label;
        label.setElideMode(mode);
        label.resize(80, 20);
        label.show();
        label.setText(text);
        // Right after setText() the full text is still there in both modes. The shortening is
        // checked after the resize to another width, 80 to 90, once the new width has arrived.
        QCOMPARE(label.text(), text);
        label.resize(90, 20);
        QTRY_COMPARE(label.width(), 90);
        if (mode == Qt::ElideNone) {
            QCOMPARE(label.text(), text);
            return;
        }
        // The expected text is computed from the label's own font, so the test does not depend on
        // the fonts installed. The checks after it make sure that something was cut, and from the
        // middle: the start, an ellipsis and the end all remain.
        QCOMPARE(label.text(), label.fontMetrics().elidedText(text, mode, 90));
        QVERIFY(label.text().startsWith(QStringLiteral("The")));
        QVERIFY(label.text().contains(QChar(0x2026)));
        QVERIFY(label.text().endsWith(QStringLiteral("end")));
    }

    void wrappingElidedLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("whole");
        QTest::newRow("words that fit a line") << QStringLiteral("Choose where to sync your files") << true;
        QTest::newRow("a path longer than a line")
            << QStringLiteral("/home/somebody/a/rather/long/folder/name/for/syncing") << false;
    }

    // A wrapping label keeps its words whole on several lines; what cannot wrap is shortened.
    void wrappingElidedLabel()
    {
        QFETCH(QString, text);
        QFETCH(bool, whole);
        ElidedLabel label;
        label.setWordWrap(true);
        label.setElideMode(Qt::ElideMiddle);
        label.setText(text);
        // Two thirds of the width the text needs on one line, whatever the font: a text of 300
        // pixels gets 200. It can therefore never fit on one line, and has to wrap or be
        // shortened.
        const int width = label.fontMetrics().horizontalAdvance(text) * 2 / 3;
        label.resize(width, label.heightForWidth(width));
        label.show();
        QTRY_COMPARE(label.width(), width);
        QCOMPARE(label.text(), whole ? text : label.fontMetrics().elidedText(text, Qt::ElideMiddle, width));
        // Unshortened text alone would not prove wrapping, as it could be cut off at the edge; the
        // label must also ask for the height of at least two lines.
        if (whole)
            QVERIFY(label.heightForWidth(width) >= 2 * label.fontMetrics().height());
    }

    void toolTipFollowsTheModel()
    {
        QStandardItemModel model;
        model.appendRow(new QStandardItem(QStringLiteral("a")));
        model.appendRow(new QStandardItem(QStringLiteral("b")));
        model.item(0)->setToolTip(QStringLiteral("first"));
        QTreeView view;
        view.setModel(&model);
        new ToolTipUpdater(&view);
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect rect = view.visualRect(model.index(0, 0));
        const QPoint global = view.viewport()->mapToGlobal(rect.center());
        // The pointer is really moved onto the row, and platforms that ignore this skip the test.
        QCursor::setPos(global);
        if (QCursor::pos() != global)
            QSKIP("the platform does not move the pointer");
        // The help event is sent directly to the viewport, which is where an item view receives
        // it, so the test need not wait for the hover delay.
        QHelpEvent help(QEvent::ToolTip, rect.center(), global);
        QApplication::sendEvent(view.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("first"));
        // A change of another role, or of another item, leaves the tooltip.
        model.item(0)->setText(QStringLiteral("a2"));
        model.item(1)->setToolTip(QStringLiteral("other"));
        QCOMPARE(QToolTip::text(), QStringLiteral("first"));
        // The tooltip already on screen takes the new text at once, with no further help event or
        // pointer movement.
        model.item(0)->setToolTip(QStringLiteral("changed"));
        QCOMPARE(QToolTip::text(), QStringLiteral("changed"));
        QToolTip::hideText();
    }

    // A row's tooltip opens below the row, wherever the pointer is on it: it hides none of the
    // lines the row shows (a folder's status line among them).
    void toolTipOpensBelowItsRow()
    {
        QStandardItemModel model;
        auto item = new QStandardItem(QStringLiteral("Documents"));
        item->setToolTip(QStringLiteral("Synced\n/home/alice/Documents"));
        // A tall row makes the position matter: the event comes from its centre, about 45 pixels
        // down, so a tooltip placed just under the pointer would cover the lower half.
        item->setSizeHint(QSize(180, 90));
        model.appendRow(item);
        QTreeView view;
        view.setModel(&model);
        new ToolTipUpdater(&view);
        view.resize(200, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect rect = view.visualRect(model.index(0, 0));
        QHelpEvent help(QEvent::ToolTip, rect.center(), view.viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(view.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("Synced\n/home/alice/Documents"));
        // Qt's tooltip window has no public class, so it is looked up by class name among the
        // top-level widgets. Requiring it to be visible passes over one left hidden by an earlier
        // tooltip.
        const auto tips = QApplication::topLevelWidgets();
        const auto tip = std::find_if(tips.cbegin(), tips.cend(),
            [](const QWidget *widget) { return widget->inherits("QTipLabel") && widget->isVisible(); });
        QVERIFY(tip != tips.cend());
        // The row is converted to global coordinates, because the frame geometry of a top-level
        // window is given in those.
        const QRect shownRow(view.viewport()->mapToGlobal(rect.topLeft()), rect.size());
        QVERIFY2(!(*tip)->frameGeometry().intersects(shownRow),
            qPrintable(QStringLiteral("tooltip at %1, row down to %2").arg((*tip)->y()).arg(shownRow.bottom())));
        QToolTip::hideText();
    }

    void downloadErrorDialog()
    {
        // The file name goes into both the description and the explanation, while the server's
        // message appears in the details alone.
        VfsDownloadErrorDialog dialog(QStringLiteral("report.pdf"), QStringLiteral("Server replied 503"));
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Download error"));
        const auto label = [&](const char *name) { return dialog.findChild<QLabel *>(QLatin1String(name)); };
        QCOMPARE(label("descriptionLabel")->text(), QStringLiteral("Error downloading report.pdf"));
        QCOMPARE(label("explanationLabel")->text(), QStringLiteral("report.pdf could not be downloaded."));
        QCOMPARE(label("moreDetailsLabel")->text(), QStringLiteral("Server replied 503"));
        // The details start hidden. The button reveals them and then hides itself, so they cannot
        // be folded away again with it.
        QVERIFY(!label("moreDetailsLabel")->isVisible());
        const auto more = dialog.findChild<QPushButton *>(QStringLiteral("moreDetailsButton"));
        more->click();
        QVERIFY(label("moreDetailsLabel")->isVisible());
        QVERIFY(!more->isVisible());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestGuiUtility)
#include "testguiutility.moc"
