/*
 * Sets up a signed-in account with a synced folder on an in-process test server, and builds from
 * it the tray windows and dialogs to picture. The sample functions share one path: fill the
 * server's data and capabilities, hand the capabilities to the account, create the window, then
 * drive it by clicks or calls until the state to picture is reached. The waits are bounded and
 * mostly unchecked, so a state that does not come up in time still yields a sample. The scene goes
 * into the sample's owned objects, because the window depends on the scene's GUI, user, folder and
 * account until the picture is taken.
 */
#include "traysamples.h"

#include "accounts/accountmanager.h"
#include "activitysamples.h"
#include "app/brivelgui.h"
#include "folders/folderman.h"
#include "jobs/ocs/jsonapijob.h"
#include "quickitemhelpers.h"
#include "timingstesthelpers.h"
#include "tray/systray.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace Qiv;
using namespace std::chrono_literals;

namespace Screenshots {

// Builds from the bottom up: account, account state, folder manager, folder, GUI controller, user.
// Each step uses the one before it, so the order matters; the tray window itself is left to
// trayWindow().
TrayScene::TrayScene()
    : rareChecks(TestHelpers::withInterval(&Timings::connectionCheckInterval, std::chrono::hours(1)))
{
    // The address as the setup wizard keeps it, without a slash at its end.
    QUrl address = dav.server.url();
    address.setPath(QString());
    dav.account->setUrl(address);
    dav.account->setDavDisplayName(QStringLiteral("Alice Meyer"));
    state = AccountManager::instance()->addAccount(dav.account);
    // Reports the connected result directly, so the account state need not wait for a validator
    // run.
    state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
    state->tagLastSuccessfullETagRequest(QDateTime::currentDateTimeUtc());
    manager = std::make_unique<FolderMan>();
    // No sync runs here; the samples set the folder's state by hand with setSyncState().
    manager->setSyncEnabled(false);
    FolderDefinition definition;
    definition.alias = QStringLiteral("Documents");
    definition.localPath = dir.filePath(QStringLiteral("Documents"));
    definition.targetPath = QStringLiteral("/Documents");
    // The local directory is made before the folder that is to use it is added.
    QDir().mkpath(definition.localPath);
    folder = manager->addFolder(state, definition);
    // The user comes after the GUI controller that hands it the folder manager, as in the program.
    systray();
    UserModel *users = UserModel::instance();
    users->addUser(AccountStatePtr(state));
    // The user's row is looked up by account state instead of being taken as 0, since UserModel is
    // shared by the whole process.
    users->setCurrentUserId(users->findUserIdForAccount(state));
}

// UserModel and AccountManager are process-wide and outlive the scene, so what the scene added to
// them has to be taken out here. The account states must still be valid while removeUserOf() looks
// for their users, which is why the account manager shuts down last.
TrayScene::~TrayScene()
{
    // The windows first, then the user, the folders and the account.
    _gui.reset();
    UserModel::instance()->removeUserOf(state);
    for (AccountState *other : std::as_const(_others))
        UserModel::instance()->removeUserOf(other);
    manager.reset();
    AccountManager::instance()->shutdown();
}

// Adds a second connected account on the same server, with the same login name "alice" but its own
// id. It gets a user in UserModel too, though the current user stays the scene's first one.
AccountState *TrayScene::addOtherAccount(const QString &id, const QString &displayName)
{
    auto account = TestHelpers::makeAccount(dav.url(), new TestHelpers::TestCredentials, QStringLiteral("alice"), id);
    account->setDavDisplayName(displayName);
    AccountState *other = AccountManager::instance()->addAccount(account);
    other->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
    UserModel::instance()->addUser(AccountStatePtr(other));
    // Remembered so that the destructor removes this user as well.
    _others.append(other);
    return other;
}

// setCapability() changes the server model, and this copies the result to the account. Call it
// after the last capability is set and before a window is made that reads them; later changes need
// another call.
void TrayScene::applyCapabilities()
{
    dav.account->setCapabilities(dav.model.capabilities().toVariantMap());
}

Systray *TrayScene::systray()
{
    // The controller is made on the first call and kept for the rest. It takes
    // FolderMan::instance(), so the folder manager has to exist by then; the constructor sees to
    // that by creating it before its own call of systray().
    if (!_gui)
        _gui = std::make_unique<BrivelGui>(FolderMan::instance(), AccountManager::instance(), nullptr);
    return Systray::instance();
}

// Makes a window from QML text in the tray's own engine, without showing it. The caller owns the
// result and must delete it before the scene, whose GUI controller the engine comes with. Null
// when the text does not compile or its root is not a window.
std::unique_ptr<QQuickWindow> TrayScene::window(const QByteArray &qml, const QVariantMap &properties)
{
    QQmlComponent component(systray()->trayEngine());
    // The URL is the base for relative imports and the file name in error messages.
    component.setData(qml, QUrl(QStringLiteral("qrc:/screenshots/tray.qml")));
    // Initial properties are set during creation, which a "required property" in the QML needs:
    // set afterwards, the creation would already have failed.
    std::unique_ptr<QQuickWindow> made(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
    if (!made)
        qWarning() << component.errorString();
    return made;
}

// Creates the tray window on the first call, shows it and waits until it is exposed; null when
// there is none or it does not appear in time. Each successful call also puts the scene's folder
// back to Success, so a sample that wants another state has to set it after this call.
QQuickWindow *TrayScene::trayWindow()
{
    if (!systray()->trayWindow())
        _gui->createTray();
    QQuickWindow *window = systray()->trayWindow();
    if (!window)
        return nullptr;
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return nullptr;
    // The status row follows the folder from when the window is shown: her files are in sync.
    folder->setSyncState(SyncResult::Success);
    // Emitted by hand after the state is set, so that listeners of the folder manager hear of it;
    // the error samples do the same.
    Q_EMIT manager->folderSyncStateChange(folder);
    return window;
}

// Finds an item in the existing tray window and does not create one: before trayWindow() the
// result is null. The search is made anew on each call, so it can be repeated in a wait for items
// that appear later.
QQuickItem *TrayScene::trayItem(const QString &name)
{
    QQuickWindow *window = Systray::instance()->trayWindow();
    return window ? GuiTest::findItem(window->contentItem(), name) : nullptr;
}

User *TrayScene::user() const
{
    return UserModel::instance()->findUserForAccount(state);
}

namespace {

// Makes one search provider with an entry for each title. The entries of a provider share the
// subline and a link formed from its id, so they differ by title alone.
Testing::UnifiedSearchModel::Provider provider(
    const QString &id, const QString &name, int order, const QStringList &titles, const QString &subline)
{
    Testing::UnifiedSearchModel::Provider result {id, name, order, 5, {}};
    for (const QString &title : titles) {
        auto entry = Testing::UnifiedSearchModel::entry(title, QStringLiteral("https://cloud.example.org/%1").arg(id));
        entry.insert(QStringLiteral("subline"), subline);
        result.entries.append(entry);
    }
    return result;
}

/// While it lives, a critical message that holds the text is the failure that the sample pictures:
/// it reaches the log as a warning, so that the picture is not taken for a failed one.
class ExpectedCritical : public QObject
{
public:
    // The message handler is a plain function pointer and cannot capture the object, so the text
    // and the previous handler are static. Hence at most one instance may live at a time.
    explicit ExpectedCritical(const QString &text)
    {
        // Stored before the handler is installed, which compares messages with it from then on.
        _text = text;
        _previous
            = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                  // Messages are passed on, not swallowed: a critical one holding the text goes on
                  // as a warning, while another critical one, or a message of another type, keeps
                  // its type.
                  _previous(type == QtCriticalMsg && message.contains(_text) ? QtWarningMsg : type, context, message);
              });
    }
    ~ExpectedCritical() override { qInstallMessageHandler(_previous); }

private:
    static inline QString _text;
    static inline QtMessageHandler _previous = nullptr;
};

/// Alice's status on the server: away, "Back at two" with the emoji, cleared by nothing.
void setSampleStatus(TrayScene &scene, const QString &emoji)
{
    // Replaces the whole status object. The default QJsonValue is a JSON null, so the status has
    // no time at which it ends.
    scene.dav.model.services().userStatus() = QJsonObject {{QStringLiteral("userId"), QStringLiteral("alice")},
        {QStringLiteral("status"), QStringLiteral("away")}, {QStringLiteral("message"), QStringLiteral("Back at two")},
        {QStringLiteral("icon"), emoji}, {QStringLiteral("clearAt"), QJsonValue()}};
}

/// The sample owns the scene and, deleted before it, its window.
Sample sceneSample(std::unique_ptr<TrayScene> scene, QQuickWindow *window)
{
    // The window is only pointed at, not added to the owned objects, since it goes with the
    // scene's GUI. It may be null; the sample then still owns the scene and cleans it up.
    Sample sample;
    sample.window = window;
    sample.owned.push_back(std::move(scene));
    return sample;
}

/// Shows the window and gives it the focus, as a click of the user does.
bool activate(QQuickWindow *window)
{
    window->show();
    window->requestActivate();
    // Activation is a request to the window system, so it has to be waited for; false when it does
    // not come in time.
    return QTest::qWaitForWindowActive(window);
}

/// Clicks the tray window's item of that name and waits for the popup that opens to have faded in.
bool clickAndWaitForPopup(TrayScene &scene, const QString &button, const QString &popup)
{
    if (!GuiTest::mouseClick(scene.trayItem(button)))
        return false;
    QQuickWindow *window = Systray::instance()->trayWindow();
    // Searched as a QObject because a Quick popup is not an item, so a search among the visual
    // items would miss it. Its "opened" property turns true once the enter transition has
    // finished.
    auto opened = window->findChild<QObject *>(popup);
    return opened && QTest::qWaitFor([opened] { return opened->property("opened").toBool(); });
}

/// Asks the assistant the question and answers it on the server.
bool askAssistant(TrayScene &scene, const QString &question, const QString &answer)
{
    // This refers to the server's live task list. It must be empty on entry: otherwise the first
    // wait would end on an older task, and tasks.first() would answer that one.
    auto &tasks = scene.dav.model.services().tasks();
    User *user = scene.user();
    user->submitAssistantQuestion(question);
    if (!QTest::qWaitFor([&tasks] { return !tasks.isEmpty(); }))
        return false;
    // The user's polling picks up the changed status and the output; nothing is pushed to the
    // client from here.
    tasks.first().status = QStringLiteral("STATUS_SUCCESSFUL");
    tasks.first().output = QJsonObject {{QStringLiteral("output"), answer}};
    // Done once the finished task was deleted on the server.
    return QTest::qWaitFor([&tasks, user] { return !user->assistantRequestInProgress() && tasks.isEmpty(); });
}

} // namespace

