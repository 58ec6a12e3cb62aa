// The desktop behind the platform interfaces: what is opened in a browser, desktop notifications and
// "show in file manager" over D-Bus against stand-in servers on the session bus (which tools/test
// provides), and the fallbacks when nothing answers.
#include "guitestmain.h"
#include "helpers/guiutility.h"
#include "platform/freedesktopfilemanager.h"
#include "platform/freedesktopnotifications.h"
#include "platformfakes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace Qiv;
using GuiTest::RecordingUrlOpener;

namespace {

/// A service name of this process alone, so that parallel tests on one bus never meet.
QString uniqueServiceName(const char *what)
{
    // Gives for example org.merrixdesk.test.replies.p4711. The letter before the process id is
    // needed because a part of a D-Bus service name must not begin with a digit.
    return QStringLiteral("org.merrixdesk.test.%1.p%2")
        .arg(QLatin1String(what))
        .arg(QCoreApplication::applicationPid());
}

/// A notification server that records what it was asked to show.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Notify() fills this by position, so the order of the fields matters.
    struct Shown
    {
        // 0 when the caller asked for a new notification, otherwise the id of the one to replace.
        uint replacesId;
        QString summary;
        QString body;
        // A flat list of pairs, key before label: "default", "", "DOWNLOAD_ACTION", "Download" are
        // two actions.
        QStringList actions;
        // The id answered to the caller, which later signals refer to.
        uint id;
        QString category;
    };

    // Set by each case before the sink is created, since the sink decides by it how to send text
    // and actions.
    QStringList capabilities;
    QList<Shown> shown;

    // Acts as the user pressing an action. The slots alone are exported, so the signal is built by
    // hand. It names no receiver and goes to every listener on the bus, as with a real server, so
    // the sink has to sort out by id which signals are its own.
    void invokeAction(uint id, const QString &action)
    {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        // The argument types form the signature, here an unsigned number and a string. An int
        // would make a different signature that a listener for the real one does not match.
        signal << id << action;
        QDBusConnection::sessionBus().send(signal);
    }

    /// The user typed `text` into the reply field of notification `id`.
    void reply(uint id, const QString &text)
    {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("NotificationReplied"));
        signal << id << text;
        QDBusConnection::sessionBus().send(signal);
    }

public Q_SLOTS:
    // Slots are exported under their C++ names, so the capital letter is part of the D-Bus call.
    QStringList GetCapabilities() { return capabilities; }
    // The types and their order form the D-Bus signature susssasa{sv}i that callers use; changing
    // a parameter makes the call fail to match. A replaced notification keeps its id and a new one
    // takes the next number. In notificationsOverDBus() the four calls get the ids 1, 1, 2 and 3.
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(appName)
        Q_UNUSED(icon)
        Q_UNUSED(timeout)
        const uint id = replacesId ? replacesId : _nextId++;
        // Each call adds an entry, even one that replaces a notification, so the list is a history
        // and not what would be on the screen.
        shown.append({replacesId, summary, body, actions, id, hints.value(QStringLiteral("category")).toString()});
        return id;
    }

private:
    // Starts at 1 because 0 in replacesId means that nothing is replaced.
    uint _nextId = 1;
};

class FileManagerServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry for each call, holding all the addresses of that call.
    QList<QStringList> shown;

public Q_SLOTS:
    // Matches the D-Bus call by name and by its two types, a list of strings and a string.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId)
        shown.append(uris);
    }
};

