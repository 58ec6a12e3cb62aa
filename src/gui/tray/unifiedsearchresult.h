#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <limits>

namespace Qiv {

/// One row of the unified search results: a result of a search provider, or the "Load more
/// results" row that ends a provider's group while further pages can be fetched.
struct UnifiedSearchResult
{
    enum Type : quint8 { Default = 0, FetchMoreTrigger = 1 };

    QString _title;
    QString _subline;
    QString _providerId;
    QString _providerName;
    bool _isRounded = false;
    qint32 _order = std::numeric_limits<qint32>::max();
    QUrl _resourceUrl;
    /// Icon sources joined by ";", the first that loads being shown.
    QString _darkIcons;
    QString _lightIcons;
    bool _darkIconsIsThumbnail = false;
    bool _lightIconsIsThumbnail = false;
    Type _type = Default;

    /// "Default" or "FetchMoreTrigger".
    static QString typeAsString(Type type)
    {
        return type == FetchMoreTrigger ? QStringLiteral("FetchMoreTrigger") : QStringLiteral("Default");
    }
};

} // namespace Qiv
