// Measures how the selective-sync chooser inserts a listing of many folders, through its real
// insertion (the slot that receives a listing), beside a bare QTreeWidget filled with the same names
// with sorting off, in the same run. The ratio should stay about the same from 1,000 to 10,000
// folders: the insertion must not grow faster than the bare fill. Prints figures; judges nothing.
#include "account/account.h"
#include "config/configfile.h"
#include "creds/abstractcredentials.h"
#include "networkjobtesthelpers.h"
#include "settings/selectivesyncwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

using namespace Qiv;

namespace {

QStringList listing(const QString &prefix, int count)
{
    QStringList paths {prefix};
    for (int i = 0; i < count; ++i)
        paths.append(prefix + QStringLiteral("folder %1/").arg(i));
    return paths;
}

double chooserFill(const AccountPtr &account, int count)
{
    SelectiveSyncWidget chooser(account, nullptr);
    chooser.setFolderInfo(QStringLiteral("/"), QStringLiteral("root"));
    const QString prefix = account->davUrl().path();
    const QStringList paths = listing(prefix, count);
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(&chooser, "slotUpdateDirectories", Q_ARG(QStringList, paths));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (chooser.folderTree()->topLevelItem(0)->childCount() != count)
        std::fprintf(stderr, "the chooser shows %d folders instead of %d\n",
            chooser.folderTree()->topLevelItem(0)->childCount(), count);
    return seconds;
}

double bareFill(int count)
{
    QTreeWidget tree;
    tree.setColumnCount(2);
    tree.setSortingEnabled(false);
    QElapsedTimer timer;
    timer.start();
    auto root = new QTreeWidgetItem(&tree);
    for (int i = 0; i < count; ++i) {
        auto item = new QTreeWidgetItem(root);
        item->setText(0, QStringLiteral("folder %1").arg(i));
        item->setCheckState(0, Qt::Checked);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir config;
    ConfigFile::setConfDir(config.path());
    // Nobody listens there: the chooser's own first listing fails and changes nothing measured.
    const AccountPtr account = TestHelpers::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    std::printf("%-8s %14s %14s %8s\n", "folders", "chooser (s)", "bare tree (s)", "ratio");
    for (const int count : {1000, 10000}) {
        const double chooser = chooserFill(account, count);
        const double bare = bareFill(count);
        std::printf("%-8d %14.4f %14.4f %8.1f\n", count, chooser, bare, chooser / bare);
    }
    return 0;
}
