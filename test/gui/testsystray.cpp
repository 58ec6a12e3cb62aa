// The tray host: the QML module the controller registers, the tray's engine and window, opening
// URLs from QML, desktop notifications, and the pause state of all folders. Real folders of alice's
// account on the test server; no system tray (offscreen), so the tray window is an ordinary window.

#include "app/brivelgui.h"
#include "config/theme.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "logrecorder.h"
#include "platformfakes.h"
#include "style/basetheme.h"
#include "tray/svgimageprovider.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "wizard/brivelsetupwizard.h"

#include <QAbstractItemModel>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;

namespace {

/// An object made from QML source importing the program's module, or null with the errors in `errors`.
std::unique_ptr<QObject> fromQml(QQmlEngine &engine, const QByteArray &body, QString *errors)
{
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport com.merrixdesk.desktopclient 1.0\n" + body, QUrl());
    // create() gives null when the source did not compile. The error text is written in both
    // cases, so a success after a failure leaves `errors` empty instead of keeping the old text.
    std::unique_ptr<QObject> object(component.create());
    *errors = component.errorString();
    return object;
}

/// Whether a line logged since the spy began contains `text`.
bool logged(const QSignalSpy &lines, const QString &text)
{
    // A spy keeps one argument list per signal, and the logged text is the first argument. The
    // search is for a part of the line and heeds letter case.
    return std::any_of(lines.cbegin(), lines.cend(),
        [&text](const QList<QVariant> &line) { return line.first().toString().contains(text); });
}

} // namespace

