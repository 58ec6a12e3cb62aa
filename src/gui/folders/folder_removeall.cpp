// The folder's remove-all prompt: the question a run that would delete a large number of files asks
// before it goes on, and what the answer does with the folder.
#include "folders/folder.h"
#include "folders/folderowner.h"
#include "platform/filesystem.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <algorithm>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFolder)

QMessageBox *Folder::createRemoveAllFilesBox(SyncFileItem::Direction direction, const QString &folderName)
{
    const bool down = direction == SyncFileItem::Down;
    const QString text = down
        ? tr("A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed with "
             "these deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' folder to the "
             "server.")
              .arg(folderName)
        : tr("A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like to "
             "proceed with these deletions.\nAlternatively, you can restore all deleted files by downloading them from "
             "the server.")
              .arg(folderName);
    auto box = new QMessageBox(QMessageBox::Warning, tr("Remove all files?"), text, QMessageBox::NoButton, nullptr,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box->setObjectName(QStringLiteral("removeAllFilesBox"));
    box->addButton(tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    box->addButton(down ? tr("Restore Files to Server") : tr("Restore Files from Server"), QMessageBox::AcceptRole);
    return box;
}

void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    QMessageBox *box = createRemoveAllFilesBox(direction, shortGuiLocalPath());
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QAbstractButton *> buttons = box->buttons();
    const auto buttonOfRole = [box, &buttons](QMessageBox::ButtonRole role) {
        return *std::find_if(buttons.cbegin(), buttons.cend(),
            [box, role](QAbstractButton *button) { return box->buttonRole(button) == role; });
    };
    const QAbstractButton *keepButton = buttonOfRole(QMessageBox::AcceptRole);
    const QAbstractButton *proceedButton = buttonOfRole(QMessageBox::DestructiveRole);

    // The pause lasts as long as the box: it is never saved, so that an exit or a crash meanwhile
    // does not leave the folder paused without the user knowing.
    const bool wasPaused = _definition.paused;
    _pausedForPrompt = std::optional<bool>(wasPaused);
    if (!wasPaused)
        applyPause(true);

    connect(box, &QMessageBox::finished, this, [this, box, keepButton, proceedButton, wasPaused, callback] {
        const bool keep = box->clickedButton() == keepButton;
        const bool proceed = box->clickedButton() == proceedButton;
        // Only the proceed button deletes. A box closed without an answer cancels the run and
        // leaves the folder paused, so that resuming it asks again.
        callback(!proceed);
        if (!keep && !proceed) {
            qCInfo(lcFolder) << "The remove-all question was closed without an answer, keeping" << alias() << "paused";
            _pausedForPrompt.reset();
            saveToSettings();
            return;
        }
        if (keep) {
            FileSystem::setFolderMinimumPermissions(path());
            _journal.clearFileTable();
            _runState->_lastEtag.clear();
            // Without records the journal cannot stand in for the local tree: the restoring run
            // must read all of it, or it would find nothing to restore.
            slotNextSyncFullLocalDiscovery();
            if (_owner)
                _owner->scheduleFolder(this);
        }
        _pausedForPrompt.reset();
        if (_definition.paused != wasPaused)
            applyPause(wasPaused);
    });
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

} // namespace Qiv
