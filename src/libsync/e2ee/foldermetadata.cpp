/*
 * Sets up the metadata of one end-to-end-encrypted folder and keeps its list of entries. The
 * constructors unpack the server's reply and then run initMetadata(), which either reads the
 * existing document or prepares a new one. A nested folder that lacks its top-level folder's keys
 * first fetches that folder's metadata, so its set-up continues later in a slot. Callers wait for
 * setupComplete and check isValid() before they add entries. The entry methods share parallel
 * lists and a name index, which have to change together.
 */
#include "e2ee/foldermetadata.h"

#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/foldermetadata_p.h"
#include "services/clientstatusreporting.h"
#include "utility.h"

#include <QJsonDocument>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace Qiv {

Q_LOGGING_CATEGORY(lcCseMetadata, "corvyn.metadata", QtInfoMsg)

using namespace FolderMetadataDetail;

bool FolderMetadata::EncryptedFile::isDirectory() const
{
    return mimetype.isEmpty() || mimetype == directoryMimetype || mimetype == inodeDirectoryMimetype;
}

// Only empty bytes mean a new folder. Bytes that are not JSON still count as an existing document,
// so damaged metadata is not mistaken for a folder without any.
FolderMetadata::FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, const QByteArray &metadata,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature, FolderType folderType,
    QObject *parent)
    : FolderMetadata(account, remoteFolderRoot, !metadata.isEmpty(), QJsonDocument::fromJson(metadata),
        rootEncryptedFolderInfo, signature, folderType, parent)
{
}

FolderMetadata::FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, const QJsonDocument &reply,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature, FolderType folderType,
    QObject *parent)
    : FolderMetadata(account, remoteFolderRoot, true, reply, rootEncryptedFolderInfo, signature, folderType, parent)
{
}

// The initialisers depend on each other: the text is taken from the reply, the document parsed
// from the text, and the version read from the document. Members are initialised in the order the
// class declares them, so those declarations must keep this order.
FolderMetadata::FolderMetadata(const AccountPtr &account, const QString &remoteFolderRoot, bool hasMetadata,
    const QJsonDocument &reply, const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
    FolderType folderType, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _remoteFolderRoot(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot)))
    , _hasInitialMetadata(hasMetadata)
    , _initialMetadataText(metadataTextOfReply(reply))
    , _initialDocument(QJsonDocument::fromJson(_initialMetadataText.toUtf8()))
    , _isRootEncryptedFolder(folderType == FolderType::Root)
    , _metadataKeyForEncryption(rootEncryptedFolderInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo.keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo.keyChecksums)
    , _existingMetadataVersion(versionOfDocument(_initialDocument.object()))
    , _initialSignature(signature)
{
    // The fetch is asynchronous, so initMetadata() must not run yet;
    // slotRootE2eeFolderMetadataReceived() calls it once the keys had their chance to arrive. A
    // nested folder given no path cannot fetch and goes on with the keys it has.
    if (!_isRootEncryptedFolder && !rootEncryptedFolderInfo.keysSet() && !rootEncryptedFolderInfo.path.isEmpty()) {
        startFetchRootE2eeFolderMetadata(rootEncryptedFolderInfo.path);
        return;
    }
    initMetadata();
}

FolderMetadata::~FolderMetadata() = default;

void FolderMetadata::initMetadata()
{
    if (!_hasInitialMetadata) {
        initEmptyMetadata();
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up existing metadata";
    // The exchange empties the member while handing the document over, so the parsed tree is freed
    // after the set-up instead of living as long as this object.
    setupExistingMetadata(std::exchange(_initialDocument, {}));
    // A missing key is only logged here. Listeners still get setupComplete and learn the outcome
    // from isValid().
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty())
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    emitSetupComplete();
}

void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account,
        Utility::trailingSlashPath(_remoteFolderRoot) + path, _remoteFolderRoot, nullptr, QStringLiteral("/"));
    // Connected before the fetch starts, so that no result can be missed. The handler is a member
    // because it must outlive this method and the slot reads the fetched metadata from it.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    _encryptedFolderMetadataHandler->fetchMetadata(
        RootEncryptedFolderInfo::makeDefault(), EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

// Takes over the top-level folder's keys if its metadata is valid and of version 2 or later.
// Whatever the outcome, initMetadata() runs, since the constructor left the set-up waiting for it.
void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    if (statusCode == 200) {
        const QSharedPointer<FolderMetadata> rootMetadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (rootMetadata && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
            _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
            // A legacy or new nested folder takes just the key for writing. The root's decryption
            // key and checksums apply to a document that is itself of version 2.
            if (isVersion2AndUp()) {
                _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
                _keyChecksums = rootMetadata->keyChecksums();
            }
        }
    } else {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportError();
    }
    initMetadata();
}

