// The tray's cost per progress report of running syncs. 50 folders of one connected account (on
// the in-process test server); 10,000 progress reports of the propagation phase go through the
// progress dispatcher as fast as the event loop takes them. The figures: how many recomputations of
// the tray icon and tooltip the reports caused (bounded by the gathering interval, not by the
// reports), and the time per report beside one bare FolderTraySummary::overallStatus over the 50
// folders and one full recomputation, both measured in the same run.
// Usage: benchtraystatus [reports, default 10000]
#include "app/brivelgui.h"
#include "folderfixture.h"
#include "folders/foldertraysummary.h"
#include "progress/progressdispatcher.h"
#include "progress/progressinfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <cstdio>

using namespace Qiv;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\nqt.*=false"));
    const int reports = argc > 1 ? std::atoi(argv[1]) : 10000;
    constexpr int folderCount = 50;

    FolderTest::FolderFixture fixture;
    fixture.manager->setSyncEnabled(false);
    QList<Folder *> folders;
    for (int i = 0; i < folderCount; ++i) {
        Folder *folder = fixture.addFolder(QStringLiteral("folder%1").arg(i, 2, 10, QLatin1Char('0')));
        if (!folder)
            qFatal("cannot add a folder");
        folder->setSyncState(i == 0 ? SyncResult::SyncRunning : SyncResult::Success);
        folders.append(folder);
    }

    // The references: one bare summary of the folders, one full recomputation.
    SyncResult::Status status = SyncResult::Undefined;
    bool conflicts = false;
    const ProgressInfo *progressOut = nullptr;
    constexpr int referenceRounds = 2000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < referenceRounds; ++i)
        FolderTraySummary::overallStatus(folders, &status, &conflicts, &progressOut);
    const double bareNs = double(timer.nsecsElapsed()) / referenceRounds;

    BrivelGui gui(FolderMan::instance(), AccountManager::instance(), nullptr);
    constexpr int recomputeRounds = 200;
    timer.restart();
    for (int i = 0; i < recomputeRounds; ++i)
        gui.slotComputeOverallSyncStatus();
    const double recomputeNs = double(timer.nsecsElapsed()) / recomputeRounds;

    int recomputations = 0;
    QObject::connect(&gui, &BrivelGui::trayStatusComputed, [&recomputations] { ++recomputations; });
    ProgressInfo progress;
    progress._status = ProgressInfo::Propagating;
    timer.restart();
    for (int i = 0; i < reports; ++i) {
        ProgressDispatcher::instance()->setProgressInfo(folders.first()->alias(), progress);
        QCoreApplication::processEvents();
    }
    const double feedNs = double(timer.nsecsElapsed());
    // The last gathered recomputation.
    QTest::qWait(int(Timings::current().trayStatusProgressCoalescing.count()) * 2);

    std::printf("%d progress reports over %d folders in %.0f ms: %d recomputations (%.5f per report; "
                "at most one per %lld ms)\n",
        reports, folderCount, feedNs / 1e6, recomputations, double(recomputations) / reports,
        qlonglong(Timings::current().trayStatusProgressCoalescing.count()));
    std::printf("time per report: %.2f us; one bare trayOverallStatus: %.2f us (ratio %.2f); "
                "one full recomputation: %.2f us\n",
        feedNs / reports / 1000, bareNs / 1000, feedNs / reports / bareNs, recomputeNs / 1000);
    std::printf("one recomputation per report would have taken %.0f ms\n", recomputeNs * reports / 1e6);
    return 0;
}
