#pragma once

// Sync runs of a real propagator (or of a whole engine) into end-to-end-encrypted folders of the
// test server: the server with its encryption API and an account with server-signed keys, a sync
// folder with its journal, independent readings of what the client stored (the reference script
// reads the metadata, plain OpenSSL calls decrypt the files), and runs in a child process that is
// killed at a chosen request.

#include "childtestrun.h"
#include "e2eefoldertesthelpers.h"
#include "e2eetesthelpers.h"
#include "engine/syncengine.h"
#include "platform/filesystem.h"
#include "testtimeouts.h"
#include "transfertesthelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <openssl/evp.h>

namespace TestHelpers {

/// A modification time well in the past, so that uploads do not wait for files to settle.
inline const qint64 settledModtime = QDateTime::currentSecsSinceEpoch() - 3600;

/// AES-128-GCM decryption of cipher text followed by its 16-byte tag, with nothing but OpenSSL's
/// EVP calls; empty when the tag does not match.
inline std::optional<QByteArray> referenceDecrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &blob)
{
    if (blob.size() < 16 || key.size() != 16)
        return std::nullopt;
    const QByteArray cipherText = blob.left(blob.size() - 16);
    QByteArray tag = blob.right(16);
    QByteArray plain(cipherText.size() + 16, Qt::Uninitialized);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    const auto bytes = [](const QByteArray &data) { return reinterpret_cast<const unsigned char *>(data.constData()); };
    const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)) == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &length, bytes(cipherText),
               int(cipherText.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + length, &finalLength) == 1;
    if (!ok)
        return std::nullopt;
    plain.truncate(length + finalLength);
    return plain;
}

/// Writes the file into the sync folder and makes the upload item that discovery would make for it.
inline Qiv::SyncFileItemPtr uploadItem(SyncFolder &sync, const QString &path, const QByteArray &data,
    TirvoEnums::SyncInstructions instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW)
{
    sync.write(path, data);
    Qiv::FileSystem::setModTime(sync.localPath + path, settledModtime);
    auto item
        = PropagatorTest::makeItem(path, instruction, Qiv::SyncFileItem::Up, TirvoEnums::ItemTypeFile, data.size());
    item->_modtime = settledModtime;
    item->_etag.clear();
    item->_checksumHeader.clear();
    return item;
}

/// In the child process of EncryptedSync::runChildKilledAt(): the parent's sync folder and journal,
/// and alice's account for the parent's server with the keys the parent left in the sync folder.
struct ChildSync
{
    static constexpr char serverUrlVariable[] = "MERRIXDESK_TEST_SERVER_URL";
    static constexpr char syncRootVariable[] = "MERRIXDESK_TEST_SYNC_ROOT";

    ChildSync()
    {
        setEncryptionApiVersion(account, QStringLiteral("2.0"));
        useUserKeys(account,
            {readFile(sync.root + QStringLiteral("/alice.key")), readFile(sync.root + QStringLiteral("/alice.pem"))});
    }

    SyncFolder sync {qEnvironmentVariable(syncRootVariable)};
    Qiv::AccountPtr account = makeAccount(QUrl(qEnvironmentVariable(serverUrlVariable)));
};

/// The test server with the encryption API, alice's account with keys signed by the server, and a
/// sync folder of the server's root with its journal.
struct EncryptedSync
{
    /// An encrypted top-level folder, empty and without metadata yet, as the journal knows it after
    /// the run that made it encrypted.
    void makeEncryptedFolder(const QString &path)
    {
        server.dav.tree.addFolder(path);
        server.dav.tree.setEncrypted(path, true);
        server.folder(path).encrypted = true;
        Qiv::SyncJournalFileRecord record = makeRecord(path.toUtf8(), TirvoEnums::ItemTypeDirectory);
        record._fileId = server.fileIdOf(path);
        record._encryptionStatus = Qiv::EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(sync.journal.setFileRecord(record));
        QVERIFY(QDir().mkpath(sync.localPath + path));
    }

    /// Writes the local file and makes the upload item that discovery would make for it.
    Qiv::SyncFileItemPtr uploadItem(const QString &path, const QByteArray &data,
        TirvoEnums::SyncInstructions instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW)
    {
        return TestHelpers::uploadItem(sync, path, data, instruction);
    }