Sample searchSample(SearchState state)
{
    auto scene = std::make_unique<TrayScene>();
    const QString providers = QStringLiteral("/ocs/v2.php/search/providers");
    auto &search = scene->dav.model.search();
    // Without this list there is nothing to match the term, which is what NothingFound pictures.
    if (state != SearchState::NothingFound)
        search.providers() = {provider(QStringLiteral("files"), QStringLiteral("Files"), 1,
                                  {QStringLiteral("Budget 2024.ods"), QStringLiteral("Budget notes.md"),
                                      QStringLiteral("Old budget.pdf"), QStringLiteral("Budget 2023.ods"),
                                      QStringLiteral("Budget draft.odt"), QStringLiteral("Budget.txt")},
                                  QStringLiteral("in Documents")),
            provider(QStringLiteral("calendar"), QStringLiteral("Events"), 2, {QStringLiteral("Budget review")},
                QStringLiteral("Tomorrow, 10:00")),
            provider(QStringLiteral("mail"), QStringLiteral("Mail"), 3, {QStringLiteral("Re: budget")},
                QStringLiteral("From Bob"))};
    // Each of the three providers gets a request that hangs, so no answer can end the search
    // before the picture is taken.
    if (state == SearchState::Loading) {
        for (const QString &id : {QStringLiteral("files"), QStringLiteral("calendar"), QStringLiteral("mail")})
            scene->dav.model.addFault(
                "GET", providers + QLatin1Char('/') + id + QStringLiteral("/search"), Testing::Fault::hang());
    }
    std::unique_ptr<ExpectedCritical> expected;
    if (state == SearchState::Error) {
        // Installed before the search starts, because the failure is logged while the wait below
        // runs.
        expected = std::make_unique<ExpectedCritical>(QStringLiteral("Search has failed for 'budget'"));
        // Keeps the first of the three providers, "files", whose request then fails with status
        // 500. No other provider is left to bring results beside the error.
        search.providers().resize(1);
        scene->dav.model.addFault("GET", providers + QStringLiteral("/files/search"), Testing::Fault::status(500));
    }
    auto model = std::make_unique<UnifiedSearchResultsListModel>(scene->state, TrayContext());
    // The placeholder is the view of a model that was given no term, so both calls are left out
    // for it.
    if (state != SearchState::Placeholder) {
        model->setSearchTerm(QStringLiteral("budget"));
        QMetaObject::invokeMethod(model.get(), "slotSearchTermEditingFinished");
    }
    UnifiedSearchResultsListModel *shown = model.get();
    // The row count alone is not enough: an untouched model has zero rows as well, so NothingFound
    // would pass before the search began. Looking for jobs among the model's children also covers
    // requests that run while isSearchInProgress() is false.
    QTest::qWaitFor([shown, state] {
        const bool idle = shown->findChildren<JsonApiJob *>().isEmpty() && !shown->isSearchInProgress();
        switch (state) {
        case SearchState::Results:
            return idle && shown->rowCount() > 0;
        case SearchState::NothingFound:
            return idle && shown->rowCount() == 0;
        case SearchState::Loading:
            return shown->isSearchInProgress();
        case SearchState::Error:
            return idle && !shown->errorString().isEmpty();
        case SearchState::Placeholder:
            return true;
        }
        return true;
    });
    // Made after the wait, so the view starts with a model already in its final state.
    auto window
        = scene->window("import QtQuick\n"
                        "import Style\n"
                        "import \"qrc:/qml/src/gui/tray\"\n"
                        "Window {\n"
                        "    id: window\n"
                        "    required property var model\n"
                        "    width: 400; height: 500\n"
                        "    color: Style.yubBackgroundColor\n"
                        "    UnifiedSearchView { anchors.fill: parent; anchors.margins: 10; model: window.model }\n"
                        "}\n",
            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model.get())}});
    // An item gets active focus only in an active window, hence the activation first. If that
    // fails, the window is still returned, without the focus.
    if (window && state == SearchState::Placeholder && activate(window.get())) {
        if (QQuickItem *field = GuiTest::findItem(window->contentItem(), QStringLiteral("unifiedSearchInputContainer")))
            field->forceActiveFocus();
    }
    // The message filter, if there is one, goes in first and is deleted last. It therefore still
    // applies while the picture is taken and while the window, model and scene are torn down.
    Sample sample;
    sample.window = window.get();
    // Deleted in reverse order: the window, the model, the server and account.
    if (expected)
        sample.owned.push_back(std::move(expected));
    sample.owned.push_back(std::move(scene));
    sample.owned.push_back(std::move(model));
    sample.owned.push_back(std::move(window));
    return sample;
}

