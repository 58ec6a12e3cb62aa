// The mnemonic, the copy of the private key on the server that it protects, and the user's own keychain
// entries written once the keys are set up.
#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/clientsideencryption_p.h"
#include "e2ee/clientsideencryptionprompt.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/storeprivatekeyapijob.h"
#include "e2ee/wordlist.h"
#include "keychain/keychainchunk.h"
#include "openssltask.h"
#include "utility.h"

#include <QFutureWatcher>
#include <QPointer>

namespace Qiv {

using namespace ClientSideEncryptionDetail;

namespace {
// Moves the private key between this device and the server under a passphrase derived from the
// mnemonic. decryptPrivateKey asks for the passphrase, tries it on a worker thread and asks again
// until it fits or the user cancels; encryptPrivateKey goes the other way and uploads the
// protected key. Both paths end by writing the private key, the certificate and the mnemonic to
// the keychain. The slow work runs in tasks whose results come back through a QFutureWatcher, so
// members are touched only in the handlers and not in the tasks.
constexpr int MnemonicWordCount = 12;
// The salt length in bytes, checked again after the random bytes are drawn.
constexpr int PrivateKeySaltLength = 40;

/// The passphrase of a mnemonic: every space removed, in lower case, so that the words may be typed
/// with any spacing and letter case.
QString passphraseOf(const QString &mnemonic)
{
    // For example, "Apple Tree" and "apple  tree" both become "appletree". Only the space
    // character is removed; a tab or a hyphen stays and gives another passphrase.
    QString withoutSpaces = mnemonic;
    withoutSpaces.remove(QLatin1Char(' '));
    QString passphrase = withoutSpaces.toLower();
    EncryptionHelper::wipe(withoutSpaces);
    return passphrase;
}

/// The private key of a stored private-key text, tried with the current key derivation first and
/// then with the two older ones; empty when none decrypts it. Takes seconds: run it off the GUI thread.
QByteArray decryptWithDerivations(const QString &passphrase, const QByteArray &storedKey)
{
    // The salt travels inside the stored text, so the passphrase is all that has to be supplied
    // from outside.
    const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(storedKey);
    using Derivation = QByteArray (*)(const QString &, const QByteArray &);
    // A key stored under the SHA-1 derivation fails the first round with an empty result and is
    // opened in the second. A new derivation belongs at the front and the old ones must stay, or
    // keys stored with them can no longer be opened.
    for (const Derivation derive : {&EncryptionHelper::generatePassword,
             &EncryptionHelper::deprecatedSha1GeneratePassword, &EncryptionHelper::deprecatedGeneratePassword}) {
        QByteArray key = derive(passphrase, salt);
        // A derivation that fails gives an empty key; the decryption is then skipped and the next
        // derivation gets its turn.
        QByteArray privateKey = key.isEmpty() ? QByteArray() : EncryptionHelper::decryptPrivateKey(key, storedKey);
        EncryptionHelper::wipe(key);
        if (!privateKey.isEmpty())
            return privateKey;
    }
    return {};
}
} // namespace

QString ClientSideEncryption::getMnemonic() const
{
    return _mnemonic;
}

void ClientSideEncryption::generateMnemonic()
{
    const QStringList words = WordList::getRandomWords(MnemonicWordCount);
    // Too few words would make a weaker passphrase, so a short draw is dropped and the current
    // mnemonic stays as it is.
    if (words.size() != MnemonicWordCount) {
        qCWarning(lcCse) << "Could not draw the words of a new mnemonic";
        return;
    }
    setMnemonic(words.join(QLatin1Char(' ')));
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    // Besides sparing needless signals, this covers an argument that is _mnemonic itself, which
    // the wipe below would otherwise blank before it is assigned.
    if (_mnemonic == mnemonic)
        return;
    EncryptionHelper::wipe(_mnemonic);
    _mnemonic = mnemonic;
    // The counter goes up with each real change, before the signals, so that their receivers
    // already see the new generation.
    ++_mnemonicGeneration;
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
}

void ClientSideEncryption::decryptPrivateKey(const QByteArray &key)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    // An account may forbid the question; the set-up then fails at once instead of opening a
    // dialog.
    if (!account->askUserForMnemonic()) {
        qCDebug(lcCse) << "Not allowed to ask user for mnemonic";
        failedToInitialize();
        return;
    }
    askPassphraseAndRestore(key, QString());
}

