// The local paths a run walks (all, or the listed ones), and the files this client wrote itself
// lately (the touched files, which its TouchedFileLog holds).
#include "engine/syncengine.h"
#include "engine/syncengine_p.h"

#include <QLoggingCategory>
#include <QStringList>
#include <iterator>
#include <utility>

namespace Qiv {

namespace {
/// Whether the character right after a path prefix separates it from what follows: "/", or any
/// character below it, so that "A.txt" and "A b" count as lying inside "A" as "A/b" does.
bool separatesPrefix(const QString &path, qsizetype prefixLength)
{
    return path.at(prefixLength) <= u'/';
}
} // namespace

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _d->_discoveryStyle = style;
    _d->_pathsToDiscoverLocally = std::move(paths);
    if (lcEngine().isDebugEnabled() && !_d->_pathsToDiscoverLocally.empty()) {
        qCDebug(lcEngine) << "paths to discover locally"
                          << QStringList(_d->_pathsToDiscoverLocally.cbegin(), _d->_pathsToDiscoverLocally.cend());
    }

    // A path inside another one is walked anyway: keep the outermost ones only.
    QString outer;
    for (auto it = _d->_pathsToDiscoverLocally.begin(); it != _d->_pathsToDiscoverLocally.end();) {
        if (!outer.isNull() && it->startsWith(outer) && (outer.endsWith(u'/') || separatesPrefix(*it, outer.size()))) {
            it = _d->_pathsToDiscoverLocally.erase(it);
        } else {
            outer = *it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_d->_discoveryStyle == LocalDiscoveryEnums::FilesystemOnly)
        return true;

    // The listed paths starting with the path sort right from it on: the path itself, or folders
    // below it (the path leads to them).
    auto it = _d->_pathsToDiscoverLocally.lower_bound(path);
    if (it != _d->_pathsToDiscoverLocally.end() && it->startsWith(path)) {
        if (path.isEmpty() || it->size() == path.size())
            return true;
        for (; it != _d->_pathsToDiscoverLocally.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == u'/')
                return true;
        }
    } else if (it != _d->_pathsToDiscoverLocally.begin()) {
        // A listed path that the path lies inside sorts right before it.
        const QString &listed = *std::prev(it);
        if (path.startsWith(listed)
            && (listed.endsWith(u'/') || (path.size() > listed.size() && separatesPrefix(path, listed.size()))))
            return true;
    }
    qCDebug(lcEngine) << path << "no local discovery needed";
    return false;
}

void SyncEngine::slotAddTouchedFile(const QString &fileName)
{
    _d->_touchedFiles.add(fileName);
}

bool SyncEngine::wasFileTouched(const QString &fileName) const
{
    return _d->_touchedFiles.wasTouched(fileName);
}

std::optional<LocalItemIdentity> SyncEngine::placedItem(const QString &fileName) const
{
    return _d->_touchedFiles.placedItem(fileName);
}

void SyncEngine::slotClearTouchedFiles()
{
    _d->_touchedFiles.clear();
}

} // namespace Qiv
