#pragma once

#include <QAbstractListModel>
#include <QUrl>

namespace Qiv {

/// The server web apps of the current tray user's account, as the tray window's apps menu lists
/// them: one row per navigation app in the server's order, the chat app only while the account's
/// assistant is enabled. The rows are copies taken at the last rebuild (the account state may
/// replace or free its apps at any time); buildAppList() takes the current list.
class UserAppsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum UserAppsRoles { NameRole = Qt::UserRole + 1, UrlRole, IconUrlRole };
    Q_ENUM(UserAppsRoles)

    /// One app as shown.
    struct App
    {
        QString name;
        QUrl url;
        QString id;
        QUrl iconUrl;
    };

    /// The program's model, made on first use.
    static UserAppsModel *instance();

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Replaces the rows by the current user's apps (none without a current user).
    void buildAppList();

public Q_SLOTS:
    /// Opens the app's page in the browser.
    void openAppUrl(const QUrl &url);

private:
    using QAbstractListModel::QAbstractListModel;

    QList<App> _apps;
};

} // namespace Qiv
