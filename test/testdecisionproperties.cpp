// The sync decision alone, checked at random: a generated tree synced once, then changed on the
// server and here with every kind of change a user or another client makes, and in the first run a
// listing that fails, an upload whose answer is lost or a download left without its record (the
// journal's entries of these are given when the decision asks for them); the decision of every
// path, walked as discovery walks (parents before children), is carried out on a model of the two
// sides, run after run until no decision is left. Then the rules of a sync hold: both sides hold the
// same tree, no version written on one side is lost (it is at its name or in a conflict copy), a
// conflict copy exists only where both sides changed the path and differs from the file at the name,
// a deletion against no change does not come back, an untouched file is as it was.
//
// Without arguments, fixed seeds run as Qt Test functions. With --seed N, --count N and --duration S
// (seconds) it checks the cases from seed N on and prints every failing seed with its case shrunk to
// the changes that still make it fail (--keep i,j,... runs a seed with only those changes).
#include "discovery/syncdecision.h"

#include <QTest>
#include <map>
#include <random>
#include <set>

using namespace Qiv;
using namespace Qiv::SyncDecision;
using namespace TirvoEnums;

namespace {

constexpr qint64 t0 = 1700000000;
constexpr qint64 nsecPerSec = 1000000000;
/// A run that still decides something after this many runs does not end.
constexpr int maximumRuns = 8;

/// Orders paths so that a folder comes right before what it holds.
struct PathOrder
{
    bool operator()(const QByteArray &a, const QByteArray &b) const
    {
        const qsizetype length = std::min(a.size(), b.size());
        for (qsizetype i = 0; i < length; ++i) {
            if (a[i] != b[i])
                return a[i] == '/' || (b[i] != '/' && a[i] < b[i]);
        }
        return a.size() < b.size();
    }
};

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

/// Whether `path` is `folder` or below it ("" holds everything).
bool isAtOrBelow(const QByteArray &path, const QByteArray &folder)
{
    return folder.isEmpty() || path == folder || (path.startsWith(folder) && path[folder.size()] == '/');
}

QByteArray checksumOf(int version)
{
    return "SHA1:v" + QByteArray::number(version);
}

/// An entry of one side. Content is a version id: equal ids are equal content.
struct Node
{
    bool isDirectory = false;
    int version = 0;
    qint64 size = 0;
    qint64 modtime = 0;
    // Local only.
    qint64 modtimeNsec = 0;
    qint64 changeTimeNsec = 0;
    quint64 inode = 0;
    // Server only.
    int etag = 0;
    int fileId = 0;
    bool hasChecksum = true;
};

using Tree = std::map<QByteArray, Node, PathOrder>;

/// The journal's record of a path; `version` is the content its checksum names.
struct Record
{
    RecordFacts facts;
    int version = 0;
};

enum class Side { Local, Server };

/// A change made on one side before the runs. Its parameters are drawn when the case is made, so
/// that any subset of a case's changes is a case too (a change whose entry is gone is not made).
struct Change
{
    enum class Kind {
        EditNewTime,
        EditKeepingTime,
        EditKeepingTimeNewInode,
        Touch,
        RestoreOlder,
        CreateFile,
        CreateFolder,
        Move,
        Remove,
        FileToFolder,
        FolderToFile,
        // Agitations of the first run.
        FailListing,
        /// The upload of the file reaches the server, its answer is lost: no record is written.
        LoseReply,
        /// The client ends once the download of the file is in place, before its record is written.
        KillAfterDownload,
    };
    Kind kind = Kind::EditNewTime;
    Side side = Side::Local;
    QByteArray path;
    /// A move's destination; the file made inside the folder by FileToFolder.
    QByteArray target;
    int version = 0;
    qint64 size = 0;
    qint64 modtime = 0;
    bool hasChecksum = true;
};

const char *kindName(Change::Kind kind)
{
    static const char *const names[] = {"edit-new-time", "edit-keeping-size-and-time",
        "edit-keeping-size-and-time-new-inode", "touch", "restore-older", "create-file", "create-folder", "move",
        "remove", "file-to-folder", "folder-to-file", "fail-listing", "lose-reply", "kill-after-download"};
    return names[int(kind)];
}

QByteArray describe(const Change &change)
{
    QByteArray text = QByteArray(change.side == Side::Local ? "local " : "server ") + kindName(change.kind) + ' '
        + (change.path.isEmpty() ? QByteArray("/") : change.path);
    if (!change.target.isEmpty())
        text += " -> " + change.target;
    if (change.version != 0) {
        text += QStringLiteral(" (v%1, %2 bytes, t0%3%4)")
                    .arg(change.version)
                    .arg(change.size)
                    .arg(change.modtime >= t0 ? "+" : "")
                    .arg(change.modtime - t0)
                    .toUtf8();
    }
    return text;
}

/// A file of a side that a conflict put aside.
struct ConflictCopy
{
    /// The path both sides changed (a folder above the file when a folder was put aside).
    QByteArray origin;
    /// Where the file was.
    QByteArray path;
    int version = 0;
};

/// One generated case: the synced start and the changes of both sides.
struct Case
{
    Tree base;
    /// The version each file of the start had before: what RestoreOlder puts back, with its time.
    std::map<QByteArray, Node, PathOrder> older;
    /// Start files whose record was written before local times were kept.
    std::set<QByteArray> recordsWithoutTimes;
    std::set<QByteArray> recordsWithoutChecksum;
    QList<Change> changes;
};

/// The two sides, the journal and the clocks.
struct World
{
    explicit World(const Case &theCase)
    {
        for (const auto &[path, node] : theCase.base) {
            local[path] = node;
            server[path] = node;
            Record record = recordOf(path, node.etag);
            if (theCase.recordsWithoutTimes.count(path)) {
                record.facts.modtimeNsec = 0;
                record.facts.changeTimeNsec = 0;
            }
            if (theCase.recordsWithoutChecksum.count(path))
                record.facts.checksumHeader.clear();
            records[path] = record;
        }
        recordRootEtag = serverRootEtag;
    }

