/*
 * Serves line-based requests of local clients over a Unix socket and pushes sync states to them.
 * The constructor opens the socket and connects the folder manager's signals; each accepted
 * connection gets a SocketListener in _listeners, through which broadcasts go out. Incoming lines
 * pass from slotReadSocket() to dispatch(), which finds the handler by name in the meta-object. A
 * status request resolves its path to a FileData and notes the item's directory in the listener,
 * and later status pushes go only to listeners that have asked about that directory.
 */
#include "socketapi/socketapi.h"

#include "config/theme.h"
#include "engine/syncengine.h"
#include "engine/syncfilestatustracker.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/socketfile.h"
#include "socketapi/socketapijob.h"
#include "socketapi/socketlistener.h"
#include "timings.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QThread>
#include <sys/socket.h>
#include <unistd.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSocketApi, "corvyn.gui.socketapi", QtInfoMsg)

namespace {

constexpr auto protocolVersion = "1.1";
constexpr auto virtualFileSuffix = ".PalvorMerrix_virtual";
/// What one connection may have buffered: many pipelined requests, and at least one whole line.
constexpr qint64 maxBufferedBytes = 16 * SocketApi::maxLineLength;
/// The longest socket path the local server listens at: sun_path holds 107 bytes and a terminating
/// zero, and Qt's server refuses a name that fills all 107 ("QLocalServer::listen: Name error").
constexpr qsizetype maxSocketPathLength = 106;

// Asks the kernel which user opened the other end, so the answer doesn't depend on anything the
// client sends. An empty result means the lookup failed, and isPeerTrusted() then refuses the
// connection.
std::optional<uid_t> peerUidOfSocket(qintptr descriptor)
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

/// Lines read after their connection was forgotten run with this listener; its replies are dropped.
QSharedPointer<SocketListener> orphanListener()
{
    static const auto listener = QSharedPointer<SocketListener>::create(nullptr);
    return listener;
}

/// The text before the last "/" (the whole path when there is none).
QStringView parentDirectory(QStringView path)
{
    // "/a/b" gives "/a", and "/a" gives an empty text. The result is a view into the caller's
    // string, which must outlive it.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.first(slash);
}

// Joins verb, status and path with colons and leaves out empty parts together with their colon, as
// in "UPDATE_VIEW:/home/u/Sync". The path comes last, so colons inside it can't be taken for
// separators.
QString composeMessage(const QString &verb, const QString &path, const QString &status = QString())
{
    QString message = verb;
    if (!status.isEmpty())
        message += QLatin1Char(':') + status;
    if (!path.isEmpty())
        message += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return message;
}

/// The handlers by their signatures, collected once from the meta-object.
const QHash<QByteArray, int> &handlerIndexes()
{
    static const QHash<QByteArray, int> indexes = [] {
        QHash<QByteArray, int> result;
        const QMetaObject &meta = SocketApi::staticMetaObject;
        // Starts behind the methods inherited from QObject. A handler has to be a slot or marked
        // invokable, or it isn't in the meta-object and dispatch() can't find it.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QByteArray signature = meta.method(i).methodSignature();
            // The prefix limits what a client can call: other slots of this class never enter the
            // table, whatever name is sent.
            if (signature.startsWith("command_"))
                result.insert(signature, i);
        }
        return result;
    }();
    return indexes;
}

/// A folder's local path without its trailing "/".
QString rootPath(const Folder *folder)
{
    // Relies on path() ending with a "/"; without one this would cut off the last character of the
    // folder's name.
    return folder->path().chopped(1);
}

} // namespace

// Prefers the session's runtime folder and falls back to one under the home directory. The folder
// is prepared before the address is handed out; if that fails the URL is empty, which listen()
// later reports as a missing path.
QUrl socketApiSocketUrl()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    base = base.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache/merrixdesk/run")
                          : base + QStringLiteral("/merrixdesk");
    QString error;
    if (!preparePrivateSocketFolder(base, &error)) {
        qCWarning(lcSocketApi) << "No folder for the socket:" << error;
        return {};
    }
    return QUrl::fromLocalFile(base + QStringLiteral("/s"));
}