// Pictures the status page, for the given mode, with a current status and two predefined ones from
// the server; with emojiPicker, the emoji popup is opened over it. The server's data is complete
// before the window is made, as the page loads it by itself.
Sample userStatusSample(const QString &mode, bool emojiPicker)
{
    auto scene = std::make_unique<TrayScene>();
    scene->dav.model.setCapability(QStringLiteral("user_status/enabled"), true);
    scene->dav.model.setCapability(QStringLiteral("user_status/supports_emoji"), true);
    scene->dav.model.setCapability(QStringLiteral("user_status/supports_busy"), true);
    scene->applyCapabilities();
    setSampleStatus(*scene, QStringLiteral("🍕"));
    // clearAt is taken as a QJsonValue because its content varies: the first status below has a
    // period with a number, the second an "end-of" with the text "day".
    const auto predefined
        = [](const QString &id, const QString &icon, const QString &message, const QJsonValue &clearAt) {
              return QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("icon"), icon},
                  {QStringLiteral("message"), message}, {QStringLiteral("clearAt"), clearAt}};
          };
    scene->dav.model.services().predefinedStatuses() = QJsonArray {
        predefined(QStringLiteral("meeting"), QStringLiteral("📅"), QStringLiteral("In a meeting"),
            QJsonObject {{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), 3600}}),
        predefined(QStringLiteral("sick"), QStringLiteral("🤒"), QStringLiteral("Out sick"),
            QJsonObject {
                {QStringLiteral("type"), QStringLiteral("end-of")}, {QStringLiteral("time"), QStringLiteral("day")}})};
    // The page finds its user by the row in UserModel, not by account.
    const int row = UserModel::instance()->findUserIdForAccount(scene->state);
    // The "page" alias lets the code below read the page, and through it the page's model, from
    // the window's properties.
    auto window = scene->window("import QtQuick\n"
                                "import \"qrc:/qml/src/gui/tray\"\n"
                                "Window {\n"
                                "    id: window\n"
                                "    required property int userIndex\n"
                                "    required property string mode\n"
                                "    property alias page: page\n"
                                "    width: 400; height: 520\n"
                                "    UserStatusSelectorPage { id: page; anchors.fill: parent; userIndex: "
                                "window.userIndex; mode: window.mode }\n"
                                "}\n",
        {{QStringLiteral("userIndex"), row}, {QStringLiteral("mode"), mode}});
    if (window) {
        auto page = window->property("page").value<QQuickItem *>();
        // Both answers must be in: the predefined list and the user's own status, whose message
        // "Back at two" makes the text non-empty. The page's model may not exist in the first
        // rounds, hence the null check.
        QTest::qWaitFor([page] {
            auto model = page->property("userStatusSelectorModel").value<QObject *>();
            return model && !model->property("predefinedStatuses").toList().isEmpty()
                && !model->property("userStatusMessage").toString().isEmpty();
        });
    }
    if (window && emojiPicker && activate(window.get())
        && GuiTest::mouseClick(GuiTest::findItem(window->contentItem(), QStringLiteral("emojiButton")))) {
        // The smileys, the first tab after the recently used ones.
        QQuickItem *content = window->contentItem();
        QQuickItem *smileys = nullptr;
        // The list is searched again in each round, as the picker may not be there yet.
        // invokeMethod() reports only that the call was made, and itemAtIndex() can give null, so
        // the tab itself is checked too.
        QTest::qWaitFor([content, &smileys] {
            QQuickItem *categories = GuiTest::findItem(content, QStringLiteral("emojiCategories"));
            return categories
                && QMetaObject::invokeMethod(
                    categories, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, smileys), Q_ARG(int, 1))
                && GuiTest::isShown(smileys);
        });
        // Done when a cell of the chosen category is visible, so the picture does not show an
        // empty grid.
        if (GuiTest::mouseClick(smileys))
            QTest::qWaitFor(
                [content] { return GuiTest::isShown(GuiTest::findItem(content, QStringLiteral("emojiCell"))); });
    }
    Sample sample;
    sample.window = window.get();
    // Deleted in reverse order: the window, the user, the server and account.
    sample.owned.push_back(std::move(scene));
    // Added after the scene and so deleted before it, while the QML engine that made the window
    // still exists.
    sample.owned.push_back(std::move(window));
    return sample;
}

