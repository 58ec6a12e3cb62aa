#pragma once

#include "e2ee/e2eefolderapijob.h"

namespace Qiv {

/// Marks a folder encrypted on the server (PUT) or clears the mark (DELETE).
class SetEncryptionFlagApiJob : public E2eeFolderApiJob
{
    Q_OBJECT
public:
    enum FlagAction {
        ClearFlag = 0,
        SetFlag = 1,
    };

    SetEncryptionFlagApiJob(const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = SetFlag,
        QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

protected:
    bool finished() override;

private:
    FlagAction _flagAction = SetFlag;
};

} // namespace Qiv
