/*
 * Fills a menu from a user's hovercard, which is requested as soon as the object is built. The
 * entries are created when the hovercard arrives, and icons that load later are put in by index.
 * This relies on menu entries and hovercard actions having the same order.
 */
#include "profilepagemenu.h"

#include "helpers/guiutility.h"

namespace Qiv {

ProfilePageMenu::ProfilePageMenu(const AccountPtr &account, const QString &shareWithUserId, QWidget *parent)
    : QWidget(parent)
    , _profileConnector(account)
{
    connect(&_profileConnector, &OcsProfileConnector::hovercardFetched, this, &ProfilePageMenu::onHovercardFetched);
    connect(&_profileConnector, &OcsProfileConnector::iconLoaded, this, &ProfilePageMenu::onIconLoaded);
    _profileConnector.fetchHovercard(shareWithUserId);
}

void ProfilePageMenu::popup(const QPoint &globalPosition)
{
    _menu.popup(globalPosition);
}

void ProfilePageMenu::onHovercardFetched()
{
    // Drops earlier entries, so a repeated fetch does not list actions twice.
    _menu.clear();
    for (const auto &action : _profileConnector.hovercard()._actions) {
        // Copied for the lambda, which runs on a later click and must not refer to the loop's
        // element.
        const QUrl link = action._link;
        auto entry = _menu.addAction(action._icon, action._title);
        connect(entry, &QAction::triggered, this, [link] { Utility::openBrowser(link); });
    }
}

void ProfilePageMenu::onIconLoaded(std::size_t hovercardActionIndex)
{
    const auto &hovercardActions = _profileConnector.hovercard()._actions;
    const auto menuActions = _menu.actions();
    // Both lists are checked, since an icon may be reported before the entries exist: with an
    // empty menu, index 0 already returns here.
    if (hovercardActionIndex >= hovercardActions.size() || hovercardActionIndex >= std::size_t(menuActions.size()))
        return;
    menuActions.at(qsizetype(hovercardActionIndex))->setIcon(hovercardActions.at(hovercardActionIndex)._icon);
}

} // namespace Qiv
