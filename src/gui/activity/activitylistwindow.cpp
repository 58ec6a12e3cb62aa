/*
 * Keeps one process-wide window pointer; a window must be removed with install(nullptr) before it
 * is destroyed.
 */
#include "activity/activitylistwindow.h"

namespace Qiv {

namespace {
ActivityListWindow *installedWindow = nullptr;
} // namespace

ActivityListWindow *ActivityListWindow::current()
{
    return installedWindow;
}

void ActivityListWindow::install(ActivityListWindow *window)
{
    installedWindow = window;
}

} // namespace Qiv
