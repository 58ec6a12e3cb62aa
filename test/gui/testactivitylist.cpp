// The activity list view in a window on the offscreen platform, over a real activity list model:
// clicks on rows (one's own file, other rows through the sorting proxy), the action buttons, and
// the "New activities" button.
#include "activity/activitylistmodel.h"
#include "activitysamples.h"
#include "app/brivelgui.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "pillbuttonlook.h"
#include "quickitemhelpers.h"
#include "style/basetheme.h"
#include "stylequicktesthelpers.h"
#include "styletesthelpers.h"
#include "tray/svgimageprovider.h"
#include "tray/systray.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace Qiv;
using namespace FolderTest;
using GuiTest::findItem;

namespace {

/// QQuickImageBase::Ready, the status of an image that was loaded.
constexpr int readyImage = 1;

// Sets the four fields the tests care about and leaves the other fields of the link at their
// defaults. The primary flag is off unless asked for, so a plain call describes a secondary
// action.
ActivityLink actionLink(const QByteArray &verb, const QString &label, const QString &url, bool primary = false)
{
    ActivityLink link;
    link._verb = verb;
    link._label = label;
    link._link = url;
    link._primary = primary;
    return link;
}

// Everything one test needs: the folder setup of the base, a model over its account, and the
// window. The order of the members matters. The model takes pointers from the base, which is built
// before it, and the view comes last so that it is destroyed first, while the models its QML is
// bound to still exist.
struct ViewFixture : FolderFixture
{
    // The folder is added in the initialiser list, so it is there before the model and before the
    // body runs. The window is only prepared here; the QML is loaded by show(), after a test has
    // filled the model.
    ViewFixture()
        : folder(addFolder(QStringLiteral("f")))
        , model(accountState.data(), manager.get(), Qiv::AccountManager::instance(), nullptr)
    {
        manager->setSyncEnabled(false);
        // The tray opens and shows the details of the files of the fixture's folders.
        Qiv::Systray::instance()->setFolderManager(manager.get());
        Qiv::Systray::instance()->setAccountManager(Qiv::AccountManager::instance());
        // Types and style engine have to be in place before show() sets the source, because the
        // QML imports and the properties the style provides are resolved while the file loads.
        BrivelGui::registerQmlTypes();
        StyleTest::setUpStyleEngine(*view.engine(), &userModel);
        // Initial properties apply to a root object that is created later, so this has to come
        // before setSource(). The short timeout lets newActivitiesButtonAppearsAndFades() see the
        // button go within the normal wait of QTRY_VERIFY; newActivitiesButtonCoversNoRow()
        // replaces it with a long one.
        view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)},
            {QStringLiteral("newActivitiesButtonTimeout"), 50}});
        // The root item takes the size of the window, 400 by 500. The tests that scroll rely on 30
        // rows being higher than that.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(400, 500);
    }

    // Loads the view and waits for its window. A false result means that the QML did not load or
    // that the window was not exposed in time. Callers wrap it in QVERIFY, since after a failed
    // load there is no root object for listView() and the other helpers to use.
    bool show()
    {
        view.setSource(QUrl(QStringLiteral("qrc:/qml/src/gui/activity/ActivityList.qml")));
        if (view.status() != QQuickView::Ready)
            return false;
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }

    // An activity of the fixture's own account. A larger age means an older row: 0 is now, and 600
    // is ten minutes ago.
    Activity entry(Activity::Type type, qint64 id, int ageSeconds) const
    {
        return ActivitySamples::entry(type, id, ageSeconds, accountState->account()->displayName());
    }

    // Needs a successful show() first, because the root object is null until then.
    [[nodiscard]] QQuickItem *listView() const
    {
        return view.rootObject()->findChild<QQuickItem *>(QStringLiteral("activityListView"));
    }

    /// The delegate shown at the view's position.
    [[nodiscard]] QQuickItem *delegateAt(int viewIndex) const
    {
        // Stays null when the list has no item for the index, either because it is not laid out
        // yet or because the row is too far out of view. For this reason tests wait with
        // QTRY_VERIFY before they use a row for the first time.
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(listView(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, viewIndex));
        return item;
    }

    // Sends a real mouse click through the window, so whatever lies on top at that point receives
    // it. Without a position the middle of the item is hit: an item of 100 by 40 is clicked at
    // (50, 20). A null point means "the middle", so the corner (0, 0) cannot be asked for.
    void click(QQuickItem *item, QPointF at = {})
    {
        // The item must have its final size by now. With a width of 0 the point would be on its
        // left edge, which is why callers wait for a width above 0 on buttons inside a row.
        const QPointF local = at.isNull() ? QPointF(item->width() / 2, item->height() / 2) : at;
        QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(local).toPoint());
    }

    Folder *folder;
    ActivityListModel model;
    StyleTest::FakeUserModel userModel;
    QQuickView view;
};

// Rectangles in scene coordinates can be compared even when the items have different parents, such
// as a button in a row and an entry in a menu.
QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

/// Whether the menu entry lies wholly inside its window and below its button: a menu opened at the
/// window's edge is not cut off by it.
bool belowItsButton(const QQuickItem *entry, const QQuickItem *button)
{
    // The entry may touch the edges: with a button from y 20 to y 50, an entry that starts at 50
    // passes and one that starts at 49 does not.
    const QRectF rect = sceneRect(entry);
    return QRectF(QPointF(0, 0), entry->window()->size()).contains(rect) && rect.top() >= sceneRect(button).bottom();
}

} // namespace

