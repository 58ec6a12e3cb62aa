// The account page's listing of a sync folder's subfolders. A folder of 1,000 and one of 10,000
// subfolders on the in-process test server, each with a journal that holds an encrypted record for
// every tenth subfolder and a black list of 1,000 entries below them. The figure per size: the merge
// of one listing into the folder tree (journal lookups, check states, new rows), beside the bare
// parse of the same reply by the listing parser, both measured in the same run, best of five. The
// merge should stay a small, constant multiple of the parse: its cost per subfolder does not grow
// with the folder.
// Usage: benchfolderlisting [sizes..., default 1000 10000]
#include "folderfixture.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/dav/lscolxmlparser.h"
#include "settings/folderstatusmodel.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QWidget>
#include <cstdio>

using namespace Qiv;

namespace {

constexpr int rounds = 5;
constexpr int blackListSize = 1000;

QString childName(int i)
{
    return QStringLiteral("d%1").arg(i, 5, 10, QLatin1Char('0'));
}

/// The best time of one merge, in milliseconds: from the last entry the parser reported to the end
/// of the model's handling of the listing.
double mergeMs(FolderStatusModel &model, int expectedRows)
{
    double best = 1e12;
    const QModelIndex root = model.index(0, 0);
    for (int round = 0; round < rounds; ++round) {
        if (round > 0)
            model.resetAndFetch(root);
        LsColJob *job = model.infoForIndex(root)->_fetchingJob;
        if (!job)
            qFatal("the folder is not being listed");
        QElapsedTimer timer;
        qint64 lastEntry = 0;
        qint64 end = -1;
        timer.start();
        // Connected after the model's own connections: these run once the model is done.
        QObject::connect(job, &LsColJob::directoryListingIterated, job, [&] { lastEntry = timer.nsecsElapsed(); });
        QObject::connect(job, &LsColJob::directoryListingSubfolders, job, [&] { end = timer.nsecsElapsed(); });
        if (!QTest::qWaitFor([&] { return end >= 0; }, TestTimeouts::wait))
            qFatal("the listing did not arrive");
        if (model.rowCount(root) != expectedRows)
            qFatal("the listing has %d rows instead of %d", model.rowCount(root), expectedRows);
        best = std::min(best, double(end - lastEntry) / 1e6);
    }
    return best;
}

/// The best time of a bare parse of the folder's listing reply, in milliseconds.
double parseMs(const AccountPtr &account, const QString &davPath)
{
    QUrl url = account->url();
    url.setPath(davPath);
    QNetworkRequest request;
    request.setRawHeader("Depth", "1");
    const QByteArray body
        = R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:allprop/></d:propfind>)";
    QNetworkReply *reply = account->sendRawRequest("PROPFIND", url, request, body);
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, TestTimeouts::wait))
        qFatal("no listing reply");
    const QByteArray xml = reply->readAll();
    reply->deleteLater();
    double best = 1e12;
    for (int round = 0; round < rounds; ++round) {
        LsColXMLParser parser;
        QHash<QString, ExtraFolderInfo> infos;
        int entries = 0;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&entries] { ++entries; });
        QElapsedTimer timer;
        timer.start();
        if (!parser.parse(xml, &infos, davPath))
            qFatal("the reply does not parse");
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
        if (entries == 0)
            qFatal("the reply lists nothing");
    }
    return best;
}

void measure(int size)
{
    FolderTest::FolderFixture fixture;
    fixture.manager->setSyncEnabled(false);
    const QString remote = QStringLiteral("Big%1").arg(size);
    for (int i = 0; i < size; ++i)
        fixture.dav.tree.addFolder(remote + QLatin1Char('/') + childName(i));
    Folder *folder = fixture.addFolder(remote, QLatin1Char('/') + remote);
    if (!folder)
        qFatal("cannot add the folder");

    SyncJournalDb &journal = folder->journalDb();
    for (int i = 0; i < size; i += 10) {
        SyncJournalFileRecord record;
        record._path = QStringLiteral("Secret %1").arg(i).toUtf8();
        record._type = TirvoEnums::ItemTypeDirectory;
        record._fileId = QByteArray::number(i);
        record._etag = "e";
        record._modtime = FolderTest::FolderFixture::modificationTime;
        record._e2eMangledName = childName(i).toUtf8();
        record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        if (!journal.setFileRecord(record))
            qFatal("cannot write the journal");
    }
    QStringList blackList;
    for (int i = 0; i < blackListSize; ++i)
        blackList.append(childName(int((qint64(i) * size / blackListSize + 1) % size)) + QStringLiteral("/inner/"));
    if (!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList))
        qFatal("cannot write the black list");

    // The model lists the folder's first level as soon as it has the account, while its page is
    // visible.
    QWidget page;
    page.show();
    auto model = new FolderStatusModel(fixture.manager.get(), &page);
    model->setAccountState(fixture.accountState.data());
    const double merge = mergeMs(*model, size);
    const double parse = parseMs(fixture.dav.account, TestHelpers::DavServer::davPath(remote));
    std::printf("%6d subfolders: merge %8.2f ms, bare parse of the same reply %8.2f ms, ratio %5.2f\n", size, merge,
        parse, merge / parse);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\nqt.*=false"));
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(std::atoi(argv[i]));
    if (sizes.isEmpty())
        sizes = {1000, 10000};
    for (const int size : std::as_const(sizes))
        measure(size);
    return 0;
}
