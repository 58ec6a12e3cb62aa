/*
 * Shows the remote folders below one chosen folder as a tree of check boxes and turns the boxes
 * into a black list. refreshFolders() starts the first listing, slotUpdateDirectories() puts the
 * answer into the tree through recursiveInsert(), and expanding an item starts a further listing
 * that takes the same way. slotItemChanged() keeps parents and children consistent while the user
 * ticks boxes; createBlackList() and estimatedSize() read the result back by walking the tree. A
 * generation number kept as an object property ties listings to the current folder, so
 * setFolderInfo() may be called again while answers are still under way.
 */
#include "settings/selectivesyncwidget.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/lscoljob.h"
#include "style/basetheme.h"
#include "utility.h"

#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Qiv {

Q_LOGGING_CATEGORY(lcSelectiveSync, "corvyn.gui.selectivesync", QtInfoMsg)

namespace {

/// The job property that ties a listing to the setFolderInfo() call it was made for.
constexpr char listingGenerationProperty[] = "selectiveSyncGeneration";

// The constructor puts a further declaration directly behind this text, so it has to be complete
// up to its closing semicolon.
QString chooserFontStyle()
{
    const auto theme = BaseTheme::instance();
    return theme->fontStyleSheet(
        QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QStringLiteral("400"), theme->fontColor());
}

QByteArray vuName(const char *localName)
{
    return DavXml::propertyNamespaces().vu + ':' + localName;
}

QByteArray kuvName(const char *localName)
{
    return DavXml::propertyNamespaces().kuv + ':' + localName;
}

} // namespace

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    // An item outside a tree has no sort column to ask for and is compared by its name.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    // Compared as text, "10 MB" would come before "9 MB"; the byte count in the user role gives
    // the real order.
    if (column == 1)
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    return QTreeWidgetItem::operator<(other);
}

SelectiveSyncWidget::SelectiveSyncWidget(const AccountPtr &account, FolderMan *folderMan, QWidget *parent)
    : QWidget(parent)
    , _account(account)
    , _folderMan(folderMan)
    , _loading(nullptr)
    , _folderTree(new QTreeWidget(this))
    , _excludedFiles(QStringLiteral("/"))
    , _folderIcon(QFileIconProvider().icon(QFileIconProvider::Folder))
{
    // Created here and not in the initialiser list: _loading is declared before _folderTree, so
    // its parent would not exist yet there. As a child of the tree it lies over the view instead
    // of taking a place in the layout.
    _loading = new QLabel(tr("Loading …"), _folderTree);
    _loading->setObjectName(QStringLiteral("loadingLabel"));

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 2, 1, 1);
    auto header = new QLabel(tr("Deselect remote folders you do not wish to synchronize."), this);
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));

    // The file paths are registered first, as the reload reads the patterns from the files
    // registered so far.
    ConfigFile::setupDefaultExcludeFilePaths(_excludedFiles);
    _excludedFiles.reloadExcludeFiles();

    const auto theme = BaseTheme::instance();
    const QString fontStyle = chooserFontStyle();
    header->setStyleSheet(fontStyle + QStringLiteral("background-color: %1;").arg(theme->dialogBackgroundColor()));
    _folderTree->header()->setStyleSheet(QStringLiteral("QHeaderView::section {    background-color: ")
        + theme->dialogBackgroundColor() + QStringLiteral(";    border: 1px solid palette(dark);    padding-left: 4px;")
        + fontStyle + QStringLiteral("}"));
    _folderTree->setStyleSheet(fontStyle);
    _folderTree->setPalette(QPalette(QColor(theme->dialogBackgroundColor())));
}

QSize SelectiveSyncWidget::sizeHint() const
{
    // Takes the larger value per dimension: a natural hint of 400 x 700 becomes 600 x 700.
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

void SelectiveSyncWidget::setFolderInfo(
    const QString &folderPath, const QString &rootName, const QStringList &oldBlackList)
{
    _folderPath = folderPath.startsWith(QLatin1Char('/')) ? folderPath.mid(1) : folderPath;
    _rootName = rootName;
    _oldBlackList = oldBlackList;
    refreshFolders();
}

QString SelectiveSyncWidget::listingPrefix() const
{
    // Example: with a DAV path of "/dav" and the folder "Photos" the prefix is "/dav/Photos/",
    // which leaves "2024/" of the listed path "/dav/Photos/2024/". The path is taken decoded
    // because _folderPath holds plain names without percent-encoding.
    QString prefix = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded));
    if (!_folderPath.isEmpty())
        prefix += _folderPath + QLatin1Char('/');
    return prefix;
}

