/*
 * Makes the list model and its sorting proxy known to QML under one module, and the row types to
 * Qt's meta-type system.
 */
#include "activity/activityqml.h"

#include "activity/activitylistmodel.h"
#include "tray/sortedactivitylistmodel.h"

#include <QQmlEngine>

namespace Qiv {

void registerActivityQmlTypes()
{
    static constexpr const char uri[] = "com.merrixdesk.desktopclient";
    qmlRegisterType<SortedActivityListModel>(uri, 1, 0, "SortedActivityListModel");
    // QML can name this type, but an attempt to create one fails with the message given here.
    qmlRegisterUncreatableType<ActivityListModel>(
        uri, 1, 0, "ActivityListModel", QStringLiteral("The tray's users make the activity lists"));
    qRegisterMetaType<Activity>();
    qRegisterMetaType<ActivityLink>();
    qRegisterMetaType<ActivityList>();
}

} // namespace Qiv
