// The conversion of a listed entry's properties into a RemoteInfo, as every reader of a listing
// does it: name set, size preset to -1, converted, folders' size set to 0.
#include "jobs/dav/lscoljob.h"

#include <QTest>

using namespace Qiv;

namespace {
using Properties = QMap<QString, QString>;
using Algorithm = RemotePermissions::MountedPermissionAlgorithm;

// The conversion under test is wrapped in the steps that surround it for a real listing, so the
// rows check what a reader finally sees. Letters as sent is the default because most rows have no
// permissions to interpret.
RemoteInfo convert(const Properties &properties, Algorithm algorithm = Algorithm::LettersAsSent)
{
    RemoteInfo info;
    info.name = QStringLiteral("entry");
    // -1 means that the server named no size. The conversion touches it when a content length is
    // present, so an unknown size can be told from an empty file.
    info.size = -1;
    LsColJob::propertyMapToRemoteInfo(properties, algorithm, info);
    // A folder has no content length, so it would otherwise keep the -1 of an unknown size.
    if (info.isDirectory)
        info.size = 0;
    return info;
}

/// Every member of the record, by name, so that a row states only what differs from an entry
/// without properties.
QVariantMap describe(const RemoteInfo &info)
{
    // Enum values are turned into int so that they can be compared as variants. Unset permissions
    // get a text of their own, which keeps them apart from permissions that are set but have no
    // letters. A new member of RemoteInfo has to be added here, or the rows cannot notice a change
    // in it.
    return {
        {"name", info.name},
        {"etag", info.etag},
        {"fileId", info.fileId},
        {"checksumHeader", info.checksumHeader},
        {"remotePerm", info.remotePerm.isUnset() ? QStringLiteral("(null)") : info.remotePerm.toString()},
        {"modtime", info.modtime},
        {"size", info.size},
        {"sizeOfFolder", info.details->sizeOfFolder},
        {"isDirectory", info.isDirectory},
        {"isE2eEncrypted", info.isE2eEncrypted},
        {"e2eMangledName", info.details->e2eMangledName},
        {"sharedByMe", info.sharedByMe},
        {"directDownloadUrl", info.details->directDownloadUrl},
        {"directDownloadCookies", info.details->directDownloadCookies},
        {"locked", int(info.locked)},
        {"lockOwnerDisplayName", info.details->lockOwnerDisplayName},
        {"lockOwnerId", info.details->lockOwnerId},
        {"lockOwnerType", int(info.details->lockOwnerType)},
        {"lockEditorApp", info.details->lockEditorApp},
        {"lockTime", info.details->lockTime},
        {"lockTimeout", info.details->lockTimeout},
        {"lockToken", info.details->lockToken},
        {"isLivePhoto", info.isLivePhoto},
        {"livePhotoFile", info.details->livePhotoFile},
        {"quotaUsed", info.details->folderQuota.bytesUsed},
        {"quotaAvailable", info.details->folderQuota.bytesAvailable},
    };
}

// A folder is recognised by the collection element inside its resource type; the property alone is
// not enough, as the row with an empty value shows.
const Properties folder = {{QStringLiteral("resourcetype"), QStringLiteral("<collection></collection>")}};

// Entries of the argument replace those of the folder when the keys are equal, since inserting one
// map into another overwrites.
Properties folderWith(const Properties &more)
{
    Properties properties = folder;
    properties.insert(more);
    return properties;
}
} // namespace