void FolderMetadata::initEmptyMetadata()
{
    if (apiVersion() < 2.0) {
        initEmptyMetadataLegacy();
        return;
    }
    if (_isRootEncryptedFolder) {
        ClientSideEncryption *e2e = _account->e2e();
        const auto certificateType = e2e->useTokenBasedEncryption() ? CertificateType::HardwareCertificate
                                                                    : CertificateType::SoftwareCorvynCertificate;
        if (!addUser(_account->davUser(), e2e->getCertificate(), certificateType)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportError();
            emitSetupComplete();
            return;
        }
        // addUser() has created the key for writing; a new folder has no older key, so the same
        // one serves for reading.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    } else if (_metadataKeyForEncryption.isEmpty()) {
        // Without the top-level folder's key the new document could never be written.
        qCWarning(lcCseMetadata) << "Empty metadata setup failed. The top-level folder's metadata key is missing.";
        reportError();
        emitSetupComplete();
        return;
    }
    // Set last, so that the failures above leave the metadata invalid and addEncryptedFile() keeps
    // refusing entries.
    _isMetadataValid = true;
    emitSetupComplete();
}

// The set-up can finish inside the constructor, before a caller has connected to the signal. The
// zero timer defers it to the event loop, and with this object as context it is dropped if the
// object is destroyed first.
void FolderMetadata::emitSetupComplete()
{
    QTimer::singleShot(0, this, &FolderMetadata::setupComplete);
}

FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    // Two parses are needed because the reply carries the metadata document as a JSON string, not
    // as a nested object.
    return versionOfDocument(
        QJsonDocument::fromJson(metadataTextOfReply(QJsonDocument::fromJson(metadata)).toUtf8()).object());
}

QString FolderMetadata::metadataTextOfReply(const QJsonDocument &reply)
{
    // Indexing a missing member gives an undefined value, and toString() turns that, or a value
    // that is no string, into an empty text. No checks between the steps are needed.
    return reply.object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")].toString();
}

// Brings the version to one text form before comparing it. The "metadata" object is looked at
// first, then the top level: a number 2 becomes "2.0" and 1.2 becomes "1.2" in either place.
FolderMetadata::MetadataVersion FolderMetadata::versionOfDocument(const QJsonObject &document)
{
    const QJsonObject metadataObject = document[metadataJsonKey].toObject();

    QString version;
    if (metadataObject.contains(versionJsonKey)) {
        const QJsonValue value = metadataObject[versionJsonKey];
        if (value.isString())
            version = value.toString();
        else if (value.isDouble())
            version = QString::number(value.toDouble(), 'f', 1);
    } else if (document.contains(versionJsonKey)) {
        // As a variant, a whole number arrives as an integer and a fraction as a double, so 2
        // takes the integer branch and gets ".0" appended.
        const QVariant value = document[versionJsonKey].toVariant();
        if (value.typeId() == QMetaType::QString)
            version = value.toString();
        else if (value.typeId() == QMetaType::Double)
            version = QString::number(value.toDouble(), 'f', 1);
        else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
            version = QString::number(value.toLongLong()) + QStringLiteral(".0");
    } else {
        return MetadataVersion::Version1;
    }

    if (version == u"1.2")
        return MetadataVersion::Version1_2;
    if (version == u"2.0" || version == u"2")
        return MetadataVersion::Version2_0;
    if (version == u"2.1")
        return MetadataVersion::Version2_1;
    // Version "1.0" has no case of its own and ends here, like any other text not listed above. A
    // new version needs its own case.
    return MetadataVersion::Version1;
}

// A plain name becomes one component of a path. A separator or ".." would let it point outside the
// folder, so both kinds of slash are refused on every platform.
bool FolderMetadata::isOriginalFilenameValid(const QString &originalFilename)
{
    return !originalFilename.isEmpty() && originalFilename != u"." && originalFilename != u".."
        && !originalFilename.contains(QLatin1Char('/')) && !originalFilename.contains(QLatin1Char('\\'))
        && !originalFilename.contains(QChar::Null);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(
    MetadataVersion metadataVersion)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (metadataVersion) {
    case MetadataVersion::Version1:
        return Status::Encrypted;
    case MetadataVersion::Version1_2:
        return Status::EncryptedMigratedV1_2;
    // Both 2.x versions share one status, so the way back is not exact: 2.1 maps to this status,
    // which maps to 2.0.
    case MetadataVersion::Version2_0:
    case MetadataVersion::Version2_1:
        return Status::EncryptedMigratedV2_0;
    case MetadataVersion::VersionUndefined:
        break;
    }
    return Status::NotEncrypted;
}

FolderMetadata::MetadataVersion FolderMetadata::fromItemEncryptionStatusToMedataVersion(
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (encryptionStatus) {
    case Status::Encrypted:
        return MetadataVersion::Version1;
    case Status::EncryptedMigratedV1_2:
        return MetadataVersion::Version1_2;
    case Status::EncryptedMigratedV2_0:
        return MetadataVersion::Version2_0;
    case Status::NotEncrypted:
        break;
    }
    return MetadataVersion::VersionUndefined;
}

// Tells about the document read, not about what the server supports. New metadata was set up from
// an empty document and therefore starts as version 1.
bool FolderMetadata::isVersion2AndUp() const
{
    return isVersion2OrLater(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    return fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(apiVersion()));
}

bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    // Relies on the numeric order of the enumerators. A 1.2 document (1) is older than 2.0 (2) and
    // needs an update; a 2.1 document (3) does not. An undefined supported version (-1) never asks
    // for one.
    return static_cast<int>(_existingMetadataVersion) < static_cast<int>(latestSupportedMetadataVersion());
}

double FolderMetadata::apiVersion() const
{
    return _account->capabilities().clientSideEncryptionVersion();
}

bool FolderMetadata::addEncryptedFile(const EncryptedFile &f)
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return false;
    }
    // Both names are checked before anything is removed, so a refused call leaves an existing
    // entry of that name in place.
    if (!isOriginalFilenameValid(f.originalFilename) || !isOriginalFilenameValid(f.encryptedFilename)) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file with invalid original file name.";
        reportError();
        return false;
    }
    // Entries are replaced, not edited, because the written member kept beside an entry would no
    // longer match it. False merely means that there was nothing to replace.
    removeEncryptedFile(f.originalFilename);
    appendEntry(f);
    return true;
}

bool FolderMetadata::removeEncryptedFile(const QString &originalFilename)
{
    const qsizetype position = positionOfPlainName(originalFilename);
    if (position < 0)
        return false;
    removeEntryAt(position);
    return true;
}

// Clears the entries alone; the users and the file drop stay.
void FolderMetadata::removeAllEncryptedFiles()
{
    setEntries({});
}

// The argument must not be _files itself, which is emptied before the loop reads it. Indexing is
// switched on again here, and appendEntry() turns it off if the new entries share a plain name.
void FolderMetadata::setEntries(const QList<EncryptedFile> &files)
{
    _files.clear();
    _writtenMembers.clear();
    _writtenOrder.clear();
    _positionOfPlainName.clear();
    _plainNamesIndexed = true;
    _files.reserve(files.size());
    _writtenMembers.reserve(files.size());
    _positionOfPlainName.reserve(files.size());
    for (const EncryptedFile &file : files)
        appendEntry(file);
}

void FolderMetadata::appendEntry(const EncryptedFile &file)
{
    if (_plainNamesIndexed) {
        // Two entries with one plain name (in a document read) are searched for in order.
        if (_positionOfPlainName.contains(file.originalFilename)) {
            _plainNamesIndexed = false;
            _positionOfPlainName.clear();
        } else {
            // The size before the append is the position the entry is about to get.
            _positionOfPlainName.insert(file.originalFilename, _files.size());
        }
    }
    _files.append(file);
    // The empty placeholder keeps both lists equally long and marks the member as not yet written.
    _writtenMembers.append(QByteArray());
}

// Fills the gap with the last entry, so nothing else moves. Removing A from [A, B, C] swaps it
// with C, records position 0 for C and drops the end, leaving [C, B]. The position must be valid.
void FolderMetadata::removeEntryAt(qsizetype position)
{
    _writtenOrder.clear();
    // With shared plain names the first match counts, so the order is kept here; a swap could put
    // a later duplicate in front.
    if (!_plainNamesIndexed) {
        _files.removeAt(position);
        _writtenMembers.removeAt(position);
        return;
    }
    // Must come before the swap, after which this position holds another entry's name.
    _positionOfPlainName.remove(_files.at(position).originalFilename);
    const qsizetype last = _files.size() - 1;
    if (position != last) {
        _files.swapItemsAt(position, last);
        _writtenMembers.swapItemsAt(position, last);
        _positionOfPlainName.insert(_files.at(position).originalFilename, position);
    }
    _files.removeLast();
    _writtenMembers.removeLast();
}

qsizetype FolderMetadata::positionOfPlainName(const QString &originalFilename) const
{
    if (_plainNamesIndexed)
        return _positionOfPlainName.value(originalFilename, -1);
    const auto it = std::find_if(_files.cbegin(), _files.cend(),
        [&originalFilename](const EncryptedFile &file) { return file.originalFilename == originalFilename; });
    return it == _files.cend() ? -1 : it - _files.cbegin();
}

QSet<QString> FolderMetadata::encryptedNamesInUse() const
{
    QSet<QString> names;
    names.reserve(_files.size() + _fileDrop.size());
    for (const EncryptedFile &file : _files)
        names.insert(file.encryptedFilename);
    // The keys of the file-drop object are encrypted names too, so a new name has to avoid them as
    // well.
    for (auto it = _fileDrop.constBegin(); it != _fileDrop.constEnd(); ++it)
        names.insert(it.key());
    return names;
}

std::optional<FolderMetadata::EncryptedFile> FolderMetadata::fileNamed(const QString &originalFilename) const
{
    const qsizetype position = positionOfPlainName(originalFilename);
    if (position < 0)
        return std::nullopt;
    // The caller gets a copy, which stays valid when later removals move the entries.
    return _files.at(position);
}

void FolderMetadata::reportError() const
{
    _account->reportClientStatus(ClientStatusReportingStatus::E2EeErrorGeneral);
}

} // namespace Qiv

#include "moc_foldermetadata.cpp"
