// What one completed sync item costs the tray: 100000 completed uploads (of 100 real files, in
// turn) handed to one account's user, which makes an activity row of each with a file-type
// preview, then the end of the run, which brings the rows into the list. The figure is the time
// per item beside one lookup of a MIME type by file name, measured in the same run: the ratio must
// stay a small constant (no reading of the files). The final row count must equal the cap of
// synced-file rows.
//
// Usage: benchtrayuser [items, default 100000]
#include "folderfixture.h"
#include "progress/progressdispatcher.h"
#include "tray/user.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <cstdio>

using namespace Qiv;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(
        QStringLiteral("corvyn.*.info=false\ncorvyn.*.debug=false\ncorvyn.*.warning=false"));
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [items]\n", argv[0]);
        return 2;
    }

    FolderTest::FolderFixture fixture;
    Folder *folder = fixture.addFolder(QStringLiteral("bench"));
    fixture.manager->setSyncEnabled(false);
    constexpr int files = 100;
    QStringList names;
    for (int i = 0; i < files; ++i) {
        names.append(QStringLiteral("file%1.txt").arg(i));
        if (!FolderTest::FolderFixture::writeFile(folder->path() + names.last(), QByteArray(4096, 'x')))
            qFatal("cannot write the files");
    }
    User user(fixture.accountState, true, fixture.trayContext());

    QList<SyncFileItemPtr> items;
    for (const QString &name : std::as_const(names)) {
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = name;
        item->_direction = SyncFileItem::Up;
        item->_instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
        item->_status = SyncFileItem::Success;
        item->_type = TirvoEnums::ItemTypeFile;
        items.append(item);
    }

    QMimeDatabase mimeDatabase;
    QElapsedTimer timer;
    timer.start();
    int found = 0;
    for (int i = 0; i < count; ++i)
        found += mimeDatabase.mimeTypeForFile(folder->path() + names.at(i % files), QMimeDatabase::MatchExtension)
                     .isValid();
    const double referenceNs = double(timer.nsecsElapsed()) / count;

    const auto dispatcher = ProgressDispatcher::instance();
    timer.restart();
    for (int i = 0; i < count; ++i)
        Q_EMIT dispatcher->itemCompleted(folder->alias(), items.at(i % files), ErrorCategory::NoError);
    // The end of the run brings the rows into the list.
    ProgressInfo finished;
    finished._status = ProgressInfo::Finished;
    Q_EMIT dispatcher->progressInfo(folder->alias(), finished);
    const double perItemNs = double(timer.nsecsElapsed()) / count;

    std::printf("items: %d\n", count);
    std::printf("per completed item: %.1f us\n", perItemNs / 1000);
    std::printf("reference, one MIME lookup by file name: %.1f us (%d found)\n", referenceNs / 1000, found);
    std::printf("ratio: %.1f\n", perItemNs / referenceNs);
    std::printf("rows: %d (cap %d)\n", user.getActivityModel()->rowCount(), ActivityListModel::maxSyncedFileRows);
    return 0;
}
