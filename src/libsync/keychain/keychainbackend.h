#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <qt6keychain/keychain.h>

class QObject;

namespace Qiv {

/// The store behind the keychain jobs: the system keychain through QtKeychain, unless another
/// backend (an in-memory one in tests) has been installed.
class KeychainBackend
{
public:
    enum class Operation { Write, Read, Delete };

    struct Request
    {
        Operation operation = Operation::Read;
        QString service;
        QString key;
        QByteArray data; // the secret of a write
    };

    struct Reply
    {
        QKeychain::Error error = QKeychain::NoError;
        QString errorString;
        QByteArray data; // the secret read
    };

    using Callback = std::function<void(const Reply &)>;

    virtual ~KeychainBackend();

    /// Starts `request` and reports its outcome exactly once through `done`, from the event loop after
    /// start() has returned. Nothing is reported once `context` has been destroyed.
    virtual void start(const Request &request, QObject *context, Callback done) = 0;

    /// The backend in use: the installed one, else the system keychain.
    [[nodiscard]] static KeychainBackend &current();
    /// Installs `backend` (not owned) for every later job; nullptr returns to the system keychain.
    static void install(KeychainBackend *backend);
};

} // namespace Qiv