    Tree local;
    Tree server;
    std::map<QByteArray, Record, PathOrder> records;
    /// The journal's entries of uploads whose answer was lost: the local file as it was sent.
    Tree uploads;
    /// The journal's entries of downloads put in place without a record: the version placed.
    std::map<QByteArray, int, PathOrder> placed;
    QList<ConflictCopy> conflictCopies;
    int serverRootEtag = 1;
    int recordRootEtag = 1;
    int nextEtag = 1000;
    int nextFileId = 1000;
    quint64 nextInode = 1000;
    qint64 nowNsec = (t0 + 500) * nsecPerSec;

    /// What the journal records of a path both sides hold alike.
    [[nodiscard]] Record recordOf(const QByteArray &path, int etag) const
    {
        const Node &here = local.at(path);
        const Node &there = server.at(path);
        Record record;
        RecordFacts &facts = record.facts;
        facts.present = true;
        facts.type = here.isDirectory ? ItemTypeDirectory : ItemTypeFile;
        facts.size = here.isDirectory ? 0 : here.size;
        facts.modtime = here.modtime;
        facts.inode = here.inode;
        facts.modtimeNsec = here.modtimeNsec;
        facts.changeTimeNsec = here.changeTimeNsec;
        facts.etag = QByteArray::number(etag);
        facts.fileId = QByteArray::number(there.fileId);
        if (!here.isDirectory)
            facts.checksumHeader = checksumOf(here.version);
        record.version = here.version;
        return record;
    }

    /// The record that the lost answer of the path's upload would have written.
    [[nodiscard]] Record recordOfUpload(const QByteArray &path) const
    {
        const Node &sent = uploads.at(path);
        const Node &there = server.at(path);
        Record record;
        RecordFacts &facts = record.facts;
        facts.present = true;
        facts.size = sent.size;
        facts.modtime = sent.modtime;
        facts.inode = sent.inode;
        facts.modtimeNsec = sent.modtimeNsec;
        facts.changeTimeNsec = sent.changeTimeNsec;
        facts.etag = QByteArray::number(there.etag);
        facts.fileId = QByteArray::number(there.fileId);
        facts.checksumHeader = checksumOf(sent.version);
        record.version = sent.version;
        return record;
    }

    /// A write on the server gives the entry and every folder above it a new etag.
    void touchServer(const QByteArray &path)
    {
        for (QByteArray folder = path; !folder.isEmpty(); folder = parentOf(folder)) {
            if (auto it = server.find(folder); it != server.end())
                it->second.etag = ++nextEtag;
        }
        serverRootEtag = ++nextEtag;
    }

    qint64 tick() { return nowNsec += 1000003; }

