/*
 * Runs the first two steps of the add-folder wizard: picking a local folder, then picking, typing
 * or creating a server folder. Both pages report through isComplete(), which checks the choice
 * against the existing sync folders and also updates the message bar, so completeChanged() has to
 * follow each change of choice. On the remote page the tree is the source of truth: every item
 * keeps its server path under Qt::UserRole, and listing jobs merge their results into it as they
 * arrive. The path entry and the tree follow each other, a typed path being searched in the tree
 * first and listed on the server only when it is not found there. Errors, warnings and success
 * messages share one message bar per page, so the latest replaces the one before.
 */
#include "settings/folderwizardpathpages.h"

#include "accounts/accountstate.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "helpers/guiutility.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/dav/mkcoljob.h"
#include "settings/folderwizard.h"
#include "style/basetheme.h"
#include "style/yubsnackbar.h"
#include "utility.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWizard>

namespace Qiv {

namespace {

QString textStyle(const QString &size, const char *weight, const QString &color)
{
    return BaseTheme::instance()->fontStyleSheet(QStringLiteral("Open Sans"), size, QLatin1String(weight), color);
}

QString inputStyle()
{
    const auto theme = BaseTheme::instance();
    // All seven values go in with one arg() call, so a "%" inside a value cannot be taken for a
    // later placeholder.
    return QStringLiteral("color: %1; font-family: %2; font-size: %3; font-weight: %4; border-radius: %5; border: 1px "
                          "solid %6; padding: 0px 12px; text-align: left; vertical-align: middle; height: 40px; "
                          "background: %7; ")
        .arg(theme->fontColor(), QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"),
            QStringLiteral("4px"), theme->borderColor(), theme->dialogBackgroundColor());
}

/// Title, subtitle and descriptions of a path page, and its background.
void styleTexts(QWizardPage *page, QLabel *title, QLabel *subTitle, const QList<QLabel *> &descriptions)
{
    // The background rule selects the page by its object name, so the name has to be set before
    // the first call.
    const auto theme = BaseTheme::instance();
    const QString background = QStringLiteral("QWidget#%1 { background-color: %2; }")
                                   .arg(page->objectName(), theme->dialogBackgroundColor());
    // Setting a style sheet sends the page a StyleChange event, which leads through changeEvent()
    // and changeStyle() back here. The comparison ends that loop: on the second pass the sheet is
    // already equal and is not set again.
    if (page->styleSheet() != background)
        page->setStyleSheet(background);
    title->setStyleSheet(textStyle(theme->fontSizeXLargePx(), "600", theme->fontColor()));
    subTitle->setStyleSheet(textStyle(theme->fontSizeMediumPx(), "600", theme->headingFontColor()));
    for (QLabel *description : descriptions) {
        description->setWordWrap(true);
        description->setStyleSheet(textStyle(theme->fontSizeMediumPx(), "400", theme->fontColor()));
    }
}

bool isStyleEvent(const QEvent *event)
{
    // Only events that reach the page itself count. Restyling its child widgets sends the events
    // to those children, so it does not start another round.
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ThemeChange;
}

QString withLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

} // namespace

// Warnings carry folder names and are shown as rich text, so each one is escaped before it is put
// between tags. Two warnings "a" and "b" give " <ul><li>a</li><li>b</li></ul>".
QString FormatWarningsWizardPage::formatWarnings(const QStringList &warnings) const
{
    if (warnings.isEmpty())
        return {};
    if (warnings.size() == 1)
        return Utility::escape(warnings.first());
    QString result = QStringLiteral(" <ul>");
    for (const QString &warning : warnings)
        result += QStringLiteral("<li>%1</li>").arg(Utility::escape(warning));
    return result + QStringLiteral("</ul>");
}

// ---- local folder ----

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account, FolderMan *folderMan)
    : _account(account)
    , _folderMan(folderMan)
    , _chooser([this](QWidget *parent, const QString &title, const QString &start,
                   const std::function<void(const QString &chosen)> &chosen) {
        // An empty URL turns into an empty path here, which slotChooseLocalFolder() takes as a
        // cancelled choice.
        Utility::openDirectoryDialog(parent, title, QUrl::fromLocalFile(start), this,
            [chosen](const QUrl &directory) { chosen(directory.toLocalFile()); });
    })
    , _title(new QLabel(this))
    , _subTitle(new QLabel(this))
    , _description(new QLabel(this))
    , _localFolderLineEdit(new QLineEdit(this))
    , _localFolderChooseBtn(new QPushButton(this))
    , _messageBar(new yubSnackBar(this))
{
    // changeStyle(), at the end of the constructor, builds its style rule from this name.
    setObjectName(QStringLiteral("FolderWizardSourcePage"));
    _localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    _localFolderLineEdit->setContextMenuPolicy(Qt::NoContextMenu);
    _localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    _localFolderChooseBtn->setText(tr("&Choose"));
    auto layout = new QVBoxLayout(this);
    for (QWidget *widget : std::initializer_list<QWidget *> {_title, _subTitle, _description})
        layout->addWidget(widget);
    auto pathRow = new QHBoxLayout;
    pathRow->addWidget(_localFolderLineEdit, 1);
    pathRow->addWidget(_localFolderChooseBtn);
    layout->addLayout(pathRow);
    layout->addWidget(_messageBar);
    layout->addStretch();
    // The star makes the field mandatory, so QWizardPage watches the text and evaluates
    // isComplete() again when it changes. The override does not call the base class, so the path
    // check there alone decides whether Next is enabled.
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);
    connect(_localFolderChooseBtn, &QPushButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    _localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    _localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));
    _messageBar->setWordWrap(true);
    _messageBar->hide();
    // The wizard's Next is the page's one primary button.
    _localFolderChooseBtn->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Secondary));
    changeStyle();
}

