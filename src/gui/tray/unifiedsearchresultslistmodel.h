#pragma once

#include "tray/traycontext.h"
#include "tray/unifiedsearchresult.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QTimer>

namespace Qiv {

Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

class AccountState;

/// The tray's search across every search provider of the account's server. 800 ms after the last
/// change of a non-empty term the model asks each provider (the provider list is fetched once) and
/// keeps the answers as one list grouped by provider, groups by ascending order and then name, each
/// ended by a "Load more results" row while the provider can give further pages. A change of the
/// term drops the rows, the errors and the replies of requests still running.
///
/// A click on a file result inside one of the account's sync folders opens that local folder;
/// a directory that would leave the sync folder, or any other result, opens in the browser.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId NOTIFY
            currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(
        bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)

public:
    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };
    Q_ENUM(DataRole)

    struct UnifiedSearchProvider
    {
        QString _id;
        QString _name;
        qint32 _cursor = -1;
        qint32 _pageSize = -1;
        bool _isPaginated = false;
        qint32 _order = std::numeric_limits<qint32>::max();
    };

    /// The search of the account; a file result opens in the folders of `context`, through its tray.
    UnifiedSearchResultsListModel(AccountState *accountState, const TrayContext &context, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString searchTerm() const { return _searchTerm; }
    [[nodiscard]] QString errorString() const { return _errorString; }
    [[nodiscard]] bool isSearchInProgress() const { return !_searchJobConnections.isEmpty(); }
    [[nodiscard]] QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    [[nodiscard]] bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }

    /// Opens a result: a file result's folder locally when it lies in a sync folder, else the
    /// resource URL in the browser.
    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    /// Asks the provider for its next page; ignored while a search or another such request runs.
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

    /// The resource URL as a click opens it: relative ones resolved against the account URL.
    static QUrl openableResourceUrl(const QUrl &url, const QUrl &accountUrl);
    /// The icon sources of a result ("a;b") and whether the first is a thumbnail.
    static QPair<QString, bool> iconsFromThumbnailAndFallbackIcon(
        const QString &thumbnailUrl, const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode);

public Q_SLOTS:
    void setSearchTerm(const QString &term);

Q_SIGNALS:
    void searchTermChanged();
    void errorStringChanged();
    void isSearchInProgressChanged();
    void currentFetchMoreInProgressProviderIdChanged();
    void waitingForSearchTermEditEndChanged();

private Q_SLOTS:
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

private:
    void startSearch();
    void startSearchForProvider(const QString &providerId, qint32 cursor);
    void parseResultsForProvider(const QJsonObject &data, const QString &providerId, bool fetchedMore);
    void appendResults(QList<UnifiedSearchResult> results, const UnifiedSearchProvider &provider);
    void appendResultsToProvider(const QList<UnifiedSearchResult> &results, const UnifiedSearchProvider &provider);
    void removeFetchMoreTrigger(const QString &providerId);
    void disconnectAndClearSearchJobs();
    void clearCurrentFetchMoreInProgressProviderId();
    void clearResults();
    void appendError(const QString &error);
    [[nodiscard]] QUrl accountUrl() const;

    QMap<QString, UnifiedSearchProvider> _providers;
    QList<UnifiedSearchResult> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    QMap<QString, QMetaObject::Connection> _searchJobConnections;
    QTimer _unifiedSearchTextEditingFinishedTimer;
    QPointer<AccountState> _accountState;
    TrayContext _context;
};

} // namespace Qiv