    /// Removes the path and what is below it from a tree or a journal table.
    template<typename Map>
    static void removeBelow(Map &map, const QByteArray &path)
    {
        for (auto it = map.lower_bound(path); it != map.end() && isAtOrBelow(it->first, path);)
            it = map.erase(it);
    }
    /// Whether every folder above the path is a folder on the side (missing ones are made).
    bool makeFolders(Tree &tree, const QByteArray &path, Side side)
    {
        const QByteArray parent = parentOf(path);
        if (parent.isEmpty())
            return true;
        if (auto it = tree.find(parent); it != tree.end())
            return it->second.isDirectory;
        if (!makeFolders(tree, parent, side))
            return false;
        Node folder;
        folder.isDirectory = true;
        placeNew(tree, parent, folder, side);
        return true;
    }
    /// Puts a node written now at the path, with the side's identity fields.
    void placeNew(Tree &tree, const QByteArray &path, Node node, Side side)
    {
        if (side == Side::Local) {
            node.inode = ++nextInode;
            node.changeTimeNsec = tick();
            if (node.modtimeNsec / nsecPerSec != node.modtime)
                node.modtimeNsec = node.modtime * nsecPerSec;
            tree[path] = node;
        } else {
            const auto old = tree.find(path);
            node.fileId = old != tree.end() ? old->second.fileId : ++nextFileId;
            tree[path] = node;
            touchServer(path);
        }
    }
};

/// Makes one change on its side, if its entry is still there; false when it is not made.
bool make(World &world, const Change &change)
{
    using Kind = Change::Kind;
    Tree &tree = change.side == Side::Local ? world.local : world.server;
    const bool isLocal = change.side == Side::Local;
    const auto it = tree.find(change.path);
    const bool exists = it != tree.end();
    const bool isFile = exists && !it->second.isDirectory;
    const bool parentIsFolder = parentOf(change.path).isEmpty()
        || (tree.count(parentOf(change.path)) && tree.at(parentOf(change.path)).isDirectory);
    const auto written = [&](Node node) {
        if (isLocal) {
            node.changeTimeNsec = world.tick();
            tree[change.path] = node;
        } else {
            node.hasChecksum = change.hasChecksum;
            tree[change.path] = node;
            world.touchServer(change.path);
        }
    };
    const auto freshFile = [&] {
        Node node;
        node.version = change.version;
        node.size = change.size;
        node.modtime = change.modtime;
        node.modtimeNsec = change.modtime * nsecPerSec + change.version % 997;
        node.hasChecksum = change.hasChecksum;
        return node;
    };
    switch (change.kind) {
    case Kind::EditNewTime:
    case Kind::RestoreOlder:
    case Kind::EditKeepingTime:
    case Kind::EditKeepingTimeNewInode:
    case Kind::Touch: {
        if (!isFile)
            return false;
        const bool keepsTime = change.kind == Kind::EditKeepingTime || change.kind == Kind::EditKeepingTimeNewInode;
        Node node = it->second;
        if (change.kind != Kind::Touch)
            node.version = change.version;
        if (change.kind == Kind::EditNewTime || change.kind == Kind::RestoreOlder)
            node.size = change.size;
        if (!keepsTime) {
            // A restored version has the whole second of its time; an edit or a touch a part of one.
            node.modtime = change.modtime;
            node.modtimeNsec = change.modtime * nsecPerSec + (change.kind == Kind::RestoreOlder ? 0 : 17);
        }
        if (change.kind == Kind::EditKeepingTimeNewInode && isLocal)
            node.inode = ++world.nextInode;
        written(node);
        return true;
    }
    case Kind::CreateFile:
        if (exists || !parentIsFolder)
            return false;
        world.placeNew(tree, change.path, freshFile(), change.side);
        return true;
    case Kind::CreateFolder:
        if (exists || !parentIsFolder)
            return false;
        {
            Node folder;
            folder.isDirectory = true;
            folder.modtime = change.modtime;
            world.placeNew(tree, change.path, folder, change.side);
        }
        return true;
    case Kind::Move: {
        const bool targetParentIsFolder = parentOf(change.target).isEmpty()
            || (tree.count(parentOf(change.target)) && tree.at(parentOf(change.target)).isDirectory);
        if (!exists || tree.count(change.target) || !targetParentIsFolder || isAtOrBelow(change.target, change.path))
            return false;
        Tree moved;
        for (auto at = tree.lower_bound(change.path); at != tree.end() && isAtOrBelow(at->first, change.path); ++at)
            moved[change.target + at->first.mid(change.path.size())] = at->second;
        World::removeBelow(tree, change.path);
        if (isLocal) {
            for (auto &[path, node] : moved) {
                node.changeTimeNsec = world.tick();
                tree[path] = node;
            }
        } else {
            world.touchServer(change.path);
            for (auto &[path, node] : moved) {
                tree[path] = node;
                world.touchServer(path);
            }
        }
        return true;
    }
    case Kind::Remove:
        if (!exists)
            return false;
        World::removeBelow(tree, change.path);
        if (!isLocal)
            world.touchServer(change.path);
        return true;
    case Kind::FileToFolder:
        if (!isFile)
            return false;
        tree.erase(change.path);
        {
            Node folder;
            folder.isDirectory = true;
            world.placeNew(tree, change.path, folder, change.side);
        }
        world.placeNew(tree, change.target, freshFile(), change.side);
        return true;
    case Kind::FolderToFile:
        if (!exists || isFile)
            return false;
        World::removeBelow(tree, change.path);
        world.placeNew(tree, change.path, freshFile(), change.side);
        return true;
    case Kind::FailListing:
        return change.path.isEmpty() || (exists && !isFile);
    case Kind::LoseReply:
    case Kind::KillAfterDownload:
        return isFile;
    }
    return false;
}

/// One path's decision in a run, with the facts it was made from.
struct Item
{
    QByteArray path;
    Facts facts;
    Decision decision;
    /// Left undone in this run (a folder above a failed listing keeps its record's etag).
    bool held = false;
};

/// A broken rule of a case.
struct Violation
{
    QByteArray rule;
    QByteArray path;
    QByteArray detail;
};

/// Runs the sync of a case's world until no decision is left, and checks the end.
class Checker
{
public:
    /// With `traced`, the decisions carried out are kept for trace().
    Checker(const Case &theCase, const QList<int> &keep, bool traced = false)
        : _case(theCase)
        , _world(theCase)
        , _traced(traced)
    {
        for (int index : keep) {
            const Change &change = theCase.changes.at(index);
            if (!make(_world, change))
                continue;
            _made.append(change);
            if (change.kind == Change::Kind::FailListing)
                _failingListings.insert(change.path);
            if (change.kind == Change::Kind::LoseReply || change.kind == Change::Kind::KillAfterDownload)
                _unrecordedTransfers.insert(change.path);
        }
        _changedLocal = _world.local;
        _changedServer = _world.server;
    }

    [[nodiscard]] QList<Violation> run()
    {
        QList<Violation> violations;
        int runs = 0;
        for (; runs < maximumRuns; ++runs) {
            const QList<Item> plan = this->plan(runs == 0, &violations);
            if (!violations.isEmpty())
                return violations;
            // A run whose listing failed is no end: the next one lists again.
            bool acted = _rootHeld;
            for (const Item &item : plan)
                acted
                    |= !item.held && (item.decision.instruction != TIRVO_INSTRUCTION_NONE || item.decision.staleRecord);
            if (!acted)
                break;
            apply(plan);
            _failingListings.clear();
            _unrecordedTransfers.clear();
            _rootHeld = false;
        }
        if (runs == maximumRuns) {
            violations.append({"termination", {}, QByteArray::number(maximumRuns) + " runs still decide something"});
            return violations;
        }
        check(&violations);
        return violations;
    }

