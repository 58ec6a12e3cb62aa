#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace Qiv::Mac {

/// The system's channel to the File Provider extensions, one connection per domain. Calls without an
/// answer return at once; calls with one return at once too and later call their handler, on any
/// thread, or never (a connection can die before the extension answers): callers bound their waits.
///
/// This system has none: the program never builds the XPC channel (FileProvider::available() is
/// false); tests give the channel a fake extension.
class FileProviderXpcTransport
{
public:
    virtual ~FileProviderXpcTransport();

    /// Connects to the extensions of all the application's domains; the identifiers of those whose
    /// extension answered with its domain identifier.
    virtual QStringList connectToDomains() = 0;
    /// Connects anew to the extension of one domain; true when it answered.
    virtual bool reconnectToDomain(const QString &identifier) = 0;

    virtual void configureAccount(const QString &identifier, const QString &user, const QString &userId,
        const QString &serverUrl, const QString &password, const QString &userAgent)
        = 0;
    virtual void removeAccountConfig(const QString &identifier) = 0;
    virtual void setIgnoreList(const QString &identifier, const QStringList &patterns) = 0;

    /// Asks the extension for its domain identifier; `answered` gets an error text, empty on success.
    virtual void getDomainIdentifier(const QString &identifier, std::function<void(const QString &error)> answered) = 0;
    virtual void hasDirtyUserData(const QString &identifier, std::function<void(bool dirty)> answered) = 0;
    virtual void processFileIdsChanged(
        const QString &identifier, const QList<qint64> &fileIds, std::function<void(bool accepted)> answered)
        = 0;
};

} // namespace Qiv::Mac
