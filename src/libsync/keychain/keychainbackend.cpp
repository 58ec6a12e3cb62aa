/*
 * Runs single keychain operations behind an exchangeable interface. start() turns a request into
 * the matching QtKeychain job and translates its finished signal into a Reply for the callback,
 * while current() picks the installed backend or the system one. The choice is made at each call
 * of current(), so an operation already begun stays with the backend that started it.
 */
#include "keychain/keychainbackend.h"

namespace Qiv {

namespace {

/// The system keychain through QtKeychain, never with its clear-text fallback.
class SystemKeychainBackend : public KeychainBackend
{
public:
    void start(const Request &request, QObject *context, Callback done) override
    {
        QKeychain::Job *job = nullptr;
        switch (request.operation) {
        case Operation::Write: {
            auto writeJob = new QKeychain::WritePasswordJob(request.service, context);
            writeJob->setBinaryData(request.data);
            job = writeJob;
            break;
        }
        case Operation::Read:
            job = new QKeychain::ReadPasswordJob(request.service, context);
            break;
        case Operation::Delete:
            job = new QKeychain::DeletePasswordJob(request.service, context);
            break;
        }
        job->setInsecureFallback(false);
        job->setKey(request.key);
        // QtKeychain reports once, from the event loop, and then deletes its job.
        QObject::connect(job, &QKeychain::Job::finished, context, [done = std::move(done)](QKeychain::Job *finished) {
            Reply reply;
            reply.error = finished->error();
            if (reply.error != QKeychain::NoError)
                reply.errorString = finished->errorString();
            // Only a read has a secret to return; for a write or delete the cast gives null and
            // the data stays empty.
            if (const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                reply.data = readJob->binaryData();
            done(reply);
        });
        job->start();
    }
};

// Not owned, so a backend must stay alive for as long as it is installed.
KeychainBackend *installedBackend = nullptr;

} // namespace

KeychainBackend::~KeychainBackend() = default;

KeychainBackend &KeychainBackend::current()
{
    static SystemKeychainBackend systemBackend;
    return installedBackend ? *installedBackend : systemBackend;
}

void KeychainBackend::install(KeychainBackend *backend)
{
    installedBackend = backend;
}

} // namespace Qiv