// Claims the name first and exports the object only if that worked. False means that the name or
// the path is taken. The path is the same in several cases on one connection; it becomes free
// again when the server object is destroyed, while the name has to be given back by the case.
bool registerServer(QObject *server, const QString &service, const QString &path)
{
    auto bus = QDBusConnection::sessionBus();
    return bus.registerService(service) && bus.registerObject(path, server, QDBusConnection::ExportAllSlots);
}

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyWebPagesOpenInTheBrowser_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://cloud.example.org/index.php/apps/files") << true;
        QTest::newRow("http") << QStringLiteral("http://cloud.example.org/") << true;
        // QUrl turns the scheme into lower case while parsing.
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://cloud.example.org/") << true;
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("another program") << QStringLiteral("palvor://open/x") << false;
        // The bracket of the IPv6 address is not closed, so QUrl yields an invalid address.
        QTest::newRow("invalid") << QStringLiteral("http://[::1") << false;
    }

    void onlyWebPagesOpenInTheBrowser()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        RecordingUrlOpener desktop;
        // Has to come before the call. It also makes the case fail if the warning does not appear,
        // so a refusal without a log line is noticed.
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has been rejected:")));
        QCOMPARE(Utility::openBrowser(QUrl(url)), opened);
        // Checks what reached the desktop as well as the return value: a refused address must not
        // get there at all.
        QCOMPARE(desktop.opened.size(), opened ? 1 : 0);
    }

    void aFailedBrowserIsReportedToTheUser()
    {
        RecordingUrlOpener desktop;
        // Makes the desktop refuse the address, so openBrowser() takes its failure path although
        // the address itself is fine.
        desktop.accept = false;
        QWidget window;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QDesktopServices::openUrl failed for")));
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("https://cloud.example.org")), &window));
        // The box is found as a child of the window. It is a window of its own, so it can be
        // visible although its parent is not shown. openBrowser() has returned by now, so it does
        // not wait for the user.
        const auto box = window.findChild<QMessageBox *>();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(box->text().contains(QStringLiteral("https://cloud.example.org")));
        box->close();

        // Without a window, only the log tells.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QDesktopServices::openUrl failed for")));
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("https://cloud.example.org"))));
    }

    void notificationsOverDBus_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::newRow("server reads markup") << true;
        QTest::newRow("server shows plain text") << false;
    }

    void notificationsOverDBus()
    {
        QFETCH(bool, markup);
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: run the tests through tools/test");
        const QString service = uniqueServiceName("notifications");
        NotificationServer server;
        // The two rows differ in "body-markup" alone.
        server.capabilities = markup ? QStringList {QStringLiteral("body"), QStringLiteral("body-markup")}
                                     : QStringList {QStringLiteral("body")};
        QVERIFY(registerServer(&server, service, QStringLiteral("/org/freedesktop/Notifications")));

        FreedesktopNotifications sink(QDBusConnection::sessionBus(), service);
        // Text from a server, with markup in it. A notification server that reads markup must get
        // it escaped, "& more" as "&amp; more", or it would show a working link. One that shows
        // plain text gets it unchanged, or the user would see the entities.
        const QString serverText = QStringLiteral("<a href=\"https://evil.example\">Shared</a> & more");
        sink.show({DesktopNotification::Kind::General, QStringLiteral("First"), serverText, {}});
        // The call travels over the bus and needs the event loop, so the result is waited for.
        QTRY_COMPARE(server.shown.size(), 1);
        QCOMPARE(server.shown.at(0).body, markup ? serverText.toHtmlEscaped() : serverText);
        QCOMPARE(server.shown.at(0).replacesId, 0u);
        // "default" is the click on the notification itself and has an empty label.
        QCOMPARE(server.shown.at(0).actions, (QStringList {QStringLiteral("default"), QString()}));

        // The next of the same kind replaces it; another kind stands beside it.
        sink.show({DesktopNotification::Kind::General, QStringLiteral("Second"), QStringLiteral("b"), {}});
        const QUrl download(QStringLiteral("https://updates.example.org/merrixdesk-34.tar"));
        sink.show({DesktopNotification::Kind::Update, QStringLiteral("Update"), QStringLiteral("34.0.0"), download});
        QTRY_COMPARE(server.shown.size(), 3);
        // The first one got id 1, so the second of its kind asks to replace 1. The update is of
        // another kind and asks for 0, a new one.
        QCOMPARE(server.shown.at(1).replacesId, server.shown.at(0).id);
        QCOMPARE(server.shown.at(2).replacesId, 0u);
        // The address in the notification adds a second pair of key and label to the default one.
        QCOMPARE(server.shown.at(2).actions,
            (QStringList {
                QStringLiteral("default"), QString(), QStringLiteral("DOWNLOAD_ACTION"), QStringLiteral("Download")}));

        // The sink sends each notification once the previous one is answered: when the server has
        // the next one, the sink knows the ids of those before.
        sink.show({DesktopNotification::Kind::Chat, QStringLiteral("Chat"), QStringLiteral("c"), {}});
        // Waiting for the fourth also makes sure that the ids of the first three are known to the
        // sink, which the signals below depend on.
        QTRY_COMPARE(server.shown.size(), 4);
        QStringList categories;
        for (const auto &shown : std::as_const(server.shown))
            categories.append(shown.category);
        QCOMPARE(categories, (QStringList {"GENERAL", "GENERAL", "UPDATE", "PARLO_MESSAGE"}));

        QSignalSpy invoked(&sink, &NotificationSink::actionInvoked);
        // Three signals are sent and two are expected. Signals from one sender arrive in order, so
        // once the last has been reported, the foreign 999 in the middle has already been passed
        // over.
        server.invokeAction(server.shown.at(2).id, QStringLiteral("DOWNLOAD_ACTION"));
        server.invokeAction(999, QStringLiteral("default")); // another program's notification
        server.invokeAction(server.shown.at(1).id, QStringLiteral("default"));
        QTRY_COMPARE(invoked.size(), 2);
        const auto update = invoked.at(0).at(0).value<DesktopNotification>();
        QCOMPARE(update.url, download);
        QCOMPARE(invoked.at(0).at(1).toString(), QStringLiteral("DOWNLOAD_ACTION"));
        // The first and the second notification share an id. The sink must report the one that
        // took the place, not the one replaced.
        QCOMPARE(invoked.at(1).at(0).value<DesktopNotification>().title, QStringLiteral("Second"));
        // The next data row claims the same name, so it is given back here.
        QDBusConnection::sessionBus().unregisterService(service);
    }

    // Without a notification server each notification is reported as not shown, in order.
    void notificationsWithoutServer()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: run the tests through tools/test");
        // Nobody registers this name, so the calls fail although the bus itself works.
        FreedesktopNotifications sink(QDBusConnection::sessionBus(), uniqueServiceName("nobody"));
        QSignalSpy notShown(&sink, &NotificationSink::notShown);
        // Each ignoreMessage() covers one message, so the pattern for a failed notification is
        // given twice, once for each of the two below.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The notification server did not")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not show the notification")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not show the notification")));
        sink.show({DesktopNotification::Kind::General, QStringLiteral("First"), QStringLiteral("a"), {}});
        sink.show({DesktopNotification::Kind::Update, QStringLiteral("Second"), QStringLiteral("b"), {}});
        QTRY_COMPARE(notShown.size(), 2);
        // The order matters as well as the number: the second must not be reported ahead of the
        // first.
        QCOMPARE(notShown.at(0).at(0).value<DesktopNotification>().title, QStringLiteral("First"));
        QCOMPARE(notShown.at(1).at(0).value<DesktopNotification>().title, QStringLiteral("Second"));
    }

    // A chat notification with a token takes a reply where the server offers a reply field; the reply
    // comes back with the notification's account, token and message id.
    void chatRepliesOverDBus_data()
    {
        QTest::addColumn<bool>("inlineReply");
        QTest::newRow("server takes replies") << true;
        QTest::newRow("server without replies") << false;
    }

    void chatRepliesOverDBus()
    {
        QFETCH(bool, inlineReply);
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: run the tests through tools/test");
        const QString service = uniqueServiceName("replies");
        NotificationServer server;
        // Both rows can show text; the ability to take replies is added for one of them.
        server.capabilities = {QStringLiteral("body")};
        if (inlineReply)
            server.capabilities.append(QStringLiteral("inline-reply"));
        QVERIFY(registerServer(&server, service, QStringLiteral("/org/freedesktop/Notifications")));

        FreedesktopNotifications sink(QDBusConnection::sessionBus(), service);
        DesktopNotification chat {DesktopNotification::Kind::Chat, QStringLiteral("Bob"), QStringLiteral("Lunch?"), {}};
        chat.accountUserId = QStringLiteral("alice@cloud.example.org");
        chat.token = QStringLiteral("conv-7f3a");
        chat.replyTo = QStringLiteral("42");
        // Copied after the other fields are filled, so the token is the single difference between
        // the two.
        DesktopNotification tokenless = chat;
        tokenless.token.clear();
        sink.show(tokenless);
        sink.show(chat); // in place of the one before
        sink.show({DesktopNotification::Kind::General, QStringLiteral("Note"), QStringLiteral("n"), {}});
        // The third has arrived, so the sink has the ids of the two chat notifications before it.
        QTRY_COMPARE(server.shown.size(), 3);
        const QStringList plain {QStringLiteral("default"), QString()};
        // Holds in both rows: without a token there is no conversation to answer, so no reply is
        // offered even if the server could take one.
        QCOMPARE(server.shown.at(0).actions, plain);
        QCOMPARE(server.shown.at(1).replacesId, server.shown.at(0).id);
        const QStringList withReply = plain + QStringList {QStringLiteral("inline-reply"), QStringLiteral("Reply")};
        // With a reply field the list has four strings, the default pair and then the reply pair.
        QCOMPARE(server.shown.at(1).actions, inlineReply ? withReply : plain);

        QSignalSpy replied(&sink, &NotificationSink::replied);
        // The first two must be dropped: one belongs to a notification that is no chat, the other
        // to an unknown id. As signals keep their order, a count of 1 with the text "See you"
        // proves that both were passed over.
        server.reply(server.shown.at(2).id, QStringLiteral("not a chat")); // offered no reply
        server.reply(999, QStringLiteral("another program's"));
        // Expected to come through in both rows, so the sink goes by the notification it belongs
        // to and not by whether the server announced replies.
        server.reply(server.shown.at(1).id, QStringLiteral("See you"));
        QTRY_COMPARE(replied.size(), 1);
        const auto answered = replied.at(0).at(0).value<DesktopNotification>();
        QCOMPARE(answered.accountUserId, chat.accountUserId);
        QCOMPARE(answered.token, chat.token);
        QCOMPARE(answered.replyTo, chat.replyTo);
        QCOMPARE(replied.at(0).at(1).toString(), QStringLiteral("See you"));
        QDBusConnection::sessionBus().unregisterService(service);
    }

    void fileManagerOverDBus()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: run the tests through tools/test");
        const QString service = uniqueServiceName("filemanager");
        FileManagerServer server;
        QVERIFY(registerServer(&server, service, QStringLiteral("/org/freedesktop/FileManager1")));
        // Catches the fallback. It must stay empty while the file manager answers and gets one
        // entry once nobody does.
        RecordingUrlOpener desktop;

        FreedesktopFileManager fileManager(QDBusConnection::sessionBus(), service);
        fileManager.showInFileManager(QStringLiteral("/home/alice/Cloud/Report 1.pdf"));
        QTRY_COMPARE(server.shown.size(), 1);
        // The path goes out as a file address, so the space becomes %20.
        QCOMPARE(server.shown.at(0), QStringList {QStringLiteral("file:///home/alice/Cloud/Report%201.pdf")});
        QVERIFY(desktop.opened.isEmpty());
        QDBusConnection::sessionBus().unregisterService(service);

        // Nobody offers the call: the folder opens instead.
        FreedesktopFileManager missing(QDBusConnection::sessionBus(), uniqueServiceName("nobody"));
        missing.showInFileManager(QStringLiteral("/home/alice/Cloud/Report 1.pdf"));
        QTRY_COMPARE(desktop.opened.size(), 1);
        // The fallback opens the folder that holds the file, not the file, which would start
        // whatever program handles a PDF.
        QCOMPARE(desktop.opened.at(0), QUrl::fromLocalFile(QStringLiteral("/home/alice/Cloud")));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestPlatform)
#include "testplatform.moc"