    [[nodiscard]] QList<QByteArray> trace() const { return _trace; }

private:
    /// Decides every path of the world, parents before children.
    QList<Item> plan(bool firstRun, QList<Violation> *violations)
    {
        std::set<QByteArray, PathOrder> paths;
        for (const auto &entry : _world.local)
            paths.insert(entry.first);
        for (const auto &entry : _world.server)
            paths.insert(entry.first);
        for (const auto &entry : _world.records)
            paths.insert(entry.first);

        QList<Item> plan;
        // Folders whose server side the decision found as recorded: below them the record stands.
        std::set<QByteArray, PathOrder> notListed;
        std::set<QByteArray, PathOrder> failed;
        const auto listingFails = [&](const QByteArray &folder) {
            if (!firstRun || !_failingListings.count(folder))
                return false;
            failed.insert(folder);
            return true;
        };
        const bool rootListed = _world.serverRootEtag != _world.recordRootEtag;
        if (!rootListed)
            notListed.insert({});
        else
            listingFails({});
        for (const QByteArray &path : paths) {
            const QByteArray parent = parentOf(path);
            // What a failed listing held is decided as such; nothing below it is walked.
            const bool parentFailed = failed.count(parent);
            const bool belowFailed = std::any_of(
                failed.begin(), failed.end(), [&](const QByteArray &folder) { return isAtOrBelow(parent, folder); });
            if (belowFailed && !parentFailed)
                continue;
            Item item;
            item.path = path;
            Facts &facts = item.facts;
            const bool parentNotListed = notListed.count(parent);
            if (parentFailed) {
                facts.server.listing = ServerFacts::Listing::Failed;
            } else if (parentNotListed) {
                facts.server.listing = ServerFacts::Listing::NotListed;
            } else if (const auto it = _world.server.find(path); it != _world.server.end()) {
                const Node &node = it->second;
                facts.server.present = true;
                facts.server.isDirectory = node.isDirectory;
                facts.server.size = node.isDirectory ? 0 : node.size;
                facts.server.modtime = node.modtime;
                facts.server.etag = QByteArray::number(node.etag);
                facts.server.fileId = QByteArray::number(node.fileId);
                if (!node.isDirectory && node.hasChecksum)
                    facts.server.checksumHeader = checksumOf(node.version);
            }
            if (const auto it = _world.records.find(path); it != _world.records.end())
                facts.record = it->second.facts;
            if (const auto it = _world.local.find(path); it != _world.local.end()) {
                const Node &node = it->second;
                facts.local.present = true;
                facts.local.isDirectory = node.isDirectory;
                facts.local.type = node.isDirectory ? ItemTypeDirectory : ItemTypeFile;
                facts.local.size = node.isDirectory ? 0 : node.size;
                facts.local.modtime = node.modtime;
                facts.local.modtimeNsec = node.modtimeNsec;
                facts.local.changeTimeNsec = node.changeTimeNsec;
                facts.local.inode = node.inode;
            }
            // The journal's upload and download entries are looked up when the decision asks.
            facts.flags.placedKnown = false;
            facts.flags.uploadKnown = false;
            item.decision = decideReading(path, facts);
            if (item.decision.recordServerSide && !item.decision.needsFact()) {
                // The lost answer's record is written, and the path decided again against it.
                _world.records[path] = _world.recordOfUpload(path);
                _world.uploads.erase(path);
                facts.record = _world.records.at(path).facts;
                facts.server.holdsUnrecordedUpload = false;
                facts.server.uploadChecksumHeader.clear();
                facts.content = facts.uploadContent = Content::NotRead;
                item.decision = decideReading(path, facts);
            }
            if (item.decision.needsFact()) {
                violations->append({"decided", path, "asks for a fact again once given it"});
                return plan;
            }
            if (!parentFailed && (parentNotListed || item.decision.serverUnchanged))
                notListed.insert(path);
            plan.append(item);
            if (!parentFailed && !notListed.count(path) && facts.server.present && facts.server.isDirectory)
                listingFails(path);
        }
        return holdAbove(plan, failed);
    }

    /// The decision, asked again with each fact it asks for (the journal's entries, the content: the
    /// record's version, the upload's or another), as long as it asks for one not yet given.
    Decision decideReading(const QByteArray &path, Facts &facts) const
    {
        const auto here = _world.local.find(path);
        const int version = here != _world.local.end() && !here->second.isDirectory ? here->second.version : -1;
        Decision decision = decide(facts);
        while (decision.needsFact()) {
            if (decision.lookUpPlaced || decision.lookUpUpload) {
                bool &known = decision.lookUpPlaced ? facts.flags.placedKnown : facts.flags.uploadKnown;
                if (known)
                    return decision;
                known = true;
                lookUp(path, facts);
                decision = decide(facts);
                continue;
            }
            Content &answer = decision.readUpload ? facts.uploadContent : facts.content;
            if (answer != Content::NotRead)
                return decision;
            if (decision.readUpload) {
                const auto upload = _world.uploads.find(path);
                answer = upload != _world.uploads.end() && upload->second.version == version ? Content::SameAsUpload
                                                                                             : Content::Different;
            } else {
                // Read with the checksum type: it tells the recorded content and the placed one.
                const auto record = _world.records.find(path);
                const auto placed = _world.placed.find(path);
                if (record != _world.records.end() && record->second.version == version)
                    answer = Content::SameAsRecord;
                else if (placed != _world.placed.end() && placed->second == version)
                    answer = Content::SameAsPlaced;
                else
                    answer = Content::Different;
            }
            decision = decide(facts);
        }
        return decision;
    }

    /// The journal's entries of the path that a look-up asks for.
    void lookUp(const QByteArray &path, Facts &facts) const
    {
        if (const auto placed = _world.placed.find(path); facts.flags.placedKnown && placed != _world.placed.end())
            facts.flags.placedChecksum = checksumOf(placed->second);
        const auto upload = _world.uploads.find(path);
        const auto there = _world.server.find(path);
        if (facts.flags.uploadKnown && facts.server.present && upload != _world.uploads.end()
            && there != _world.server.end() && upload->second.version == there->second.version) {
            facts.server.holdsUnrecordedUpload = true;
            facts.server.uploadChecksumHeader = checksumOf(upload->second.version);
        }
    }

