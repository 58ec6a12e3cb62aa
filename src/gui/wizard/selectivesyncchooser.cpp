/*
 * Keeps one process-wide pointer to the chooser, null until setCurrent() is given one; nothing
 * here deletes it.
 */
#include "wizard/selectivesyncchooser.h"

namespace Qiv {

namespace {
SelectiveSyncChooser *installedChooser = nullptr;
} // namespace

SelectiveSyncChooser *SelectiveSyncChooser::current()
{
    return installedChooser;
}

void SelectiveSyncChooser::setCurrent(SelectiveSyncChooser *chooser)
{
    installedChooser = chooser;
}

} // namespace Qiv
