// The account set-up against the test server on a real socket: the server address page, the status
// probe and its redirect rules, the browser and password logins, the terms of service, the folder
// options and what is registered at the end; and the ways the set-up ends and syncing running again.
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "accounts/termsofservicechecker.h"
#include "common/syncjournaldb.h"
#include "common/timings.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "configfolders.h"
#include "creds/flow2authwidget.h"
#include "creds/httpcredentials.h"
#include "creds/webflowcredentials.h"
#include "dialogs/addcertificatedialog.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/foldersyncqueue.h"
#include "guitestmain.h"
#include "inmemorykeychain.h"
#include "jobs/probes/checkserverjob.h"
#include "logintesthelpers.h"
#include "messageboxanswer.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"
#include "platformfakes.h"
#include "testcertificate.h"
#include "wizard/briveladvancedsetuppage.h"
#include "wizard/brivelhttpcredspage.h"
#include "wizard/brivelsetuppage.h"
#include "wizard/brivelsetupwizard.h"
#include "wizard/brivelwizard.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/termsofservicecheckwidget.h"
#include "wizard/termsofservicewizardpage.h"
#include "wizard/wizardcommon.h"
#include "wizardtesthelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace Qiv;
using namespace Qiv::Testing;
using namespace std::chrono_literals;

/// Stands in for the application's slot that the set-up reports to.
class DoneReceiver : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
    QList<bool> syncEnabledWhenDone;

public Q_SLOTS:
    void slotBrivelWizardDone(int result)
    {
        results.append(result);
        syncEnabledWhenDone.append(FolderMan::instance()->syncQueue()->isEnabled());
    }
};

namespace {

using namespace WizardCommon;

/// Every log line of a scope.
struct LogCapture
{
    LogCapture()
    {
        capture = this;
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { capture->lines.append(message); });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        capture = nullptr;
    }
    [[nodiscard]] bool mentions(const QString &text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&text](const QString &line) { return line.contains(text); });
    }
    static inline LogCapture *capture = nullptr;
    QtMessageHandler previous;
    QStringList lines;
};

} // namespace

