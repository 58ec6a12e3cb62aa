#pragma once

#include "keychain/keychainbackend.h"
#include "network/basejob.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Qiv {
class Account;
}

namespace Qiv::KeychainChunk {

/// Common part of the jobs that write, read or delete one secret in the keychain. The service is
/// the application name of the theme. Every secret is one whole entry. A job without account uses
/// its key verbatim as the entry name; a job bound to an account names the entry with
/// AbstractCredentials::keychainKey from the account's URL, the key (as the user part) and the
/// account id, or no account id when the job reads or deletes under the legacy name.
///
/// A job runs once, either asynchronously (start(), then the job's `finished` signal) or blocking
/// (exec(), which waits in a local event loop). It finishes through the base's one completion: the
/// outcome's code is the keychain error. With auto-delete on (the default) the job deletes itself
/// after it has finished; after exec() it stays usable until exec() has returned.
class Job : public BaseJob
{
    Q_OBJECT
public:
    explicit Job(const QString &key, QObject *parent = nullptr);
    /// The account is not owned; it is needed until the job has started.
    Job(Account *account, const QString &key, bool legacyKey, QObject *parent = nullptr);
    ~Job() override;

    [[nodiscard]] QKeychain::Error error() const;
    [[nodiscard]] QString errorString() const;
    [[nodiscard]] QByteArray binaryData() const;
    [[nodiscard]] QString textData() const;
    [[nodiscard]] bool insecureFallback() const;
    /// Names the application whose entries are meant; it changes neither the service nor the entry name.
    void setAppName(const QString &appName);
    /// The name of the entry this job works on; a started job keeps the name it started with.
    [[nodiscard]] QString entryName() const;

    /// Begins the operation; the end is reported by the job's `finished` signal.
    virtual void start() = 0;
    /// start(), then waits in a local event loop until the job has finished; true on success.
    virtual bool exec() = 0;

Q_SIGNALS:
    // Emitted by every job kind just before its typed `finished`.
    void jobDone();

protected:
    /// Hands the operation on this job's entry to the keychain backend; `done` runs when it has finished.
    void startOperation(KeychainBackend::Operation operation, const QByteArray &data, KeychainBackend::Callback done);
    /// Records a failed reply of the backend as the job's outcome.
    void setReplyError(const KeychainBackend::Reply &reply);
    /// start(), then waits until the job has finished. On an error other than a quiet missing entry,
    /// logs `failureWarning` with the error text. True when no error occurred.
    bool execJob(const char *failureWarning, bool missingEntryIsQuiet);
    /// jobDone, then the typed `finished` of the job kind.
    void emitFinishedSignals() override;
    virtual void emitFinished() = 0;

    QString _serviceName;
    Account *_account = nullptr;
    QString _key;
    /// Formed when the operation starts: the account need not outlive the job.
    QString _startedEntryName;
    bool _started = false;
    QString _appName;
    bool _legacyKey = false;
    bool _insecureFallback = false;
    QByteArray _data;
};

/// Stores a secret under its key.
class WriteJob : public Job
{
    Q_OBJECT
public:
    WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);
    /// Always writes the entry name with the account id.
    WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);

    /// An empty secret writes nothing and finishes before start() returns.
    void start() override;
    /// Callers never pass an empty secret here: they delete the entry instead.
    bool exec() override;

Q_SIGNALS:
    void finished(Qiv::KeychainChunk::WriteJob *incomingJob);

private:
    void slotWriteJobDone(const KeychainBackend::Reply &reply);
    void emitFinished() override;
};

/// Reads the secret of its key; the secret is in binaryData() / textData() afterwards.
class ReadJob : public Job
{
    Q_OBJECT
public:
    explicit ReadJob(const QString &key, QObject *parent = nullptr);
    ReadJob(Account *account, const QString &key, bool legacyKey, QObject *parent = nullptr);

    void start() override;
    /// False for a missing entry (without a warning) and for every other failure.
    bool exec() override;

Q_SIGNALS:
    void finished(Qiv::KeychainChunk::ReadJob *incomingJob);

private:
    void slotReadJobDone(const KeychainBackend::Reply &reply);
    void emitFinished() override;
};

/// Deletes the entry of its key.
class DeleteJob : public Job
{
    Q_OBJECT
public:
    explicit DeleteJob(const QString &key, QObject *parent = nullptr);
    DeleteJob(Account *account, const QString &key, bool legacyKey, QObject *parent = nullptr);

    void start() override;
    /// False for a missing entry (without a warning) and for every other failure.
    bool exec() override;

Q_SIGNALS:
    void finished(Qiv::KeychainChunk::DeleteJob *incomingJob);

private:
    void slotDeleteJobDone(const KeychainBackend::Reply &reply);
    void emitFinished() override;
};

} // namespace Qiv::KeychainChunk