    /// A folder above a failed listing is left as it is this run (its record keeps the old etag).
    QList<Item> holdAbove(QList<Item> plan, const std::set<QByteArray, PathOrder> &failed)
    {
        for (Item &item : plan) {
            for (const QByteArray &folder : failed)
                item.held |= isAtOrBelow(folder, item.path);
        }
        if (!failed.empty())
            _rootHeld = true;
        return plan;
    }

    static bool transfers(SyncInstructions instruction)
    {
        return instruction == TIRVO_INSTRUCTION_NEW || instruction == TIRVO_INSTRUCTION_SYNC
            || instruction == TIRVO_INSTRUCTION_TYPE_CHANGE || instruction == TIRVO_INSTRUCTION_CONFLICT;
    }

    /// Carries the plan out on the two sides, in its order.
    void apply(QList<Item> plan)
    {
        // What discovery does with a folder once what it holds is decided: removed on one side while
        // something below it changed, it is made again there; replaced by a file on one side while
        // something below it changed, it is a conflict (the server's folder is taken).
        for (qsizetype i = 0; i < plan.size(); ++i) {
            Decision &decision = plan[i].decision;
            const bool removed = decision.instruction == TIRVO_INSTRUCTION_REMOVE;
            const bool replaced = decision.instruction == TIRVO_INSTRUCTION_TYPE_CHANGE
                && (decision.direction == SyncFileItem::Up ? !plan[i].facts.local.isDirectory
                                                           : !plan[i].facts.server.isDirectory);
            if (!removed && !replaced)
                continue;
            bool childChanged = false;
            for (qsizetype j = i + 1; j < plan.size() && isAtOrBelow(plan[j].path, plan[i].path); ++j)
                childChanged |= transfers(plan[j].decision.instruction);
            if (!childChanged)
                continue;
            if (removed) {
                decision.instruction = TIRVO_INSTRUCTION_NEW;
                decision.direction = decision.direction == SyncFileItem::Down ? SyncFileItem::Up : SyncFileItem::Down;
            } else {
                decision.instruction = TIRVO_INSTRUCTION_CONFLICT;
                decision.direction = SyncFileItem::Down;
            }
        }
        for (const Item &item : plan) {
            if (item.held)
                continue;
            if (_traced) {
                _trace.append(item.path + ": instruction 0x" + QByteArray::number(int(item.decision.instruction), 16)
                    + " direction " + QByteArray::number(int(item.decision.direction)) + " (" + item.decision.reason
                    + ")");
            }
            applyOne(item);
        }
        if (!_rootHeld)
            _world.recordRootEtag = _world.serverRootEtag;
        if (_traced)
            _trace.append("-- run ends");
    }

    void applyOne(const Item &item)
    {
        const QByteArray &path = item.path;
        const Decision &decision = item.decision;
        World &w = _world;
        const auto hasLocal = w.local.count(path) > 0;
        const auto hasServer = w.server.count(path) > 0;
        // The record of a synced path; a folder keeps the etag its listing gave.
        const auto record = [&] {
            if (!w.local.count(path) || !w.server.count(path))
                return;
            const Node &there = w.server.at(path);
            w.records[path] = w.recordOf(path, there.isDirectory ? item.facts.server.etag.toInt() : there.etag);
            w.uploads.erase(path);
            w.placed.erase(path);
            if (there.isDirectory && item.facts.server.etag.isEmpty())
                w.records[path].facts.etag = QByteArray::number(there.etag);
        };
        switch (decision.instruction) {
        case TIRVO_INSTRUCTION_NONE:
            if (decision.staleRecord)
                w.records.erase(path);
            return;
        case TIRVO_INSTRUCTION_REMOVE:
            if (decision.direction == SyncFileItem::Down) {
                World::removeBelow(w.local, path);
            } else {
                if (hasServer)
                    w.touchServer(path);
                World::removeBelow(w.server, path);
            }
            World::removeBelow(w.records, path);
            World::removeBelow(w.uploads, path);
            World::removeBelow(w.placed, path);
            return;
        case TIRVO_INSTRUCTION_NEW:
        case TIRVO_INSTRUCTION_SYNC:
        case TIRVO_INSTRUCTION_TYPE_CHANGE:
            if (!transfer(path, decision.direction))
                return;
            if (w.local.at(path).isDirectory || !_unrecordedTransfers.erase(path))
                record();
            else if (decision.direction == SyncFileItem::Up)
                w.uploads[path] = w.local.at(path);
            else
                w.placed[path] = w.local.at(path).version;
            return;
        case TIRVO_INSTRUCTION_CONFLICT:
            if (!hasLocal || !hasServer)
                return;
            if (w.local.at(path).isDirectory || w.server.at(path).isDirectory
                || w.local.at(path).version != w.server.at(path).version) {
                // The local version goes aside, the server's takes the name.
                for (auto it = w.local.lower_bound(path); it != w.local.end() && isAtOrBelow(it->first, path); ++it) {
                    if (!it->second.isDirectory)
                        w.conflictCopies.append({path, it->first, it->second.version});
                }
                if (!transfer(path, SyncFileItem::Down))
                    return;
            }
            record();
            return;
        case TIRVO_INSTRUCTION_UPDATE_METADATA:
            if (!hasLocal || !hasServer) {
                // A folder made again on the side it was deleted from, for what comes below it.
                if (transfer(path, decision.direction))
                    record();
                return;
            }
            if (decision.metadata == Metadata::Server && !w.server.at(path).isDirectory) {
                Node &here = w.local.at(path);
                here.modtime = w.server.at(path).modtime;
                here.modtimeNsec = here.modtime * nsecPerSec;
                here.changeTimeNsec = w.tick();
            }
            {
                const int version = w.records.count(path) ? w.records.at(path).version : 0;
                record();
                if (decision.metadata == Metadata::Server)
                    w.records[path].facts.modtime = w.server.at(path).modtime;
                if (version != 0 && !w.local.at(path).isDirectory) {
                    w.records[path].version = version;
                    w.records[path].facts.checksumHeader = checksumOf(version);
                }
            }
            return;
        default:
            return;
        }
    }