// Works in two halves around trayWindow(): the first prepares what has to exist before the window,
// the second drives the visible window by clicks or feeds it data. Cases that change the folder's
// state belong in the second half, since trayWindow() resets it.
Sample trayViewSample(TrayView view)
{
    auto scene = std::make_unique<TrayScene>();
    TrayScene &tray = *scene;
    tray.dav.model.setCapability(QStringLiteral("user_status/enabled"), true);
    tray.dav.model.setCapability(QStringLiteral("user_status/supports_emoji"), view == TrayView::UserStatus);
    if (view == TrayView::AssistantConversation || view == TrayView::NewConversationQuestion) {
        tray.dav.model.setCapability(QStringLiteral("assistant/enabled"), true);
        tray.dav.model.setCapability(QStringLiteral("assistant/version"), QStringLiteral("1.1.0"));
        tray.dav.model.services().taskTypes() = QJsonObject {
            {QStringLiteral("core:text2text:chat"), QJsonObject {{QStringLiteral("name"), QStringLiteral("Chat")}}}};
    }
    tray.applyCapabilities();
    if (view == TrayView::GroupFolders) {
        tray.dav.model.tray().addGroupFolder(1, QStringLiteral("Marketing"));
        tray.dav.model.tray().addGroupFolder(2, QStringLiteral("Projects/Apollo"));
        tray.user()->slotFetchGroupFolders();
        // Two group folders are added on the server, but the user's list is complete at three
        // entries.
        QTest::qWaitFor([&tray] { return tray.user()->groupFolders().size() == 3; });
    }
    if (view == TrayView::Errors) {
        // Another account of alice's, whose folder failed too: the banner counts both.
        FolderDefinition definition;
        definition.alias = QStringLiteral("Work");
        definition.localPath = tray.dir.filePath(QStringLiteral("Work"));
        definition.targetPath = QStringLiteral("/Work");
        QDir().mkpath(definition.localPath);
        // The same manager holds both accounts' folders, so one signal source serves both.
        if (Folder *work = tray.manager->addFolder(
                tray.addOtherAccount(QStringLiteral("work"), QStringLiteral("Alice at work")), definition)) {
            work->setSyncState(SyncResult::Error);
            Q_EMIT tray.manager->folderSyncStateChange(work);
        }
    }
    QQuickWindow *window = tray.trayWindow();
    // The scene is handed over even without a window, so that its cleanup takes the usual path.
    if (!window)
        return sceneSample(std::move(scene), nullptr);
    switch (view) {
    case TrayView::AccountActions:
        // The second button sits inside the account popup, so it can be clicked only once that
        // popup is open.
        if (clickAndWaitForPopup(tray, QStringLiteral("accountMenu"), QStringLiteral("accountMenuPopup")))
            clickAndWaitForPopup(tray, QStringLiteral("userLineActions"), QStringLiteral("userLineActionsMenu"));
        break;
    case TrayView::GroupFolders:
        clickAndWaitForPopup(tray, QStringLiteral("foldersButton"), QStringLiteral("foldersMenu"));
        break;
    case TrayView::UserStatus:
        // A smiley, which a desktop's own font may have an outline of.
        setSampleStatus(tray, QStringLiteral("😀"));
        // The status on the server was just replaced, so it is fetched again, and the menu is
        // opened only after the new emoji has arrived.
        tray.user()->slotRefreshUserStatus();
        if (QTest::qWaitFor([&tray] { return tray.user()->statusEmoji() == QStringLiteral("😀"); }))
            clickAndWaitForPopup(tray, QStringLiteral("accountMenu"), QStringLiteral("accountMenuPopup"));
        break;
    case TrayView::AssistantConversation:
    case TrayView::NewConversationQuestion: {
        // Set before the first question, so that the polling fetches each answer quickly enough
        // for the waits.
        tray.user()->setAssistantPollInterval(10ms);
        QMetaObject::invokeMethod(tray.trayItem(QStringLiteral("trayHeader")), "featuredAppButtonClicked");
        // The second question is asked only when the first exchange is finished and its task
        // deleted, as askAssistant() requires an empty task list.
        if (askAssistant(tray, QStringLiteral("Which sheets of Budget 2024.ods changed this week?"),
                QStringLiteral("Three sheets changed since Monday:\n\n"
                               "- **Travel**: two new trips, to Berlin and to Lyon\n"
                               "- **Equipment**: the laptop budget rose to 4,800 €\n"
                               "- **Summary**: the totals follow both")))
            askAssistant(tray, QStringLiteral("Who changed the travel sheet?"),
                QStringLiteral("Bob Marsh, on Tuesday at 14:10."));
        // Opened after the exchanges, so the question lies over a conversation that has content.
        if (view == TrayView::NewConversationQuestion)
            clickAndWaitForPopup(
                tray, QStringLiteral("assistantNewChatButton"), QStringLiteral("newConversationDialog"));
        break;
    }
    case TrayView::Errors: {
        // The files alice's run could not send, as the sync engine hands them to the folder.
        for (const auto &[file, error] : {std::pair {QStringLiteral("Budget 2024.ods"),
                                              QStringLiteral("Server replied \"507 Insufficient Storage\"")},
                 std::pair {
                     QStringLiteral("Photos/scan.pdf"), QStringLiteral("The file is locked by another program")}}) {
            // Each item describes the upload of a new file that ended in an error.
            auto item = SyncFileItemPtr::create();
            item->_file = file;
            item->_direction = SyncFileItem::Up;
            item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
            item->_status = SyncFileItem::NormalError;
            item->setErrorString(error);
            // The slot is called by name and its argument types are matched as text, so they are
            // written with their namespace. A misspelt name or type would compile and fail only at
            // run time.
            QMetaObject::invokeMethod(tray.folder, "slotItemCompleted", Q_ARG(Qiv::SyncFileItemPtr, item),
                Q_ARG(Qiv::ErrorCategory, ErrorCategory::GenericError));
        }
        // Set only now, because trayWindow() has put this folder at Success.
        tray.folder->setSyncState(SyncResult::Error);
        Q_EMIT tray.manager->folderSyncStateChange(tray.folder);
        // Called after both folders have their errors, so that the banner takes in both accounts.
        UserModel::instance()->refreshSyncErrorUsers();
        QQuickItem *list = tray.trayItem(QStringLiteral("activityListView"));
        if (list)
            QTest::qWaitFor([list] { return list->property("count").toInt() == 2; });
        break;
    }
    // The button for new activities needs a list scrolled away from its start when an entry
    // arrives. So the list is filled first, then scrolled to the end, and only then does the
    // mention come in.
    case TrayView::NewActivities: {
        ActivityListModel *activities = tray.user()->getActivityModel();
        const QString account = tray.state->account()->displayName();
        // The file numbers fall as the value passed to entry() grows: i = 0 gives 600 and
        // scan-12.pdf, i = 11 gives 1260 and scan-1.pdf.
        for (int i = 0; i < 12; ++i) {
            Activity synced = ActivitySamples::entry(Activity::SyncFileItemType, 0, 600 + 60 * i, account);
            synced._message = QStringLiteral("You changed scan-%1.pdf").arg(12 - i);
            synced._subject.clear();
            synced._fileAction = QStringLiteral("file_changed");
            activities->addSyncFileItemToActivityList(synced);
        }
        QQuickItem *list = tray.trayItem(QStringLiteral("activityListView"));
        if (!list || !QTest::qWaitFor([list] { return list->property("count").toInt() == 12; }))
            break;
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        // The scrolling has to have taken effect before the mention is added.
        QTest::qWaitFor([list] { return !list->property("atYBeginning").toBool(); });
        Activity mention = ActivitySamples::entry(Activity::NotificationType, 41, 0, account);
        mention._subject = QStringLiteral("Bob Marsh mentioned you in “Budget review”");
        mention._message = QStringLiteral("@alice can you check the travel sheet?");
        mention._links = {ActivitySamples::link("WEB", QStringLiteral("View"))};
        activities->addNotificationToActivityList(mention);
        QTest::qWaitFor([&tray] { return GuiTest::isShown(tray.trayItem(QStringLiteral("newActivitiesButton"))); });
        break;
    }
    }
    return sceneSample(std::move(scene), window);
}

