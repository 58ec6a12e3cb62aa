// The proxy settings of ConfigFile; the password lives in the keychain, never in the file.

#include "config/configfile.h"
#include "config/configfile_p.h"
#include "config/theme.h"
#include "keychain/keychainchunk.h"

#include <QNetworkProxy>
#include <QSettings>

namespace {

// The part before the slash is the INI group, so the getters pass these keys to getValue() with an
// empty group.
const QString proxyTypeC = QStringLiteral("Proxy/type");
const QString proxyHostC = QStringLiteral("Proxy/host");
const QString proxyPortC = QStringLiteral("Proxy/port");
const QString proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");
const QString proxyUserC = QStringLiteral("Proxy/user");
// Read and removed here but never set.
const QString proxyPassC = QStringLiteral("Proxy/pass");

} // namespace

namespace Qiv {

void ConfigFile::setProxyType(
    int proxyType, const QString &host, int port, bool needsAuth, const QString &user, const QString &pass)
{
    withSettings([&](QSettings &settings) {
        if (!ConfigFileDetail::holdsValue(settings, proxyTypeC, proxyType))
            settings.setValue(proxyTypeC, proxyType);

        // Other types leave the stored host, port, user and password alone, so choosing HTTP or
        // SOCKS5 later starts from a file that still has them.
        if (proxyType == QNetworkProxy::HttpProxy || proxyType == QNetworkProxy::Socks5Proxy) {
            settings.setValue(proxyHostC, host);
            settings.setValue(proxyPortC, port);
            settings.setValue(proxyNeedsAuthC, needsAuth);
            settings.setValue(proxyUserC, user);

            if (!pass.isEmpty()) {
                // A legacy clear-text password goes only once the keychain holds the new one.
                const auto job = new KeychainChunk::WriteJob(keychainProxyPasswordKey(), pass.toUtf8());
                if (job->exec())
                    settings.remove(proxyPassC);
            } else {
                // Were the clear-text value to stay, the next proxyPassword() would find it and
                // write it back to the keychain.
                settings.remove(proxyPassC);
                const auto job = new KeychainChunk::DeleteJob(keychainProxyPasswordKey());
                job->exec();
            }
        }
    });
}

int ConfigFile::proxyType() const
{
    // The theme overrides the stored type, which stays in the file unread.
    if (Theme::instance()->forceSystemNetworkProxy())
        return QNetworkProxy::DefaultProxy;
    return getValue(proxyTypeC, QString(), QNetworkProxy::DefaultProxy).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(proxyHostC, QString(), QString()).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(proxyPortC, QString(), 0).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(proxyNeedsAuthC, QString(), false).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(proxyUserC, QString(), QString()).toString();
}

QString ConfigFile::proxyPassword() const
{
    QByteArray passEncoded = getValue(proxyPassC).toByteArray();
    // The file holds the password as Base64 of UTF-8, so "c2VjcmV0" gives "secret". An absent
    // entry decodes to an empty text, which leads to the keychain read below.
    const QString password = QString::fromUtf8(QByteArray::fromBase64(passEncoded));
    passEncoded.clear();

    const QString key = keychainProxyPasswordKey();
    if (!password.isEmpty()) {
        // Left in the file by an older client: move it to the keychain.
        const auto job = new KeychainChunk::WriteJob(key, password.toUtf8());
        if (job->exec()) {
            QSettings settings(configFile(), QSettings::IniFormat);
            settings.remove(proxyPassC);
            qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
        }
        // Returned even when the keychain write failed; the file then keeps its value and the next
        // call tries the move again.
        return password;
    }

    const auto job = new KeychainChunk::ReadJob(key);
    if (job->exec())
        return job->textData();
    // A failed read looks the same to the caller as having no password.
    return QString();
}

QString ConfigFile::keychainProxyPasswordKey() const
{
    // Writing, reading and deleting share this key; changing it would leave passwords stored
    // earlier out of reach.
    return QStringLiteral("proxy-password");
}

} // namespace Qiv