    /// Copies the entry to the other side, up to the server or down here (a folder without what it
    /// holds); false when it cannot.
    bool transfer(const QByteArray &path, SyncFileItem::Direction direction)
    {
        World &w = _world;
        const bool up = direction == SyncFileItem::Up;
        const Tree &source = up ? w.local : w.server;
        Tree &target = up ? w.server : w.local;
        const Side side = up ? Side::Server : Side::Local;
        const auto from = source.find(path);
        if (from == source.end() || !w.makeFolders(target, path, side))
            return false;
        Node node = from->second;
        // An upload sends its checksum; a download takes the server's time, to the second.
        node.hasChecksum = true;
        node.modtimeNsec = node.modtime * nsecPerSec;
        const auto to = target.find(path);
        if (to != target.end() && to->second.isDirectory != node.isDirectory)
            World::removeBelow(target, path);
        else if (to != target.end() && node.isDirectory)
            return true;
        w.placeNew(target, path, node, side);
        return true;
    }

    /// Whether a made change of the side concerns the path: the path itself, a folder above it or an
    /// entry below it, under its name or a move's destination.
    [[nodiscard]] bool touched(Side side, const QByteArray &path) const
    {
        return std::any_of(_made.begin(), _made.end(), [&](const Change &change) {
            if (change.side != side || change.kind >= Change::Kind::FailListing)
                return false;
            for (const QByteArray &changed : {change.path, change.target}) {
                if (!changed.isEmpty() && (isAtOrBelow(path, changed) || isAtOrBelow(changed, path)))
                    return true;
            }
            return false;
        });
    }

    void check(QList<Violation> *violations) const
    {
        const World &w = _world;
        // Both sides hold the same tree.
        std::set<QByteArray, PathOrder> paths;
        for (const auto &entry : w.local)
            paths.insert(entry.first);
        for (const auto &entry : w.server)
            paths.insert(entry.first);
        for (const QByteArray &path : paths) {
            const auto here = w.local.find(path);
            const auto there = w.server.find(path);
            if (here == w.local.end() || there == w.server.end()) {
                violations->append({"same tree", path, here == w.local.end() ? "only on the server" : "only here"});
            } else if (here->second.isDirectory != there->second.isDirectory
                || here->second.version != there->second.version) {
                violations->append({"same tree", path,
                    QStringLiteral("here v%1, on the server v%2")
                        .arg(here->second.version)
                        .arg(there->second.version)
                        .toUtf8()});
            }
        }
        std::set<int> written;
        // Nothing lost: a version a change wrote or moved is at its name on both sides or in a
        // conflict copy.
        for (const Tree *changed : {&_changedLocal, &_changedServer}) {
            for (const auto &entry : *changed) {
                const QByteArray &path = entry.first;
                const Node &node = entry.second;
                const auto before = _case.base.find(path);
                if (node.isDirectory
                    || (before != _case.base.end() && !before->second.isDirectory
                        && before->second.version == node.version))
                    continue;
                written.insert(node.version);
                const auto here = w.local.find(path);
                const auto there = w.server.find(path);
                const bool atName = here != w.local.end() && there != w.server.end()
                    && here->second.version == node.version && there->second.version == node.version
                    && !here->second.isDirectory;
                const bool aside = std::any_of(w.conflictCopies.begin(), w.conflictCopies.end(),
                    [&](const ConflictCopy &copy) { return copy.path == path && copy.version == node.version; });
                if (!atName && !aside) {
                    violations->append({"nothing lost", path,
                        QStringLiteral("v%1 written %2 is gone")
                            .arg(node.version)
                            .arg(changed == &_changedLocal ? "here" : "on the server")
                            .toUtf8()});
                }
            }
        }
        // No false conflict. Only a recorded checksum tells a touched file from an edited one.
        for (const ConflictCopy &copy : w.conflictCopies) {
            if (!touched(Side::Local, copy.origin) || !touched(Side::Server, copy.origin))
                violations->append({"no false conflict", copy.origin, "only one side changed it"});
            else if (copy.origin == copy.path && !written.count(copy.version)
                && !_case.recordsWithoutChecksum.count(copy.path))
                violations->append({"no false conflict", copy.path, "the copy holds no version a change wrote"});
            const auto atName = w.local.find(copy.path);
            if (atName != w.local.end() && !atName->second.isDirectory && atName->second.version == copy.version)
                violations->append({"no false conflict", copy.path, "the copy equals the file at the name"});
        }
        for (const auto &[path, node] : _case.base) {
            const bool localTouched = touched(Side::Local, path);
            const bool serverTouched = touched(Side::Server, path);
            // A deletion against no change does not come back.
            const bool deleted
                = (!_changedLocal.count(path) && !serverTouched) || (!_changedServer.count(path) && !localTouched);
            if (deleted && (w.local.count(path) || w.server.count(path)))
                violations->append({"no resurrection", path, "deleted on one side, untouched on the other, back"});
            // An untouched file is as it was.
            if (!node.isDirectory && !localTouched && !serverTouched) {
                const auto here = w.local.find(path);
                const auto there = w.server.find(path);
                if (here == w.local.end() || there == w.server.end() || here->second.version != node.version
                    || there->second.version != node.version)
                    violations->append({"untouched", path, "an untouched file changed or went"});
            }
        }
    }

