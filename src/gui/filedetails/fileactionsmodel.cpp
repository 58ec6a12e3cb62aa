/*
 * Builds list rows from the file actions declared in the account's capabilities and runs the one
 * picked. The setters for account, path and file id may come in any order: setupFileProperties()
 * derives the relative path, MIME type and icon, and parseEndpoints() then makes the rows once
 * account, path and id are known. createRequest() tags its job with the row number, and
 * processRequest() reads that tag back and condenses the reply into one response. That response
 * belongs to the model as a whole, not to a row.
 */
#include "filedetails/fileactionsmodel.h"

#include "accounts/accountstate.h"
#include "activity/activity.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jobs/ocs/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFileActions, "corvyn.gui.fileactions", QtInfoMsg)

namespace {
// The two parameter names that parseEndpoints() can fill with a value; a declared parameter of
// another name is left out of the request.
const QString fileIdC = QStringLiteral("fileId");
const QString filePathC = QStringLiteral("filePath");
// The placeholder that parseUrl() replaces inside a declared URL.
const QString fileIdUrlC = QStringLiteral("{fileId}");
// The dynamic property that carries the row number on the job from createRequest() to
// processRequest().
constexpr char rowC[] = "row";
} // namespace

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: an item has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(_fileActions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    // Also rejects a row past the end, for instance a stale index after a reset, which at() below
    // must not be given.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ActionEntry &action = _fileActions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        // QueryList is no built-in variant type; this relies on the metatype declaration at the
        // end of the header.
        return QVariant::fromValue(action.params);
    // The two response roles ignore the row: each row reports the same, latest response.
    case FileActionResponseLabelRole:
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    // Starts from the base class names so that the standard roles stay available beside the new
    // ones.
    auto names = QAbstractListModel::roleNames();
    names[FileActionIconRole] = "actionIcon";
    names[FileActionNameRole] = "name";
    names[FileActionUrlRole] = "url";
    names[FileActionMethodRole] = "method";
    names[FileActionParamsRole] = "params";
    names[FileActionResponseLabelRole] = "responseLabel";
    names[FileActionResponseUrlRole] = "responseUrl";
    return names;
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    // Null is ignored, so the setter cannot clear the account. The QPointer can still become null
    // when the account state is destroyed, which is why later methods check it again.
    if (!accountState || accountState == _accountState)
        return;
    _accountState = accountState;
    // Must be set before the calls below: the file icon, the action icons and the response links
    // all start with this text.
    _accountUrl = accountState->account()->url().toString();
    Q_EMIT accountStateChanged();
    // Runs again for an unchanged path because the file icon contains the account URL. It may also
    // take the file id from the journal, so the id is tested only afterwards.
    if (!_localPath.isEmpty())
        setupFileProperties();
    if (!_fileId.isEmpty() && !_localPath.isEmpty())
        parseEndpoints();
}

void FileActionsModel::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty() || localPath == _localPath)
        return;
    _localPath = localPath;
    // Comes before the id test, since the journal may supply the id, and before parseEndpoints(),
    // which selects the actions by the MIME type found here.
    setupFileProperties();
    if (!_fileId.isEmpty())
        parseEndpoints();
    // Sent last, so that a reader of fileId or fileIcon gets the values of the new path.
    Q_EMIT fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    if (fileId == _fileId) {
        qCDebug(lcFileActions) << "New file id is equal to current _fileId:" << fileId;
        return;
    }
    if (fileId.isEmpty()) {
        qCDebug(lcFileActions) << "New file id is empty, keeping current _fileId.";
        return;
    }
    _fileId = fileId;
    // The MIME type depends on the path and not on the id, so only the rows are rebuilt, as their
    // URLs and parameters contain the id.
    if (_accountState && !_localPath.isEmpty())
        parseEndpoints();
    Q_EMIT fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath == _remoteItemPath)
        return;
    // Only defaultUrl() reads this path, so the rows stay as they are.
    _remoteItemPath = remoteItemPath;
    Q_EMIT fileChanged();
}

void FileActionsModel::setResponse(const Response &response)
{
    _response = response;
    Q_EMIT responseChanged();
}

Folder *FileActionsModel::syncFolder() const
{
    const FolderMan *manager = FolderMan::instance();
    return manager ? manager->folderForPath(_localPath) : nullptr;
}

