// The account settings page's end-to-end encryption: the encryption message and its actions, setting
// up the keys and showing a new mnemonic, releasing encrypted folders from the black list, and
// encrypting a subfolder.
#include "account/account.h"
#include "accounts/accountstate.h"
#include "config/theme.h"
#include "e2ee/clientsideencryption.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "propagation/encrypted/encryptfolderjob.h"
#include "settings/accountsettings.h"
#include "settings/accountsettings_p.h"
#include "settings/folderstatusmodel.h"
#include "style/basetheme.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace Qiv {

// Drives the account's encryption engine through asynchronous set-up and reacts when it reports
// that initialisation has finished. A first run may only look for existing keys; the user's set-up
// action starts a second run that may create them. Once the keys are usable, the set-up action
// disappears, a newly made mnemonic is shown, and folders that were held back are taken off the
// black list and synced. Encrypting a subfolder is a separate path: checks, a confirmation, a job,
// and a refresh of the rows. Dialogs here do not block, so their handlers look things up again or
// use copies.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

using namespace AccountSettingsDetail;

namespace {

/// The room that a line edit keeps on each side of its text, besides its frame.
constexpr int lineEditHorizontalMargin = 4;

/// Whether the account's keys are usable now. After a failed set-up the engine still counts as
/// initialised until the keychain has deleted the mnemonic, although its keys are already gone.
bool keysReady(const ClientSideEncryption &e2e)
{
    // Token-based encryption passes without a private key. In the other mode an empty private key
    // means that the keys cannot be used, whatever the engine's initialised flag says.
    return e2e.isInitialized() && (e2e.useTokenBasedEncryption() || !e2e.getPrivateKey().isEmpty());
}

} // namespace

void AccountSettings::setupE2eEncryption()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    // Connected before the early return, so that a later initialisation releases the held-back
    // folders even if the engine is ready now. The slot removes this connection itself once the
    // keys are usable.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    if (e2e->isInitialized())
        return;
    setupE2eEncryptionMessage();
    // A public key after this run means that the account was already set up elsewhere, so the text
    // asks for the existing mnemonic instead of offering a first set-up.
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this, e2e] {
        if (!e2e->getPublicKey().isNull())
            _encryptionMessageLabel->setText(
                tr("End-to-end encryption has been initialized on this account with another device.<br>Enter the "
                   "unique mnemonic to have the encrypted folders synchronize on this device as well."));
    });
    // This run must not create keys on its own; only slotE2eEncryptionGenerateKeys(), started by
    // the user, allows that. The flag has to be set before initialize().
    _accountState->account()->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(this);
}

void AccountSettings::setupE2eEncryptionMessage()
{
    _encryptionMessageLabel->setText(tr("This account supports end-to-end encryption, but it needs to be set up first.")
        + QLatin1Char(' ') + tr("The virtual files integration does not support end-to-end encryption yet."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), QSize(64, 64)));
    _encryptionMessage->hide();
    QAction *setUp = addActionToEncryptionMessage(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    // addActionToEncryptionMessage() returns the existing action when the id is already present.
    // The unique connection then keeps a repeated set-up from starting key generation twice on one
    // click.
    connect(setUp, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);
}

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    // A null icon also hides the label, so that it takes no room in the message.
    if (icon.isNull()) {
        _encryptionMessageIcon->clear();
        _encryptionMessageIcon->hide();
        return;
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    _encryptionMessageIcon->setPixmap(icon.pixmap(size, size));
    _encryptionMessageIcon->show();
}

// The id is the key: if an action with the same id exists, it is returned unchanged and the new
// title is not applied. Otherwise the action is added and the buttons are rebuilt, since they are
// made from the list of actions.
QAction *AccountSettings::addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId)
{
    const auto actions = _encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property("id").toString() == actionId)
            return action;
    }
    auto action = new QAction(actionTitle, this);
    if (!actionId.isEmpty())
        action->setProperty("id", actionId);
    _encryptionMessage->addAction(action);
    updateEncryptionMessageActions();
    return action;
}

