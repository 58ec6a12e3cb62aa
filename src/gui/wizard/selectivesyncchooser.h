#pragma once

#include "account/account.h"

#include <QStringList>
#include <functional>

class QWidget;

namespace Qiv {

/// Where the folder options page asks which server folders to keep out of sync. The settings
/// window's selective-sync dialog will answer here; until it is installed the page offers only
/// syncing everything, and tests install a recording chooser.
class SelectiveSyncChooser
{
public:
    struct Answer
    {
        /// The dialog's result code (QDialog::Accepted or Rejected).
        int result = 0;
        /// The folders left unchecked, relative to the remote folder, each ending in "/".
        QStringList blackList;
        /// The list the dialog started with.
        QStringList oldBlackList;
        /// The size of the checked folders in bytes; -1 when unknown.
        qint64 estimatedSize = -1;
    };
    using Done = std::function<void(const Answer &answer)>;

    virtual ~SelectiveSyncChooser() = default;
    /// Opens the choice window-modal above the parent, starting from the list; calls done once when
    /// the user closed it.
    virtual void choose(const AccountPtr &account, const QString &remoteFolder, const QStringList &blackList,
        QWidget *parent, const Done &done)
        = 0;

    /// The installed chooser, or null.
    static SelectiveSyncChooser *current();
    /// Installs the chooser (not owned; null removes it).
    static void setCurrent(SelectiveSyncChooser *chooser);
};

} // namespace Qiv
