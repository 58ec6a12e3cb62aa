// Downloads from the standalone test server on loopback through three transports, in the same run:
//  - ours: the transfer thread's client as the sync engine uses it, GETFileJob through the account's
//    access manager (TransferReply, six kept-alive connections to the origin);
//  - ours, bare: the same client without the job above it, TransferReplies of an AccessManager, the
//    transport alone;
//  - libcurl: a minimal driver of libcurl's multi interface on a thread of its own, six transfers
//    at a time on at most six kept-alive connections, with the bounds our requests have (the
//    expected size as the largest body, the slowest pace over the same window, the connection
//    timeout), no redirects, http and https only, TLS verified against the certificates the
//    account approved, added to the context's store by an SSL_CTX callback;
//  - curl -Z --parallel-max 6 as the outside reference, verifying the server with the same
//    certificate.
// The work: 10,000 files of 1 KiB and 100 files of 1 MiB, over http and over https. Every run fetches
// into an empty folder, each file into a file of its own; the transports take turns, the order
// rotating from one run to the next. Each line gives the median of the runs (3 by default) of the
// wall time and of the processor time per file (ours and libcurl's: this process; curl's: its
// process), the test server's processor time meanwhile, and the load average before and after.
// Usage: benchcurlmulti [runs] [small file count, default 10000] [large file count, default 100]
//                       [schemes, default "http,https"]
#include "account/account.h"
#include "benchparallel.h"
#include "benchserverprocess.h"
#include "network/abstractnetworkjob.h"
#include "network/accessmanager.h"
#include "propagation/transfer/bandwidthmanager.h"
#include "propagation/transfer/getfilejob.h"
#include "timings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace Qiv;
using Server = BenchHelpers::ServerProcess;

namespace {
constexpr int parallel = 6;

/// The processor time used so far by this process, or by its finished child processes.
double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// The processor time another process has used so far.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which ends with the last ')': utime and stime are the
    // 12th and 13th of them.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

/// One file to fetch: its URL, where it goes and its size.
struct Download
{
    QString url;
    QString davPath;
    QString target;
    qint64 size = 0;
};

/// The certificates the account approved, for an SSL_CTX callback.
struct TlsTrust
{
    QList<QByteArray> derCertificates;
};

bool allApproved(const QList<QSslError> &errors, const QList<QSslCertificate> &approved)
{
    return std::all_of(errors.cbegin(), errors.cend(),
        [&approved](const QSslError &error) { return approved.contains(error.certificate()); });
}

/// Accepts certificate errors of certificates that the account approved, and no others.
class ApprovedCertificates : public AbstractSslErrorHandler
{
public:
    bool handleErrors(
        QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *, AccountPtr account) override
    {
        return allApproved(errors, account->approvedCerts());
    }
};

using BenchHelpers::Finished;

/// Fetches every download, `parallel` at a time: `start` sends the request for one into its open
/// file and calls the given Finished once when it ended.
bool fetchParallel(const QList<Download> &downloads,
    const std::function<void(const Download &, const std::shared_ptr<QFile> &, const Finished &)> &start)
{
    return BenchHelpers::runParallel(downloads.size(), parallel, [&](qsizetype i, const Finished &finished) {
        const Download &download = downloads.at(i);
        auto file = std::make_shared<QFile>(download.target);
        if (!file->open(QIODevice::WriteOnly))
            return finished(false);
        start(download, file, [file, size = download.size, finished](bool succeeded) {
            const bool whole = file->size() == size;
            file->close();
            finished(succeeded && whole);
        });
    });
}

/// Ours: GETFileJobs of the account.
bool fetchOurs(const AccountPtr &account, const QList<Download> &downloads)
{
    return fetchParallel(
        downloads, [&](const Download &download, const std::shared_ptr<QFile> &file, const Finished &done) {
            auto job = new GETFileJob(account, download.davPath, file.get(), {}, {}, 0);
            job->setExpectedFileSize(download.size);
            QObject::connect(job, &GETFileJob::finishedSignal, job,
                [job, done] { done(job->reply() && job->reply()->error() == QNetworkReply::NoError); });
            job->start();
        });
}

/// Ours without the job above it: bare TransferReplies of an AccessManager, each body written to
/// its file as it arrives; the certificate errors of `approved` are ignored.
bool fetchTransferReplies(
    const QList<Download> &downloads, const QByteArray &userPassword, const QList<QSslCertificate> &approved)
{
    AccessManager manager;
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &manager,
        [&approved](QNetworkReply *reply, const QList<QSslError> &errors) {
            if (allApproved(errors, approved))
                reply->ignoreSslErrors(errors);
        });
    const QByteArray authorization = "Basic " + userPassword.toBase64();
    return fetchParallel(
        downloads, [&](const Download &download, const std::shared_ptr<QFile> &file, const Finished &done) {
            QNetworkRequest request {QUrl(download.url)};
            request.setRawHeader("Authorization", authorization);
            request.setAttribute(AccessManager::DownloadAttribute, true);
            QNetworkReply *reply = manager.sendGet(request);
            QObject::connect(reply, &QIODevice::readyRead, reply, [reply, file] { file->write(reply->readAll()); });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, file, done] {
                file->write(reply->readAll());
                reply->deleteLater();
                done(reply->error() == QNetworkReply::NoError);
            });
        });
}