void ClientSideEncryption::askPassphraseAndRestore(const QByteArray &storedKey, const QString &lastAttempt)
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    // The multi-argument arg fills the lowest-numbered placeholder first, so %2 gets the user and
    // %3 the account. It replaces both in one pass, so a "%3" inside a user name is left alone.
    // The names are escaped because the label contains markup.
    const QString label
        = tr("Please enter your end-to-end encryption passphrase:<br><br>Username: %2<br>Account: %3<br>")
              .arg(Utility::escape(credentialsUser()), Utility::escape(account->displayName()));
    // The question runs a nested event loop, during which this object may go.
    const QPointer<ClientSideEncryption> self(this);
    // The last attempt is empty the first time and holds the rejected text afterwards, so the user
    // can correct it instead of typing it all again.
    const std::optional<QString> answer
        = ClientSideEncryptionPrompt::current().askPassphrase(tr("Enter E2E passphrase"), label, lastAttempt);
    if (!self)
        return;
    if (!answer) {
        qCDebug(lcCse) << "Cancelled";
        failedToInitialize();
        return;
    }
    restoreWithPassphrase(storedKey, *answer);
}

void ClientSideEncryption::restoreWithPassphrase(const QByteArray &storedKey, const QString &typed)
{
    auto watcher = new QFutureWatcher<QByteArray>(this);
    // Connected before setFuture, so a task that ends quickly cannot finish unnoticed. The watcher
    // is a child of this object and goes with it, and then the handler does not run.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, storedKey, typed] {
        QByteArray privateKey = watcher->result();
        // The watcher is the sender of the running signal, so it may only be deleted later.
        watcher->deleteLater();
        if (privateKey.isEmpty()) {
            qCInfo(lcCse) << "The passphrase did not decrypt the private key";
            // The warning may run an event loop in which this object is destroyed, hence the check
            // before asking again.
            const QPointer<ClientSideEncryption> self(this);
            ClientSideEncryptionPrompt::current().showWarning(nullptr, tr("Wrong passphrase"),
                tr("The passphrase does not unlock the end-to-end encryption key stored on the server. Please check "
                   "the words and try again."));
            if (self)
                askPassphraseAndRestore(storedKey, typed);
            return;
        }

        // Only a passphrase that decrypted the key becomes the mnemonic.
        setPrivateKey(privateKey);
        EncryptionHelper::wipe(privateKey);
        // The text is kept as typed, with its spacing and letter case; passphraseOf normalises it
        // whenever a passphrase is needed.
        setMnemonic(typed);
        // Decrypting proves only that the passphrase fits. This test also ties the key to the
        // certificate, and it comes before the keychain writes so that a key that does not match
        // is not stored.
        if (!checkEncryptionIsWorking(_certificateInformation)) {
            qCWarning(lcCse) << "The private key stored on the server does not belong to the user's certificate";
            failedToInitialize();
            return;
        }
        writePrivateKey();
        writeCertificate();
        writeMnemonic([this](KeychainChunk::Job *job) {
            if (job->error() != QKeychain::NoError)
                failedToInitialize();
        });
        Q_EMIT initializationFinished();
    });
    // The three key derivations take seconds: they run on the thread pool.
    QString passphrase = passphraseOf(typed);
    // The lambda is mutable so that the task can wipe its own copy of the passphrase; the copy
    // left in this function is wiped separately below.
    watcher->setFuture(runOpenSslTask([passphrase, storedKey]() mutable {
        QByteArray privateKey = decryptWithDerivations(passphrase, storedKey);
        EncryptionHelper::wipe(passphrase);
        return privateKey;
    }));
    EncryptionHelper::wipe(passphrase);
}

