#pragma once

// Account states for tests: one that counts the validations it would start instead of starting them,
// so that validation results can be injected, and a run of one ConnectionValidator.
#include "accounts/accountstate.h"
#include "accounts/connectionvalidator.h"
#include "networkjobtesthelpers.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

/// An account state whose checks are counted instead of run.
class RecordingAccountState : public Qiv::AccountState
{
public:
    using AccountState::AccountState;
    using AccountState::setState;

    void checkConnectivity() override { ++checks; }
    /// Connected as a successful connection check leaves the account: the state and the connection
    /// status that the tray's user reads.
    void setConnected() { slotConnectionValidatorResult(Qiv::ConnectionValidator::Connected, {}); }

    int checks = 0;
};

/// A new account state for the user alice on the server, with test credentials unless others are
/// given, whose first check (on the first turn of the event loop) has been counted.
inline QExplicitlySharedDataPointer<RecordingAccountState> makeRecordingState(
    const QUrl &url, Qiv::AbstractCredentials *credentials = new TestHelpers::TestCredentials)
{
    QExplicitlySharedDataPointer<RecordingAccountState> state(
        new RecordingAccountState(TestHelpers::makeAccount(url, credentials, QStringLiteral("alice"))));
    QTest::qWaitFor([&state] { return state->checks == 1; });
    return state;
}

/// The verdict of one validation.
struct ValidationOutcome
{
    bool reported = false;
    int reports = 0;
    Qiv::ConnectionValidator::Status status = Qiv::ConnectionValidator::Undefined;
    QStringList errors;
};

/// Starts a validator for the account state (the full check, or the authentication check alone) and
/// records its verdict; the outcome outlives the validator, which deletes itself.
inline std::shared_ptr<ValidationOutcome> startValidation(Qiv::AccountState *state, bool fullCheck = true)
{
    auto outcome = std::make_shared<ValidationOutcome>();
    const auto validator = new Qiv::ConnectionValidator(Qiv::AccountStatePtr(state), {});
    QObject::connect(validator, &Qiv::ConnectionValidator::connectionResult,
        [outcome](Qiv::ConnectionValidator::Status status, const QStringList &errors) {
            outcome->reported = true;
            ++outcome->reports;
            outcome->status = status;
            outcome->errors = errors;
        });
    if (fullCheck)
        validator->checkServerAndAuth();
    else
        validator->checkAuthentication();
    return outcome;
}

/// The paths of the server's requests, in order, without those the filter rejects.
template<typename Requests>
QStringList requestLines(const Requests &requests, const QStringList &ignoredPrefixes = {})
{
    QStringList lines;
    for (const auto &request : requests) {
        const bool ignored = std::any_of(ignoredPrefixes.cbegin(), ignoredPrefixes.cend(),
            [&request](const QString &prefix) { return request.path.startsWith(prefix); });
        if (!ignored)
            lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    }
    return lines;
}
