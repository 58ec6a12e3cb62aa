// The account settings page's account part: the connection status line with the quota, the
// internal links that reveal a row, signing in and out, and the account's web page.
#include "account/account.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "dialogs/sslbutton.h"
#include "folders/folder.h"
#include "helpers/guiutility.h"
#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "style/basetheme.h"
#include "utility.h"

#include <QLabel>
#include <QLoggingCategory>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

using namespace AccountSettingsDetail;

namespace {

// Stands between the path inside the sync folder and the folder's alias.
const QString folderLinkSeparator = QStringLiteral("?folder=");

} // namespace

// Rebuilds the whole status line from the current state and takes no argument, so the constructor
// and slotUpdateQuota call it as well as the state signal. A null account state counts as
// disconnected.
void AccountSettings::slotAccountStateChanged()
{
    const AccountState::State state = _accountState ? _accountState->state() : AccountState::Disconnected;
    if (state == AccountState::Disconnected) {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
        _folderList->setItemsExpandable(false);
        collapseAll();
        refreshSelectiveSyncStatus();
        // Leaves before the code below, which dereferences the account state.
        return;
    }

    const AccountPtr account = _accountState->account();
    _sslButton->updateAccountState(_accountState);
    // Comes after the update, so the button ends up hidden whatever the update did to it.
    _sslButton->hide();
    const QUrl url = account->url();
    const QString displayUrl = url.toString(QUrl::RemovePassword);
    for (Folder *folder : folderMap(_folderMan))
        _model->slotUpdateFolderState(folder);

    // Both strings are put into HTML, where a quote or an ampersand in the address would otherwise
    // break the link.
    const QString server
        = QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(url.toString()), Utility::escape(displayUrl));
    QString serverWithUser = server;
    if (AbstractCredentials *credentials = account->credentials()) {
        QString user = account->davDisplayName();
        // The login name stands in while the display name is empty. Without credentials, the text
        // names the server alone.
        if (user.isEmpty())
            user = credentials->user();
        // One arg call fills both places. With two calls in a row, a piece of the address that
        // looks like a marker, such as %1, would be replaced by the user name.
        serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
    }
    const QString appName = Utility::escape(Theme::instance()->appNameGUI());

    switch (state) {
    case AccountState::SignedOut:
        showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
        break;
    case AccountState::Connected: {
        QStringList errors;
        // An outdated server still counts as connected, but the error turns the line into the red
        // box. The version needs no escaping here because showConnectionLabel escapes the errors.
        if (account->serverVersionUnsupported())
            errors
                << tr("The server version %1 is unsupported! Proceed at your own risk.").arg(account->serverVersion());
        showConnectionLabel(_quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                                 : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText),
            errors);
        break;
    }
    case AccountState::ServiceUnavailable:
        showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(server));
        break;
    case AccountState::RedirectDetected:
        showConnectionLabel(
            tr("Server %1 is currently being redirected, or your connection is behind a captive portal.").arg(server));
        break;
    case AccountState::MaintenanceMode:
        showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(server));
        break;
    case AccountState::NetworkError:
        showConnectionLabel(tr("Unable to connect to %1.").arg(appName), _accountState->connectionErrors());
        break;
    case AccountState::ConfigurationError:
        showConnectionLabel(
            tr("Server configuration error: %1 at %2.").arg(appName, server), _accountState->connectionErrors());
        break;
    case AccountState::AskingCredentials:
        showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
        break;
    case AccountState::NeedToSignTermsOfService:
        showConnectionLabel(tr("You need to accept the terms of service at %1.").arg(server));
        break;
    // Cannot be reached, as this state returned above.
    case AccountState::Disconnected:
        break;
    }

    _folderList->setItemsExpandable(state == AccountState::Connected);
    if (state == AccountState::Connected) {
        // Losing the connection collapsed the tree; it is opened again when the model still holds
        // unapplied changes.
        if (_model->isDirty())
            doExpand();
    } else {
        collapseAll();
    }
    refreshSelectiveSyncStatus();
}

// `message` is set as HTML without escaping, because it may hold links; callers escape the values
// they insert. Only `errors` are escaped here.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    const auto theme = BaseTheme::instance();
    if (!errors.isEmpty()) {
        for (QString &error : errors)
            error = Utility::escape(error);
        // A message with two errors becomes three lines: message, first error, second error.
        QString text = message + QStringLiteral("<br>") + errors.join(QStringLiteral("<br>"));
        qCDebug(lcAccountSettings) << text;
        Theme::replaceLinkColorString(text, QColor(QStringLiteral("#c1c8e6")));
        _connectLabel->setText(text);
        _connectLabel->setToolTip({});
        _connectLabel->setStyleSheet(QStringLiteral(
            "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; "
            "border-color: #aaaaaa;border-radius:5px;"));
    } else {
        QString text = message;
        Theme::replaceLinkColorString(text, QColor(theme->linkColor()));
        _connectLabel->setText(text);
        _connectLabel->setToolTip({});
        // Replaces the label's whole style sheet, which also removes the red box of an earlier
        // error.
        _connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme->fontColor()));
    }
    // An empty message hides the whole status row, even when there are errors.
    _accountStatus->setVisible(!message.isEmpty());
}

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    // A positive total shows used and total, and a total below -1 shows the used amount alone: -3
    // with 500 bytes used gives just those 500 bytes. For 0 and -1 the text is cleared.
    if (total > 0)
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    else if (total < -1)
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    else
        _quotaText.clear();
    // The quota is part of the connected text only; in other states it is kept until the account
    // connects.
    slotAccountStateChanged();
}

void AccountSettings::slotLinkActivated(const QString &link)
{
    // "Photos/2024/?folder=2" gives the path "Photos/2024/" and the alias "2"; the final slash is
    // then cut off. A link without the separator gives one part and is ignored.
    const QStringList parts = link.split(folderLinkSeparator);
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    Folder *folder = folderByAlias(_folderMan, parts.at(1));
    // The empty path stands for the sync folder's own row, which is opened before the path is
    // looked up.
    const QModelIndex root = _model->indexForPath(folder, QString());
    if (root.isValid() && !_folderList->isExpanded(root))
        _folderList->setExpanded(root, true);
    const QModelIndex index = _model->indexForPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for" << path;
        return;
    }
    // A row is visible only when all its ancestors are expanded, so the loop climbs to the top
    // level.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        if (!_folderList->isExpanded(parent))
            _folderList->setExpanded(parent, true);
    }
    // setCurrentIndex also selects the row, but not in a list whose selection mode is NoSelection.
    _folderList->setSelectionMode(QAbstractItemView::SingleSelection);
    _folderList->setCurrentIndex(index);
    _folderList->scrollTo(index);
}

void AccountSettings::slotToggleSignInState()
{
    if (_accountState->isSignedOut()) {
        // Done before signing in, so that certificates rejected earlier do not count against the
        // new attempt.
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUi();
    }
}

void AccountSettings::slotOpenVu()
{
    // A default-constructed QUrl is invalid, so nothing opens until an address has been set.
    if (_browserUrl.isValid())
        Utility::openBrowser(_browserUrl);
}

} // namespace Qiv