    const Case &_case;
    World _world;
    QList<Change> _made;
    std::set<QByteArray> _failingListings;
    /// Paths whose first transfer in the first run ends without its record.
    std::set<QByteArray> _unrecordedTransfers;
    bool _rootHeld = false;
    const bool _traced;
    Tree _changedLocal;
    Tree _changedServer;
    QList<QByteArray> _trace;
};

/// Makes the case of a seed: a tree of depth at most 4 synced once, and changes of both sides.
Case generate(quint64 seed)
{
    std::mt19937_64 random(seed);
    const auto below = [&](int n) { return int(random() % quint64(n)); };
    const auto chance = [&](int percent) { return below(100) < percent; };
    Case theCase;
    int nextVersion = 1;
    quint64 inode = 1;
    int etag = 1;
    // The start tree.
    QList<QByteArray> folders = {QByteArray()};
    const int entries = 2 + below(9);
    static const char names[] = "abcdef";
    for (int i = 0; i < entries; ++i) {
        const QByteArray parent = folders.at(below(int(folders.size())));
        const QByteArray path = (parent.isEmpty() ? QByteArray() : parent + '/') + names[below(6)];
        if (theCase.base.count(path))
            continue;
        Node node;
        node.isDirectory = path.count('/') < 3 && chance(35);
        node.inode = ++inode;
        node.etag = ++etag;
        node.fileId = etag;
        node.modtime = t0 - 1000 + below(3);
        node.modtimeNsec = node.modtime * nsecPerSec + below(3) * 7;
        node.changeTimeNsec = (t0 - 900) * nsecPerSec + i;
        if (node.isDirectory) {
            folders.append(path);
        } else {
            node.version = nextVersion++;
            node.size = 1 + below(3);
            node.hasChecksum = chance(80);
            Node older = node;
            older.version = nextVersion++;
            older.size = chance(50) ? node.size : node.size + 1;
            older.modtime = node.modtime - 100;
            theCase.older[path] = older;
            if (chance(10))
                theCase.recordsWithoutTimes.insert(path);
            if (chance(10))
                theCase.recordsWithoutChecksum.insert(path);
        }
        theCase.base[path] = node;
    }

    // The changes, drawn against the trees as they become.
    World world(theCase);
    using Kind = Change::Kind;
    const int count = below(7);
    qint64 modtime = t0;
    for (int i = 0; i < count; ++i) {
        Change change;
        change.side = chance(50) ? Side::Local : Side::Server;
        const Tree &tree = change.side == Side::Local ? world.local : world.server;
        QList<QByteArray> files;
        QList<QByteArray> treeFolders = {QByteArray()};
        for (const auto &[path, node] : tree)
            (node.isDirectory ? treeFolders : files).append(path);
        change.kind = Kind(below(int(Kind::KillAfterDownload) + 1));
        if (change.kind == Kind::LoseReply)
            change.side = Side::Local;
        if (change.kind == Kind::KillAfterDownload)
            change.side = Side::Server;
        const bool onFile
            = change.kind <= Kind::RestoreOlder || change.kind == Kind::FileToFolder || change.kind >= Kind::LoseReply;
        if (onFile && files.isEmpty())
            change.kind = Kind::CreateFile;
        const QByteArray folder = treeFolders.at(below(int(treeFolders.size())));
        const QByteArray newName = (folder.isEmpty() ? QByteArray() : folder + '/') + names[below(6)] + 'n';
        change.version = nextVersion++;
        change.size = 1 + below(3);
        change.modtime = ++modtime;
        change.hasChecksum = chance(70);
        switch (change.kind) {
        case Kind::EditNewTime:
        case Kind::EditKeepingTime:
        case Kind::EditKeepingTimeNewInode:
        case Kind::Touch:
            change.path = files.at(below(int(files.size())));
            // What a record without local times cannot tell: an edit in place keeping size and time.
            if (change.kind == Kind::EditKeepingTime && change.side == Side::Local
                && theCase.recordsWithoutTimes.count(change.path))
                change.kind = Kind::EditKeepingTimeNewInode;
            if (change.kind == Kind::Touch)
                change.version = 0;
            break;
        case Kind::RestoreOlder: {
            change.path = files.at(below(int(files.size())));
            const auto older = theCase.older.find(change.path);
            if (older == theCase.older.end())
                change.kind = Kind::EditNewTime;
            else {
                change.version = older->second.version;
                change.size = older->second.size;
                change.modtime = older->second.modtime;
            }
            break;
        }
        case Kind::CreateFile:
            change.path = newName;
            if (chance(40)) {
                // The same new name on the other side too, with the same size and time, and often
                // the same content.
                Change other = change;
                other.side = change.side == Side::Local ? Side::Server : Side::Local;
                if (chance(50))
                    other.version = nextVersion++;
                if (make(world, other))
                    theCase.changes.append(other);
            }
            break;
        case Kind::CreateFolder:
            change.path = newName;
            change.version = 0;
            break;
        case Kind::Move:
        case Kind::Remove:
        case Kind::FolderToFile: {
            const QList<QByteArray> &from = change.kind == Kind::FolderToFile ? treeFolders : files + treeFolders;
            change.path = from.at(below(int(from.size())));
            if (change.path.isEmpty())
                change.path = tree.empty() ? newName : tree.begin()->first;
            if (change.kind == Kind::Move)
                change.target = newName;
            if (change.kind != Kind::FolderToFile)
                change.version = 0;
            break;
        }
        case Kind::FileToFolder:
            change.path = files.at(below(int(files.size())));
            change.target = change.path + "/n";
            break;
        case Kind::FailListing:
            change.side = Side::Server;
            change.path = treeFolders.at(below(int(treeFolders.size())));
            change.version = 0;
            break;
        case Kind::LoseReply:
        case Kind::KillAfterDownload:
            change.path = files.at(below(int(files.size())));
            change.version = 0;
            break;
        }
        if (make(world, change))
            theCase.changes.append(change);
    }
    return theCase;
}

QList<int> allOf(const Case &theCase)
{
    QList<int> all;
    for (int i = 0; i < theCase.changes.size(); ++i)
        all.append(i);
    return all;
}

/// The changes of a failing case without which it still fails, one by one left out.
QList<int> shrink(const Case &theCase, QList<int> keep)
{
    for (qsizetype i = keep.size() - 1; i >= 0; --i) {
        QList<int> fewer = keep;
        fewer.removeAt(i);
        if (!Checker(theCase, fewer).run().isEmpty())
            keep = fewer;
    }
    return keep;
}

/// The report of a failing seed: its shrunk changes, what they break and what the runs did.
QByteArray report(quint64 seed, const Case &theCase, const QList<int> &keep)
{
    Checker checker(theCase, keep, true);
    const QList<Violation> violations = checker.run();
    QByteArray text = "seed " + QByteArray::number(seed) + " --keep ";
    QByteArrayList indices;
    for (int index : keep)
        indices.append(QByteArray::number(index));
    text += indices.join(',') + "\n  start:";
    for (const auto &[path, node] : theCase.base) {
        text += ' ' + path
            + (node.isDirectory ? QByteArray("/")
                                : "=v" + QByteArray::number(node.version) + (node.hasChecksum ? "" : "(no checksum)"));
        if (theCase.recordsWithoutTimes.count(path))
            text += "(record without times)";
        if (theCase.recordsWithoutChecksum.count(path))
            text += "(record without checksum)";
    }
    for (int index : keep)
        text += "\n  " + describe(theCase.changes.at(index));
    for (const Violation &violation : violations)
        text += "\n  broken: " + violation.rule + " at " + violation.path + ": " + violation.detail;
    for (const QByteArray &line : checker.trace())
        text += "\n    " + line;
    return text;
}

/// The seeds from `first` that fail, each with its report.
QByteArrayList failingSeeds(quint64 first, quint64 count)
{
    QByteArrayList failures;
    for (quint64 seed = first; seed < first + count; ++seed) {
        const Case theCase = generate(seed);
        if (!Checker(theCase, allOf(theCase)).run().isEmpty())
            failures.append(report(seed, theCase, shrink(theCase, allOf(theCase))));
    }
    return failures;
}

} // namespace

