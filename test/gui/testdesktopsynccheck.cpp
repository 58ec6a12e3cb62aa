// The randomized sync checker's scenarios with the desktop program's engine (FolderEngine), a fixed
// list of seeds; "desktopsynccheck --duration S --jobs N" runs new ones.
#include "checkrows.h"
#include "folderengine.h"
#include "guitestmain.h"

using namespace Qiv::Testing;
using namespace Qiv::Testing::Rows;
using namespace FolderTest;

class TestDesktopSyncCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noVersionLost_data()
    {
        QTest::addColumn<quint64>("seed");
        for (quint64 seed = 1; seed <= 24; ++seed)
            QTest::addRow("seed %llu", seed) << seed;
    }

    void noVersionLost()
    {
        QFETCH(quint64, seed);
        FolderEngine engine;
        const QStringList broken = brokenRules(CheckScenario::generate(seed), engine);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join(u'\n')));
    }
};

MERRIXDESK_GUI_TEST_MAIN(TestDesktopSyncCheck)
#include "testdesktopsynccheck.moc"