class TestSystray : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderTest::FolderFixture> _fixture;
    // Lives as long as the test object, so its list grows from test to test. notifications()
    // compares the whole list with a single URL and relies on openUrl() having emptied it.
    GuiTest::RecordingUrlOpener _opener;

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<FolderTest::FolderFixture>();
        Systray::instance()->setFolderManager(_fixture->manager.get());
        Systray::instance()->setAccountManager(AccountManager::instance());
    }

    // Resetting here destroys the old fixture before the next is built. The assignment in init()
    // alone would construct the new one first, and two fixtures would exist side by side for a
    // moment.
    void cleanup() { _fixture.reset(); }

    // The tray knows the folders of the folder manager the GUI controller hands it, though another
    // manager exists: it opens a file of that manager's folder.
    void followsTheFolderManagerTheGuiHandsIt()
    {
        Folder *folder = _fixture->addFolder(QStringLiteral("f0"));
        QVERIFY(folder);
        const QString file = folder->cleanPath() + QStringLiteral("/doc.txt");
        QVERIFY(FolderTest::FolderFixture::writeFile(file, "doc"));
        Systray::instance()->setFolderManager(nullptr);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: .*!_instance")));
        auto other = std::make_unique<FolderMan>();
        {
            BrivelGui gui(_fixture->manager.get(), AccountManager::instance(), nullptr);
            QVERIFY(Systray::instance()->openUrlInBrowser(QUrl::fromLocalFile(file)));
            QCOMPARE(std::exchange(_opener.opened, {}), QList<QUrl> {QUrl::fromLocalFile(file)});
        }
        // The account goes while the other manager still stands, as the program's accounts go
        // before its manager.
        cleanup();
        other.reset();
    }

    // The program's module, version 1.0: what QML may create, what it may only read, and the
    // published objects.
    void registration()
    {
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        QQmlEngine engine;
        QString errors;
        const QByteArrayList creatable {"SyncStatusSummary", "EmojiModel", "UserStatusSelectorModel",
            "ActivityListModel", "FileActivityListModel", "SortedActivityListModel", "WheelHandler", "CallStateChecker",
            "DateFieldBackend", "FileDetails", "ShareModel", "ShareeModel", "SortedShareModel", "SyncConflictsModel",
            "FileActionsModel"};
        for (const QByteArray &name : creatable) {
            QVERIFY2(fromQml(engine, name + " {}", &errors), qPrintable(errors));
        }

        const std::pair<QByteArray, QString> uncreatable[] = {{"QAbstractItemModel", "QAbstractItemModel"},
            {"UnifiedSearchResultsListModel", "UnifiedSearchResultsListModel"},
            {"ClientSideEncryptionTokenSelector", "Access to the certificate selector"}};
        for (const auto &[name, reason] : uncreatable) {
            QVERIFY(!fromQml(engine, name + " {}", &errors));
            QVERIFY2(errors.contains(reason), qPrintable(errors));
        }
        for (const char *name : {"activity", "parloNotificationData", "userStatus", "sharee"})
            QVERIFY2(qmlTypeId(qmlModuleUri, 1, 0, name) >= 0, name);

        const std::pair<QByteArray, QObject *> singletons[] = {{"UserModel", UserModel::instance()},
            {"Theme", Theme::instance()}, {"Systray", Systray::instance()}, {"WLTheme", BaseTheme::instance()}};
        for (const auto &[name, object] : singletons) {
            const auto holder = fromQml(engine, "QtObject { property QtObject published: " + name + " }", &errors);
            QVERIFY2(holder, qPrintable(errors));
            QCOMPARE(holder->property("published").value<QObject *>(), object);
            QCOMPARE(QJSEngine::objectOwnership(object), QJSEngine::CppOwnership);
        }
        for (const char *name : {"UserAppsModel", "FileProviderSettingsController"})
            QVERIFY2(qmlTypeId(qmlModuleUri, 1, 0, name) >= 0, name);
        // Enumerations of the tray, as QML reads them.
        const auto enums = fromQml(engine,
            "QtObject { property int page: Systray.FileDetailsPage.Sharing;"
            " property int corner: Systray.NotificationPosition.BottomRight }",
            &errors);
        QVERIFY2(enums, qPrintable(errors));
        QCOMPARE(enums->property("page").toInt(), 1);
        QCOMPARE(enums->property("corner").toInt(), 4);

        for (const char *name : {"ActivityListModel*", "UnifiedSearchResultsListModel*", "UserStatus", "SharePtr",
                 "ShareePtr", "Sharee", "ActivityList"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
    }

    // The tray's own engine below the controller's: network access, import paths, image providers.
    void engine()
    {
        // The folder of QML modules beside the program is on the path when it exists.
        QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml")));
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        QQmlApplicationEngine *engine = Systray::instance()->trayEngine();
        QVERIFY(engine);
        QVERIFY(qobject_cast<QQmlApplicationEngine *>(engine->parent()));
        QCOMPARE(engine->parent()->parent(), &gui);
        QVERIFY(engine->networkAccessManagerFactory());
        const QStringList importPaths = engine->importPathList();
        QVERIFY(importPaths.contains(QCoreApplication::applicationDirPath() + QStringLiteral("/qml")));
        QVERIFY(importPaths.contains(QStringLiteral("qrc:/qml/theme")));
        QVERIFY(engine->imageProvider(QStringLiteral("avatars")));
        QVERIFY(dynamic_cast<Ui::SvgImageProvider *>(engine->imageProvider(QStringLiteral("svgimage-custom-color"))));
        QVERIFY(engine->imageProvider(QStringLiteral("tray-image-provider")));

        // A second controller replaces the engine and the window of the first.
        gui.createTray();
        QVERIFY(Systray::instance()->trayWindow());
        {
            BrivelGui second(FolderMan::instance(), AccountManager::instance(), nullptr);
            QVERIFY(Systray::instance()->trayEngine() != engine);
            QVERIFY(!Systray::instance()->trayWindow());
        }
        QVERIFY(!Systray::instance()->trayEngine());
    }

    // Without a tray the window is an ordinary one; a click on the tray icon opens or hides it once
    // an account exists, and shows the account wizard before.
    void window()
    {
        AccountManager::instance()->shutdown();
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        gui.createTray();
        Systray *tray = Systray::instance();
        QQuickWindow *window = tray->trayWindow();
        QVERIFY(window);
        QCOMPARE(window->objectName(), QStringLiteral("trayWindow"));
        QCOMPARE(window->title(), Theme::instance()->appNameGUI());
        QVERIFY(tray->useNormalWindow());
        QVERIFY(!window->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!window->isVisible());
        QVERIFY(!tray->isOpen());
        const auto activityModel = qobject_cast<QAbstractItemModel *>(
            tray->trayEngine()->rootContext()->contextProperty("activityModel").value<QObject *>());
        QVERIFY(activityModel);
        QCOMPARE(activityModel->rowCount(), 0);

        QSignalSpy lines(Logger::instance(), &Logger::logWindowLog);
        gui.slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!tray->isOpen());
        QVERIFY(logged(lines, QStringLiteral("No configured folders yet, starting setup wizard")));
        const QPointer<BrivelSetupWizard> wizard = BrivelSetupWizard::current();
        QVERIFY(wizard);
        delete wizard;
        QVERIFY(FolderMan::instance()->syncQueue()->isEnabled());

        // The first account opens the window.
        QSignalSpy isOpen(tray, &Systray::isOpenChanged);
        _fixture->accountState = AccountManager::instance()->addAccount(_fixture->dav.account);
        QVERIFY(tray->isOpen());
        QVERIFY(window->isVisible());
        QCOMPARE(isOpen.size(), 1);
        tray->showWindow();
        QCOMPARE(isOpen.size(), 1);

        gui.slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!tray->isOpen());
        QVERIFY(!window->isVisible());
        QCOMPARE(isOpen.size(), 2);
        tray->hideWindow();
        QCOMPARE(isOpen.size(), 2);
        gui.slotTrayClicked(QSystemTrayIcon::Context);
        QVERIFY(!tray->isOpen());
        gui.slotTrayClicked(QSystemTrayIcon::Trigger);
        QVERIFY(tray->isOpen());

        // The window writes the flag; every write is announced.
        tray->setIsOpen(true);
        QCOMPARE(isOpen.size(), 4);
        tray->hideWindow();
    }

    // The window made in the background: nothing is there until the event loop has made it; what
    // was asked for meanwhile (a click on the tray icon shows, hiding takes that back) holds then,
    // and a load whose engine went gives no window.
    void windowMadeInBackground_data()
    {
        // The steps are carried out in order before the event loop runs, and `open` is the state
        // expected once the window is there. Of several requests the last one counts.
        QTest::addColumn<QStringList>("meanwhile");
        QTest::addColumn<bool>("open");
        QTest::newRow("nothing asked") << QStringList() << false;
        QTest::newRow("shown") << QStringList {"show"} << true;
        QTest::newRow("tray icon clicked") << QStringList {"click"} << true;
        QTest::newRow("shown, then hidden") << QStringList {"show", "hide"} << false;
        QTest::newRow("hidden, then shown") << QStringList {"hide", "show"} << true;
        // The request to show was made for the first engine's window, so it must not carry over to
        // the window of the engine that replaces it.
        QTest::newRow("engine replaced") << QStringList {"show", "replace"} << false;
    }

    void windowMadeInBackground()
    {
        QFETCH(QStringList, meanwhile);
        QFETCH(bool, open);
        auto gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
        Systray *tray = Systray::instance();
        QSignalSpy isOpen(tray, &Systray::isOpenChanged);
        gui->createTrayInBackground();
        QVERIFY(tray->isLoadingTrayWindow());
        for (const QString &step : std::as_const(meanwhile)) {
            if (step == QLatin1String("show")) {
                tray->showWindow();
            } else if (step == QLatin1String("click")) {
                gui->slotTrayClicked(QSystemTrayIcon::Trigger);
            } else if (step == QLatin1String("hide")) {
                tray->hideWindow();
            } else {
                gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
                QVERIFY(!tray->isLoadingTrayWindow());
                // The new engine's window is the only one to come.
                gui->createTrayInBackground();
            }
            QVERIFY(!tray->trayWindow());
            QVERIFY(!tray->isOpen());
        }
        QVERIFY(isOpen.isEmpty());

        QTRY_VERIFY(!tray->isLoadingTrayWindow());
        QQuickWindow *window = tray->trayWindow();
        QVERIFY(window);
        QCOMPARE(qmlEngine(window), static_cast<QQmlEngine *>(tray->trayEngine()));
        QCOMPARE(tray->isOpen(), open);
        QCOMPARE(window->isVisible(), open);
        QCOMPARE(isOpen.size(), open ? 1 : 0);
        tray->hideWindow();
    }

    // With a system tray the window is a frameless pop-up above other windows, hung under the icon.
    void windowAtTheTray()
    {
        GuiTest::FakeTrayIcon trayIcon;
        trayIcon.place = QRect(1200, 0, 22, 22);
        GuiTest::FakeDesktopScreens screens;
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        gui.createTray();
        Systray *tray = Systray::instance();
        QQuickWindow *window = tray->trayWindow();
        QVERIFY(window);
        QVERIFY(!tray->useNormalWindow());
        QVERIFY(window->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        tray->showWindow();
        QVERIFY(tray->isOpen());
        QCOMPARE(window->position(), tray->computeWindowPosition(window->width(), window->height()));
        QCOMPARE(window->position().y(), 29);
        tray->hideWindow();
        QVERIFY(!window->isVisible());
    }

    void openUrl_data()
    {
        // {f0} and {dir} stand for paths that are known after the folder was added. An empty
        // `opened` means that the URL must be refused.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        QTest::newRow("file in a sync folder")
            << QStringLiteral("file://{f0}/doc.txt") << QStringLiteral("{f0}/doc.txt");
        QTest::newRow("the sync folder") << QStringLiteral("file://{f0}") << QStringLiteral("{f0}");
        QTest::newRow("file outside") << QStringLiteral("file://{dir}/outside.txt") << QString();
        // As text this path begins with the sync folder, so a plain comparison of beginnings would
        // accept it. The dots have to be resolved first.
        QTest::newRow("dots leading outside") << QStringLiteral("file://{f0}/../outside.txt") << QString();
        // The link itself lies in the sync folder, but the file it points to does not, so the
        // target decides.
        QTest::newRow("link leading outside") << QStringLiteral("file://{f0}/link.txt") << QString();
        // F0 is a folder of its own beside f0, with a real doc.txt in it, so the refusal cannot
        // come from a missing file.
        QTest::newRow("other letter case") << QStringLiteral("file://{dir}/F0/doc.txt") << QString();
        QTest::newRow("missing file") << QStringLiteral("file://{f0}/missing.txt") << QString();
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << QString();
        QTest::newRow("smb") << QStringLiteral("smb://host/share/doc.txt") << QString();
        QTest::newRow("https") << QStringLiteral("https://example.org/index.php")
                               << QStringLiteral("https://example.org/index.php");
    }

    void openUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        Folder *folder = _fixture->addFolder(QStringLiteral("f0"));
        QVERIFY(folder);
        const QString folderPath = folder->cleanPath();
        // path() drops the last part: /x/f0 gives /x. With a slash at the end it would give /x/f0
        // again, and the files meant for outside would land inside.
        const QString dir = QFileInfo(folderPath).path();
        QVERIFY(FolderTest::FolderFixture::writeFile(folderPath + QStringLiteral("/doc.txt"), "doc"));
        QVERIFY(FolderTest::FolderFixture::writeFile(dir + QStringLiteral("/outside.txt"), "outside"));
        QVERIFY(FolderTest::FolderFixture::writeFile(dir + QStringLiteral("/F0/doc.txt"), "other"));
        QVERIFY(QFile::link(dir + QStringLiteral("/outside.txt"), folderPath + QStringLiteral("/link.txt")));
        url.replace(QStringLiteral("{f0}"), folderPath).replace(QStringLiteral("{dir}"), dir);
        opened.replace(QStringLiteral("{f0}"), folderPath);

        QSignalSpy lines(Logger::instance(), &Logger::logWindowLog);
        const bool result = Systray::instance()->openUrlInBrowser(QUrl(url));
        // A refusal has to leave a line in the log, worded in one of two ways, and an accepted URL
        // must leave neither.
        QCOMPARE(
            logged(lines, QStringLiteral("rejected")) || logged(lines, QStringLiteral("Refusing")), opened.isEmpty());
        QCOMPARE(result, !opened.isEmpty());
        if (opened.isEmpty()) {
            QVERIFY(_opener.opened.isEmpty());
        } else {
            QCOMPARE(_opener.opened.size(), 1);
            // Expected local files are written as plain paths and begin with a slash. They are
            // turned into file URLs, while the https address is taken as it is.
            const QUrl expected = opened.startsWith(u'/') ? QUrl::fromLocalFile(opened) : QUrl(opened);
            QCOMPARE(_opener.opened.first(), expected);
        }
        _opener.opened.clear();
    }

    void notifications()
    {
        GuiTest::RecordingNotificationSink sink;
        Systray *tray = Systray::instance();
        tray->showMessage(QStringLiteral("Title"), QStringLiteral("<b>Message</b>"));
        tray->showUpdateMessage(QStringLiteral("New version"), QStringLiteral("Get it"),
            QUrl(QStringLiteral("https://example.org/download")));
        tray->showParloMessage(QStringLiteral("Chat"), QStringLiteral("Hello"), QStringLiteral("token"),
            QStringLiteral("17"), _fixture->accountState);
        QCOMPARE(sink.shown.size(), 3);
        QCOMPARE(sink.shown[0].kind, DesktopNotification::Kind::General);
        QCOMPARE(sink.shown[0].body, QStringLiteral("<b>Message</b>"));
        QCOMPARE(sink.shown[1].kind, DesktopNotification::Kind::Update);
        QCOMPARE(sink.shown[2].kind, DesktopNotification::Kind::Chat);

        sink.invoke(1, QString::fromLatin1(NotificationSink::downloadAction));
        QCOMPARE(_opener.opened, QList<QUrl> {QUrl(QStringLiteral("https://example.org/download"))});

        // A click on a chat notification opens the tray window, where the chat can be answered.
        BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
        gui.createTray();
        QVERIFY(!tray->isOpen());
        sink.invoke(2, QString::fromLatin1(NotificationSink::defaultAction));
        QVERIFY(tray->isOpen());
        tray->hideWindow();
    }

    // A notification that the desktop could not show becomes the tray icon's own message, with its
    // icon, where there is a system tray; without one it is only logged.
    void notificationsWithoutServer()
    {
        GuiTest::RecordingNotificationSink sink;
        GuiTest::FakeTrayIcon trayIcon;
        Systray *tray = Systray::instance();
        tray->showMessage(QStringLiteral("Failed"), QStringLiteral("Could not lock"), QSystemTrayIcon::Critical);
        tray->showUpdateMessage(QStringLiteral("New version"), QStringLiteral("Get it"),
            QUrl(QStringLiteral("https://example.org/download")));
        // fail() reports that the notification at this position could not be shown, and that
        // report sets off the fallback.
        sink.fail(0);
        sink.fail(1);
        QCOMPARE(trayIcon.messages.size(), 2);
        QCOMPARE(trayIcon.messages[0].title, QStringLiteral("Failed"));
        QCOMPARE(trayIcon.messages[0].message, QStringLiteral("Could not lock"));
        QCOMPARE(trayIcon.messages[0].icon, QSystemTrayIcon::Critical);
        QCOMPARE(trayIcon.messages[0].msecs, 10000);
        // The update message was given no icon, so it appears with the one for information,
        // whereas the failed lock keeps Critical.
        QCOMPARE(trayIcon.messages[1].icon, QSystemTrayIcon::Information);

        trayIcon.available = false;
        // The same notification fails a second time, now without a tray, and the number of
        // messages stays at 2.
        sink.fail(0);
        QCOMPARE(trayIcon.messages.size(), 2);
    }

    // A reply typed into a chat notification goes to the chat of the account that still exists, and
    // neither the reply nor the conversation token reaches the log.
    void chatNotificationReplies()
    {
        GuiTest::RecordingNotificationSink sink;
        Systray *tray = Systray::instance();
        QSignalSpy requested(tray, &Systray::parloReplyRequested);
        // Debug lines are switched on so that the search for the reply and the token at the end
        // covers them too. Left off, a leak in a debug line would go unnoticed.
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.gui.*.debug=true"));
        auto log = std::make_unique<TestHelpers::LogRecorder>();
        _fixture->accountState->account()->setDavUser(QStringLiteral("alice"));

        tray->showParloMessage(QStringLiteral("Bob"), QStringLiteral("Lunch?"), QStringLiteral("conv-7f3a"),
            QStringLiteral("42"), _fixture->accountState);
        // Without an account there is nobody to send a reply as, so the message comes as a general
        // notification even though it has a token.
        tray->showParloMessage(QStringLiteral("Bob"), QStringLiteral("Without account"), QStringLiteral("conv-7f3a"),
            QStringLiteral("43"), AccountStatePtr());
        QCOMPARE(sink.shown.size(), 2);
        QCOMPARE(sink.shown[0].kind, DesktopNotification::Kind::Chat);
        // The notification holds the account's id as text, not the account itself. The reply looks
        // the account up by this id, which is why a removed account can be noticed.
        QCOMPARE(sink.shown[0].accountUserId, _fixture->accountState->account()->userIdAtHostWithPort());
        QCOMPARE(sink.shown[0].token, QStringLiteral("conv-7f3a"));
        QCOMPARE(sink.shown[0].replyTo, QStringLiteral("42"));
        QCOMPARE(sink.shown[1].kind, DesktopNotification::Kind::General);
        QCOMPARE(sink.shown[1].body, QStringLiteral("Without account"));

        sink.reply(0, QStringLiteral("Sure, at noon"));
        // The signal carries, in this order, the account, the conversation token, the typed text
        // and the id of the message replied to.
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).value<AccountStatePtr>(), _fixture->accountState);
        QCOMPARE(requested.at(0).at(1).toString(), QStringLiteral("conv-7f3a"));
        QCOMPARE(requested.at(0).at(2).toString(), QStringLiteral("Sure, at noon"));
        QCOMPARE(requested.at(0).at(3).toString(), QStringLiteral("42"));
        // The chat reply object posts it to the conversation on the account's server.
        const auto &posts = _fixture->dav.model.notifications().chatPosts();
        // `posts` refers to the server model's own list, so the wait sees the post as soon as it
        // arrives.
        QTRY_COMPARE_WITH_TIMEOUT(posts.size(), 1, TestTimeouts::wait);
        QCOMPARE(posts.first().token, QStringLiteral("conv-7f3a"));
        QCOMPARE(posts.first().message, QStringLiteral("Sure, at noon"));
        QCOMPARE(posts.first().replyTo, QStringLiteral("42"));

        // The account was removed since the notification came.
        DesktopNotification orphan = sink.shown[0];
        // A copy of the first notification with an id that no account here has. Appended, it gets
        // position 2, which the next reply uses.
        orphan.accountUserId = QStringLiteral("carol@gone.example.org");
        sink.shown.append(orphan);
        sink.reply(2, QStringLiteral("Sure, at noon"));
        QCOMPARE(requested.size(), 1);

        // The lines are copied and the logging is put back before the checks, because a failing
        // check leaves the function at once and would skip the clean-up.
        const QStringList lines = log->lines();
        log.reset();
        QLoggingCategory::setFilterRules(QString());
        // Also proves that the recorder was catching lines. Without it the two searches below
        // would succeed on an empty log.
        QVERIFY(lines.contains(
            QStringLiteral("Could not find account matching \"carol@gone.example.org\" Can't send parlo reply.")));
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(QLatin1String("at noon")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("conv-7f3a")), qPrintable(line));
        }
    }

    // The pause state of all folders follows the folders, and a write pauses or resumes them all.
    void pauseState()
    {
        Systray *tray = Systray::instance();
        QSignalSpy announced(tray, &Systray::syncIsPausedChanged);
        tray->create();
        QVERIFY(tray->syncIsPaused());
        QVERIFY(!tray->anySyncFolders());
        // No folder: a write touches nothing and stands until the next scan.
        tray->setSyncIsPaused(false);
        QVERIFY(!tray->syncIsPaused());
        tray->create();
        QVERIFY(tray->syncIsPaused());

        _fixture->manager->setSyncEnabled(false);
        QSignalSpy anyFolders(tray, &Systray::anySyncFoldersChanged);
        Folder *first = _fixture->addFolder(QStringLiteral("f0"));
        Folder *second = _fixture->addFolder(QStringLiteral("f1"));
        QVERIFY(first && second);
        QVERIFY(tray->anySyncFolders());
        QCOMPARE(anyFolders.size(), 1);
        QVERIFY(!tray->syncIsPaused());
        second->setSyncPaused(true);
        QVERIFY(!tray->syncIsPaused());
        first->setSyncPaused(true);
        QVERIFY(tray->syncIsPaused());

        tray->setSyncIsPaused(false);
        QVERIFY(!first->syncPaused());
        QVERIFY(!second->syncPaused());
        QVERIFY(!tray->syncIsPaused());
        QVERIFY(!_fixture->manager->syncQueue()->isAnySyncRunning());

        announced.clear();
        tray->setSyncIsPaused(true);
        QVERIFY(first->syncPaused());
        QVERIFY(second->syncPaused());
        QVERIFY(tray->syncIsPaused());
        QVERIFY(!announced.isEmpty());

        // A folder added later is followed.
        Folder *third = _fixture->addFolder(QStringLiteral("f2"));
        QVERIFY(third);
        QVERIFY(!tray->syncIsPaused());
        third->setSyncPaused(true);
        QVERIFY(tray->syncIsPaused());
    }

    // Pausing aborts the run of a folder in progress.
    void pauseStopsRuns()
    {
        Folder *folder = _fixture->addFolder(QStringLiteral("f0"));
        QVERIFY(folder);
        Systray::instance()->create();
        // Both spies are set up before the run is scheduled, so that neither signal can slip by
        // unseen.
        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fixture->manager->scheduleFolderForImmediateSync(folder);
        QVERIFY(started.wait());
        Systray::instance()->setSyncIsPaused(true);
        // The abort may finish the run within the call above. wait() reacts to new signals alone
        // and would then time out, so the count is looked at first.
        QVERIFY(finished.size() == 1 || finished.wait());
        QVERIFY(!folder->isSyncRunning());
        QVERIFY(folder->syncPaused());
    }
};

// The class has Q_OBJECT and stands in a source file, so the generated code has to be included at
// the end, after the class is complete.
MERRIXDESK_GUI_TEST_MAIN(TestSystray)
#include "testsystray.moc"
