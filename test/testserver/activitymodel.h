#pragma once

#include "ocsmodel.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The server's activity stream ("ocs/v2.php/apps/activity/api/v2/activity", OCS version 2): the
/// user's activities, newest (highest "activity_id") first, in pages of "limit" (at most 50) that
/// hold the activities older than "since" (all of them when "since" is 0 or missing). Previews are
/// sent only when "previews" is "true". Below it, "filter" lists the activities of one object
/// ("object_type" and "object_id"), oldest first with "sort" "asc", in one page of at most 50.
/// Whether the client offers the list at all follows the
/// "activity" capability, which setEnabled() switches.
class ActivityModel
{
public:
    /// Serves paths below the server path (such as "/" or "/cloud/").
    explicit ActivityModel(const QString &serverPath);

    /// The answer to a request for the activity stream; none for other paths.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request, const OcsModel &ocs) const;

    /// The activities, in any order; each is an object as the server sends it.
    [[nodiscard]] QList<QJsonObject> &activities() { return _activities; }

    /// An activity about a file of the user ("object_type" "files") with a rich subject, a link to
    /// the file in the web interface and one preview of the file's MIME type.
    [[nodiscard]] QJsonObject fileActivity(qint64 id, const QString &path, const QDateTime &when, const QString &user,
        const QString &type = QStringLiteral("file_changed")) const;
    /// `count` file activities with the ids first … first + count − 1, one minute apart, the newest
    /// (highest id) at `newest`.
    void addFileActivities(qint64 first, int count, const QDateTime &newest, const QString &user);
    /// Two activities a hostile server might send: id `first` names the file "../../.bashrc"
    /// (outside any sync folder), id `first` + 1 carries the client's own folder verbs
    /// "BLACKLIST_FOLDER" and "WHITELIST_FOLDER" as actions.
    void addHostileActivities(qint64 first, const QString &user);

private:
    [[nodiscard]] ServerResponse answerFilter(const ServerRequest &request, const OcsModel &ocs) const;

    QString _path;
    QString _serverPath;
    QList<QJsonObject> _activities;
};

} // namespace Qiv::Testing
