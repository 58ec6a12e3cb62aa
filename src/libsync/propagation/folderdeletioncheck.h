#pragma once

#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace Qiv {

class BrivelPropagator;
class LsColJob;

/// Whether a server folder that the run is about to delete, and in which the run changed
/// something, still holds nothing but what discovery saw and the run left there: the folder is
/// listed again, and in turn each folder below it in which the run changed something, and every
/// entry must be one that the journal records with its listed ETag; a listed folder that is now a
/// file is a change. The folder may then go under
/// the ETag of its listing (deletionConditions()), so that nothing the server gets after it goes
/// along.
/// One check per object; it reports finished() once, on the propagator's thread.
class FolderDeletionCheck : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        AsRecorded, // the folder may be deleted under deletionConditions()
        Changed, // the server got an entry since discovery (logged): the folder stays
        Gone, // the folder is no longer on the server: nothing is left to delete
        Failed, // a listing failed: networkError(), httpStatus(), errorString()
    };
    Q_ENUM(Outcome)

    /// folder is relative to the sync folder.
    FolderDeletionCheck(BrivelPropagator *propagator, const QString &folder, QObject *parent);

    void start();
    /// Aborts the listing in flight, which then reports Failed.
    void abort();

    /// After AsRecorded: the headers that let the DELETE remove the folder only while it is as
    /// listed ("If-Match" with the listing's ETag).
    [[nodiscard]] QMap<QByteArray, QByteArray> deletionConditions() const;
    [[nodiscard]] QNetworkReply::NetworkError networkError() const { return _networkError; }
    [[nodiscard]] int httpStatus() const { return _httpStatus; }
    [[nodiscard]] QString errorString() const { return _errorString; }

Q_SIGNALS:
    void finished(Qiv::FolderDeletionCheck::Outcome outcome);

private:
    /// Lists the next folder still to be listed, or reports the outcome when none is left.
    void listNextFolder();
    /// Compares an entry of the listing of folder with its record.
    void compareEntry(
        const LsColJob &job, const QString &folder, const QString &name, const QByteArray &etag, bool isDirectory);

    BrivelPropagator *_propagator;
    const QString _folder;
    QPointer<LsColJob> _listing;
    /// The folder and those below it in which the run changed something, still to be listed.
    QStringList _foldersToList;
    QByteArray _listedEtag;
    QString _changedEntry;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    int _httpStatus = 0;
    QString _errorString;
};

} // namespace Qiv