    Qiv::SyncFileItem::Status run(Qiv::SyncFileItemVector items)
    {
        return sync.run(server.account(), std::move(items));
    }

    /// A whole run of the client's engine over the sync folder, discovery and propagation, as a
    /// start of the client makes one: whether it succeeded.
    bool runEngine()
    {
        Qiv::SyncEngine engine(server.account(), sync.localPath, sync.options, sync.remoteFolder, &sync.journal);
        QSignalSpy finished(&engine, &Qiv::SyncEngine::finished);
        engine.startSync();
        return finished.wait(TestTimeouts::wait) && finished.first().first().toBool();
    }

    /// The names of the server's folder that no entry of its metadata (as the reference reads it)
    /// names.
    QStringList namesWithoutEntry(const QString &folder)
    {
        const QJsonObject inner = referenceMetadata(folder)[QStringLiteral("inner")].toObject();
        const QJsonObject files = inner[QStringLiteral("files")].toObject();
        const QJsonObject folders = inner[QStringLiteral("folders")].toObject();
        QStringList names = serverNames(folder);
        names.removeIf(
            [&files, &folders](const QString &name) { return files.contains(name) || folders.contains(name); });
        return names;
    }

    /// The inner document of the folder's metadata as the reference reads it with alice's key,
    /// with the user whose signature it verified as "signer"; empty when it cannot read it.
    QJsonObject referenceMetadata(const QString &folder)
    {
        const QString users = sync.dir.filePath(QStringLiteral("users"));
        const QString keyPath = sync.dir.filePath(QStringLiteral("alice.key"));
        const QString replyPath = sync.dir.filePath(QStringLiteral("reply.json"));
        const QString signaturePath = sync.dir.filePath(QStringLiteral("reply.signature"));
        if (!QDir().mkpath(users) || !writeFile(users + QStringLiteral("/alice.pem"), server.userKeys.certificate)
            || !writeFile(keyPath, server.userKeys.privateKey) || !writeFile(replyPath, server.metadataReply(folder))
            || !writeFile(signaturePath, server.folder(folder).signature))
            return {};
        const ReferenceRun run = runReference(
            {QStringLiteral("metadata-v2-read"), replyPath, signaturePath, QStringLiteral("alice"), keyPath, users});
        if (!run.ok)
            qWarning() << run.errors;
        return run.ok ? QJsonDocument::fromJson(run.output).object() : QJsonObject();
    }

    /// The plain content of the server's file at the encrypted path, decrypted with the key and IV
    /// that the reference read from the folder's metadata; empty when that fails.
    std::optional<QByteArray> referencePlainContent(const QString &folder, const QString &encryptedName)
    {
        return referencePlainContent(folder, encryptedName,
            referenceMetadata(folder)[QStringLiteral("inner")][QStringLiteral("files")][encryptedName].toObject());
    }

    /// The same with the file's entry of the metadata as the reference read it.
    std::optional<QByteArray> referencePlainContent(
        const QString &folder, const QString &encryptedName, const QJsonObject &file)
    {
        if (file.isEmpty())
            return std::nullopt;
        return referenceDecrypt(QByteArray::fromBase64(file[QStringLiteral("key")].toString().toLatin1()),
            QByteArray::fromBase64(file[QStringLiteral("nonce")].toString().toLatin1()),
            server.dav.tree.content(folder + QLatin1Char('/') + encryptedName).bytes());
    }

    /// The names of the server's folder.
    QStringList serverNames(const QString &folder)
    {
        QStringList names;
        for (const auto &child : server.dav.tree.item(folder).children)
            names.append(child.first);
        return names;
    }

    /// Whether the plain content of a file (by its path in the sync folder) is one it may have.
    using ContentCheck = std::function<bool(const QString &path, const QByteArray &plain)>;

