// The user status page on the tray's engine for an account of the tray's user model, over the test
// server's user status: the user clicks statuses, types a message, picks a predefined status and
// an emoji, and the tests read what the server received and when the page ends.
#include "app/brivelgui.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "pillbuttonlook.h"
#include "platformfakes.h"
#include "quickitemhelpers.h"
#include "style/basetheme.h"
#include "style/quickcontrolspalette.h"
#include "style/vendorlook.h"
#include "styletesthelpers.h"
#include "tray/systray.h"
#include "tray/usermodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace FolderTest;
using GuiTest::findItem;
using GuiTest::isShown;
using GuiTest::mouseClick;

namespace {

const QString statusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");

struct PageFixture : FolderFixture
{
    explicit PageFixture(int userIndex = 0, bool busySupported = true)
    {
        dav.model.setCapability(QStringLiteral("user_status/enabled"), true);
        dav.model.setCapability(QStringLiteral("user_status/supports_emoji"), true);
        dav.model.setCapability(QStringLiteral("user_status/supports_busy"), busySupported);
        accountState->account()->setCapabilities(dav.model.capabilities().toVariantMap());
        dav.model.services().userStatus() = QJsonObject {{QStringLiteral("userId"), QStringLiteral("alice")},
            {QStringLiteral("status"), QStringLiteral("online")}, {QStringLiteral("message"), QString()},
            {QStringLiteral("icon"), QString()}, {QStringLiteral("clearAt"), QJsonValue()}};
        dav.model.services().predefinedStatuses() = QJsonArray {QJsonObject {
            {QStringLiteral("id"), QStringLiteral("meeting")}, {QStringLiteral("icon"), QStringLiteral("📅")},
            {QStringLiteral("message"), QStringLiteral("In a meeting")},
            {QStringLiteral("clearAt"),
                QJsonObject {{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), 1800}}}}};
        UserModel::instance()->addUser(accountState, true);

        QQmlComponent component(Systray::instance()->trayEngine());
        component.setData("import QtQuick\n"
                          "import \"qrc:/qml/src/gui/tray\"\n"
                          "Window {\n"
                          "    id: window\n"
                          "    property alias page: page\n"
                          "    property int userIndex: -1\n"
                          "    width: 400; height: 560\n"
                          "    UserStatusSelectorPage { id: page; anchors.fill: parent; userIndex: window.userIndex }\n"
                          "}\n",
            QUrl(QStringLiteral("qrc:/test/userstatuspage.qml")));
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("userIndex"), userIndex}})));
        if (!window) {
            qWarning() << component.errorString();
            return;
        }
        page = window->property("page").value<QQuickItem *>();
        window->show();
    }

    ~PageFixture() { UserModel::instance()->removeUserOf(accountState.data()); }

    [[nodiscard]] bool shown() const { return page && QTest::qWaitForWindowExposed(window.get()); }

    /// The requests that changed the status, as "METHOD path-below-user_status body".
    [[nodiscard]] QStringList changes() const
    {
        QStringList found;
        for (const ServerRequest &request : dav.server.requests()) {
            if (request.method != "GET" && request.path.startsWith(statusPath))
                found.append(QString::fromLatin1(request.method) + QLatin1Char(' ')
                    + request.path.mid(statusPath.size()) + QLatin1Char(' ') + QString::fromUtf8(request.body));
        }
        return found;
    }

    [[nodiscard]] QQuickItem *item(const QString &name) const { return findItem(page, name); }

    GuiTest::FakeTrayIcon trayIcon;
    BrivelGui gui {FolderMan::instance(), AccountManager::instance(), nullptr};
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *page = nullptr;
};

/// The model's status after the server's answer came in.
bool fetched(const PageFixture &fixture)
{
    return QTest::qWaitFor([&fixture] {
        auto model = fixture.page->property("userStatusSelectorModel").value<QObject *>();
        return model && !model->property("predefinedStatuses").toList().isEmpty();
    });
}

