#pragma once

// Fixtures of the end-to-end key set-up tests: an account on the test server with its end-to-end API
// model, an in-memory keychain that records its requests, answers to the set-up's questions, and the
// request log of the end-to-end API.

#include "account/account.h"
#include "configfolders.h"
#include "credentialstesthelpers.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/clientsideencryptionprompt.h"
#include "modelserver.h"
#include "networkjobtesthelpers.h"

#include <QQueue>
#include <QStringList>
#include <QTest>
#include <memory>
#include <optional>

namespace E2eeKeysTest {

inline const QString user = QStringLiteral("alice");

/// Answers the questions of the key set-up from queues; an empty queue, or a null text in it,
/// cancels. Records every question and warning.
class TestPrompt : public Qiv::ClientSideEncryptionPrompt
{
public:
    TestPrompt() { install(this); }
    ~TestPrompt() override { install(nullptr); }
    TestPrompt(const TestPrompt &) = delete;
    TestPrompt &operator=(const TestPrompt &) = delete;

    std::optional<QString> askPassphrase(const QString &, const QString &label, const QString &text) override
    {
        passphraseLabels.append(label);
        passphrasePrefills.append(text);
        return next(passphrases);
    }
    std::optional<QString> askPin(QWidget *, const QString &, const QString &) override
    {
        ++pinQuestions;
        return next(pins);
    }
    void showWarning(QWidget *, const QString &title, const QString &) override { warnings.append(title); }

    QQueue<QString> passphrases;
    QQueue<QString> pins;
    QStringList passphraseLabels;
    QStringList passphrasePrefills;
    int pinQuestions = 0;
    QStringList warnings;

private:
    static std::optional<QString> next(QQueue<QString> &answers)
    {
        if (answers.isEmpty())
            return std::nullopt;
        QString answer = answers.dequeue();
        return answer.isNull() ? std::nullopt : std::optional<QString>(answer);
    }
};

/// The keychain entry of the account's user with the suffix ("_e2e-private").
inline QString ownEntry(const Qiv::AccountPtr &account, const QString &suffix)
{
    return CredentialsTest::entryName(account, user + suffix);
}

/// The test server (whose model answers the end-to-end API), an account of "alice" on it whose
/// server offers end-to-end encryption (API version 2), an in-memory keychain (or the system's) and
/// the set-up's answers.
struct E2eeServerFixture
{
    explicit E2eeServerFixture(bool systemKeychain = false)
        : testKeychain(systemKeychain)
        , keychain(testKeychain.memory())
    {
        account = CredentialsTest::makeAccount(server.url(), new TestHelpers::TestCredentials(user), user);
        account->setCapabilities(
            {{"end-to-end-encryption", QVariantMap {{"enabled", true}, {"api-version", QStringLiteral("2.0")}}}});
    }

    /// Waits for the keychain jobs still running (a set-up reports its end before its last writes
    /// and deletions are done), so that none outlives the keychain.
    ~E2eeServerFixture()
    {
        QTest::qWaitFor([this] { return testKeychain.tracker().pending() == 0; }, 30000);
    }
    E2eeServerFixture(const E2eeServerFixture &) = delete;
    E2eeServerFixture &operator=(const E2eeServerFixture &) = delete;

    [[nodiscard]] Qiv::ClientSideEncryption &engine() const { return *account->e2e(); }

    /// The requests to the end-to-end API so far, as "METHOD resource" ("GET server-key").
    [[nodiscard]] QStringList requestLog() const
    {
        QStringList log;
        for (const auto &request : server.server.requests()) {
            for (const int version : {1, 2}) {
                const QString api = model.apiPath(version);
                if (request.path.startsWith(api))
                    log.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path.mid(api.size()));
            }
        }
        return log;
    }

    /// The content of the user's own keychain entry with the suffix; none when it is missing.
    /// Answers the next `times` requests of the method and API resource ("private-key"; a trailing "*"
    /// matches every resource that starts with the rest) with the OCS failure of that status, or with
    /// no answer at all for status 0.
    void fail(const QByteArray &method, const QString &resource, int status, int times = 1)
    {
        server.model.addFault(method, model.apiPath(2) + resource,
            status == 0 ? Qiv::Testing::Fault::hang()
                        : Qiv::Testing::Fault::reply(Qiv::Testing::E2eeModel::failure(status)),
            times);
    }

    [[nodiscard]] std::optional<QByteArray> entry(const QString &suffix) const
    {
        return CredentialsTest::TestKeychain::read(ownEntry(account, suffix));
    }
    bool setEntry(const QString &suffix, const QByteArray &data)
    {
        return CredentialsTest::TestKeychain::write(ownEntry(account, suffix), data);
    }

    TemporaryConfigFolders configFolders;
    CredentialsTest::TestKeychain testKeychain;
    /// The in-memory keychain; null with the system's.
    CredentialsTest::RecordingKeychain *keychain = nullptr;
    TestPrompt prompt;
    Qiv::Testing::ModelServer server;
    Qiv::Testing::E2eeModel &model = server.model.e2ee();
    Qiv::AccountPtr account;
};

} // namespace E2eeKeysTest
