#pragma once

#include "account/account.h"
#include "e2ee/rootencryptedfolderinfo.h"
#include "encryptedfoldertrust.h"
#include "syncitemenums.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <limits>
#include <memory>
#include <optional>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)

class CertificateInformation;
class EncryptedFolderMetadataHandler;
class SyncJournalDb;

/// The metadata of one end-to-end-encrypted folder: its entries (the random names stored on the
/// server with the plain names and file keys), and for a top-level folder its users with the
/// metadata key encrypted for each and the checksums of the tree's metadata keys. Read from the
/// document the server holds (version 2, or the legacy 1.x form) or set up new, and written back
/// encrypted and signed.
///
/// The set-up starts in the constructor and ends with setupComplete, always delivered from the
/// event loop; read isValid() then. Only plain names that name one item inside the folder are
/// accepted, from the server and from callers alike.
class FolderMetadata : public QObject
{
    Q_OBJECT
public:
    enum class FolderType { Nested = 0, Root = 1 };
    Q_ENUM(FolderType)

    enum class CertificateType { SoftwareCorvynCertificate = 0, HardwareCertificate = 1 };
    Q_ENUM(CertificateType)

    enum class MetadataVersion { VersionUndefined = -1, Version1 = 0, Version1_2 = 1, Version2_0 = 2, Version2_1 = 3 };
    Q_ENUM(MetadataVersion)

    /// One entry of the folder: a file, or a subfolder (only the two names set).
    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;

