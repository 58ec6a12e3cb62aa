#pragma once

#include "accounts/accountstate.h"
#include "sharing/sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QVariantList>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcShareeModel)

/// The suggestions of the sharee search field: the recipients that the server's sharee search
/// finds for the typed text, without those on the blocklist (the recipients that already have a
/// share), followed by one row that offers (or titles) a search on the global lookup server.
///
/// Every change of the search string empties the rows at once; the request follows when the text
/// has not changed for 500 ms, asks for one page of 50 entries and replaces the rows with its
/// reply. A reply for a text other than the current one is dropped, so a slow answer to an older
/// text never replaces the rows of the text the user sees. fetchOngoing is true while any request
/// is in flight. Rows are shown only while an account state is set; setting another one resets the
/// model.
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Qiv::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY shareeBlocklistChanged)

public:
    enum class LookupMode { LocalSearch = 0, GlobalSearch = 1 };
    Q_ENUM(LookupMode)

    enum Roles {
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    explicit ShareeModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] bool shareItemIsFolder() const { return _shareItemIsFolder; }
    [[nodiscard]] QString searchString() const { return _searchString; }
    [[nodiscard]] bool fetchOngoing() const { return _jobsInFlight > 0; }
    [[nodiscard]] LookupMode lookupMode() const { return _lookupMode; }
    /// The blocklist, one ShareePtr per variant, in the order it was set.
    [[nodiscard]] QVariantList shareeBlocklist() const;

public Q_SLOTS:
    /// Resets the model: the rows are shown for the new account state only.
    void setAccountState(Qiv::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    /// Empties the rows and (re)starts the 500 ms pause before the request.
    void setSearchString(const QString &searchString);
    void setLookupMode(Qiv::ShareeModel::LookupMode lookupMode);
    /// Takes the ShareePtr values of the list (others are dropped) and removes the rows they match.
    void setShareeBlocklist(const QVariantList &shareeBlocklist);
    /// Empties the rows and asks at once, including the global lookup server.
    void searchGlobally();
    /// Asks the server for the current search string at once, ending a running pause; does nothing
    /// more without an account or text.
    void fetch();

Q_SIGNALS:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();
    /// The rows were replaced, emptied or filtered.
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

private Q_SLOTS:
    void shareesFetched(const QJsonDocument &reply);
    void insertSearchGloballyItem(const QList<Qiv::ShareePtr> &newShareesFetched);
    void filterSharees();
    void slotDarkModeChanged();

private:
    [[nodiscard]] bool isBlocked(const ShareePtr &sharee) const;
    void clearSharees();
    void setJobsInFlight(int count);

    QTimer _searchDebounceTimer;
    QPointer<AccountState> _accountState;
    QString _searchString;
    bool _shareItemIsFolder = false;
    int _jobsInFlight = 0;
    LookupMode _lookupMode = LookupMode::LocalSearch;
    QList<ShareePtr> _sharees;
    QList<ShareePtr> _shareeBlocklist;
    ShareePtr _searchGloballyItem;
};

} // namespace Qiv
