#pragma once

// Password credentials and keychain access for tests: a concrete HttpCredentials, an in-memory
// keychain that records and selectively fails requests, entry access that works the same on the
// in-memory keychain and on the system's secret service, and the client certificate fixtures.

#include "account/account.h"
#include "creds/httpcredentials.h"
#include "inmemorykeychain.h"
#include "keychain/keychainchunk.h"
#include "networkjobtesthelpers.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>
#include <QUuid>
#include <memory>
#include <optional>

namespace CredentialsTest {

using TestHelpers::makeAccount;

inline const QString alice = QStringLiteral("alice");
/// The id of the credential tests' accounts: keychain entries carry it.
inline const QString accountId = QStringLiteral("5");

/// HttpCredentials with the part that the desktop program and the command-line client supply:
/// here the user's answer is whatever the test put into `answer`.
class PasswordCredentials : public Qiv::HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;

    void askFromUser() override
    {
        _password = answer;
        _ready = true;
        persist();
        Q_EMIT asked();
    }

    void setClientCertificate(const QSslCertificate &certificate, const QSslKey &key)
    {
        _clientSslCertificate = certificate;
        _clientSslKey = key;
    }
    void setPassword(const QString &password) { _password = password; }

    QString answer;
};

/// Records every request and can fail the requests of one kind only.
class RecordingKeychain : public InMemoryKeychain
{
public:
    void start(const Request &request, QObject *context, Callback done) override
    {
        requests.append(request);
        if (failOperation && *failOperation == request.operation) {
            Reply reply;
            reply.error = QKeychain::AccessDenied;
            reply.errorString = QStringLiteral("simulated keychain failure");
            QMetaObject::invokeMethod(
                context, [done = std::move(done), reply] { done(reply); }, Qt::QueuedConnection);
            return;
        }
        InMemoryKeychain::start(request, context, std::move(done));
    }

    /// The entry names of the recorded requests of one kind, in order.
    [[nodiscard]] QStringList keys(Operation operation) const
    {
        QStringList result;
        for (const auto &request : requests) {
            if (request.operation == operation)
                result.append(request.key);
        }
        return result;
    }

    QList<Request> requests;
    std::optional<Operation> failOperation;
};

/// Passes every request on to the keychain in use and counts those not answered yet, so that a test
/// can wait until the keychain work has ended.
class KeychainTracker : public Qiv::KeychainBackend
{
public:
    /// Tracks the keychain in use; `restore` is installed again afterwards (null: the system's).
    explicit KeychainTracker(KeychainBackend *restore)
        : _inner(current())
        , _restore(restore)
    {
        install(this);
    }
    ~KeychainTracker() override { install(_restore); }
    KeychainTracker(const KeychainTracker &) = delete;
    KeychainTracker &operator=(const KeychainTracker &) = delete;

    void start(const Request &request, QObject *context, Callback done) override
    {
        ++_pending;
        _inner.start(request, &_context,
            [this, receiver = QPointer<QObject>(context), done = std::move(done)](const Reply &reply) {
                if (receiver)
                    done(reply);
                --_pending;
            });
    }

    /// Requests without an answer; a handler that starts another request keeps this above 0.
    [[nodiscard]] int pending() const { return _pending; }

private:
    KeychainBackend &_inner;
    KeychainBackend *_restore;
    QObject _context;
    int _pending = 0;
};

/// The keychain a test runs against: a recording in-memory keychain, or (with `system`) the
/// system's secret service, which the test runner provides on a private session bus.
class TestKeychain
{
public:
    explicit TestKeychain(bool system)
    {
        if (!system)
            _memory = std::make_unique<RecordingKeychain>();
        _tracker = std::make_unique<KeychainTracker>(_memory.get());
        current() = this;
    }
    ~TestKeychain() { current() = nullptr; }
    TestKeychain(const TestKeychain &) = delete;
    TestKeychain &operator=(const TestKeychain &) = delete;

    /// The test keychain alive now, if any.
    static TestKeychain *&current()
    {
        static TestKeychain *keychain = nullptr;
        return keychain;
    }

    /// Null for the system keychain.
    [[nodiscard]] RecordingKeychain *memory() const { return _memory.get(); }
    [[nodiscard]] const KeychainTracker &tracker() const { return *_tracker; }

    /// The content of an entry; none when it is missing.
    static std::optional<QByteArray> read(const QString &entryName)
    {
        auto job = std::make_unique<Qiv::KeychainChunk::ReadJob>(entryName);
        job->setAutoDelete(false);
        if (!job->exec())
            return std::nullopt;
        return job->binaryData();
    }

    static bool write(const QString &entryName, const QByteArray &data)
    {
        auto job = std::make_unique<Qiv::KeychainChunk::WriteJob>(entryName, data);
        job->setAutoDelete(false);
        return job->exec();
    }

private:
    std::unique_ptr<RecordingKeychain> _memory;
    std::unique_ptr<KeychainTracker> _tracker;
};

/// Waits until every keychain request made so far has been answered and its answer handled: a late
/// answer or a second report has shown by then.
inline void settle()
{
    QVERIFY2(TestKeychain::current(), "settle() needs a TestKeychain");
    QTRY_COMPARE(TestKeychain::current()->tracker().pending(), 0);
}

/// Adds the backend column ("memory", "system") to a data-driven test.
inline void addBackendRows()
{
    QTest::addColumn<bool>("systemKeychain");
    QTest::newRow("memory") << false;
    QTest::newRow("system") << true;
}

/// A server URL no other test uses, so that entries in the system keychain never collide.
inline QUrl uniqueServerUrl()
{
    return QUrl(QStringLiteral("https://") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".example/cloud"));
}

/// The name of an account's keychain entry with the account id, or the legacy name without it.
inline QString entryName(const Qiv::AccountPtr &account, const QString &user, bool legacy = false)
{
    return Qiv::AbstractCredentials::keychainKey(account->url().toString(), user, legacy ? QString() : account->id());
}

inline QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("MERRIXDESK_TEST_DATA") + QStringLiteral("/httpcredentials/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The client certificate, its RSA key in PEM and a PKCS#12 bundle of both (password "bundle-pass").
inline QByteArray clientCertPem()
{
    return fixture(QStringLiteral("client-cert.pem"));
}
inline QByteArray clientKeyPem()
{
    return fixture(QStringLiteral("client-key.pem"));
}
inline QByteArray clientBundle()
{
    return fixture(QStringLiteral("client.p12"));
}
inline QByteArray clientBundlePassword()
{
    return QByteArrayLiteral("bundle-pass");
}

} // namespace CredentialsTest
