/*
 * Implements blocking and asynchronous keychain jobs on top of the exchangeable backend. Each
 * kind's start() goes through startOperation(), which fixes the entry name and passes a callback;
 * the callback records the error or the data and calls emitResult(), and emitFinishedSignals()
 * then announces the end. exec() wraps the same path in a local event loop through execJob(). The
 * shared member _data holds the secret to write before a write starts, and the secret read after a
 * read.
 */
#include "keychain/keychainchunk.h"

#include "account/account.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <utility>

Q_LOGGING_CATEGORY(lcKeychainChunk, "corvyn.sync.credentials.keychainchunk", QtInfoMsg)

namespace Qiv::KeychainChunk {

Job::Job(const QString &key, QObject *parent)
    : BaseJob(parent)
    , _serviceName(Theme::instance()->appName())
    , _key(key)
    , _appName(QCoreApplication::applicationName())
{
}

Job::Job(Account *account, const QString &key, bool legacyKey, QObject *parent)
    : Job(key, parent)
{
    _account = account;
    _legacyKey = legacyKey;
}

Job::~Job() = default;

QKeychain::Error Job::error() const
{
    return static_cast<QKeychain::Error>(errorCode());
}

QString Job::errorString() const
{
    return errorText();
}

QByteArray Job::binaryData() const
{
    return _data;
}

QString Job::textData() const
{
    return QString::fromUtf8(_data);
}

bool Job::insecureFallback() const
{
    return _insecureFallback;
}

void Job::setAppName(const QString &appName)
{
    // For a job with an account the name is passed to keychainKey() when the entry name is formed,
    // so a change after the start no longer affects entryName().
    _appName = appName;
}

QString Job::entryName() const
{
    if (_started)
        return _startedEntryName;
    if (!_account)
        return _key;
    return AbstractCredentials::keychainKey(
        _account->url().toString(), _key, _legacyKey ? QString() : _account->id(), _appName);
}

void Job::startOperation(KeychainBackend::Operation operation, const QByteArray &data, KeychainBackend::Callback done)
{
    // The name must be formed before _started is set, because from then on entryName() returns the
    // stored copy and no longer touches the account.
    _startedEntryName = entryName();
    _started = true;
    KeychainBackend::current().start({operation, _serviceName, _startedEntryName, data}, this, std::move(done));
}

void Job::setReplyError(const KeychainBackend::Reply &reply)
{
    // A successful reply leaves the outcome untouched, so hasError() becomes true only through a
    // real keychain error.
    if (reply.error != QKeychain::NoError)
        setError(reply.error, reply.errorString);
}

void Job::emitFinishedSignals()
{
    Q_EMIT jobDone();
    emitFinished();
}

bool Job::execJob(const char *failureWarning, bool missingEntryIsQuiet)
{
    // Deletion waits until exec() has returned, so the caller can still read the results.
    const bool deleteWhenDone = autoDelete();
    setAutoDelete(false);
    QEventLoop loop;
    // jobDone is emitted before the typed `finished`, but quit() only marks the loop: exec()
    // returns after the running handler is through, so receivers of `finished` have run by then.
    connect(this, &Job::jobDone, &loop, &QEventLoop::quit);
    start();
    // A job may finish inside start(), as a write of an empty secret does. Its quit() came before
    // the loop ran, so entering the loop now would wait for a signal that has already passed.
    if (!isFinished())
        loop.exec();
    setAutoDelete(deleteWhenDone);

    const bool quiet = missingEntryIsQuiet && error() == QKeychain::EntryNotFound;
    if (hasError() && !quiet)
        qCWarning(lcKeychainChunk) << failureWarning << errorString();
    if (deleteWhenDone)
        deleteLater();
    return !hasError();
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : Job(key, parent)
{
    _data = data;
}

WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
    : Job(account, key, false, parent)
{
    _data = data;
}

void WriteJob::start()
{
    if (_data.isEmpty()) {
        emitResult();
        return;
    }
    // Moves the secret out of the job, so binaryData() is empty once the write has begun.
    startOperation(KeychainBackend::Operation::Write, std::exchange(_data, QByteArray()),
        [this](const KeychainBackend::Reply &reply) { slotWriteJobDone(reply); });
}

bool WriteJob::exec()
{
    return execJob("WritePasswordJob failed with", false);
}

void WriteJob::slotWriteJobDone(const KeychainBackend::Reply &reply)
{
    setReplyError(reply);
    if (hasError())
        qCWarning(lcKeychainChunk) << "Error while writing" << entryName() << errorString();
    emitResult();
}

void WriteJob::emitFinished()
{
    Q_EMIT finished(this);
}

ReadJob::ReadJob(const QString &key, QObject *parent)
    : Job(key, parent)
{
}

ReadJob::ReadJob(Account *account, const QString &key, bool legacyKey, QObject *parent)
    : Job(account, key, legacyKey, parent)
{
}

void ReadJob::start()
{
    _data.clear();
    startOperation(
        KeychainBackend::Operation::Read, {}, [this](const KeychainBackend::Reply &reply) { slotReadJobDone(reply); });
}

bool ReadJob::exec()
{
    const bool ok = execJob("ReadPasswordJob failed with", true);
    // Ensures that a failed read leaves no data behind for the caller to mistake for a secret.
    if (!ok)
        _data.clear();
    return ok;
}

void ReadJob::slotReadJobDone(const KeychainBackend::Reply &reply)
{
    // A reply without error but with no data takes the other branch: it is logged, yet no error is
    // recorded, so exec() returns true and binaryData() is empty.
    if (reply.error == QKeychain::NoError && !reply.data.isEmpty()) {
        _data.append(reply.data);
    } else {
        setReplyError(reply);
        qCWarning(lcKeychainChunk) << "Unable to read" << entryName() << reply.errorString;
    }
    emitResult();
}

void ReadJob::emitFinished()
{
    Q_EMIT finished(this);
}

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : Job(key, parent)
{
}

DeleteJob::DeleteJob(Account *account, const QString &key, bool legacyKey, QObject *parent)
    : Job(account, key, legacyKey, parent)
{
}

void DeleteJob::start()
{
    startOperation(KeychainBackend::Operation::Delete, {},
        [this](const KeychainBackend::Reply &reply) { slotDeleteJobDone(reply); });
}

bool DeleteJob::exec()
{
    // The true argument keeps execJob() from logging when the entry did not exist; the result is
    // still false.
    return execJob("DeletePasswordJob failed with", true);
}

void DeleteJob::slotDeleteJobDone(const KeychainBackend::Reply &reply)
{
    if (reply.error != QKeychain::NoError) {
        setReplyError(reply);
        qCWarning(lcKeychainChunk) << "Unable to delete" << entryName() << errorString();
    }
    emitResult();
}

void DeleteJob::emitFinished()
{
    Q_EMIT finished(this);
}

} // namespace Qiv::KeychainChunk

#include "moc_keychainchunk.cpp"
