// The multistatus replies of WebDAV: the streaming listing parser with the conversion of each entry
// into a remote entry record, and the reader of property replies.
#include "fuzzsupport.h"
#include "jobs/dav/lscoljob.h"
#include "jobs/dav/propfindjob.h"
#include "utility.h"

using namespace Qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::setUp();
    const QByteArray xml = Fuzz::bytes(data, size);

    for (const QString &folder : {QStringLiteral("/remote.php/dav/files/fuzz/dir"), QStringLiteral("/")}) {
        LsColXMLParser parser;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated,
            [&folder](const QString &href, const ListingProperties &properties) {
                // Every reported entry is the folder itself or a named entry directly in it.
                FUZZ_CHECK(!href.contains(QChar::Null));
                const QString name = href.mid(href.lastIndexOf(u'/') + 1);
                const bool isFolder = Utility::noTrailingSlashPath(href) == Utility::noTrailingSlashPath(folder)
                    || (href.isEmpty() && folder == u"/");
                FUZZ_CHECK(isFolder || (!name.isEmpty() && name != u"." && name != u".."));
                for (const auto algorithm : {RemotePermissions::MountedPermissionAlgorithm::ConsultMountRoot,
                         RemotePermissions::MountedPermissionAlgorithm::LettersAsSent}) {
                    RemoteInfo info;
                    info.size = -1;
                    LsColJob::propertyMapToRemoteInfo(properties, algorithm, info);
                    FUZZ_CHECK(info.modtime >= 0);
                    FUZZ_CHECK(info.size >= -1);
                }
            });
        QStringList whole;
        QObject::connect(
            &parser, &LsColXMLParser::directoryListingIterated, [&whole](const QString &href) { whole.append(href); });
        QHash<QString, ExtraFolderInfo> folderInfos;
        const bool parsed = parser.parse(xml, &folderInfos, folder);

        // The reply as it arrives, in pieces of a size the input chooses: the same entries and the
        // same outcome as the whole of it.
        QStringList inPieces;
        LsColXMLParser piecewise;
        QObject::connect(&piecewise, &LsColXMLParser::directoryListingIterated,
            [&inPieces](const QString &href) { inPieces.append(href); });
        const qsizetype pieceSize = xml.isEmpty() ? 1 : 1 + static_cast<unsigned char>(xml.back()) % 64;
        piecewise.start(nullptr, folder);
        bool ok = true;
        for (qsizetype at = 0; ok && at < xml.size(); at += pieceSize)
            ok = piecewise.addData(xml.mid(at, pieceSize));
        ok = ok && piecewise.finish();
        FUZZ_CHECK(ok == parsed);
        FUZZ_CHECK(inPieces == whole);
    }

    (void)PropfindJob::processPropfindReply(xml);
    return 0;
}
