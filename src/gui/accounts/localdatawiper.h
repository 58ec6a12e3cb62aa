#pragma once

#include <QObject>

namespace Qiv {

class AccountState;

/// What removes an account's local data when its server ordered a remote wipe (RemoteWipe): in the
/// program, the folder manager, which removes the account's folders with their files. The
/// application hands it to the account manager, which hands it to every account's remote wipe. GUI
/// thread only.
class LocalDataWiper : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    /// Removes the account's local data, then reports wipeDone on a later turn of the event loop.
    virtual void slotWipeFolderForAccount(Qiv::AccountState *accountState) = 0;

Q_SIGNALS:
    /// The wipe of an account's local data ended; dataWiped tells whether none of it is left.
    void wipeDone(Qiv::AccountState *accountState, bool dataWiped);

protected:
    explicit LocalDataWiper(QObject *parent = nullptr);
    ~LocalDataWiper() override;
};

} // namespace Qiv
