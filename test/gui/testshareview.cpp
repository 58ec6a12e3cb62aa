// The share view over the test server: which buttons each kind of row offers, the texts of a view
// in which nothing can be shared, copying a link, and the details page of a share.
#include "guitestmain.h"
#include "sharefixture.h"
#include "shareviewwindow.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qiv;
using namespace ShareTest;

namespace {
/// The first item of that name in the visual tree below `item`.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

/// The row of the list whose display text is `text`.
QQuickItem *rowOf(QQuickItem *view, const QString &text)
{
    QQuickItem *list = findItem(view, QStringLiteral("shareList"));
    const int count = list->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem *row = nullptr;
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
    for (const char *name : {"createLinkButton", "copyLinkButton", "moreButton"}) {
        QQuickItem *button = findItem(row, QLatin1String(name));
        if (button->isVisible() && button->isEnabled())
            shown += QLatin1String(name).chopped(6) + QLatin1Char(' ');
    }
    return shown.trimmed();
}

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

/// The button reports a click.
void click(QQuickItem *button)
{
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}
} // namespace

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
        QTRY_VERIFY(rowOf(view, QStringLiteral("bob")));
        QTRY_VERIFY(rowOf(view, QStringLiteral("Internal link")));
        QVERIFY(!findItem(view, QStringLiteral("shareErrorBox"))->isVisible());
        QVERIFY(!findItem(view, QStringLiteral("sharingDisabledTexts"))->isVisible());
        QVERIFY(!findItem(view, QStringLiteral("shareLoadingOverlay"))->isVisible());
        QCOMPARE(buttonsOf(rowOf(view, QStringLiteral("Internal link"))), QStringLiteral("copyLink"));
        QCOMPARE(buttonsOf(rowOf(view, QStringLiteral("Share link"))), QStringLiteral("copyLink more"));
        QCOMPARE(buttonsOf(rowOf(view, QStringLiteral("bob"))), QStringLiteral("more"));

        // Copying puts the link on the clipboard.
        QQuickItem *copyButton = findItem(rowOf(view, QStringLiteral("Share link")), QStringLiteral("copyLinkButton"));
        click(copyButton);
        QVERIFY(copyButton->property("copied").toBool());
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("/index.php/s/")));

        // The details of a user share of a folder: no password, no file drop.
        click(findItem(rowOf(view, QStringLiteral("bob")), QStringLiteral("moreButton")));
        QTRY_COMPARE(window.view.rootObject()->property("depth").toInt(), 2);
        auto page = window.view.rootObject()->property("currentItem").value<QQuickItem *>();
        QVERIFY(!findItem(page, QStringLiteral("passwordProtectCheckBox"))->isVisible());
        QVERIFY(findItem(page, QStringLiteral("permissionModes"))->isVisible());
        QVERIFY(findItem(page, QStringLiteral("permissionMode1"))->isVisible());
        QVERIFY(!findItem(page, QStringLiteral("permissionMode2"))->isVisible());
        QVERIFY(!findItem(page, QStringLiteral("allowEditingCheckBox"))->isVisible());
        QVERIFY(findItem(page, QStringLiteral("allowResharingCheckBox"))->property("checked").toBool());
        click(findItem(page, QStringLiteral("closeShareDetailsButton")));
        QTRY_COMPARE(window.view.rootObject()->property("depth").toInt(), 1);
    }

    void placeholderWithoutLinkSharing()
    {
        ShareFixture fixture;
        ShareViewWindow withLinks(fixture.accountState.data(), fixture.localPath(QStringLiteral("a.txt")));
        QVERIFY(withLinks.show());
        QTRY_VERIFY(rowOf(withLinks.shareView(), QStringLiteral("Link share")));
        QCOMPARE(buttonsOf(rowOf(withLinks.shareView(), QStringLiteral("Link share"))), QStringLiteral("createLink"));

        fixture.dav.model.setCapability(QStringLiteral("files_sharing/public/enabled"), false);
        fixture.useServerCapabilities();
        ShareViewWindow withoutLinks(fixture.accountState.data(), fixture.localPath(QStringLiteral("a.txt")));
        QVERIFY(withoutLinks.show());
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
        click(findItem(rowOf(window.shareView(), QStringLiteral("Link share")), QStringLiteral("createLinkButton")));
        auto dialog = window.shareView()->findChild<QObject *>(QStringLiteral("sharePasswordDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto field = dialog->findChild<QObject *>(QStringLiteral("sharePasswordField"));
        QVERIFY(field);
        const QString generated = field->property("text").toString();
        QVERIFY(generated.size() >= 24);
        QCOMPARE(fixture.shareRequests("POST").size(), 1);

        // Accepted unchanged, the link is made with that password.
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        QTRY_VERIFY(rowOf(window.shareView(), QStringLiteral("Share link")));
        const auto created = fixture.shareRequests("POST");
        QCOMPARE(created.size(), 2);
        QCOMPARE(QUrlQuery(QString::fromUtf8(created.last().body))
                     .queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded),
            generated);
    }

    void nothingToShare()
    {
        ShareFixture fixture;
        fixture.dav.model.setCapability(QStringLiteral("files_sharing/api_enabled"), false);
        fixture.useServerCapabilities();
        ShareViewWindow window(fixture.accountState.data(), fixture.localPath(QStringLiteral("sub")));
        QVERIFY(window.show());
        QCOMPARE(shownTexts(window.shareView()),
            QStringList({QStringLiteral("Sharing is disabled"), QStringLiteral("This item cannot be shared."),
                QStringLiteral("Sharing is disabled.")}));
        QVERIFY(!findItem(window.shareView(), QStringLiteral("shareList"))->isVisible());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestShareView)
#include "testshareview.moc"
