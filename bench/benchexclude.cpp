// Measures the exclusion verdicts the discovery asks for on every local entry, and listing a large
// folder with the local directory reader. Prints figures; judges nothing.
#include "excludedfiles.h"
#include "vio/tirvo_vio_local.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using TirvoEnums::ItemType;
using TirvoEnums::ItemTypeDirectory;
using TirvoEnums::ItemTypeFile;

namespace {

// Size of both workloads and the divisor behind every us/entry figure, so each timed run has to
// handle exactly this many entries for that figure to hold.
constexpr int entryCount = 100000;
constexpr int rounds = 3;

// A list of the kind users and packagers write: editor and download leftovers, system metadata,
// build output, and a few full-path and removing patterns.
const char benchList[] = "# editor and office leftovers\n"
                         "*~\n"
                         "*.swp\n"
                         ".~lock.*#\n"
                         "~$*\n"
                         "# partial downloads\n"
                         "*.part\n"
                         "*.crdownload\n"
                         "*.download\n"
                         "# system metadata\n"
                         "].DS_Store\n"
                         "]Thumbs.db\n"
                         "]._*\n"
                         ".Trash-*/\n"
                         ".Spotlight-V100/\n"
                         "# build output and caches\n"
                         "node_modules/\n"
                         "__pycache__/\n"
                         "*.o\n"
                         "*.pyc\n"
                         "build/tmp/\n"
                         "projects/*/out/\n"
                         "#!version < 1.0.0\n"
                         "never-read\n";

// Path relative to the sync root, without a leading slash, so that prefixing the root yields a
// disk path. Apart from the folders given lists later, these entries exist only in memory.
struct Entry
{
    QString path;
    ItemType type;
};

// Entries in the order a discovery meets them: a folder, then what it holds.
QList<Entry> makeTree()
{
    static const char *const extensions[]
        = {"txt", "jpg", "pdf", "docx", "md", "png", "o", "swp", "part", "xlsx", "c", "h"};
    QList<Entry> entries;
    entries.reserve(entryCount);
    // With 100000 entries, 99 full areas of 1 + 20 * 50 = 1001 entries give 99099, and the last
    // area adds its own entry and 18 subfolders of 50, which lands exactly on the count. Another
    // count may overshoot by one, since two folders are appended after a single size check.
    for (int top = 0; entries.size() < entryCount; ++top) {
        const QString topFolder = QStringLiteral("projects/area%1").arg(top);
        entries.append({topFolder, ItemTypeDirectory});
        for (int sub = 0; sub < 20 && entries.size() < entryCount; ++sub) {
            const QString folder = topFolder + QStringLiteral("/folder%1/nested").arg(sub);
            // Sections 0 to 2 are the parent, such as projects/area0/folder0. It goes in before
            // its nested child because the walk relies on parents coming first.
            entries.append({folder.section(u'/', 0, 2), ItemTypeDirectory});
            entries.append({folder, ItemTypeDirectory});
            for (int file = 0; file < 48 && entries.size() < entryCount; ++file) {
                // 48 files run through the 12 extensions four times, so each folder gets the same
                // mix and the offset only shifts where it starts. Four files each end in o, swp
                // and part, which the list has patterns for.
                const char *extension = extensions[(top * 7 + sub * 3 + file) % std::size(extensions)];
                entries.append(
                    {folder + QStringLiteral("/document %1.%2").arg(file).arg(QLatin1String(extension)), ItemTypeFile});
            }
        }
    }
    return entries;
}

struct Timing
{
    // Larger than any real run, so the first round always replaces it.
    double milliseconds = 1e300;
    int result = 0;
};

// Keeps the shortest time over all rounds, but the result of the last one. The two belong together
// only if every round returns the same count.
Timing best(const std::function<int()> &run)
{
    Timing timing;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        timing.result = run();
        timing.milliseconds = std::min(timing.milliseconds, timer.nsecsElapsed() / 1e6);
    }
    return timing;
}

void report(const char *what, const Timing &timing, const char *counted)
{
    // Milliseconds times 1000 over the entry count: 250 ms for 100000 entries prints as 2.50
    // us/entry.
    std::printf("%-62s %9.1f ms  %7.2f us/entry  (%d %s)\n", what, timing.milliseconds,
        timing.milliseconds * 1000 / entryCount, timing.result, counted);
}

// Creates missing parent folders and replaces an existing file. The file is closed on return, so
// buffered content is written out before a caller has the list read.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