// The chooser is opened from the event loop rather than directly, so that the wizard can finish
// entering the page before a dialog appears on top of it. Until a folder has been chosen once,
// entering the page opens the chooser again.
void FolderWizardLocalPath::initializePage()
{
    _messageBar->hide();
    if (_firstChoice)
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
}

void FolderWizardLocalPath::cleanupPage()
{
    _messageBar->hide();
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    // The state is remembered as it was when the chooser opened, because the answer arrives later.
    // Cancelling counts as giving up the wizard only if no folder had been chosen by then.
    const bool firstChoice = _firstChoice;
    _chooser(this, tr("Select the source folder"), Utility::getRealHomeDirectory(),
        [this, firstChoice, page = QPointer<FolderWizardLocalPath>(this)](const QString &directory) {
            // The chooser does not block, so the page may be destroyed before the answer comes.
            // The guarded pointer is tested before any member is touched.
            if (!page)
                return;
            if (!directory.isEmpty()) {
                // The entry shows native separators, and isComplete() converts them back before it
                // checks the path.
                _localFolderLineEdit->setText(QDir::toNativeSeparators(directory));
                _firstChoice = false;
            } else if (firstChoice) {
                Q_EMIT initialFolderSelectionCanceled();
            }
            Q_EMIT completeChanged();
        });
}

// Besides answering, this updates the message bar, so the bar matches the text after each
// evaluation. An empty message from the check means the folder is acceptable. Without a folder
// manager nothing is checked and the page is complete whatever the text.
bool FolderWizardLocalPath::isComplete() const
{
    // The user name is added to the server address so that the check is given the account as well
    // as the host.
    QUrl serverUrl = _account->url();
    if (_account->credentials())
        serverUrl.setUserName(_account->credentials()->user());
    const QString message = _folderMan
        ? _folderMan->folderPaths()
              ->checkPathValidityForNewFolder(QDir::fromNativeSeparators(_localFolderLineEdit->text()), serverUrl)
              .second
        : QString();
    if (message.isEmpty()) {
        _messageBar->hide();
        _messageBar->clearMessage();
        return true;
    }
    _messageBar->setWarning(formatWarnings({message}));
    _messageBar->show();
    return false;
}

void FolderWizardLocalPath::changeEvent(QEvent *event)
{
    if (isStyleEvent(event))
        changeStyle();
    FormatWarningsWizardPage::changeEvent(event);
}

// Runs once from the constructor and again on each palette, style or theme change, so it may only
// set values and must not create widgets or connections.
void FolderWizardLocalPath::changeStyle()
{
    const QString appName = Theme::instance()->appNameGUI();
    _title->setText(tr("Add Folder Sync"));
    _subTitle->setText(tr("Step 1 of 3: Select local folder"));
    _description->setText(tr("Select a folder on your hard drive that should be permanetly connected to your %1. All "
                             "files and subfolders are automatically uploaded and synchronized")
                              .arg(appName));
    _localFolderChooseBtn->setText(tr("Choose"));
    styleTexts(this, _title, _subTitle, {_description});
    _localFolderLineEdit->setStyleSheet(inputStyle());
}