void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    const auto actions = _encryptionMessage->actions();
    const auto found = std::find_if(actions.cbegin(), actions.cend(),
        [&actionId](const QAction *action) { return action->property("id").toString() == actionId; });
    // An unknown id is no error, so callers may remove an action without checking that it is
    // there.
    if (found == actions.cend())
        return;
    // The action is taken off the message before the buttons are rebuilt, otherwise it would get a
    // new button. Its deletion is deferred because it may be the one whose signal is being
    // handled.
    _encryptionMessage->removeAction(*found);
    (*found)->deleteLater();
    updateEncryptionMessageActions();
}

// Rebuilds all buttons from the message's actions instead of patching single ones, so buttons and
// actions cannot drift apart. It must run after each change to the set of actions; changes within
// an action reach its button through the connection made here.
void AccountSettings::updateEncryptionMessageActions()
{
    for (QPushButton *button : std::as_const(_encryptionMessageButtons)) {
        _encryptionMessageButtonsLayout->removeWidget(button);
        // Deferred, since a click on this very button may have led here.
        button->deleteLater();
    }
    _encryptionMessageButtons.clear();

    // Finds the first stretch in the layout, or appends one, and puts the buttons in front of it
    // in the order of the actions. With the stretch at position 1, two buttons land at 1 and 2 and
    // the stretch moves to 3.
    int position = -1;
    for (int i = 0; i < _encryptionMessageButtonsLayout->count() && position < 0; ++i) {
        if (_encryptionMessageButtonsLayout->itemAt(i)->spacerItem())
            position = i;
    }
    if (position < 0) {
        _encryptionMessageButtonsLayout->addStretch();
        position = _encryptionMessageButtonsLayout->count() - 1;
    }
    const auto actions = _encryptionMessage->actions();
    for (QAction *action : actions) {
        auto button = new QPushButton(_encryptionMessage);
        // Copies the action's look to its button, once now and again whenever the action changes.
        // It captures the plain button pointer, which is sound because the button is also the
        // connection's context: when the button is deleted, the connection ends.
        const auto mirror = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        mirror();
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, mirror);
        _encryptionMessageButtonsLayout->insertWidget(position++, button);
        _encryptionMessageButtons.insert(action, button);
    }
}

void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    const AccountPtr account = _accountState->account();
    // Connected before initialize() so that the result is not missed however early it arrives. It
    // is a single-shot connection because each request makes its own, and leftovers would handle
    // one result several times.
    connect(account->e2e(), &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::SingleShotConnection);
    // Both flags must be set before initialize(). The slot for the result takes back only the
    // prompt for the mnemonic.
    account->setE2eEncryptionKeysGenerationAllowed(true);
    account->setAskUserForMnemonic(true);
    account->e2e()->initialize(this);
}

void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    const AccountPtr account = _accountState->account();
    // If set-up failed, the action stays in the message and the user can try again.
    if (keysReady(*account->e2e())) {
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        // Only a mnemonic made in this run is shown; one that the user has just entered is already
        // known to them.
        if (isNewMnemonicGenerated)
            displayMnemonic(account->e2e()->getMnemonic());
        Q_EMIT account->wantsFoldersSynced();
    }
    // Reset after success and failure alike, so that a later initialisation in the background does
    // not prompt the user.
    account->setAskUserForMnemonic(false);
}

