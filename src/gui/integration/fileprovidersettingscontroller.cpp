#include "integration/fileprovidersettingscontroller.h"

namespace Qiv::Mac {

FileProviderSettingsController *FileProviderSettingsController::instance()
{
    static FileProviderSettingsController controller;
    return &controller;
}

} // namespace Qiv::Mac

#include "moc_fileprovidersettingscontroller.cpp"