        /// The mimetype is empty or a directory type.
        [[nodiscard]] bool isDirectory() const;
        [[nodiscard]] bool operator==(const EncryptedFile &other) const = default;
    };

    struct UserWithFolderAccess
    {
        QString userId;
        QByteArray certificatePem;
        /// The base64 text of the metadata key encrypted for the user.
        QByteArray encryptedMetadataKey;
    };

    struct UserWithFileDropEntryAccess
    {
        QString userId;
        QByteArray decryptedFiledropKey;
    };

    struct FileDropEntry
    {
        QString encryptedFilename;
        /// The base64 text as read.
        QByteArray cipherText;
        QByteArray nonce;
        QByteArray authenticationTag;
        UserWithFileDropEntryAccess folderDropUser;
    };

    /// metadata is the whole fetched OCS reply as JSON bytes, or empty for a folder that gets its
    /// first metadata; signature the base64 signature that came with it.
    FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, const QByteArray &metadata,
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
        FolderType folderType = FolderType::Nested, QObject *parent = nullptr);
    /// The same for a fetched OCS reply already parsed: there is a document, and a reply that was no
    /// JSON is an unreadable one.
    FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, const QJsonDocument &reply,
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
        FolderType folderType = FolderType::Nested, QObject *parent = nullptr);
    ~FolderMetadata() override;

    /// The version of the document in a fetched OCS reply; a reply without a version is version 1.
    [[nodiscard]] static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadata);
    /// The metadata document's text in a fetched OCS reply; empty when a member is missing.
    [[nodiscard]] static QString metadataTextOfReply(const QJsonDocument &reply);
    /// The bytes a document's signature covers: its compact JSON without "filedrop" and without the
    /// users' file-drop keys.
    [[nodiscard]] static QByteArray prepareMetadataForSignature(const QJsonDocument &fullMetadata);
    /// A plain name that names one item inside a folder: not empty, not "." or "..", and without
    /// "/", "\" and NUL.
    [[nodiscard]] static bool isOriginalFilenameValid(const QString &originalFilename);
    [[nodiscard]] static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(
        MetadataVersion metadataVersion);
    [[nodiscard]] static MetadataVersion fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

    [[nodiscard]] bool isValid() const { return _isMetadataValid; }
    /// The entries; removing one may change the order of the others.
    [[nodiscard]] QList<EncryptedFile> files() const { return _files; }
    [[nodiscard]] bool isFileDropPresent() const { return !_fileDropEntries.isEmpty(); }
    [[nodiscard]] bool isRootEncryptedFolder() const { return _isRootEncryptedFolder; }
    [[nodiscard]] QSet<QByteArray> keyChecksums() const { return _keyChecksums; }
    [[nodiscard]] QByteArray binaryMetadataKeyForEncryption() const { return _metadataKeyForEncryption; }
    [[nodiscard]] QByteArray binaryMetadataKeyForDecryption() const { return _metadataKeyForDecryption; }
    /// Whether the metadata was read from a fetched document (or is new).
    [[nodiscard]] bool hasInitialMetadata() const { return _hasInitialMetadata; }
    /// The text of the document read, as the server sent it; empty for new metadata.
    [[nodiscard]] const QString &initialMetadataText() const { return _initialMetadataText; }
    [[nodiscard]] QByteArray metadataSignature() const { return _metadataSignature; }
    /// The largest counter a document carries: peers hold it as a signed 64-bit integer.
    static constexpr quint64 maxCounter = quint64(std::numeric_limits<qint64>::max());
    /// The counter of the document read, from 0 to maxCounter: a member "counter" that is not a JSON
    /// integer in that range leaves it as it was (0 for new metadata).
    [[nodiscard]] quint64 counter() const { return _counter; }
    /// The counter the next document carries, which a folder lock announces; none once the counter
    /// read is maxCounter, after which the folder's metadata is not written any more.
    [[nodiscard]] std::optional<quint64> newCounter() const
    {
        return _counter < maxCounter ? std::optional<quint64>(_counter + 1) : std::nullopt;
    }
    [[nodiscard]] bool isVersion2AndUp() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    [[nodiscard]] MetadataVersion latestSupportedMetadataVersion() const;
    /// The document read is older than the version the server's end-to-end API asks for.
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const;
    /// The users of a top-level folder, by user id.
    [[nodiscard]] QHash<QString, UserWithFolderAccess> folderUsers() const { return _folderUsers; }
    /// The user whose signature of the document was verified; empty for a nested folder, a legacy
    /// document and new metadata.
    [[nodiscard]] QString signerUserId() const { return _signerUserId; }

    /// Whether the document read continues what was accepted before: signed by a user known then
    /// (or the account's own user), with every key checksum seen then, a counter not below the
    /// highest seen, and a version not older than the one recorded. Each user's certificate is the
    /// one accepted before, or one that the server's key (ClientSideEncryption::serverPublicKey)
    /// signed; when the folder is first seen, every listed certificate must be signed by that key
    /// (once it is known). errorString() tells why not.
    [[nodiscard]] bool isTrustedAfter(const EncryptedFolderTrust &seen);
    /// What to remember of this folder once its document was accepted: the seen record extended.
    [[nodiscard]] EncryptedFolderTrust trustAfterAcceptance(const EncryptedFolderTrust &seen) const;
    /// Whether the document read continues what the journal recorded of the folder with that id
    /// (isTrustedAfter); when it does, the record is extended, unless the journal holds a lock token
    /// of the folder (the lock may still be released rolling this document back). A journal that
    /// cannot be read refuses the document; new metadata (nothing read) is always taken.
    /// errorString() tells why not.
    [[nodiscard]] bool acceptInJournal(SyncJournalDb &journal, const QByteArray &folderId);
    [[nodiscard]] QString errorString() const { return _errorString; }

    /// Adds a user to a top-level folder, or replaces the one with that id, under a new metadata
    /// key encrypted for every user.
    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    /// Removes a user from a top-level folder under a new metadata key; true also when absent.
    bool removeUser(const QString &userId);
    /// The account's own entry among the users gets the account's certificate.
    void updateSelfCertificate();
    /// Moves the file-drop entries addressed to the account's user into the entries; a dropped file
    /// whose plain name is taken gets a free name instead.
    bool moveFromFileDropToFiles();
    /// The document to upload (version 2, or the legacy form below API version 2.0), signed under
    /// version 2 (metadataSignature()); empty on failure.
    [[nodiscard]] QByteArray encryptedMetadata();
    /// The document last returned by encryptedMetadata() is the one the server keeps now: later
    /// writes continue it as if it had been read (its counter, version, text and signature).
    void takeWrittenAsRead(const QByteArray &document);
    /// The entry of that plain name; none when the folder has none.
    [[nodiscard]] std::optional<EncryptedFile> fileNamed(const QString &originalFilename) const;
    /// Every encrypted name that the document names: of its entries and of its file-drop entries,
    /// whoever these are addressed to.
    [[nodiscard]] QSet<QString> encryptedNamesInUse() const;

    /// The entry read from a "files" member (or a decrypted file drop); an empty entry on failure.
    [[nodiscard]] EncryptedFile parseEncryptedFileFromJson(
        const QString &encryptedFilename, const QJsonValue &fileJSON) const;
    /// The "files" member of the entry; an empty object when its plain name is not valid.
    [[nodiscard]] QJsonObject convertFileToJsonObject(const EncryptedFile *encryptedFile) const;
    /// Whether the key that opened a document is one of the tree's metadata keys.
    [[nodiscard]] bool verifyMetadataKey(const QByteArray &metadataKey) const;
    /// The checksum of a legacy document's key text over the mnemonic and the entries' names.
    [[nodiscard]] QByteArray computeMetadataKeyChecksum(const QByteArray &metadataKey) const;
    /// The base64 RSA cipher text of the data for the certificate; empty on failure.
    [[nodiscard]] QByteArray encryptDataWithPublicKey(
        const QByteArray &binaryDatadata, const CertificateInformation &certificateInformation) const;