// ---- remote folder ----

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account, FolderMan *folderMan)
    : _account(account)
    , _folderMan(folderMan)
    , _title(new QLabel(this))
    , _subTitle(new QLabel(this))
    , _description1(new QLabel(this))
    , _description2(new QLabel(this))
    , _folderEntry(new QLineEdit(this))
    , _folderTreeWidget(new QTreeWidget(this))
    , _messageBar(new yubSnackBar(this))
    , _refreshButton(new QPushButton(this))
    , _addFolderButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("FolderWizardTargetPage"));
    _folderEntry->setObjectName(QStringLiteral("folderEntry"));
    _folderEntry->setContextMenuPolicy(Qt::NoContextMenu);
    _folderTreeWidget->setObjectName(QStringLiteral("folderTreeWidget"));
    _folderTreeWidget->setColumnCount(1);
    _folderTreeWidget->headerItem()->setText(0, tr("Folders"));
    _folderTreeWidget->header()->hide();
    // The single column grows with its contents instead of being stretched to the view, so deep or
    // long names can be scrolled to sideways.
    _folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTreeWidget->header()->setStretchLastSection(false);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    _refreshButton->setMinimumSize(86, 40);
    _addFolderButton->setObjectName(QStringLiteral("addFolderButton"));
    _addFolderButton->setMinimumSize(167, 40);
    _messageBar->setWordWrap(true);

    auto layout = new QVBoxLayout(this);
    for (QWidget *widget : std::initializer_list<QWidget *> {
             _title, _subTitle, _description1, _description2, _folderEntry, _folderTreeWidget, _messageBar})
        layout->addWidget(widget);
    auto buttons = new QHBoxLayout;
    buttons->addWidget(_refreshButton);
    buttons->addWidget(_addFolderButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    _messageBar->hide();
    _folderTreeWidget->setSortingEnabled(true);
    _folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);
    _listingDelayTimer.setSingleShot(true);
    _listingDelayTimer.setInterval(listingDelay);
    connect(_refreshButton, &QPushButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_addFolderButton, &QPushButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    // The signal also passes the previous item, which the slot has no use for. The current item
    // may be null.
    connect(_folderTreeWidget, &QTreeWidget::currentItemChanged, this,
        [this](QTreeWidgetItem *current) { slotCurrentItemChanged(current); });
    // textEdited fires for typing only, not for setText(). The slots can therefore write a path
    // into the entry without starting a search or a delayed listing.
    connect(_folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);
    connect(&_listingDelayTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);
    // The wizard's Next is the page's one primary button.
    for (QPushButton *button : {_refreshButton, _addFolderButton})
        button->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Secondary));
    changeStyle();
}

void FolderWizardRemotePath::initializePage()
{
    showWarn();
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

// An empty message hides the bar, so a call without arguments clears it. The method is const
// because isComplete() calls it.
void FolderWizardRemotePath::showWarn(const QString &message) const
{
    _messageBar->setVisible(!message.isEmpty());
    if (!message.isEmpty())
        _messageBar->setWarning(message);
}

void FolderWizardRemotePath::showSuccess(const QString &message) const
{
    _messageBar->setVisible(!message.isEmpty());
    if (!message.isEmpty())
        _messageBar->setSuccess(message);
}

void FolderWizardRemotePath::showError(const QString &message) const
{
    _messageBar->setVisible(!message.isEmpty());
    if (!message.isEmpty())
        _messageBar->setError(message);
}

void FolderWizardRemotePath::slotRefreshFolders()
{
    // Encrypted paths are collected anew by the listings that follow, so the old ones must not
    // outlive the tree they belong to.
    _encryptedPaths.clear();
    // The job delivers its result later through its signals, so clearing the tree after starting
    // it does not remove anything from the new listing.
    runLsColJob(QStringLiteral("/"));
    _folderTreeWidget->clear();
    _folderEntry->clear();
}

// Starts a listing whose results are merged into the tree. The job is returned already started, so
// a caller may still replace the connections as long as it does so before returning to the event
// loop, as slotLsColFolderEntry() does.
LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto job = new LsColJob(_account, path);
    // A listing still in flight when the page goes ends with it.
    job->setParent(this);
    job->setProperties({QByteArrayLiteral("resourcetype"), DavXml::propertyNamespaces().kuv + ":is-encrypted"});
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

// Runs for the entries of a listing. slotUpdateDirectories() can filter only by what has been
// gathered by the time it runs.
void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &href, const ListingProperties &properties)
{
    // The property is requested with a namespace prefix but looked up here without it.
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    if (it == properties.cend() || it.value() != QLatin1String("1"))
        return;
    // Cuts off the DAV path by its length. With a DAV path of "/dav/ann/", 9 characters,
    // "/dav/ann/Secret" becomes "Secret", the form in which the tree items keep their paths.
    _encryptedPaths.append(href.mid(_account->davUrl().path().size()));
}

