#pragma once

#include "syncfilestatus.h"
#include "syncitemenums.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <sys/types.h>

class QIODevice;
class QLocalSocket;

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

class DirectEditor;
class Folder;
class FolderMan;
class SocketApiJob;
class SocketListener;

/// Where file-manager clients find the socket: "s" in the private run-time folder of the program
/// ($XDG_RUNTIME_DIR/merrixdesk, else ~/.cache/merrixdesk/run), which is created with mode 0700. An
/// empty URL when that folder cannot be made, is not the user's or is open to others.
QUrl socketApiSocketUrl();

/// The local socket server that answers file-manager clients: it announces the sync roots, answers
/// status queries and pushes status changes, gives the menu texts and context-menu entries, and
/// carries out the menu's commands.
///
/// The protocol is UTF-8 lines. A request is a command word, optionally ":" and an argument; the word
/// is matched case-insensitively against the handlers "command_<WORD>". Replies and pushes are
/// single lines too; a message that would hold a line break is not sent. A line longer than
/// maxLineLength ends the connection with "ERROR:line too long", and a connection never has more than
/// a bounded amount (sixteen such lines) buffered, nor more than maxUnreadOutput of replies its client
/// has not read. A line that holds a NUL character names no file: it is answered with
/// "ERROR:line holds a NUL character" and the lines after it are read on. Only processes of this user may
/// connect: the socket's folder is private and the peer's uid is checked on every connection.
///
/// Commands that open modal windows (resolving a conflict, deleting, moving) and ENCRYPT run from
/// the event loop after the line was read, never inside the read handler; they reply nothing.
///
/// The program makes one instance (Application), right after the folder manager, which it follows
/// from then on: the manager's folder paths to announce or withdraw, its folders' status changes and
/// the views to refresh. GUI thread only.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    /// The longest request line that is buffered.
    static constexpr qint64 maxLineLength = 64 * 1024;
    /// The most output a connection may have waiting for its client to read; a client that lets
    /// more pile up is disconnected.
    static constexpr qint64 maxUnreadOutput = 64 * maxLineLength;
    /// Separates the paths of a request that names several files.
    static constexpr QChar recordSeparator {0x1E};

    /// The uid of the process at the other end of a connected local socket; empty when unknown.
    using PeerUidLookup = std::function<std::optional<uid_t>(qintptr socketDescriptor)>;

    /// The windows the commands ask the user with. The defaults are the program's own; tests put
    /// recording fakes in their place. Both open their window and return at once.
    struct Prompts
    {
        /// Opens the conflict dialog for the two versions; `resolved` runs once the user resolved the
        /// conflict, and never when the dialog is cancelled.
        std::function<void(const QString &baseFileName, const QString &localVersion, const QString &remoteVersion,
            const std::function<void()> &resolved)>
            resolveConflict;
        /// Opens the system save dialog; `chosen` runs with the chosen URL, empty when cancelled.
        std::function<void(
            const QString &caption, const QUrl &proposedTarget, const std::function<void(const QUrl &target)> &chosen)>
            chooseSaveTarget;
    };

    /// Listens at socketPath, by default at socketApiSocketUrl(), and follows the folder manager, if
    /// any, while it exists.
    explicit SocketApi(FolderMan *folderMan, QObject *parent = nullptr, const QString &socketPath = QString());
    ~SocketApi() override;

    /// The path listened at; empty when listening failed.
    [[nodiscard]] QString serverPath() const { return _localServer.isListening() ? _socketPath : QString(); }
    /// The aliases whose REGISTER_PATH was broadcast and not withdrawn since.
    [[nodiscard]] const QSet<QString> &registeredAliases() const { return _announcedAliases; }

    /// Replaces the peer check's uid lookup (SO_PEERCRED by default).
    void setPeerUidLookup(PeerUidLookup lookup) { _peerUidLookup = std::move(lookup); }
    void setPrompts(Prompts prompts) { _prompts = std::move(prompts); }
    /// The program's own windows.
    static Prompts defaultPrompts();

    /// What a local path in a request means: the folder that holds it and the path relative to the
    /// folder and to the server, with the item's journal record and status.
    struct FileData
    {
        /// Cleans the path (no trailing "/") and finds its folder among those of the folder manager;
        /// the other fields stay empty when no folder holds it.
        static FileData get(const FolderMan *folderMan, const QString &localFile);
        /// The item's path on the server (the folder's remote path and the relative path, without
        /// the virtual-file suffix); empty without a folder.
        [[nodiscard]] QString serverRelativePath() const;
        [[nodiscard]] SyncFileStatus syncFileStatus() const;
        /// Empty when there is no folder or no row (or the journal failed, which is logged).
        [[nodiscard]] SyncJournalFileRecord journalRecord() const;
        /// The FileData of the directory that holds the item.
        [[nodiscard]] FileData parentFolder() const;
        /// True for a directory without entries other than hidden ones; stops at the first entry.
        [[nodiscard]] bool isFolderEmpty() const;

        /// The folder manager whose folders were looked in.
        const FolderMan *folderMan = nullptr;
        Folder *folder = nullptr;
        QString localPath;
        QString folderRelativePath;
    };

    /// The editor the server offers for the file's type; null without folder or connection.
    [[nodiscard]] DirectEditor *getDirectEditorForLocalFile(const QString &localFile) const;