void SelectiveSyncWidget::clearTree()
{
    // The keys are raw pointers to items that the tree deletes on clear(). Left in place, an entry
    // could be found again for a new item that happens to get the same address.
    _childrenByName.clear();
    _folderTree->clear();
}

void SelectiveSyncWidget::refreshFolders()
{
    // These paths are relative to the chosen folder; those of the previous folder would hide
    // unrelated folders of the same name.
    _encryptedPaths.clear();
    setListingState(ListingState::NotListed);

    auto job = new LsColJob(_account, _folderPath);
    job->setProperties({QByteArrayLiteral("resourcetype"), vuName("size"), kuvName("is-encrypted")});
    // The property is unset at first and reads as 0, so the first listing gets 1. After a second
    // setFolderInfo() the widget holds 2, and a late answer that still carries 1 is dropped in
    // slotUpdateDirectories().
    const int generation = property(listingGenerationProperty).toInt() + 1;
    setProperty(listingGenerationProperty, generation);
    job->setProperty(listingGenerationProperty, generation);
    _firstListing = job;
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    connect(job, &LsColJob::finishedWithoutError, this, [this, job] {
        // A listing replaced by a newer one may still end successfully; it must not mark the new
        // folder as listed.
        if (job == _firstListing)
            setListingState(ListingState::Listed);
    });
    job->start();

    clearTree();
    _loading->setText(tr("Loading …"));
    _loading->resize(_loading->sizeHint());
    _loading->show();
    _loading->move(10, _folderTree->header()->height() + 10);
}

void SelectiveSyncWidget::setListingState(ListingState state)
{
    _listingState = state;
    if (state != ListingState::NotListed) {
        // Cleared before the signal goes out: a receiver may call setFolderInfo() at once, and the
        // job that starts must not be overwritten afterwards.
        _firstListing = nullptr;
        Q_EMIT listingFinished(state);
    }
}

void SelectiveSyncWidget::showLoadingText(const QString &text)
{
    _loading->setText(text);
    _loading->resize(_loading->sizeHint());
}

