#pragma once

// Types of the program's QML module whose real classes come with later parts of the tray window,
// the activity and sharing views: each is an empty object under its real name, so that the module
// and the QML that imports it are complete. A real class replaces its line here.
#include <QObject>
#include <QQuickImageProvider>

#define MERRIXDESK_QML_STAND_IN(Name)                                                                                  \
    class Name : public QObject                                                                                        \
    {                                                                                                                  \
        Q_OBJECT                                                                                                       \
    public:                                                                                                            \
        explicit Name(QObject *parent = nullptr)                                                                       \
            : QObject(parent)                                                                                          \
        {                                                                                                              \
        }                                                                                                              \
    };

namespace Qiv {

MERRIXDESK_QML_STAND_IN(SyncStatusSummary)
MERRIXDESK_QML_STAND_IN(UserStatusSelectorModel)
MERRIXDESK_QML_STAND_IN(FileActivityListModel)
MERRIXDESK_QML_STAND_IN(CallStateChecker)
MERRIXDESK_QML_STAND_IN(FileDetails)
MERRIXDESK_QML_STAND_IN(ShareeModel)
MERRIXDESK_QML_STAND_IN(SortedShareModel)
MERRIXDESK_QML_STAND_IN(SyncConflictsModel)
MERRIXDESK_QML_STAND_IN(FileActionsModel)
MERRIXDESK_QML_STAND_IN(UnifiedSearchResultsListModel)

namespace Quick {
MERRIXDESK_QML_STAND_IN(DateFieldBackend)
} // namespace Quick

/// The image providers "avatars" and "tray-image-provider": no images yet.
class ImageProvider : public QQuickImageProvider
{
public:
    ImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }
};

class TrayImageProvider : public QQuickImageProvider
{
public:
    TrayImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }
};

/// The server's apps of the current account; none yet.
class UserAppsModel : public QObject
{
    Q_OBJECT
public:
    static UserAppsModel *instance()
    {
        static UserAppsModel model;
        return &model;
    }
    void buildAppList() { }

private:
    using QObject::QObject;
};

} // namespace Qiv

MERRIXDESK_QML_STAND_IN(WheelHandler)

#undef MERRIXDESK_QML_STAND_IN
