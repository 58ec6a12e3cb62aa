#pragma once

// Types of the program's QML module whose real classes come with later parts of the tray window,
// the activity and sharing views: each is an empty object under its real name, so that the module
// and the QML that imports it are complete. A real class replaces its line here.
#include <QObject>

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

MERRIXDESK_QML_STAND_IN(ShareModel)

} // namespace Qiv

#undef MERRIXDESK_QML_STAND_IN
