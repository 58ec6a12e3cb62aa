/*
 * Builds four fixed activities and hands them to the caller's model through its add methods; entry
 * fills the fields they share, link makes their buttons, and addSampleRows sets what differs.
 */
#pragma once

// One activity row of each kind (a synced file, a conflict, a share with its buttons, a server
// activity), for pictures of the activity list.
#include "activity/activitylistmodel.h"

#include <QDateTime>

namespace ActivitySamples {

// Counts the age back from the current UTC time and derives a subject from the id: id 8 with age
// 30 gives "entry 8", dated 30 seconds ago.
inline Qiv::Activity entry(Qiv::Activity::Type type, qint64 id, int ageSeconds, const QString &accountName)
{
    Qiv::Activity activity;
    activity._type = type;
    activity._id = id;
    activity._accountName = accountName;
    activity._dateTime = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    activity._subject = QStringLiteral("entry %1").arg(id);
    return activity;
}

inline Qiv::ActivityLink link(const QByteArray &verb, const QString &label)
{
    Qiv::ActivityLink link;
    link._verb = verb;
    link._label = label;
    return link;
}

// Adds to whatever the model already holds, without clearing it. The ages (60, 120, 30 and 3600
// seconds) all differ, and the rows are not added in order of age.
inline void addSampleRows(Qiv::ActivityListModel &model, const QString &accountName)
{
    using Qiv::Activity;
    Activity synced = entry(Activity::SyncFileItemType, 0, 60, accountName);
    synced._message = QStringLiteral("You changed report.odt");
    // Drops the generated "entry 0", so that this activity carries only its message.
    synced._subject.clear();
    synced._fileAction = QStringLiteral("file_changed");
    model.addSyncFileItemToActivityList(synced);
    Activity error = entry(Activity::SyncFileItemType, -5, 120, accountName);
    error._syncFileItemStatus = Qiv::SyncFileItem::Conflict;
    error._subject = QStringLiteral("Conflict: server version downloaded, local copy renamed");
    error._message = QStringLiteral("notes (conflicted copy).txt");
    error._links = {link("FIX_CONFLICT_LOCALLY", QStringLiteral("Resolve conflict"))};
    model.addErrorToActivityList(error, Qiv::ActivityListModel::ErrorType::SyncError);
    Activity share = entry(Activity::NotificationType, 8, 30, accountName);
    share._subject = QStringLiteral("Bob shared Holidays with you");
    share._message = QStringLiteral("Accept the share to sync it");
    share._objectType = QStringLiteral("remote_share");
    share._links = {link("POST", QStringLiteral("Accept")), link("DELETE", QStringLiteral("Decline"))};
    model.addNotificationToActivityList(share);
    Activity server = entry(Activity::ActivityType, 3, 3600, accountName);
    server._subject = QStringLiteral("Carol changed budget.ods");
    server._icon = QStringLiteral("image://svgimage-custom-color/change.svg");
    // Goes in by the same call as the share; the type given to entry still differs.
    model.addNotificationToActivityList(server);
}

} // namespace ActivitySamples
