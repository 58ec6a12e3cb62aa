#pragma once

#include "accounts/accountstate.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMimeType>
#include <QPointer>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFileActions)

class Folder;

/// The actions that the server's apps declare for a file's type (in the account's capabilities):
/// one row per declaration, the OCS request of the row the user picks, and the reply as a response
/// text with a link to open in the browser.
///
/// Response texts are plain text. A link the server gives as a path ("/apps/x") is a page of the
/// account's server; a link to anything but a web page is not offered (the response keeps the
/// default link).
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Qiv::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)

public:
    enum DataRole {
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    Q_ENUM(DataRole)

    struct QueryItem
    {
        QString name;
        QByteArray value;
    };
    using QueryList = QList<QueryItem>;

    struct Response
    {
        QString label;
        QString url;
    };

    explicit FileActionsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QByteArray fileId() const { return _fileId; }
    [[nodiscard]] QString remoteItemPath() const { return _remoteItemPath; }
    [[nodiscard]] QString fileIcon() const { return _fileIcon; }
    [[nodiscard]] QString responseLabel() const { return _response.label; }
    [[nodiscard]] QString responseUrl() const { return _response.url; }
    [[nodiscard]] QMimeType mimeType() const { return _mimeType; }

    void setAccountState(Qiv::AccountState *accountState);
    void setLocalPath(const QString &localPath);
    void setFileId(const QByteArray &fileId);
    void setRemoteItemPath(const QString &remoteItemPath);
    /// Store without a signal; setResponse() announces both.
    void setResponseLabel(const QString &label) { _response.label = label; }
    void setResponseUrl(const QString &url) { _response.url = url; }
    void setResponse(const Response &response);

public Q_SLOTS:
    /// Sends the request of the row; without an account state nothing is sent.
    void createRequest(int row);
    void processRequest(const QJsonDocument &json, int statusCode);

Q_SIGNALS:
    void accountStateChanged();
    void fileChanged();
    void responseChanged();
    void fileActionModelChanged();

private:
    struct ActionEntry
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        QueryList params;
    };

    /// The sync folder holding the local path, of the program's folder manager: the model is made by
    /// QML, which has no folder manager to hand it. Null when none holds it.
    [[nodiscard]] Folder *syncFolder() const;
    void setupFileProperties();
    void parseEndpoints();
    [[nodiscard]] QString parseIcon(const QString &icon) const;
    [[nodiscard]] QString parseUrl(const QString &url) const;
    void setRows(const QList<ActionEntry> &rows);
    /// The page a response links to when the reply names none; empty when unknown.
    [[nodiscard]] QString defaultUrl() const;

    Response _response;
    QList<ActionEntry> _fileActions;
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    QString _remoteItemPath;
    QMimeType _mimeType;
    QString _filePath;
    QString _accountUrl;
    QString _fileIcon;
};

} // namespace Qiv

Q_DECLARE_METATYPE(Qiv::FileActionsModel::QueryList)
