// The share view over the test server, used with the mouse and the keyboard as a user does: which
// buttons each kind of row offers, the texts of a view in which nothing can be shared, copying a
// link, the details page of a share with its expiry date, and a recipient found by the search field.
#include "filedetails/datefieldbackend.h"
#include "guitestmain.h"
#include "pillbuttonlook.h"
#include "quickitemhelpers.h"
#include "sharefixture.h"
#include "shareviewwindow.h"
#include "sharing/sharee.h"
#include "styletesthelpers.h"
#include "timings.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qiv;
using namespace ShareTest;

namespace {

using GuiTest::findItem;
using GuiTest::isShown;
using GuiTest::mouseClick;

/// The row of the list whose display text is `text`.
QQuickItem *rowOf(QQuickItem *view, const QString &text)
{
    // A null result has two uses here: the tests poll with QTRY_VERIFY until the row exists, and a
    // plain negated check takes null as proof that no such row is there. If two rows have the same
    // text, the first one is returned.
    QQuickItem *list = findItem(view, QStringLiteral("shareList"));
    const int count = list->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *row = nullptr;
        // The list is held as a plain QQuickItem, so its QML method is called by name through the
        // meta-object. It gives null for an index whose delegate has not been created yet; such a
        // row is skipped, and a later call can find it.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, i));
        if (row && findItem(row, QStringLiteral("shareDisplayText"))->property("text").toString() == text)
            return row;
    }
    return nullptr;
}

/// Which of the row's buttons are shown: create link, copy link, more.
QString buttonsOf(QQuickItem *row)
{
    QString shown;
    // The order of the names fixes the order of the words in the result, so a row with both link
    // copying and the menu gives "copyLink more" and not the reverse.
    for (const char *name : {"createLinkButton", "copyLinkButton", "moreButton"}) {
        QQuickItem *button = findItem(row, QLatin1String(name));
        // A visible but disabled button is left out. The 6 characters cut off are the word
        // "Button", so "copyLinkButton" becomes "copyLink"; a name added to the list has to end in
        // the same word.
        if (isShown(button) && button->isEnabled())
            shown += QLatin1String(name).chopped(6) + QLatin1Char(' ');
    }
    // Each word brings a trailing space, which is trimmed here so that callers can compare with
    // the bare words. A row without usable buttons gives an empty string.
    return shown.trimmed();
}

// The visible texts in the order in which the column holds them. Only direct children with the
// right object name count, so other items placed in the column do not disturb the comparison.
QStringList shownTexts(QQuickItem *view)
{
    QStringList texts;
    QQuickItem *column = findItem(view, QStringLiteral("sharingDisabledTexts"));
    for (QQuickItem *child : column->childItems()) {
        if (child->objectName() == QLatin1String("sharingDisabledText") && child->isVisible())
            texts.append(child->property("text").toString());
    }
    return texts;
}

/// A date as the date field shows it.
QString dateText(const QDate &date)
{
    // The tests type this text into the field and also compare the field's text with it. It
    // therefore goes through the field backend's own format function and the system locale, so
    // that both sides agree whatever short date format the machine uses.
    return QLocale::system().toString(
        date, Quick::DateFieldBackend::widenedDateFormat(QLocale::system().dateFormat(QLocale::ShortFormat)));
}

/// Clicks into the date field, replaces its text by the date and presses Enter.
bool typeDate(QQuickItem *field, const QDate &date)
{
    // The click gives the field the focus. Without it the keys below, which are sent to the
    // window, would go to another item, so a failed click ends the function before anything is
    // typed.
    if (!mouseClick(field))
        return false;
    // Selecting everything makes the typed text replace the old date; otherwise the new characters
    // would be inserted into it.
    QTest::keyClick(field->window(), Qt::Key_A, Qt::ControlModifier);
    GuiTest::typeText(field->window(), dateText(date));
    QTest::keyClick(field->window(), Qt::Key_Return);
    return true;
}

} // namespace

