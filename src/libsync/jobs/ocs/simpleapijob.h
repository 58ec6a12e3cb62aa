#pragma once

#include "network/abstractnetworkjob.h"

#include <QUrlQuery>

namespace Qiv {

/// Sends one request to an OCS path below the account's server URL, with the OCS request header,
/// and reports the HTTP status. Its reply is bounded by ReplySizeLimit::maxJsonReply unless the job is
/// given another bound.
class SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum class Verb {
        Get = 0,
        Post = 1,
        Put = 2,
        Delete = 3,
    };

    /// path is relative to the server URL, with or without a leading "/" (e.g. "ocs/v2.php/…").
    SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setVerb(Verb value);
    /// "GET" for Get and for any value outside the known ones.
    [[nodiscard]] QByteArray verbToString() const;
    /// The verb of an exact, upper-case verb name; Get for every other text.
    [[nodiscard]] Verb stringToVerb(const QString &value) const;

    /// Takes path() as percent-encoded (as QUrl::toPercentEncoding() makes it), so that a segment
    /// may hold "/", "?" or "#"; off by default.
    void setPathEncoded(bool encoded);

    /// An empty body sends the request without one.
    void setBody(const QByteArray &body);
    /// Keeps the query parameters of a request without body in the URL, where the network layer
    /// would move those of a POST into a form body; off by default.
    void setQueryInUrl(bool inUrl);
    [[nodiscard]] QByteArray body() const;

    /// The request template; set headers on it before start().
    [[nodiscard]] QNetworkRequest &request();
    /// Replaces the query parameters with the given set.
    void addQueryParams(const QUrlQuery &params);
    [[nodiscard]] QUrlQuery additionalParams() const;
    /// Sets a header on the request template; a later value of the same name replaces it.
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void resultReceived(int statusCode);

protected:
    bool finished() override;

private:
    QByteArray _body;
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Verb::Get;
    bool _pathEncoded = false;
    bool _queryInUrl = false;
};

} // namespace Qiv
