/*
 * Fills and serves the list behind the tray's apps menu. buildAppList() asks UserModel for the
 * current user and copies that account's apps into _apps, from which data() answers without going
 * back to the account. Nothing here listens for changes, so a new current user or app list shows
 * up only after another buildAppList().
 */
#include "tray/userappsmodel.h"

#include "accounts/accountapp.h"
#include "accounts/accountstate.h"
#include "helpers/guiutility.h"
#include "tray/user.h"
#include "tray/usermodel.h"

namespace Qiv {

UserAppsModel *UserAppsModel::instance()
{
    // Held by a plain pointer and not deleted at exit, so no destructor runs during static
    // teardown.
    static auto *model = new UserAppsModel;
    return model;
}

int UserAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_apps.size());
}

QVariant UserAppsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const App &app = _apps.at(index.row());
    switch (role) {
    case NameRole:
        return app.name;
    case UrlRole:
        return app.url;
    case IconUrlRole:
        return app.iconUrl.toString(QUrl::FullyDecoded);
    default:
        return {};
    }
}

QHash<int, QByteArray> UserAppsModel::roleNames() const
{
    return {{NameRole, "appName"}, {UrlRole, "appUrl"}, {IconUrlRole, "appIconUrl"}};
}

void UserAppsModel::buildAppList()
{
    // The check is needed because an empty list would announce the removal of rows 0 to -1, which
    // is not a valid range.
    if (!_apps.isEmpty()) {
        beginRemoveRows({}, 0, int(_apps.size()) - 1);
        _apps.clear();
        endRemoveRows();
    }
    const User *user = UserModel::instance()->currentUser();
    if (!user)
        return;
    const AccountStatePtr state = user->accountState();
    const AccountApp *chatApp = state->findApp(QStringLiteral("chirra"));
    for (const AccountApp *app : state->appList()) {
        if (chatApp && app->id() == chatApp->id() && !user->isKuvAssistantEnabled())
            continue;
        // The size before the append is the new row's number: with two apps listed, the third is
        // announced as row 2.
        beginInsertRows({}, int(_apps.size()), int(_apps.size()));
        _apps.append({app->name(), app->url(), app->id(), app->iconUrl()});
        endInsertRows();
    }
}

void UserAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url);
}

} // namespace Qiv

#include "moc_userappsmodel.cpp"
