#pragma once

#include "tray/traycontext.h"

namespace Qiv {

/// What the edit-locally flow acts on: the account registry that a request's user id is looked up
/// in, the folder manager whose folders files are opened from and synced in, and the tray that shows
/// the loading dialog and the messages and hands files to the desktop. The GUI controller hands the
/// program's to EditLocallyManager before the first request, and the manager hands them to each job
/// it makes. All three are set; of them only the folder manager may go while a job still stands (at
/// the program's end), and the job then queues no sync.
using EditLocallyContext = TrayContext;

} // namespace Qiv