// Merges a listing into the tree and never removes items, so folders deleted on the server stay
// visible until slotRefreshFolders() clears the tree. The root item is created by the first
// listing after such a clear.
void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    const QString davPath = _account->davUrl().path(QUrl::FullyDecoded);
    QTreeWidgetItem *root = _folderTreeWidget->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(_folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        // The root is the one item whose stored path has a slash in front. Others are stored as
        // "Photos" or "Photos/2024", and recursiveInsert() and slotCreateRemoteFolder() treat "/"
        // as a special case for that reason.
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }
    QStringList sortedList = list;
    Utility::sortFilenames(sortedList);
    for (QString path : std::as_const(sortedList)) {
        path.remove(davPath);
        QString withoutSlash = path;
        if (withoutSlash.endsWith(QLatin1Char('/')))
            withoutSlash.chop(1);
        const bool belowEncrypted
            = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(), [&withoutSlash](const QString &encrypted) {
                  // The length test keeps the encrypted folder itself in the tree: "Secret" is not
                  // longer than "Secret", while "Secret/Inner" is and gets left out.
                  return withoutSlash.size() > encrypted.size() && withoutSlash.startsWith(encrypted);
              });
        if (belowEncrypted)
            continue;
        // "Photos/2024/" splits into "Photos", "2024" and an empty part, which is dropped. The
        // listed root itself is an empty path here, ends up with no parts and inserts nothing.
        QStringList parts = path.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        recursiveInsert(root, parts, path);
    }
    // The view reports an expansion only when the item was collapsed, so a root that is already
    // open does not start another listing from here.
    root->setExpanded(true);
}

// Walks down one path part per call and creates the items that are missing. Existing items are
// reused, so listing a folder twice gives no duplicates, and a deep path brings its parents along
// even if they were never listed.
void FolderWizardRemotePath::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path)
{
    if (pathTrail.isEmpty())
        return;
    const QString parentPath = parent->data(0, Qt::UserRole).toString();
    const QString folderName = pathTrail.first();
    // Below the root the path is just the name, "Photos". One level further it becomes
    // "Photos/2024".
    const QString folderPath
        = parentPath == QLatin1String("/") ? folderName : parentPath + QLatin1Char('/') + folderName;
    QTreeWidgetItem *item = nullptr;
    for (int i = 0; i < parent->childCount() && !item; ++i) {
        if (parent->child(i)->text(0) == folderName)
            item = parent->child(i);
    }
    if (!item) {
        item = new QTreeWidgetItem(parent);
        item->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
        item->setText(0, folderName);
        item->setData(0, Qt::UserRole, folderPath);
        item->setToolTip(0, Utility::escape(folderPath));
        // The expand arrow is shown although the item has no children yet, because they are listed
        // only when it is expanded. Without it the user could not open a folder that has not been
        // listed.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path);
}

// Selects the item for a path and returns false, leaving the selection alone, if the tree does not
// hold it. One slash is dropped at each end, so "/Photos/2024/" and "Photos/2024" find the same
// item, and an empty path or "/" means the root.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QTreeWidgetItem *item = _folderTreeWidget->topLevelItem(0);
    if (!path.isEmpty()) {
        for (const QString &part : path.split(QLatin1Char('/'))) {
            if (!item)
                return false;
            QTreeWidgetItem *found = nullptr;
            for (int i = 0; i < item->childCount() && !found; ++i) {
                if (item->child(i)->text(0) == part)
                    found = item->child(i);
            }
            item = found;
        }
    }
    if (!item)
        return false;
    // If this changes the current item, slotCurrentItemChanged() rewrites the entry, so a typed
    // "Photos" turns into "/Photos".
    _folderTreeWidget->setCurrentItem(item);
    _folderTreeWidget->scrollToItem(item);
    return true;
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    runLsColJob(item->data(0, Qt::UserRole).toString());
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    // With no current item the entry is left as it is, so text being typed survives when
    // slotFolderEntryEdited() drops the selection. The page still has to be evaluated again, as it
    // is no longer complete.
    if (item) {
        const QString path = item->data(0, Qt::UserRole).toString();
        // New folders cannot be created inside an encrypted folder from this page.
        _addFolderButton->setEnabled(!_encryptedPaths.contains(path));
        _folderEntry->setText(withLeadingSlash(path));
    }
    Q_EMIT completeChanged();
}