// Only builds the dialog; showing it is left to the caller, who owns it through the returned
// pointer. The widgets inside are children of the dialog and are deleted with it.
std::unique_ptr<QDialog> AccountSettings::makeMnemonicDialog(const QString &mnemonic)
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(tr("End-to-end encryption mnemonic"));
    auto layout = new QVBoxLayout(dialog.get());
    auto label = new QLabel(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary "
                               "words. Please note it down and keep it safe. You will need it to set-up the "
                               "synchronization of encrypted folders on your other devices."),
        dialog.get());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto edit = new QLineEdit(mnemonic, dialog.get());
    edit->setReadOnly(true);
    QFont font(QStringLiteral("Monospace"));
    // If no font named Monospace is installed, the hint makes Qt look for a typewriter-like one
    // instead.
    font.setStyleHint(QFont::TypeWriter);
    edit->setFont(font);
    // A grey box apart from the dialog: light in light mode, dark with light text in dark mode, where a
    // light box would glare.
    const BaseTheme *theme = BaseTheme::instance();
    const QString colors = Theme::instance()->darkMode()
        ? QStringLiteral("color: %1; background: %2;").arg(theme->fontColor(), theme->trayBorderColor())
        : QStringLiteral("color: black; background: lightgrey;");
    edit->setStyleSheet(QStringLiteral("QLineEdit{ %1 border-style: inset;}").arg(colors));
    // The words are selected from the start, so they can be copied at once although the field is
    // read-only.
    edit->selectAll();
    edit->setAlignment(Qt::AlignCenter);
    // Wide enough for every word in the edit's own font, inside its frame and text margins.
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    // For a text 100 pixels wide, a frame of 2 and no text margins, the width is 100 + 4 + 0 + 8 =
    // 112. The font must be set before this, as the text is measured with the edit's own metrics.
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(mnemonic) + 2 * frame + margins.left() + margins.right()
        + 2 * lineEditHorizontalMargin);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog.get());
    connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    dialog->resize(dialog->sizeHint());
    return dialog;
}

void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    // Ownership passes from the unique pointer to the delete-on-close attribute, because open()
    // returns while the dialog is still showing. Deleting it at the end of this method would close
    // it at once.
    QDialog *dialog = makeMnemonicDialog(mnemonic).release();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    if (!keysReady(*_accountState->account()->e2e()))
        return;
    disconnect(_accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    for (Folder *folder : folderMap(_folderMan)) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList toRemove = folder->journalDb().getSelectiveSyncList(
            SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, &ok);
        if (toRemove.isEmpty())
            continue;
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (blackList.isEmpty())
            continue;
        const auto removed = blackList.removeIf([&toRemove](const QString &entry) { return toRemove.contains(entry); });
        if (removed == 0)
            continue;
        if (folder->isSyncRunning()) {
            folderTerminateSyncAndUpdateBlackList(blackList, folder, toRemove);
            return;
        }
        updateBlackListAndScheduleFolderSync(blackList, folder, toRemove);
    }
}

void AccountSettings::folderTerminateSyncAndUpdateBlackList(
    const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist)
{
    const QString alias = folder->alias();
    // One waiting update per folder is enough, so a second request for the same alias is dropped
    // until the first has run.
    if (_pendingTerminations.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    // Recorded before the callback is registered: the callback removes the alias, and in the other
    // order it could be left in the set for good.
    _pendingTerminations.insert(alias);
    const QPointer<Folder> guardedFolder(folder);
    FolderStatusModel::runAfterSync(
        folder, this, [this, alias, blackList, guardedFolder, foldersToRemoveFromBlacklist] {
            // Removed before the folder is tested, so the alias does not stay blocked if the
            // folder was deleted in the meantime.
            _pendingTerminations.remove(alias);
            if (guardedFolder)
                updateBlackListAndScheduleFolderSync(blackList, guardedFolder, foldersToRemoveFromBlacklist);
        });
}

void AccountSettings::updateBlackListAndScheduleFolderSync(
    const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist) const
{
    SyncJournalDb &journal = folder->journalDb();
    // The release list is emptied only after the shortened black list has been stored. If the
    // first write fails, the second is skipped and the entries remain for another attempt. A
    // failure is logged, and the folder is scheduled all the same.
    if (!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)
        || !journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2EeFoldersToRemoveFromBlackList, {}))
        qCWarning(lcAccountSettings) << "Could not store the selective sync lists of" << folder->alias();
    // The released paths are marked before the folder is scheduled, so that the marks are in the
    // journal when the sync starts.
    for (const QString &path : foldersToRemoveFromBlacklist)
        journal.schedulePathForRemoteDiscovery(path.toUtf8());
    _folderMan->scheduleFolder(folder);
}

