// The reply handling of the WebDAV jobs, whole: a canned reply whose status, content type and body come
// from the input reaches each job as a server's reply would. Every job must end with exactly one
// report and delete itself.
//
// Input: written like an HTTP response, status line, headers, empty line and body (see
// CannedResponse::fromInput).
#include "cannedreply.h"
#include "fuzzsupport.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/deletejob.h"
#include "jobs/dav/entityexistsjob.h"
#include "jobs/dav/lockfilejob.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/dav/mkcoljob.h"
#include "jobs/dav/propfindjob.h"
#include "jobs/dav/proppatchjob.h"
#include "jobs/dav/requestetagjob.h"
#include "syncjournaldb.h"

#include <QDir>

using namespace Qiv;
using Qiv::Fuzz::runJob;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const AccountPtr account = Fuzz::serveInput(data, size);

    auto listing = new LsColJob(account, QStringLiteral("dir"));
    listing->setProperties(LsColJob::defaultProperties(LsColJob::RootFolder, account));
    runJob(listing, &LsColJob::finishedWithError, &LsColJob::finishedWithoutError);

    auto propfind = new PropfindJob(account, QStringLiteral("dir/file"));
    propfind->setProperties({"getetag", DavXml::propertyNamespaces().kuv + ":tags"});
    runJob(propfind, &PropfindJob::result, &PropfindJob::finishedWithError);

    runJob(new RequestEtagJob(account, QStringLiteral("dir")), &RequestEtagJob::finishedWithResult);

    // A lock reply is recorded in the journal and may make the local file read-only: both live in
    // the scratch folder, and the record starts over for every input.
    static const QString localRoot = Fuzz::scratchFolder() + QStringLiteral("/lockroot/");
    static SyncJournalDb journal(Fuzz::scratchFolder() + QStringLiteral("/.sync_0123456789ab.db"));
    SyncJournalFileRecord record;
    record._path = "file";
    record._type = TirvoEnums::ItemTypeFile;
    record._modtime = 1700000000;
    record._etag = "etag";
    record._fileId = "42";
    FUZZ_CHECK(QDir().mkpath(localRoot) && journal.setFileRecord(record));
    for (const auto state : {SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockStatus::UnlockedItem}) {
        runJob(new LockFileJob(account, &journal, QStringLiteral("dir/file"), QStringLiteral("dir/"), localRoot,
                   QStringLiteral("etag"), state, SyncFileItemEnums::LockOwnerType::UserLock),
            &LockFileJob::finishedWithError, &LockFileJob::finishedWithoutError);
    }

    auto proppatch = new ProppatchJob(account, QStringLiteral("dir/file"));
    proppatch->setProperties({{DavXml::propertyNamespaces().vu + ":note", "value"}});
    runJob(proppatch, &ProppatchJob::success, &ProppatchJob::finishedWithError);

    runJob(new MkColJob(account, QStringLiteral("dir/new")), &MkColJob::finishedWithError,
        &MkColJob::finishedWithoutError);
    runJob(new DeleteJob(account, QStringLiteral("dir/old"), {}), &DeleteJob::finishedSignal);
    runJob(new EntityExistsJob(account, QStringLiteral("dir/maybe")), &EntityExistsJob::exists);
    return 0;
}