void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    const auto job = qobject_cast<LsColJob *>(sender());
    // Answers of listings made for an earlier setFolderInfo() belong to a tree that is gone.
    if (job && job->property(listingGenerationProperty) != property(listingGenerationProperty))
        return;
    // Setting texts, data and check states below emits itemChanged. While this flag is set
    // slotItemChanged() ignores it, so filling the tree is not taken for clicks of the user. The
    // rollback restores the flag on the early return too.
    const QScopedValueRollback<bool> inserting(_inserting, true);

    QTreeWidgetItem *root = _folderTree->topLevelItem(0);
    const QString prefix = listingPrefix();

    const bool hideHidden = _folderMan && _folderMan->folderPaths()->ignoreHiddenFiles();
    // Runs while the paths still carry the prefix, which isExcluded() gets as its base, and before
    // "/" is expanded below, so that excluded folders do not enter the black list.
    list.erase(std::remove_if(list.begin(), list.end(),
                   [&](const QString &path) { return _excludedFiles.isExcluded(path, prefix, hideHidden); }),
        list.end());

    // "Nothing below the folder" is spelled out as the first level, for example "a/" and "b/", so
    // that the user can tick one of them and leave the other out. The chosen folder's own path
    // becomes empty without the prefix and is skipped.
    if (_oldBlackList == QStringList(QStringLiteral("/"))) {
        _oldBlackList.clear();
        for (QString path : std::as_const(list)) {
            path.remove(prefix);
            if (!path.isEmpty())
                _oldBlackList.append(path);
        }
    }

    // The tree gets no root item here, so createBlackList() returns an empty list and
    // estimatedSize() returns -1.
    if (!root && list.size() <= 1) {
        showLoadingText(tr("No subfolders currently on the server."));
        return;
    }
    _loading->hide();

    // Inserting with sorting and updates on re-sorts the parent at every new item.
    _folderTree->setUpdatesEnabled(false);
    _folderTree->setSortingEnabled(false);

    if (!root) {
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        // The empty path marks the root: slotItemExpanded() starts no listing for it, since
        // refreshFolders() has already asked for that level.
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        if (job) {
            const qint64 size = job->_folderInfos.value(prefix).size;
            if (size >= 0) {
                root->setText(1, Utility::octetsToString(size));
                root->setData(1, Qt::UserRole, size);
            }
        }
    }

    Utility::sortFilenames(list);
    for (QString path : std::as_const(list)) {
        const qint64 size = job ? job->_folderInfos.value(path).size : 0;
        path.remove(prefix);
        // With "a/" encrypted, "a/" itself is longer than no entry and stays, while "a/b/" is left
        // out. The trailing slash in the entry keeps "ab/" from matching.
        const bool insideEncrypted = std::any_of(_encryptedPaths.cbegin(), _encryptedPaths.cend(),
            [&path](const QString &encrypted) { return encrypted.size() < path.size() && path.startsWith(encrypted); });
        if (insideEncrypted)
            continue;
        // "a/b/" splits into "a", "b" and an empty part, which is dropped. The chosen folder
        // itself comes down to no parts at all and is skipped.
        QStringList parts = path.split(QLatin1Char('/'));
        if (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        if (parts.isEmpty())
            continue;
        if (!path.endsWith(QLatin1Char('/')))
            path.append(QLatin1Char('/'));
        recursiveInsert(root, parts, path, size);
    }

    // The root was created as checked and slotItemChanged() is muted during the filling, so the
    // state that follows from the children has to be set by hand.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }

    // Turning sorting on again sorts the tree once by the current column, which places the new
    // items.
    _folderTree->setSortingEnabled(true);
    _folderTree->setUpdatesEnabled(true);
    root->setExpanded(true);
}

void SelectiveSyncWidget::recursiveInsert(
    QTreeWidgetItem *parent, QStringList pathTrail, const QString &path, qint64 size)
{
    // The trail has been walked to its end, so `parent` is the item of the path itself. The path
    // is stored without its slash, which createBlackList() adds again.
    if (pathTrail.isEmpty()) {
        QString relative = path;
        if (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        parent->setToolTip(0, relative);
        parent->setData(0, Qt::UserRole, relative);
        return;
    }

    // Not to be used after the recursive call below, which may add an entry to the same hash and
    // thereby move this one.
    auto &children = _childrenByName[parent];
    QTreeWidgetItem *item = children.value(pathTrail.first());
    // An item found by name keeps its check state and size, so that listing a level again on a
    // second expansion does not undo what the user has chosen.
    if (!item) {
        item = new SelectiveSyncTreeViewItem(parent);
        if (parent->checkState(0) == Qt::Checked || parent->checkState(0) == Qt::PartiallyChecked) {
            item->setCheckState(0, Qt::Checked);
            // With the black list "a/b/", the item "a/" becomes partially checked and "a/b/"
            // unchecked. The loop runs on after a partial match, because an exact match further
            // down the list outweighs it.
            for (const QString &entry : std::as_const(_oldBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                if (entry.startsWith(path))
                    item->setCheckState(0, Qt::PartiallyChecked);
            }
        } else {
            item->setCheckState(0, Qt::Unchecked);
        }
        item->setIcon(0, _folderIcon);
        item->setText(0, pathTrail.first());
        if (size >= 0) {
            item->setText(1, Utility::octetsToString(size));
            item->setData(1, Qt::UserRole, size);
        }
        // Whether the folder has subfolders is unknown until it is listed, and without the
        // indicator the user could not expand it to start that listing.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        children.insert(pathTrail.first(), item);
    }

    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path, size);
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    if (sender() != _firstListing)
        return;
    // A missing folder is told apart from other failures, so that the receiver of
    // listingFinished() can treat it as empty.
    const bool notFound = reply->error() == QNetworkReply::ContentNotFoundError;
    showLoadingText(notFound ? tr("No subfolders currently on the server.")
                             : tr("An error occurred while loading the list of sub folders."));
    setListingState(notFound ? ListingState::NotFound : ListingState::Failed);
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const ListingProperties &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) != QLatin1String("1"))
        return;
    QString relative = path;
    relative.remove(listingPrefix());
    if (relative.isEmpty() || relative == QLatin1String("/"))
        return;
    _encryptedPaths.append(Utility::trailingSlashPath(relative));
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    const auto job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    if (job != _firstListing)
        return;
    // Adds up the entries that are not subfolders. Listings of expanded items are not connected
    // here, so the sum stays that of the chosen folder's own level.
    _rootFolderFilesSize = 0;
    for (auto it = job->_folderInfos.cbegin(); it != job->_folderInfos.cend(); ++it) {
        if (!subfolders.contains(it.key()))
            _rootFolderFilesSize += it->size;
    }
}