// Each test function builds its own fixture, so rows, scroll position and window start anew. The
// tray, the account manager and the theme are shared by the whole process, so a change to those
// outlasts the fixture.
class TestActivityList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An icon the list asks for and does not find is a fault of the list.
    void init()
    {
        // Qt Test drops the pattern at the end of each test function, so it is set again in
        // init(), which runs before each function and each of its data rows.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Failed to find|Failed to load|incorrect|Cannot open")));
    }

    // With three rows, view index v stands for model row 2 - v. A click that passed the view's
    // index on unchanged would report 0 for the top row where 2 is expected.
    void clicksReachTheRightRow()
    {
        ViewFixture fixture;
        // The file really exists in the local folder. Its space and its "#" show whether the path
        // is turned into a URL correctly: an unescaped "#" would cut the URL off after "a ".
        QVERIFY(fixture.writeFile(fixture.folder->path() + QStringLiteral("Docs/a #1.txt"), "text"));
        Activity older = fixture.entry(Activity::ActivityType, 1, 600);
        Activity own = fixture.entry(Activity::ActivityType, 2, 300);
        own._objectType = QStringLiteral("files");
        own._file = QStringLiteral("/Docs/a #1.txt");
        // The row is marked as the user's own action on a file, and its path is relative to the
        // synced folder, with a leading slash.
        own._isCurrentUserFileActivity = true;
        Activity newest = fixture.entry(Activity::ActivityType, 3, 0);
        for (const auto &activity : {older, own, newest})
            fixture.model.addNotificationToActivityList(activity);
        QVERIFY(fixture.show());
        // Both signals are declared in QML, so there is no C++ member to point to and the spies
        // use the string form.
        QSignalSpy opened(fixture.view.rootObject(), SIGNAL(openFile(QUrl)));
        QSignalSpy clicked(fixture.view.rootObject(), SIGNAL(activityItemClicked(int)));

        // The view shows the newest first: its first row is the model's last.
        QTRY_VERIFY(fixture.delegateAt(2));
        fixture.click(fixture.delegateAt(0));
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.first().first().toInt(), 2);
        fixture.click(fixture.delegateAt(2));
        QCOMPARE(clicked.last().first().toInt(), 0);

        // The middle row is the file. Its click must open the local file and must not be reported
        // as an ordinary click as well, so the count of clicks stays at 2.
        fixture.click(fixture.delegateAt(1));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toUrl(),
            QUrl::fromLocalFile(fixture.folder->path() + QStringLiteral("Docs/a #1.txt")));
        QCOMPARE(clicked.size(), 2);
    }

    // Two ways of sending a request from one row: the labelled action button and the dismiss
    // button. The spy's argument 1 is the address and argument 2 the verb.
    void buttonsRunTheirOwnLinks()
    {
        ViewFixture fixture;
        Activity notification = fixture.entry(Activity::NotificationType, 7, 0);
        // The DELETE link comes first and has no label. The first action button found must still
        // be "Accept", so the DELETE link must not become a button of that kind.
        notification._links = {actionLink("DELETE", QString(), QStringLiteral("https://x/delete")),
            actionLink("POST", QStringLiteral("Accept"), QStringLiteral("https://x/accept"))};
        fixture.model.addNotificationToActivityList(notification);
        QVERIFY(fixture.show());
        QSignalSpy requests(&fixture.model, &ActivityListModel::sendNotificationRequest);
        QTRY_VERIFY(fixture.delegateAt(0));
        QQuickItem *button = findItem(fixture.delegateAt(0), QStringLiteral("activityActionButton"));
        QVERIFY(button);
        // The row exists before its layout has given the button a size, and a click needs that
        // size.
        QTRY_VERIFY(button->width() > 0);
        fixture.click(button);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://x/accept"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("POST"));

        QQuickItem *dismiss = findItem(fixture.delegateAt(0), QStringLiteral("dismissButton"));
        QVERIFY(dismiss && dismiss->isVisible());
        fixture.click(dismiss);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().at(2).toByteArray(), QByteArray("DELETE"));
        QVERIFY(requests.last().at(1).toString().endsWith(QStringLiteral("/notifications/7")));
    }

    // The server's primary action is the primary pill, its other actions secondary ones, in either
    // palette.
    void actionButtonLooks()
    {
        ViewFixture fixture;
        Activity notification = fixture.entry(Activity::NotificationType, 8, 0);
        // The two links differ in label, address and primary flag; the verb is the same, so the
        // look cannot depend on it.
        notification._links = {actionLink("POST", QStringLiteral("Accept"), QStringLiteral("https://x/accept"), true),
            actionLink("POST", QStringLiteral("Decline"), QStringLiteral("https://x/decline"))};
        fixture.model.addNotificationToActivityList(notification);
        QVERIFY(fixture.show());
        QTRY_VERIFY(fixture.delegateAt(0));
        const QList<QQuickItem *> buttons
            = GuiTest::findItems(fixture.delegateAt(0), QStringLiteral("activityActionButton"));
        // The exact count makes first() and last() below refer to "Accept" and "Decline".
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.first()->property("text").toString(), QStringLiteral("Accept"));
        // Both palettes are tried on the same buttons, so the look has to follow a change of
        // palette while the row is shown.
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            QCOMPARE(GuiTest::pillLook(buttons.first()), QStringLiteral("primary"));
            QCOMPARE(GuiTest::pillLook(buttons.last()), QStringLiteral("secondary"));
        }
        StyleTest::setDarkMode(false);
    }

    // The path of a reply: the button opens a text field in the row, Enter hands the text to the
    // current user, and the model is then told that the reply was sent.
    void repliesToChatMessages()
    {
        ViewFixture fixture;
        StyleTest::FakeUser user;
        // The view sends the reply through the user model's current user, so the fake user has to
        // be set before the row is used.
        fixture.userModel.setCurrentUser(&user);
        Activity chat = fixture.entry(Activity::NotificationType, 9, 0);
        chat._objectType = QStringLiteral("chat");
        // Token and message id say where the reply belongs. Both have to come back unchanged in
        // the signal checked below.
        chat._parloNotificationData._conversationToken = QStringLiteral("room1");
        chat._parloNotificationData._messageId = QStringLiteral("m7");
        ActivityLink web;
        web._verb = "WEB";
        ActivityLink reply;
        reply._verb = "REPLY";
        reply._label = QStringLiteral("Reply");
        chat._links = {web, reply};
        fixture.model.addNotificationToActivityList(chat);
        QVERIFY(fixture.show());
        QSignalSpy replies(&user, &StyleTest::FakeUser::sendReplyMessage);
        QTRY_VERIFY(fixture.delegateAt(0));
        QQuickItem *row = fixture.delegateAt(0);
        QQuickItem *field = findItem(row, QStringLiteral("replyTextField"));
        // The field is part of the row from the start and merely hidden, so the same pointer can
        // be used throughout the test.
        QVERIFY(field && !field->isVisible());
        QQuickItem *button = findItem(row, QStringLiteral("activityActionButton"));
        QVERIFY(button);
        QTRY_VERIFY(button->width() > 0);
        // This spy guards against the reply button acting like an ordinary action: its click must
        // open the field and send no request.
        QSignalSpy requests(&fixture.model, &ActivityListModel::sendNotificationRequest);
        fixture.click(button);
        QTRY_VERIFY(field->isVisible());
        QVERIFY(requests.isEmpty());

        // Enter in an empty field sends nothing.
        field->forceActiveFocus();
        QTest::keyClick(&fixture.view, Qt::Key_Return);
        QVERIFY(replies.isEmpty());
        field->setProperty("text", QStringLiteral("on my way"));
        QTest::keyClick(&fixture.view, Qt::Key_Return);
        QCOMPARE(replies.size(), 1);
        // The arguments are the model row, the conversation token, the text and the message id, in
        // that order. The row is 0 because the model holds a single activity.
        QCOMPARE(replies.first(),
            QVariantList({0, QStringLiteral("room1"), QStringLiteral("on my way"), QStringLiteral("m7")}));
        QTRY_VERIFY(!field->isVisible());

        // A sent reply shows, and the reply button is gone for good.
        fixture.model.setReplyMessageSent(0, QStringLiteral("on my way"));
        QTRY_VERIFY(findItem(row, QStringLiteral("sentReply"))->isVisible());
        QVERIFY(!button->isVisible());
    }

    // With five links, "Choice 0" to "Choice 4", the menu begins with "Choice 3". The first three
    // are therefore not repeated in it.
    void moreActionsInTheMenu()
    {
        ViewFixture fixture;
        Activity notification = fixture.entry(Activity::NotificationType, 7, 0);
        for (int i = 0; i < 5; ++i) {
            ActivityLink link;
            link._verb = "POST";
            link._label = QStringLiteral("Choice %1").arg(i);
            link._link = QStringLiteral("https://x/%1").arg(i);
            notification._links.append(link);
        }
        fixture.model.addNotificationToActivityList(notification);
        QVERIFY(fixture.show());
        QSignalSpy requests(&fixture.model, &ActivityListModel::sendNotificationRequest);
        QTRY_VERIFY(fixture.delegateAt(0));
        QQuickItem *more = findItem(fixture.delegateAt(0), QStringLiteral("activityMoreButton"));
        QVERIFY(more && more->isVisible());
        QTRY_VERIFY(more->width() > 0);
        fixture.click(more);

        // The links beyond the buttons, each running its own link.
        QQuickItem *entry = nullptr;
        // The menu's items are placed in the window's overlay and not under the row, so the search
        // starts at the content item. It is repeated until the menu has been opened, and the inner
        // parentheses mark the assignment as intended.
        QTRY_VERIFY((entry = findItem(fixture.view.contentItem(), QStringLiteral("activityMenuEntry"))));
        // An entry can exist before the menu is shown and laid out; its position means nothing
        // until then.
        QTRY_VERIFY(entry->isVisible() && entry->width() > 0);
        QVERIFY(belowItsButton(entry, more));
        QCOMPARE(entry->property("text").toString(), QStringLiteral("Choice 3"));
        fixture.click(entry);
        QCOMPARE(requests.size(), 1);
        // The address shows that the entry runs the link with its own index, 3, and not the first
        // link of the list.
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://x/3"));
    }

    // Compares a row with a file and a row without one, then follows the menu entry of the first
    // to the tray's signal.
    void fileDetailsFromTheRow()
    {
        ViewFixture fixture;
        QVERIFY(fixture.writeFile(fixture.folder->path() + QStringLiteral("Docs/a.txt"), "text"));
        Activity own = fixture.entry(Activity::ActivityType, 2, 0);
        own._objectType = QStringLiteral("files");
        own._file = QStringLiteral("/Docs/a.txt");
        fixture.model.addNotificationToActivityList(own);
        // This row is added second but is 60 seconds older, so it is expected at view index 1. It
        // names no file and must not show the details button.
        Activity other = fixture.entry(Activity::ActivityType, 1, 60);
        fixture.model.addNotificationToActivityList(other);
        QVERIFY(fixture.show());
        QTRY_VERIFY(fixture.delegateAt(1));
        QVERIFY(!findItem(fixture.delegateAt(1), QStringLiteral("fileDetailsButton"))->isVisible());
        QQuickItem *button = findItem(fixture.delegateAt(0), QStringLiteral("fileDetailsButton"));
        QVERIFY(button && button->isVisible());
        QTRY_VERIFY(button->width() > 0);
        // The request for details leaves the view through the tray singleton, so the spy sits
        // there and not on the root object.
        QSignalSpy details(Systray::instance(), &Systray::showFileDetails);
        fixture.click(button);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = findItem(fixture.view.contentItem(), QStringLiteral("fileDetailsEntry"))));
        QTRY_VERIFY(entry->isVisible() && entry->width() > 0);
        QVERIFY(belowItsButton(entry, button));
        fixture.click(entry);
        QCOMPARE(details.size(), 1);
        // The tray has to find the account and the full local path from the relative path in the
        // activity: "/Docs/a.txt" becomes the folder's path followed by "Docs/a.txt".
        QCOMPARE(details.first().at(0).value<AccountState *>(), fixture.accountState.data());
        QCOMPARE(details.first().at(1).toString(), fixture.folder->path() + QStringLiteral("Docs/a.txt"));
        QCOMPARE(details.first().at(2).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);
    }

    // The "File actions" entry of the same menu is there only when the server declares file
    // actions for its clients.
    void fileActionsEntry_data()
    {
        QTest::addColumn<bool>("integration");
        QTest::newRow("server with file actions") << true;
        QTest::newRow("server without") << false;
    }

    void fileActionsEntry()
    {
        QFETCH(bool, integration);
        ViewFixture fixture;
        // The capability is nested, client_integration, then files, then version. It is set before
        // the view is shown, so the row is created with the final state of the account.
        if (integration)
            fixture.accountState->account()->setCapabilities({{QStringLiteral("client_integration"),
                QVariantMap {{QStringLiteral("files"), QVariantMap {{QStringLiteral("version"), 1}}}}}});
        QCOMPARE(fixture.accountState->account()->serverHasIntegration(), integration);
        QVERIFY(fixture.writeFile(fixture.folder->path() + QStringLiteral("Docs/a.txt"), "text"));
        Activity own = fixture.entry(Activity::ActivityType, 2, 0);
        own._objectType = QStringLiteral("files");
        own._file = QStringLiteral("/Docs/a.txt");
        fixture.model.addNotificationToActivityList(own);
        QVERIFY(fixture.show());
        QTRY_VERIFY(fixture.delegateAt(0));
        QQuickItem *button = findItem(fixture.delegateAt(0), QStringLiteral("fileDetailsButton"));
        QVERIFY(button);
        QTRY_VERIFY(button->width() > 0);
        fixture.click(button);
        QQuickItem *details = nullptr;
        // Waiting for the details entry makes sure that the menu is open. An item in a closed menu
        // counts as invisible, so checking the other entry too early would give false in both data
        // rows.
        QTRY_VERIFY((details = findItem(fixture.view.contentItem(), QStringLiteral("fileDetailsEntry"))));
        QTRY_VERIFY(details->isVisible() && details->width() > 0);
        QQuickItem *actions = findItem(fixture.view.contentItem(), QStringLiteral("fileActionsEntry"));
        QVERIFY(actions);
        // The entry exists for both servers, and only its visibility differs.
        QCOMPARE(actions->isVisible(), integration);
        QCOMPARE(actions->property("text").toString(), QStringLiteral("File actions"));
        QObject *menu = button->findChild<QObject *>(QStringLiteral("fileDetailsMenu"));
        QVERIFY(menu);
        // The menu is a QML object, so it is closed by name through the meta-object. The wait lets
        // it finish closing before the fixture and its window are destroyed.
        QVERIFY(QMetaObject::invokeMethod(menu, "close"));
        QTRY_VERIFY(!details->isVisible());
    }

    void thumbnailsAreMasked_data()
    {
        QTest::addColumn<bool>("userAvatar");
        QTest::newRow("user's picture: a circle") << true;
        QTest::newRow("preview: rounded corners") << false;
    }

    // A user's picture and a file preview share one thumbnail item; which of the two it holds is
    // told by isUserAvatar.
    void thumbnailsAreMasked()
    {
        QFETCH(bool, userAvatar);
        ViewFixture fixture;
        Activity activity = fixture.entry(Activity::NotificationType, 4, 0);
        // The two sources are set in different fields: the picture belongs to the chat data of the
        // activity, the preview to its list of previews.
        if (userAvatar) {
            activity._parloNotificationData._userAvatar = QStringLiteral("image://avatars/bob");
        } else {
            PreviewData preview;
            preview._source = QStringLiteral("image://avatars/preview");
            activity._previews = {preview};
        }
        fixture.model.addNotificationToActivityList(activity);
        QVERIFY(fixture.show());
        QTRY_VERIFY(fixture.delegateAt(0));
        QQuickItem *thumbnail = findItem(fixture.delegateAt(0), QStringLiteral("activityThumbnail"));
        QVERIFY(thumbnail && thumbnail->isVisible());
        QCOMPARE(thumbnail->property("isUserAvatar").toBool(), userAvatar);
        // The property is a grouped one, "layer" with "enabled" inside. QQmlProperty can read such
        // a path, QObject::property() cannot.
        QVERIFY(QQmlProperty::read(thumbnail, QStringLiteral("layer.enabled")).toBool());
        // The icon sits small over the thumbnail's corner.
        QQuickItem *icon = findItem(fixture.delegateAt(0), QStringLiteral("activityIcon"));
        QVERIFY(icon->width() < thumbnail->width());
    }

    // Every kind of row finds its icon: a file of the program's resources, or an icon the colour
    // provider draws in the text colour.
    void rowIconsAreDrawn_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fileAction");
        QTest::addColumn<QString>("icon");
        // Enum values travel through the table as int, so their types need no registration as meta
        // types. Rows that are not about a synced file carry 0 as their status.
        const int file = Activity::SyncFileItemType;
        QTest::newRow("created") << file << int(SyncFileItem::Success) << QStringLiteral("file_created") << QString();
        QTest::newRow("changed") << file << int(SyncFileItem::Success) << QStringLiteral("file_changed") << QString();
        QTest::newRow("deleted") << file << int(SyncFileItem::Success) << QStringLiteral("file_deleted") << QString();
        QTest::newRow("conflict") << file << int(SyncFileItem::Conflict) << QString() << QString();
        QTest::newRow("error") << file << int(SyncFileItem::NormalError) << QString() << QString();
        QTest::newRow("ignored") << file << int(SyncFileItem::FileIgnored) << QString() << QString();
        QTest::newRow("sync result") << int(Activity::SyncResultType) << 0 << QString() << QString();
        QTest::newRow("chat message") << int(Activity::NotificationType) << 0 << QString() << QString();
        for (const QString &icon : {QStringLiteral("add.svg"), QStringLiteral("delete.svg"),
                 QStringLiteral("change.svg"), QStringLiteral("change-bordered.svg/")}) {
            // These rows bring their own icon address, while the rows above leave it empty and let
            // the model or the view choose the icon.
            QTest::addRow("server activity, %s", qPrintable(icon)) << int(
                Activity::ActivityType) << 0 << QString() << QStringLiteral("image://svgimage-custom-color/") + icon;
        }
    }

    void rowIconsAreDrawn()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(QString, fileAction);
        QFETCH(QString, icon);
        ViewFixture fixture;
        Activity activity = fixture.entry(Activity::Type(type), 1, 0);
        activity._syncFileItemStatus = SyncFileItem::Status(status);
        activity._fileAction = fileAction;
        activity._icon = icon;
        // A chat message with a user picture, so that its icon is drawn over a thumbnail.
        if (type == Activity::NotificationType) {
            activity._objectType = QStringLiteral("chat");
            activity._parloNotificationData._userAvatar = QStringLiteral("image://avatars/bob");
        }
        // The model has a separate entry point for each kind of row. "conflict" goes in as an
        // error, "created" as a synced file, and "sync result", "chat message" and the server
        // activities as notifications.
        if (type == Activity::SyncFileItemType && status != SyncFileItem::Success)
            fixture.model.addErrorToActivityList(activity, ActivityListModel::ErrorType::SyncError);
        else if (type == Activity::SyncFileItemType)
            fixture.model.addSyncFileItemToActivityList(activity);
        else
            fixture.model.addNotificationToActivityList(activity);
        QVERIFY(fixture.show());
        QTRY_VERIFY(fixture.delegateAt(0));
        QQuickItem *image = findItem(fixture.delegateAt(0), QStringLiteral("activityIcon"));
        QVERIFY(image);
        // The status is read as a plain int, since the enum of Qt's image class is private. An
        // image that was loaded can still paint nothing, hence the check of the painted width
        // after it.
        QTRY_COMPARE(image->property("status").toInt(), int(readyImage));
        QVERIFY(image->property("paintedWidth").toReal() > 0);
    }

    // The "New activities" button's icon, its whole text in the button's fixed size, and the edge
    // of a pill that stands out from the window's background behind the rows.
    void newActivitiesButtonIcon()
    {
        ViewFixture fixture;
        // Number 1 is the newest and number 30 the oldest, and together they are more than the
        // window can show.
        for (int i = 1; i <= 30; ++i)
            fixture.model.addNotificationToActivityList(fixture.entry(Activity::ActivityType, i, i));
        QVERIFY(fixture.show());
        // The button is for new rows that arrive out of sight, so the list has to leave its top
        // before the next activity is added.
        QMetaObject::invokeMethod(fixture.listView(), "positionViewAtEnd");
        QTRY_VERIFY(!fixture.view.rootObject()->property("atYBeginning").toBool());
        Activity interactive = fixture.entry(Activity::NotificationType, 100, 0);
        interactive._links = {ActivitySamples::link("WEB", QStringLiteral("Open"))};
        fixture.model.addNotificationToActivityList(interactive);
        QQuickItem *button = findItem(fixture.view.rootObject(), QStringLiteral("newActivitiesButton"));
        QVERIFY(button);
        // The colour provider's id, as Qt Quick takes it from the URL (the colour's "#" included).
        const QUrl source = QQmlProperty::read(button, QStringLiteral("icon.source")).toUrl();
        QCOMPARE(source.host(), QStringLiteral("svgimage-custom-color"));
        Ui::SvgImageProvider provider;
        QSize size;
        const QString id = source.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
        // The provider is asked directly, so a name it cannot draw shows up here as a null image.
        QVERIFY(!provider.requestImage(id, &size, QSize(16, 16)).isNull());

        QCOMPARE(button->width(), 150.0);
        QCOMPARE(button->height(), 40.0);
        QQuickItem *text = findItem(button, QStringLiteral("buttonText"));
        QVERIFY(text);
        QCOMPARE(text->property("text").toString(), QStringLiteral("New activities"));
        // The button has a fixed size, so a text that is too long would be cut short instead of
        // widening it.
        QVERIFY(!text->property("truncated").toBool());
        QQuickItem *background = findItem(button, QStringLiteral("buttonBackground"));
        QVERIFY(background);
        QVERIFY(QQmlProperty::read(background, QStringLiteral("border.width")).toReal() > 0);
        QVERIFY(QQmlProperty::read(background, QStringLiteral("border.color")).value<QColor>()
            != QColor(BaseTheme::instance()->trayBackgroundColor()));
    }

    // While the "New activities" button is shown, the rows move down below it: no shown part of a
    // row (the first one's text among them) lies under the button.
    void newActivitiesButtonCoversNoRow()
    {
        ViewFixture fixture;
        for (int i = 1; i <= 30; ++i)
            fixture.model.addNotificationToActivityList(fixture.entry(Activity::ActivityType, i, i));
        QVERIFY(fixture.show());
        QObject *root = fixture.view.rootObject();
        // The button stays while the test looks at it.
        root->setProperty("newActivitiesButtonTimeout", 3600 * 1000);
        // Puts row 10 at the top of the view, so there are rows both above and below the shown
        // part.
        QMetaObject::invokeMethod(
            fixture.listView(), "positionViewAtIndex", Q_ARG(int, 10), Q_ARG(int, 1)); // ListView.Beginning
        QTRY_VERIFY(!root->property("atYBeginning").toBool());
        Activity interactive = fixture.entry(Activity::NotificationType, 100, 0);
        interactive._links = {ActivitySamples::link("WEB", QStringLiteral("Open"))};
        fixture.model.addNotificationToActivityList(interactive);
        QQuickItem *button = findItem(fixture.view.rootObject(), QStringLiteral("newActivitiesButton"));
        QVERIFY(button);
        QQuickItem *list = fixture.listView();
        const auto sceneRect
            = [](const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        // A list moves its rows when it is polished. Rectangles read before that would describe
        // the layout without the button.
        QVERIFY(QQuickTest::qWaitForPolish(&fixture.view));
        const QRectF buttonRect = sceneRect(button);
        const QRectF listRect = sceneRect(list);
        int shownRows = 0;
        for (int row = 0; row < list->property("count").toInt(); ++row) {
            // The loop runs over the whole model, but the list has items only for rows in or near
            // the view; the others come back as null and are skipped.
            const QQuickItem *delegate = fixture.delegateAt(row);
            if (!delegate || !delegate->isVisible())
                continue;
            // Only the part inside the list counts. With a list that starts at y 50, a row from 20
            // to 90 is shown from 50 to 90, and its hidden upper part may lie behind the button.
            const QRectF shown = sceneRect(delegate).intersected(listRect);
            if (shown.isEmpty())
                continue;
            ++shownRows;
            // Touching edges do not count as an overlap, so a row may begin exactly where the
            // button ends.
            QVERIFY2(!shown.intersects(buttonRect), qPrintable(QStringLiteral("row %1").arg(row)));
        }
        // Without a shown row the loop would check nothing and the test would pass for no reason.
        QVERIFY(shownRows > 0);
    }

    // A sync adds a row at the top for every file: the rows pushed out of sight at the bottom serve
    // for the new ones, so that the view does not make (and delete) a row per synced file.
    void rowsAreReusedWhileFilesSync()
    {
        ViewFixture fixture;
        // These rows are more than an hour old, so the synced files of age 0 go above them.
        for (int i = 1; i <= 30; ++i)
            fixture.model.addNotificationToActivityList(fixture.entry(Activity::ActivityType, i, 3600 + i));
        QVERIFY(fixture.show());
        QTRY_VERIFY(fixture.delegateAt(0));
        // A QPointer turns null when its item is deleted, so this list remembers which of the
        // items seen at the top are still alive. The same item may be in it several times.
        QList<QPointer<QQuickItem>> seen;
        for (int i = 0; i < 50; ++i) {
            Activity synced = fixture.entry(Activity::SyncFileItemType, 0, 0);
            synced._message = QStringLiteral("Synced file-%1.txt").arg(i);
            synced._fileAction = QStringLiteral("file_created");
            fixture.model.addSyncFileItemToActivityList(synced);
            // The wait for the new text makes sure that index 0 is already the row just added.
            // Otherwise the item of the previous round would be recorded.
            QTRY_COMPARE(QQmlProperty::read(
                             findItem(fixture.delegateAt(0), QStringLiteral("activityTitle")), QStringLiteral("text"))
                             .toString(),
                synced._message);
            seen.append(fixture.delegateAt(0));
            // Items given up with deleteLater() would otherwise linger until a later event loop
            // run. Deleting them now makes a row that was dropped instead of reused show up as a
            // null pointer.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(std::all_of(seen.cbegin(), seen.cend(), [](const QPointer<QQuickItem> &row) { return !row.isNull(); }));
    }

    // The button follows the scroll position: hidden at the top, shown away from it, and hidden
    // again once its click has brought the list back.
    void scrollToTopButton()
    {
        ViewFixture fixture;
        for (int i = 1; i <= 30; ++i)
            fixture.model.addNotificationToActivityList(fixture.entry(Activity::ActivityType, i, i));
        QVERIFY(fixture.show());
        QObject *root = fixture.view.rootObject();
        QQuickItem *button = findItem(fixture.view.rootObject(), QStringLiteral("scrollToTopButton"));
        QVERIFY(button);
        QTRY_VERIFY(root->property("atYBeginning").toBool());
        QVERIFY(!button->isVisible());

        QMetaObject::invokeMethod(fixture.listView(), "positionViewAtEnd");
        QTRY_VERIFY(button->isVisible());
        fixture.click(button);
        QTRY_VERIFY(root->property("atYBeginning").toBool());
        QTRY_VERIFY(!button->isVisible());
    }

    // The row under the pointer is highlighted without moving the list: hovering the row that the
    // bottom edge cuts leaves the list at the top. Rows also pass under a resting pointer while the
    // list scrolls, so such a move would pull a scroll to the top back before its end.
    void hoveringACutRowLeavesTheListInPlace()
    {
        ViewFixture fixture;
        for (int i = 1; i <= 30; ++i)
            fixture.model.addNotificationToActivityList(fixture.entry(Activity::ActivityType, i, i));
        QVERIFY(fixture.show());
        QQuickItem *list = fixture.listView();
        QTRY_VERIFY(fixture.view.rootObject()->property("atYBeginning").toBool());
        QQuickItem *cut = nullptr;
        qreal cutTop = 0;
        // Stops at the first row cut by the lower edge, or at the first index without an item.
        for (int i = 0; !cut && fixture.delegateAt(i); ++i) {
            QQuickItem *row = fixture.delegateAt(i);
            const qreal top = row->mapToItem(list, QPointF(0, 0)).y();
            // In a list 500 high, a row with top 470 and height 60 is cut, as 470 < 500 and 530 >
            // 500. A row that ends exactly at 500 is not.
            if (top < list->height() && top + row->height() > list->height()) {
                cut = row;
                cutTop = top;
            }
        }
        QVERIFY(cut);
        // The middle of the visible part: for that row (500 - 470) / 2 = 15 below its top. The
        // middle of the whole row, 30, would lie on the edge of the list.
        const QPointF inView(cut->width() / 4, (list->height() - cutTop) / 2);
        QTest::mouseMove(&fixture.view, cut->mapToScene(inView).toPoint());
        QTRY_VERIFY(cut->property("hovered").toBool());
        // The view follows its current row when it lays itself out, before the next frame.
        QSignalSpy frames(&fixture.view, &QQuickWindow::frameSwapped);
        fixture.view.update();
        QTRY_VERIFY(!frames.isEmpty());
        QVERIFY(fixture.view.rootObject()->property("atYBeginning").toBool());
        // The top alone could look right after a small move and back, so the row's own position is
        // compared as well.
        QCOMPARE(cut->mapToItem(list, QPointF(0, 0)).y(), cutTop);
    }

    // A sync adds its rows at the top while the pointer rests on a row: the list at its top stays
    // there and shows the newest rows, rather than follow the row under the pointer out of sight.
    void rowsArrivingAboveTheHoveredRowLeaveTheListAtItsTop()
    {
        ViewFixture fixture;
        for (int i = 1; i <= 30; ++i)
            fixture.model.addNotificationToActivityList(fixture.entry(Activity::ActivityType, i, 3600 + i));
        QVERIFY(fixture.show());
        QObject *root = fixture.view.rootObject();
        QTRY_VERIFY(root->property("atYBeginning").toBool());
        QQuickItem *list = fixture.listView();
        // Index 2 leaves rows above the hovered one, so following it would visibly move the list
        // away from its top.
        QTRY_VERIFY(fixture.delegateAt(2));
        QQuickItem *hovered = fixture.delegateAt(2);
        QTest::mouseMove(
            &fixture.view, hovered->mapToScene(QPointF(hovered->width() / 4, hovered->height() / 2)).toPoint());
        QTRY_VERIFY(hovered->property("hovered").toBool());
        for (int i = 0; i < 30; ++i) {
            Activity synced = fixture.entry(Activity::SyncFileItemType, 0, 0);
            synced._message = QStringLiteral("Synced file-%1.txt").arg(i);
            synced._fileAction = QStringLiteral("file_created");
            fixture.model.addSyncFileItemToActivityList(synced);
            // Lays the list out after each new row, as happens when files arrive one by one.
            // Adding 30 rows before a single layout would not show a view that drifts a little
            // each time.
            QVERIFY(QQuickTest::qWaitForPolish(&fixture.view));
        }
        QSignalSpy frames(&fixture.view, &QQuickWindow::frameSwapped);
        fixture.view.update();
        QTRY_VERIFY(!frames.isEmpty());
        QVERIFY(root->property("atYBeginning").toBool());
        QTRY_VERIFY(fixture.delegateAt(0));
        QCOMPARE(
            QQmlProperty::read(findItem(fixture.delegateAt(0), QStringLiteral("activityTitle")), QStringLiteral("text"))
                .toString(),
            QStringLiteral("Synced file-29.txt"));
    }

    // The message and the action buttons of a row start where its title does, right of the icon.
    void secondLineAlignedWithTitle()
    {
        ViewFixture fixture;
        Activity share = fixture.entry(Activity::NotificationType, 8, 30);
        share._message = QStringLiteral("Accept the share to sync it");
        share._links = {ActivitySamples::link("POST", QStringLiteral("Accept"))};
        fixture.model.addNotificationToActivityList(share);
        QVERIFY(fixture.show());
        QTRY_VERIFY(fixture.delegateAt(0));
        // Gives the left edge in whole pixels, so fractions from the layout do not matter, or -1
        // when the row has no such item.
        const auto left = [&fixture](const char *name) {
            QQuickItem *item = findItem(fixture.delegateAt(0), QLatin1String(name));
            return item ? qRound(item->mapToScene(QPointF(0, 0)).x()) : -1;
        };
        // Has to come before the comparisons: if the title and the message were both missing, each
        // would give -1 and the two would count as equal.
        QVERIFY(left("activityTitle") > 0);
        QCOMPARE(left("activityMessage"), left("activityTitle"));
        QCOMPARE(left("activityActionButton"), left("activityTitle"));
    }

    // Without rows the view shows its icon above "No activities yet", both whole and centred in it.
    void emptyStateInsideTheView()
    {
        ViewFixture fixture;
        QVERIFY(fixture.show());
        QQuickItem *root = fixture.view.rootObject();
        QQuickItem *empty = findItem(root, QStringLiteral("noActivitiesView"));
        QQuickItem *icon = findItem(root, QStringLiteral("noActivitiesIcon"));
        QVERIFY(empty && icon);
        QTRY_VERIFY(empty->isVisible());
        // The root item fills the window, so its size is the area that the icon must lie in and
        // the column must be centred in.
        const QRectF view(QPointF(0, 0), root->size());
        const QRectF iconRect = icon->mapRectToScene(icon->boundingRect());
        QVERIFY2(
            view.contains(iconRect), qPrintable(QStringLiteral("icon at %1,%2").arg(iconRect.x()).arg(iconRect.y())));
        QVERIFY(iconRect.height() > 0);
        const QRectF column = empty->mapRectToScene(empty->boundingRect());
        // Rounded to whole pixels, because centring an item of odd size leaves half a pixel.
        QCOMPARE(qRound(column.center().x()), qRound(view.center().x()));
        QCOMPARE(qRound(column.center().y()), qRound(view.center().y()));
    }

    void picture_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void picture()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        // Runs on each way out of the function, including the early return of a failed QVERIFY, so
        // the tests that follow start in the light palette.
        const auto light = qScopeGuard([] { StyleTest::setDarkMode(false); });
        ViewFixture fixture;
        ActivitySamples::addSampleRows(fixture.model, fixture.accountState->account()->displayName());
        QVERIFY(fixture.show());
        // A fourth row exists once the sample rows are laid out, so the picture is not taken of a
        // list that is still empty.
        QTRY_VERIFY(fixture.delegateAt(3));
        const QString path = QStringLiteral(MERRIXDESK_SCREENSHOT_DIR "/activitylist-")
            + (dark ? QStringLiteral("dark.png") : QStringLiteral("light.png"));
        QVERIFY(QDir().mkpath(QStringLiteral(MERRIXDESK_SCREENSHOT_DIR)));
        QVERIFY(fixture.view.grabWindow().save(path));
        // Reads the saved file back to see that a whole picture was written. The sizes agree
        // because the window is drawn at a pixel ratio of 1.
        QCOMPARE(QImage(path).size(), fixture.view.size());
    }

    // Goes through the button's whole life: absent while the list is at its top, shown for a row
    // that arrives out of sight, and gone again after the timeout.
    void newActivitiesButtonAppearsAndFades()
    {
        ViewFixture fixture;
        for (int i = 1; i <= 30; ++i)
            fixture.model.addNotificationToActivityList(fixture.entry(Activity::ActivityType, i, i));
        QVERIFY(fixture.show());
        QObject *root = fixture.view.rootObject();
        ActivityLink web;
        web._verb = "WEB";

        // At the top: no button.
        Activity first = fixture.entry(Activity::NotificationType, 100, 0);
        first._links = {web};
        fixture.model.addNotificationToActivityList(first);
        // Checked without waiting, as is the opposite case below: the property is set while the
        // model adds the row.
        QVERIFY(!root->property("newActivitiesButtonShown").toBool());

        QMetaObject::invokeMethod(fixture.listView(), "positionViewAtEnd");
        QTRY_VERIFY(!root->property("atYBeginning").toBool());
        Activity second = fixture.entry(Activity::NotificationType, 101, 0);
        second._links = {web};
        fixture.model.addNotificationToActivityList(second);
        QVERIFY(root->property("newActivitiesButtonShown").toBool());
        QVERIFY(findItem(fixture.view.rootObject(), QStringLiteral("newActivitiesButton")));
        // The fixture's timeout of 50 ends well inside the default wait of this macro.
        QTRY_VERIFY(!root->property("newActivitiesButtonShown").toBool());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestActivityList)
#include "testactivitylist.moc"
