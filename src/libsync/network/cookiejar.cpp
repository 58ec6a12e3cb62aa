#include "network/cookiejar.h"

#include "network/accessmanager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSaveFile>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCookieJar, "corvyn.sync.cookiejar", QtInfoMsg)

namespace {
constexpr qint32 cookieFileVersion = 23;
constexpr auto ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto ownerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

/// Creates the folder and its missing parents, each accessible to the owner alone.
bool makeOwnerOnlyPath(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.exists())
        return info.isDir();
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !makeOwnerOnlyPath(parent))
        return false;
    return QDir().mkdir(info.absoluteFilePath(), ownerOnlyFolder);
}

/// What tells cookies apart in a jar: a later cookie with the same replaces the earlier.
QByteArray cookieIdentity(const QNetworkCookie &cookie)
{
    return cookie.name() + ';' + cookie.domain().toUtf8() + ';' + cookie.path().toUtf8();
}
} // namespace

class CookieJarPrivate
{
public:
    /// The origin of the reply that set each cookie, by the cookie's identity.
    QHash<QByteArray, QString> origins;
};

QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list)
{
    stream << cookieFileVersion;
    stream << qint32(list.size());
    for (const auto &cookie : list)
        stream << cookie.toRawForm(QNetworkCookie::Full);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list)
{
    list.clear();

    qint32 version = 0;
    stream >> version;
    if (version != cookieFileVersion)
        return stream;

    qint32 count = 0;
    stream >> count;
    if (count == 0)
        return stream;

    quint32 read = 0;
    do {
        QByteArray value;
        stream >> value;
        ++read;
        const auto newCookies = QNetworkCookie::parseCookies(value);
        if (newCookies.isEmpty() && !value.isEmpty())
            qCWarning(lcCookieJar) << "CookieJar: Unable to parse saved cookie:";
        list.append(newCookies);
    } while (!stream.atEnd() && read < quint32(count));
    // A stream that ends before the announced number of entries is damaged, like one that ends
    // inside an entry; the stream's status tells the reader.
    if (read < quint32(count))
        stream.setStatus(QDataStream::ReadPastEnd);
    return stream;
}

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
    , _d(std::make_unique<CookieJarPrivate>())
{
}

CookieJar::~CookieJar() = default;

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    if (!QNetworkCookieJar::setCookiesFromUrl(cookieList, url))
        return false;
    // Completed as the jar completes the cookies it takes (their domain, their path), and known by
    // that, each stays with the origin that set it.
    const QString from = AccessManager::origin(url);
    for (QNetworkCookie cookie : cookieList) {
        cookie.normalize(url);
        _d->origins.insert(cookieIdentity(cookie), from);
    }
    Q_EMIT newCookiesForUrl(cookieList, url);
    return true;
}

QList<QNetworkCookie> CookieJar::cookiesForUrl(const QUrl &url) const
{
    QList<QNetworkCookie> cookies = QNetworkCookieJar::cookiesForUrl(url);
    const QString to = AccessManager::origin(url);
    cookies.removeIf([this, &to](const QNetworkCookie &cookie) {
        const auto from = _d->origins.constFind(cookieIdentity(cookie));
        return from != _d->origins.cend() && *from != to;
    });
    return cookies;
}

void CookieJar::clearSessionCookies()
{
    setAllCookies(removeExpired(allCookies()));
}

bool CookieJar::save(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!makeOwnerOnlyPath(info.absolutePath()))
        return false;
    qCDebug(lcCookieJar) << fileName;

    // The new contents go to a temporary file that replaces the old one only when it is complete:
    // a crash or a full disk while writing leaves the previous cookies as they were.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The temporary file takes the mode of the file it replaces: narrow it before anything is written.
    if (!file.setPermissions(ownerOnlyFile)) {
        file.cancelWriting();
        return false;
    }
    QDataStream stream(&file);
    stream << removeExpired(allCookies());
    return stream.status() == QDataStream::Ok && file.commit();
}

bool CookieJar::restore(const QString &fileName)
{
    QFile file(fileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    QDataStream stream(&file);
    QList<QNetworkCookie> list;
    stream >> list;
    if (stream.status() != QDataStream::Ok)
        qCWarning(lcCookieJar) << "The cookie file" << fileName << "is damaged; restoring the" << list.size()
                               << "cookies that could be read";
    setAllCookies(removeExpired(list));
    return true;
}

QList<QNetworkCookie> CookieJar::removeExpired(const QList<QNetworkCookie> &cookies)
{
    QList<QNetworkCookie> updatedList;
    const auto now = QDateTime::currentDateTimeUtc();
    for (const auto &cookie : cookies) {
        if (!cookie.isSessionCookie() && cookie.expirationDate() > now)
            updatedList.append(cookie);
    }
    return updatedList;
}

} // namespace Qiv

#include "moc_cookiejar.cpp"
