// A log line built without a stream is the message a QDebug stream makes of the same items, as the
// message handler receives it; so are the messages the journal writes for every record.
#include "discovery/syncfileitem.h"
#include "logline.h"
#include "syncjournaldb_p.h"

#include <QLoggingCategory>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace Qiv;

namespace {

// Shared by capture() and the two helpers below. A Qt message handler is a plain function pointer
// and can't carry state of its own, so what it receives has to land in a variable outside it. Both
// helpers clear it before they install the handler and return a copy.
QStringList captured;

// Drops type and context, so tests that go through this handler compare message text only;
// captureCall() is the one that keeps type and category.
void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured.append(message);
}

/// What the handler received: type, category and message of each call.
QStringList capturedCalls;

void captureCall(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedCalls.append(QString::number(type) + u' ' + QString::fromLatin1(context.category) + u' ' + message);
}

// The QtInfoMsg threshold leaves debug messages off and info and above on, which is what lets a
// test below expect debug lines to vanish.
Q_LOGGING_CATEGORY(lcLogLineTest, "corvyn.test.logline", QtInfoMsg)

/// The messages that a QDebug stream and a LogLine give for the items, in that order.
template<typename... Items>
QStringList messages(const Items &...items)
{
    // Leaves only this call's pair in the result: the stream's text at index 0, the LogLine's at
    // index 1.
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    {
        // QDebug hands over its message when the stream is destroyed, so the enclosing block must
        // end before the second message is sent. Without it the pair would come out in the wrong
        // order.
        QDebug stream = QMessageLogger().info();
        ((void)(stream << items), ...);
    }
    LogLine line;
    ((void)(line << items), ...);
    // The text is already fully formatted; without noquote() the stream would put it in quotes and
    // escape it a second time.
    QMessageLogger().info().noquote() << line.text();
    // Restores the earlier handler, so that the test framework's own output isn't captured after
    // this point.
    qInstallMessageHandler(previous);
    return captured;
}

/// The message the journal wrote for every record before it built the text itself.
QStringList recordMessages(const SyncJournalFileRecord &record)
{
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    // The stream here is a temporary that dies at the end of this statement, so its message is
    // captured first without an extra block.
    QMessageLogger().info() << "Updating file record for path:" << record._path << "inode:" << record._inode
                            << "modtime:" << record._modtime << "type:" << record._type << "etag:" << record._etag
                            << "fileId:" << record._fileId << "remotePerm:" << record._remotePerm.toString()
                            << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                            << "e2eMangledName:" << *record._e2eMangledName
                            << "isE2eEncrypted:" << record.isE2eEncrypted() << "lock:" << record._lockInfo->_locked
                            << "lock owner type:" << record._lockInfo->_lockOwnerType
                            << "lock owner:" << record._lockInfo->_lockOwnerDisplayName
                            << "lock owner id:" << record._lockInfo->_lockOwnerId
                            << "lock editor:" << record._lockInfo->_lockOwnerEditor
                            << "sharedByMe:" << record._sharedByMe << "isShared:" << record._isShared
                            << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp
                            << "isLivePhoto" << record._isLivePhoto << "livePhotoFile" << *record._livePhotoFile
                            << "folderQuota - bytesUsed:" << record._folderQuota->bytesUsed
                            << "bytesAvailable:" << record._folderQuota->bytesAvailable;
    // The text comes back ready-made from the journal's function, hence noquote() again.
    QMessageLogger().info().noquote() << SyncJournalDbDetail::fileRecordWriteMessage(record);
    qInstallMessageHandler(previous);
    return captured;
}

SyncJournalFileRecord plainRecord()
{
    SyncJournalFileRecord record;
    record._path = "dir/file.txt";
    // The largest 64-bit unsigned value, 2^64 - 1. Formatting it as a signed number would give -1
    // and fail the comparison.
    record._inode = 18446744073709551615ULL;
    record._modtime = 1700000000;
    record._type = TirvoEnums::ItemTypeFile;
    record._etag = "5f3a";
    record._fileId = "00000042oc";
    record._fileSize = 1024;
    record._remotePerm = RemotePermissions::fromDbValue("WDNVR");
    record._checksumHeader = "SHA1:cb134d69ec3945623c0820eb8b7acc24e7aa2ec1";
    return record;
}

} // namespace

using Messages = std::function<QStringList()>;
// Lets a test data column hold a callable: addColumn() and QFETCH pass values through Qt's
// meta-type system.
Q_DECLARE_METATYPE(Messages)

class TestLogLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row stores a callable instead of finished strings. Rows can so mix item types freely in
    // one column, and the messages are made only when sameAsQDebug() runs the row.
    void sameAsQDebug_data()
    {
        QTest::addColumn<Messages>("messages");
        QTest::newRow("labels and numbers") << Messages([] {
            return messages("label:", 42, qint64(-1), qint64(std::numeric_limits<qint64>::min()),
                std::numeric_limits<quint64>::max(), quint64(0), "end");
        });
        QTest::newRow("non-ASCII label") << Messages([] { return messages("größe:", 1, "☃"); });
        QTest::newRow("empty label") << Messages([] { return messages("", "a", ""); });
        QTest::newRow("bools") << Messages([] { return messages(true, "and", false); });
        // The punctuation string omits the double quote and the backslash, the printable ASCII
        // characters that need escaping; the next row covers those.
        QTest::newRow("plain strings") << Messages([] {
            return messages(
                QString(), QStringLiteral("dir/file name.txt"), QStringLiteral("~!#$%&'()*+,-./:;<=>?@[]^_`{|}"));
        });
        // The UTF-16 literal is split because a hex escape takes in every hex digit after it:
        // unsplit, \x01 followed by a would be read as the single character 0x1a.
        QTest::newRow("strings with escapes") << Messages([] {
            return messages(QStringLiteral("a\"b"), QStringLiteral("back\\slash"), QStringLiteral("line\nbreak\ttab\r"),
                QString::fromUtf16(u"\x01"
                                   "a\x7f"
                                   "b"),
                QStringLiteral("\u0000end"));
        });
        // Includes a character outside the 16-bit range, stored as a surrogate pair, and a high
        // surrogate (0xd800) whose partner is missing.
        QTest::newRow("non-ASCII strings") << Messages([] {
            return messages(QStringLiteral("Ünïcödé"), QStringLiteral("\u00a0space"), QStringLiteral("snow ☃ man"),
                QString::fromUtf8("emoji \xf0\x9f\x98\x80"), QString(QChar(0xd800)) + QStringLiteral("lone"),
                QStringLiteral("\u200bzero width"));
        });
        QTest::newRow("plain byte arrays") << Messages(
            [] { return messages(QByteArray(), QByteArray("SHA1:0123456789abcdef"), QByteArray("with space")); });
        // The explicit length 10 keeps the bytes after the embedded NUL (3 + 1 + 6); without it
        // the array would end at "nul". The split literals keep the following a and F0 out of the
        // hex escapes, so real hex digits come directly after an escaped byte.
        QTest::newRow("byte arrays with escapes") << Messages([] {
            return messages(QByteArray("q\"uote"), QByteArray("b\\s"),
                QByteArray("\x01"
                           "abc"),
                QByteArray("\x7f"
                           "F0"),
                QByteArray("\xff\xfe"), QByteArray("caf\xc3\xa9"), QByteArray("nul\0inside", 10),
                QByteArray("tab\tnl\n"));
        });
        QTest::newRow("enums with keys") << Messages([] {
            return messages(TirvoEnums::TIRVO_INSTRUCTION_NEW, SyncFileItem::Up, TirvoEnums::ItemTypeFile,
                SyncFileItem::Success, SyncFileItem::FileNameInvalidOnServer, TirvoEnums::ItemTypeDirectory);
        });
        QTest::newRow("scoped enums") << Messages([] {
            return messages(SyncFileItemEnums::LockStatus::LockedItem,
                EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0,
                SyncFileItem::SynchronizationOptions::WantsPermanentDeletion);
        });
        // For a value without a key, QDebug writes the number in parentheses after the enum's
        // name, as in Status(14).
        QTest::newRow("enum values without a key") << Messages([] {
            return messages(SyncFileItem::Status(14), SyncFileItem::Direction(3), SyncFileItemEnums::LockOwnerType(42));
        });
        // QDebug prints an object's address, which differs between runs, so both texts must be
        // made from the same live objects inside the callable. The cast gives the null pointer a
        // QObject type; a bare nullptr would select a different overload.
        QTest::newRow("objects") << Messages([] {
            QObject unnamed;
            QObject named;
            named.setObjectName(QStringLiteral("a \"name\""));
            QTimer derived;
            return messages(&unnamed, "by", &derived, &named, static_cast<const QObject *>(nullptr));
        });
        // Joins the results of two messages() calls into four texts, which is why the test
        // function walks the list in pairs.
        QTest::newRow("item lines") << Messages([] {
            SyncFileItem item;
            item._file = QStringLiteral("dir/Zoë \"quoted\".txt");
            item._instruction = TirvoEnums::TIRVO_INSTRUCTION_NEW;
            item._direction = SyncFileItem::Up;
            item._type = TirvoEnums::ItemTypeFile;
            QTimer job;
            const TirvoEnums::SyncInstructions instruction = item._instruction;
            const SyncFileItem::Direction direction = item._direction;
            const TirvoEnums::ItemType type = item._type;
            return messages("discovered", item._file, instruction, direction, type)
                + messages("Starting", instruction, "propagation of", item.destination(), "by", &job, "with status",
                    SyncFileItem::Success);
        });
    }

    void sameAsQDebug()
    {
        // The fetched variable hides the messages() template, so the call on the next line runs
        // the row's callable.
        QFETCH(Messages, messages);
        const QStringList texts = messages();
        // An empty list would skip the loop and pass without comparing anything.
        QVERIFY(!texts.isEmpty());
        // An even count keeps at(i + 1) in range: four texts are compared as 1 with 0 and 3 with
        // 2.
        QCOMPARE(texts.size() % 2, 0);
        for (qsizetype i = 0; i < texts.size(); i += 2)
            QCOMPARE(texts.at(i + 1), texts.at(i));
    }

    // A line handed to the handler directly reaches it as the stream hands it over: the same type,
    // category and message, and nothing for a level the category leaves out.
    void writtenAsTheStreamWritesIt()
    {
        // One line serves all the calls below, so the test also relies on text() and write()
        // leaving its content in place.
        LogLine line;
        line << "Completed propagation of" << QStringLiteral("dir/a \"b\".txt") << "with status"
             << SyncFileItem::Success;
        capturedCalls.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureCall);
        qCInfo(lcLogLineTest).noquote() << line.text();
        // No level is given here, and the comparison with index 0 expects an info message.
        line.write(lcLogLineTest());
        qCWarning(lcLogLineTest).noquote() << line.text();
        line.write(lcLogLineTest(), QtWarningMsg);
        // This call and the next are below the category's threshold and must add nothing to the
        // list.
        line.write(lcLogLineTest(), QtDebugMsg);
        writeLogMessage(lcLogLineTest(), QtDebugMsg, QStringLiteral("left out"));
        writeLogMessage(lcLogLineTest(), QtInfoMsg, line.text());
        qInstallMessageHandler(previous);
        // Seven calls are made and two are left out. Checking the count first keeps the indices
        // below valid.
        QCOMPARE(capturedCalls.size(), 5);
        QCOMPARE(capturedCalls.at(1), capturedCalls.at(0));
        QCOMPARE(capturedCalls.at(3), capturedCalls.at(2));
        QCOMPARE(capturedCalls.at(4), capturedCalls.at(0));
        // The comparisons above only show that the paths agree; this check and the next pin the
        // actual type, and here the category too.
        QVERIFY(capturedCalls.at(0).startsWith(QString::number(QtInfoMsg) + QStringLiteral(" corvyn.test.logline ")));
        QVERIFY(capturedCalls.at(2).startsWith(QString::number(QtWarningMsg) + u' '));
    }

    // Apart from the empty record, rows start from plainRecord() and change just the fields they
    // are about, so a failing row points to those fields.
    void fileRecordMessage_data()
    {
        QTest::addColumn<SyncJournalFileRecord>("record");
        QTest::newRow("uploaded file") << plainRecord();
        QTest::newRow("empty record") << SyncJournalFileRecord();
        SyncJournalFileRecord folder = plainRecord();
        folder._type = TirvoEnums::ItemTypeDirectory;
        folder._checksumHeader.clear();
        folder._folderQuota = {4096, 1 << 30};
        folder._remotePerm = RemotePermissions::fromDbValue("GDNVCKR");
        QTest::newRow("folder with quota") << folder;
        SyncJournalFileRecord locked = plainRecord();
        // The quotes and the backslash in the owner and editor strings make escaping matter in the
        // lock fields too.
        locked._lockInfo = {true, QStringLiteral("Zoë \"Z\""), QStringLiteral("zoe"), 1, QStringLiteral("Ed\\itor"),
            1700000100, 1800, QStringLiteral("token")};
        locked._isShared = true;
        locked._sharedByMe = true;
        locked._lastShareStateFetchedTimestamp = 1700000000123;
        QTest::newRow("locked and shared") << locked;
        SyncJournalFileRecord encrypted = plainRecord();
        encrypted._path = "secret/Ünïcödé \"x\".txt";
        encrypted._e2eMangledName = "0a1b2c3d";
        encrypted._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QTest::newRow("encrypted, non-ASCII path") << encrypted;
        SyncJournalFileRecord livePhoto = plainRecord();
        livePhoto._isLivePhoto = true;
        livePhoto._livePhotoFile = QStringLiteral("IMG_0001.MOV");
        // A negative time, which an unsigned conversion would turn into a huge number.
        livePhoto._modtime = -5;
        livePhoto._type = TirvoEnums::ItemTypeSkip;
        QTest::newRow("live photo, odd time") << livePhoto;
        SyncJournalFileRecord damaged = plainRecord();
        // The literal is split so that the 5 isn't read as part of the hex escape; the length 3
        // counts e, the control byte and 5.
        damaged._etag = QByteArray("e\x01"
                                   "5",
            3);
        // The byte 0xff can't occur in valid UTF-8, so this id can't be decoded as text.
        damaged._fileId = QByteArray("\xff");
        QTest::newRow("control characters") << damaged;
    }

    void fileRecordMessage()
    {
        QFETCH(SyncJournalFileRecord, record);
        const QStringList texts = recordMessages(record);
        // Guards the two index accesses that follow: one text from the stream, one from the
        // journal's function.
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.at(1), texts.at(0));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLogLine)
#include "testlogline.moc"