// Qt Test runs each private slot as a test of its own. Each one creates its fixture before its
// windows, so the windows are destroyed first and never outlive the account state they were given.
class TestShareView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsOfEachKind()
    {
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        fixture.dav.model.shares().addShare(linkShare(QStringLiteral("/Docs/sub")));
        fixture.dav.model.shares().addShare(userShare(QStringLiteral("/Docs/sub"), QStringLiteral("bob"), 31));
        ShareViewWindow window(fixture.accountState.data(), fixture.localPath(QStringLiteral("sub")));
        QVERIFY(window.show());
        QQuickItem *view = window.shareView();
        // The rows appear some time after the window is shown, so they are waited for. The
        // visibility checks that follow come after this wait because a load still under way could
        // show the overlay.
        QTRY_VERIFY(rowOf(view, QStringLiteral("bob")));
        QTRY_VERIFY(rowOf(view, QStringLiteral("Internal link")));
        QVERIFY(!findItem(view, QStringLiteral("shareErrorBox"))->isVisible());
        QVERIFY(!findItem(view, QStringLiteral("sharingDisabledTexts"))->isVisible());
        QVERIFY(!findItem(view, QStringLiteral("shareLoadingOverlay"))->isVisible());
        // The strings are compared whole, so a button too many fails the test just as a missing
        // one does.
        QCOMPARE(buttonsOf(rowOf(view, QStringLiteral("Internal link"))), QStringLiteral("copyLink"));
        QCOMPARE(buttonsOf(rowOf(view, QStringLiteral("Share link"))), QStringLiteral("copyLink more"));
        QCOMPARE(buttonsOf(rowOf(view, QStringLiteral("bob"))), QStringLiteral("more"));

        // Copying puts the link on the clipboard.
        QQuickItem *copyButton = findItem(rowOf(view, QStringLiteral("Share link")), QStringLiteral("copyLinkButton"));
        QVERIFY(mouseClick(copyButton));
        // Read without a wait: the button has to report the copy as soon as the click has been
        // handled.
        QVERIFY(copyButton->property("copied").toBool());
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("/index.php/s/")));

        // The details of a user share of a folder: no password, no file drop.
        QQuickItem *moreButton = findItem(rowOf(view, QStringLiteral("bob")), QStringLiteral("moreButton"));
        // Taken before the click, while the list is still the current page. Scene coordinates make
        // the value comparable with a button on the other page; only x is used, so the 0 for y
        // does not matter.
        const qreal rowButtonsMiddle = moreButton->mapToScene(QPointF(moreButton->width() / 2, 0)).x();
        QVERIFY(mouseClick(moreButton));
        // The root object is a stack of pages: depth 1 is the list alone, 2 means the details page
        // lies on top. Waiting for busy to become false lets the page transition end, since
        // positions measured while a page is moving would be wrong.
        QTRY_COMPARE(window.view.rootObject()->property("depth").toInt(), 2);
        QTRY_VERIFY(!window.view.rootObject()->property("busy").toBool());
        auto page = window.view.rootObject()->property("currentItem").value<QQuickItem *>();
        // The header: the close button as far from the edge as the rows' buttons, the line of the
        // file's size and age under its name.
        QQuickItem *close = findItem(page, QStringLiteral("closeShareDetailsButton"));
        // The middles may differ by 8 to either side: with the rows' buttons centred at 300, a
        // close button centred anywhere from 292 to 308 passes.
        QVERIFY(std::abs(close->mapToScene(QPointF(close->width() / 2, 0)).x() - rowButtonsMiddle) <= 8);
        // The two labels may have different parents, so their left edges are compared in scene
        // coordinates and not by their own x.
        QCOMPARE(findItem(page, QStringLiteral("shareDetailsFileDetails"))->mapToScene(QPointF()).x(),
            findItem(page, QStringLiteral("shareDetailsFileName"))->mapToScene(QPointF()).x());
        QVERIFY(!findItem(page, QStringLiteral("passwordProtectCheckBox"))->isVisible());
        QVERIFY(findItem(page, QStringLiteral("permissionModes"))->isVisible());
        QVERIFY(findItem(page, QStringLiteral("permissionMode1"))->isVisible());
        QVERIFY(!findItem(page, QStringLiteral("permissionMode2"))->isVisible());
        QVERIFY(!findItem(page, QStringLiteral("allowEditingCheckBox"))->isVisible());
        QVERIFY(findItem(page, QStringLiteral("allowResharingCheckBox"))->property("checked").toBool());
        QVERIFY(mouseClick(findItem(page, QStringLiteral("closeShareDetailsButton"))));
        QTRY_COMPARE(window.view.rootObject()->property("depth").toInt(), 1);
    }

    // The details of a link share: adding another link and copying this one are primary buttons,
    // unsharing a secondary one, in either palette.
    void detailsButtonLooks()
    {
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        fixture.dav.model.shares().addShare(linkShare(QStringLiteral("/Docs/sub")));
        ShareViewWindow window(fixture.accountState.data(), fixture.localPath(QStringLiteral("sub")));
        QVERIFY(window.show());
        QQuickItem *view = window.shareView();
        QTRY_VERIFY(rowOf(view, QStringLiteral("Share link")));
        QVERIFY(mouseClick(findItem(rowOf(view, QStringLiteral("Share link")), QStringLiteral("moreButton"))));
        QTRY_COMPARE(window.view.rootObject()->property("depth").toInt(), 2);
        QTRY_VERIFY(!window.view.rootObject()->property("busy").toBool());
        auto page = window.view.rootObject()->property("currentItem").value<QQuickItem *>();
        const QList<std::pair<const char *, QString>> looks {{"addAnotherLinkButton", QStringLiteral("primary")},
            {"unshareButton", QStringLiteral("secondary")}, {"copyShareLinkButton", QStringLiteral("primary")}};
        // The page stays open while the palette changes, so the buttons must follow the switch and
        // not just start out with the right look.
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            for (const auto &[name, look] : looks) {
                QQuickItem *button = findItem(page, QLatin1String(name));
                QVERIFY2(isShown(button), name);
                QCOMPARE(GuiTest::pillLook(button), look);
            }
        }
        // The loop ends in dark mode, so light mode is put back for the tests that run afterwards.
        StyleTest::setDarkMode(false);
    }

    // The details of a link share with a password, an expiry date and a note: the inputs stand
    // inside the page's margins as its texts do, and the note has its comment icon in front.
    void detailsInputsInsideTheMargins()
    {
        ShareFixture fixture;
        QVERIFY(fixture.synced);
        TestShare share = linkShare(QStringLiteral("/Docs/a.txt"));
        share.password = QStringLiteral("secret");
        share.note = QStringLiteral("Please do not forward");
        // The server model takes the date as ISO text, while the field shows it in the system's
        // format. Counting from today keeps the date in the future whenever the test is run.
        share.expireDate = QDate::currentDate().addDays(3).toString(Qt::ISODate);
        fixture.dav.model.shares().addShare(share);
        ShareViewWindow window(fixture.accountState.data(), fixture.localPath(QStringLiteral("a.txt")));
        QVERIFY(window.show());
        QTRY_VERIFY(rowOf(window.shareView(), QStringLiteral("Share link")));
        QVERIFY(mouseClick(
            findItem(rowOf(window.shareView(), QStringLiteral("Share link")), QStringLiteral("moreButton"))));
        QTRY_COMPARE(window.view.rootObject()->property("depth").toInt(), 2);
        QTRY_VERIFY(!window.view.rootObject()->property("busy").toBool());
        auto page = window.view.rootObject()->property("currentItem").value<QQuickItem *>();
        const QRectF pageRect = page->mapRectToScene(page->boundingRect());
        for (const char *name : {"passwordField", "expireDateField", "noteRow"}) {
            QQuickItem *input = findItem(page, QLatin1String(name));
            QTRY_VERIFY2(isShown(input), name);
            const QRectF shown = input->mapRectToScene(input->boundingRect());
            // Both sides need a margin of at least 10. On a page from 0 to 400, an input from 12
            // to 388 passes, while one reaching 395 leaves 5 on the right and fails; the message
            // then prints all four edges.
            QVERIFY2(shown.left() - pageRect.left() >= 10 && pageRect.right() - shown.right() >= 10,
                qPrintable(QStringLiteral("%1 at %2 to %3 of %4 to %5")
                               .arg(QLatin1String(name))
                               .arg(shown.left())
                               .arg(shown.right())
                               .arg(pageRect.left())
                               .arg(pageRect.right())));
        }
        QQuickItem *icon = findItem(page, QStringLiteral("noteIcon"));
        QVERIFY(isShown(icon));
        // An image item can be visible although its source failed to load, so the status is
        // checked as well, with a wait for the loading to finish.
        QTRY_COMPARE(icon->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(findItem(page, QStringLiteral("noteField"))->property("text").toString(),
            QStringLiteral("Please do not forward"));
    }

    // Two row texts differ only in word order: "Link share" is the placeholder that offers to
    // create a link, "Share link" is the row of a link that exists.
    void placeholderWithoutLinkSharing()
    {
        ShareFixture fixture;
        ShareViewWindow withLinks(fixture.accountState.data(), fixture.localPath(QStringLiteral("a.txt")));
        QVERIFY(withLinks.show());
        QTRY_VERIFY(rowOf(withLinks.shareView(), QStringLiteral("Link share")));
        QCOMPARE(buttonsOf(rowOf(withLinks.shareView(), QStringLiteral("Link share"))), QStringLiteral("createLink"));

        fixture.dav.model.setCapability(QStringLiteral("files_sharing/public/enabled"), false);
        // This call follows every capability change in these tests and comes before the window
        // that is to be affected by it.
        fixture.useServerCapabilities();
        ShareViewWindow withoutLinks(fixture.accountState.data(), fixture.localPath(QStringLiteral("a.txt")));
        QVERIFY(withoutLinks.show());
        // The internal link is awaited first because a list that is still empty would also lack
        // the placeholder, and the negative check below would then prove nothing.
        QTRY_VERIFY(rowOf(withoutLinks.shareView(), QStringLiteral("Internal link")));
        QVERIFY(!rowOf(withoutLinks.shareView(), QStringLiteral("Link share")));
    }

    void passwordAskedForALink()
    {
        // The server wants a password for every link; the view asks for one, with a new one filled in.
        ShareFixture fixture;
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/public/password/enforced"), true);
        fixture.useServerCapabilities();
        ShareViewWindow window(fixture.accountState.data(), fixture.localPath(QStringLiteral("a.txt")));
        QVERIFY(window.show());
        QTRY_VERIFY(rowOf(window.shareView(), QStringLiteral("Link share")));
        QVERIFY(mouseClick(
            findItem(rowOf(window.shareView(), QStringLiteral("Link share")), QStringLiteral("createLinkButton"))));
        // A QML popup is a QObject but not an item, so the dialog is looked up in the object tree
        // with findChild and not with findItem.
        auto dialog = window.shareView()->findChild<QObject *>(QStringLiteral("sharePasswordDialog"));
        QVERIFY(dialog);
        // A popup's opened property becomes true only once its opening transition has finished, so
        // the clicks and measurements below meet a dialog that has settled.
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto field = dialog->findChild<QObject *>(QStringLiteral("sharePasswordField"));
        QVERIFY(field);
        const QString generated = field->property("text").toString();
        QVERIFY(generated.size() >= 24);
        // Its buttons are the style's pills, OK the main one, standing apart.
        auto ok = dialog->findChild<QQuickItem *>(QStringLiteral("sharePasswordOkButton"));
        auto cancel = dialog->findChild<QQuickItem *>(QStringLiteral("sharePasswordCancelButton"));
        QVERIFY(ok && cancel);
        QCOMPARE(GuiTest::pillLook(ok), QStringLiteral("primary"));
        QCOMPARE(GuiTest::pillLook(cancel), QStringLiteral("secondary"));
        QVERIFY(GuiTest::horizontalGap(ok, cancel) >= 8);
        // By the time the dialog is open, one creation request has already gone out. Accepting the
        // password sends another, which is why two are expected below and the last one is
        // examined.
        QCOMPARE(fixture.shareRequests("POST").size(), 1);

        // Accepted unchanged with Enter in the field, the link is made with that password.
        QVERIFY(mouseClick(qobject_cast<QQuickItem *>(field)));
        // The key is sent to the window, which passes it on to the focused item; the click before
        // it puts the focus in the password field.
        QTest::keyClick(&window.view, Qt::Key_Return);
        QTRY_VERIFY(rowOf(window.shareView(), QStringLiteral("Share link")));
        const auto created = fixture.shareRequests("POST");
        QCOMPARE(created.size(), 2);
        // A generated password may hold characters that are percent-encoded in the request body.
        // Full decoding is needed to get them all back, as the default leaves some of them
        // encoded.
        QCOMPARE(QUrlQuery(QString::fromUtf8(created.last().body))
                     .queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded),
            generated);
    }

    void recipientFromTheSearchField()
    {
        ShareFixture fixture;
        // The display name "Bob" and the id "bob" differ in case, so the comparisons with "bob"
        // further down show that the id is used and not the name.
        fixture.dav.model.sharees().addRecipient(
            {QStringLiteral("Bob"), QStringLiteral("bob"), Sharee::User, QStringLiteral("Sales"), false});
        // The current timings are copied and just the typing pause is cut to 1 ms, so the search
        // starts almost at once. The override is a named local declared before the window, so it
        // stays in place for the window's whole life.
        Timings shortPause = Timings::current();
        shortPause.shareeSearchTypingPause = std::chrono::milliseconds(1);
        const Timings::Override override(shortPause);
        ShareViewWindow window(fixture.accountState.data(), fixture.localPath(QStringLiteral("a.txt")));
        QVERIFY(window.show());
        QQuickItem *field = findItem(window.shareView(), QStringLiteral("shareeSearchField"));
        QTRY_VERIFY(isShown(field) && field->isEnabled());
        QVERIFY(mouseClick(field));
        GuiTest::typeText(&window.view, QStringLiteral("bo"));
        QTRY_VERIFY(field->property("suggestionsOpen").toBool());
        // Popup contents are parented to the window's overlay and not to the item that declares
        // the popup, so the search starts at the window's content item instead of the share view.
        QQuickItem *suggestions = findItem(window.view.contentItem(), QStringLiteral("shareeList"));
        QVERIFY(suggestions);
        QQuickItem *bob = nullptr;
        // Each retry makes the call again and overwrites bob, because the delegate may not exist
        // at the first attempt. The return value of invokeMethod only tells that the call was
        // made; isShown decides whether the suggestion can be clicked.
        QTRY_VERIFY(
            QMetaObject::invokeMethod(suggestions, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, bob), Q_ARG(int, 0))
            && isShown(bob));
        QCOMPARE(bob->property("sharee").value<ShareePtr>()->shareWith(), QStringLiteral("bob"));
        QVERIFY(mouseClick(bob));

        // The share is made for the chosen recipient, and the field is empty for the next one.
        QTRY_VERIFY(rowOf(window.shareView(), QStringLiteral("bob")));
        // Counted after the new row has appeared, so the request is known to have been sent;
        // exactly one shows that a single click does not create the share twice.
        const auto created = fixture.shareRequests("POST");
        QCOMPARE(created.size(), 1);
        const QUrlQuery body(QString::fromUtf8(created.first().body));
        QCOMPARE(body.queryItemValue(QStringLiteral("shareWith")), QStringLiteral("bob"));
        // The recipient was registered as Sharee::User, which goes out as type 0.
        QCOMPARE(body.queryItemValue(QStringLiteral("shareType")), QStringLiteral("0"));
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(!field->property("suggestionsOpen").toBool());
    }

    void expiryDateFromTheDateField()
    {
        ShareFixture fixture;
        TestShare share = userShare(QStringLiteral("/Docs/a.txt"), QStringLiteral("bob"), 19);
        share.expireDate = QDate::currentDate().addDays(3).toString(Qt::ISODate);
        fixture.dav.model.shares().addShare(share);
        ShareViewWindow window(fixture.accountState.data(), fixture.localPath(QStringLiteral("a.txt")));
        QVERIFY(window.show());
        QTRY_VERIFY(rowOf(window.shareView(), QStringLiteral("bob")));
        QVERIFY(mouseClick(findItem(rowOf(window.shareView(), QStringLiteral("bob")), QStringLiteral("moreButton"))));
        QTRY_COMPARE(window.view.rootObject()->property("depth").toInt(), 2);
        QTRY_VERIFY(!window.view.rootObject()->property("busy").toBool());
        auto page = window.view.rootObject()->property("currentItem").value<QQuickItem *>();
        QQuickItem *field = findItem(page, QStringLiteral("expireDateField"));
        QVERIFY(isShown(field));
        QVERIFY(field->isEnabled());
        // The share carries the date as ISO text, so this also checks the conversion to the
        // system's format.
        QCOMPARE(field->property("text").toString(), dateText(QDate::currentDate().addDays(3)));

        // Today is before the earliest date: the field shows the share's date again, nothing is sent.
        QVERIFY(typeDate(field, QDate::currentDate()));
        // The typed date has to differ from the share's own, here today against today plus 3; with
        // equal dates the restored text would look the same as an accepted one.
        QCOMPARE(field->property("text").toString(), dateText(QDate::currentDate().addDays(3)));
        QVERIFY(fixture.shareRequests("PUT").isEmpty());

        // A date within the bounds is stored, and the field waits for the server meanwhile.
        const QDate later = QDate::currentDate().addDays(10);
        QVERIFY(typeDate(field, later));
        // Checked at once, without a retry, since the field is enabled again as soon as the change
        // has gone through.
        QVERIFY(!field->isEnabled());
        QTRY_COMPARE(fixture.shareRequests("PUT").size(), 1);
        // The request must carry the ISO form, whatever format was typed into the field.
        QCOMPARE(QUrlQuery(QString::fromUtf8(fixture.shareRequests("PUT").first().body))
                     .queryItemValue(QStringLiteral("expireDate")),
            later.toString(Qt::ISODate));
        // The text is compared only after the field is enabled again, so it is the date that
        // remains once the server has answered and not merely the typed text.
        QTRY_VERIFY(field->isEnabled());
        QCOMPARE(field->property("text").toString(), dateText(later));
    }

    void nothingToShare()
    {
        ShareFixture fixture;
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/api_enabled"), false);
        fixture.useServerCapabilities();
        ShareViewWindow window(fixture.accountState.data(), fixture.localPath(QStringLiteral("sub")));
        QVERIFY(window.show());
        // The whole list is compared, so the number of texts and their order count too, and a
        // hidden text is not part of it.
        QCOMPARE(shownTexts(window.shareView()),
            QStringList({QStringLiteral("Sharing is disabled"), QStringLiteral("This item cannot be shared."),
                QStringLiteral("Sharing is disabled.")}));
        QVERIFY(!findItem(window.shareView(), QStringLiteral("shareList"))->isVisible());
    }
};

// The macro supplies the program's main function for this class. Because the Q_OBJECT class is
// defined in a .cpp file, the moc output has to be included after it, or its meta-object code
// would be missing at link time.
MERRIXDESK_GUI_TEST_MAIN(TestShareView)
#include "testshareview.moc"
