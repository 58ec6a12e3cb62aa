#pragma once

#include "davtesthelpers.h"
#include "screenshotlist.h"
#include "timings.h"

#include <QTemporaryDir>

class QQuickItem;

namespace Qiv {
class AccountState;
class BrivelGui;
class Folder;
class FolderMan;
class Systray;
class User;
} // namespace Qiv

namespace Screenshots {

/// Alice's account on an in-process test server as the program holds it: in the account manager,
/// connected, with the sync folder "Documents" (below a temporary folder; "/Documents" on the
/// server; syncing off) and the tray's current user. The GUI controller, with the tray's engine, is
/// made before the user, whom it hands the folder manager; the tray window is made on demand.
/// Everything goes with the scene.
class TrayScene : public QObject
{
public:
    TrayScene();
    ~TrayScene() override;

    /// The account takes the capabilities of the server model.
    void applyCapabilities();
    /// The tray, with its engine.
    Qiv::Systray *systray();
    /// A window of the QML text on the tray's engine, or null.
    std::unique_ptr<QQuickWindow> window(const QByteArray &qml, const QVariantMap &properties = {});
    /// The tray window, shown and exposed; null when it could not be made.
    QQuickWindow *trayWindow();
    /// The tray window's item of that object name, or null.
    QQuickItem *trayItem(const QString &name);
    /// The tray's user of alice's account.
    [[nodiscard]] Qiv::User *user() const;
    /// Another account of alice's on the server, connected, in the account manager and in the
    /// tray's list of accounts while the scene lives.
    Qiv::AccountState *addOtherAccount(const QString &id, const QString &displayName);

    // The accounts' periodic connection checks never come by themselves while a window is pictured.
    const Qiv::Timings::Override rareChecks;
    TestHelpers::DavServer dav;
    Qiv::AccountState *state = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<Qiv::FolderMan> manager;
    Qiv::Folder *folder = nullptr;

private:
    std::unique_ptr<Qiv::BrivelGui> _gui;
    QList<Qiv::AccountState *> _others;
};

/// What the tray's search shows for "budget" over the test server.
enum class SearchState {
    /// Results of three providers and a "Load more results" row.
    Results,
    NothingFound,
    /// The field has the focus and no term yet.
    Placeholder,
    /// The providers' answers have not arrived.
    Loading,
    /// The file search failed on the server.
    Error,
};
Sample searchSample(SearchState state);

/// The user status page of alice's account in the mode, "setStatus" or "statusMessage", over an
/// in-process test server with a status and two predefined ones; with `emojiPicker`, the status
/// message's emoji picker is open on the smileys.
Sample userStatusSample(const QString &mode, bool emojiPicker = false);

/// The tray window of alice's account with one of its menus, panels or buttons showing.
enum class TrayView {
    /// The account menu, with the actions of her account open.
    AccountActions,
    /// The files button's menu of her local folder and two team folders.
    GroupFolders,
    /// The assistant panel after two questions and their answers.
    AssistantConversation,
    /// The question before the assistant's conversation is cleared.
    NewConversationQuestion,
    /// The "New activities" button over a list scrolled down.
    NewActivities,
    /// A failed sync: the rows of the files that failed, and a failed folder of another account.
    Errors,
    /// The account menu, her status a smiley and a message: in the header and in her row.
    UserStatus,
};
Sample trayViewSample(TrayView view);

/// The file actions window of a spreadsheet in alice's sync folder with the actions the server
/// offers for it; with `response`, after one ran, with the server's answer under the list.
Sample fileActionsSample(bool response);

} // namespace Screenshots
