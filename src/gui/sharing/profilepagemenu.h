#pragma once

#include "services/ocsprofileconnector.h"

#include <QMenu>
#include <QWidget>

namespace Qiv {

/// A pop-up menu with the profile actions of one user: each entry shows the action's icon and
/// title and opens the action's link in the browser. The entries come when the server answered;
/// when it does not, the menu stays empty.
class ProfilePageMenu : public QWidget
{
    Q_OBJECT
public:
    ProfilePageMenu(const AccountPtr &account, const QString &shareWithUserId, QWidget *parent = nullptr);

    /// Shows the menu at the screen position and returns at once; a chosen entry opens its link.
    void popup(const QPoint &globalPosition);
    /// The entries, in the order of the user's profile actions.
    [[nodiscard]] QList<QAction *> menuActions() const { return _menu.actions(); }

private Q_SLOTS:
    void onHovercardFetched();
    void onIconLoaded(std::size_t hovercardActionIndex);

private:
    OcsProfileConnector _profileConnector;
    QMenu _menu;
};

} // namespace Qiv
