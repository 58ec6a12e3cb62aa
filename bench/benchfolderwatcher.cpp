// Measures setting up the folder watcher on a tree of 10,000 folders and 100,000 files against a
// plain walk of the same tree, and what a lost-events notice costs. Prints figures; judges nothing.
#include "folders/folderwatcher.h"
#include "folders/folderwatcher_linux.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/inotify.h>

namespace {

// The tree holds 100 top folders with 100 subfolders each, so 10,100 folders, and 10 files in each
// subfolder make 100,000 files; the top folders hold no files.
constexpr int topFolders = 100;
constexpr int subFolders = 100;
constexpr int filesPerFolder = 10;

// Stops at the first failure and leaves what was made so far; the temporary directory of the
// caller owns the tree and removes it. Each top folder comes into being through mkpath() for its
// first subfolder.
bool makeTree(const QString &root)
{
    for (int top = 0; top < topFolders; ++top) {
        for (int sub = 0; sub < subFolders; ++sub) {
            const QString folder = QStringLiteral("%1/t%2/s%3").arg(root).arg(top).arg(sub);
            if (!QDir().mkpath(folder))
                return false;
            for (int file = 0; file < filesPerFolder; ++file) {
                // Opening for writing is enough to create the empty file, and the destructor
                // closes it each round, so descriptors don't pile up.
                QFile f(QStringLiteral("%1/f%2.txt").arg(folder).arg(file));
                if (!f.open(QIODevice::WriteOnly))
                    return false;
            }
        }
    }
    return true;
}

// Counts files and folders alike, 110,100 for the full tree without its root. The count starts
// from zero on each call, so a repeated walk doesn't add to the one before.
qint64 plainWalk(const QString &root, int *entries)
{
    QElapsedTimer timer;
    timer.start();
    QDirIterator it(
        root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    *entries = 0;
    while (it.hasNext()) {
        it.next();
        ++*entries;
    }
    return timer.elapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.path();
    std::printf("building the tree (%d folders, %d files)...\n", topFolders * subFolders + topFolders,
        topFolders * subFolders * filesPerFolder);
    if (!makeTree(root)) {
        std::printf("could not build the tree\n");
        return 1;
    }
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    const QByteArray limit = limitFile.open(QIODevice::ReadOnly) ? limitFile.readAll().trimmed() : QByteArray("?");

    int entries = 0;
    plainWalk(root, &entries); // warms the caches for both
    const qint64 walk = plainWalk(root, &entries);

    QElapsedTimer timer;
    timer.start();
    // Construction is timed together with init().
    Qiv::FolderWatcher watcher;
    watcher.init(root);
    const qint64 setUp = timer.elapsed();
    std::printf("plain walk of %d entries (reference): %lld ms\n", entries, walk);
    std::printf("watcher set-up, %d watches (system limit %s, reliable: %s): %lld ms\n", watcher.testLinuxWatchCount(),
        limit.constData(), watcher.isReliable() ? "yes" : "no", setUp);
    // The walk is timed in whole milliseconds and can be 0, which prints 0.00 instead of dividing
    // by it.
    std::printf("set-up / walk: %.2f (kept below 3)\n", walk > 0 ? double(setUp) / double(walk) : 0.0);

    int lost = 0;
    int reported = 0;
    // Connected only after set-up, so nothing emitted by init() is counted. The lambdas run
    // directly within the emit, which is why the counters can be read without an event loop.
    QObject::connect(&watcher, &Qiv::FolderWatcher::lostChanges, [&] { ++lost; });
    QObject::connect(&watcher, &Qiv::FolderWatcher::pathChanged, [&] { ++reported; });
    // A hand-made kernel record stands in for a real queue overflow: such an event carries watch
    // descriptor -1, and the zeroed len means no name follows, so the buffer is exactly one
    // struct.
    inotify_event overflow {};
    overflow.wd = -1;
    overflow.mask = IN_Q_OVERFLOW;
    timer.restart();
    Qiv::FolderWatcherPrivate::processEventBuffer(
        QByteArrayView(reinterpret_cast<const char *>(&overflow), sizeof overflow));
    std::printf(
        "lost events: %d full discovery notice(s), %d paths reported, %lld ms\n", lost, reported, timer.elapsed());
    return 0;
}