// Returns true only if the folder has a file id, the engine is initialised and the local directory
// is empty. Each failed check explains itself in a message box that is not waited for, then
// returns false, so the user has to start the encryption again afterwards.
bool AccountSettings::canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo &info)
{
    // Without a file id the job has nothing to address the folder by. The text depends on the last
    // sync result: an error and a minor problem have their own wording, and other results ask the
    // user to wait.
    if (info._fileId.isEmpty()) {
        QString text = tr("Please wait for the folder to sync before trying to encrypt it.");
        const auto status = info._folder->syncResult().status();
        if (status == SyncResult::Error)
            text = tr("The folder has a sync error. Encryption of this folder will be possible once it has synced "
                      "successfully");
        else if (status == SyncResult::Problem)
            text = tr("The folder has a minor sync problem. Encryption of this folder will be possible once it has "
                      "synced successfully");
        Utility::openMessageBox(QMessageBox::NoIcon, QString(), text);
        return false;
    }
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        QMessageBox *box = Utility::openMessageBox(QMessageBox::NoIcon, QString(),
            tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this device.")
                + QLatin1Char('\n') + tr("Would you like to do this now?"),
            QMessageBox::Ok | QMessageBox::Cancel);
        box->setDefaultButton(QMessageBox::Ok);
        // Accepting only starts the key set-up; the folder is not encrypted as a follow-up.
        connect(box, &QMessageBox::accepted, this, &AccountSettings::slotE2eEncryptionGenerateKeys);
        return false;
    }
    // Hidden entries count too: they would stay on the server in the clear inside a folder that is
    // marked encrypted.
    const QDir local(info._folder->path() + info._path);
    if (!local.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        Utility::openMessageBox(QMessageBox::NoIcon, QString(),
            tr("You cannot encrypt a folder with contents, please remove the files.") + QLatin1Char('\n')
                + tr("Wait for the new sync, then encrypt it."));
        return false;
    }
    return true;
}

void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !canEncryptOrDecrypt(*folderInfo))
        return;
    const QString alias = folderInfo->_folder->alias();
    const QString path = folderInfo->_path;
    const QByteArray fileId = folderInfo->_fileId;
    auto box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(tr("End-to-end Encryption"));
    box->setTextFormat(Qt::RichText);
    box->setInformativeText(tr("This will encrypt your folder and all files within it. These files will no longer be "
                               "accessible without your encryption mnemonic key. ")
        + QStringLiteral("<br>") + tr("<b>This process is not reversible. Are you sure you want to proceed?</b>"));
    box->setIcon(QMessageBox::Warning);
    box->addButton(tr("Do not encrypt folder"), QMessageBox::RejectRole);
    box->addButton(tr("Encrypt folder"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::accepted, this, [this, alias, path, fileId] {
        Folder *folder = folderByAlias(_folderMan, alias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias
                                         << "does not exist anymore";
            Utility::openMessageBox(QMessageBox::Warning, tr("Encryption failed"),
                tr("Could not encrypt folder because the folder does not exist anymore"));
            return;
        }
        QString relative = path;
        relative.chop(1);
        auto job = new EncryptFolderJob(_accountState->account(), &folder->journalDb(), relative, relative,
            folder->remotePath(), fileId, nullptr, {}, this);
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", path);
        connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    });
    box->open();
}

void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    // The cast gives null when the slot is not called through a job's signal, and there is then
    // nothing to report or refresh.
    auto job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job)
        return;
    // The error text decides whether the user is told, while the status code is only logged. The
    // rows are refreshed in both cases.
    if (!job->errorString().isEmpty())
        Utility::openMessageBox(QMessageBox::Warning, tr("Warning"), job->errorString());
    const auto folder = job->property("folder").value<Folder *>();
    const QModelIndex index = _model->indexForPath(folder, job->property("path").toString());
    // Fetches the parent's rows again, so that the subfolder is listed with its new state.
    _model->resetAndFetch(index.parent());
    // Deferred because the job is still emitting the signal that led here.
    job->deleteLater();
}

} // namespace Qiv