SocketApi::SocketApi(FolderMan *folderMan, QObject *parent, const QString &socketPath)
    : QObject(parent)
    , _folderMan(folderMan)
    , _socketPath(socketPath.isEmpty() ? socketApiSocketUrl().toLocalFile() : socketPath)
    , _peerUidLookup(peerUidOfSocket)
    , _prompts(defaultPrompts())
{
    qRegisterMetaType<SocketListener *>("SocketListener*");

    // Connecting to newConnection after this call loses no client: the signal is sent from the
    // event loop, which doesn't run in between.
    listen();
    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
    // The folder manager may be null. The server then still answers requests but has no folders to
    // announce.
    if (FolderMan *manager = _folderMan) {
        connect(manager, &FolderMan::folderSyncStateChange, this, &SocketApi::slotUpdateFolderView);
        connect(manager, &FolderMan::folderViewUpdateRequested, this, &SocketApi::slotUpdateFolderView);
        connect(manager, &FolderMan::folderPathRegistered, this, &SocketApi::slotRegisterPath);
        connect(manager, &FolderMan::folderPathUnregistered, this, &SocketApi::slotUnregisterPath);
        connect(manager, &FolderMan::fileStatusChanged, this, &SocketApi::broadcastStatusPushMessage);
    }
}

// Opens the server only when nobody else uses the path. Each failure is logged and returns, which
// leaves the object alive without a listening server; nothing here tries again.
void SocketApi::listen()
{
    qCDebug(lcSocketApi) << "socket path:" << _socketPath;
    if (_socketPath.isEmpty()) {
        qCWarning(lcSocketApi) << "Listen failed:"
                               << "no private folder for the socket";
        return;
    }
    // The limit counts encoded bytes, not characters: in UTF-8 an "ä" in the path takes two of the
    // 106.
    if (QFile::encodeName(_socketPath).size() > maxSocketPathLength) {
        qCWarning(lcSocketApi) << "Listen failed:"
                               << "the socket path is longer than" << maxSocketPathLength << "bytes:" << _socketPath;
        return;
    }
    // A socket left by a crashed run may go; one that answers belongs to a running instance, and
    // one whose queue of connections is full (no answer in time) to a busy one.
    QLocalSocket probe;
    probe.connectToServer(_socketPath);
    const bool answered = probe.waitForConnected(int(Timings::current().socketApiProbeTimeout.count()));
    // Read before abort(), so that it describes the connection attempt and not the clean-up.
    const QLocalSocket::LocalSocketError probeError = probe.error();
    probe.abort();
    if (answered) {
        qCWarning(lcSocketApi) << "Listen failed:"
                               << "another instance answers at" << _socketPath;
        return;
    }
    // Only these two errors show that nobody is listening: there is no socket file, or there is
    // one that no process accepts on. After any other error, a timeout for example, a live server
    // may own the file, so it must stay.
    if (probeError != QLocalSocket::ServerNotFoundError && probeError != QLocalSocket::ConnectionRefusedError) {
        qCWarning(lcSocketApi) << "Listen failed:"
                               << "no answer in time at" << _socketPath << probeError;
        return;
    }
    // Comes after the probe, since removing the file of a running instance would cut it off from
    // new clients.
    if (!removeStaleSocketFile(_socketPath)) {
        qCWarning(lcSocketApi) << "Listen failed:"
                               << "something else lies at" << _socketPath;
        return;
    }
    // Has to be set before listen(), which applies the access rights when it creates the socket.
    _localServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_localServer.listen(_socketPath)) {
        qCWarning(lcSocketApi) << "Listen failed:" << _localServer.errorString();
        return;
    }
    qCInfo(lcSocketApi) << "Listen started." << _localServer.fullServerName();
    if (!QFile::exists(_socketPath))
        qCWarning(lcSocketApi) << "Socket file doesn't exist despite listen() success! Server is listening:"
                               << _localServer.isListening() << "Full name:" << _localServer.fullServerName();
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    // The server deletes its sockets; their signals must not reach this half-destroyed object.
    for (auto it = _listeners.cbegin(); it != _listeners.cend(); ++it) {
        if (it.key())
            it.key()->disconnect(this);
    }
    // Sockets handed out by the server are its children, so this also reaches those whose entry in
    // _listeners is already gone, such as one still waiting for its deleteLater().
    for (QLocalSocket *socket : _localServer.findChildren<QLocalSocket *>())
        socket->disconnect(this);
    _localServer.close();
    _listeners.clear();
}

bool SocketApi::isPeerTrusted(QLocalSocket *socket) const
{
    const std::optional<uid_t> uid = _peerUidLookup(socket->socketDescriptor());
    // A failed lookup counts as a refusal, just like a different user.
    return uid && *uid == ::getuid();
}

