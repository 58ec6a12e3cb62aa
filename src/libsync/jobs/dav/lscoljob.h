#pragma once

#include "jobs/dav/lscolxmlparser.h"
#include "jobs/dav/remoteinfo.h"
#include "network/abstractnetworkjob.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace Qiv {

/// Lists one remote directory with a depth-1 PROPFIND and reports every entry while the reply
/// arrives: the reply is parsed piece by piece, never held whole. Entries reported before a failure
/// (a reply cut short, a spoiled entry) stay reported; the listing then ends with finishedWithError.
/// A request whose reply has reported entries is never sent again. A listing of more than 256 MiB
/// (decoded) is aborted and fails (see setMaxReplySize()); so does, as soon as it shows, one with a
/// single value far longer than real ones (see LsColXMLParser) or one compressed far beyond what
/// real listings reach (see ContentDecoder). Used once; deletes itself after its last signal, once
/// the event loop that delivered the reply's end goes on: a job that ended runs no event loop of its
/// own, so that ending listings never pile up on the stack.
class LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FolderType {
        ChildFolder = 0,
        RootFolder = 1,
    };
    Q_ENUM(FolderType)

    /// A listing of a path relative to the account's WebDAV root.
    LsColJob(const AccountPtr &account, const QString &path);
    /// A listing of a full URL.
    LsColJob(const AccountPtr &account, const QUrl &url);
    ~LsColJob() override;

    void start() override;

    /// The property names to ask for: a bare name is a DAV: property, others are a namespace URI,
    /// a colon and the local name. Set before start().
    void setProperties(const QList<QByteArray> &properties);
    [[nodiscard]] QList<QByteArray> properties() const;

    /// The listing jobs of the process made and not yet deleted: a job that finished is deleted
    /// once the event loop it returns to goes on, so this stays near the listings in flight.
    [[nodiscard]] static int aliveCount();

    /// The properties every sync listing asks for.
    static QList<QByteArray> defaultProperties(FolderType folderType, const AccountPtr &account);

    /// Fills the members of `result` that the entry's properties (keyed by local name) carry;
    /// leaves all others as they were.
    static void propertyMapToRemoteInfo(
        const ListingProperties &map, RemotePermissions::MountedPermissionAlgorithm algorithm, RemoteInfo &result);

    /// Whether a name that directoryListingIterated reported is the listed folder itself, which a
    /// server may report anywhere in the listing, or not at all. Valid in slots connected to the
    /// job's signals.
    [[nodiscard]] bool isListedFolder(const QString &name) const;

    /// Whether the parse fills _folderInfos (the default). A listing whose users do not read it
    /// saves an entry per listed item. Set before start().
    void setFillFolderInfos(bool fill) { _fillFolderInfos = fill; }

    /// File id and size per listed href (folders keep their trailing "/"), filled during the parse.
    /// Valid in slots connected to the job's signals.
    QHash<QString, ExtraFolderInfo> _folderInfos;

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const Qiv::ListingProperties &properties);
    void invalidNameSkipped(const QString &name);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    /// Parses what the reply holds so far, once it is known to be a listing.
    void readListing();

    QList<QByteArray> _properties;
    QUrl _url;
    /// The decoded path of the listed folder, without trailing "/".
    QString _listedPath;
    bool _fillFolderInfos = true;
    std::unique_ptr<LsColXMLParser> _parser;
};

} // namespace Qiv
