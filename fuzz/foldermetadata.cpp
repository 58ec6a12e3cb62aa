// The metadata of end-to-end-encrypted folders as the server returns it: the version of a fetched
// reply, and the document of a nested folder read with the keys of its top-level folder.
//
// Input: the document's outer JSON object ("version", "users", "filedrop" and so on), a line feed,
// and the plain text of its encrypted part. Unless the object holds a "metadata" member of its own,
// the plain text is compressed and encrypted under the top-level folder's key and stored there, so
// that reading reaches the entries.
#include "e2ee/foldermetadata.h"

#include "checksums.h"
#include "e2ee/encryptionhelper.h"
#include "fuzzsupport.h"

#include <QEventLoop>
#include <QJsonDocument>

using namespace Qiv;

namespace {

/// The fetched reply holding the document, as the server wraps it.
QByteArray ocsReply(const QJsonObject &document)
{
    const QString text = QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
    return QJsonDocument(
        QJsonObject {{QStringLiteral("ocs"),
            QJsonObject {{QStringLiteral("data"), QJsonObject {{QStringLiteral("meta-data"), text}}}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    static const AccountPtr account = [] {
        const AccountPtr created = Account::create();
        created->setDavUser(QStringLiteral("fuzz"));
        return created;
    }();
    // A fixed key keeps the inputs reproducible.
    static const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    static const QByteArray nonce = QByteArray::fromHex("101112131415161718191a1b");

    // The whole input as a fetched reply, too.
    (void)FolderMetadata::setupVersionFromExistingMetadata(Fuzz::bytes(data, size));

    const auto [outer, plainText] = Fuzz::splitFirstLine(Fuzz::bytes(data, size));

    QJsonObject document = QJsonDocument::fromJson(outer).object();
    if (!document.contains(QStringLiteral("metadata"))) {
        QByteArray tag;
        const QByteArray cipherText = EncryptionHelper::gzipThenEncryptData(key, plainText, nonce, tag);
        FUZZ_CHECK(!tag.isEmpty());
        document.insert(QStringLiteral("metadata"),
            QJsonObject {{QStringLiteral("ciphertext"), QString::fromLatin1(cipherText.toBase64())},
                {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())}});
    }

    const RootEncryptedFolderInfo rootInfo(QStringLiteral("top"), key, key, {calcSha256(key)}, 0);
    FolderMetadata metadata(account, QStringLiteral("/top/nested/"), ocsReply(document), rootInfo,
        QByteArrayLiteral("c2lnbmF0dXJl"), FolderMetadata::FolderType::Nested);
    QEventLoop loop;
    QObject::connect(&metadata, &FolderMetadata::setupComplete, &loop, &QEventLoop::quit);
    loop.exec();

    if (metadata.isValid()) {
        // Discovery joins these names to local and remote paths.
        for (const FolderMetadata::EncryptedFile &file : metadata.files()) {
            FUZZ_CHECK(FolderMetadata::isOriginalFilenameValid(file.originalFilename));
            FUZZ_CHECK(FolderMetadata::isOriginalFilenameValid(file.encryptedFilename));
        }
        FUZZ_CHECK(metadata.verifyMetadataKey(key));
        // The counter is one a document may carry, and the next one, when there is one, follows it.
        FUZZ_CHECK(metadata.counter() <= FolderMetadata::maxCounter);
        if (const auto next = metadata.newCounter())
            FUZZ_CHECK(*next == metadata.counter() + 1 && *next <= FolderMetadata::maxCounter);
    } else {
        FUZZ_CHECK(metadata.files().isEmpty());
    }
    return 0;
}