void SocketApi::slotNewConnection()
{
    // Drains the queue, so connections that arrived together are all taken in one call.
    while (QLocalSocket *socket = _localServer.nextPendingConnection()) {
        if (!isPeerTrusted(socket)) {
            qCWarning(lcSocketApi) << "Refusing a connection of another user";
            // No signal is connected and no listener exists yet, so there is nothing else to undo.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        qCDebug(lcSocketApi) << "New connection" << socket;
        connect(socket, &QLocalSocket::readyRead, this, &SocketApi::slotReadSocket);
        connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
        connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);

        // A client cannot make the server buffer more than a bounded amount; pipelined requests
        // are read in batches of that size.
        socket->setReadBufferSize(maxBufferedBytes);
        const auto listener = QSharedPointer<SocketListener>::create(socket);
        _listeners.insert(socket, listener);
        // A new client learns the existing folders here, because slotRegisterPath() announces an
        // alias once and only to the clients connected at that moment.
        const Folder::Map folders = _folderMan ? _folderMan->map() : Folder::Map();
        for (const Folder *folder : folders) {
            if (!folder->canSync())
                continue;
            const QString message = buildRegisterPathMessage(rootPath(folder));
            qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
            listener->sendMessage(message);
        }
    }
}

void SocketApi::onLostConnection()
{
    auto socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    // The socket is still emitting the signal that led here, so it can't be deleted at once.
    socket->deleteLater();
    _listeners.remove(socket);
}

// Covers a socket that is destroyed without its disconnected signal reaching this object. By now
// only the QObject part is left, so the pointer serves merely as a key and must not be cast or
// used.
void SocketApi::slotSocketDestroyed(QObject *object)
{
    _listeners.remove(object);
}

void SocketApi::slotReadSocket()
{
    // A command may run a nested event loop in which the connection goes away: the socket is
    // guarded, and reading stops once it is gone.
    QPointer<QLocalSocket> socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    // This shared pointer keeps the listener alive for the whole call, even if a nested event loop
    // removes its entry from _listeners.
    const QSharedPointer<SocketListener> listener = _listeners.value(socket, orphanListener());
    bool stopReading = false;
    const auto isOpen = [&socket] { return socket && socket->state() == QLocalSocket::ConnectedState; };
    // isOpen() has to come first: after a dispatch the guarded pointer may be null, and the later
    // tests use it.
    while (isOpen() && !stopReading && socket->canReadLine()) {
        const QByteArray bytes = socket->readLine();
        // readLine() keeps the newline, so a line of exactly maxLineLength bytes arrives one byte
        // longer and still passes.
        if (bytes.size() > maxLineLength + 1) {
            listener->sendErrorMessage(QStringLiteral("line too long"));
            // Closes only after pending data is written, so the error can still reach the client;
            // abort() would discard it.
            socket->disconnectFromServer();
            return;
        }
        // No file name holds a NUL, and parts of the system stop at one or fail on it.
        if (bytes.contains('\0')) {
            qCWarning(lcSocketApi) << "Refusing a line with a NUL character from" << socket;
            listener->sendErrorMessage(QStringLiteral("line holds a NUL character"));
            continue;
        }
        // Cuts the newline and brings the text into composed form: an "e" followed by a combining
        // acute accent becomes the single character "é".
        const QString line = QString::fromUtf8(bytes.trimmed()).normalized(QString::NormalizationForm_C);
        qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << socket;
        dispatch(line, listener, &stopReading);
    }
    // A line without an end never enters the loop above, so its growth is checked here. Otherwise
    // the client could fill the buffer and leave both sides waiting.
    if (isOpen() && !socket->canReadLine() && socket->bytesAvailable() >= maxLineLength) {
        listener->sendErrorMessage(QStringLiteral("line too long"));
        socket->disconnectFromServer();
    }
}