CURLcode addApprovedCertificates(CURL *, void *context, void *trust)
{
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
    for (const QByteArray &der : static_cast<const TlsTrust *>(trust)->derCertificates) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        X509 *certificate = d2i_X509(nullptr, &bytes, der.size());
        if (!certificate)
            return CURLE_SSL_CERTPROBLEM;
        const int added = X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        if (!added)
            return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

size_t writeToFile(char *data, size_t size, size_t count, void *file)
{
    return std::fwrite(data, size, count, static_cast<FILE *>(file)) * size;
}

/// One transfer of the libcurl driver: its easy handle, its request's header fields and its file.
struct CurlTransfer
{
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    FILE *file = nullptr;
    qint64 size = 0;
};

/// libcurl: a multi handle on a thread of its own with `parallel` easy handles, each used again
/// for the next file once its transfer ended, so that they share the multi handle's connections.
bool fetchCurl(const QList<Download> &downloads, const QByteArray &userPassword, const TlsTrust &trust)
{
    bool ok = true;
    std::thread driver([&] {
        CURLM *multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(parallel));
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(parallel));
        const long connectTimeout = AbstractNetworkJob::httpTimeout ? AbstractNetworkJob::httpTimeout : 300;
        const Timings &timings = Timings::current();
        const QByteArray userAgent = "Mozilla/5.0 (Linux) merrixdesk-bench";
        qsizetype next = 0;
        const auto startNext = [&](CurlTransfer &transfer) {
            if (next == downloads.size())
                return false;
            const Download &download = downloads.at(next++);
            transfer.file = std::fopen(QFile::encodeName(download.target).constData(), "wb");
            if (!transfer.file)
                return false;
            transfer.size = download.size;
            curl_slist_free_all(transfer.headers);
            transfer.headers = curl_slist_append(nullptr, "Accept: */*");
            const QByteArray requestId = "X-Request-ID: " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            transfer.headers = curl_slist_append(transfer.headers, requestId.constData());
            CURL *easy = transfer.easy;
            curl_easy_setopt(easy, CURLOPT_URL, download.url.toUtf8().constData());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.file);
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(download.size));
            curl_multi_add_handle(multi, easy);
            return true;
        };
        std::vector<CurlTransfer> transfers(parallel);
        int running = 0;
        for (CurlTransfer &transfer : transfers) {
            CURL *easy = curl_easy_init();
            transfer.easy = easy;
            curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.constData());
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
            curl_easy_setopt(easy, CURLOPT_USERPWD, userPassword.constData());
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeout);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long(timings.minimumTransferRate));
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                long(std::chrono::duration_cast<std::chrono::seconds>(timings.transferRateWindow).count()));
            curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeToFile);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
            // The system's authorities from the bundle alone: without a folder to search besides, the
            // store made from it serves every later connection, as Qt's one store does for ours.
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addApprovedCertificates);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &trust);
            if (startNext(transfer))
                ++running;
        }
        while (running > 0) {
            int stillRunning = 0;
            curl_multi_perform(multi, &stillRunning);
            int queued = 0;
            while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                CurlTransfer *transfer = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
                const CURLcode result = message->data.result;
                curl_multi_remove_handle(multi, transfer->easy);
                const bool whole = std::ftell(transfer->file) == transfer->size;
                std::fclose(transfer->file);
                if (result != CURLE_OK || !whole) {
                    std::fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(result));
                    ok = false;
                }
                --running;
                if (ok && startNext(*transfer))
                    ++running;
            }
            if (running > 0)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        for (CurlTransfer &transfer : transfers) {
            curl_easy_cleanup(transfer.easy);
            curl_slist_free_all(transfer.headers);
        }
        curl_multi_cleanup(multi);
        ok = ok && next == downloads.size();
    });
    driver.join();
    return ok;
}

