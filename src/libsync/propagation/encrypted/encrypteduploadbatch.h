#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace Qiv {

class BrivelPropagator;
class EncryptedFolderMetadataHandler;
class PropagateUploadEncrypted;

/// Uploads into one end-to-end-encrypted folder, gathered into batches that share one folder lock
/// and one metadata update. The uploads join as members (PropagateUploadEncrypted); per batch:
///
/// 1. the folder's metadata is fetched and read, unless the batch before left it (then the check
///    of step 2 is a comparison of the text the server returns with the text stored last); the
///    random names of the folder's listing that the document does not name are content that a lock
///    holder sent and never entered (see takeLeftoversOfListing());
/// 2. the folder is locked with the next counter, and under the lock the server's document is
///    checked to be the one read (another client's change, or a lock refused with 409 or 412 for
///    its counter, makes the batch read it again and lock anew, never write over it);
/// 3. each member sends its content under a new random name (member->lockHeld(), then
///    memberStored()); names left without an entry, by earlier batches or found in step 1, are
///    deleted meanwhile unless the document under the lock names them (entries or file drops);
/// 4. once no more members may join (the batch is full, see below; the window of
///    Timings::encryptedUploadBatchWindow since the lock, or closeAdmission()) and every member has
///    stored its content or left, the entries of the stored members go into the metadata, which is
///    stored once, and the folder is unlocked;
/// 5. each member hears the outcome (batchCommitted()) only after the unlock: a file counts as
///    uploaded once the document naming it is the one the server keeps.
///
/// So the server never has an entry whose content is not there: a file sent before its entry is
/// invisible to every reader (discovery leaves out names without an entry), and a run that ends
/// anywhere before the unlock leaves the lock to the next run, which releases it rolling the
/// metadata back to the document of before the lock, whose files are all still there. A changed
/// file gets a new name too, the content under its old name is deleted only under a later lock.
/// Deleting content without an entry is safe under the lock: the server takes content into the
/// folder only with the token of the lock held, and a holder enters content under the lock it sent
/// it under; while this batch holds the lock, a name that the document found under it does not
/// name is no other client's work in progress, and can never get an entry any more. A member
/// whose plain name got an entry that discovery did not see (another client's upload) is not
/// entered and fails, to be synced again.
///
/// The document is stored whole once per batch, so a batch grows with the folder: it takes
/// minFilesPerBatch files whatever their size, and more while it has fewer than an eighth of the
/// entries of the folder's document and their content is below maxGrownBatchBytes. The document's
/// bytes sent per file stay bounded however large the folder, while the content bound keeps the
/// time a batch of larger files holds the lock, the encrypted copies waiting on disk and what a
/// failed batch sends again to what minFilesPerBatch files hold, or to that bound. Until the
/// document is read, a batch is full at minFilesPerBatch files; once it is read, before the lock,
/// the batch may take more (roomMade()).
class EncryptedUploadBatch : public QObject
{
    Q_OBJECT
public:
    /// A batch takes this many files whatever their size.
    static constexpr int minFilesPerBatch = 100;
    /// More files join a batch while it has fewer than the folder's entries over this.
    static constexpr int entriesPerGrownBatchFile = 8;
    /// More files join a batch only while their content is below this many bytes. Tests lower it.
    static inline qint64 maxGrownBatchBytes = qint64(64) << 20;

    /// The folder is the one of the first member. With deletesLeftoversAtEnd the names that the
    /// last batch left without an entry are deleted under one more lock once no member may join
    /// any more, and idle() waits for that; otherwise they stay, invisible to every reader.
    EncryptedUploadBatch(BrivelPropagator *propagator, bool deletesLeftoversAtEnd, QObject *parent = nullptr);
    ~EncryptedUploadBatch() override;

    /// Takes the member into the batch being gathered, or into the next one.
    void join(PropagateUploadEncrypted *member);
    /// The member's content is ready to be sent: it hears lockHeld() once the lock is held.
    void memberReady(PropagateUploadEncrypted *member);
    /// The member's content is on the server under its new name.
    void memberStored(PropagateUploadEncrypted *member);
    /// The member leaves without an entry; whatever it sent is deleted under a later lock.
    void memberLeft(PropagateUploadEncrypted *member);
    /// No member joins after those that joined so far.
    void closeAdmission();