void SocketApi::dispatch(const QString &line, const QSharedPointer<SocketListener> &listener, bool *stopReading)
{
    // Only the first colon separates: "RETRIEVE_FILE_STATUS:/home/u/a:b" keeps "/home/u/a:b" as
    // its argument. Without a colon the whole line is the command and the argument is empty.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QByteArray command = (colon < 0 ? line : line.left(colon)).toUtf8().toUpper();
    const QString argument = colon < 0 ? QString() : line.mid(colon + 1);
    const bool isAsync = command.startsWith("ASYNC_");

    // The parameter list is part of the key. "version:" leads to
    // "command_VERSION(QString,SocketListener*)", so a handler with other parameters would not be
    // found.
    const QByteArray signature = QByteArrayLiteral("command_") + command
        + (isAsync ? QByteArrayLiteral("(QSharedPointer<SocketApiJob>)")
                   : QByteArrayLiteral("(QString,SocketListener*)"));
    const int index = handlerIndexes().value(signature, -1);
    if (index < 0)
        listener->sendErrorMessage(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature)));

    if (isAsync) {
        const QStringList parts = argument.split(QLatin1Char('|'));
        if (parts.size() != 2) {
            listener->sendErrorMessage(QStringLiteral("argument count is wrong"));
            *stopReading = true;
            return;
        }
        // No command is asynchronous: every job is rejected.
        const auto job = QSharedPointer<SocketApiJob>(
            new SocketApiJob(parts.at(0), listener, QJsonDocument::fromJson(parts.at(1).toUtf8()).object()),
            &QObject::deleteLater);
        qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command
                               << "with argument:" << argument;
        job->reject(QStringLiteral("command not found"));
        return;
    }
    if (index < 0)
        return;
    if (thread() != QThread::currentThread())
        qCCritical(lcSocketApi) << "ASSERT: \"thread() == QThread::currentThread()\"";
    // The index counts from the root of the class hierarchy, so it names the same method even if
    // the object belongs to a subclass.
    const QMetaMethod method = metaObject()->method(index);
    // Commands that may open modal windows run from the event loop, outside this read handler; the
    // connection may be gone by then, and its listener is kept until the command has run.
    static const QList<QByteArray> queuedCommands = {"ENCRYPT", "RESOLVE_CONFLICT", "DELETE_ITEM", "MOVE_ITEM"};
    if (queuedCommands.contains(command)) {
        // Passing this object as context drops the call if it is destroyed first. The handler
        // takes a raw pointer, which stays valid because the lambda holds the shared one.
        QMetaObject::invokeMethod(
            this,
            [this, method, argument, listener] {
                method.invoke(
                    this, Qt::DirectConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
            },
            Qt::QueuedConnection);
        return;
    }
    // Runs the handler before returning, so these commands are answered in the order of their
    // lines. A queued command may run after lines that came later.
    method.invoke(this, Qt::DirectConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
}

void SocketApi::broadcastMessage(const QString &message, bool doWait)
{
    for (const auto &listener : listeners())
        listener->sendMessage(message, doWait);
}

QString SocketApi::buildRegisterPathMessage(const QString &path)
{
    return QStringLiteral("REGISTER_PATH:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    // Remembers what was announced, so a repeated signal for the same alias sends nothing.
    if (_announcedAliases.contains(alias))
        return;
    if (const Folder *folder = _folderMan ? _folderMan->folder(alias) : nullptr) {
        const QString message = buildRegisterPathMessage(rootPath(folder));
        for (const auto &listener : listeners()) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                                << listener->socket;
            listener->sendMessage(message);
        }
    }
    _announcedAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_announcedAliases.contains(alias))
        return;
    // The path is looked up in the manager, so the folder must still be known there when the
    // signal arrives. If it isn't, the alias is forgotten without a message.
    if (const Folder *folder = _folderMan ? _folderMan->folder(alias) : nullptr)
        broadcastMessage(composeMessage(QStringLiteral("UNREGISTER_PATH"), rootPath(folder)));
    _announcedAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    if (_listeners.isEmpty() || !folder)
        return;
    const SyncResult::Status status = folder->syncResult().status();
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        break;
    // Any status not listed above leaves the clients' views alone until a listed one is reported.
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is" << status;
        return;
    }
    const QString root = rootPath(folder);
    // The empty relative path stands for the folder itself. Its state is sent before UPDATE_VIEW,
    // and only to clients that have asked about something in the directory above it.
    broadcastStatusPushMessage(root, folder->syncEngine().syncFileStatusTracker().fileStatus(QString()));
    broadcastMessage(composeMessage(QStringLiteral("UPDATE_VIEW"), root));
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    // Every status change of a sync comes here: without a client there is nothing to make.
    if (_listeners.isEmpty())
        return;
    // Has to be formed as in command_RETRIEVE_FILE_STATUS(), which records the directories; a
    // different spelling of the same directory would not match.
    const QString directory = parentDirectory(systemPath).toString();
    QString message;
    for (const auto &listener : listeners()) {
        if (!listener->hasVisitedDirectory(directory))
            continue;
        // Built for the first listener that wants it and reused for the rest, so a change nobody
        // asked about costs no message.
        if (message.isEmpty())
            message = composeMessage(
                QStringLiteral("STATUS"), systemPath, QString::fromUtf8(fileStatus.toSocketAPIString()));
        listener->sendMessage(message);
    }
}

// File data

