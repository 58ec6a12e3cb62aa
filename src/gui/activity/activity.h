#pragma once

#include "account/account.h"
#include "discovery/syncfileitem.h"
#include "discovery/syncresult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMimeType>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace Qiv {

/// One action of an activity: a button or menu entry. The verb says who carries it out: an HTTP
/// verb is sent to the link by the tray's user, "WEB" opens the link in the browser, "REPLY" opens
/// the chat reply field, and the local verbs ("WHITELIST_FOLDER", "BLACKLIST_FOLDER",
/// "RENAME_LOCAL_FILE", "FIX_CONFLICT_LOCALLY") are handled by the activity list, on rows the client
/// built itself only.
class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER _imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER _imageSourceHovered)
    Q_PROPERTY(QString label MEMBER _label)
    Q_PROPERTY(QString link MEMBER _link)
    // QML compares texts: the verb reaches it as one.
    Q_PROPERTY(QString verb READ verbText WRITE setVerbText)
    Q_PROPERTY(bool primary MEMBER _primary)
    Q_PROPERTY(int actionIndex MEMBER _actionIndex)
public:
    /// Reads one element of an activity's "actions": the label percent-decoded, the link as sent,
    /// the verb from "type". Never fails: missing keys give empty values.
    static ActivityLink createFomJsonObject(const QJsonObject &json);

    [[nodiscard]] QString verbText() const { return QString::fromUtf8(_verb); }
    void setVerbText(const QString &verb) { _verb = verb.toUtf8(); }

    QString _imageSource;
    QString _imageSourceHovered;
    QString _label;
    QString _link;
    QByteArray _verb;
    bool _primary = false;
    /// For a button: the position of its link in the activity's links, which the button triggers.
    int _actionIndex = -1;
};

/// One preview thumbnail of an activity.
class PreviewData
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER _source)
    Q_PROPERTY(QString link MEMBER _link)
    Q_PROPERTY(QString mimeType MEMBER _mimeType)
    Q_PROPERTY(qint64 fileId MEMBER _fileId)
    Q_PROPERTY(QString view MEMBER _view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER _isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER _filename)
public:
    QString _source;
    QString _link;
    QString _mimeType;
    /// The server's file id; 0 when the server sent none that converts.
    qint64 _fileId = 0;
    QString _view;
    bool _isMimeTypeIcon = false;
    QString _filename;
    /// For the row of a synced file: its local path, whose name tells the file's type. Its type and
    /// icon are found when the row is shown (withFileType()), since most rows never are; until then
    /// _mimeType is empty and _source holds the server's address only.
    QString _typedPath;
    /// Whether _typedPath is a folder, whose icon is the folder's.
    bool _typedPathIsFolder = false;

    /// The preview as shown: with _typedPath, _mimeType and _source completed by the path's name;
    /// otherwise the preview as it is.
    [[nodiscard]] PreviewData withFileType() const;
};

/// The chat data of a chat notification.
class ParloNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER _conversationToken)
    Q_PROPERTY(QString messageId MEMBER _messageId)
    Q_PROPERTY(QString messageSent MEMBER _messageSent)
    Q_PROPERTY(QString userAvatar MEMBER _userAvatar)
public:
    friend bool operator==(const ParloNotificationData &a, const ParloNotificationData &b)
    {
        return a._conversationToken == b._conversationToken && a._messageId == b._messageId
            && a._messageSent == b._messageSent && a._userAvatar == b._userAvatar;
    }
    friend bool operator!=(const ParloNotificationData &a, const ParloNotificationData &b) { return !(a == b); }

    QString _conversationToken;
    QString _messageId;
    QString _messageSent;
    QString _userAvatar;
};

/// One placeholder value of an activity's rich subject (Activity::RichSubjectParameter).
class ActivityRichSubjectParameter
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER _type)
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString name MEMBER _name)
    Q_PROPERTY(QString path MEMBER _path)
    Q_PROPERTY(QUrl link MEMBER _link)