    /// The path of the first entry of the folder's metadata whose content is missing, does not
    /// decrypt with the entry's key or fails the check; empty when every entry's content decrypts.
    QString entryWithoutReadableContent(const QString &folder, const ContentCheck &check = {})
    {
        const QJsonObject metadata = referenceMetadata(folder);
        const QJsonObject files = metadata[QStringLiteral("inner")][QStringLiteral("files")].toObject();
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString path = folder + QLatin1Char('/') + it.value()[QStringLiteral("filename")].toString();
            const auto plain = referencePlainContent(folder, it.key(), it.value().toObject());
            if (!plain || (check && !check(path, *plain)))
                return path;
        }
        return metadata.isEmpty() ? QStringLiteral("(unreadable metadata)") : QString();
    }

    /// The same for what the server keeps and, while the folder is locked, for what it returns to
    /// once the lock is released rolling the metadata back, which the next run of the client does.
    QString entryWithoutReadableContentEvenRolledBack(const QString &folder, const ContentCheck &check = {})
    {
        if (const QString kept = entryWithoutReadableContent(folder, check); !kept.isEmpty())
            return QStringLiteral("as kept: ") + kept;
        auto &serverFolder = server.folder(folder);
        if (serverFolder.lockToken.isEmpty())
            return {};
        const QByteArray kept = std::exchange(serverFolder.metadata, serverFolder.metadataAtLock);
        const QByteArray keptSignature = std::exchange(serverFolder.signature, serverFolder.signatureAtLock);
        const QString rolledBack = entryWithoutReadableContent(folder, check);
        serverFolder.metadata = kept;
        serverFolder.signature = keptSignature;
        return rolledBack.isEmpty() ? QString() : QStringLiteral("rolled back: ") + rolledBack;
    }

    /// Runs the current test row in a child process (see ChildSync) and kills it at the nth
    /// request of the method to the resource: "api:lock", "api:meta-data" (of the encryption API)
    /// or the start of a path below the WebDAV root. The child is killed once the server applied
    /// that request, or, when not `applied`, as it arrives: the request is then held and never
    /// applied. The journal is closed while the child runs; the server's faults and hooks are
    /// cleared afterwards. Whether the child was killed there.
    bool runChildKilledAt(const QByteArray &method, const QString &resource, int nth, bool applied)
    {
        if (!writeFile(sync.root + QStringLiteral("/alice.key"), server.userKeys.privateKey)
            || !writeFile(sync.root + QStringLiteral("/alice.pem"), server.userKeys.certificate))
            return false;
        sync.journal.close();
        QProcess child;
        int seen = 0;
        const QString pattern = resource.startsWith(u"api:")
            ? server.e2ee.apiPath(2) + resource.mid(4) + QStringLiteral("/*")
            : DavServer::davPath(resource + QStringLiteral("*"));
        const auto killAtNth
            = [this, &child, &seen, nth, applied, method, pattern](const Qiv::Testing::ServerRequest &) {
                  if (++seen != nth)
                      return;
                  // Held, the request never reaches the model.
                  if (!applied)
                      server.dav.model.addFault(method, pattern, Qiv::Testing::Fault::hang(), -1);
                  child.kill();
              };
        if (applied)
            server.dav.model.afterRequest(method, pattern, killAtNth, nth);
        else
            server.dav.model.onRequest(method, pattern, killAtNth, nth);
        // A killed child removes none of its temporary folders: they go into the parent's, which
        // is removed with the test.
        const QString childTemporaryFolder = sync.root + QStringLiteral("/child-temp");
        if (!QDir().mkpath(childTemporaryFolder))
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), childTemporaryFolder);
        environment.insert(QString::fromLatin1(ChildSync::serverUrlVariable), server.account()->url().toString());
        environment.insert(QString::fromLatin1(ChildSync::syncRootVariable), sync.root);
        QSignalSpy ended(&child, &QProcess::finished);
        startCurrentTestInChild(child, environment);
        const bool killed = ended.wait(TestTimeouts::wait) && child.exitStatus() == QProcess::CrashExit && seen == nth;
        server.dav.model.clearFaults();
        if (!killed)
            qWarning() << "The child was not killed at" << method << resource << nth << ": it saw" << seen;
        return sync.journal.open() && killed;
    }

    /// The methods and paths (below the WebDAV root or the encryption API) of the requests so far.
    QStringList requestLog() const
    {
        QStringList log;
        for (const auto &request : server.dav.server.requests()) {
            QString path = request.path;
            const QLatin1String apiPath("/end_to_end_encryption/api/");
            const qsizetype api = path.indexOf(apiPath);
            if (api >= 0)
                path = QStringLiteral("api:") + path.mid(api + apiPath.size()).section(QLatin1Char('/'), 1);
            else
                path = path.section(QStringLiteral("/files/alice"), 1);
            log.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + path);
        }
        return log;
    }

    E2eeFolderServer server;
    SyncFolder sync;
};

} // namespace TestHelpers
