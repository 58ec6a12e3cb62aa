// The tray's separate windows made from their QML on the tray engine: call dialogs, shown once per
// notification and ended by their buttons, Escape or the call state checker; file details windows raised,
// replaced and dropped; file actions and conflicts windows. Alice's account on the test server, a
// sync folder of hers, the recording browser and the recording audio output.
#include "app/brivelgui.h"
#include "folderfixture.h"
#include "guitestmain.h"
#include "logrecorder.h"
#include "pillbuttonlook.h"
#include "platformfakes.h"
#include "styletesthelpers.h"
#include "tray/systray.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Qiv;
using namespace FolderTest;

namespace {

struct TrayDialogsFixture : FolderFixture
{
    TrayDialogsFixture()
    {
        BrivelGui::registerQmlTypes();
        Systray::instance()->setAccountManager(AccountManager::instance());
        Systray::instance()->setTrayEngine(&trayEngine);
        Systray::instance()->setFolderManager(manager.get());
        folder = addFolder(QStringLiteral("Documents"));
    }

    /// The tray's windows of one kind, told apart by the initial properties they take.
    enum class Kind { Call, FileDetails, FileActions, Conflicts };

    [[nodiscard]] static QList<QQuickWindow *> windows(Kind kind)
    {
        const auto has = [](const QWindow *window, const char *name) { return window->property(name).isValid(); };
        QList<QQuickWindow *> found;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quickWindow = qobject_cast<QQuickWindow *>(window);
            if (!quickWindow)
                continue;
            bool matches = false;
            switch (kind) {
            case Kind::Call:
                matches = has(window, "parloNotificationData");
                break;
            case Kind::FileDetails:
                matches = has(window, "localPath") && !has(window, "fileId");
                break;
            case Kind::FileActions:
                matches = has(window, "fileId");
                break;
            case Kind::Conflicts:
                matches = has(window, "allConflicts");
                break;
            }
            if (matches)
                found.append(quickWindow);
        }
        return found;
    }

    /// A call notification of the account, with an answer link of `answerLink` and a request link
    /// that the dialog does not offer.
    [[nodiscard]] static Activity call(
        qint64 id, const QString &answerLink = QStringLiteral("https://cloud.example.org/call/tok"))
    {
        Activity activity;
        activity._id = id;
        activity._objectType = QStringLiteral("call");
        activity._subject = QStringLiteral("Bob would like to talk with you");
        activity._link = QUrl(QStringLiteral("https://cloud.example.org/call/tok"));
        activity._parloNotificationData._conversationToken = QStringLiteral("tok");
        ActivityLink answer;
        answer._label = QStringLiteral("Answer call");
        answer._link = answerLink;
        answer._verb = "WEB";
        answer._primary = true;
        ActivityLink dismiss;
        dismiss._label = QStringLiteral("Dismiss");
        dismiss._link
            = QStringLiteral("https://cloud.example.org/ocs/v2.php/apps/notifications/api/v2/notifications/1");
        dismiss._verb = "DELETE";
        activity._links = {answer, dismiss};
        return activity;
    }

    /// The visible items of the window with that object name, through the item tree (a
    /// repeater's items are not its QObject children).
    [[nodiscard]] static QList<QQuickItem *> visibleItems(QQuickWindow *window, const QString &objectName)
    {
        QList<QQuickItem *> found;
        QList<QQuickItem *> pending {window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            if (item->objectName() == objectName && item->isVisible())
                found.append(item);
            pending.append(item->childItems());
        }
        return found;
    }

    /// A conflict of the fixture's folder.
    [[nodiscard]] static Activity conflict()
    {
        Activity activity;
        activity._id = 1;
        activity._folder = QStringLiteral("Documents");
        activity._file = QStringLiteral("e (conflicted copy).txt");
        return activity;
    }

    /// Waits until no window of the kind is left.
    [[nodiscard]] static bool allGone(Kind kind)
    {
        return QTest::qWaitFor([kind] { return windows(kind).isEmpty(); });
    }