void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectByPath(text)) {
        // An earlier keystroke may have left a listing pending, which is pointless once the path
        // is found.
        _listingDelayTimer.stop();
        return;
    }
    // Without this the previously selected folder would stay the target while the entry shows
    // another path. Next remains disabled until the typed path is found.
    _folderTreeWidget->setCurrentItem(nullptr);
    // Starting a running timer restarts it, so the listing waits for a pause in typing.
    _listingDelayTimer.start();
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = _folderEntry->text();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    LsColJob *job = runLsColJob(path);
    // The usual connections are removed so that the result goes through slotTypedPathFound()
    // alone. Otherwise the listing would be merged twice.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    // The tree has to hold the listed items before the path can be selected. The entry is read
    // again afterwards, so if the user has typed on meanwhile, the newer text is what gets looked
    // up.
    slotUpdateDirectories(subpaths);
    selectByPath(_folderEntry->text());
}

void FolderWizardRemotePath::slotAddRemoteFolder()
{
    QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    // This parent only feeds the label. slotCreateRemoteFolder() reads the current item again when
    // the name is confirmed.
    const QString parent = current ? current->data(0, Qt::UserRole).toString() : QStringLiteral("/");
    auto dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parent));
    const auto theme = BaseTheme::instance();
    const QString baseFont = textStyle(theme->fontSizeMediumPx(), "400", theme->fontColor());
    dialog->setStyleSheet(QStringLiteral("QDialog { %1; }").arg(baseFont));
    // Each child widget is styled only if it is found, so the dialog still works without the
    // styling.
    if (auto lineEdit = dialog->findChild<QLineEdit *>())
        lineEdit->setStyleSheet(inputStyle());
    if (auto label = dialog->findChild<QLabel *>())
        label->setStyleSheet(baseFont);
    if (auto buttons = dialog->findChild<QDialogButtonBox *>()) {
        if (buttons->layout())
            buttons->layout()->setSpacing(16);
        if (QPushButton *ok = buttons->button(QDialogButtonBox::Ok)) {
            ok->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
            ok->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
        }
    }
    connect(dialog, &QInputDialog::textValueSelected, this, &FolderWizardRemotePath::slotCreateRemoteFolder);
    // open() returns at once. The name arrives through textValueSelected, and the dialog deletes
    // itself when closed.
    dialog->open();
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    QString fullPath;
    if (current && current->data(0, Qt::UserRole).toString() != QLatin1String("/"))
        fullPath = current->data(0, Qt::UserRole).toString();
    // With "Photos" selected and "2024" entered the path is "Photos/2024". With the root or
    // nothing selected it is "/2024".
    fullPath += QLatin1Char('/') + folder;
    auto job = new MkColJob(_account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

// Has to be invoked by the job's signal, since the path of the new folder is taken from sender().
void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcWizard) << "webdav mkdir request finished";
    showSuccess(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    // The refresh empties the entry, so the new path must be written after it. The listing is then
    // started directly, because setText() does not trigger the typing delay, and it selects the
    // new folder when it arrives.
    slotRefreshFolders();
    _folderEntry->setText(static_cast<MkColJob *>(sender())->path());
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcWizard) << "webdav mkdir request failed:" << reply->error();
    const QString appName = Theme::instance()->appNameGUI();
    // Rejected credentials get a message of their own, as checking the folder by hand would not
    // help there.
    if (_account->credentials() && !_account->credentials()->stillValid(reply))
        showError(tr("Authentication failed accessing %1").arg(appName));
    else
        showError(tr("Failed to create the folder on %1. Please check manually.").arg(appName));
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    auto job = qobject_cast<LsColJob *>(sender());
    // A path that does not exist is normal while typing, so 404 only clears the bar. Failures
    // without an HTTP answer have no status, read as 0, and are reported below.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    showError(tr("Failed to list a folder. Error: %1").arg(job ? job->errorStringParsingBody() : reply->errorString()));
}

