#pragma once

#include "ocsmodel.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace Qiv::Testing {

/// The server's per-user services over OCS (version 2, success code 200): the diagnostics
/// endpoint of the security guard, the user status with its predefined messages, profile
/// hovercards with their action icons (SVG and PNG, below "core/img/hovercard/"), and the
/// assistant's task processing. Each keeps the state a client can change, so that tests read what
/// a request did.
class ServicesModel
{
public:
    struct Task
    {
        qint64 id = 0;
        QString type;
        QString appId;
        QString customId;
        /// The decoded form of the schedule request, item by item in order.
        QList<QPair<QString, QString>> form;
        /// What the task list says of the task; tests finish tasks by changing them.
        QString status = QStringLiteral("STATUS_SCHEDULED");
        QJsonValue output;
    };

    /// Serves paths below the server path (such as "/" or "/cloud/").
    explicit ServicesModel(const QString &serverPath);

    /// The answer to a request below the server path that one of the services handles; none for
    /// other requests. Credentials are checked by the caller.
    [[nodiscard]] std::optional<ServerResponse> answer(const ServerRequest &request, const OcsModel &ocs);

    /// The bodies of the diagnostics reports received, oldest first.
    [[nodiscard]] const QList<QByteArray> &diagnosticsReports() const { return _diagnosticsReports; }
    /// What the next diagnostics request is answered with (HTTP status and OCS status code).
    void setDiagnosticsReply(int httpStatus, int statusCode);

    /// The user's status as "ocs" / "data" of the status request carries it.
    [[nodiscard]] QJsonObject &userStatus() { return _userStatus; }
    /// The server's predefined status messages.
    [[nodiscard]] QJsonArray &predefinedStatuses() { return _predefinedStatuses; }

    /// The actions of the user's hovercard; users without one get 404. Icon URLs may name
    /// iconUrl(name) of the icons below.
    void setHovercardActions(const QString &userId, const QJsonArray &actions);
    /// The server path of a hovercard icon ("…/core/img/hovercard/<name>"); "*.svg" names are SVG
    /// images, "*.png" names PNG images, other names do not exist.
    [[nodiscard]] QString iconPath(const QString &name) const;
    [[nodiscard]] static QByteArray svgIcon();
    [[nodiscard]] static QByteArray pngIcon();

    /// The user's avatar, a PNG image served at "index.php/avatar/<user>/<size>" and
    /// "remote.php/dav/avatars/<user>/<size>.png" (a small picture until changed); empty: the user
    /// has none, and both answer 404.
    [[nodiscard]] QByteArray &avatar() { return _avatar; }
    /// The answer to a request for an avatar of `user`; none for other paths. Credentials are
    /// checked by the caller.
    [[nodiscard]] std::optional<ServerResponse> answerAvatar(const ServerRequest &request, const QString &user) const;

    /// The task types the assistant offers ("ocs" / "data" / "types").
    [[nodiscard]] QJsonObject &taskTypes() { return _taskTypes; }
    [[nodiscard]] const QList<Task> &tasks() const { return _tasks; }
    [[nodiscard]] QList<Task> &tasks() { return _tasks; }

private:
    [[nodiscard]] std::optional<ServerResponse> answerUserStatus(
        const ServerRequest &request, const QString &path, const OcsModel &ocs);
    [[nodiscard]] std::optional<ServerResponse> answerTasks(
        const ServerRequest &request, const QString &path, const OcsModel &ocs);
    [[nodiscard]] QJsonObject taskJson(const Task &task) const;

    QString _serverPath;
    QList<QByteArray> _diagnosticsReports;
    int _diagnosticsHttpStatus = 200;
    int _diagnosticsStatusCode = 200;
    QJsonObject _userStatus;
    QJsonArray _predefinedStatuses;
    QMap<QString, QJsonArray> _hovercards;
    QByteArray _avatar = pngIcon();
    QJsonObject _taskTypes;
    QList<Task> _tasks;
    qint64 _nextTaskId = 1;
};

} // namespace Qiv::Testing
