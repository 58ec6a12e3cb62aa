#pragma once

#include <QList>
#include <QString>

namespace Qiv::Mac {

class FileProviderXpcTransport;

/// A File Provider domain as the system registers it: one per account whose virtual files the
/// system serves.
struct FileProviderDomain
{
    QString identifier;
    QString displayName;
    bool supportsSyncingTrash = true;

    bool operator==(const FileProviderDomain &other) const = default;
};

/// The system's register of the application's File Provider domains. Every operation waits for the
/// system's answer and reports failure as an error text (empty on success). The program reaches the
/// system only through current(), so that tests install a fake one.
///
/// This system has no File Provider: it is not supported, its register lists no domain, every
/// change fails with an error text that says so, and there is no XPC channel to the extensions.
class FileProviderPlatform
{
public:
    virtual ~FileProviderPlatform();

    /// Whether the system offers the File Provider integration at all.
    [[nodiscard]] virtual bool supported() const = 0;
    /// The system's channel to the extensions (not owned); nullptr where there is none.
    [[nodiscard]] virtual FileProviderXpcTransport *xpcTransport() = 0;

    /// The application's domains in the system's order; empty with `errorString` set on failure.
    [[nodiscard]] virtual QList<FileProviderDomain> domains(QString *errorString) const = 0;
    virtual QString addDomain(const FileProviderDomain &domain) = 0;
    /// Removes the domain, keeping the user's changes that were not uploaded yet; where the system
    /// put them goes to `preservedDataPath` (empty when nothing was kept).
    virtual QString removeDomain(const QString &identifier, QString *preservedDataPath) = 0;
    /// Disconnects the domain for a while, showing `reason` to the user.
    virtual QString disconnectDomain(const QString &identifier, const QString &reason) = 0;
    virtual QString reconnectDomain(const QString &identifier) = 0;
    /// Tells the domain's extension to enumerate its working set again.
    virtual QString signalEnumerator(const QString &identifier) = 0;

    /// The platform in use: the installed one, else this system's.
    [[nodiscard]] static FileProviderPlatform &current();
    /// Installs `platform` (not owned) for every later call; nullptr returns to this system's.
    static void install(FileProviderPlatform *platform);
};

} // namespace Qiv::Mac