public Q_SLOTS:
    /// Adds the entry, replacing the one with the same plain name.
    bool addEncryptedFile(const Qiv::FolderMetadata::EncryptedFile &f);
    bool removeEncryptedFile(const QString &originalFilename);
    void removeAllEncryptedFiles();

Q_SIGNALS:
    void setupComplete();

private Q_SLOTS:
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata(const QJsonDocument &document);
    void setupExistingMetadataLegacy(const QJsonDocument &document);
    /// A nested folder without the keys of its top-level folder at `path` fetches them first.
    void startFetchRootE2eeFolderMetadata(const QString &path);
    void slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message);
    void createNewMetadataKeyForEncryption();
    void updateUsersEncryptedMetadataKey();
    void emitSetupComplete();

private:
    FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, bool hasMetadata,
        const QJsonDocument &reply, const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
        FolderType folderType, QObject *parent);

    /// The version of a metadata document; one without a version is version 1.
    [[nodiscard]] static MetadataVersion versionOfDocument(const QJsonObject &document);
    [[nodiscard]] QByteArray encryptedMetadataLegacy();
    // The steps of encryptedMetadata() for the current version; each one that returns false has
    // logged why.
    /// A new metadata key for a root folder without users yet; the users' copies of the key.
    [[nodiscard]] bool prepareMetadataKeyForWriting();
    /// The members of the "files" and "folders" objects (compact JSON without the braces), in the
    /// order of the encrypted names; each entry's member is made once and kept beside it.
    [[nodiscard]] bool writeFilesAndFolders(QByteArray *files, QByteArray *folders);
    /// The compact JSON of the encrypted part: the counter, the members and the key checksums.
    [[nodiscard]] QByteArray innerDocument(
        quint64 counter, const QByteArray &files, const QByteArray &folders, const QJsonArray &keyChecksums) const;
    /// A root folder's key checksums; none for a child folder.
    [[nodiscard]] bool writeKeyChecksums(QJsonArray *keyChecksums) const;
    /// Packs and encrypts the inner document with a fresh nonce into the "metadata" member.
    [[nodiscard]] bool encryptMetadataPart(const QByteArray &inner, QJsonObject *metadataObject);
    /// A root folder's users into document; nothing for a child folder.
    [[nodiscard]] bool writeFolderUsers(QJsonObject *document) const;
    [[nodiscard]] QByteArray decryptDataWithPrivateKey(
        const QByteArray &base64Data, const QByteArray &certificateFingerprint) const;
    [[nodiscard]] bool parseFileDropPart(const QJsonDocument &doc);
    // The steps of setupExistingMetadata() for a document of version 2; each one that returns false
    // has reported the error.
    [[nodiscard]] bool readFolderUsers(const QJsonObject &documentObject);
    /// A signature is there and, for a root folder, is one of the folder's users'.
    [[nodiscard]] bool checkSignature(const QJsonDocument &document);
    /// The metadata key from this user's entry; empty when the user has none or it cannot be decrypted.
    void decryptOwnMetadataKey();
    /// Decrypts and unpacks the encrypted part of the document into innerText.
    [[nodiscard]] bool decryptMetadataPart(const QJsonObject &documentObject, QByteArray *innerText);
    /// The key checksums (verifying the metadata key against them) and the counter, of the encrypted
    /// part read from innerText.
    [[nodiscard]] bool readKeyChecksumsAndCounter(const QJsonObject &inner, const QByteArray &innerText);
    [[nodiscard]] bool readFilesAndFolders(const QJsonObject &inner);
    /// The user among the document's users whose certificate names them and verifies the
    /// signature; empty when none.
    [[nodiscard]] QString verifiedSigner(const QJsonDocument &document) const;
    [[nodiscard]] double apiVersion() const;
    /// A plain name for a dropped file that no entry uses yet.
    [[nodiscard]] QString freeOriginalFilename(const QString &originalFilename) const;
    void reportError() const;
    /// Replaces the entries.
    void setEntries(const QList<EncryptedFile> &files);
    void appendEntry(const EncryptedFile &file);
    /// Removes the entry at the position: the last entry takes its place, unless plain names are
    /// not indexed (then the entries behind it move up).
    void removeEntryAt(qsizetype position);
    /// The position of the first entry with that plain name; -1 when there is none.
    [[nodiscard]] qsizetype positionOfPlainName(const QString &originalFilename) const;

    AccountPtr _account;
    QString _remoteFolderRoot;
    bool _hasInitialMetadata = false;
    QString _initialMetadataText;
    /// The document read, parsed once; dropped when the set-up has read it.
    QJsonDocument _initialDocument;
    bool _isRootEncryptedFolder = false;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QByteArray _metadataNonce;
    QSet<QByteArray> _keyChecksums;
    QJsonObject _fileDrop;
    QHash<QString, UserWithFolderAccess> _folderUsers;
    /// The account's own user as read, when its entry opened the metadata key.
    UserWithFolderAccess _ownUserAsRead;
    quint64 _counter = 0;
    MetadataVersion _existingMetadataVersion = MetadataVersion::VersionUndefined;
    MetadataVersion _encryptedMetadataVersion = MetadataVersion::VersionUndefined;
    QByteArray _metadataSignature;
    /// The document last written is the one read now (takeWrittenAsRead()).
    bool _writtenTakenAsRead = false;
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    /// Beside each entry of _files, its member of the "files" or "folders" object as last written;
    /// empty until then. An entry never changes in place: its member stays right while it is there,
    /// and a folder written batch after batch makes only the members of its new entries.
    QList<QByteArray> _writtenMembers;
    /// The positions in _files of the first entries in the order they are written (see
    /// writeFilesAndFolders()); entries appended since are merged in at the next write, and a
    /// removal or a new set of entries makes the whole order anew.
    QList<qsizetype> _writtenOrder;
    /// The position in _files of each plain name's entry, kept while no two entries share a plain
    /// name; a document read with such names is searched entry by entry.
    QHash<QString, qsizetype> _positionOfPlainName;
    bool _plainNamesIndexed = true;
    QList<FileDropEntry> _fileDropEntries;
    bool _isMetadataValid = false;
    QString _signerUserId;
    /// The user whose certificate keeps the document from being trusted; empty when none does.
    [[nodiscard]] QString userWithUnvouchedCertificate(const EncryptedFolderTrust &seen) const;
    QString _errorString;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace Qiv
