#pragma once

#include <QDataStream>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <memory>

namespace Qiv {

class CookieJarPrivate;

/// The cookies of one account. The account's network access manager owns the jar; the account
/// registry keeps the persistent cookies in a small per-account file between runs.
/// A cookie that a reply set goes back to the origin of that reply only (scheme, host and port):
/// another origin, on the same host or below its domain, never gets it. The cookies set as a whole
/// (setAllCookies(), restore()) go wherever their domain and path say.
class CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;
    [[nodiscard]] QList<QNetworkCookie> cookiesForUrl(const QUrl &url) const override;

    /// Drops session cookies and expired ones.
    void clearSessionCookies();

    /// Writes the persistent, unexpired cookies to the file (readable by the owner only), creating
    /// missing folders (also owner only). The file is replaced as a whole: false when it cannot be
    /// written, and the old file is then as it was.
    bool save(const QString &fileName);
    /// Replaces the jar's cookies with the unexpired ones of the file. False when the file is
    /// missing or cannot be opened; the jar is then unchanged. Of a damaged file the cookies that
    /// can be read are restored, with a warning.
    bool restore(const QString &fileName);

    /// The cookies of the list, in order, that are persistent and expire in the future.
    static QList<QNetworkCookie> removeExpired(const QList<QNetworkCookie> &cookies);

Q_SIGNALS:
    void newCookiesForUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url);

private:
    std::unique_ptr<CookieJarPrivate> _d;
};

/// The cookie file body: the format version, the number of cookies, then each cookie's full
/// Set-Cookie form as a byte array.
QDataStream &operator<<(QDataStream &stream, const QList<QNetworkCookie> &list);
/// Reads a cookie file body; a different version or an unreadable rest yields what could be read.
/// A body that ends early leaves the stream's status other than Ok.
QDataStream &operator>>(QDataStream &stream, QList<QNetworkCookie> &list);

} // namespace Qiv
