#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QIODevice;
class QNetworkReply;

namespace Qiv {

/// What a listing tells about an entry beyond its property map: its file id and its size.
struct ExtraFolderInfo
{
    QByteArray fileId;
    /// -1 when absent or not a number.
    qint64 size = -1;
};

/// Streaming parser of the multistatus reply of a depth-1 PROPFIND. Reports each entry as soon as
/// its response element closes, so that memory stays proportional to one entry.
class LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    LsColXMLParser() = default;

    /// Parses a reply to a listing of expectedPath (a decoded path). Only the folder itself and its
    /// direct children are accepted: any other href stops the parse. The folder itself may stand
    /// anywhere in the reply and is reported at most once: a later entry that names it again (such
    /// as "dir/.") is skipped with a warning, as is an entry without an href, or whose name is "."
    /// or ".." or holds a NUL character. An entry whose name is not valid UTF-8 is skipped and
    /// reported by invalidNameSkipped. True when the
    /// reply was a complete multistatus document, nested no deeper than DavXml::maxReplyDepth.
    /// folderInfos, when given, collects file id and size per href.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);
    /// The same, reading the reply from a device (a finished network reply) piece by piece: what
    /// was parsed is no longer held as text.
    bool parse(QIODevice *reply, QHash<QString, ExtraFolderInfo> *folderInfos, const QString &expectedPath);

    /// One response element as read so far.
    struct Entry;

Q_SIGNALS:
    /// The decoded hrefs (trailing "/" kept) of all collections, in document order; once, at the end.
    void directoryListingSubfolders(const QStringList &items);
    /// One entry: its decoded href without trailing "/" and the properties of its successful
    /// propstat, keyed by local name.
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    /// An entry whose name, once percent-decoded, is not valid UTF-8 was skipped; `name` is its last
    /// href segment as sent (still percent-encoded).
    void invalidNameSkipped(const QString &name);
    /// Declared for the job that relays this parser's signals; the parser reports failure by
    /// parse()'s result.
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    /// Reports a closed response element, or skips it with a warning when it names nothing
    /// that could be synchronised or names the folder again.
    void reportEntry(const Entry &entry, const QString &expectedPath, bool *folderReported, QStringList *folders,
        QHash<QString, ExtraFolderInfo> *folderInfos);
};

} // namespace Qiv
