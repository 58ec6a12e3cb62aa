/*
 * Sends one form field to the server and passes the JSON reply and HTTP status on, whatever the
 * outcome. A derived job supplies the form and sets the value before start(), which sends the body
 * as it then stands.
 */
#include "e2ee/keyapijob.h"

#include "account/account.h"
#include "network/replysizelimit.h"
#include "utility.h"

#include <QUrl>
#include <QUrlQuery>

namespace Qiv {

// The form is kept by reference, so it must outlive the job; a temporary would dangle by the time
// start() reads it.
KeyApiJob::KeyApiJob(const AccountPtr &account, const QString &path, QObject *parent, const Form &form)
    : AbstractNetworkJob(account, path, parent)
    , _form(form)
{
    setMaxReplySize(ReplySizeLimit::maxJsonReply);
}

void KeyApiJob::setFieldValue(const QByteArray &value)
{
    _body = _form.field + QUrl::toPercentEncoding(QString::fromUtf8(value));
}

void KeyApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    if (_form.namesContentType)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    qCDebug(_form.category()) << _form.startText;
    sendRequest(_form.verb, url, request, _body);
    AbstractNetworkJob::start();
}

bool KeyApiJob::finished()
{
    const int status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Reads the form again, long after start(). Failures are logged as warnings only when the form
    // does not log every reply.
    if (_form.logsEveryReply)
        qCDebug(_form.category()) << _form.finishText << path() << errorString() << status;
    else if (status != 200)
        qCWarning(_form.category()) << _form.finishText << path() << errorString() << status;
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace Qiv

#include "moc_keyapijob.cpp"