void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty())
        return;
    QString prefix;
    if (!_folderPath.isEmpty())
        prefix = _folderPath + QLatin1Char('/');
    // For the folder "Photos" and the item "2024" this lists "Photos/2024". Encryption is not
    // asked for again: the paths gathered by the first listing filter what lies below an encrypted
    // folder.
    auto job = new LsColJob(_account, prefix + dir);
    job->setProperties({QByteArrayLiteral("resourcetype"), vuName("size")});
    job->setProperty(listingGenerationProperty, property(listingGenerationProperty));
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || _inserting)
        return;

    // setCheckState() emits itemChanged, so this slot runs again for the parents and children it
    // changes and the state spreads through the tree; the comparisons before the calls end that
    // recursion. The three blocks read the state anew instead of forming an else chain, as an
    // earlier block may have changed it.
    if (item->checkState(0) == Qt::Checked) {
        QTreeWidgetItem *parent = item->parent();
        // Example: "a" is checked, "b" is not and their parent is partial. Ticking "b" leaves no
        // unchecked child, so the parent becomes checked. Below an unchecked parent with other
        // unchecked children it becomes partial instead.
        if (parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    allChecked = false;
                    break;
                }
            }
            if (allChecked)
                parent->setCheckState(0, Qt::Checked);
            else if (parent->checkState(0) == Qt::Unchecked)
                parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked)
                item->child(i)->setCheckState(0, Qt::Checked);
        }
    }

    if (item->checkState(0) == Qt::Unchecked) {
        QTreeWidgetItem *parent = item->parent();
        // A parent that is already partial stays so even when its last child is unchecked; its
        // black list then names the children and not the parent.
        if (parent && parent->checkState(0) == Qt::Checked)
            parent->setCheckState(0, Qt::PartiallyChecked);
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked)
                item->child(i)->setCheckState(0, Qt::Unchecked);
        }
        // The root stands for the chosen folder itself, which is never left out as a whole.
        if (!parent)
            item->setCheckState(0, Qt::PartiallyChecked);
    }

    if (item->checkState(0) == Qt::PartiallyChecked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::PartiallyChecked)
            parent->setCheckState(0, Qt::PartiallyChecked);
    }
}

QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    // There is no root before the first listing has arrived or when it brought no subfolders.
    if (!root)
        return {};

    // Example: with "a" unchecked and "b" partial, holding "c" unchecked and "d" checked, the
    // result is "a/" and "b/c/". An unchecked item stands for its whole subtree, so its children
    // are not visited.
    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return {root->data(0, Qt::UserRole).toString() + QLatin1Char('/')};
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root->childCount()) {
        for (int i = 0; i < root->childCount(); ++i)
            result += createBlackList(root->child(i));
    } else {
        // Never listed below: what was excluded there stays excluded.
        const QString path = root->data(0, Qt::UserRole).toString();
        for (const QString &entry : _oldBlackList) {
            if (entry.startsWith(path))
                result += entry;
        }
    }
    return result;
}

qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return -1;

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return root->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }

    // A partial folder that was not expanded has an unknown selected share, so no number can be
    // given.
    if (!root->childCount())
        return -1;
    qint64 result = 0;
    for (int i = 0; i < root->childCount(); ++i) {
        const qint64 size = estimatedSize(root->child(i));
        // One unknown part makes the whole sum unknown: 500, 0 and -1 give -1, not 499.
        if (size < 0)
            return size;
        result += size;
    }
    return result + _rootFolderFilesSize;
}

} // namespace Qiv

#include "moc_selectivesyncwidget.cpp"
