/*
 * Verifies an edit request in two stages: start() runs the local checks in turn, each failure
 * emitting error() and returning, and sends a request only once all have passed. The server's
 * status code then reaches responseReceived(), which picks the ending signal. The two static
 * checks use no job state, so they can be called without a job.
 */
#include "editlocally/editlocallyverificationjob.h"

#include "jobs/ocs/simpleapijob.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcEditLocallyVerificationJob, "corvyn.gui.editlocallyverificationjob", QtInfoMsg)

EditLocallyVerificationJob::EditLocallyVerificationJob(
    const AccountStatePtr &accountState, const QString &relPath, const QString &token, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
    , _token(token)
{
}

bool EditLocallyVerificationJob::isTokenValid(const QString &token)
{
    // Static, so the pattern is compiled once and shared by all calls. The anchors make a
    // 200-letter token fail rather than match on 128 of its characters.
    static const QRegularExpression tokenPattern(QStringLiteral("^[a-zA-Z0-9]{128}$"));
    return !token.isEmpty() && tokenPattern.match(token).hasMatch();
}

bool EditLocallyVerificationJob::isRelPathValid(const QString &relPath)
{
    if (relPath.isEmpty())
        return false;
    // Both spellings are accepted: "Docs/a.txt" and "/Docs/a.txt" are both compared as
    // "/Docs/a.txt".
    const QString path = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    // cleanPath keeps a leading "..", which would name the folder's parent: no "." or ".." segment
    // may appear at all.
    const QStringList segments = path.mid(1).split(QLatin1Char('/'));
    if (segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral("..")))
        return false;
    // Catches doubled and trailing slashes, which cleanPath removes: "/Docs//a.txt" becomes
    // "/Docs/a.txt" and "/Docs/" becomes "/Docs", so neither equals its input.
    return QDir::cleanPath(path) == path;
}

void EditLocallyVerificationJob::start()
{
    if (!isTokenValid(_token)) {
        qCWarning(lcEditLocallyVerificationJob)
            << "Edit locally request is missing a valid token, will not open file. ";
        Q_EMIT error(tr("Invalid token received."), tr("Please try again."));
        return;
    }
    if (!isRelPathValid(_relPath)) {
        qCWarning(lcEditLocallyVerificationJob) << "Provided relPath was:" << _relPath << "which is not canonical.";
        Q_EMIT error(tr("Invalid file path was provided."), tr("Please try again."));
        return;
    }
    // Has to come before account() is called on the state below.
    if (!_accountState) {
        qCWarning(lcEditLocallyVerificationJob) << "No account found to edit file " << _relPath << " locally.";
        Q_EMIT error(tr("Could not find an account for local editing."), tr("Please try again."));
        return;
    }
    const auto encode = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    const auto job = new SimpleApiJob(_accountState->account(),
        QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/%1").arg(encode(_token)), this);
    QUrlQuery query;
    // Every byte but unreserved ones encoded ("/", "+" and "&" too): decoded once, the server
    // reads "/" and the path.
    query.addQueryItem(QStringLiteral("path"), QLatin1Char('/') + encode(_relPath));
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    connect(job, &SimpleApiJob::resultReceived, this, &EditLocallyVerificationJob::responseReceived);
    job->start();
}

void EditLocallyVerificationJob::responseReceived(int statusCode)
{
    if (statusCode == 200) {
        Q_EMIT finished();
        return;
    }
    // Every other status gets the same general text, so the user is not told the cause.
    Q_EMIT error(
        tr("Could not start editing locally."), tr("An error occurred trying to verify the request to edit locally."));
}

} // namespace Qiv

#include "moc_editlocallyverificationjob.cpp"
