// The directory job's handling of names that take no part in the sync: excluded, ignored, forbidden and
// incompatible names, solved case-clash copies, and the entries of folders kept out of sync.
#include "checksums.h"
#include "computechecksum.h"
#include "discovery/discoveryphase.h"
#include "discovery/processdirectoryjob.h"
#include "filesystembase.h"
#include "syncjournaldb.h"

#include <QFileInfo>
#include <algorithm>

namespace Qiv {

namespace {

// Groups the three kinds that concern spaces at the ends of a name, so that classifyExclusion and
// maybeRenameForWindowsCompatibility test the same set. A new kind of space exclusion has to be
// added here as well as to the switch in describeExclusion.
bool isSpaceExclusion(TIRVO_EXCLUDE_TYPE excluded)
{
    return excluded == TIRVO_EXCLUDE_TRAILING_SPACE || excluded == TIRVO_EXCLUDE_LEADING_SPACE
        || excluded == TIRVO_EXCLUDE_LEADING_TRAILING_SPACE;
}

} // namespace

// Returns true when the entry is dealt with here and the caller must not sync it, false when it
// takes part in the sync as usual. The order matters: classify first, then the silent exits, then
// a possible removal of a case-clash copy, and last the ignored item with its error text.
bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries, const FolderEntries &allEntries,
    bool isHidden, bool isBlacklisted, std::optional<ForbiddenNames> &forbiddenNames)
{
    // One side is enough to make the entry a folder, since the entry may exist on the server or
    // locally alone.
    const bool isDirectory = entries.serverEntry().isDirectory || entries.localEntry().isDirectory;
    const Exclusion exclusion = classifyExclusion(path, entries, isDirectory, isHidden, forbiddenNames);
    const TIRVO_EXCLUDE_TYPE excluded = exclusion.excluded;

    // A symbolic link goes on even without an exclusion, so that it ends as an ignored item with
    // its own error text.
    if (excluded == TIRVO_EXCLUDE_NONE && !entries.localEntry().isSymLink)
        return false;
    // Checked before any item is made: these names are reported by path alone, leave _childSkipped
    // untouched and hold for symbolic links too.
    if (excluded == TIRVO_EXCLUDE_SILENT || excluded == TIRVO_EXCLUDE_AND_DELETE) {
        Q_EMIT _phase->silentlyExcluded(path);
        return true;
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    // The instruction stays at ignore unless applyDecision below replaces it for a copy that can
    // go.
    item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_IGNORE;

    QString caseClashCopyKeepReason;
    // The decision is declared in the if so that its failure can still be read after the removal
    // was refused.
    if (SyncDecision::Decision decision; excluded == TIRVO_EXCLUDE_CASE_CLASH_COPY) {
        if (canRemoveCaseClashConflictedCopy(path, entries.localEntry(), allEntries, &decision)) {
            // The removal checks that the copy did not change after it was seen here.
            applyDecision(item, decision, entries.localEntry(), entries.dbEntry());
            // The copy leaves as an item of its own here. The function returns before
            // _childSkipped is set, because the copy is being removed and not skipped.
            item->_inode = entries.localEntry().inode;
            Q_EMIT _phase->itemDiscovered(item);
            return true;
        }
        // Two failures get a text of their own. After other refusals the reason stays empty, and
        // describeExclusion then reports the copy as a clash that is still open.
        if (decision.failure == SyncDecision::Failure::CopyStateUnknown) {
            caseClashCopyKeepReason = tr("The case clash of this copy is solved, but the copy is kept: it is not "
                                         "known whether it changed since it was made.");
        } else if (decision.failure == SyncDecision::Failure::CopyChanged) {
            caseClashCopyKeepReason
                = tr("The case clash of this copy is solved, but the copy is kept: it changed since it was made.");
        }
    }

    describeExclusion(item, path, entries, isDirectory, exclusion, caseClashCopyKeepReason);

    // Has to follow describeExclusion, which sets the status read here. The flags record on the
    // folder's item that a child has a bad or clashing name; a job may have no such item.
    if (_dirItem) {
        if (item->_status == SyncFileItem::FileNameInvalid)
            _dirItem->_hasInvalidNameChild = true;
        if (item->_status == SyncFileItem::FileNameClash)
            _dirItem->_hasNameClashChild = true;
    }

    // Set for blacklisted entries too, although those are reported below by path instead of as an
    // item.
    _childSkipped = true;
    if (isBlacklisted)
        Q_EMIT _phase->silentlyExcluded(path);
    else
        Q_EMIT _phase->itemDiscovered(item);
    return true;
}

// Finds the one exclusion that applies to an entry. The tests run in a fixed order and most act
// only while nothing was found, so the first match wins. The exception is the space test, which
// can clear an earlier result and thereby let the later tests run.
ProcessDirectoryJob::Exclusion ProcessDirectoryJob::classifyExclusion(const QString &path, const Entries &entries,
    bool isDirectory, bool isHidden, std::optional<ForbiddenNames> &forbiddenNames)
{
    Exclusion exclusion;
    // The names are bound by reference, so each assignment below writes straight into the result
    // that is returned.
    auto &[excluded, matchesInvalidPattern, forbiddenName, forbiddenBaseName, forbiddenExtension, forbiddenCharacter,
        extension]
        = exclusion;
    excluded = _phase->_excludedFiles->traversalPatternMatch(
        path, isDirectory ? TirvoEnums::ItemTypeDirectory : TirvoEnums::ItemTypeFile);

    // Covers a trailing space that the pattern match let through. A more specific result from that
    // match is kept.
    if (excluded == TIRVO_EXCLUDE_NONE && path.endsWith(u' '))
        excluded = TIRVO_EXCLUDE_TRAILING_SPACE;

    // Known means that the server or the journal has the entry. Names already in the sync are
    // spared the space, invalid-pattern and server-forbidden tests below, which concern new local
    // names.
    const bool isKnown = entries.serverEntry().isValid() || entries.dbEntry().isValid();
    // The list of allowed names holds absolute paths, so the relative path is joined to the local
    // root before the lookup.
    const bool spacesAllowed = !_phase->_enforceWindowsFileNameCompatibility
        || _phase->_leadingAndTrailingSpacesFilesAllowed.contains(_phase->_localRootPath + path);
    // Clearing the result does not accept the name yet: a new local file "a " with spaces allowed
    // still passes through the tests below.
    if (isSpaceExclusion(excluded) && (spacesAllowed || isKnown))
        excluded = TIRVO_EXCLUDE_NONE;

    // An empty regular expression matches any string, so without the check for an empty pattern
    // each new name would be invalid.
    if (excluded == TIRVO_EXCLUDE_NONE && !isKnown && !_phase->_invalidFileNameRegex.pattern().isEmpty()
        && path.contains(_phase->_invalidFileNameRegex)) {
        excluded = TIRVO_EXCLUDE_INVALID_NAME;
        // Lets describeExclusion tell a match of this pattern from a name that the exclude rules
        // themselves called invalid.
        matchesInvalidPattern = true;
    }

    // An entry with a journal record is never excluded as hidden.
    if (excluded == TIRVO_EXCLUDE_NONE && !entries.dbEntry().isValid() && isHidden && _phase->_ignoreHiddenFiles)
        excluded = TIRVO_EXCLUDE_HIDDEN;

    // Names the server forbids, for entries that exist only locally.
    const QString &localName = entries.localEntry().name;
    if (excluded == TIRVO_EXCLUDE_NONE && !localName.isEmpty() && !isKnown) {
        // For "archive.tar.gz" the base name is "archive" and the extension "gz"; the middle part
        // is not tested by itself. For ".env" the base name is empty and the extension "env".
        // "README" has one part, so its extension stays empty.
        const QStringList parts = localName.split(u'.');
        const QString &baseName = parts.first();
        if (parts.size() >= 2)
            extension = parts.last();
        // The lists are read from the capabilities once, at the first name that needs them, and
        // kept in the caller's optional for later calls.
        if (!forbiddenNames) {
            const Capabilities &capabilities = _phase->_account->capabilities();
            forbiddenNames
                = ForbiddenNames {capabilities.forbiddenFilenames(), capabilities.forbiddenFilenameBasenames(),
                    capabilities.forbiddenFilenameExtensions(), capabilities.forbiddenFilenameCharacters()};
        }
        // The tests are all evaluated instead of stopping at the first hit, because
        // describeExclusion picks its reason from the separate flags.
        forbiddenName = forbiddenNames->names.contains(localName);
        forbiddenBaseName = forbiddenNames->baseNames.contains(baseName);
        forbiddenExtension = forbiddenNames->extensions.contains(extension);
        const QStringList &characters = forbiddenNames->characters;
        // Finds the first match in the order of the server's list, not the order in which the
        // characters stand in the name.
        const auto character = std::find_if(
            characters.cbegin(), characters.cend(), [&localName](const QString &c) { return localName.contains(c); });
        if (character != characters.cend())
            forbiddenCharacter = *character;
        // A hit in _serverBlacklistedFiles sets no flag, so the user sees the general message
        // without a reason.
        if (forbiddenName || forbiddenBaseName || forbiddenExtension || !forbiddenCharacter.isEmpty()
            || _phase->_serverBlacklistedFiles.contains(localName)) {
            excluded = TIRVO_EXCLUDE_SERVER_FORBIDDEN;
        }
    }

    // An entry that exists locally but could not be examined is set aside: without it, its journal
    // record would read as a local deletion.
    if (excluded == TIRVO_EXCLUDE_NONE && entries.localEntry().isValid()
        && entries.localEntry().type == TirvoEnums::ItemTypeSkip) {
        // Comes last, so an entry that is already excluded by its name keeps that more telling
        // explanation.
        excluded = TIRVO_EXCLUDE_STAT_FAILED;
    }
    return exclusion;
}

// Turns the exclusion into the error text and, where the kind calls for it, the status. It is more
// than a description: for names with spaces at the ends it can rename the file on disk. Kinds that
// set no status here leave the item's status as it was.
void ProcessDirectoryJob::describeExclusion(const SyncFileItemPtr &item, const QString &path, const Entries &entries,
    bool isDirectory, const Exclusion &exclusion, const QString &caseClashCopyKeepReason)
{
    const auto &[excluded, matchesInvalidPattern, forbiddenName, forbiddenBaseName, forbiddenExtension,
        forbiddenCharacter, extension]
        = exclusion;
    // Outranks the exclusion: a symbolic link whose name is also invalid gets this text, and no
    // status is set for the name.
    if (entries.localEntry().isSymLink) {
        item->setErrorString(tr("Symbolic links are not supported in syncing."));
    } else {
        switch (excluded) {
        // Needs no text: handleExcluded returns early for the silent kinds, and an entry without
        // exclusion gets this far only as a symbolic link, which the branch above handles.
        case TIRVO_EXCLUDE_NONE:
        case TIRVO_EXCLUDE_SILENT:
        case TIRVO_EXCLUDE_AND_DELETE:
            break;
        case TIRVO_EXCLUDE_BY_PATTERN:
            item->setErrorString(tr("File is listed on the ignore list."));
            break;
        case TIRVO_EXCLUDE_INVALID_NAME: {
            // The slash is missing on purpose of the search: it runs over the whole relative path,
            // where slashes separate the folders.
            static constexpr QStringView invalidCharacters = u"\\:?*\"<>|";
            // The order of the constant decides which character is named: "a?b:c" reports the
            // colon, which stands before the question mark in the list.
            const auto invalidCharacter = std::find_if(
                invalidCharacters.begin(), invalidCharacters.end(), [&path](QChar c) { return path.contains(c); });
            // The period is tested first, so "a:b." is reported for its ending and not for the
            // colon.
            if (path.endsWith(u'.')) {
                item->setErrorString(tr("File names ending with a period are not supported on this file system."));
            } else if (invalidCharacter != invalidCharacters.end()) {
                const QString character = *invalidCharacter;
                item->setErrorString(isDirectory
                        //: %1: the invalid character
                        ? tr("Folder names containing the character \"%1\" are not supported on this file system.")
                              .arg(character)
                        //: %1: the invalid character
                        : tr("File names containing the character \"%1\" are not supported on this file system.")
                              .arg(character));
            } else if (matchesInvalidPattern) {
                item->setErrorString(isDirectory ? tr("Folder name contains at least one invalid character")
                                                 : tr("File name contains at least one invalid character"));
            } else {
                // What remains is a name that the exclude rules rejected without a listed
                // character, a final period or a pattern match.
                item->setErrorString(isDirectory ? tr("Folder name is a reserved name on this file system.")
                                                 : tr("File name is a reserved name on this file system."));
            }
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        }
        case TIRVO_EXCLUDE_TRAILING_SPACE:
        case TIRVO_EXCLUDE_LEADING_SPACE:
        case TIRVO_EXCLUDE_LEADING_TRAILING_SPACE:
            item->setErrorString(excluded == TIRVO_EXCLUDE_TRAILING_SPACE ? tr("Filename contains trailing spaces.")
                    : excluded == TIRVO_EXCLUDE_LEADING_SPACE             ? tr("Filename contains leading spaces.")
                                                              : tr("Filename contains leading and trailing spaces."));
            item->_status = SyncFileItem::FileNameInvalid;
            // The rename is tried only for an entry that exists locally. The status stays invalid
            // even when it succeeds, since this item still carries the old name; a failure merely
            // extends the text.
            if (entries.localEntry().isValid()
                && !maybeRenameForWindowsCompatibility(_phase->_localRootPath + item->_file, excluded)) {
                item->setErrorString(
                    item->errorString() + QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded.")));
            }
            break;
        case TIRVO_EXCLUDE_NAME_TOO_LONG:
            item->setErrorString(tr("Filename is too long."));
            item->_status = SyncFileItem::FileNameInvalid;
            break;
        case TIRVO_EXCLUDE_HIDDEN:
            item->setErrorString(tr("File/Folder is ignored because it's hidden."));
            break;
        case TIRVO_EXCLUDE_STAT_FAILED:
            item->setErrorString(tr("Stat failed."));
            break;
        case TIRVO_EXCLUDE_CONFLICT_COPY:
            item->setErrorString(SyncFileItem::unsolvedConflictCopyText(false));
            item->_status = SyncFileItem::Conflict;
            break;
        case TIRVO_EXCLUDE_CASE_CLASH_COPY:
            if (!caseClashCopyKeepReason.isEmpty()) {
                item->setErrorString(caseClashCopyKeepReason);
                // This status differs from the clash status below, so handleExcluded does not mark
                // the folder as having a clashing child.
                item->_status = SyncFileItem::FileIgnored;
                break;
            }
            item->setErrorString(tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash."));
            item->_status = SyncFileItem::FileNameClash;
            break;
        case TIRVO_EXCLUDE_UNENCODABLE:
            item->setErrorString(tr("The filename cannot be encoded on your file system."));
            break;
        case TIRVO_EXCLUDE_SERVER_FORBIDDEN: {
            const QString message = tr("The filename is blacklisted on the server.");
            QString reason;
            // Later hits replace earlier ones. A name with both a forbidden base name and a
            // forbidden extension shows the extension, and a forbidden character outranks the
            // other three.
            if (forbiddenName)
                reason = tr("Reason: the entire filename is forbidden.");
            if (forbiddenBaseName)
                reason = tr("Reason: the filename has a forbidden base name (filename start).");
            if (forbiddenExtension)
                reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
            if (!forbiddenCharacter.isEmpty())
                reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenCharacter);
            item->setErrorString(reason.isEmpty() ? message : QStringLiteral("%1 %2").arg(message, reason));
            // Renaming fixes no forbidden name: nothing is renamed, and nothing added to the reason.
            item->_status = SyncFileItem::FileNameInvalidOnServer;
            break;
        }
        }
    }
}

// Gathers facts about the copy, lets SyncDecision judge them and returns true when the copy may be
// removed. The decision is written in either case, and the caller reads its failure after a
// refusal. File content is read only if the first judgement asks for it.
bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(
    const QString &path, const LocalInfo &localEntry, const FolderEntries &allEntries, SyncDecision::Decision *decision)
{
    SyncDecision::CaseClashCopyFacts facts;
    const ConflictRecord conflictRecord = _phase->_journal->caseConflictRecordByPath(path);
    // Without the record the original name is unknown.
    facts.recorded = conflictRecord.isValid();
    QString originalBaseFileName;
    QByteArray checksumType;
    QByteArray madeChecksum;
    if (facts.recorded) {
        // The record holds a path, while the listing is searched by name: "docs/Report.txt"
        // becomes "Report.txt".
        originalBaseFileName
            = QFileInfo(_phase->_localRootPath + u'/' + QString::fromUtf8(conflictRecord._initialBasePath)).fileName();
        facts.originalListed = allEntries.find(originalBaseFileName) != nullptr;
        // Counts server entries whose names differ from the original at most in case. With "A.txt"
        // and "a.txt" both on the server the count is 2, so the names still clash.
        facts.serverEntriesOfOriginalName = int(std::count_if(
            allEntries.entries.cbegin(), allEntries.entries.cend(), [&originalBaseFileName](const Entries &entries) {
                return entries.server && entries.name.compare(originalBaseFileName, Qt::CaseInsensitive) == 0;
            }));
        // The size and time must be non-negative and the checksum header must parse to a non-empty
        // value. The parsing also fills checksumType and madeChecksum, which the content check
        // below uses.
        facts.madeStateKnown = conflictRecord._copySize >= 0 && conflictRecord._copyModtime >= 0
            && parseChecksumHeader(conflictRecord._copyChecksum, &checksumType, &madeChecksum)
            && !madeChecksum.isEmpty();
        facts.madeChecksumHeader = conflictRecord._copyChecksum;
        // A cheap comparison that needs no reading of the file. A folder or symbolic link never
        // counts as the copy that was made.
        facts.madeMetadata = localEntry.isValid() && !localEntry.isDirectory && !localEntry.isSymLink
            && localEntry.size == conflictRecord._copySize && localEntry.modtime == conflictRecord._copyModtime;
    }
    *decision = SyncDecision::decideCaseClashCopy(facts);
    if (decision->needsContent()) {
        // The content is read first: only the copy as it was made goes.
        const QByteArray local = ComputeChecksum::computeNow(_phase->fullLocalPath(path), checksumType);
        using SyncDecision::Content;
        // An empty checksum means that the content could not be read, which is kept apart from
        // content that differs. The second judgement then sees the same facts with this one added.
        facts.content = local.isEmpty() ? Content::Unreadable
            : local == madeChecksum     ? Content::SameAsRecord
                                        : Content::Different;
        *decision = SyncDecision::decideCaseClashCopy(facts);
    }
    if (decision->failure != SyncDecision::Failure::None) {
        qCInfo(lcDiscovery) << path << "-" << decision->reason << ": kept";
    } else if (decision->instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE) {
        qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                             << (facts.originalListed ? "is present on the server, but there is no case-clash "
                                                        "conflict anymore, remove conflicted copy:"
                                                      : "is no longer on the server, remove conflicted copy:")
                             << path;
        // The original name is still listed but no longer clashes, so a further sync is requested.
        // When the original is gone, none is asked for here.
        if (facts.originalListed)
            _phase->_anotherSyncNeeded = true;
    }
    return decision->instruction == TirvoEnums::TIRVO_INSTRUCTION_REMOVE;
}

// Returns false when the file keeps its name, either because nothing can be trimmed or because the
// rename failed. True means that it was renamed or that no rename applies, so the caller has
// nothing to add to its text.
bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(
    const QString &absoluteFileName, TIRVO_EXCLUDE_TYPE excludeReason)
{
    if (!_phase->_enforceWindowsFileNameCompatibility)
        return true;
    if (_phase->_leadingAndTrailingSpacesFilesAllowed.contains(absoluteFileName))
        return true;
    if (!isSpaceExclusion(excludeReason))
        return true;

    const QFileInfo fileInfo(absoluteFileName);
    const QString oldName = fileInfo.fileName();
    QString newName = oldName;
    // Trims any whitespace at the end, tabs included. "notes.txt  " becomes "notes.txt", " a "
    // becomes " a", and a name made of spaces alone ends up empty and is refused below.
    while (!newName.isEmpty() && newName.back().isSpace())
        newName.chop(1);
    // Leading spaces stay: nothing to rename then, and the name still cannot be uploaded.
    if (newName.isEmpty() || newName == oldName)
        return false;

    // Only the last part of the path changes; spaces in the names of parent folders are left
    // alone.
    const QString newPath = fileInfo.absolutePath() + u'/' + newName;
    qCDebug(lcDiscovery) << oldName << newName << newPath;
    // Refuses to replace an existing file of the new name.
    return FileSystem::rename(absoluteFileName, newPath);
}

// Handles an entry kept out of sync by the user's choice of folders. The decision about its local
// copy comes from SyncDecision, and the result is either reported at once or, for a folder that is
// not ignored, passed to a new job.
void ProcessDirectoryJob::processBlacklisted(
    const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry)
{
    // Without a local copy there is nothing to remove or to ignore.
    if (!localEntry.isValid())
        return;

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry, path._targetPath);
    item->_originalFile = path._originalPath;
    item->_inode = localEntry.inode;
    item->_isSelectiveSync = true;
    // The empty RemoteInfo leaves the server side out of the facts. The flag has to be set before
    // decide is called, as it tells the decision why the entry is out of sync.
    SyncDecision::Facts facts = decisionFacts(*item, localEntry, RemoteInfo(), dbEntry);
    facts.flags.keptOutOfSync = true;
    const SyncDecision::Decision decision = SyncDecision::decide(facts);
    // The local copy of a folder the user deselected goes while it is unchanged.
    item->_instruction = decision.instruction;
    item->_direction = decision.direction;
    if (decision.instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE) {
        item->_status = SyncFileItem::FileIgnored;
        item->setErrorString(tr("Ignored because of the \"choose what to sync\" blacklist"));
        qCInfo(lcDiscovery) << "Ignored because of the \"choose what to sync\" blacklist" << item->_file << "direction"
                            << item->_direction;
        // Records that something was left in place below this folder.
        _childSkipped = true;
    }

    qCInfo(lcDiscovery) << "Discovered (blacklisted) " << item->_file << item->_instruction << item->_direction
                        << item->isDirectory();

    // Files and ignored entries end here. A folder with another instruction is not reported yet,
    // because its contents have to be examined first.
    if (!item->isDirectory() || item->_instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE) {
        Q_EMIT _phase->itemDiscovered(item);
        return;
    }
    // The new job runs with InBlackList for the server side, so the folder's contents are handled
    // as kept out of sync as well.
    queueSubJob(new ProcessDirectoryJob(path, item, NormalQuery, InBlackList, _lastSyncTime, this));
}

// Enters the same path in both lists, so that an encrypted folder put on the blacklist is also
// noted as one to take off it later.
void ProcessDirectoryJob::checkAndUpdateSelectiveSyncListsForE2eeFolders(const QString &path)
{
    // The journal leaves a list unchanged when it cannot be read or written, and logs why.
    for (const auto listType :
        {SyncJournalDb::SelectiveSyncBlackList, SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList})
        _phase->_journal->addSelectiveSyncLists(listType, path);
}

} // namespace Qiv
