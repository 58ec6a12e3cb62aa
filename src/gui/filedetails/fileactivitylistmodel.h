#pragma once

#include "activity/activitylistmodel.h"

#include <QLoggingCategory>
#include <optional>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcFileActivityListModel)

/// The activity list narrowed to one local file: the file's server id from the sync journal, and
/// one page of the server's activities of exactly that file, oldest first, without action buttons.
/// The whole page is shown, however old its activities are. Loads again on every change of the
/// path or the account state; without a journal record or a readable file id nothing is asked.
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)

public:
    explicit FileActivityListModel(QObject *parent = nullptr);

    [[nodiscard]] QString localPath() const { return _localPath; }

public Q_SLOTS:
    void setLocalPath(const QString &localPath);
    /// Finds the file's id and asks for its activities; needs an account state and a path.
    void load();

Q_SIGNALS:
    void localPathChanged();

protected:
    void startFetchJob() override;

private:
    QString _localPath;
    /// The numeric server id (64 bits); none until found.
    std::optional<qint64> _fileId;
};

} // namespace Qiv