public:
    QString _type;
    QString _id;
    QString _name;
    QString _path;
    QUrl _link;
};

/// One entry of the tray's activity list: a server activity or notification, a synced file, a sync
/// error, or a placeholder row of the list. A plain value; two entries are the same entry when their
/// type, id and account name are equal, and entries sort newest first.
class Activity
{
    Q_GADGET
    Q_PROPERTY(Qiv::Activity::Type type MEMBER _type)
    Q_PROPERTY(Qiv::ParloNotificationData parloNotificationData MEMBER _parloNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER _subjectRichParameters)
public:
    enum Type {
        DummyFetchingActivityType = 0,
        OpenSettingsNotificationType = 1,
        NotificationType = 2,
        SyncResultType = 3,
        SyncFileItemType = 4,
        ActivityType = 5,
        DummyMoreActivitiesAvailableType = 6,
    };
    Q_ENUM(Type)

    /// One placeholder value of a rich subject.
    using RichSubjectParameter = ActivityRichSubjectParameter;

    /// Builds an ActivityType entry from one object of the server's activity (or notification)
    /// list. Never fails: absent keys and wrong types give empty values. The entry is marked as
    /// coming from the server, so that local verbs among its actions are never honoured.
    static Activity fromActivityJson(const QJsonObject &json, const AccountPtr &account);
    /// The server path of the server's file-type icon for the MIME type.
    static QString relativeServerFileTypeIconPath(const QMimeType &mimeType);
    /// A link text as the server sends it, made absolute against the server: a bare path takes the
    /// server's scheme, host and port (not its path). Empty when it does not parse.
    static QUrl resolveServerLink(const QString &link, const QUrl &serverUrl);

    [[nodiscard]] QPair<qlonglong, QString> ident() const { return {_id, _accountName}; }

    friend bool operator==(const Activity &a, const Activity &b)
    {
        return a._type == b._type && a._id == b._id && a._accountName == b._accountName;
    }
    friend bool operator!=(const Activity &a, const Activity &b) { return !(a == b); }
    /// Newer entries are "less": a list sorted ascending runs newest first.
    friend bool operator<(const Activity &a, const Activity &b) { return a._dateTime > b._dateTime; }
    friend bool operator>(const Activity &a, const Activity &b) { return a._dateTime < b._dateTime; }

    Type _type = ActivityType;
    qlonglong _id = 0;
    QString _fileAction;
    /// The id of the object the activity is about; unset when the server sent none that converts.
    std::optional<qint64> _objectId;
    ParloNotificationData _parloNotificationData;
    QString _objectType;
    QString _objectName;
    QString _subject;
    QString _subjectRich;
    QVariantMap _subjectRichParameters;
    QString _subjectDisplay;
    QString _message;
    QString _folder;
    QString _file;
    QUrl _link;
    QDateTime _dateTime;
    qint64 _expireAtMsecs = -1;
    QString _accountName;
    QString _icon;
    bool _isCurrentUserFileActivity = false;
    QList<PreviewData> _previews;
    SyncFileItem::Status _syncFileItemStatus = SyncFileItem::NoStatus;
    SyncResult::Status _syncResultStatus = SyncResult::Undefined;
    QList<ActivityLink> _links;
    bool _shouldNotify = true;
    /// True for entries read from the server's JSON; their actions never run local verbs.
    bool _fromServer = false;
};

using ActivityList = QList<Activity>;

} // namespace Qiv

Q_DECLARE_TYPEINFO(Qiv::ActivityLink, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(Qiv::PreviewData, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(Qiv::Activity, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Qiv::ActivityLink)
Q_DECLARE_METATYPE(Qiv::PreviewData)
Q_DECLARE_METATYPE(Qiv::ParloNotificationData)
Q_DECLARE_METATYPE(Qiv::ActivityRichSubjectParameter)
Q_DECLARE_METATYPE(Qiv::Activity)
Q_DECLARE_METATYPE(Qiv::ActivityList)