/// Opens the emoji picker of the page's message view at its people, the smileys first; the picker's
/// popup, or null after a failure.
QObject *openPeoplePicker(const PageFixture &fixture)
{
    if (!mouseClick(fixture.item(QStringLiteral("emojiButton"))))
        return nullptr;
    auto popup = fixture.page->findChild<QObject *>(QStringLiteral("emojiPopup"));
    if (!popup || !QTest::qWaitFor([popup] { return popup->property("opened").toBool(); }))
        return nullptr;
    QQuickItem *categories = nullptr;
    QQuickItem *people = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        categories = findItem(fixture.window->contentItem(), QStringLiteral("emojiCategories"));
        return isShown(categories)
            && QMetaObject::invokeMethod(categories, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, people), Q_ARG(int, 1))
            && isShown(people);
    });
    return shown && mouseClick(people) ? popup : nullptr;
}

/// How many pixels of the picture inside the item are coloured: far from any grey.
int colouredPixels(const QImage &picture, const QQuickItem *item)
{
    const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    int coloured = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const int channels[] = {pixel.red(), pixel.green(), pixel.blue()};
            if (*std::max_element(std::begin(channels), std::end(channels))
                    - *std::min_element(std::begin(channels), std::end(channels))
                > 80)
                ++coloured;
        }
    }
    return coloured;
}

} // namespace

class TestUserStatusPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The page looks as the program shows it, in the vendor's fonts.
    void initTestCase() { installVendorLook(); }

    void onlineStatusIsStoredByItsClick()
    {
        PageFixture fixture;
        QVERIFY(fixture.shown());
        QVERIFY(fetched(fixture));
        QSignalSpy finished(fixture.page, SIGNAL(finished()));
        QVERIFY(fixture.item(QStringLiteral("onlineStatusButton"))->property("checked").toBool());
        QVERIFY(isShown(fixture.item(QStringLiteral("busyStatusButton"))));

        // The status already set ends the page without a request.
        QVERIFY(mouseClick(fixture.item(QStringLiteral("onlineStatusButton"))));
        QCOMPARE(finished.size(), 1);
        QVERIFY(fixture.changes().isEmpty());

        // Another one is sent at once, with the whole status; the page ends when the server confirms it.
        QVERIFY(mouseClick(fixture.item(QStringLiteral("dndStatusButton"))));
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(fixture.changes().size(), 2);
        QVERIFY(fixture.changes().first().startsWith(QStringLiteral("PUT /status ")));
        QVERIFY(fixture.changes().last().startsWith(QStringLiteral("PUT /message/custom ")));
        QCOMPARE(fixture.dav.model.services().userStatus().value(QStringLiteral("status")).toString(),
            QStringLiteral("dnd"));
        QVERIFY(fixture.item(QStringLiteral("dndStatusButton"))->property("checked").toBool());
        QVERIFY(!fixture.item(QStringLiteral("onlineStatusButton"))->property("checked").toBool());
    }

    void busyIsHiddenWithoutServerSupport()
    {
        PageFixture fixture(0, false);
        QVERIFY(fixture.shown());
        QVERIFY(fetched(fixture));
        QVERIFY(!fixture.item(QStringLiteral("busyStatusButton"))->isVisible());
    }

    // The buttons of both views are the style's pills (Apply the main one) and the choice of when
    // to clear is framed, so that each shows as a control on the page, in either palette.
    void controlsShowAsControls_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void controlsShowAsControls()
    {
        QFETCH(bool, dark);
        // The program's vendor colours of the stock controls.
        const QuickControlsPalette vendorColours;
        StyleTest::setDarkMode(dark);
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        PageFixture fixture;
        QVERIFY(fixture.shown());
        QVERIFY(fetched(fixture));
        QCOMPARE(GuiTest::pillLook(fixture.item(QStringLiteral("statusMessageButton"))), QStringLiteral("secondary"));
        QVERIFY(mouseClick(fixture.item(QStringLiteral("statusMessageButton"))));
        QTRY_VERIFY(fixture.item(QStringLiteral("applyButton")));
        QCOMPARE(GuiTest::pillLook(fixture.item(QStringLiteral("cancelButton"))), QStringLiteral("secondary"));
        QCOMPARE(GuiTest::pillLook(fixture.item(QStringLiteral("clearButton"))), QStringLiteral("secondary"));
        QCOMPARE(GuiTest::pillLook(fixture.item(QStringLiteral("applyButton"))), QStringLiteral("primary"));
        const QQuickItem *frame = fixture.item(QStringLiteral("clearAtComboBoxFrame"));
        QVERIFY(isShown(frame));
        QVERIFY(frame->property("border").value<QObject *>()->property("width").toReal() >= 1);
        const QColor border = frame->property("border").value<QObject *>()->property("color").value<QColor>();
        QVERIFY2(StyleTest::contrastRatio(border, QColor(BaseTheme::instance()->trayBackgroundColor())) >= 3,
            qPrintable(border.name()));
    }

    void messageIsSentOnlyByApply()
    {
        PageFixture fixture;
        QVERIFY(fixture.shown());
        QVERIFY(fetched(fixture));
        QVERIFY(mouseClick(fixture.item(QStringLiteral("statusMessageButton"))));
        QTRY_VERIFY(fixture.item(QStringLiteral("userStatusMessageView")));

        // Picking the predefined status shows its message and when it clears; nothing is sent.
        QQuickItem *predefined = nullptr;
        QTRY_VERIFY((predefined = fixture.item(QStringLiteral("predefinedStatusMessage"))));
        QCOMPARE(predefined->property("text").toString(), QStringLiteral("In a meeting"));
        QCOMPARE(fixture.item(QStringLiteral("predefinedStatusClearAt"))->property("text").toString(),
            QStringLiteral("30 minute(s)"));
        QVERIFY(mouseClick(predefined));
        QCOMPARE(fixture.item(QStringLiteral("userStatusMessageField"))->property("text").toString(),
            QStringLiteral("In a meeting"));
        QCOMPARE(fixture.item(QStringLiteral("emojiButton"))->property("text").toString(), QStringLiteral("📅"));

        // Typing makes it a message of the user's own.
        QVERIFY(mouseClick(fixture.item(QStringLiteral("userStatusMessageField"))));
        QTest::keyClick(fixture.window.get(), Qt::Key_End);
        GuiTest::typeText(fixture.window.get(), QStringLiteral(" room"));

        // An emoji from the picker, which closes.
        QObject *popup = openPeoplePicker(fixture);
        QVERIFY(popup);
        QQuickItem *overlay = fixture.window->contentItem();
        // The picker opens under the emoji button and the message field, which stay in sight.
        QQuickItem *field = fixture.item(QStringLiteral("userStatusMessageField"));
        QVERIFY(findItem(overlay, QStringLiteral("emojiPicker"))->mapToScene(QPointF(0, 0)).y()
            >= field->mapToScene(QPointF(0, field->height())).y());
        QQuickItem *cell = nullptr;
        QTRY_VERIFY(isShown(cell = findItem(overlay, QStringLiteral("emojiCell"))));
        const QString emoji = cell->property("unicode").toString();
        QVERIFY(!emoji.isEmpty());
        QVERIFY(mouseClick(cell));
        QTRY_VERIFY(!popup->property("opened").toBool());
        QCOMPARE(fixture.item(QStringLiteral("emojiButton"))->property("text").toString(), emoji);
        QVERIFY(fixture.changes().isEmpty());

        QSignalSpy finished(fixture.page, SIGNAL(finished()));
        QVERIFY(mouseClick(fixture.item(QStringLiteral("applyButton"))));
        QVERIFY(finished.wait(TestTimeouts::wait));
        // The online status did not change: only the message is sent.
        const QStringList changes = fixture.changes();
        QCOMPARE(changes.size(), 1);
        QVERIFY(changes.first().startsWith(QStringLiteral("PUT /message/custom ")));
        QCOMPARE(fixture.dav.model.services().userStatus().value(QStringLiteral("message")).toString(),
            QStringLiteral("In a meeting room"));
        QCOMPARE(fixture.dav.model.services().userStatus().value(QStringLiteral("icon")).toString(), emoji);
    }

    // The keyboard alone sets a message with an emoji: Tab to the emoji button, Space opens the
    // picker, whose categories and grid are a Tab stop each, gone through with the arrow keys; Enter
    // chooses the category and picks the emoji, then Tab goes on to the message field and to Apply.
    // Whatever the keyboard is on shows its focus ring.
    void messageByKeyboard()
    {
        PageFixture fixture;
        QVERIFY(fixture.shown());
        QVERIFY(fetched(fixture));
        QVERIFY(mouseClick(fixture.item(QStringLiteral("statusMessageButton"))));
        QTRY_VERIFY(fixture.item(QStringLiteral("emojiButton")));
        fixture.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
        QQuickWindow *window = fixture.window.get();
        const auto press = [window](Qt::Key key) { return GuiTest::pressToFocus(window, key); };
        QCOMPARE(press(Qt::Key_Tab), QStringLiteral("emojiButton"));
        QTest::keyClick(window, Qt::Key_Space);
        auto popup = fixture.page->findChild<QObject *>(QStringLiteral("emojiPopup"));
        QTRY_VERIFY(popup->property("opened").toBool());
        QCOMPARE(press(Qt::Key_Tab), QStringLiteral("emojiCategory"));
        // The next category, the people with the smileys first, is shown once chosen.
        QCOMPARE(press(Qt::Key_Right), QStringLiteral("emojiCategory"));
        QTest::keyClick(window, Qt::Key_Return);
        QQuickItem *grid = findItem(window->contentItem(), QStringLiteral("emojiGrid"));
        QCOMPARE(press(Qt::Key_Tab), QStringLiteral("emojiCell"));
        QCOMPARE(press(Qt::Key_Right), QStringLiteral("emojiCell"));
        QCOMPARE(grid->property("currentIndex").toInt(), 1);
        const QString emoji = window->activeFocusItem()->property("unicode").toString();
        QCOMPARE(emoji, QStringLiteral("😁"));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(!popup->property("opened").toBool());
        QCOMPARE(fixture.item(QStringLiteral("emojiButton"))->property("text").toString(), emoji);

        QStringList reached;
        for (int tab = 0; tab < 10 && reached.value(reached.size() - 1) != QLatin1String("applyButton"); ++tab) {
            reached.append(press(Qt::Key_Tab));
            if (reached.last() == QLatin1String("userStatusMessageField"))
                GuiTest::typeText(window, QStringLiteral("On holiday"));
        }
        QCOMPARE(reached.first(), QStringLiteral("emojiButton"));
        QCOMPARE(reached.at(1), QStringLiteral("userStatusMessageField"));
        QCOMPARE(reached.last(), QStringLiteral("applyButton"));
        QSignalSpy finished(fixture.page, SIGNAL(finished()));
        QTest::keyClick(window, Qt::Key_Space);
        QVERIFY(finished.wait(TestTimeouts::wait));
        QCOMPARE(fixture.dav.model.services().userStatus().value(QStringLiteral("message")).toString(),
            QStringLiteral("On holiday"));
        QCOMPARE(fixture.dav.model.services().userStatus().value(QStringLiteral("icon")).toString(), emoji);
    }

    // The picker's emoji are drawn by the colour font, not as outlines of a text font.
    void pickerEmojiAreInColour()
    {
        PageFixture fixture;
        QVERIFY(fixture.shown());
        QVERIFY(fetched(fixture));
        QVERIFY(mouseClick(fixture.item(QStringLiteral("statusMessageButton"))));
        QTRY_VERIFY(fixture.item(QStringLiteral("userStatusMessageView")));
        QVERIFY(openPeoplePicker(fixture));
        QQuickItem *grid = findItem(fixture.window->contentItem(), QStringLiteral("emojiGrid"));
        QVERIFY(grid);
        QList<QQuickItem *> cells;
        QTRY_VERIFY((cells = GuiTest::findItems(grid, QStringLiteral("emojiCell"))).size() >= 16);
        const QImage picture = fixture.window->grabWindow();
        const QRectF inSight = grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height()));
        int checked = 0;
        for (const QQuickItem *cell : std::as_const(cells)) {
            if (!isShown(cell) || !inSight.contains(cell->mapRectToScene(QRectF(0, 0, cell->width(), cell->height()))))
                continue;
            ++checked;
            QVERIFY2(colouredPixels(picture, cell) >= 20, qPrintable(cell->property("unicode").toString()));
        }
        QVERIFY(checked >= 8);
    }

    void pageForARowThatDoesNotExist()
    {
        PageFixture fixture(5);
        QVERIFY(fixture.shown());
        QVERIFY(mouseClick(fixture.item(QStringLiteral("statusMessageButton"))));
        QTRY_VERIFY(fixture.item(QStringLiteral("applyButton")));
        QVERIFY(mouseClick(fixture.item(QStringLiteral("applyButton"))));
        QTest::qWait(0);
        QVERIFY(fixture.changes().isEmpty());
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestUserStatusPage)
#include "testuserstatuspage.moc"
