#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace Qiv {

/// One app of the server's navigation: its name, link, id and icon.
class AccountApp : public QObject
{
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] QUrl url() const { return _url; }
    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

} // namespace Qiv
