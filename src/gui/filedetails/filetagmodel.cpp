/*
 * Keeps the complete tag list of one server file in _tags and shows a limited part of it as rows.
 * Construction, or a changed path or account, starts a PROPFIND whose result replaces the list
 * inside a model reset. The maximum never shortens _tags; it only changes what rowCount() reports
 * and which names go into the overflow text.
 */
#include "filedetails/filetagmodel.h"

#include "jobs/dav/davxml.h"
#include "jobs/dav/propfindjob.h"

namespace Qiv {

Q_LOGGING_CATEGORY(lcFileTagModel, "corvyn.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // A maximum below 1 means no limit. With 5 tags, a maximum of 3 gives 3 rows, while 0 or 8
    // gives 5.
    if (_maxTags < 1 || _maxTags >= _tags.size())
        return int(_tags.size());
    return _maxTags;
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // checkIndex() tests the row against rowCount(), so tags held back by the maximum cannot be
    // read here, and at() stays in range.
    if (role != Qt::DisplayRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    if (serverRelativePath == _serverRelativePath)
        return;
    _serverRelativePath = serverRelativePath;
    Q_EMIT serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    Q_EMIT accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags)
        return;
    // A maximum below the tag count alters rowCount(), so it must be set between the two reset
    // calls for attached views to read the rows anew.
    if (maxTags < _tags.size()) {
        beginResetModel();
        _maxTags = maxTags;
        endResetModel();
    } else {
        _maxTags = maxTags;
    }
    Q_EMIT maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    // With tags a, b, c, d and a maximum of 2 the text is "c, d"; when all tags fit within the
    // maximum it is empty.
    _overflowTagsString = _maxTags < _tags.size() ? _tags.mid(_maxTags).join(QStringLiteral(", ")) : QString();
    qCDebug(lcFileTagModel) << "Overflow tags:" << _overflowTagsString;
    Q_EMIT overflowTagsStringChanged();
}

void FileTagModel::resetForNewFile()
{
    // Clearing first keeps the old file's tags from being shown under the new path while the
    // request runs, or for good if no fetch can start.
    clearTags();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel) << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;
    const QByteArray kuv = DavXml::propertyNamespaces().kuv + ':';
    auto job = new PropfindJob(_account, _serverRelativePath, this);
    // The request names the properties with their namespace prefix, while the result is read by
    // the bare names "tags" and "system-tags".
    job->setProperties({kuv + "tags", kuv + "system-tags"});
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    connect(job, &PropfindJob::finishedWithError, this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, but received empty results...";
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results...";
    beginResetModel();
    // A missing property reads as an empty list, so a reply with system tags alone leaves just
    // those. Ordinary tags are plain strings; a system tag is a map with its name under "tag".
    _tags = result.value(QStringLiteral("tags")).toStringList();
    for (const QVariant &systemTag : result.value(QStringLiteral("system-tags")).toList())
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    Q_EMIT totalTagsChanged();
    updateOverflowTagsString();
    endResetModel();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

// Also announces the new total of 0, inside the reset so that rows and count change together.
void FileTagModel::clearTags()
{
    beginResetModel();
    _tags.clear();
    Q_EMIT totalTagsChanged();
    endResetModel();
}

} // namespace Qiv