// Records the selected folder in the wizard as a side effect, so "targetPath" follows the
// selection each time the wizard evaluates the page. With nothing selected the page is incomplete
// and the property keeps its last value.
bool FolderWizardRemotePath::isComplete() const
{
    QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    if (!current)
        return false;
    const QString dir = withLeadingSlash(current->data(0, Qt::UserRole).toString());
    if (wizard())
        wizard()->setProperty("targetPath", dir);

    // The guarded pointer is null if there is no folder manager or it has been destroyed. The
    // choice is then accepted without an overlap check.
    FolderMan *folderMan = _folderMan;
    if (!folderMan)
        return true;
    // Compared with a trailing slash on both sides: "/Doc" does not lie inside "/Docs/".
    const QString dirWithSlash = Utility::trailingSlashPath(dir);
    for (Folder *folder : folderMan->map()) {
        // The same remote path on another account is no conflict.
        if (!folder->accountState() || folder->accountState()->account() != _account)
            continue;
        const QString curDir = folder->remotePathTrailingSlash();
        const QString localDir = folder->cleanPath();
        QString warning;
        // Equality is tested first because equal paths would also pass the prefix tests below.
        // cleanPath() drops the trailing slash, so "/Docs" equals "/Docs/".
        if (QDir::cleanPath(dir) == QDir::cleanPath(curDir)) {
            warning = tr("Please choose a different location. %1 is already being synced to %2.")
                          .arg(Utility::escape(curDir), Utility::escape(localDir));
        } else if (dirWithSlash.startsWith(curDir)) {
            // The choice lies inside a synced folder: "/Photos/2024/" starts with "/Photos/".
            warning = tr("You are already syncing the subfolder %1 at %2.")
                          .arg(Utility::escape(dir), Utility::escape(localDir));
        } else if (curDir.startsWith(dirWithSlash)) {
            // The choice contains a synced folder: with "/Photos" chosen, a folder synced at
            // "/Photos/2024/" starts with "/Photos/".
            warning = tr("Please choose a different location. %1 is already being synced to %2.")
                          .arg(Utility::escape(curDir), Utility::escape(localDir));
        }
        if (!warning.isEmpty()) {
            showWarn(warning);
            // The bar holds one message, so the first overlap found is the one shown. The page
            // stays complete regardless.
            break;
        }
    }
    return true;
}

void FolderWizardRemotePath::changeEvent(QEvent *event)
{
    if (isStyleEvent(event))
        changeStyle();
    FormatWarningsWizardPage::changeEvent(event);
}

void FolderWizardRemotePath::changeStyle()
{
    const QString appName = Theme::instance()->appNameGUI();
    _title->setText(tr("Add Folder Sync"));
    _subTitle->setText(tr("Step 2 of 3: Directory in your %1").arg(appName));
    _description1->setText(
        tr("Please now select or create a target folder in your %1 where the content should be uploaded and "
           "synchronized.")
            .arg(appName));
    _description2->setText(
        tr("Both folders are permanently linked and the respective contents are automatically synchronized and "
           "updated."));
    _refreshButton->setText(tr("Refresh"));
    _addFolderButton->setText(tr("Create folder"));
    styleTexts(this, _title, _subTitle, {_description1, _description2});
    _folderEntry->setStyleSheet(inputStyle());
    QPalette palette = _folderTreeWidget->palette();
    // The tree takes its background from the palette, unlike the entry above, which uses a style
    // sheet.
    palette.setColor(QPalette::Base, QColor(BaseTheme::instance()->dialogBackgroundColor()));
    _folderTreeWidget->setPalette(palette);
}

} // namespace Qiv

#include "moc_folderwizardpathpages.cpp"
