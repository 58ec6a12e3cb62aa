#include "invariantcheck.h"

#include "utility.h"

#include <QCryptographicHash>
#include <QSet>

namespace Qiv::Testing {

namespace {

/// Whether the path names a conflict copy (a file or a folder).
bool isConflictCopy(const QByteArray &path)
{
    return Utility::isConflictFile(QString::fromUtf8(path.endsWith('/') ? path.chopped(1) : path));
}

/// Whether the path is a conflict copy or lies in a folder that is one.
bool inConflictCopy(const QByteArray &path)
{
    const QList<QByteArray> segments = path.split('/');
    return std::any_of(segments.cbegin(), segments.cend(), isConflictCopy);
}

/// Whether a folder of the tree holds conflict copies and, beside them, only folders: the client
/// keeps such a folder for the copies it does not upload when the other side removed the folder.
bool holdsOnlyConflictCopies(const FileTree &tree, const QByteArray &folder)
{
    bool holdsCopies = false;
    for (auto it = tree.nodes().upperBound(folder); it != tree.nodes().cend() && it.key().startsWith(folder); ++it) {
        if (inConflictCopy(it.key()))
            holdsCopies = true;
        else if (it.value().type == FileTree::Node::Type::File)
            return false;
    }
    return holdsCopies;
}

/// The path a conflict copy, or a copy inside a folder's conflict copy, was made from: every
/// segment that is a conflict copy's name given its base name.
QByteArray originOfCopy(const QByteArray &path)
{
    QList<QByteArray> segments = path.split('/');
    for (QByteArray &segment : segments) {
        if (isConflictCopy(segment))
            segment = Utility::conflictFileBaseNameFromPattern(segment);
    }
    return segments.join('/');
}

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

QString shown(const QByteArray &path)
{
    return FileTree::displayPath(path);
}

/// The contents of a tree's files, those in conflict copies apart, and its conflict copies by path
/// (the SHA-1 of a file, empty for a folder).
struct Files
{
    explicit Files(const FileTree &tree)
    {
        for (auto it = tree.nodes().cbegin(); it != tree.nodes().cend(); ++it) {
            const bool isFile = it.value().type == FileTree::Node::Type::File;
            if (isFile)
                (inConflictCopy(it.key()) ? conflictContents : contents).insert(it.value().sha1);
            if (isConflictCopy(it.key()))
                conflictCopies.insert(it.key(), isFile ? it.value().sha1 : QByteArray());
        }
    }
    QSet<QByteArray> contents;
    QSet<QByteArray> conflictContents;
    QMap<QByteArray, QByteArray> conflictCopies;
};

/// A node as a short text: its type and, for a file, the start of its SHA-1.
QString nodeText(const FileTree::Node *node)
{
    if (!node)
        return QStringLiteral("nothing");
    if (node->type != FileTree::Node::Type::File)
        return QStringLiteral("a folder");
    return QStringLiteral("%1 bytes %2 \"%3\"")
        .arg(node->size)
        .arg(QString::fromLatin1(node->sha1.toHex().left(8)),
            QString::fromUtf8(node->head.left(node->head.indexOf('\n'))));
}

const FileTree::Node *nodeAt(const FileTree &tree, const QByteArray &path)
{
    for (const QByteArray &key : {path, QByteArray(path + '/')}) {
        const auto found = tree.nodes().constFind(key);
        if (found != tree.nodes().cend())
            return &found.value();
    }
    return nullptr;
}

/// The entry at the path with everything in it, a line per entry (path, type, SHA-1); empty when
/// there is none.
QStringList entryLines(const FileTree &tree, const QByteArray &path)
{
    QStringList lines;
    for (auto it = tree.nodes().lowerBound(path); it != tree.nodes().cend() && it.key().startsWith(path); ++it) {
        const QByteArray below = it.key().mid(path.size());
        if (below.isEmpty() || below.startsWith('/'))
            lines.append(QStringLiteral("%1 %2 %3")
                             .arg(shown(it.key()))
                             .arg(int(it.value().type))
                             .arg(QString::fromLatin1(it.value().sha1.toHex())));
    }
    return lines;
}

/// Whether a change takes away a folder above the path: moves, removes or replaces it by a file.
bool takesAwayFolderAbove(const Event &event, const QByteArray &path)
{
    using Kind = Event::Kind;
    return (event.kind == Kind::Move || event.kind == Kind::Remove || event.kind == Kind::FolderToFile)
        && path.startsWith(QByteArray(event.path + '/'));
}

} // namespace

InvariantCheck::InvariantCheck(const CheckScenario &scenario, const QList<SideChange> &changes,
    const QList<RefusedMove> &refusedMoves, const QList<Listing> &listings)
    : _scenario(scenario)
{
    std::copy_if(changes.cbegin(), changes.cend(), std::back_inserter(_made),
        [](const SideChange &change) { return change.made; });
    const auto madeBefore = [&changes](qsizetype tried) {
        return std::count_if(
            changes.cbegin(), changes.cbegin() + tried, [](const SideChange &change) { return change.made; });
    };
    for (RefusedMove refused : refusedMoves) {
        refused.changesBefore = madeBefore(refused.changesBefore);
        _refusedMoves.append(refused);
    }
    for (Listing listing : listings) {
        listing.changesBefore = madeBefore(listing.changesBefore);
        _listings.append(listing);
    }
}

QList<QByteArray> InvariantCheck::namesOf(const QByteArray &path) const
{
    QList<QByteArray> names = {path};
    // Each move leads one step back; moves of moved entries take as many steps.
    for (int step = 0; step < _made.size(); ++step) {
        const qsizetype known = names.size();
        for (const SideChange &change : _made) {
            if (change.event.kind != Event::Kind::Move)
                continue;
            const QByteArray &to = change.event.target;
            for (qsizetype i = 0; i < known; ++i) {
                const QByteArray &name = names[i];
                if (name != to && !name.startsWith(QByteArray(to + '/')))
                    continue;
                const QByteArray before = change.event.path + name.mid(to.size());
                if (!names.contains(before))
                    names.append(before);
            }
        }
        if (names.size() == known)
            break;
    }
    return names;
}

bool InvariantCheck::concerns(const SideChange &change, const QByteArray &path, Reach reach) const
{
    const QList<QByteArray> names = namesOf(path);
    for (const QByteArray &changedPath : {change.event.path, change.event.target}) {
        if (changedPath.isEmpty())
            continue;
        // A side names what it changes after its own moves, not the other side's: the change and
        // the path meet at a name that both had.
        const QList<QByteArray> changedNames = namesOf(changedPath);
        for (const QByteArray &changed : changedNames) {
            const bool concerned = std::any_of(names.cbegin(), names.cend(), [&](const QByteArray &name) {
                if (changed == name || changed.startsWith(QByteArray(name + '/')))
                    return true;
                // A folder above that moved keeps the entry as it was.
                return name.startsWith(QByteArray(changed + '/'))
                    && (reach == Reach::AlsoMovedFolders || change.event.kind != Event::Kind::Move);
            });
            if (concerned)
                return true;
        }
    }
    return false;
}

bool InvariantCheck::touched(Side side, const QByteArray &path, Reach reach) const
{
    return std::any_of(_made.cbegin(), _made.cend(),
        [&](const SideChange &change) { return change.event.side == side && concerns(change, path, reach); });
}

bool InvariantCheck::touchedLater(qsizetype after, const QByteArray &path) const
{
    return std::any_of(_made.cbegin() + after + 1, _made.cend(),
        [&](const SideChange &change) { return concerns(change, path, Reach::AlsoMovedFolders); });
}

bool InvariantCheck::seenByDiscovery(qsizetype at, const RefusedMove &refused) const
{
    const Event &event = _made[at].event;
    if (event.trigger.moment == Trigger::Moment::BeforeRuns)
        return true;
    const qsizetype slash = event.path.lastIndexOf('/');
    const QByteArray holder = slash < 0 ? QByteArray() : event.path.left(slash);
    const auto beforeRefusal = _listings.cbegin() + std::min(refused.listingsBefore, _listings.size());
    return std::any_of(_listings.cbegin(), beforeRefusal, [&](const Listing &listing) {
        return listing.run == event.trigger.run && listing.changesBefore > at
            && (listing.path == holder || listing.path == event.path);
    });
}

QByteArray InvariantCheck::moved(
    QByteArray path, qsizetype after, qsizetype before, const std::function<bool(qsizetype)> &follows) const
{
    for (qsizetype i = after + 1; i < before; ++i) {
        const Event &change = _made[i].event;
        if (change.kind == Event::Kind::Move && follows(i)
            && (path == change.path || path.startsWith(QByteArray(change.path + '/'))))
            path = change.target + path.mid(change.path.size());
    }
    return path;
}

bool InvariantCheck::undoneAfterRefusal(qsizetype at, const FileTree &local, const FileTree &server) const
{
    const Event &move = _made[at].event;
    if (move.side != Side::Local || move.kind != Event::Kind::Move)
        return false;
    const QStringList entry = entryLines(local, move.path);
    if (entry.isEmpty() || entry != entryLines(server, move.path))
        return false;
    return std::any_of(_refusedMoves.cbegin(), _refusedMoves.cend(), [&](const RefusedMove &refused) {
        if (refused.run < 0 || refused.changesBefore <= at)
            return false;
        // Here the destination took the local moves of folders above it and the server's that the
        // run had seen and carried out before the MOVE.
        const QByteArray here = moved(move.target, at, refused.changesBefore,
            [&](qsizetype i) { return _made[i].event.side == Side::Local || seenByDiscovery(i, refused); });
        if (refused.from != move.path || refused.to != here)
            return false;
        for (qsizetype other = at + 1; other < refused.changesBefore; ++other) {
            const Event &change = _made[other].event;
            if (change.side != Side::Server || change.trigger.run != refused.run)
                continue;
            // The server names the destination after its own moves of folders above it.
            const QByteArray there
                = moved(move.target, at, other, [this](qsizetype i) { return _made[i].event.side == Side::Server; });
            if (takesAwayFolderAbove(change, there) && !seenByDiscovery(other, refused))
                return true;
        }
        return false;
    });
}

QList<Violation> InvariantCheck::check(const FileTree &local, const FileTree &server) const
{
    QList<Violation> violations;
    const Files localFiles(local);
    const Files serverFiles(server);

    // Both sides the same, conflict copies apart.
    QSet<QByteArray> paths;
    for (const FileTree *tree : {&local, &server}) {
        for (auto it = tree->nodes().cbegin(); it != tree->nodes().cend(); ++it) {
            if (!inConflictCopy(it.key()))
                paths.insert(it.key());
        }
    }
    QList<QByteArray> sorted = paths.values();
    std::sort(sorted.begin(), sorted.end());
    for (const QByteArray &path : std::as_const(sorted)) {
        const auto found = local.nodes().constFind(path);
        const auto foundThere = server.nodes().constFind(path);
        const FileTree::Node *here = found == local.nodes().cend() ? nullptr : &found.value();
        const FileTree::Node *there = foundThere == server.nodes().cend() ? nullptr : &foundThere.value();
        const FileTree::Node *only = here ? here : there;
        if ((!here || !there) && only->type == FileTree::Node::Type::Folder
            && holdsOnlyConflictCopies(here ? local : server, path))
            continue;
        if (!here || !there || here->type != there->type || here->sha1 != there->sha1)
            violations.append({QStringLiteral("sides differ"),
                QStringLiteral("%1: local %2, server %3").arg(shown(path), nodeText(here), nodeText(there))});
    }

    // Every version kept that no later change let go.
    QSet<QByteArray> written;
    for (qsizetype i = 0; i < _made.size(); ++i) {
        const SideChange &change = _made[i];
        if (change.written.isEmpty())
            continue;
        const QByteArray version = sha1(change.written);
        written.insert(version);
        // The synced version put back (cp -p from a backup) is the recorded file again, no new
        // version: a change on the other side may replace it.
        if (change.event.kind == Event::Kind::RestoreOlder
            && change.written == _scenario.startContent(change.event.path))
            continue;
        const bool letGo = std::any_of(_made.cbegin() + i + 1, _made.cend(),
            [&](const SideChange &later) { return later.replaced.contains(version); });
        if (letGo)
            continue;
        const QByteArray path
            = change.event.kind == Event::Kind::FileToFolder ? change.event.target : change.event.path;
        const QString what = QStringLiteral("the version \"%1\" written at %2 by change %3")
                                 .arg(QString::fromUtf8(change.written.left(change.written.indexOf('\n'))), shown(path))
                                 .arg(change.event.index);
        const bool inConflictCopies
            = localFiles.conflictContents.contains(version) || serverFiles.conflictContents.contains(version);
        if (!inConflictCopies && (!localFiles.contents.contains(version) || !serverFiles.contents.contains(version))) {
            violations.append({QStringLiteral("lost"),
                QStringLiteral("%1 is %2")
                    .arg(what,
                        localFiles.contents.contains(version)        ? QStringLiteral("not on the server")
                            : serverFiles.contents.contains(version) ? QStringLiteral("not in the local folder")
                                                                     : QStringLiteral("on neither side"))});
            continue;
        }
        const Side other = change.event.side == Side::Local ? Side::Server : Side::Local;
        if (touched(other, path) || touchedLater(i, path))
            continue;
        const FileTree::Node *atName = nodeAt(local, path);
        const bool inItsConflictCopy = std::any_of(
            localFiles.conflictCopies.keyValueBegin(), localFiles.conflictCopies.keyValueEnd(), [&](const auto &entry) {
                return entry.second == version && Utility::conflictFileBaseNameFromPattern(entry.first) == path;
            });
        if (!inItsConflictCopy && (!atName || atName->sha1 != version))
            violations.append({QStringLiteral("misplaced"),
                QStringLiteral("%1 is not at its name (which holds %2)").arg(what, nodeText(atName))});
    }

    // Start files nobody touched are as they were.
    for (const auto &file : std::as_const(_scenario.startFiles)) {
        if (touched(Side::Local, file.path) || touched(Side::Server, file.path))
            continue;
        for (const FileTree *tree : {&local, &server}) {
            const FileTree::Node *node = nodeAt(*tree, file.path);
            if (!node || node->sha1 != sha1(file.content))
                violations.append({QStringLiteral("untouched file changed"),
                    QStringLiteral("%1 on the %2 holds %3")
                        .arg(shown(file.path), tree == &local ? QStringLiteral("local side") : QStringLiteral("server"),
                            nodeText(node))});
        }
    }

    // What one side deleted or moved away, untouched by the other, stays away.
    for (qsizetype i = 0; i < _made.size(); ++i) {
        const Event &event = _made[i].event;
        if (event.kind != Event::Kind::Remove && event.kind != Event::Kind::Move)
            continue;
        const Side other = event.side == Side::Local ? Side::Server : Side::Local;
        if (touched(other, event.path) || touchedLater(i, event.path))
            continue;
        // A case-only rename is one name on a file system that ignores case.
        if (event.kind == Event::Kind::Move && event.path.toLower() == event.target.toLower())
            continue;
        if (undoneAfterRefusal(i, local, server))
            continue;
        for (const FileTree *tree : {&local, &server}) {
            if (const FileTree::Node *node = nodeAt(*tree, event.path))
                violations.append({QStringLiteral("came back"),
                    QStringLiteral("%1, which change %2 took away, is on the %3 again: %4")
                        .arg(shown(event.path))
                        .arg(event.index)
                        .arg(
                            tree == &local ? QStringLiteral("local side") : QStringLiteral("server"), nodeText(node))});
        }
    }

    // Conflict copies only of true conflicts, holding a version a change wrote or one of the start
    // tree's that a move brought to the conflicting name.
    QSet<QByteArray> startVersions;
    for (const auto &file : std::as_const(_scenario.startFiles))
        startVersions.insert(sha1(file.content));
    QMap<QByteArray, QByteArray> conflictCopies = localFiles.conflictCopies;
    conflictCopies.insert(serverFiles.conflictCopies);
    for (auto it = conflictCopies.cbegin(); it != conflictCopies.cend(); ++it) {
        const bool isFolder = it.value().isEmpty();
        const QByteArray base = Utility::conflictFileBaseNameFromPattern(isFolder ? it.key().chopped(1) : it.key());
        const FileTree::Node *atName = nodeAt(local, base);
        if (!isFolder && atName && atName->sha1 == it.value())
            violations.append({QStringLiteral("conflict copy equals the file"), shown(it.key())});
        const QByteArray origin = originOfCopy(base);
        if (!touched(Side::Local, origin, Reach::OwnChanges) || !touched(Side::Server, origin, Reach::OwnChanges))
            violations.append({QStringLiteral("false conflict"),
                QStringLiteral("%1, though only one side changed %2").arg(shown(it.key()), shown(origin))});
        else if (!isFolder && !written.contains(it.value()) && !startVersions.contains(it.value()))
            violations.append({QStringLiteral("false conflict"),
                QStringLiteral("%1 holds a version that no change wrote").arg(shown(it.key()))});
    }
    return violations;
}

} // namespace Qiv::Testing