SocketApi::FileData SocketApi::FileData::get(const FolderMan *folderMan, const QString &localFile)
{
    FileData data;
    data.folderMan = folderMan;
    data.localPath = QDir::cleanPath(localFile);
    if (data.localPath.endsWith(QLatin1Char('/')))
        data.localPath.chop(1);
    data.folder = folderMan ? folderMan->folderForPath(data.localPath) : nullptr;
    // Without a folder the path lies outside every synced one. The relative path then stays empty,
    // so the folder has to be tested before that path is used, as an empty one also stands for the
    // root.
    if (!data.folder)
        return data;
    // Skips the folder's path and the slash after it: with "/home/u/Sync", 12 characters,
    // "/home/u/Sync/a/b.txt" is cut at 13 and gives "a/b.txt". For the folder itself the position
    // is past the end and the result is empty.
    data.folderRelativePath = data.localPath.mid(data.folder->cleanPath().size() + 1);
    return data;
}

QString SocketApi::FileData::serverRelativePath() const
{
    if (!folder)
        return QString();
    // The remote path may or may not end with a slash, and exactly one must stand between the
    // parts: both "/Docs" and "/Docs/" with "a.txt" give "/Docs/a.txt".
    const QString remotePath = folder->remotePath();
    QString path;
    if (folderRelativePath.isEmpty())
        path = remotePath;
    else if (remotePath.endsWith(QLatin1Char('/')))
        path = remotePath + folderRelativePath;
    else
        path = remotePath + QLatin1Char('/') + folderRelativePath;
    // The suffix belongs to the local name only, so it is cut off before the path is used for the
    // server.
    if (path.endsWith(QLatin1String(virtualFileSuffix)))
        path.chop(qstrlen(virtualFileSuffix));
    return path;
}

SyncFileStatus SocketApi::FileData::syncFileStatus() const
{
    if (!folder)
        return SyncFileStatus(SyncFileStatus::TagNone);
    return folder->syncEngine().syncFileStatusTracker().fileStatus(folderRelativePath);
}

SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder)
        return record;
    // A failed read is only logged, and the caller gets the record as it stands. Callers can't
    // tell this from a path without a folder by the return value alone.
    if (!folder->journalDb().getFileRecord(folderRelativePath.toUtf8(), &record))
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << folderRelativePath;
    return record;
}

SocketApi::FileData SocketApi::fileDataOf(const QString &localFile) const
{
    return FileData::get(_folderMan, localFile);
}

SocketApi::FileData SocketApi::FileData::parentFolder() const
{
    // Goes through get() again, since the parent may belong to a different folder or to none: the
    // parent of a sync root lies outside that root.
    return FileData::get(folderMan, QFileInfo(localPath).dir().path());
}

bool SocketApi::FileData::isFolderEmpty() const
{
    if (!QFileInfo(localPath).isDir())
        return false;
    // Stops at the first entry, so a large directory isn't read to the end.
    QDirIterator entries(localPath, QDir::AllEntries | QDir::NoDotAndDotDot);
    return !entries.hasNext();
}

// Status queries, strings and version

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    const FileData fileData = fileDataOf(argument);
    // The answer for a path outside every synced folder. Such a request also records no directory,
    // so no pushes follow it.
    QByteArray status = QByteArrayLiteral("NOP");
    if (fileData.folder) {
        // From now on this connection receives the pushes of the item's directory.
        listener->addVisitedDirectory(parentDirectory(fileData.localPath));
        status = fileData.syncFileStatus().toSocketAPIString();
    }
    // Repeats the path as it was requested, not the cleaned localPath, so the client can match the
    // answer to its question even when it sent a trailing slash.
    listener->sendMessage(
        QLatin1String("STATUS:") + QLatin1String(status) + QLatin1Char(':') + QDir::toNativeSeparators(argument));
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(
        QStringLiteral("VERSION:") + Theme::instance()->version() + QLatin1Char(':') + QLatin1String(protocolVersion));
}

void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Translated on each request: the language may have changed since the last one.
    const QList<std::pair<QString, QString>> strings = {
        {QStringLiteral("SHARE_MENU_TITLE"), tr("Share options")},
        {QStringLiteral("FILE_ACTIONS_MENU_TITLE"), tr("File actions")},
        {QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity")},
        {QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI()},
        {QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard")},
        {QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …")},
        {QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("merrixdesk-macOS")},
    };
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &[key, text] : strings) {
        // An empty argument asks for all strings. An unknown key matches none, and the client
        // still gets the BEGIN and END lines, which tell it that the answer is complete.
        if (argument.isEmpty() || argument == key)
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(key, text));
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

} // namespace Qiv
