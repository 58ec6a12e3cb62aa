#pragma once

#include "listingproperties.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QNetworkReply;

namespace Qiv {

/// What a listing tells about an entry beyond its property map: its file id and its size.
struct ExtraFolderInfo
{
    QByteArray fileId;
    /// -1 when absent or not a number.
    qint64 size = -1;
};

/// Streaming parser of the multistatus reply of a depth-1 PROPFIND. Takes the reply piece by piece
/// as it arrives and reports each entry as soon as its response element closes, so that memory stays
/// proportional to one entry, whatever the size of the reply.
class LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    LsColXMLParser();
    ~LsColXMLParser() override;

    /// Begins the parse of a reply to a listing of expectedPath (a decoded path). Only the folder
    /// itself and its direct children are accepted: any other href stops the parse. The folder itself
    /// may stand anywhere in the reply and is reported at most once: a later entry that names it
    /// again (such as "dir/.") is skipped with a warning, as is an entry without an href, or whose
    /// name is "." or ".." or holds a NUL character. An entry whose name is not valid UTF-8 is
    /// skipped and reported by invalidNameSkipped. folderInfos, when given, collects file id and
    /// size per href; it must outlive the parse.
    void start(QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    /// Parses the next piece of the reply and reports the entries it completes. False once the parse
    /// has failed; later pieces are then ignored. A text, a property's value or any one piece of
    /// markup longer than a bound far above real values fails the parse as soon as the piece that
    /// passes the bound arrives, as do a NUL byte and a document type declaration.
    bool addData(const QByteArray &piece);
    /// The end of the reply: true when the reply as a whole, however its pieces split it, was one
    /// complete multistatus document with nothing but white space, comments and processing
    /// instructions after its root, nested no deeper than DavXml::maxReplyDepth; the subfolders and
    /// finishedWithoutError are reported then.
    bool finish();
    /// Whether any entry or skipped name has been reported.
    [[nodiscard]] bool hasReported() const { return _hasReported; }

    /// start(), addData() with the whole reply, and finish().
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    /// One response element as read so far.
    struct Entry;

Q_SIGNALS:
    /// The decoded hrefs (trailing "/" kept) of all collections, in document order; once, at the end.
    void directoryListingSubfolders(const QStringList &items);
    /// One entry: its decoded href without trailing "/" and the properties of its successful
    /// propstat, keyed by local name.
    void directoryListingIterated(const QString &name, const Qiv::ListingProperties &properties);
    /// An entry whose name, once percent-decoded, is not valid UTF-8 was skipped; `name` is its last
    /// href segment as sent (still percent-encoded).
    void invalidNameSkipped(const QString &name);
    /// Declared for the job that relays this parser's signals; the parser reports failure by the
    /// results of addData() and finish().
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    struct State;

    /// Reads the tokens that the data so far holds; false once the parse has failed.
    bool parsePending();
    /// Handles a token while the text of an href, a status or a property value is gathered.
    void takeTextToken();
    /// The element whose text was gathered has ended.
    void endOfText();
    /// Reports a closed response element, or skips it with a warning when it names nothing
    /// that could be synchronised or names the folder again.
    void reportEntry();
    /// A shared copy of a property name: one allocation per name, not per entry.
    QString propertyName(QStringView name);

    std::unique_ptr<State> _state;
    bool _hasReported = false;
};

} // namespace Qiv
