#pragma once

#include "accounts/ocsjob.h"

namespace Qiv {

/// The search for share recipients. Reports once, through shareeJobFinished or the base's ocsError.
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(const AccountPtr &account);

    void getSharees(
        const QString &search, const QString &itemType, int page = 1, int perPage = 50, bool lookup = false);

Q_SIGNALS:
    void shareeJobFinished(const QJsonDocument &reply);
};

} // namespace Qiv