    // Declared first: the dialogs that the engine still holds stop their sounds when it goes.
    GuiTest::RecordingSoundOutput sound;
    QQmlApplicationEngine trayEngine;
    GuiTest::RecordingUrlOpener browser;
    Folder *folder = nullptr;
};

constexpr auto callDialog = TrayDialogsFixture::Kind::Call;

} // namespace

Q_DECLARE_METATYPE(TrayDialogsFixture::Kind)

class TestTrayDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The dialog receives the notification's data before it completes, and one id gets one dialog
    // per run, also after the first was declined.
    void callDialogOncePerNotification()
    {
        TrayDialogsFixture fixture;
        Systray *tray = Systray::instance();
        const qint64 id = 4711;
        tray->createCallDialog(TrayDialogsFixture::call(id), fixture.accountState);
        tray->createCallDialog(TrayDialogsFixture::call(id), fixture.accountState);
        QList<QQuickWindow *> dialogs = TrayDialogsFixture::windows(callDialog);
        QCOMPARE(dialogs.size(), 1);
        QQuickWindow *dialog = dialogs.first();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->width(), 240);
        QVERIFY(dialog->flags() & Qt::WindowStaysOnTopHint);
        QVERIFY(dialog->flags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog->property("subject").toString(), QStringLiteral("Bob would like to talk with you"));
        QCOMPARE(dialog->property("link").toUrl(), QUrl(QStringLiteral("https://cloud.example.org/call/tok")));
        QCOMPARE(dialog->property("accountState").value<AccountState *>(), fixture.accountState.data());
        const QVariantMap parlo = dialog->property("parloNotificationData").toMap();
        QCOMPARE(parlo.value(QStringLiteral("conversationToken")).toString(), QStringLiteral("tok"));
        QCOMPARE(parlo.value(QStringLiteral("userAvatar")).toString(), QString());
        const QVariantList links = dialog->property("links").toList();
        QCOMPARE(links.size(), 2);
        QCOMPARE(links.first().toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Answer call"));
        QCOMPARE(links.first().toMap().value(QStringLiteral("primary")).toBool(), true);
        QCOMPARE(links.last().toMap().value(QStringLiteral("verb")).toString(), QStringLiteral("DELETE"));
        // Only web links answer; the checker watches the conversation of the call.
        QCOMPARE(TrayDialogsFixture::visibleItems(dialog, QStringLiteral("answerButton")).size(), 1);
        auto *checker = dialog->findChild<QObject *>(QStringLiteral("callStateChecker"));
        QVERIFY(checker);
        QCOMPARE(checker->property("token").toString(), QStringLiteral("tok"));
        QVERIFY(checker->property("checking").toBool());
        // Without a picture of the caller, the chat icon.
        QVERIFY(TrayDialogsFixture::visibleItems(dialog, QStringLiteral("callerAvatar")).isEmpty());
        QCOMPARE(TrayDialogsFixture::visibleItems(dialog, QStringLiteral("chatIcon")).size(), 1);

        const QList<QQuickItem *> decline = TrayDialogsFixture::visibleItems(dialog, QStringLiteral("declineButton"));
        QCOMPARE(decline.size(), 1);
        QVERIFY(QMetaObject::invokeMethod(decline.first(), "clicked"));
        QVERIFY(TrayDialogsFixture::allGone(callDialog));
        QVERIFY(fixture.browser.opened.isEmpty());

        tray->createCallDialog(TrayDialogsFixture::call(id), fixture.accountState);
        QCoreApplication::processEvents();
        QVERIFY(TrayDialogsFixture::windows(callDialog).isEmpty());
        QVERIFY(tray->notifiedCalls().contains(id));
    }

    // Answering opens the call's web link in the browser and ends the dialog; anything but a web
    // page is not opened.
    void answerOpensTheCall_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");

        QTest::newRow("https") << "https://cloud.example.org/call/tok" << true;
        QTest::newRow("http") << "http://cloud.example.org/call/tok" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
    }

    void answerOpensTheCall()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        TrayDialogsFixture fixture;
        static qint64 id = 100;
        Systray::instance()->createCallDialog(TrayDialogsFixture::call(++id, link), fixture.accountState);
        const QList<QQuickWindow *> dialogs = TrayDialogsFixture::windows(callDialog);
        QCOMPARE(dialogs.size(), 1);
        const QList<QQuickItem *> answer
            = TrayDialogsFixture::visibleItems(dialogs.first(), QStringLiteral("answerButton"));
        QCOMPARE(answer.size(), 1);
        QCOMPARE(answer.first()->property("text").toString(), QStringLiteral("Answer call"));
        QVERIFY(QMetaObject::invokeMethod(answer.first(), "clicked"));
        QVERIFY(TrayDialogsFixture::allGone(callDialog));
        QCOMPARE(fixture.browser.opened, opened ? QList<QUrl> {QUrl(link)} : QList<QUrl> {});
    }

    // Answering is the primary button and declining the secondary one, in either palette.
    void callDialogButtonLooks()
    {
        TrayDialogsFixture fixture;
        Systray::instance()->createCallDialog(TrayDialogsFixture::call(250), fixture.accountState);
        const QList<QQuickWindow *> dialogs = TrayDialogsFixture::windows(callDialog);
        QCOMPARE(dialogs.size(), 1);
        const QList<QQuickItem *> answer
            = TrayDialogsFixture::visibleItems(dialogs.first(), QStringLiteral("answerButton"));
        const QList<QQuickItem *> decline
            = TrayDialogsFixture::visibleItems(dialogs.first(), QStringLiteral("declineButton"));
        QCOMPARE(answer.size(), 1);
        QCOMPARE(decline.size(), 1);
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            QCOMPARE(GuiTest::pillLook(answer.first()), QStringLiteral("primary"));
            QCOMPARE(GuiTest::pillLook(decline.first()), QStringLiteral("secondary"));
        }
        StyleTest::setDarkMode(false);
        QVERIFY(QMetaObject::invokeMethod(decline.first(), "clicked"));
        QVERIFY(TrayDialogsFixture::allGone(callDialog));
    }

    // The small frameless windows are whole without a compositor: opaque to their corners, and
    // with an edge that stands out from their background, light and dark.
    void framelessDialogsShowTheirEdge()
    {
        TrayDialogsFixture fixture;
        Systray::instance()->createCallDialog(TrayDialogsFixture::call(260), fixture.accountState);
        Systray::instance()->createEditFileLocallyLoadingDialog(QStringLiteral("Quarterly report.odt"));
        const auto closeEditDialog = qScopeGuard([] { Systray::instance()->destroyEditFileLocallyLoadingDialog(); });
        QQmlComponent component(Systray::instance()->trayEngine(),
            QUrl(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml")));
        const std::unique_ptr<QObject> tokenDialog(component.create());
        QVERIFY2(tokenDialog, qPrintable(component.errorString()));
        const QList<QQuickWindow *> calls = TrayDialogsFixture::windows(callDialog);
        QCOMPARE(calls.size(), 1);
        QList<QQuickWindow *> dialogs {calls.first(), qobject_cast<QQuickWindow *>(tokenDialog.get())};
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (window->objectName() == QStringLiteral("editFileLocallyLoadingDialog"))
                dialogs.append(qobject_cast<QQuickWindow *>(window));
        QCOMPARE(dialogs.size(), 3);
        for (const bool dark : {false, true}) {
            StyleTest::setDarkMode(dark);
            for (QQuickWindow *dialog : std::as_const(dialogs)) {
                QVERIFY(dialog);
                dialog->show();
                QVERIFY(QTest::qWaitForWindowExposed(dialog));
                const QImage image = dialog->grabWindow();
                const QString name = dialog->objectName() + (dark ? QStringLiteral(" dark") : QStringLiteral(" light"));
                const int middle = image.height() / 2;
                for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1)})
                    QVERIFY2(image.pixelColor(corner).alpha() == 255, qPrintable(name));
                QVERIFY2(StyleTest::contrastRatio(image.pixelColor(0, middle), image.pixelColor(3, middle)) >= 3.0,
                    qPrintable(name));
            }
        }
        StyleTest::setDarkMode(false);
    }

    // The call state checker ends the ringing when the call was answered elsewhere or ended.
    void checkerEndsTheDialog()
    {
        TrayDialogsFixture fixture;
        Systray::instance()->createCallDialog(TrayDialogsFixture::call(200), fixture.accountState);
        const QList<QQuickWindow *> dialogs = TrayDialogsFixture::windows(callDialog);
        QCOMPARE(dialogs.size(), 1);
        auto *checker = dialogs.first()->findChild<QObject *>(QStringLiteral("callStateChecker"));
        QVERIFY(checker);
        QVERIFY(QMetaObject::invokeMethod(checker, "stopNotifying"));
        QVERIFY(TrayDialogsFixture::allGone(callDialog));
    }

    // The dialog rings from when it shows, the call sound 9 times, and stops ringing and checking
    // once, however it closes.
    void ringsUntilClosed_data()
    {
        QTest::addColumn<QString>("closedBy");

        QTest::newRow("decline") << "declineButton";
        QTest::newRow("answer") << "answerButton";
        QTest::newRow("call ended") << "callStateChecker";
        QTest::newRow("window manager") << QString();
        QTest::newRow("escape") << QStringLiteral("escape");
    }

    void ringsUntilClosed()
    {
        QFETCH(QString, closedBy);
        TrayDialogsFixture fixture;
        static qint64 id = 500;
        Systray::instance()->createCallDialog(TrayDialogsFixture::call(++id), fixture.accountState);
        const QList<QQuickWindow *> dialogs = TrayDialogsFixture::windows(callDialog);
        QCOMPARE(dialogs.size(), 1);
        QQuickWindow *dialog = dialogs.first();
        const QString ring = QStringLiteral("play qrc:///client/theme/call-notification.wav 9");
        QCOMPARE(fixture.sound.events(), QStringList {ring});
        auto *ringtone = dialog->findChild<QObject *>(QStringLiteral("ringtone"));
        QVERIFY(ringtone);
        QVERIFY(ringtone->property("playing").toBool());
        auto *checker = dialog->findChild<QObject *>(QStringLiteral("callStateChecker"));
        QVERIFY(checker);
        QSignalSpy checking(checker, SIGNAL(checkingChanged()));

        if (closedBy.isEmpty()) {
            QCloseEvent close;
            QCoreApplication::sendEvent(dialog, &close);
        } else if (closedBy == QLatin1String("escape")) {
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else if (closedBy == QLatin1String("callStateChecker")) {
            QVERIFY(QMetaObject::invokeMethod(checker, "stopNotifying"));
        } else {
            const QList<QQuickItem *> buttons = TrayDialogsFixture::visibleItems(dialog, closedBy);
            QCOMPARE(buttons.size(), 1);
            QVERIFY(QMetaObject::invokeMethod(buttons.first(), "clicked"));
        }
        QCOMPARE(checking.size(), 1);
        QVERIFY(TrayDialogsFixture::allGone(callDialog));
        QCOMPARE(fixture.sound.events(), (QStringList {ring, QStringLiteral("stop")}));
    }

    // The desktop's audio output on a session without a sound server: the dialog opens, "rings"
    // and closes without a warning of QML or of the media layer.
    void ringsSilentlyWithoutSoundServer()
    {
        TrayDialogsFixture fixture;
        SoundOutput::install(nullptr);
        qputenv("PULSE_SERVER", "unix:/nonexistent/merrixdesk-test-sound");
        QTest::failOnWarning(QRegularExpression(QStringLiteral("\\.qml|qrc:|[Aa]udio|[Pp]ulse|[Ss]ound")));
        TestHelpers::LogRecorder log;
        Systray::instance()->createCallDialog(TrayDialogsFixture::call(600), fixture.accountState);
        const QList<QQuickWindow *> dialogs = TrayDialogsFixture::windows(callDialog);
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(dialogs.first()->findChild<QObject *>(QStringLiteral("ringtone"))->property("playing").toBool());
        const QList<QQuickItem *> decline
            = TrayDialogsFixture::visibleItems(dialogs.first(), QStringLiteral("declineButton"));
        QCOMPARE(decline.size(), 1);
        QVERIFY(QMetaObject::invokeMethod(decline.first(), "clicked"));
        QVERIFY(TrayDialogsFixture::allGone(callDialog));
        QCOMPARE(log.lines().filter(QStringLiteral("No audio output, not playing")).size(), 1);
    }

    // Without a tray engine nothing rings, and the notification may ring once the engine exists.
    void callDialogNeedsTheEngine()
    {
        TrayDialogsFixture fixture;
        Systray *tray = Systray::instance();
        {
            QQmlApplicationEngine gone;
            tray->setTrayEngine(&gone);
        }
        QVERIFY(!tray->trayEngine());
        tray->createCallDialog(TrayDialogsFixture::call(300), fixture.accountState);
        QVERIFY(!tray->notifiedCalls().contains(300));
        tray->setTrayEngine(&fixture.trayEngine);
        tray->createCallDialog(TrayDialogsFixture::call(300), fixture.accountState);
        QCOMPARE(TrayDialogsFixture::windows(callDialog).size(), 1);
    }

    // A dialog whose QML fails to load rings nothing and leaves the notification free, so that a
    // later notification with that id rings.
    void brokenCallDialogRingsLater()
    {
        TrayDialogsFixture fixture;
        Systray *tray = Systray::instance();
        struct Missing : QQmlAbstractUrlInterceptor
        {
            QUrl intercept(const QUrl &url, DataType) override
            {
                return url.path().endsWith(QLatin1String("CallNotificationDialog.qml"))
                    ? QUrl(QStringLiteral("qrc:/no/such/CallNotificationDialog.qml"))
                    : url;
            }
        } missing;
        tray->trayEngine()->addUrlInterceptor(&missing);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No such file")));
        tray->createCallDialog(TrayDialogsFixture::call(400), fixture.accountState);
        QVERIFY(TrayDialogsFixture::windows(callDialog).isEmpty());
        QVERIFY(!tray->notifiedCalls().contains(400));
        tray->trayEngine()->removeUrlInterceptor(&missing);
        tray->trayEngine()->clearComponentCache();
        tray->createCallDialog(TrayDialogsFixture::call(400), fixture.accountState);
        QCOMPARE(TrayDialogsFixture::windows(callDialog).size(), 1);
        QVERIFY(tray->notifiedCalls().contains(400));
    }

    // One file details window per path: the open one is raised; a window of another path leaves the
    // list open; hidden windows are destroyed at the next raise.
    void fileDetailsWindows()
    {
        TrayDialogsFixture fixture;
        Systray *tray = Systray::instance();
        const QString first = fixture.folder->path() + QStringLiteral("a.txt");
        const QString second = fixture.folder->path() + QStringLiteral("b.txt");
        QVERIFY(FolderFixture::writeFile(first, "a"));
        QVERIFY(FolderFixture::writeFile(second, "b"));
        const auto detailsWindows = [] { return TrayDialogsFixture::windows(TrayDialogsFixture::Kind::FileDetails); };

        QVERIFY(!tray->raiseDialogs());
        tray->createFileDetailsDialog(first);
        QCOMPARE(detailsWindows().size(), 1);
        QQuickWindow *firstWindow = detailsWindows().first();
        QVERIFY(firstWindow->isVisible());
        QCOMPARE(firstWindow->property("localPath").toString(), first);
        QCOMPARE(firstWindow->property("accountState").value<AccountState *>(), fixture.accountState.data());

        tray->createFileDetailsDialog(first);
        QCOMPARE(detailsWindows().size(), 1);

        tray->createFileDetailsDialog(second);
        QCOMPARE(detailsWindows().size(), 2);
        // The first window stays open, but only the second one is the tray's now.
        QVERIFY(firstWindow->isVisible());
        QVERIFY(tray->raiseDialogs());
        QQuickWindow *secondWindow = nullptr;
        for (QQuickWindow *window : detailsWindows()) {
            if (window != firstWindow)
                secondWindow = window;
        }
        QVERIFY(secondWindow);
        QPointer<QQuickWindow> hidden(secondWindow);
        secondWindow->hide();
        QVERIFY(!tray->raiseDialogs());
        QTRY_VERIFY(!hidden);
        QVERIFY(firstWindow->isVisible());
        delete firstWindow;
    }

    // The share and activity commands open the window and then ask for their page; outside the sync
    // folders only the warning and the page request remain.
    void sharePageRequests_data()
    {
        QTest::addColumn<bool>("insideFolder");
        QTest::addColumn<bool>("share");

        QTest::newRow("share") << true << true;
        QTest::newRow("activity") << true << false;
        QTest::newRow("share outside the folders") << false << true;
    }

    void sharePageRequests()
    {
        QFETCH(bool, insideFolder);
        QFETCH(bool, share);
        TrayDialogsFixture fixture;
        Systray *tray = Systray::instance();
        const QString path
            = insideFolder ? fixture.folder->path() + QStringLiteral("c.txt") : QStringLiteral("/tmp/c.txt");
        if (insideFolder)
            QVERIFY(FolderFixture::writeFile(path, "c"));
        QSignalSpy pages(tray, &Systray::showFileDetailsPage);
        TestHelpers::LogRecorder log;
        if (share)
            tray->createShareDialog(path);
        else
            tray->createFileActivityDialog(path);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.first().at(0).toString(), path);
        QCOMPARE(pages.first().at(1).value<Systray::FileDetailsPage>(),
            share ? Systray::FileDetailsPage::Sharing : Systray::FileDetailsPage::Activity);
        const QList<QQuickWindow *> opened = TrayDialogsFixture::windows(TrayDialogsFixture::Kind::FileDetails);
        QCOMPARE(opened.size(), insideFolder ? 1 : 0);
        QCOMPARE(log.lines().filter(QStringLiteral("no responsible folder found")).size(), insideFolder ? 0 : 1);
        qDeleteAll(opened);
    }

    // An empty path shows nothing and logs nothing.
    void presentShareViewWithoutPath()
    {
        TrayDialogsFixture fixture;
        QSignalSpy details(Systray::instance(), &Systray::showFileDetails);
        TestHelpers::LogRecorder log;
        Systray::instance()->presentShareViewInTray(QString());
        QVERIFY(details.isEmpty());
        QVERIFY(log.lines().filter(QStringLiteral("file details")).isEmpty());
    }

    // File actions windows get the account and the paths; failures are logged and open nothing.
    void fileActionsWindows()
    {
        TrayDialogsFixture fixture;
        Systray *tray = Systray::instance();
        const QString path = fixture.folder->path() + QStringLiteral("Reports/d.txt");
        TestHelpers::LogRecorder log;
        tray->showFileActionsDialog(path);
        QList<QQuickWindow *> opened = TrayDialogsFixture::windows(TrayDialogsFixture::Kind::FileActions);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first()->property("accountState").value<AccountState *>(), fixture.accountState.data());
        QCOMPARE(opened.first()->property("localPath").toString(), path);
        QCOMPARE(opened.first()->property("shortLocalPath").toString(), QStringLiteral("d.txt"));
        QCOMPARE(opened.first()->property("fileId").toString(), QString());
        qDeleteAll(opened);

        tray->showFileActionsDialog(QStringLiteral("/tmp/elsewhere.txt"));
        tray->slotShowFileProviderFileActionsDialog(
            QStringLiteral("42"), path, QStringLiteral("/Reports/d.txt"), QStringLiteral("no-such-domain"));
        tray->createFileActionsDialogWithAccountState(path, nullptr, {}, {});
        QVERIFY(TrayDialogsFixture::windows(TrayDialogsFixture::Kind::FileActions).isEmpty());
        QCOMPARE(log.lines().filter(QStringLiteral("no responsible folder found")).size(), 1);
        QCOMPARE(log.lines().filter(QStringLiteral("no account found for domain identifier")).size(), 1);
        QCOMPARE(log.lines().filter(QStringLiteral("no account state provided")).size(), 1);
    }

    // Every request opens a new conflicts window with the list.
    void conflictsWindows()
    {
        TrayDialogsFixture fixture;
        Systray::instance()->createResolveConflictsDialog({TrayDialogsFixture::conflict()});
        Systray::instance()->createResolveConflictsDialog({TrayDialogsFixture::conflict()});
        const QList<QQuickWindow *> opened = TrayDialogsFixture::windows(TrayDialogsFixture::Kind::Conflicts);
        QCOMPARE(opened.size(), 2);
        for (QQuickWindow *window : opened) {
            QVERIFY(window->isVisible());
            // The list as QML holds it.
            QCOMPARE(window->property("allConflicts").value<QJSValue>().property(QStringLiteral("length")).toInt(), 1);
        }
    }

    void conflictsWindowCloses_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("resolve") << QStringLiteral("resolveButton");
        QTest::newRow("cancel") << QStringLiteral("cancelButton");
        QTest::newRow("escape") << QString();
    }

    // Resolve, Cancel and Escape close the conflicts window, and it goes through the tray that
    // made it: QML may not destroy a window made from C++.
    void conflictsWindowCloses()
    {
        QFETCH(QString, way);
        TrayDialogsFixture fixture;
        TestHelpers::LogRecorder log;
        Systray::instance()->createResolveConflictsDialog({TrayDialogsFixture::conflict()});
        const QList<QQuickWindow *> opened = TrayDialogsFixture::windows(TrayDialogsFixture::Kind::Conflicts);
        QCOMPARE(opened.size(), 1);
        QQuickWindow *window = opened.first();
        QVERIFY(QTest::qWaitForWindowActive(window));
        if (way.isEmpty()) {
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            const QList<QQuickItem *> buttons = TrayDialogsFixture::visibleItems(window, way);
            QCOMPARE(buttons.size(), 1);
            QVERIFY(QMetaObject::invokeMethod(buttons.first(), "clicked"));
        }
        QVERIFY(TrayDialogsFixture::allGone(TrayDialogsFixture::Kind::Conflicts));
        QVERIFY2(log.lines().filter(QStringLiteral("indestructible")).isEmpty(), qPrintable(log.lines().join(u'\n')));
    }

    void conflictsWindowByKeyboard_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Tab goes through the conflicts window's check boxes to its buttons, and whatever has the
    // focus shows a ring of two pixels that stands out by 3:1 from the window.
    void conflictsWindowByKeyboard()
    {
        QFETCH(bool, dark);
        StyleTest::setDarkMode(dark);
        const auto restore = qScopeGuard([] { StyleTest::setDarkMode(false); });
        TrayDialogsFixture fixture;
        Systray::instance()->createResolveConflictsDialog({TrayDialogsFixture::conflict()});
        const QList<QQuickWindow *> opened = TrayDialogsFixture::windows(TrayDialogsFixture::Kind::Conflicts);
        QCOMPARE(opened.size(), 1);
        QQuickWindow *window = opened.first();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QStringList reached;
        // Two check boxes for all, two of the conflict's row, the two buttons.
        for (int press = 0; press < 6; ++press) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem *focused = window->activeFocusItem();
            QVERIFY(focused);
            QVERIFY2(focused->property("visualFocus").toBool(), focused->metaObject()->className());
            reached.append(focused->objectName());
            const QString problem = GuiTest::focusRingProblem(focused);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            // The ring stands out from the window itself.
            const QQuickItem *ring = GuiTest::findItem(focused, QStringLiteral("focusRing"));
            const QPoint left = ring->mapToScene(QPointF(0, ring->height() / 2)).toPoint();
            QVERIFY(
                StyleTest::contrastRatio(window->color(), window->grabWindow().pixelColor(left - QPoint(1, 0))) < 1.1);
        }
        QCOMPARE(reached.first(), QStringLiteral("allLocalVersions"));
        QCOMPARE(reached.mid(4), QStringList({QStringLiteral("resolveButton"), QStringLiteral("cancelButton")}));
    }

    void escapeClosesTheWindow_data()
    {
        QTest::addColumn<TrayDialogsFixture::Kind>("kind");
        QTest::newRow("file details") << TrayDialogsFixture::Kind::FileDetails;
        QTest::newRow("file actions") << TrayDialogsFixture::Kind::FileActions;
    }

    // Escape closes the tray's file windows as it closes every dialog.
    void escapeClosesTheWindow()
    {
        QFETCH(TrayDialogsFixture::Kind, kind);
        TrayDialogsFixture fixture;
        Systray *tray = Systray::instance();
        const QString path = fixture.folder->path() + QStringLiteral("a.txt");
        QVERIFY(FolderFixture::writeFile(path, "a"));
        switch (kind) {
        case TrayDialogsFixture::Kind::FileDetails:
            tray->createFileDetailsDialog(path);
            break;
        case TrayDialogsFixture::Kind::FileActions:
            tray->showFileActionsDialog(path);
            break;
        case TrayDialogsFixture::Kind::Call:
        case TrayDialogsFixture::Kind::Conflicts:
            QFAIL("a window with ways out of its own");
        }
        const QList<QQuickWindow *> opened = TrayDialogsFixture::windows(kind);
        QCOMPARE(opened.size(), 1);
        const QPointer<QQuickWindow> window = opened.first();
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window || !window->isVisible());
        delete window;
    }

    // The dialogs still open when the engine goes are destroyed while the tray's engine still
    // works: as its children they would go only after its teardown dropped its contexts.
    void dialogsGoBeforeTheirEngine()
    {
        TrayDialogsFixture fixture;
        auto *engine = new QQmlApplicationEngine;
        Systray *tray = Systray::instance();
        tray->setTrayEngine(engine);
        tray->createCallDialog(TrayDialogsFixture::call(500), fixture.accountState);
        tray->createResolveConflictsDialog({TrayDialogsFixture::conflict()});
        QList<QQuickWindow *> dialogs = TrayDialogsFixture::windows(callDialog);
        dialogs.append(TrayDialogsFixture::windows(TrayDialogsFixture::Kind::Conflicts));
        QCOMPARE(dialogs.size(), 2);
        // The engine's teardown deletes its root context.
        const QPointer<QQmlContext> engineContext = tray->trayEngine()->rootContext();
        int goneAlive = 0;
        for (QQuickWindow *dialog : std::as_const(dialogs)) {
            connect(dialog, &QObject::destroyed, this, [&goneAlive, engineContext] {
                if (engineContext && engineContext->isValid())
                    ++goneAlive;
            });
        }
        delete engine;
        QCOMPARE(goneAlive, 2);
        QVERIFY(TrayDialogsFixture::windows(callDialog).isEmpty());
        tray->setTrayEngine(&fixture.trayEngine);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestTrayDialogs)
#include "testtraydialogs.moc"
