#pragma once

#include <QMetaType>
#include <QNetworkProxy>
#include <QString>

namespace Qiv {

/// The proxy choices of the setup wizard. The wizard offers none yet: every server check travels
/// with the defaults (no proxy).
class WizardProxySettingsDialog
{
public:
    struct WizardProxySettings
    {
        QString user;
        QString password;
        QString host;
        quint16 port = 0;
        /// 1: no authentication needed.
        qint32 needsAuth = 1;
        QNetworkProxy::ProxyType proxyType = QNetworkProxy::NoProxy;
    };
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::WizardProxySettingsDialog::WizardProxySettings)
