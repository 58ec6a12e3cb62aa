// Checksums computed on the thread pool, validation of files against checksum headers, the
// synchronous computations with their environment switch, and the directory reader's hook.
#include "checksums.h"
#include "childtestrun.h"
#include "computechecksum.h"
#include "testfiles.h"
#include "testtimeouts.h"
#include "tirvochecksumhook.h"
#include "validatechecksumheader.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

using namespace Qiv;
using TestHelpers::writeTestFile;

namespace {
// The tests hash these 43 bytes or multiples of them. Both constants are dynamically initialised
// in the order written, so this one has to stay above contentSha1, which is computed from it.
const QByteArray content("The quick brown fox jumps over the lazy dog");
// toHex() yields lower-case digits and the checks compare byte for byte, so this spelling is part
// of what the tests expect.
const QByteArray contentSha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();

// Runs one computation on the thread pool and returns the arguments of its done() signal.
QList<QVariant> computeOnPool(const QString &path, const QByteArray &type)
{
    ComputeChecksum compute;
    compute.setChecksumType(type);
    // The spy has to be connected before start(). It is declared after compute, so it goes away
    // first when the function returns.
    QSignalSpy done(&compute, &ComputeChecksum::done);
    compute.start(path);
    // wait() counts only signals that arrive while it runs, so a done() emitted inside start()
    // would time out here just like a missing one. The one-element list returned then cannot equal
    // the type and checksum pair that callers compare with, so their QCOMPARE fails and shows the
    // text.
    if (!done.wait(TestTimeouts::wait) || done.count() != 1)
        return {QStringLiteral("no single done()")};
    return done.first();
}

// Lets every computation on the thread pool end and delivers everything they posted to this thread.
void finishPoolWork()
{
    // The order matters. Work that has ended on the pool may have left queued calls for this
    // thread, so waiting comes first and delivery second; the other way round, a result posted
    // late would go unnoticed by the counts checked afterwards.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH by name and exact
// type.
class TestChecksumValidation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void computeReportsOnOwnThread_data()
    {
        // The factor turns the 43 bytes of content into 43 bytes or, with 4096, into 176128 bytes.
        // The two sizes are meant to take the two different routes inside ComputeChecksum, while
        // the expectations stay the same for both.
        QTest::addColumn<int>("repeat");
        QTest::newRow("small, on the calling thread") << 1;
        QTest::newRow("on the pool") << 4096;
    }

    void computeReportsOnOwnThread()
    {
        QFETCH(int, repeat);
        const QByteArray data = content.repeated(repeat);
        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("file"), data);
        QVERIFY(!path.isEmpty());

        ComputeChecksum compute;
        compute.setChecksumType("SHA1");
        QCOMPARE(compute.checksumType(), QByteArray("SHA1"));
        // The direct connection runs the lambda in whichever thread emits done(), so
        // currentThread() names the emitter. An automatic or queued connection would run it in the
        // thread of this object and hide an emission from a pool thread.
        QThread *emittingThread = nullptr;
        connect(
            &compute, &ComputeChecksum::done, this, [&] { emittingThread = QThread::currentThread(); },
            Qt::DirectConnection);
        QSignalSpy done(&compute, &ComputeChecksum::done);
        compute.start(path);
        // Even the small file must not report from inside start(); the caller gets control back
        // first and the result arrives through the event loop.
        QCOMPARE(done.count(), 0);
        QVERIFY(done.wait(TestTimeouts::wait));
        QCOMPARE(done.first(),
            (QList<QVariant> {QByteArray("SHA1"), QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()}));
        QCOMPARE(emittingThread, QThread::currentThread());

        // A second computation after done() reuses the object and emits done() once more.
        compute.setChecksumType("MD5");
        compute.start(path);
        QVERIFY(done.wait(TestTimeouts::wait));
        // The spy keeps the first emission, so the total is 2 and the new result is the last
        // entry.
        QCOMPARE(done.count(), 2);
        QCOMPARE(done.last(),
            (QList<QVariant> {QByteArray("MD5"), QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()}));
    }