/// The outside reference: curl -Z --parallel-max 6 with a configuration that lists every file.
bool fetchCurlProgram(
    const QList<Download> &downloads, const QString &configPath, const QString &userPassword, const QString &caFile)
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const Download &download : downloads)
        config.write(QStringLiteral("url = \"%1\"\noutput = \"%2\"\n").arg(download.url, download.target).toUtf8());
    config.close();
    QStringList arguments {QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
        QStringLiteral("-Z"), QStringLiteral("--parallel-max"), QString::number(parallel), QStringLiteral("--http1.1"),
        QStringLiteral("-u"), userPassword, QStringLiteral("-K"), configPath};
    if (!caFile.isEmpty())
        arguments << QStringLiteral("--cacert") << caFile;
    QProcess process;
    process.start(QStringLiteral("curl"), arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().left(300).constData());
        return false;
    }
    return true;
}

bool writeFiles(const QString &folder, const QString &prefix, int count, qint64 size)
{
    if (!QDir().mkpath(folder))
        return false;
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        QRandomGenerator(i).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / sizeof(quint32));
        QFile file(folder + QStringLiteral("/%1-%2.bin").arg(prefix).arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
            return false;
    }
    return true;
}

/// The server's certificate, read in a handshake that takes any.
QSslCertificate serverCertificate(const QUrl &url)
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(url.host(), quint16(url.port()));
    return socket.waitForEncrypted(10000) ? socket.peerCertificate() : QSslCertificate();
}

struct Figures
{
    QList<double> seconds;
    QList<double> cpuSeconds;
    QList<double> serverCpuSeconds;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The figures only: every request's log line would weigh on ours alone.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const int runs = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 3;
    const int smallCount = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;
    const int largeCount = argc > 3 ? QByteArray(argv[3]).toInt() : 100;
    const QList<QByteArray> schemes = QByteArray(argc > 4 ? argv[4] : "http,https").split(',');
    curl_global_init(CURL_GLOBAL_DEFAULT);

