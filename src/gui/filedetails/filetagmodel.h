#pragma once

#include "account/account.h"

#include <QAbstractListModel>
#include <QLoggingCategory>
#include <QStringList>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFileTagModel)

/// The tags of one file on the server, its tags followed by its system tags, fetched with one
/// PROPFIND of "tags" and "system-tags". Shows at most maxTags rows (0: all); the rest are named in
/// overflowTagsString. The rows change only by model resets: a result, a new path, account or file,
/// or a lower maximum. A failed or empty fetch keeps the tags shown.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(
        QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY serverRelativePathChanged)
    Q_PROPERTY(Qiv::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    /// Starts the fetch at once (none without an account or a path).
    FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] QString serverRelativePath() const { return _serverRelativePath; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] int maxTags() const { return _maxTags; }
    [[nodiscard]] int totalTags() const { return int(_tags.size()); }
    [[nodiscard]] QString overflowTagsString() const { return _overflowTagsString; }

public Q_SLOTS:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const Qiv::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    /// Drops the tags and fetches them again.
    void resetForNewFile();

Q_SIGNALS:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

private Q_SLOTS:
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

private:
    void clearTags();

    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    int _maxTags = 0;
    QString _overflowTagsString;
};

} // namespace Qiv