    /// Whether more members may join without waiting for more than the next batch.
    [[nodiscard]] bool hasRoom() const;
    /// No member is in a batch and nothing is left to clean up.
    [[nodiscard]] bool isIdle() const;
    [[nodiscard]] QByteArray folderToken() const;

Q_SIGNALS:
    /// isIdle() became true.
    void idle();
    /// hasRoom() may have become true: the folder's document, now read, may let the batch take
    /// more files.
    void roomMade();

private:
    enum class State {
        Idle,
        Fetching,
        Locking,
        Locked,
        Committing,
        Unlocking,
        /// Unlocking to read a document that another client stored meanwhile.
        Relocking,
        /// Unlocking, rolling the metadata back, after a failure under the lock.
        FailUnlocking,
        /// Reading, locking, deleting and unlocking for the names that the last batch left without
        /// an entry.
        CleanUpFetching,
        CleanUpLocking,
        CleaningUp,
        CleanUpUnlocking,
    };

    void startBatch();
    void fetchMetadata();
    /// Adds the random names of the folder's listing that the fetched document does not name to
    /// the names to delete under the lock.
    void takeLeftoversOfListing();
    void lock();
    void slotLockedAndVerified(int code);
    void deleteLeftoverNames();
    void slotLeftoverNameDeleted();
    void startCleanUp();
    void endCleanUp();
    void stopAdmitting();
    void commitIfComplete();
    void commit();
    void slotMetadataStored(int code);
    void unlock(bool rollBack);
    void slotUnlocked(int httpStatus);
    void failBatch(const QString &message);
    void finishBatch();
    [[nodiscard]] bool allMembersSettled() const;
    /// Whether a batch of the files and bytes given takes one more file.
    [[nodiscard]] bool takesMore(qsizetype files, qint64 bytes) const;
    /// Once the document is read before the lock: waiting members join while the batch takes more,
    /// and further ones may join if it still does.
    void admitMore();
    /// Waiting members join the batch while it takes more.
    void takeWaitingMembers();
    void addMember(PropagateUploadEncrypted *member);
    /// The batch under way has no members any more.
    void clearMembers();
    void discardHandler();

    QPointer<BrivelPropagator> _propagator;
    QString _remoteFolderPath;
    QString _topLevelFolderPath;
    EncryptedFolderMetadataHandler *_handler = nullptr;
    State _state = State::Idle;
    /// The members of the batch under way.
    QList<QPointer<PropagateUploadEncrypted>> _members;
    /// The members that wait for the next batch.
    QList<QPointer<PropagateUploadEncrypted>> _waiting;
    /// The content sizes of the members of the batch under way, and of those that wait.
    qint64 _memberBytes = 0;
    qint64 _waitingBytes = 0;
    /// The members, of the batch under way or waiting, whose content is ready to be sent.
    QSet<const PropagateUploadEncrypted *> _ready;
    /// The members of the batch under way whose content is on the server.
    QList<QPointer<PropagateUploadEncrypted>> _stored;
    /// The members of the batch under way and the stored ones, to look them up. A member leaves
    /// (memberLeft()) before it is destroyed, so no pointer here or in _ready outlives its member.
    QSet<const PropagateUploadEncrypted *> _memberSet;
    QSet<const PropagateUploadEncrypted *> _storedSet;
    /// Names on the server that no entry of the last document stored names: deleted under a lock.
    QStringList _leftoverNames;
    /// Names sent in the batch under way that get no entry: left over once it ends.
    QStringList _unenteredNames;
    /// Names that the batch under way enters in place of others: left over once it is committed.
    QStringList _supersededNames;
    int _deletionsRunning = 0;
    /// How often the batch under way found the document changed under its lock.
    int _changedUnderLock = 0;
    bool _deletesLeftoversAtEnd = false;
    bool _admitting = false;
    bool _moreMayJoin = true;
    QTimer _window;
};

} // namespace Qiv