    QTemporaryDir dir;
    const QString served = dir.filePath(QStringLiteral("served"));
    if (!writeFiles(served + QStringLiteral("/small"), QStringLiteral("small"), smallCount, 1024)
        || !writeFiles(served + QStringLiteral("/large"), QStringLiteral("large"), largeCount, 1024 * 1024)) {
        std::fprintf(stderr, "cannot write the served files\n");
        return 1;
    }
    std::printf("load average before: %s\n", loadAverage().constData());
    bool allOk = true;
    for (const QByteArray &scheme : schemes) {
        Server server;
        QStringList serverArguments {QStringLiteral("--quiet"), served};
        if (scheme == "https")
            serverArguments.prepend(QStringLiteral("--https"));
        if (!server.start(serverArguments, 60000)) {
            std::fprintf(stderr, "cannot start merrixdesk-testserver beside this program\n");
            return 1;
        }
        const AccountPtr account = server.makeAccount();
        TlsTrust trust;
        QString caFile;
        if (scheme == "https") {
            const QSslCertificate certificate = serverCertificate(server.url);
            if (certificate.isNull()) {
                std::fprintf(stderr, "cannot read the server's certificate\n");
                return 1;
            }
            account->setApprovedCerts({certificate});
            account->setSslErrorHandler(new ApprovedCertificates);
            trust.derCertificates = {certificate.toDer()};
            // curl verifies against the system's authorities and the approved certificate, as the
            // others do.
            caFile = dir.filePath(QStringLiteral("authorities.pem"));
            QFile systemBundle(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
            QFile pem(caFile);
            if (!systemBundle.open(QIODevice::ReadOnly) || !pem.open(QIODevice::WriteOnly)
                || pem.write(systemBundle.readAll() + certificate.toPem()) <= 0)
                return 1;
        }
        const QString userPassword = server.user + QLatin1Char(':') + server.password;
        const QString fetched = dir.filePath(QStringLiteral("fetched"));

        for (const auto &[kind, count, size] :
            {std::tuple {"1 KiB", smallCount, qint64(1024)}, std::tuple {"1 MiB", largeCount, qint64(1024 * 1024)}}) {
            if (count <= 0)
                continue;
            const QString folder = size == 1024 ? QStringLiteral("small") : QStringLiteral("large");
            QList<Download> downloads;
            for (int i = 0; i < count; ++i) {
                const QString name = QStringLiteral("%1/%1-%2.bin").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
                downloads.append({server.davUrl(name), name, fetched + QLatin1Char('/') + name, size});
            }
            const QList<std::pair<const char *, std::function<bool()>>> transports {
                {"ours", [&] { return fetchOurs(account, downloads); }},
                {"ours, bare",
                    [&] { return fetchTransferReplies(downloads, userPassword.toUtf8(), account->approvedCerts()); }},
                {"libcurl multi", [&] { return fetchCurl(downloads, userPassword.toUtf8(), trust); }},
                {"curl -Z", [&] {
                     return fetchCurlProgram(
                         downloads, dir.filePath(QStringLiteral("curl.conf")), userPassword, caFile);
                 }}};
            QList<Figures> figures(transports.size());
            for (int run = 0; run < runs; ++run) {
                for (qsizetype turn = 0; turn < transports.size(); ++turn) {
                    const qsizetype which = (turn + run) % transports.size();
                    QDir(fetched).removeRecursively();
                    if (!QDir().mkpath(fetched + QLatin1Char('/') + folder))
                        return 1;
                    const double cpuBefore = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
                    const double serverBefore = processCpuSeconds(server.process.processId());
                    QElapsedTimer timer;
                    timer.start();
                    const bool ok = transports.at(which).second();
                    figures[which].seconds.append(timer.nsecsElapsed() / 1e9);
                    figures[which].cpuSeconds.append(cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuBefore);
                    figures[which].serverCpuSeconds.append(
                        processCpuSeconds(server.process.processId()) - serverBefore);
                    if (!ok) {
                        std::fprintf(stderr, "%s failed on %s files over %s\n", transports.at(which).first, kind,
                            scheme.constData());
                        allOk = false;
                    }
                }
            }
            std::printf(
                "%d files of %s down, %s (load %s):\n", count, kind, scheme.constData(), loadAverage().constData());
            const double reference = median(figures.last().seconds);
            for (qsizetype which = 0; which < transports.size(); ++which) {
                const double seconds = median(figures.at(which).seconds);
                std::printf("    %-14s %8.3f s, %7.1f us/file wall, cpu %7.1f us/file, server cpu %7.3f s | %5.2fx "
                            "curl -Z's time\n",
                    transports.at(which).first, seconds, seconds / count * 1e6,
                    median(figures.at(which).cpuSeconds) / count * 1e6, median(figures.at(which).serverCpuSeconds),
                    seconds / reference);
            }
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n", loadAverage().constData());
    curl_global_cleanup();
    if (!allOk)
        std::fprintf(stderr, "a transfer failed\n");
    return allOk ? 0 : 1;
}