void FileActionsModel::setupFileProperties()
{
    qCDebug(lcFileActions) << "Setting up file properties for:" << _localPath;
    // Outside every sync folder the full local path remains in use as the file path.
    _filePath = _localPath;
    bool extensionOnly = true;
    if (Folder *folder = syncFolder()) {
        qCDebug(lcFileActions) << "Found synchronization folder for" << _localPath;
        // Strips the folder and the slash after it: with the folder "/home/u/Sync" (12
        // characters), "/home/u/Sync/docs/a.txt" is cut at 13 and gives "docs/a.txt".
        _filePath = _localPath.mid(folder->cleanPath().size() + 1);
        SyncJournalFileRecord record;
        if (!folder->journalDb().getFileRecord(_filePath.toUtf8(), &record)) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        // An id in the journal replaces one given through setFileId(); a record without an id
        // leaves that one in place.
        if (!record._fileId.isEmpty()) {
            qCDebug(lcFileActions) << "Setting fileId from DB:" << record._fileId;
            _fileId = record._fileId;
        }
        // MatchDefault may look into the file's content as well as its name. It is used only for a
        // synced file that is not virtual; a virtual file, or a path outside the sync folders, is
        // typed by its name alone.
        extensionOnly = record.isVirtualFile();
    }
    const QMimeDatabase database;
    _mimeType = database.mimeTypeForFile(
        _localPath, extensionOnly ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault);
    _fileIcon = _accountUrl + Activity::relativeServerFileTypeIconPath(_mimeType);
}

// Checks the account, the connection, the id and the type in turn, then turns each declaration
// into a row. Apart from a missing account, which is only logged, a failed check tells the user
// the reason through the response.
void FileActionsModel::parseEndpoints()
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        setRows({});
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected" << _accountUrl;
        setResponse({tr("Your account is offline %1.", "account url").arg(_accountUrl), _accountUrl});
        setRows({});
        return;
    }
    if (_fileId.isEmpty()) {
        qCWarning(lcFileActions) << "The file id is empty, not initialized" << _localPath;
        setResponse({tr("The file ID is empty for %1.", "file name").arg(_localPath), _accountUrl});
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid" << _localPath;
        setResponse({tr("The file type for %1 is not valid.", "file name").arg(_localPath), _accountUrl});
        setRows({});
        return;
    }
    const QList<QVariantMap> declarations = _accountState->account()->capabilities().fileActionsByMimeType(_mimeType);
    if (declarations.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities"
                                 << _localPath;
        setResponse(
            {tr("No file actions were returned by the server for %1 files.", "file mimetype, e.g text/plain files")
                    .arg(_mimeType.name()),
                _accountUrl});
        setRows({});
        return;
    }

    QList<ActionEntry> rows;
    for (const QVariantMap &declaration : declarations) {
        ActionEntry action;
        const QVariantMap params = declaration.value(QStringLiteral("params")).toMap();
        // Only the parameter's name counts; the value in the declaration is not used. With the id
        // "42", a declared "fileId" is sent as fileId=42, while an unknown name yields an empty
        // value and is dropped.
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            const QByteArray value
                = it.key() == fileIdC ? _fileId : (it.key() == filePathC ? _filePath.toUtf8() : QByteArray());
            if (!value.isEmpty())
                action.params.append({it.key(), value});
        }
        action.icon = parseIcon(declaration.value(QStringLiteral("icon")).toString());
        action.name = declaration.value(QStringLiteral("name")).toString();
        action.url = parseUrl(declaration.value(QStringLiteral("url")).toString());
        action.method = declaration.value(QStringLiteral("method")).toString();
        rows.append(action);
    }
    setRows(rows);
    qCDebug(lcFileActions) << "File" << _localPath << "has" << rows.size() << "actions available.";
}

QString FileActionsModel::parseIcon(const QString &icon) const
{
    // Without a declared icon a bundled image is used; otherwise the icon is taken as a path on
    // the account's server and loaded through the tray image provider.
    if (icon.isEmpty())
        return QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/");
    return QStringLiteral("image://tray-image-provider/") + _accountUrl + icon;
}