class TestDecisionProperties : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedSeeds_data()
    {
        QTest::addColumn<quint64>("first");
        QTest::addColumn<quint64>("count");
        for (quint64 first : {1ULL, 100001ULL, 2000000001ULL})
            QTest::addRow("seeds %llu-%llu", first, first + 2999) << first << quint64(3000);
    }

    void fixedSeeds()
    {
        QFETCH(quint64, first);
        QFETCH(quint64, count);

        const QByteArrayList failures = failingSeeds(first, count);
        QVERIFY2(failures.isEmpty(), failures.join('\n').left(20000).constData());
    }

    /// The fixed seeds make every kind of change, on both sides.
    void everyKindOfChangeIsMade()
    {
        std::set<std::pair<int, int>> made;
        for (quint64 seed = 1; seed <= 3000; ++seed) {
            for (const Change &change : generate(seed).changes)
                made.insert({int(change.kind), int(change.side)});
        }
        for (int kind = 0; kind <= int(Change::Kind::KillAfterDownload); ++kind) {
            const Change::Kind theKind = Change::Kind(kind);
            const bool localOnly = theKind == Change::Kind::LoseReply;
            const bool serverOnly = theKind == Change::Kind::FailListing || theKind == Change::Kind::KillAfterDownload;
            QVERIFY2(localOnly || made.count({kind, int(Side::Server)}), kindName(theKind));
            QVERIFY2(serverOnly || made.count({kind, int(Side::Local)}), kindName(theKind));
        }
    }
};

int main(int argc, char **argv)
{
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    const auto value = [&](const QString &name) -> std::optional<QString> {
        const qsizetype at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? std::optional(arguments.at(at + 1)) : std::nullopt;
    };
    const auto seed = value(QStringLiteral("--seed"));
    const auto count = value(QStringLiteral("--count"));
    const auto duration = value(QStringLiteral("--duration"));
    const auto keep = value(QStringLiteral("--keep"));
    if (!seed && !count && !duration) {
        TestDecisionProperties test;
        return QTest::qExec(&test, argc, argv);
    }
    const quint64 first = seed ? seed->toULongLong() : 1;
    if (keep) {
        QList<int> indices;
        for (const QString &index : keep->split(u',', Qt::SkipEmptyParts))
            indices.append(index.toInt());
        const Case theCase = generate(first);
        const bool failed = !Checker(theCase, indices).run().isEmpty();
        std::printf("%s\n", report(first, theCase, indices).constData());
        return failed ? 1 : 0;
    }
    const quint64 limit = count ? count->toULongLong() : (duration ? ~0ULL : 1);
    QElapsedTimer timer;
    timer.start();
    const qint64 budget = duration ? duration->toLongLong() * 1000 : -1;
    quint64 checked = 0;
    int failed = 0;
    for (quint64 next = first; checked < limit && (budget < 0 || timer.elapsed() < budget); next += 1000) {
        const quint64 batch = std::min<quint64>(1000, limit - checked);
        for (const QByteArray &failure : failingSeeds(next, batch)) {
            std::printf("%s\n", failure.constData());
            ++failed;
        }
        checked += batch;
    }
    const double seconds = std::max<qint64>(1, timer.elapsed()) / 1000.0;
    std::printf(
        "%llu cases from seed %llu, %d failing, %.0f cases per second\n", checked, first, failed, checked / seconds);
    return failed ? 1 : 0;
}

#include "testdecisionproperties.moc"