public Q_SLOTS:
    void slotUpdateFolderView(Qiv::Folder *folder);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, Qiv::SyncFileStatus fileStatus);

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);

private Q_SLOTS:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *object);
    void slotReadSocket();
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

private:
    /// FileData::get among the folders of the folder manager followed.
    [[nodiscard]] FileData fileDataOf(const QString &localFile) const;

    // The handlers of the protocol, found by name: "command_" + the upper-cased command word.
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);

    enum SharingContextItemEncryptedFlag { EncryptedItem, NotEncryptedItem };
    enum SharingContextItemRootEncryptedFolderFlag { RootEncryptedFolder, NonRootEncryptedFolder };

    void listen();
    /// Whether the process at the other end of the socket runs as this user.
    [[nodiscard]] bool isPeerTrusted(QLocalSocket *socket) const;
    void dispatch(const QString &line, const QSharedPointer<SocketListener> &listener, bool *stopReading);
    void broadcastMessage(const QString &message, bool doWait = false);
    /// The connections to send to, as a copy: sending may close a connection, which is then forgotten.
    [[nodiscard]] QList<QSharedPointer<SocketListener>> listeners() const { return _listeners.values(); }
    static QString buildRegisterPathMessage(const QString &path);

    void processShareRequest(const QString &localFile, SocketListener *listener);
    void processFileActivityRequest(const QString &localFile);
    void processFileActionsRequest(const QString &localFile);
    void processEncryptRequest(const QString &localFile);
    void setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState) const;
    void setPinStates(const QString &filesArg, bool availableLocally);
    void fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun);
    /// The items the file-manager commands may change: inside the folder also after links are
    /// resolved, and no link itself. Logs the refusal.
    [[nodiscard]] static bool isSafeLocalItem(const FileData &fileData, const char *command);

    static void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener,
        SharingContextItemEncryptedFlag itemEncryptionFlag,
        SharingContextItemRootEncryptedFolderFlag rootE2eeFolderFlag);
    static void sendEncryptFolderCommandMenuEntries(
        const QFileInfo &fileInfo, const FileData &fileData, bool isE2eEncryptedPath, SocketListener *listener);
    static void sendLockFileCommandMenuEntries(
        const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData, SocketListener *listener);
    static void sendLockFileInfoMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
        SocketListener *listener, const SyncJournalFileRecord &record);
    static void sendFileActionsContextMenuOptions(const FileData &fileData, SocketListener *listener);
    static void sendConflictAndReadOnlyEntries(const FileData &fileData, SocketListener *listener, bool isOnTheServer);
    void sendAvailabilityEntries(Folder *folder, const QStringList &files, SocketListener *listener) const;

    QSet<QString> _announcedAliases;
    /// Keyed by the socket as a QObject, so that its destroyed() signal can still find it.
    QMap<QObject *, QSharedPointer<SocketListener>> _listeners;
    QPointer<FolderMan> _folderMan;
    QLocalServer _localServer;
    QString _socketPath;
    PeerUidLookup _peerUidLookup;
    Prompts _prompts;
};

} // namespace Qiv