// The bulk of the checks are the rows of conversion_data(), run one by one through conversion().
// The remaining tests cover what a table of values cannot show: defaults, memory use and members
// that must be left alone.
class TestRemoteInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults()
    {
        // A fresh record has size 0 but a quota of -1, so "not reported" is the default for the
        // quota while an unknown size has to be set by the reader. It is invalid until convert()
        // has given it a name and size, even without a single property.
        const RemoteInfo info;
        QVERIFY(!info.isValid());
        QCOMPARE(info.size, 0);
        QCOMPARE(info.details->folderQuota.bytesUsed, -1);
        QCOMPARE(info.details->folderQuota.bytesAvailable, -1);
        QVERIFY(info.remotePerm.isUnset());
        QVERIFY(convert({}).isValid());
    }

    void conversion_data()
    {
        // The changes column lists how the result differs from that of an empty property map, by
        // the names used in describe(). The algorithm travels as an int and is cast back in
        // conversion().
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QString>("warning");

        const int lettersAsSent = int(Algorithm::LettersAsSent);
        const int consultMountRoot = int(Algorithm::ConsultMountRoot);
        const QString noWarning;

        QTest::newRow("no properties: size stays unknown")
            << Properties() << lettersAsSent << QVariantMap {{"size", -1}} << noWarning;
        // No size is given here, as conversion() itself expects 0 for rows that set isDirectory.
        QTest::newRow("folder gets size 0")
            << folder << lettersAsSent << QVariantMap {{"isDirectory", true}} << noWarning;
        QTest::newRow("resource type without collection")
            << Properties {{"resourcetype", ""}} << lettersAsSent << QVariantMap {{"size", -1}} << noWarning;
        // 3000000000 is more than a signed 32-bit number can hold (2147483647), so the row fails
        // if the size is narrowed on the way.
        QTest::newRow("content length") << Properties {{"getcontentlength", "3000000000"}} << lettersAsSent
                                        << QVariantMap {{"size", 3000000000LL}} << noWarning;
        // A length that was sent but makes no sense becomes 0. The -1 stays reserved for entries
        // without a length, and the next row treats text in the same way.
        QTest::newRow("negative content length")
            << Properties {{"getcontentlength", "-5"}} << lettersAsSent << QVariantMap {{"size", 0}} << noWarning;
        QTest::newRow("content length no number")
            << Properties {{"getcontentlength", "abc"}} << lettersAsSent << QVariantMap {{"size", 0}} << noWarning;
        // The quotes belong to the header syntax and are dropped, so that ETags can be compared as
        // bare values.
        QTest::newRow("quoted etag") << Properties {{"getetag", "\"5f3a\""}} << lettersAsSent
                                     << QVariantMap {{"size", -1}, {"etag", QByteArray("5f3a")}} << noWarning;
        // Web servers may append "-gzip" to the ETag of a compressed answer. It is cut off along
        // with the quotes, or the same file would look changed.
        QTest::newRow("gzip etag") << Properties {{"getetag", "\"5f3a-gzip\""}} << lettersAsSent
                                   << QVariantMap {{"size", -1}, {"etag", QByteArray("5f3a")}} << noWarning;
        // When both ids are present, the longer "id" wins over the bare number in "fileid".
        QTest::newRow("file id from id") << Properties {{"id", "00000042mxd01"}, {"fileid", "42"}} << lettersAsSent
                                         << QVariantMap {{"size", -1}, {"fileId", QByteArray("00000042mxd01")}}
                                         << noWarning;
        // The choice follows the kind of checksum and not its place: SHA1 stands in the middle of
        // the list and is still taken. The surrounding element is removed first.
        QTest::newRow("best checksum of a nested list")
            << Properties {{"checksums", "<checksum>MD5:aa SHA1:bb ADLER32:cc</checksum>"}} << lettersAsSent
            << QVariantMap {{"size", -1}, {"checksumHeader", QByteArray("SHA1:bb")}} << noWarning;
        // Midnight of that day is 1709251200, and 12:30 adds 45000 seconds, which gives
        // 1709296200.
        QTest::newRow("gmt date") << Properties {{"getlastmodified", "Fri, 01 Mar 2024 12:30:00 GMT"}} << lettersAsSent
                                  << QVariantMap {{"size", -1}, {"modtime", 1709296200LL}} << noWarning;
        // An unreadable date leaves the modification time as it is in an entry without one.
        QTest::newRow("no date") << Properties {{"getlastmodified", "yesterday"}} << lettersAsSent
                                 << QVariantMap {{"size", -1}} << noWarning;
        // The usual form is read without Qt's parser; every other one goes to it, as does a date
        // whose fields or weekday do not hold, so both read the same.
        QTest::newRow("leap day") << Properties {{"getlastmodified", "Thu, 29 Feb 2024 23:59:59 GMT"}} << lettersAsSent
                                  << QVariantMap {{"size", -1}, {"modtime", 1709251199LL}} << noWarning;
        // 1 March 2025 was a Saturday. A reader that rolled 29 February over to the next day would
        // find the weekday right and accept the date, so the day has to be checked against the
        // length of the month.
        QTest::newRow("day after a leap day in a common year")
            << Properties {{"getlastmodified", "Sat, 29 Feb 2025 00:00:00 GMT"}} << lettersAsSent
            << QVariantMap {{"size", -1}} << noWarning;
        // 1 March 2024 was a Friday. A weekday that contradicts the date makes the whole value
        // unreadable.
        QTest::newRow("wrong weekday") << Properties {{"getlastmodified", "Sat, 01 Mar 2024 12:30:00 GMT"}}
                                       << lettersAsSent << QVariantMap {{"size", -1}} << noWarning;
        // Hour 24 is refused and not taken for midnight of the following day.
        QTest::newRow("hour 24") << Properties {{"getlastmodified", "Fri, 01 Mar 2024 24:00:00 GMT"}} << lettersAsSent
                                 << QVariantMap {{"size", -1}} << noWarning;
        QTest::newRow("lower-case names") << Properties {{"getlastmodified", "fri, 01 mar 2024 12:30:00 GMT"}}
                                          << lettersAsSent << QVariantMap {{"size", -1}} << noWarning;
        // The zone is one hour ahead of GMT, so 12:30 there is 11:30 GMT: 1709296200 less 3600 is
        // 1709292600.
        QTest::newRow("numeric zone") << Properties {{"getlastmodified", "Fri, 01 Mar 2024 12:30:00 +0100"}}
                                      << lettersAsSent << QVariantMap {{"size", -1}, {"modtime", 1709292600LL}}
                                      << noWarning;
        QTest::newRow("one-digit day") << Properties {{"getlastmodified", "Fri, 1 Mar 2024 12:30:00 GMT"}}
                                       << lettersAsSent << QVariantMap {{"size", -1}, {"modtime", 1709296200LL}}
                                       << noWarning;
        // This form pads a one-digit day with a second space and names no zone. It is read as GMT,
        // giving the same time as the rows above.
        QTest::newRow("asctime form") << Properties {{"getlastmodified", "Fri Mar  1 12:30:00 2024"}} << lettersAsSent
                                      << QVariantMap {{"size", -1}, {"modtime", 1709296200LL}} << noWarning;
        // Dates outside the synced range are the nearest time inside it.
        QTest::newRow("date before 1970") << Properties {{"getlastmodified", "Mon, 01 Jan 1968 00:00:00 GMT"}}
                                          << lettersAsSent << QVariantMap {{"size", -1}, {"modtime", 1LL}} << noWarning;
        // The upper end is 4294967294, two below 2 to the power of 32. A later date is cut down to
        // it, just as one before 1970 is raised to 1.
        QTest::newRow("date after 2106") << Properties {{"getlastmodified", "Wed, 01 Jan 2200 00:00:00 GMT"}}
                                         << lettersAsSent << QVariantMap {{"size", -1}, {"modtime", 0xFFFFFFFELL}}
                                         << noWarning;
        // The text comes back in the fixed order of RemotePermissions, not in the order sent, so
        // "RGDNVW" reads "GWDNVR" here and in the rows below.
        QTest::newRow("permissions") << Properties {{"permissions", "RGDNVW"}} << lettersAsSent
                                     << QVariantMap {{"size", -1}, {"remotePerm", "GWDNVR"}} << noWarning;
        // A share type says that the user shares the entry, so sharedByMe is set in addition to
        // the letter S. An empty list of share types, as in the next row, does neither.
        QTest::newRow("share types add S to permissions")
            << Properties {{"permissions", "RGDNVW"}, {"share-types", "<share-type>0</share-type>"}} << lettersAsSent
            << QVariantMap {{"size", -1}, {"remotePerm", "GWDNVRS"}, {"sharedByMe", true}} << noWarning;
        QTest::newRow("empty share types")
            << Properties {{"permissions", "RGDNVW"}, {"share-types", ""}} << lettersAsSent
            << QVariantMap {{"size", -1}, {"remotePerm", "GWDNVR"}} << noWarning;
        // Without permissions there is nothing to add the S to. The share type is then dropped
        // with a warning, and sharedByMe stays false.
        QTest::newRow("share types without permissions")
            << Properties {{"share-types", "<share-type>3</share-type>"}} << lettersAsSent << QVariantMap {{"size", -1}}
            << QStringLiteral("Server returned a share type, but no permissions?");
        QTest::newRow("mount letters as sent") << Properties {{"permissions", "RGDNVWM"}} << lettersAsSent
                                               << QVariantMap {{"size", -1}, {"remotePerm", "GWDNVRM"}} << noWarning;
        // When the mount root is consulted and the entry is not marked as one, M is turned into m:
        // the entry lies inside a mount and is not its root. The next row has the mark and keeps
        // the M.
        QTest::newRow("mount letters below a mount root")
            << Properties {{"permissions", "RGDNVWM"}} << consultMountRoot
            << QVariantMap {{"size", -1}, {"remotePerm", "GWDNVRm"}} << noWarning;
        QTest::newRow("mount root keeps M")
            << Properties {{"permissions", "RGDNVWM"}, {"is-mount-root", "true"}} << consultMountRoot
            << QVariantMap {{"size", -1}, {"remotePerm", "GWDNVRM"}} << noWarning;
        QTest::newRow("encrypted") << Properties {{"is-encrypted", "1"}} << lettersAsSent
                                   << QVariantMap {{"size", -1}, {"isE2eEncrypted", true}} << noWarning;
        // The text "1" is the one value among these rows that counts as encrypted; "true" does
        // not.
        QTest::newRow("encrypted true is no 1")
            << Properties {{"is-encrypted", "true"}} << lettersAsSent << QVariantMap {{"size", -1}} << noWarning;
        QTest::newRow("encrypted 0") << Properties {{"is-encrypted", "0"}} << lettersAsSent
                                     << QVariantMap {{"size", -1}} << noWarning;
        // Both values are copied unchanged into the details.
        QTest::newRow("direct download") << Properties {{"downloadURL", "https://cdn.example/x"}, {"dDC", "session=1"}}
                                         << lettersAsSent
                                         << QVariantMap {{"size", -1}, {"directDownloadUrl", "https://cdn.example/x"},
                                                {"directDownloadCookies", "session=1"}}
                                         << noWarning;
        // All lock properties are set at once and to different values, apart from the two that are
        // 1, so a mix-up between two members would show.
        QTest::newRow("lock") << Properties {{"lock", "1"}, {"lock-owner", "bob"}, {"lock-owner-displayname", "Bob"},
            {"lock-owner-type", "1"}, {"lock-owner-editor", "office"}, {"lock-time", "1700000000"},
            {"lock-timeout", "1800"}, {"lock-token", "tok"}}
                              << lettersAsSent
                              << QVariantMap {{"size", -1}, {"locked", 1}, {"lockOwnerId", "bob"},
                                     {"lockOwnerDisplayName", "Bob"}, {"lockOwnerType", 1}, {"lockEditorApp", "office"},
                                     {"lockTime", 1700000000LL}, {"lockTimeout", 1800LL}, {"lockToken", "tok"}}
                              << noWarning;
        QTest::newRow("lock 0") << Properties {{"lock", "0"}} << lettersAsSent << QVariantMap {{"size", -1}}
                                << noWarning;
        // A negative lock time and an owner type that is no number are both dropped, leaving the
        // defaults.
        QTest::newRow("lock time -1") << Properties {{"lock-time", "-1"}, {"lock-owner-type", "x"}} << lettersAsSent
                                      << QVariantMap {{"size", -1}} << noWarning;
        QTest::newRow("live photo") << Properties {{"metadata-files-live-photo", "IMG_1.MOV"}} << lettersAsSent
                                    << QVariantMap {{"size", -1}, {"isLivePhoto", true}, {"livePhotoFile", "IMG_1.MOV"}}
                                    << noWarning;
        // The presence of the property marks a live photo, even if it names no file.
        QTest::newRow("empty live photo") << Properties {{"metadata-files-live-photo", ""}} << lettersAsSent
                                          << QVariantMap {{"size", -1}, {"isLivePhoto", true}} << noWarning;
        // The size the server reports for a folder goes to sizeOfFolder and is kept in 64 bits.
        // The plain size stays 0 as for other folders.
        QTest::newRow("folder size beyond 32 bits")
            << folderWith({{"size", "3000000000"}}) << lettersAsSent
            << QVariantMap {{"isDirectory", true}, {"sizeOfFolder", 3000000000LL}} << noWarning;
        QTest::newRow("folder size no number")
            << folderWith({{"size", "many"}}) << lettersAsSent << QVariantMap {{"isDirectory", true}} << noWarning;
        // For a file the content length is what counts: the size is 5, and the 77 appears nowhere.
        QTest::newRow("file keeps no folder size") << Properties {{"size", "77"}, {"getcontentlength", "5"}}
                                                   << lettersAsSent << QVariantMap {{"size", 5}} << noWarning;
        // Quotas may arrive in floating-point form, so "1024.0" has to be read as 1024. Negative
        // values such as -3 are passed on as they are and not mistaken for errors.
        QTest::newRow("folder quota") << folderWith({{"quota-used-bytes", "1024.0"}, {"quota-available-bytes", "-3"}})
                                      << lettersAsSent
                                      << QVariantMap {{"isDirectory", true}, {"quotaUsed", 1024LL},
                                             {"quotaAvailable", -3LL}}
                                      << noWarning;
        // Both quota values are present here, so the readable one is taken while the unreadable
        // one stays at -1.
        QTest::newRow("folder quota no number")
            << folderWith({{"quota-used-bytes", "lots"}, {"quota-available-bytes", "2048"}}) << lettersAsSent
            << QVariantMap {{"isDirectory", true}, {"quotaAvailable", 2048LL}} << noWarning;
        // Converting a floating-point number beyond the range of the integer is undefined in C++,
        // so both values have to be refused before the conversion. The quota stays at -1.
        QTest::newRow("folder quota beyond 64 bits")
            << folderWith({{"quota-used-bytes", "1e300"}, {"quota-available-bytes", "-1e300"}}) << lettersAsSent
            << QVariantMap {{"isDirectory", true}} << noWarning;
        QTest::newRow("folder quota infinite")
            << folderWith({{"quota-used-bytes", "inf"}, {"quota-available-bytes", "-inf"}}) << lettersAsSent
            << QVariantMap {{"isDirectory", true}} << noWarning;
        // NaN fails every ordinary comparison and has to be caught by the range check as well.
        // 9.1e18 lies just below the limit of about 9.22e18 and must still pass.
        QTest::newRow("folder quota not a number")
            << folderWith({{"quota-used-bytes", "nan"}, {"quota-available-bytes", "9.1e18"}}) << lettersAsSent
            << QVariantMap {{"isDirectory", true}, {"quotaAvailable", 9100000000000000000LL}} << noWarning;
        // Unlike the unreadable value above, a missing one discards its partner too: neither half
        // of the quota is stored.
        QTest::newRow("folder quota half reported") << folderWith({{"quota-used-bytes", "1024"}}) << lettersAsSent
                                                    << QVariantMap {{"isDirectory", true}} << noWarning;
        QTest::newRow("file quota ignored") << Properties {{"quota-used-bytes", "1"}, {"quota-available-bytes", "2"}}
                                            << lettersAsSent << QVariantMap {{"size", -1}} << noWarning;
    }

    void conversion()
    {
        QFETCH(Properties, properties);
        QFETCH(int, algorithm);
        QFETCH(QVariantMap, changes);
        QFETCH(QString, warning);

        // The message has to be announced before the conversion runs. The test then also fails if
        // the warning does not come.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));

        // The expectation starts from an entry without properties and is overlaid with the changes
        // of the row. A member that the row does not name must therefore keep its default.
        QVariantMap expected = describe(convert({}));
        expected.insert(changes);
        // The starting point has size -1, while convert() sets folders to 0.
        if (changes.value("isDirectory").toBool())
            expected.insert("size", 0);
        QCOMPARE(describe(convert(properties, Algorithm(algorithm))), expected);
    }

    void detailsAtTheirDefaultsTakeNoRoom()
    {
        // As a server lists an unlocked file: the lock's properties are there, at their defaults.
        const RemoteInfo info = convert({{"getetag", "\"e1\""}, {"lock", "0"}, {"lock-owner-type", "0"},
            {"lock-time", "0"}, {"lock-timeout", "0"}, {"lock-owner", ""}});
        // The addresses are compared, not the contents: a record whose details are all at their
        // defaults has to share the one default object. Storing a default value must therefore not
        // create a separate copy.
        QCOMPARE(&*info.details, &*RemoteInfo().details);
        const RemoteInfo locked = convert({{"lock", "1"}, {"lock-owner", "bob"}});
        QCOMPARE(locked.details->lockOwnerId, QStringLiteral("bob"));
        // A value that differs from its default does need details of its own, or it would change
        // the shared ones.
        QVERIFY(&*locked.details != &*RemoteInfo().details);
    }

    void keptBytesTakeNoMoreRoomThanTheyNeed()
    {
        // The ETag is cut out of its quotes and the checksum read from a text, steps that can
        // leave a buffer larger than its content. Equal capacity and size show that the spare room
        // was given back before the values were kept.
        const RemoteInfo info = convert({{"getetag", "\"5f3e9a\""}, {"id", "00000042ocq1w2e3r4"},
            {"checksums", "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709"}});
        QCOMPARE(info.etag, QByteArray("5f3e9a"));
        QCOMPARE(info.etag.capacity(), info.etag.size());
        QCOMPARE(info.fileId.capacity(), info.fileId.size());
        QCOMPARE(info.checksumHeader.capacity(), info.checksumHeader.size());
    }

    // The limit covers the record itself and not what its strings or details point to. A member
    // that few entries use belongs in the shared details, where it adds nothing here.
    void anEntryTakesLittleRoom()
    {
        // A listing of a large folder holds all its entries at once, beside the journal's records.
        QCOMPARE_LE(sizeof(RemoteInfo), size_t(136));
    }

    // The conversion updates an existing record and does not start afresh, so a reader may set
    // members before calling it and find them unchanged unless a property speaks for them.
    void membersNotInTheMapStay()
    {
        RemoteInfo info;
        info.name = QStringLiteral("kept");
        // Writing goes through edit(), as the details may be shared with other records.
        info.details.edit().e2eMangledName = QStringLiteral("mangled");
        info.etag = "old";
        info.size = 9;
        // The map holds one property, so the lock token is the one member that may change, though
        // it lives in the same details as the name set above.
        LsColJob::propertyMapToRemoteInfo({{"lock-token", "t"}}, Algorithm::LettersAsSent, info);
        QCOMPARE(info.name, QStringLiteral("kept"));
        QCOMPARE(info.details->e2eMangledName, QStringLiteral("mangled"));
        QCOMPARE(info.etag, QByteArray("old"));
        QCOMPARE(info.size, 9);
        QCOMPARE(info.details->lockToken, QStringLiteral("t"));
    }
};

QTEST_GUILESS_MAIN(TestRemoteInfo)
#include "testremoteinfo.moc"
