#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

namespace Qiv {

/// One action of a tray entry.
struct ActivityLink
{
    QString label;
    QString link;
    QByteArray verb;
    bool primary = false;
};

/// One entry of the tray's activity list. Plain data until the activity model comes.
struct Activity
{
    Q_GADGET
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

    Type _type = ActivityType;
    qlonglong _id = 0;
    QString _subject;
    QString _message;
    QString _folder;
    QString _file;
    QString _accountName;
    QDateTime _dateTime;
    QList<ActivityLink> _links;
};

using ActivityList = QList<Activity>;

} // namespace Qiv
