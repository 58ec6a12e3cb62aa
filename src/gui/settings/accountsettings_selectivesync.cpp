// The account settings page's selective sync notices: the notice of unapplied choices and the notice
// of folders not synced for their size or storage.
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "helpers/guiutility.h"
#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"
#include "settings/folderstatusmodel.h"
#include "style/basetheme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QUrl>

namespace Qiv {

// Drives two notices below the folder list, one from the user's check boxes and one from the
// folders' sync journals. A changed check box in the model makes slotSelectiveSyncChanged slide in
// the apply and cancel notice, and slotHideSelectiveSyncWidget puts it back into its resting
// state. refreshSelectiveSyncStatus rebuilds the other notice from scratch on each call, so it
// keeps no state between calls beyond the label's text.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

using namespace AccountSettingsDetail;

void AccountSettings::slotExpandMemoryClicked()
{
    // The link belongs to the brand and comes with the translations; an untranslated catalogue
    // gives back the key itself, which is no web address.
    Utility::openBrowser(QUrl(QCoreApplication::translate("Qiv::Theme", "ExpandMemory-Link")), this);
}

// Looks at the first changed index alone, and returns early unless the check state is named among
// the roles.
void AccountSettings::slotSelectiveSyncChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    Q_UNUSED(bottomRight)
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const auto info = _model->infoForIndex(topLeft);
    if (!info)
        return;
    // The removal warning appears for an unchecked folder while connected. Checking the folder
    // again does not hide it; it stays until slotHideSelectiveSyncWidget runs.
    if (_accountState->isConnected() && info->_checked == Qt::Unchecked)
        _selectiveSyncLabel->show();
    // Must be read before the notice is shown, or the slide-in below would not run.
    const bool wasVisible = _selectiveSyncStatus->isVisible();
    _selectiveSyncStatus->setVisible(true);
    _selectiveSyncApply->setEnabled(true);
    _selectiveSyncApply->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    _selectiveSyncButtons->show();
    if (!wasVisible) {
        // Measured after the label and buttons are shown, since hidden widgets add nothing to the
        // size hint.
        const int height = _selectiveSyncStatus->sizeHint().height();
        _selectiveSyncStatus->setMaximumHeight(0);
        // No start value is set, so the animation begins at the current maximum, 0: a hint of 80
        // runs from 0 to 80.
        auto animation = new QPropertyAnimation(_selectiveSyncStatus, "maximumHeight", _selectiveSyncStatus);
        animation->setEndValue(height);
        // Lifts the cap afterwards, so the notice can grow when its text wraps in a narrower
        // window.
        connect(animation, &QPropertyAnimation::finished, _selectiveSyncStatus,
            [this] { _selectiveSyncStatus->setMaximumHeight(QWIDGETSIZE_MAX); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Hides the parts as well as the whole: a label left shown would come back with the next change,
// even one that calls for no warning.
void AccountSettings::slotHideSelectiveSyncWidget()
{
    _selectiveSyncApply->setEnabled(false);
    _selectiveSyncStatus->hide();
    _selectiveSyncButtons->hide();
    _selectiveSyncLabel->hide();
}

void AccountSettings::refreshSelectiveSyncStatus()
{
    _bigFolderUi->hide();
    QString notSynced;
    QString grown;
    for (Folder *folder : folderMap(_folderMan)) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList undecided
            = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingBigFolderList, &ok);
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blackList.sort();
        for (const QString &entry : undecided) {
            const QString folderTrailingSlash = Utility::trailingSlashPath(entry);
            // The journal lookup uses the path with its slash, the model and the text the one
            // without: "Photos/" becomes "Photos". Paths the model has no index for are listed as
            // plain text instead of links.
            QString myFolder = entry;
            if (myFolder.endsWith(QLatin1Char('/')))
                myFolder.chop(1);
            // Server names in rich text: escaped, in a link as outside one.
            const QString item = _model->indexForPath(folder, myFolder).isValid()
                ? QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                      .arg(Utility::escape(myFolder), Utility::escape(folder->alias()))
                : Utility::escape(myFolder);
            // A pending folder on the black list was held back; one not on it has grown while
            // being synced. With "A/" and "B/" pending and "A/" black-listed, A goes to the first
            // list and B to the second.
            QString &target
                = SyncJournalDb::findPathInSelectiveSyncList(blackList, folderTrailingSlash) ? notSynced : grown;
            if (!target.isEmpty())
                target += QStringLiteral(", ");
            target += item;
        }
    }

    QString message;
    const ConfigFile config;
    if (!notSynced.isEmpty()) {
        QString intro;
        if (!config.confirmExternalStorage())
            intro = tr("There are folders that were not synchronized because they are too big:");
        else if (config.newBigFolderSizeLimit().first)
            intro = tr("There are folders that were not synchronized because they are too big or external storages:");
        else
            intro = tr("There are folders that were not synchronized because they are external storages:");
        message = intro + QLatin1Char(' ') + notSynced;
    }
    if (!grown.isEmpty()) {
        if (!message.isEmpty())
            message += QStringLiteral("<br>");
        // Both values go into one arg call, so a "%1" inside a folder's name is not taken for a
        // placeholder.
        message += tr("There are folders that have grown in size beyond %1MB: %2")
                       .arg(QString::number(config.newBigFolderSizeLimit().second), grown);
    }
    _selectiveSyncNotification->setText(message);
    // With no folders to report the message is empty and the notice stays hidden.
    _bigFolderUi->setVisible(!message.isEmpty());
}

} // namespace Qiv