QString FileActionsModel::parseUrl(const QString &url) const
{
    // replace() edits in place, hence the copy. With the id "42", "/a/{fileId}/b" becomes
    // "/a/42/b"; a URL without the placeholder passes unchanged.
    return QString(url).replace(fileIdUrlC, QString::fromUtf8(_fileId));
}

void FileActionsModel::setRows(const QList<ActionEntry> &rows)
{
    // The list may change only between the begin and end calls, so that attached views drop their
    // old indexes and read all rows afresh.
    beginResetModel();
    _fileActions = rows;
    endResetModel();
    Q_EMIT fileActionModelChanged();
}

void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    // The row number comes from the caller and may be older than the last reset, so it is checked
    // against the current list.
    if (row < 0 || row >= _fileActions.size())
        return;
    const ActionEntry &action = _fileActions.at(row);
    auto job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    QUrlQuery query;
    for (const QueryItem &param : action.params)
        query.addQueryItem(param.name, QString::fromUtf8(param.value));
    job->addQueryParams(query);
    job->setVerb(job->stringToVerb(action.method));
    // Set before start(), so that the number is in place whenever the reply arrives.
    job->setProperty(rowC, row);
    job->start();
}

QString FileActionsModel::defaultUrl() const
{
    // The sync folder takes precedence; the remote item path counts only when no sync folder holds
    // the local path.
    if (Folder *folder = syncFolder())
        return _accountUrl + folder->remotePath();
    if (!_remoteItemPath.isEmpty())
        return _accountUrl + _remoteItemPath;
    return {};
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    // sender() is null when the slot is called directly and not by a job's signal; the row is then
    // -1 and the name stays empty.
    const int row = sender() ? sender()->property(rowC).toInt() : -1;
    // The rows may have been replaced while the request ran.
    const QString name = row >= 0 && row < _fileActions.size() ? _fileActions.at(row).name : QString();
    const QString errorLabel
        = tr("%1 did not succeed, please try again later. If you need help, contact your server administrator.",
            "file action error message")
              .arg(name);
    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        setResponse({errorLabel, _accountUrl});
        return;
    }

    const QJsonObject top = json.object();
    const QJsonObject data = top.value(u"ocs").toObject().value(u"data").toObject();
    // The layout may stand at the top level or under "ocs" and "data". Missing keys yield empty
    // objects, so the chained lookups need no checks of their own.
    QJsonObject root = top.value(u"root").toObject();
    if (root.isEmpty())
        root = data.value(u"root").toObject();
    const QString tooltip = data.value(u"tooltip").toString();
    const QString successLabel = !tooltip.isEmpty() ? tooltip : tr("%1 done.", "file action success message").arg(name);

    const QString fallbackUrl = defaultUrl();
    if (fallbackUrl.isEmpty()) {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:" << _localPath;
        return;
    }

    const QUrl account(_accountUrl);
    // Takes the first usable link in reading order and stops there. A child that is not a "URL"
    // element, or lacks its text or address, is skipped and the search goes on.
    for (const QJsonValue rowValue : root.value(u"rows").toArray()) {
        for (const QJsonValue childValue : rowValue.toObject().value(u"children").toArray()) {
            const QJsonObject child = childValue.toObject();
            const QString element = child.value(u"element").toString();
            const QString text = child.value(u"text").toString();
            const QString url = child.value(u"url").toString();
            if (element != QLatin1String("URL") || text.isEmpty() || url.isEmpty()) {
                qCWarning(lcFileActions) << "Unsupported file action response element" << element << "for"
                                         << _localPath;
                continue;
            }
            // A path is a page of the account's server, never a local file; only web pages are linked.
            const QUrl link = url.startsWith(QLatin1Char('/')) ? account.resolved(QUrl(url)) : QUrl::fromUserInput(url);
            // fromUserInput() gives a bare host name the http scheme, so it passes; a "mailto:"
            // link is skipped.
            const QString scheme = link.scheme().toLower();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                qCWarning(lcFileActions) << "Ignoring a file action link that is no web page:" << url;
                continue;
            }
            setResponse({text, link.toString()});
            return;
        }
    }
    // Reached when no child offered a usable link: the success text then goes with the default
    // page.
    setResponse({successLabel, fallbackUrl});
}

} // namespace Qiv
