#pragma once

#include "account/accountfwd.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>

namespace Qiv {

/// Downloads an icon from any URL through the account; the request goes out from the constructor.
/// Deletes itself once the reply finished.
class IconJob : public QObject
{
    Q_OBJECT
public:
    IconJob(const AccountPtr &account, const QUrl &url, QObject *parent = nullptr);

Q_SIGNALS:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

private Q_SLOTS:
    void finished();
};

} // namespace Qiv
