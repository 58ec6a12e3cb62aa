#pragma once

#include <QPointer>

namespace Qiv {

class AccountManager;
class FolderMan;
class Systray;

/// What the tray's parts act on: the account registry whose accounts they show and look up, the
/// folder manager whose folders they show, open and sync, and the tray that shows their windows and
/// messages and hands files to the desktop. The GUI controller hands the program's to the parts it
/// sets up, and they hand them on to the parts they make. Any of them may be null or go away (in
/// tests, and at the program's end): a part then does without it.
struct TrayContext
{
    QPointer<AccountManager> accountManager;
    QPointer<FolderMan> folderManager;
    QPointer<Systray> tray;
};

} // namespace Qiv