class TestSetupWizard : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LoginTestEnvironment> _environment;
    std::unique_ptr<Timings::Override> _checkTimings;
    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<QTemporaryDir> _localRoot;
    std::unique_ptr<GuiTest::RecordingUrlOpener> _browser;
    std::unique_ptr<DoneReceiver> _receiver;

    BrivelSetupWizard *startSetup()
    {
        BrivelSetupWizard::runWizard(_folderMan.get(), AccountManager::instance(), _receiver.get(),
            [receiver = _receiver.get()](int result) { receiver->slotBrivelWizardDone(result); });
        return BrivelSetupWizard::current();
    }

    /// Types the address on the server page and waits until the wizard left it (or reported an error).
    static bool submitAddress(BrivelWizard *wizard, const QString &address)
    {
        wizard->serverPage()->urlEdit()->setText(address);
        wizard->next();
        return QTest::qWaitFor([wizard] {
            return wizard->currentId() != PageIdServer || !wizard->serverPage()->errorLabel()->isHidden();
        });
    }

    /// Logs in through the browser page and waits for the next page.
    static bool browserLogin(ModelServer &server, BrivelWizard *wizard)
    {
        if (wizard->currentId() != PageIdBrowserLogin)
            return false;
        // The countdown has started once the login link is at hand.
        if (!QTest::qWaitFor(
                [wizard] { return !wizard->browserLoginPage()->widget()->flow()->authorisationLink().isEmpty(); }))
            return false;
        server.model.loginFlow().grant();
        // Coming back from the browser polls at once.
        Q_EMIT wizard->onActivate();
        return QTest::qWaitFor([wizard] { return wizard->currentId() != PageIdBrowserLogin; });
    }

    /// From the consent notice to the folder options page.
    static void agree(BrivelWizard *wizard)
    {
        if (wizard->currentId() == PageIdDataProtection)
            wizard->currentPage()->findChild<QAbstractButton *>(QStringLiteral("agreeButton"))->click();
    }

    /// A set-up logged in with the password, on the folder options page.
    BrivelWizard *reachFolderOptions(ModelServer &server)
    {
        BrivelWizard *wizard = startSetup()->wizard();
        if (!submitAddress(wizard, server.url().toString()))
            return nullptr;
        wizard->passwordPage()->userEdit()->setText(QStringLiteral("alice"));
        wizard->passwordPage()->passwordEdit()->setText(QStringLiteral("secret"));
        wizard->next();
        if (!QTest::qWaitFor([wizard] { return wizard->currentId() == PageIdFolderOptions; }))
            return nullptr;
        return wizard;
    }

    /// Chooses the local folder and connects; true when the set-up ended accepted.
    bool connectFolder(BrivelWizard *wizard, const QString &folder)
    {
        wizard->setProperty("localFolder", folder);
        wizard->folderOptionsPage()->initializePage();
        wizard->next();
        return QTest::qWaitFor([this] { return !_receiver->results.isEmpty(); });
    }

    QString localFolder(const QString &name) const { return _localRoot->path() + QLatin1Char('/') + name; }

    static ModelServer *makeServer(bool browserLogin, TestServer::Scheme scheme = TestServer::Scheme::Http)
    {
        const auto server = new ModelServer(scheme);
        // Servers with a browser login answer their root with a page instead of a challenge.
        if (browserLogin)
            server->model.probes().rootChallenge.clear();
        return server;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _environment = std::make_unique<LoginTestEnvironment>();
        QVERIFY(_environment->isValid());
        // The accounts' periodic connection checks never come by themselves.
        Timings timings = Timings::current();
        timings.connectionCheckInterval = 1h;
        // Nor are folders scheduled by time.
        timings.folderSchedulerTick = 1h;
        _checkTimings = std::make_unique<Timings::Override>(timings);
        _folderMan = std::make_unique<FolderMan>();
    }

    void init()
    {
        _localRoot = std::make_unique<QTemporaryDir>();
        // One fake at a time: the old one uninstalls itself when it goes.
        _browser.reset();
        _browser = std::make_unique<GuiTest::RecordingUrlOpener>();
        _receiver = std::make_unique<DoneReceiver>();
    }

    void cleanup()
    {
        if (BrivelSetupWizard *flow = BrivelSetupWizard::current())
            delete flow;
        _folderMan->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        QTRY_VERIFY(!BrivelSetupWizard::current());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _receiver.reset();
    }

    void cleanupTestCase() { _folderMan.reset(); }

    void addressNormalisation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("afterEditing");

        QTest::newRow("plain") << "cloud.example"
                               << "cloud.example"
                               << "https://cloud.example";
        QTest::newRow("http stays") << "http://cloud.example"
                                    << "http://cloud.example"
                                    << "http://cloud.example";
        QTest::newRow("index.php") << "https://cloud.example/index.php"
                                   << "https://cloud.example/"
                                   << "https://cloud.example/";
        QTest::newRow("upper-case Index.php stays") << "https://cloud.example/Index.php"
                                                    << "https://cloud.example/Index.php"
                                                    << "https://cloud.example/Index.php";
        QTest::newRow("WebDAV path and index.php") << "https://cloud.example/remote.php/dav/files/index.php"
                                                   << "https://cloud.example"
                                                   << "https://cloud.example";
        QTest::newRow("no scheme, a path") << "cloud.example/sub"
                                           << "cloud.example/sub"
                                           << "https://cloud.example/sub";
    }

    // What the field shows while typing and once editing ended.
    void addressNormalisation()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, afterEditing);
        BrivelSetupWizard *flow = startSetup();
        QLineEdit *edit = flow->wizard()->serverPage()->urlEdit();
        edit->setText(typed);
        QCOMPARE(edit->text(), shown);
        Q_EMIT edit->editingFinished();
        QCOMPARE(edit->text(), afterEditing);
    }

    // Keys typed through the window reach the field that has the focus, whatever the page's
    // completeness does on the way; "https://" comes in front only once the user leaves the field, and
    // Enter goes on.
    void typingThroughTheWindow()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        BrivelWizard *wizard = startSetup()->wizard();
        wizard->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(wizard));
        QWindow *window = wizard->windowHandle();
        const auto type = [window](const QString &text) {
            for (const QChar c : text)
                QTest::keyClick(window, c.toLatin1());
        };
        QLineEdit *address = wizard->serverPage()->urlEdit();
        QCOMPARE(QApplication::focusWidget(), address);
        type(QStringLiteral("cloud.example"));
        QCOMPARE(address->text(), QStringLiteral("cloud.example"));
        QCOMPARE(QApplication::focusWidget(), address);
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != address);
        QCOMPARE(address->text(), QStringLiteral("https://cloud.example"));

        // Emptied, the page is incomplete again; the field keeps the keyboard all the same.
        address->setFocus();
        address->selectAll();
        QTest::keyClick(window, Qt::Key_Backspace);
        QCOMPARE(QApplication::focusWidget(), address);
        type(server->url().toString());
        QCOMPARE(address->text(), server->url().toString());
        QCOMPARE(QApplication::focusWidget(), address);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(wizard->currentId(), int(PageIdPasswordLogin));

        BrivelHttpCredsPage *page = wizard->passwordPage();
        QTRY_COMPARE(QApplication::focusWidget(), page->userEdit());
        type(QStringLiteral("alice"));
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), page->passwordEdit());
        type(QStringLiteral("secret"));
        QCOMPARE(page->userEdit()->text(), QStringLiteral("alice"));
        QCOMPARE(page->passwordEdit()->text(), QStringLiteral("secret"));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(wizard->currentId(), int(PageIdFolderOptions));
        // The page's hint wraps in the room it has rather than losing its middle.
        const auto *path = wizard->folderOptionsPage()->findChild<QLabel *>(QStringLiteral("filePathLabel"));
        QVERIFY(path);
        QCOMPARE(path->text(), QStringLiteral("Choose where to sync your files"));
    }

    // A display name longer than its column is shortened at its end, with an ellipsis, rather than
    // cut on both sides.
    void longDisplayNameIsElided()
    {
        ServerModel::Options options = ServerModel::defaultOptions();
        options.displayName = QStringLiteral("Alexandra Konstantinopoulou-Wolkenstein von Hohenberg-Schwarzach");
        ModelServer server(TestServer::Scheme::Http, options);
        QVERIFY(server.listening);
        BrivelWizard *wizard = reachFolderOptions(server);
        QVERIFY(wizard);
        const auto *name = wizard->folderOptionsPage()->findChild<QLabel *>(QStringLiteral("userNameLabel"));
        QVERIFY(name);
        QTRY_VERIFY2(name->text().endsWith(QChar(0x2026)), qPrintable(name->text()));
        QVERIFY(options.displayName.startsWith(name->text().chopped(1)));
        QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->contentsRect().width());
    }

    // The wizard stays within the free part of the screen at any scale; the folder options page
    // scrolls to its last choice rather than grow past the screen's edge.
    void folderOptionsFitTheScreen()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        const QRect available = wizard->screen()->availableGeometry();
        QVERIFY2(wizard->width() <= available.width() && wizard->height() <= available.height(),
            qPrintable(QStringLiteral("%1 × %2 on %3 × %4")
                           .arg(wizard->width())
                           .arg(wizard->height())
                           .arg(available.width())
                           .arg(available.height())));
        auto *scrollArea
            = wizard->folderOptionsPage()->findChild<QScrollArea *>(QStringLiteral("folderOptionsScrollArea"));
        QVERIFY(scrollArea);
        auto *last = wizard->folderOptionsPage()->findChild<QRadioButton *>(QStringLiteral("rSelectiveSync"));
        QVERIFY(last && !last->isHidden());
        scrollArea->ensureWidgetVisible(last);
        QTRY_VERIFY(!last->visibleRegion().isEmpty());
    }

    // Tab goes from control to control of the folder options, each showing its focus ring: the
    // area that scrolls them is no stop of its own, where the focus would show nothing.
    void folderOptionsTabStops()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        wizard->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(wizard));
        const auto *scrollArea
            = wizard->folderOptionsPage()->findChild<QScrollArea *>(QStringLiteral("folderOptionsScrollArea"));
        QVERIFY(scrollArea);
        for (int press = 0; press < 12; ++press) {
            QTest::keyClick(wizard->windowHandle(), Qt::Key_Tab);
            const QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            QVERIFY2(focused != scrollArea && focused != scrollArea->viewport() && focused != scrollArea->widget(),
                qPrintable(QStringLiteral("Tab %1 stops on the scrolling area").arg(press + 1)));
        }
    }

    // Tab goes round every control of the browser login page and the wizard's buttons in reading
    // order, top to bottom and left to right, each in sight when it has the focus.
    void browserLoginTabOrder()
    {
        std::unique_ptr<ModelServer> server(makeServer(true));
        QVERIFY(server->listening);
        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server->url().toString()));
        QCOMPARE(wizard->currentId(), int(PageIdBrowserLogin));
        QTRY_COMPARE(_browser->opened.size(), 1);
        wizard->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(wizard));

        QList<QWidget *> controls;
        for (QWidget *widget : wizard->findChildren<QWidget *>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled())
                controls.append(widget);
        }
        // A row's controls of different heights share their middle.
        const auto place
            = [wizard](const QWidget *widget) { return widget->mapTo(wizard, QPoint(0, widget->height() / 2)); };
        std::sort(controls.begin(), controls.end(), [&place](const QWidget *a, const QWidget *b) {
            const QPoint pa = place(a);
            const QPoint pb = place(b);
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        const auto names = [](const QList<QWidget *> &widgets) {
            QStringList list;
            for (const QWidget *widget : widgets) {
                const auto *button = qobject_cast<const QAbstractButton *>(widget);
                list.append(widget->objectName() + QLatin1Char('/') + (button ? button->text() : QString()));
            }
            return list;
        };
        const QWidget *page = wizard->browserLoginPage()->widget();
        QVERIFY(controls.contains(page->findChild<QWidget *>(QStringLiteral("copyLinkButton"))));
        QVERIFY(controls.contains(page->findChild<QWidget *>(QStringLiteral("openLinkButton"))));

        // One round from the first control reached: the focus may start anywhere.
        QList<QWidget *> reached;
        for (int press = 0; press <= controls.size(); ++press) {
            QTest::keyClick(wizard->windowHandle(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            const QRect onScreen(focused->mapToGlobal(QPoint(0, 0)), focused->size());
            QVERIFY2(!focused->visibleRegion().isEmpty() && wizard->screen()->availableGeometry().contains(onScreen),
                qPrintable(QStringLiteral("%1 at %2,%3 is out of sight")
                               .arg(names({focused}).constFirst())
                               .arg(onScreen.x())
                               .arg(onScreen.y())));
            reached.append(focused);
        }
        QCOMPARE(reached.constLast(), reached.constFirst());
        reached.removeLast();
        const qsizetype start = controls.indexOf(reached.constFirst());
        QVERIFY2(start >= 0, qPrintable(names(reached).join(QStringLiteral(", "))));
        std::rotate(controls.begin(), controls.begin() + start, controls.end());
        QCOMPARE(names(reached), names(controls));
    }

    void serverPageErrors_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");
        QTest::newRow("no host") << "https://"
                                 << "Server address does not seem to be valid";
        QTest::newRow("no server there") << "{self}"
                                         << "Failed to connect to {app} at {self}:<br/>";
        QTest::newRow("nothing listening") << "{closed}"
                                           << "Failed to connect to {app} at {closed}:<br/>";
    }

    // Each error lands on the server page, which stays with the address for correction.
    void serverPageErrors()
    {
        QFETCH(QString, address);
        QFETCH(QString, error);
        TestServer server;
        QVERIFY(server.listen());
        TestServer closed;
        QVERIFY(closed.listen());
        const QUrl closedUrl = closed.url();
        closed.close();
        const auto expand = [&](QString text) {
            return text.replace(QStringLiteral("{self}"), server.url().toString())
                .replace(QStringLiteral("{closed}"), closedUrl.toString())
                .replace(QStringLiteral("{app}"), Theme::instance()->appNameGUI());
        };

        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, expand(address)));
        QCOMPARE(wizard->currentId(), int(PageIdServer));
        QVERIFY(wizard->serverPage()->errorLabel()->text().startsWith(expand(error)));
        QVERIFY(wizard->serverPage()->isComplete());
        QCOMPARE(wizard->serverPage()->urlEdit()->text(), expand(address));
        // Nothing here asks for a client certificate.
        QVERIFY(wizard->serverPage()->clientCertificateDialog()->isHidden());
    }

    void probeTimeouts_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<int>("timeout");
        QTest::newRow("https") << true << 30000;
        QTest::newRow("http") << false << 10000;
    }

    // The status probe waits 30 s for https, 10 s for anything else.
    void probeTimeouts()
    {
        QFETCH(bool, https);
        QFETCH(int, timeout);
        TestServer server(https ? TestServer::Scheme::Https : TestServer::Scheme::Http);
        server.router().onAny([](const ServerRequest &) { return ServerResponse::hang(); });
        QVERIFY(server.listen());
        // The wizard starts from the system's trust: trusting the test server there lets the probe wait
        // for the silent server instead of failing its handshake at once.
        const QSslConfiguration systemTrust = QSslConfiguration::defaultConfiguration();
        const auto restoreTrust
            = qScopeGuard([&systemTrust] { QSslConfiguration::setDefaultConfiguration(systemTrust); });
        if (https) {
            QSslConfiguration trusting = systemTrust;
            trusting.addCaCertificate(server.certificate().certificate);
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
        BrivelSetupWizard *flow = startSetup();
        flow->wizard()->serverPage()->urlEdit()->setText(server.url().toString());
        flow->wizard()->next();
        QTRY_VERIFY(!flow->findChildren<CheckServerJob *>().isEmpty());
        QCOMPARE(flow->findChildren<CheckServerJob *>().first()->timeoutMsec(), timeout);
    }

    void redirects_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("moved");
        QTest::newRow("301") << QList<int> {301} << true;
        QTest::newRow("308") << QList<int> {308} << true;
        QTest::newRow("302") << QList<int> {302} << false;
        QTest::newRow("307") << QList<int> {307} << false;
        QTest::newRow("301 after 302") << QList<int> {302, 301} << false;
        QTest::newRow("308 after 301") << QList<int> {301, 308} << true;
    }

    // A server reached only through a redirect of the address itself: permanent redirects from the
    // start move the address before the second probe, others do not.
    void redirects()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, moved);
        auto options = ServerModel::defaultOptions();
        options.serverPath = QStringLiteral("/cloud/");
        ModelServer server(TestServer::Scheme::Http, options);
        QVERIFY(server.listening);
        // "/" -> "/hop1/" -> ... -> "/cloud/".
        for (int hop = 0; hop < statuses.size(); ++hop) {
            const QString from = hop == 0 ? QStringLiteral("/") : QStringLiteral("/hop%1/").arg(hop);
            const QByteArray to = hop + 1 == statuses.size() ? QByteArrayLiteral("/cloud/")
                                                             : QStringLiteral("/hop%1/").arg(hop + 1).toLatin1();
            server.server.router().on("GET", from, respond(ServerResponse::redirect(statuses.at(hop), to)));
        }

        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server.url().toString()));
        if (moved) {
            QCOMPARE(wizard->currentId(), int(PageIdPasswordLogin));
            QCOMPARE(wizard->account()->url(), server.url(QStringLiteral("/cloud/")));
        } else {
            QCOMPARE(wizard->currentId(), int(PageIdServer));
            QVERIFY(!wizard->serverPage()->errorLabel()->isHidden());
        }
    }

    // From the address through the browser login and the folder options to the registered account
    // and its folder; the global big-folder settings stay as they were.
    void browserLoginEndToEnd()
    {
        std::unique_ptr<ModelServer> server(makeServer(true));
        QVERIFY(server->listening);
        ConfigFile().setNewBigFolderSizeLimit(true, 321);
        ConfigFile().setConfirmExternalStorage(true);

        BrivelSetupWizard *flow = startSetup();
        BrivelWizard *wizard = flow->wizard();
        QVERIFY(!FolderMan::instance()->syncQueue()->isEnabled());
        QVERIFY(submitAddress(wizard, server->url().toString()));
        QCOMPARE(wizard->currentId(), int(PageIdBrowserLogin));
        QTRY_COMPARE(_browser->opened.size(), 1);
        QVERIFY(browserLogin(*server, wizard));
        QCOMPARE(wizard->currentId(), int(PageIdDataProtection));
        agree(wizard);
        QCOMPARE(wizard->currentId(), int(PageIdFolderOptions));
        // After a browser login there is no going back.
        QVERIFY(!wizard->button(QWizard::BackButton)->isEnabled());

        wizard->setProperty("localFolder", localFolder(QStringLiteral("alice")));
        wizard->folderOptionsPage()->initializePage();
        QVERIFY(wizard->folderOptionsPage()->isComplete());
        QCOMPARE(wizard->folderOptionsPage()->serverAddressLabel()->text(), server->url().toString().mid(7).chopped(1));
        wizard->next();
        QTRY_COMPARE(_receiver->results, QList<int> {QDialog::Accepted});
        QCOMPARE(_receiver->syncEnabledWhenDone, QList<bool> {true});

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const AccountPtr account = accounts.first()->account();
        QCOMPARE(account->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(account->credentials()->user(), QStringLiteral("alice"));
        QCOMPARE(account->credentials()->password(), server->model.loginFlow().appPassword());
        QCOMPARE(account->davUser(), QStringLiteral("alice"));

        QVERIFY(QFileInfo(localFolder(QStringLiteral("alice"))).isDir());
        const auto folders = FolderMan::instance()->map();
        QCOMPARE(folders.size(), 1);
        Folder *folder = folders.first();
        QCOMPARE(folder->path(), localFolder(QStringLiteral("alice")) + QLatin1Char('/'));
        QCOMPARE(folder->remotePath(), QStringLiteral("/"));
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        QVERIFY(ok);
        // Confirmation of big folders was on: nothing is pre-confirmed.
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), QStringList());

        const auto [confirm, limit] = ConfigFile().newBigFolderSizeLimit();
        QVERIFY(confirm);
        QCOMPARE(limit, 321);
        QVERIFY(ConfigFile().confirmExternalStorage());
    }

    // The consent pages keep the window sizes they ask for in the program's wizard, and every text
    // of theirs gets the height it needs: none is cut.
    void consentPagesFitTheirWindows()
    {
        std::unique_ptr<ModelServer> server(makeServer(true));
        QVERIFY(server->listening);
        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server->url().toString()));
        QVERIFY(browserLogin(*server, wizard));
        const auto checkPage = [wizard](int id, const QSize &size) {
            QTRY_COMPARE(wizard->currentId(), id);
            QCOMPARE(wizard->size(), size);
            for (const QLabel *label : wizard->currentPage()->findChildren<QLabel *>()) {
                if (label->isVisible() && label->wordWrap())
                    QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->objectName()));
            }
        };
        checkPage(PageIdDataProtection, QSize(626, 470));
        wizard->currentPage()->findChild<QAbstractButton *>(QStringLiteral("settingsButton"))->click();
        checkPage(PageIdDataProtectionSettings, QSize(626, 480));
    }

    void clientCertificate_data()
    {
        QTest::addColumn<bool>("browserLogin");
        QTest::newRow("password login") << false;
        QTest::newRow("browser login") << true;
    }

    // An HTTPS server that asks for no client certificate leads straight to the login.
    void noClientCertificateAsked()
    {
        std::unique_ptr<ModelServer> server(makeServer(false, TestServer::Scheme::Https));
        server->server.setCertificate(TestCertificate::trustedLoopback());
        QVERIFY(server->listening);
        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server->url().toString()));
        QCOMPARE(wizard->currentId(), int(PageIdPasswordLogin));
        QVERIFY(wizard->serverPage()->clientCertificateDialog()->isHidden());
        QVERIFY(wizard->clientCertificate().isNull());
    }

    // A server that requires a client certificate: the failed check opens the certificate dialog on
    // the server page; a bundle that does not open with the typed password is refused in the dialog,
    // which stays; the right one is presented from the next check on, and the login keeps it.
    void clientCertificate()
    {
        QFETCH(bool, browserLogin);
        const TestCertificate authority = TestCertificate::generateAuthority(QStringLiteral("client authority"));
        const TestCertificate client = TestCertificate::generate(QStringLiteral("alice"), {}, &authority);
        const QString bundlePath = _localRoot->filePath(QStringLiteral("alice.p12"));
        {
            QFile bundle(bundlePath);
            QVERIFY(bundle.open(QIODevice::WriteOnly));
            bundle.write(client.toPkcs12(QStringLiteral("bundle-secret")));
        }
        std::unique_ptr<ModelServer> server(makeServer(browserLogin, TestServer::Scheme::Https));
        server->server.setCertificate(TestCertificate::trustedLoopback());
        server->server.setClientCertificateAuthority(authority.certificate);
        QVERIFY(server->listening);

        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server->url().toString()));
        QCOMPARE(wizard->currentId(), int(PageIdServer));
        AddCertificateDialog *dialog = wizard->serverPage()->clientCertificateDialog();
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(wizard->clientCertificate().isNull());

        const auto answer = [dialog, &bundlePath](const QString &password) {
            dialog->findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"))->setText(bundlePath);
            dialog->findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"))->setText(password);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        };
        answer(QStringLiteral("wrong"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("labelErrorCertif"))->text(),
            QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(wizard->currentId(), int(PageIdServer));
        QVERIFY(wizard->clientCertificate().isNull());

        answer(QStringLiteral("bundle-secret"));
        QTRY_COMPARE(wizard->currentId(), int(browserLogin ? PageIdBrowserLogin : PageIdPasswordLogin));
        QVERIFY(dialog->isHidden());
        QVERIFY(dialog->getCertificatePath().isEmpty());
        QVERIFY(dialog->getCertificatePasswd().isEmpty());
        QCOMPARE(wizard->clientCertificate().certificate, client.certificate);

        if (browserLogin) {
            QVERIFY(TestSetupWizard::browserLogin(*server, wizard));
        } else {
            wizard->passwordPage()->userEdit()->setText(QStringLiteral("alice"));
            wizard->passwordPage()->passwordEdit()->setText(QStringLiteral("secret"));
            wizard->next();
        }
        QTRY_VERIFY(wizard->currentId() == PageIdDataProtection || wizard->currentId() == PageIdFolderOptions);
        const auto credentials = qobject_cast<HttpCredentials *>(wizard->account()->credentials());
        QVERIFY(credentials);
        QCOMPARE(credentials->authType(), browserLogin ? QStringLiteral("webflow") : QStringLiteral("http"));
        QCOMPARE(credentials->clientSslCertificate(), client.certificate);
        QVERIFY(!server->server.requests().isEmpty());
        QCOMPARE(server->server.requests().last().clientCertificate, client.certificate);
    }

    void otherServerNamed_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("a server answers there") << true;
        QTest::newRow("nothing answers there") << false;
    }

    // A browser login that names another server: that server is probed before the set-up goes on and
    // the folder options page shows it; where nothing answers, the set-up goes back to the address
    // with the typed server kept.
    void otherServerNamed()
    {
        QFETCH(bool, answers);
        std::unique_ptr<ModelServer> server(makeServer(true));
        QVERIFY(server->listening);
        auto options = ServerModel::defaultOptions();
        options.password = QStringLiteral("app-password-1"); // the first one the login issues
        ModelServer other(TestServer::Scheme::Http, options);
        QVERIFY(other.listening);
        const QUrl otherUrl = other.url();
        if (!answers)
            other.server.close();
        server->model.loginFlow().serverOverride = otherUrl.toString();

        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server->url().toString()));
        QVERIFY(browserLogin(*server, wizard));
        if (answers) {
            QCOMPARE(wizard->currentId(), int(PageIdDataProtection));
            QVERIFY(!other.server.requests("GET", QStringLiteral("/status.php")).isEmpty());
            agree(wizard);
            QCOMPARE(wizard->folderOptionsPage()->serverAddressLabel()->text(), otherUrl.toString().mid(7));
            QCOMPARE(wizard->account()->url(), otherUrl);
        } else {
            QCOMPARE(wizard->currentId(), int(PageIdServer));
            QVERIFY(wizard->serverPage()->errorLabel()->text().contains(otherUrl.toDisplayString()));
            QCOMPARE(wizard->account()->url(), server->url());
        }
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }

    // A password login; a wrong password shows on the page, the right one leads on.
    void passwordLogin()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server->url().toString()));
        QCOMPARE(wizard->currentId(), int(PageIdPasswordLogin));
        BrivelHttpCredsPage *page = wizard->passwordPage();
        page->userEdit()->setText(QStringLiteral("alice"));
        page->passwordEdit()->setText(QStringLiteral("wrong"));
        wizard->next();
        QTRY_VERIFY(!page->errorLabel()->isHidden());
        QCOMPARE(wizard->currentId(), int(PageIdPasswordLogin));

        page->passwordEdit()->setText(QStringLiteral("secret"));
        wizard->next();
        QTRY_COMPARE(wizard->currentId(), int(PageIdFolderOptions));
        QVERIFY(wizard->button(QWizard::BackButton)->isEnabled());
        QCOMPARE(wizard->account()->credentials()->authType(), QStringLiteral("http"));
    }

    void connectionTest_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("accountPath");
        QTest::newRow("404 counts as logged in") << "404" << int(PageIdFolderOptions) << "/";
        QTest::newRow("403 without the terms") << "403" << int(PageIdPasswordLogin) << "/";
        QTest::newRow("redirected below another base") << "moved" << int(PageIdFolderOptions) << "/other";
        QTest::newRow("redirected elsewhere") << "elsewhere" << int(PageIdPasswordLogin) << "/";
    }

    // The authenticated PROPFIND after the login: a missing WebDAV root still proves the login, a
    // redirect to another base followed by the WebDAV path moves the account there and tests again,
    // other answers are errors on the login page.
    void connectionTest()
    {
        QFETCH(QString, answer);
        QFETCH(int, page);
        QFETCH(QString, accountPath);
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        const QString davRoot = server->model.davPath() + QLatin1Char('/');
        if (answer == QLatin1String("404"))
            server->model.addFault("PROPFIND", davRoot, Fault::status(404));
        else if (answer == QLatin1String("403"))
            server->model.addFault("PROPFIND", davRoot, Fault::status(403));
        else if (answer == QLatin1String("moved"))
            server->model.addFault("PROPFIND", davRoot, Fault::redirect(301, "/other" + davRoot.toLatin1()));
        else
            server->model.addFault("PROPFIND", davRoot, Fault::redirect(301, "/somewhere/else/"));

        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server->url().toString()));
        wizard->passwordPage()->userEdit()->setText(QStringLiteral("alice"));
        wizard->passwordPage()->passwordEdit()->setText(QStringLiteral("secret"));
        wizard->next();
        if (page == PageIdFolderOptions) {
            QTRY_COMPARE(wizard->currentId(), page);
        } else {
            QTRY_VERIFY(!wizard->passwordPage()->errorLabel()->isHidden());
            QCOMPARE(wizard->currentId(), page);
        }
        QCOMPARE(wizard->account()->url().path(), accountPath);
    }

    // An address typed with user name and password logs in at once; the password reaches no log.
    void passwordInAddress()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        LogCapture log;
        QLoggingCategory::setFilterRules(QStringLiteral("corvyn.*=true"));
        BrivelWizard *wizard = startSetup()->wizard();
        QUrl typed = server->url();
        typed.setUserName(QStringLiteral("alice"));
        typed.setPassword(QStringLiteral("secret"));
        QVERIFY(submitAddress(wizard, typed.toString()));
        QTRY_COMPARE(wizard->currentId(), int(PageIdFolderOptions));
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(log.mentions(QStringLiteral("Connect to url")));
        QVERIFY(!log.mentions(QStringLiteral("secret")));
    }

    // An address forced from the command line: checked once, the login page stays until the login
    // is granted (skipping the folders before that registers nothing), and after the set-up the
    // next "Add account" is free again.
    void forcedAddress()
    {
        std::unique_ptr<ModelServer> server(makeServer(true));
        QVERIFY(server->listening);
        Theme *theme = Theme::instance();
        const auto restoreTheme
            = qScopeGuard([theme, url = theme->overrideServerUrl(), force = theme->forceOverrideServerUrl(),
                              automatic = theme->startLoginFlowAutomatically()] {
                  ConfigFile().setOverrideServerUrl(QString());
                  ConfigFile().setOverrideLocalDir(QString());
                  theme->setOverrideServerUrl(url);
                  theme->setForceOverrideServerUrl(force);
                  theme->setStartLoginFlowAutomatically(automatic);
              });
        ConfigFile().setOverrideServerUrl(server->url().toString());
        ConfigFile().setOverrideLocalDir(localFolder(QStringLiteral("forced")));

        BrivelWizard *wizard = startSetup()->wizard();
        QTRY_COMPARE(wizard->currentId(), int(PageIdBrowserLogin));
        QTRY_VERIFY(!wizard->browserLoginPage()->widget()->flow()->authorisationLink().isEmpty());
        QVERIFY(TestHelpers::waitForRepliesHandled(wizard->account()));
        QCOMPARE(wizard->currentId(), int(PageIdBrowserLogin));
        QCOMPARE(server->server.requests("GET", QStringLiteral("/status.php")).size(), 1);

        wizard->next();
        QCOMPARE(wizard->currentId(), int(PageIdBrowserLogin));
        wizard->button(QWizard::CustomButton1)->click();
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_receiver->results.isEmpty());

        QVERIFY(browserLogin(*server, wizard));
        agree(wizard);
        QCOMPARE(wizard->currentId(), int(PageIdFolderOptions));
        QCOMPARE(wizard->localFolder(), localFolder(QStringLiteral("forced")));
        wizard->next();
        QTRY_COMPARE(_receiver->results, QList<int> {QDialog::Accepted});
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        QCOMPARE(AccountManager::instance()->accounts().first()->account()->credentials()->password(),
            server->model.loginFlow().appPassword());
        QVERIFY(ConfigFile().overrideServerUrl().isEmpty());
        QVERIFY(ConfigFile().overrideLocalDir().isEmpty());

        QTRY_VERIFY(!BrivelSetupWizard::current());
        BrivelWizard *next = startSetup()->wizard();
        QCOMPARE(next->currentId(), int(PageIdServer));
        QVERIFY(next->serverPage()->urlEdit()->isEnabled());
        QVERIFY(next->serverPage()->urlEdit()->text().isEmpty());
    }

    // A server that wants its terms accepted: the terms page opens the web interface and checks on
    // each activation; only an answer with the signature moves on.
    void termsOfService()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        server->model.addFault("PROPFIND", server->model.davPath() + QLatin1Char('/'), Fault::termsNotSigned());
        server->model.setTermsOfServiceSigned(false);

        BrivelWizard *wizard = startSetup()->wizard();
        QVERIFY(submitAddress(wizard, server->url().toString()));
        wizard->passwordPage()->userEdit()->setText(QStringLiteral("alice"));
        wizard->passwordPage()->passwordEdit()->setText(QStringLiteral("secret"));
        wizard->next();
        QTRY_COMPARE(wizard->currentId(), int(PageIdTermsOfService));
        QCOMPARE(_browser->opened, QList<QUrl> {wizard->account()->url()});
        // The page shows its logo: an image the resources ship.
        const auto *logo = wizard->currentPage()->findChild<QLabel *>(QStringLiteral("logoLabel"));
        QVERIFY(logo);
        QVERIFY(!logo->pixmap().isNull());

        const auto termsRequests = [&server] {
            return server->server.requests("GET", QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms")).size();
        };
        Q_EMIT wizard->onActivate();
        QTRY_COMPARE(termsRequests(), 1);
        QTest::qWait(50);
        QCOMPARE(wizard->currentId(), int(PageIdTermsOfService));

        // A failed check and an answer without "ocs" are no signature: the page waits and asks again.
        QSignalSpy checked(
            wizard->termsOfServicePage()->findChild<TermsOfServiceChecker *>(), &TermsOfServiceChecker::done);
        for (const Fault &noAnswer : {Fault::reply(ServerResponse(200, "{}", "application/json")), Fault::status(500),
                 Fault::dropConnection()}) {
            server->model.addFault("GET", QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms"), noAnswer, 2);
            Q_EMIT wizard->onActivate();
            QTRY_COMPARE(checked.size(), 1);
            checked.clear();
            QCOMPARE(wizard->currentId(), int(PageIdTermsOfService));
            server->model.clearFaults();
        }

        server->model.setTermsOfServiceSigned(true);
        Q_EMIT wizard->onActivate();
        QTRY_COMPARE(wizard->currentId(), int(PageIdFolderOptions));
    }

    void ending_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<int>("accounts");
        QTest::newRow("window closed") << "close" << QList<int> {QDialog::Rejected} << 0;
        QTest::newRow("escape") << "reject" << QList<int> {QDialog::Rejected} << 0;
        QTest::newRow("flow destroyed") << "destroy" << QList<int> {QDialog::Rejected} << 0;
        QTest::newRow("skip folders") << "skip" << QList<int> {QDialog::Accepted} << 1;
        QTest::newRow("cancel, then close") << "cancel" << QList<int> {QDialog::Rejected} << 0;
    }

    // However the set-up ends, the receiver hears it once, with syncing running again.
    void ending()
    {
        QFETCH(QString, how);
        QFETCH(QList<int>, results);
        QFETCH(int, accounts);
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        BrivelSetupWizard *flow = startSetup();
        BrivelWizard *wizard = flow->wizard();
        QVERIFY(!FolderMan::instance()->syncQueue()->isEnabled());
        QVERIFY(submitAddress(wizard, server->url().toString()));
        wizard->passwordPage()->userEdit()->setText(QStringLiteral("alice"));
        wizard->passwordPage()->passwordEdit()->setText(QStringLiteral("secret"));
        wizard->next();
        QTRY_COMPARE(wizard->currentId(), int(PageIdFolderOptions));

        if (how == QLatin1String("close")) {
            wizard->close();
        } else if (how == QLatin1String("reject")) {
            wizard->reject();
        } else if (how == QLatin1String("destroy")) {
            delete flow;
        } else if (how == QLatin1String("skip")) {
            wizard->button(QWizard::CustomButton1)->click();
        } else {
            wizard->button(QWizard::CustomButton2)->click();
            QCOMPARE(wizard->currentId(), int(PageIdServer));
            QVERIFY(!wizard->needsToAcceptTermsOfService());
            QVERIFY(_receiver->results.isEmpty());
            wizard->close();
        }
        QTRY_COMPARE(_receiver->results, results);
        QTRY_VERIFY(!BrivelSetupWizard::current());
        QCOMPARE(_receiver->syncEnabledWhenDone, QList<bool> {true});
        QCOMPARE(AccountManager::instance()->accounts().size(), accounts);
        QVERIFY(FolderMan::instance()->map().isEmpty());
        QTest::qWait(20);
        QCOMPARE(_receiver->results, results);
    }

    // An existing folder is proposed under a free name; taken as it is, it keeps its permissions,
    // while a folder the set-up makes is the owner's only.
    void localFolders()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        const QString existing = localFolder(QStringLiteral("Sync"));
        QVERIFY(QDir().mkpath(existing));
        QVERIFY(QFile::setPermissions(existing,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther));

        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        wizard->setProperty("localFolder", existing);
        wizard->folderOptionsPage()->initializePage();
        QCOMPARE(wizard->localFolder(), existing + QLatin1Char('2'));

        // Taken back by the user: the existing folder is set up as it is.
        wizard->setProperty("localFolder", existing);
        LogCapture log;
        wizard->next();
        QTRY_COMPARE(_receiver->results, QList<int> {QDialog::Accepted});
        QVERIFY(QFileInfo(existing).permissions().testFlag(QFile::ReadOther));
        QVERIFY(log.mentions(QStringLiteral("permissions stay")));
        QCOMPARE(FolderMan::instance()->map().size(), 1);
    }

    void localFolderCreated()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        const QString made = localFolder(QStringLiteral("new/deeper"));
        QVERIFY(connectFolder(wizard, made));
        QCOMPARE(_receiver->results, QList<int> {QDialog::Accepted});
        QVERIFY(QFileInfo(made).isDir());
        QVERIFY(!QFileInfo(made).permissions().testFlag(QFile::ReadOther));
    }

    // A local folder that cannot be made: the error on the page, nothing sent, nothing registered.
    void localFolderFails()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        QFile blocker(localFolder(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString impossible = blocker.fileName() + QStringLiteral("/sync");
        wizard->setProperty("localFolder", impossible);
        server->server.clearRequests();
        wizard->next();
        QTRY_VERIFY(!wizard->folderOptionsPage()->errorLabel()->isHidden());
        QVERIFY(wizard->folderOptionsPage()->errorLabel()->text().startsWith(
            QStringLiteral("Could not create local folder")));
        QTest::qWait(50);
        QVERIFY(server->server.requests("HEAD", server->model.davPath() + QLatin1Char('/')).isEmpty());
        QCOMPARE(wizard->currentId(), int(PageIdFolderOptions));
        QVERIFY(_receiver->results.isEmpty());
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }

    void remoteFolderCreation_data()
    {
        QTest::addColumn<int>("mkcolStatus");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");
        QTest::newRow("created") << 201 << true << QString();
        QTest::newRow("already there") << 405 << true << QString();
        QTest::newRow("server error") << 500 << false
                                      << QStringLiteral("Remote folder / creation failed with error <tt>401</tt>.");
    }

    // A remote folder the server does not know is made with MKCOL; a refusal other than "exists
    // already" shows on the page, stays there when the folder's size arrives later, and registers
    // nothing.
    void remoteFolderCreation()
    {
        QFETCH(int, mkcolStatus);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        const QString remoteRoot = server->model.davPath() + QLatin1Char('/');
        server->model.addFault("HEAD", remoteRoot, Fault::status(404));
        server->model.addFault("MKCOL", remoteRoot, Fault::status(mkcolStatus));
        // The login's listing and then the page's size request answer late.
        server->model.addFault("PROPFIND", remoteRoot, Fault::delayed(1000), 2);
        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        wizard->setProperty("localFolder", localFolder(QStringLiteral("alice")));
        server->server.clearRequests();
        wizard->next();

        QTRY_VERIFY(!server->server.requests("MKCOL", remoteRoot).isEmpty());
        if (accepted) {
            QTRY_COMPARE(_receiver->results, QList<int> {QDialog::Accepted});
            QCOMPARE(FolderMan::instance()->map().size(), 1);
            QCOMPARE(FolderMan::instance()->map().first()->remotePath(), QStringLiteral("/"));
        } else {
            QTRY_VERIFY(!wizard->folderOptionsPage()->errorLabel()->isHidden());
            QVERIFY(TestHelpers::waitForRepliesHandled(wizard->account()));
            QVERIFY(!wizard->folderOptionsPage()->errorLabel()->isHidden());
            QCOMPARE(wizard->folderOptionsPage()->errorLabel()->text(), error);
            QVERIFY(_receiver->results.isEmpty());
            QVERIFY(AccountManager::instance()->accounts().isEmpty());
            QVERIFY(FolderMan::instance()->map().isEmpty());
        }
        QCOMPARE(server->server.requests("MKCOL", remoteRoot).size(), 1);
    }

    void bigFolderSettings_data()
    {
        QTest::addColumn<bool>("selection");
        QTest::addColumn<int>("changeLimitTo");
        QTest::addColumn<bool>("confirmAfter");
        QTest::addColumn<int>("limitAfter");
        QTest::addColumn<QStringList>("whiteList");
        QTest::newRow("unchanged") << false << -1 << true << 321 << QStringList();
        QTest::newRow("limit changed") << false << 500 << true << 500 << QStringList();
        QTest::newRow("a selection") << true << -1 << true << 321 << QStringList {QStringLiteral("/")};
    }

    // The big-folder settings are global: the set-up writes only what the user changed, a selection
    // changes none of them, and the external-storage confirmation stays.
    void bigFolderSettings()
    {
        QFETCH(bool, selection);
        QFETCH(int, changeLimitTo);
        QFETCH(bool, confirmAfter);
        QFETCH(int, limitAfter);
        QFETCH(QStringList, whiteList);

        ConfigFile().setNewBigFolderSizeLimit(true, 321);
        ConfigFile().setConfirmExternalStorage(true);
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        server->model.files().addFolder(QStringLiteral("A"));
        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        wizard->setProperty("localFolder", localFolder(QStringLiteral("big")));
        wizard->folderOptionsPage()->initializePage();
        BrivelAdvancedSetupPage *page = wizard->folderOptionsPage();
        if (selection)
            QVERIFY(chooseToLeaveOut(page, QStringLiteral("A")));
        if (changeLimitTo >= 0)
            page->bigFolderLimitBox()->setValue(changeLimitTo);
        wizard->next();
        QTRY_COMPARE(_receiver->results, QList<int> {QDialog::Accepted});

        const auto [confirm, limit] = ConfigFile().newBigFolderSizeLimit();
        QCOMPARE(confirm, confirmAfter);
        QCOMPARE(limit, limitAfter);
        QVERIFY(ConfigFile().confirmExternalStorage());
        Folder *folder = FolderMan::instance()->map().first();
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            selection ? QStringList {QStringLiteral("A/")} : QStringList());
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok), whiteList);
    }

    // A local folder with data offers keep or erase, a choice apart from what to sync: keeping the
    // data leaves "sync everything" and its big-folder limit as they are.
    void keepLocalData()
    {
        ConfigFile().setNewBigFolderSizeLimit(true, 321);
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        const QString existing = localFolder(QStringLiteral("Data"));
        QVERIFY(QDir().mkpath(existing));
        QFile mine(existing + QStringLiteral("/mine.txt"));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.close();

        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        BrivelAdvancedSetupPage *page = wizard->folderOptionsPage();
        wizard->setProperty("localFolder", existing);
        wizard->folderOptionsPage()->initializePage();
        wizard->setProperty("localFolder", existing);
        page->syncEverythingButton()->click();
        QVERIFY(page->keepLocalButton()->isVisible());
        // The choices stand in one column, as clear of the window's left edge as the wizard's row of
        // buttons is of its right one.
        int buttonsRight = 0;
        for (const QWizard::WizardButton which :
            {QWizard::CustomButton1, QWizard::CustomButton2, QWizard::FinishButton})
            buttonsRight = std::max(buttonsRight, wizard->button(which)->geometry().right());
        const int buttonsMargin = wizard->button(QWizard::FinishButton)->parentWidget()->width() - 1 - buttonsRight;
        QVERIFY(buttonsMargin > 0);
        for (QWidget *choice : std::initializer_list<QWidget *> {page->syncEverythingButton(), page->keepLocalButton()})
            QCOMPARE(choice->mapTo(wizard, QPoint()).x(), buttonsMargin);
        QVERIFY(page->keepLocalButton()->isChecked());
        QVERIFY(!page->eraseLocalButton()->isChecked());

        page->eraseLocalButton()->click();
        QVERIFY(!page->keepLocalButton()->isChecked());
        QVERIFY(wizard->field(QStringLiteral("VuSyncFromScratch")).toBool());
        page->keepLocalButton()->click();
        QVERIFY(page->keepLocalButton()->isChecked());
        QVERIFY(!page->eraseLocalButton()->isChecked());
        QVERIFY(!wizard->field(QStringLiteral("VuSyncFromScratch")).toBool());
        QVERIFY(page->syncEverythingButton()->isChecked());
        // The big-folder controls are never shown; they carry the setting to the page's result.
        QVERIFY(!page->confirmBigFolderBox()->isVisible());
        QVERIFY(!page->bigFolderLimitBox()->isVisible());
        page->bigFolderLimitBox()->setValue(500);

        wizard->next();
        QTRY_COMPARE(_receiver->results, QList<int> {QDialog::Accepted});
        QVERIFY(QFile::exists(existing + QStringLiteral("/mine.txt")));
        const auto [confirm, limit] = ConfigFile().newBigFolderSizeLimit();
        QVERIFY(confirm);
        QCOMPARE(limit, 500);
        bool ok = false;
        QCOMPARE(FolderMan::instance()->map().first()->journalDb().getSelectiveSyncList(
                     SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList());
        QVERIFY(ok);
    }

    // Starting afresh moves the old folder's content aside before the folder is added.
    void startFromScratch()
    {
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        const QString existing = localFolder(QStringLiteral("Old"));
        QVERIFY(QDir().mkpath(existing));
        QFile old(existing + QStringLiteral("/old.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();

        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        wizard->setProperty("localFolder", existing);
        wizard->setField(QStringLiteral("VuSyncFromScratch"), true);
        wizard->next();
        QTRY_COMPARE(_receiver->results, QList<int> {QDialog::Accepted});
        QVERIFY(!QFile::exists(existing + QStringLiteral("/old.txt")));
        QCOMPARE(FolderMan::instance()->map().size(), 1);
    }

    // When the folder cannot be moved aside for a fresh start (here its backup name would be longer
    // than a file name may be), the set-up asks without waiting: Retry after the cause is gone (the
    // folder emptied) goes on and adds the folder; Abort ends the set-up with the account but no
    // folder.
    void startFromScratchAsksToRetry_data()
    {
        QTest::addColumn<bool>("retry");
        QTest::newRow("retry") << true;
        QTest::newRow("abort") << false;
    }

    void startFromScratchAsksToRetry()
    {
        QFETCH(bool, retry);
        std::unique_ptr<ModelServer> server(makeServer(false));
        QVERIFY(server->listening);
        const QString local = localFolder(QString(250, QLatin1Char('a')));
        QVERIFY(QDir().mkpath(local));
        QFile old(local + QStringLiteral("/old.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();

        BrivelWizard *wizard = reachFolderOptions(*server);
        QVERIFY(wizard);
        wizard->setProperty("localFolder", local);
        wizard->setField(QStringLiteral("VuSyncFromScratch"), true);
        // Qt reports the one look at the backup name.
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^stat\\(\\) failed for .* \\(backup\\)' \\(File name too long\\)$")));
        wizard->next();
        QTRY_VERIFY(GuiTest::openMessageBox());
        QMessageBox *question = GuiTest::openMessageBox();
        QCOMPARE(question->windowTitle(), QStringLiteral("Folder rename failed"));
        QCOMPARE(question->defaultButton(), question->button(QMessageBox::Retry));
        QVERIFY(_receiver->results.isEmpty());
        if (retry)
            QVERIFY(old.remove());
        QVERIFY(GuiTest::answerMessageBox(retry ? QMessageBox::Retry : QMessageBox::Abort).answered);
        QTRY_COMPARE(_receiver->results, QList<int> {QDialog::Accepted});
        QCOMPARE(old.exists(), !retry);
        QCOMPARE(FolderMan::instance()->map().size(), retry ? 1 : 0);
        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
    }

    // A second start raises the running set-up.
    void oneAtATime()
    {
        BrivelSetupWizard *flow = startSetup();
        QCOMPARE(startSetup(), flow);
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestSetupWizard)
#include "testsetupwizard.moc"
