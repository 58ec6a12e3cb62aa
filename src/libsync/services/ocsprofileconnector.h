#pragma once

#include "account/accountfwd.h"

#include <QJsonDocument>
#include <QObject>
#include <QPixmap>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <vector>

namespace Qiv {

/// One action of a user's profile card: its text, icon and link.
struct HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString _title;
    QUrl _iconUrl;
    /// Empty until the icon is loaded.
    QPixmap _icon;
    QUrl _link;
};

/// A user's profile card: the actions in the server's order.
struct Hovercard
{
    std::vector<HovercardAction> _actions;
};

/// Fetches the profile card of a user ("/ocs/v2.php/hovercard/v1/<user id>", servers from 23.0.0
/// on) and then each action's icon, rendering SVG icons at 16 × 16 pixels (32 × 32 on a high
/// density screen) and reporting each one with iconLoaded(). An icon found in the process-wide
/// pixmap cache is shown at once and fetched again all the same.
///
/// The connector holds the account weakly: once the account is gone, fetchHovercard() sends
/// nothing and emits error().
class OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    /// Requests the card; several requests may run at once, each reply replacing the card.
    void fetchHovercard(const QString &userId);
    [[nodiscard]] const Hovercard &hovercard() const;
    /// Starts one icon request per action of the current card, index 0 first.
    void fetchIcons();

Q_SIGNALS:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);
    void setHovercardActionIcon(std::size_t index, const QPixmap &pixmap);

    QWeakPointer<Account> _account;
    Hovercard _currentHovercard;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::HovercardAction)
Q_DECLARE_METATYPE(Qiv::Hovercard)