    void computeFailureGivesEmptyType_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("fileExists");
        QTest::newRow("no type") << QByteArray() << true;
        // The file exists in this row, so the empty result comes from the type name alone and not
        // from a failed read.
        QTest::newRow("unknown type") << QByteArray("CRC32") << true;
        QTest::newRow("missing file") << QByteArray("SHA1") << false;
    }

    void computeFailureGivesEmptyType()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, fileExists);
        QTemporaryDir dir;
        const QString path = fileExists ? writeTestFile(dir, QStringLiteral("file"), content)
                                        : dir.filePath(QStringLiteral("missing"));
        // An ignored message is also an expected one: the test fails if it does not appear. Rows
        // with a file therefore demand the complaint about the type, the row without one the
        // complaint about opening it.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                fileExists ? QStringLiteral("^_algorithmType is Undefined") : QStringLiteral("^Could not open file")));

        // Failure has no signal of its own. done() still arrives once, with an empty type and an
        // empty checksum, and the receiver has to look at the type to tell failure from success.
        QCOMPARE(computeOnPool(path, type), (QList<QVariant> {QByteArray(), QByteArray()}));
    }

    void destroyWhileComputing_data()
    {
        QTest::addColumn<int>("size");
        // 64 MiB are 67108864 bytes, chosen large so that hashing takes long compared with the
        // delete that follows start() directly. The small row instead leaves a finished result
        // pending when the object goes away.
        QTest::newRow("on the pool") << 64 * 1024 * 1024;
        QTest::newRow("small, on the calling thread") << 1024;
    }

    // Destroying the object waits for the running computation (the sanitizer build sees any use of
    // the freed engine) and nothing is reported afterwards, neither from the pool nor from a small
    // file's result waiting in the event loop.
    void destroyWhileComputing()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("file"), QByteArray(size, 'x'));
        QVERIFY(!path.isEmpty());

        // The object is on the heap so that it can be destroyed while the spy lives on. The spy
        // keeps its own list of emissions, which can still be counted after the sender is gone.
        auto *compute = new ComputeChecksum;
        compute->setChecksumType("SHA3-256");
        QSignalSpy done(compute, &ComputeChecksum::done);
        compute->start(path);
        delete compute;
        finishPoolWork();
        QCOMPARE(done.count(), 0);
    }

    void emptyHeaderIsValidAtOnce()
    {
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        // An empty header means there is nothing to compare with. The path does not exist, so
        // success here also shows that the file plays no part, and the count is checked without
        // running the event loop.
        validator.start(QStringLiteral("/nonexistent"), QByteArray());
        QCOMPARE(validated.count(), 1);
        QCOMPARE(validated.first(), (QList<QVariant> {QByteArray(), QByteArray()}));
        QCOMPARE(failed.count(), 0);
        // A computation would show up as a child object of the validator; having none means that
        // no hashing was started.
        QVERIFY(validator.findChildren<ComputeChecksum *>().isEmpty());
    }

    void malformedHeaderFailsAtOnce()
    {
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        // "SHA1abc" has no colon between type and value, so it cannot be split. The failure is
        // reported from within start(), again without a computation.
        QTest::ignoreMessage(QtWarningMsg, "Checksum header malformed: \"SHA1abc\"");
        validator.start(QStringLiteral("/nonexistent"), "SHA1abc");
        QCOMPARE(failed.count(), 1);
        // The arguments of validationFailed are the message, the calculated type, the calculated
        // checksum and the reason. Type and checksum stay empty because nothing was calculated.
        const auto arguments = failed.first();
        QCOMPARE(arguments.at(0).toString(), QStringLiteral("The checksum header is malformed."));
        QCOMPARE(arguments.at(1).toByteArray(), QByteArray());
        QCOMPARE(arguments.at(2).toByteArray(), QByteArray());
        QCOMPARE(arguments.at(3).value<ValidateChecksumHeader::FailureReason>(),
            ValidateChecksumHeader::ChecksumHeaderMalformed);
        QCOMPARE(validated.count(), 0);
        QVERIFY(validator.findChildren<ComputeChecksum *>().isEmpty());
    }

    void validation_data()
    {
        QTest::addColumn<QByteArray>("header");
        // The file's checksum known to the caller; a missing file shows that it was not read.
        QTest::addColumn<QByteArray>("known");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<int>("reason"); // -1: validated
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("calculatedType");
        QTest::addColumn<QByteArray>("calculatedChecksum");

        const QByteArray upper = contentSha1.toUpper();
        // A header has the form type, colon, hex value. Here both parts equal what is computed
        // from the file, so the reason is -1 and the message is empty.
        QTest::newRow("match") << "SHA1:" + contentSha1 << QByteArray() << true << -1 << QString() << QByteArray("SHA1")
                               << contentSha1;
        const QString mismatch
            = QStringLiteral("The downloaded file does not match the checksum, it will be resumed. \"0123\" != \"%1\"")
                  .arg(QString::fromLatin1(contentSha1));
        QTest::newRow("mismatch") << QByteArray("SHA1:0123") << QByteArray() << true
                                  << int(ValidateChecksumHeader::ChecksumMismatch) << mismatch << QByteArray("SHA1")
                                  << contentSha1;
        // The value is compared as text, case included. The digits stand for the same hash as the
        // computed ones, yet upper case against lower case counts as a mismatch.
        QTest::newRow("upper-case value")
            << "SHA1:" + upper << QByteArray() << true << int(ValidateChecksumHeader::ChecksumMismatch)
            << QStringLiteral("The downloaded file does not match the checksum, it will be "
                              "resumed. \"%1\" != \"%2\"")
                   .arg(QString::fromLatin1(upper), QString::fromLatin1(contentSha1))
            << QByteArray("SHA1") << contentSha1;
        // Type names are matched by exact spelling. An unrecognised one ends with the reason
        // ChecksumTypeUnknown before values are compared, so the calculated type and checksum stay
        // empty.
        QTest::newRow("list spelling of Adler32")
            << QByteArray("ADLER32:5bdc0fda") << QByteArray() << true
            << int(ValidateChecksumHeader::ChecksumTypeUnknown)
            << QStringLiteral("The checksum header contained an unknown checksum type \"ADLER32\"") << QByteArray()
            << QByteArray();
        QTest::newRow("lower-case type") << "sha1:" + contentSha1 << QByteArray() << true
                                         << int(ValidateChecksumHeader::ChecksumTypeUnknown)
                                         << QStringLiteral(
                                                "The checksum header contained an unknown checksum type \"sha1\"")
                                         << QByteArray() << QByteArray();
        // A failed computation returns an empty type whatever the cause, so a file that cannot be
        // opened ends with the same reason and message as an unknown type, although SHA1 itself is
        // supported.
        QTest::newRow("unreadable file") << "SHA1:" + contentSha1 << QByteArray() << false
                                         << int(ValidateChecksumHeader::ChecksumTypeUnknown)
                                         << QStringLiteral(
                                                "The checksum header contained an unknown checksum type \"SHA1\"")
                                         << QByteArray() << QByteArray();
        // A known checksum of the header's type stands in for reading the file. Both outcomes are
        // covered with the file missing: the mismatch row reports the known value as the
        // calculated one, exactly as if it had been computed.
        const QByteArray known = "SHA1:" + contentSha1;
        QTest::newRow("known, match") << "SHA1:" + contentSha1 << known << false << -1 << QString()
                                      << QByteArray("SHA1") << contentSha1;
        QTest::newRow("known, mismatch") << QByteArray("SHA1:0123") << known << false
                                         << int(ValidateChecksumHeader::ChecksumMismatch) << mismatch
                                         << QByteArray("SHA1") << contentSha1;
        // An MD5 value says nothing about a SHA1 header, so the known checksum is passed over and
        // the file is hashed. The calculated type is then SHA1, not MD5.
        QTest::newRow("known of another type, file read") << "SHA1:" + contentSha1 << QByteArray("MD5:0123") << true
                                                          << -1 << QString() << QByteArray("SHA1") << contentSha1;
        // The type fits but no value follows the colon. Taking it as known would compare an empty
        // value and fail, so this row has to fall back to the file and match.
        QTest::newRow("known without value, file read") << "SHA1:" + contentSha1 << QByteArray("SHA1:") << true << -1
                                                        << QString() << QByteArray("SHA1") << contentSha1;
    }

    void validation()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, known);
        QFETCH(bool, fileExists);
        QFETCH(int, reason);
        QFETCH(QString, message);
        QFETCH(QByteArray, calculatedType);
        QFETCH(QByteArray, calculatedChecksum);
        QTemporaryDir dir;
        const QString path = fileExists ? writeTestFile(dir, QStringLiteral("file"), content)
                                        : dir.filePath(QStringLiteral("missing"));
        QVERIFY(!path.isEmpty());
        // The order of the two conditions matters. The "unreadable file" row also has the reason
        // ChecksumTypeUnknown, but its warning is about opening the file. Rows with a known
        // checksum and no file match neither branch, since they must not try to read.
        if (!fileExists && known.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not open file")));
        else if (reason == ValidateChecksumHeader::ChecksumTypeUnknown)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^_algorithmType is Undefined")));

        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        validator.start(path, header, known);
        // Once the header can be split, the outcome comes after start() has returned, even when
        // the checksum is already known and no file is read. Empty and malformed headers, tested
        // above, report at once instead.
        QCOMPARE(validated.count() + failed.count(), 0);
        QTRY_COMPARE(validated.count() + failed.count(), 1);

        if (reason < 0) {
            QCOMPARE(validated.first(), (QList<QVariant> {calculatedType, calculatedChecksum}));
        } else {
            const auto arguments = failed.first();
            QCOMPARE(arguments.at(0).toString(), message);
            QCOMPARE(arguments.at(1).toByteArray(), calculatedType);
            QCOMPARE(arguments.at(2).toByteArray(), calculatedChecksum);
            QCOMPARE(int(arguments.at(3).value<ValidateChecksumHeader::FailureReason>()), reason);
        }
        // The validator keeps the same type and checksum that it sent with the signal, so they can
        // be read later; after an unknown type or an unreadable file both are empty.
        QCOMPARE(validator.calculatedChecksumType(), calculatedType);
        QCOMPARE(validator.calculatedChecksum(), calculatedChecksum);
        // Exactly one outcome per start.
        finishPoolWork();
        QCOMPARE(validated.count() + failed.count(), 1);
    }

    // The failure reason crosses threads through queued connections.
    void failureReasonTravelsQueued()
    {
        QThread receiverThread;
        QObject receiver;
        // The receiver has to belong to the other thread for the queued call to run there; the
        // thread's own event loop, started next, delivers it.
        receiver.moveToThread(&receiverThread);
        receiverThread.start();
        ValidateChecksumHeader::FailureReason received = ValidateChecksumHeader::Success;
        QThread *receivingThread = nullptr;
        ValidateChecksumHeader validator;
        // A queued connection copies the arguments into an event, which requires the meta-type
        // system to know the type of each one, the nested enum included. Without that the call
        // would not be delivered and the wait below would time out.
        connect(
            &validator, &ValidateChecksumHeader::validationFailed, &receiver,
            [&](const QString &, const QByteArray &, const QByteArray &, ValidateChecksumHeader::FailureReason reason) {
                received = reason;
                receivingThread = QThread::currentThread();
            },
            Qt::QueuedConnection);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Checksum header malformed")));
        validator.start(QStringLiteral("/nonexistent"), "nocolon");
        QTRY_COMPARE(received, ValidateChecksumHeader::ChecksumHeaderMalformed);
        QCOMPARE(receivingThread, &receiverThread);
        // A QThread must not be destroyed while it runs, so its event loop is told to quit and the
        // end is awaited before the locals go out of scope.
        receiverThread.quit();
        QVERIFY(receiverThread.wait(TestTimeouts::wait));
    }

    void hook_data()
    {
        QTest::addColumn<QByteArray>("otherHeader");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("result");
        // Only the type before the colon is taken from the other header. Its value "0000" does not
        // matter: the result carries the checksum computed from the file, and "MD5:" without a
        // value works just as well.
        QTest::newRow("same type") << QByteArray("SHA1:0000") << true << "SHA1:" + contentSha1;
        QTest::newRow("other type") << QByteArray("MD5:") << true
                                    << "MD5:" + QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        // The file is missing in these rows: an attempt to read it would log a warning.
        QTest::newRow("other header without type") << QByteArray("SHA1") << false << QByteArray();
        QTest::newRow("empty other header") << QByteArray() << false << QByteArray();
    }

    void hook()
    {
        QFETCH(QByteArray, otherHeader);
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, result);
        QTemporaryDir dir;
        // A name outside ASCII: the hook's path is UTF-8.
        const QString name = QStringLiteral("f\u00fcr.txt");
        const QString path = fileExists ? writeTestFile(dir, name, content) : dir.filePath(name);
        QVERIFY(!path.isEmpty());
        // The pattern matches any warning with text in it, so a read attempt in the rows without a
        // file fails the test even though the returned value would be empty either way.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QCOMPARE(TirvoChecksumHook::hook(path.toUtf8(), otherHeader, nullptr), result);
    }

    void hookOnUnreadableFile()
    {
        QTemporaryDir dir;
        // Two warnings are expected, one from opening the file and one from the hook itself, which
        // then hands back an empty result instead of a header.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not open file")));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to compute checksum \"MD5\" for")));
        QCOMPARE(
            TirvoChecksumHook::hook(dir.filePath(QStringLiteral("missing")).toUtf8(), "MD5:00", nullptr), QByteArray());
    }

    void computationSwitch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("disabled");
        // A null array stands for a variable that is not set, an empty but non-null one for a
        // variable set to nothing. Neither disables the computations; a value such as "yes" does.
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("set") << QByteArray("yes") << true;
    }

    // The switch is read once per process, so each row runs in a child process started with it.
    void computationSwitch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, disabled);
        MERRIXDESK_RUN_IN_CHILD_PROCESS(QStringLiteral("BRIVEL_DISABLE_CHECKSUM_COMPUTATIONS"), value);

        QTemporaryDir dir;
        const QString path = writeTestFile(dir, QStringLiteral("file"), content);
        QVERIFY(!path.isEmpty());
        if (disabled) {
            // An ignored message is used up by one match, so the expectation is registered anew
            // before each of the three calls. The hook relies on the synchronous computation too,
            // so it adds its own warning and returns an empty result.
            const QRegularExpression disabledWarning(
                QStringLiteral("^Checksum computation disabled by environment variable$"));
            QTest::ignoreMessage(QtWarningMsg, disabledWarning);
            QVERIFY(ComputeChecksum::computeNow(path, "SHA1").isNull());
            QTest::ignoreMessage(QtWarningMsg, disabledWarning);
            QVERIFY(ComputeChecksum::computeNowOnFile(path, "SHA1").isNull());
            QTest::ignoreMessage(QtWarningMsg, disabledWarning);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to compute checksum")));
            QCOMPARE(TirvoChecksumHook::hook(path.toUtf8(), "SHA1:00", nullptr), QByteArray());
        } else {
            QCOMPARE(ComputeChecksum::computeNow(path, "SHA1"), contentSha1);
            QCOMPARE(ComputeChecksum::computeNowOnFile(path, "SHA1"), contentSha1);
            // Read once: switching it on now changes nothing.
            qputenv("BRIVEL_DISABLE_CHECKSUM_COMPUTATIONS", "1");
            QCOMPARE(ComputeChecksum::computeNow(path, "SHA1"), contentSha1);
        }

        // The asynchronous computation is never switched off.
        QCOMPARE(computeOnPool(path, "SHA1"), (QList<QVariant> {QByteArray("SHA1"), contentSha1}));
    }
};

QTEST_GUILESS_MAIN(TestChecksumValidation)
#include "testchecksumvalidation.moc"
