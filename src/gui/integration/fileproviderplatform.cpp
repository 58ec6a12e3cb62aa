/*
 * Decides which platform answers for the domain register: the installed one, else a built-in one
 * that lists nothing and refuses every change with the same translated text. The choice is made at
 * each call of current(), so install() takes effect at once, while a reference fetched earlier
 * still points to the former platform.
 */
#include "integration/fileproviderplatform.h"

#include <QCoreApplication>

namespace Qiv::Mac {

namespace {

class NoFileProviderPlatform : public FileProviderPlatform
{
public:
    bool supported() const override { return false; }
    FileProviderXpcTransport *xpcTransport() override { return nullptr; }
    QList<FileProviderDomain> domains(QString *errorString) const override
    {
        // Cleared so that the empty list reads as success, not as a failed query.
        errorString->clear();
        return {};
    }
    QString addDomain(const FileProviderDomain &) override { return unavailable(); }
    QString removeDomain(const QString &, QString *preservedDataPath) override
    {
        preservedDataPath->clear();
        return unavailable();
    }
    QString disconnectDomain(const QString &, const QString &) override { return unavailable(); }
    QString reconnectDomain(const QString &) override { return unavailable(); }
    QString signalEnumerator(const QString &) override { return unavailable(); }

private:
    static QString unavailable()
    {
        return QCoreApplication::translate(
            "FileProviderPlatform", "File Provider domains are not available on this system");
    }
};

FileProviderPlatform *installedPlatform = nullptr;

} // namespace

FileProviderPlatform::~FileProviderPlatform() = default;

FileProviderPlatform &FileProviderPlatform::current()
{
    static NoFileProviderPlatform system;
    return installedPlatform ? *installedPlatform : system;
}

void FileProviderPlatform::install(FileProviderPlatform *platform)
{
    installedPlatform = platform;
}

} // namespace Qiv::Mac