void ClientSideEncryption::writeMnemonic(KeychainHandler continuation)
{
    // The continuation gets the finished job whatever its outcome, so each caller has to look at
    // its error.
    writeOwnEntry(mnemonicSuffix, _mnemonic.toUtf8(), std::move(continuation));
}

void ClientSideEncryption::writePrivateKey()
{
    writeOwnEntry(privateKeySuffix, getPrivateKey(),
        [](KeychainChunk::Job *) { qCInfo(lcCse) << "Private key stored in keychain"; });
}

void ClientSideEncryption::writeCertificate()
{
    writeOwnEntry(certificateSuffix, getCertificate().toPem(),
        [](KeychainChunk::Job *) { qCInfo(lcCse) << "Certificate stored in keychain"; });
}

// Derives a key from the mnemonic, encrypts the private key with it and uploads the result. The
// keychain entries are written only after the server has answered 200.
void ClientSideEncryption::encryptPrivateKey()
{
    const auto account = _account.toStrongRef();
    if (!account)
        return;
    if (_mnemonic.isEmpty())
        generateMnemonic();
    QString passphrase = passphraseOf(_mnemonic);
    qCDebug(lcCse) << "Passphrase Generated";
    const QByteArray salt = EncryptionHelper::generateRandom(PrivateKeySaltLength);
    QByteArray privateKeyPem = EncryptionHelper::privateKeyToPem(getPrivateKey());
    // Both results are checked before the task starts: a short salt means the random source
    // failed, and an empty PEM means there is no key to protect.
    if (salt.size() != PrivateKeySaltLength || privateKeyPem.isEmpty()) {
        qCWarning(lcCse) << "Could not prepare the private key for the server";
        EncryptionHelper::wipe(passphrase);
        failedToInitialize();
        return;
    }

    auto watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const QByteArray protectedKey = watcher->result();
        watcher->deleteLater();
        // The derivation may outlast the account, so it is looked up again instead of being kept
        // alive by the handler.
        const auto account = _account.toStrongRef();
        if (!account)
            return;
        if (protectedKey.isEmpty()) {
            qCWarning(lcCse) << "Could not encrypt the private key for the server";
            failedToInitialize();
            return;
        }
        auto job = new StorePrivateKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("private-key"));
        job->setPrivateKey(protectedKey);
        connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
            if (statusCode != 200) {
                qCWarning(lcCse) << "Store private key failed, return code:" << statusCode;
                failedToInitialize();
                return;
            }
            writePrivateKey();
            writeCertificate();
            // The mnemonic is written last, and its outcome decides whether the set-up is reported
            // as finished or failed.
            writeMnemonic([this](KeychainChunk::Job *job) {
                if (job->error() != QKeychain::NoError)
                    failedToInitialize();
                else
                    Q_EMIT initializationFinished(true);
            });
        });
        job->start();
    });
    // The key derivation takes a second or more: it runs on the thread pool.
    watcher->setFuture(runOpenSslTask([passphrase, salt, privateKeyPem]() mutable {
        QByteArray key = EncryptionHelper::generatePassword(passphrase, salt);
        // The salt goes into the protected text as well, where decryptWithDerivations needs it to
        // derive the same key.
        const QByteArray protectedKey
            = key.isEmpty() ? QByteArray() : EncryptionHelper::encryptPrivateKey(key, privateKeyPem, salt);
        EncryptionHelper::wipe(key);
        EncryptionHelper::wipe(passphrase);
        EncryptionHelper::wipe(privateKeyPem);
        return protectedKey;
    }));
    EncryptionHelper::wipe(passphrase);
    EncryptionHelper::wipe(privateKeyPem);
}

} // namespace Qiv
