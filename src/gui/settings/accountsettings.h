#pragma once

#include <QWidget>

namespace Qiv {

class AccountState;
class NetworkSettings;

/// The page of one account in the settings window. Until the account page with its folder list
/// comes, it holds the account's network page only.
class AccountSettings : public QWidget
{
    Q_OBJECT
public:
    AccountSettings(AccountState *accountState, QWidget *parent = nullptr);

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] NetworkSettings *networkSettings() const { return _networkSettings; }

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(Qiv::AccountState *account);

public Q_SLOTS:
    /// Restyles the page after the settings window restyled itself.
    void slotStyleChanged();

private:
    AccountState *_accountState;
    NetworkSettings *_networkSettings;
};

} // namespace Qiv