void benchVerdicts(const QTemporaryDir &dir)
{
    // The trailing slash matters: entry paths are appended to this string directly.
    const QString local = dir.filePath(QStringLiteral("sync/"));
    const QString listPath = dir.filePath(QStringLiteral("system/sync-exclude.lst"));
    writeFile(listPath, benchList);
    const QList<Entry> entries = makeTree();

    ExcludedFiles excludes(local);
    excludes.addExcludeFilePath(listPath);
    QElapsedTimer timer;
    timer.start();
    excludes.reloadExcludeFiles();
    std::printf("reading and compiling the list (%lld patterns)                  %9.3f ms\n",
        qlonglong(excludes.activeExcludePatterns().size()), timer.nsecsElapsed() / 1e6);

    // Like the discovery, the walk does not enter an excluded folder.
    const auto walk = [&](const std::function<void(const Entry &)> &beforeEntry) {
        int excluded = 0;
        QString skipped;
        for (const Entry &entry : entries) {
            // The empty check is needed because every path starts with an empty string. The prefix
            // ends in a slash, so excluding a/b leaves a/bc alone, and one remembered prefix is
            // enough because a folder's contents follow it without a gap.
            if (!skipped.isEmpty() && entry.path.startsWith(skipped)) {
                ++excluded;
                continue;
            }
            beforeEntry(entry);
            if (excludes.traversalPatternMatch(entry.path, entry.type) != TIRVO_EXCLUDE_NONE) {
                ++excluded;
                if (entry.type == ItemTypeDirectory)
                    skipped = entry.path + u'/';
            }
        }
        return excluded;
    };
    const auto traverse = [&] { return walk([](const Entry &) {}); };
    // Asks about every entry, including those below an excluded folder, which the walk counts
    // without asking.
    const auto wholePaths = [&] {
        int excluded = 0;
        for (const Entry &entry : entries)
            excluded += excludes.fullPatternMatch(entry.path, entry.type) != TIRVO_EXCLUDE_NONE;
        return excluded;
    };
    report("traversal verdicts, system list", best(traverse), "excluded");
    report("whole-path verdicts, system list", best(wholePaths), "excluded");

    // The folders of every tenth area hold their own lists; a sync meets each again on every run.
    int folderLists = 0;
    for (const Entry &entry : entries) {
        // Two slashes select projects/areaN/folderM, not the area or the nested folder. Dropping
        // the four letters of area leaves the number, so areas 0, 10 up to 90 qualify: 10 areas
        // with 20 folders each make 200 lists.
        if (entry.type == ItemTypeDirectory && entry.path.count(u'/') == 2
            && entry.path.section(u'/', 1, 1).mid(4).toInt() % 10 == 0) {
            writeFile(local + entry.path + QStringLiteral("/.sync-exclude.lst"), "*.docx\nnested/*.c\n");
            ++folderLists;
        }
    }
    report(qPrintable(QStringLiteral("traversal verdicts, with %1 folder lists").arg(folderLists)), best(traverse),
        "excluded");

    // For comparison: rereading every registered list whenever a folder with a list is visited.
    const auto rereadOnEveryVisit = [&] {
        // The hook runs before the entry's own verdict, so the lists are reread before the folder
        // is judged. The existence check on each visited folder is part of the measured time.
        return walk([&](const Entry &entry) {
            if (entry.type == ItemTypeDirectory
                && QFileInfo::exists(local + entry.path + QStringLiteral("/.sync-exclude.lst")))
                excludes.reloadExcludeFiles();
        });
    };
    report("  same, rereading all lists at each such folder", best(rereadOnEveryVisit), "excluded");
}

int listWithReader(const QByteArray &folder)
{
    int count = 0;
    tirvo_vio_handle_t *handle = tirvo_vio_local_opendir(QFile::decodeName(folder));
    if (!handle)
        qFatal("cannot open %s", folder.constData());
    // A null record ends the listing. Only regular files are counted, to match the bare loop.
    while (auto record = tirvo_vio_local_readdir(handle, nullptr, true))
        count += record->type == TirvoEnums::ItemTypeFile;
    tirvo_vio_local_closedir(handle);
    return count;
}

// The system calls alone: readdir and lstat of each entry.
int listRaw(const QByteArray &folder)
{
    int count = 0;
    DIR *dir = opendir(folder.constData());
    while (dirent *entry = readdir(dir)) {
        // Drops the . and .. entries. The test files all start with "entry", so none is lost.
        if (entry->d_name[0] == '.')
            continue;
        struct stat sb;
        // d_name is a bare name, so the folder is put in front for lstat. The comparison adds 1
        // for a regular file and 0 otherwise.
        count += lstat(QByteArray(folder + '/' + entry->d_name).constData(), &sb) == 0 && S_ISREG(sb.st_mode);
    }
    closedir(dir);
    return count;
}

void benchReader(const QTemporaryDir &dir)
{
    const QByteArray folder = QFile::encodeName(dir.filePath(QStringLiteral("large")));
    if (::mkdir(folder.constData(), 0755) != 0)
        qFatal("cannot create %s", folder.constData());
    // The empty files are created before any timing starts, so only listing is measured.
    for (int i = 0; i < entryCount; ++i) {
        const QByteArray name = folder + "/entry " + QByteArray::number(i) + ".dat";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            qFatal("cannot create %s", name.constData());
        ::close(fd);
    }

    // The 100,000 in the label is fixed text and has to change along with entryCount. Both lines
    // should report the same number of files.
    report("listing a 100,000-entry folder with the reader", best([&] { return listWithReader(folder); }), "files");
    report("  same with bare readdir and lstat", best([&] { return listRaw(folder); }), "files");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    std::printf("best of %d rounds\n", rounds);
    // Both benchmarks share the temporary folder but use different subfolders, sync and system
    // here and large in the next. The folder is removed when main returns.
    benchVerdicts(dir);
    benchReader(dir);
    return 0;
}