// Pictures the dialog with the actions that server apps offer for a file; with response, the first
// action is run and its answer shown. The icons, actions and answer are set on the server and the
// file is written before the dialog opens.
Sample fileActionsSample(bool response)
{
    auto scene = std::make_unique<TrayScene>();
    TrayScene &tray = *scene;
    // The server's icons: of the file's type (a blue sheet), and of two of its actions.
    const auto icon = [](const QString &resource) {
        // An unreadable resource gives an empty image, not a failure.
        QFile file(resource);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The colour is replaced in the SVG's text, on the bytes just read; the resource itself stays
    // as it is.
    tray.dav.model.tray().addAppImage(QStringLiteral("index.php/apps/theming/img/core/filetypes/x-office-document.svg"),
        icon(QStringLiteral(":/client/theme/yub/yub-file.svg")).replace("#001B41", "#4A90D9"), "image/svg+xml");
    tray.dav.model.tray().addAppImage(
        QStringLiteral("apps/mail/img/mail.svg"), icon(QStringLiteral(":/client/theme/email.svg")), "image/svg+xml");
    tray.dav.model.tray().addAppImage(QStringLiteral("apps/signing/img/sign.svg"),
        icon(QStringLiteral(":/client/theme/black/edit.svg")), "image/svg+xml");
    const auto action = [](const QString &name, const QString &url, const QString &icon) {
        // The filter names the type of OpenDocument spreadsheets, which fits the "Budget 2024.ods"
        // used below.
        QJsonObject declaration {{QStringLiteral("name"), name}, {QStringLiteral("url"), url},
            {QStringLiteral("method"), QStringLiteral("POST")},
            {QStringLiteral("mimetype_filters"), QStringLiteral("application/vnd.oasis.opendocument.spreadsheet")},
            {QStringLiteral("params"), QJsonObject {{QStringLiteral("fileId"), QString()}}}};
        // An action without an icon has no "icon" key at all, as with "Convert to PDF".
        if (!icon.isEmpty())
            declaration.insert(QStringLiteral("icon"), icon);
        return declaration;
    };
    const QString convert = QStringLiteral("/ocs/v2.php/apps/converter/api/v1/pdf");
    // Three apps declare one action each, which makes the three rows that the wait below expects.
    tray.dav.model.setCapability(QStringLiteral("client_integration/converter/context-menu"),
        QJsonArray {action(QStringLiteral("Convert to PDF"), convert, QString())});
    tray.dav.model.setCapability(QStringLiteral("client_integration/signing/context-menu"),
        QJsonArray {action(QStringLiteral("Request signature"),
            QStringLiteral("/ocs/v2.php/apps/signing/api/v1/request"), QStringLiteral("/apps/signing/img/sign.svg"))});
    tray.dav.model.setCapability(QStringLiteral("client_integration/mail/context-menu"),
        QJsonArray {action(QStringLiteral("Send as attachment"), QStringLiteral("/ocs/v2.php/apps/mail/api/v1/attach"),
            QStringLiteral("/apps/mail/img/mail.svg"))});
    // Only the conversion gets an answer here, as it is the one action this function runs.
    tray.dav.ocs.setEndpoint(convert,
        {200, QStringLiteral("OK"),
            QJsonObject {
                {QStringLiteral("tooltip"), QStringLiteral("Budget 2024.pdf was saved beside the spreadsheet")}},
            200, {}});
    tray.applyCapabilities();
    const QString path = tray.folder->path() + QStringLiteral("Budget 2024.ods");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(4096, 'b'));
    file.close();

    tray.systray()->createFileActionsDialogWithAccountState(
        path, tray.state, QStringLiteral("4711"), QStringLiteral("/Documents/Budget 2024.ods"));
    // The call above returns no window, so it is found by name among the open ones; the last match
    // is taken in case there are several.
    const QList<QQuickWindow *> windows = GuiTest::windowsNamed(QStringLiteral("fileActionsWindow"));
    QQuickWindow *window = windows.isEmpty() ? nullptr : windows.last();
    if (window) {
        auto model = window->findChild<QObject *>(QStringLiteral("fileActionsModel"));
        QQuickItem *list = GuiTest::findItem(window->contentItem(), QStringLiteral("fileActionsList"));
        QTest::qWaitFor([list] { return list && list->property("count").toInt() == 3; });
        if (response && model) {
            // Row 0 has to be "Convert to PDF", the action with an answer. The capabilities reach
            // the account as a QVariantMap, which sorts its keys, and "converter" comes before
            // "mail" and "signing".
            QMetaObject::invokeMethod(model, "createRequest", Q_ARG(int, 0));
            QTest::qWaitFor([model] { return !model->property("responseLabel").toString().isEmpty(); });
        }
    }
    return sceneSample(std::move(scene), window);
}

} // namespace Screenshots
