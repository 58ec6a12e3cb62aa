#pragma once

#include <QObject>

namespace Qiv::Mac {

/// The File Provider settings of the settings window's QML. This desktop has no File Provider: the
/// object is published to QML and offers nothing.
class FileProviderSettingsController : public QObject
{
    Q_OBJECT
public:
    static FileProviderSettingsController *instance();

private:
    using QObject::QObject;
};

} // namespace Qiv::Mac
