#pragma once

#include "account/accountfwd.h"

#include <QJsonDocument>
#include <QObject>

class QNetworkReply;

namespace Qiv {

/// Finds out which login a server wants: sends an unauthenticated GET of the server URL, an
/// unauthenticated PROPFIND of the WebDAV URL and a capabilities request, and decides once all
/// three answered. None of the probes carries credentials. Deletes itself after `authType`.
class DetermineAuthTypeJob : public QObject
{
    Q_OBJECT
public:
    enum AuthType {
        NoAuthType = 0,
        Basic = 1,
        LoginFlowV2 = 2,
    };
    Q_ENUM(AuthType)

    explicit DetermineAuthTypeJob(AccountPtr account, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void authType(Qiv::DetermineAuthTypeJob::AuthType type);

private:
    void getProbeFinished(QNetworkReply *reply);
    void propfindProbeFinished(QNetworkReply *reply);
    void capabilitiesReceived(const QJsonDocument &json, int statusCode);
    void checkAllDone();

    AccountPtr _account;
    AuthType _resultGet = NoAuthType;
    AuthType _resultPropfind = NoAuthType;
    bool _getDone = false;
    bool _propfindDone = false;
    bool _capabilitiesDone = false;
};

} // namespace Qiv
